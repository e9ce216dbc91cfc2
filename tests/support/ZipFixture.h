// Builds small ZIP archives in memory for the tests: stored or raw-deflated
// entries with any name, optionally with a wrong CRC-32 or another method.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zipfixture {

// Builds a whole archive as one string. Build appends each entry's local header and packed bytes
// to one buffer and collects the matching central records in a second, then joins the two and
// closes with the end record. RawDeflate packs the entries that ask for it, and Put16 and Put32
// write the numbers low byte first.
struct TEntry {
  std::string Name;
  std::string Data;
  bool Deflate = false;
  bool BadCrc = false;
  uint16_t Method = 0xFFFF;  // a method to write instead (data stored as is)
};

inline void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
  // Low half first: 0x04034b50 comes out as the bytes 50 4B 03 04, the "PK" signature.
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

inline std::string RawDeflate(const std::string& data) {
  z_stream z{};
  // Negative window bits make zlib leave out its own header and checksum, which ZIP method 8 data
  // must not have.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Sized by deflateBound so that the single Z_FINISH call can write everything; the resize below
  // cuts off the unused tail.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string Build(const std::vector<TEntry>& entries) {
  std::string zip, central;
  for (const TEntry& e : entries) {
    uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(e.Data.data()), static_cast<uInt>(e.Data.size())));
    // The XOR with a nonzero constant always changes the value, and both headers then carry the
    // same wrong CRC.
    if (e.BadCrc) crc ^= 0x5A5A5A5A;
    std::string packed = e.Deflate ? RawDeflate(e.Data) : e.Data;
    // Only the written number changes here; the packing above has already followed Deflate.
    uint16_t method = e.Method != 0xFFFF ? e.Method : e.Deflate ? 8 : 0;
    // Taken before the local header is appended, so it points at that header's signature. After a
    // stored first entry named "a" with 3 bytes, the second offset is 30 + 1 + 3 = 34.
    uint32_t offset = static_cast<uint32_t>(zip.size());
    // One writer serves both headers so that their shared fields cannot differ; the central form
    // adds its extra fields around them.
    auto header = [&](std::string& s, bool isCentral) {
      Put32(s, isCentral ? 0x02014b50 : 0x04034b50);
      if (isCentral) Put16(s, 20);
      Put16(s, 20);
      Put16(s, 0x0800);  // UTF-8 names
      Put16(s, method);
      Put16(s, 0);
      Put16(s, 0x21);
      Put32(s, crc);
      Put32(s, static_cast<uint32_t>(packed.size()));
      Put32(s, static_cast<uint32_t>(e.Data.size()));
      Put16(s, static_cast<uint32_t>(e.Name.size()));
      Put16(s, 0);
      if (isCentral) {
        Put16(s, 0);
        Put16(s, 0);
        Put16(s, 0);
        Put32(s, 0);
        Put32(s, offset);
      }
      s += e.Name;
    };
    header(zip, false);
    zip += packed;
    header(central, true);
  }
  uint32_t cdOffset = static_cast<uint32_t>(zip.size());
  zip += central;
  Put32(zip, 0x06054b50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, static_cast<uint32_t>(entries.size()));
  Put16(zip, static_cast<uint32_t>(entries.size()));
  Put32(zip, static_cast<uint32_t>(central.size()));
  Put32(zip, cdOffset);
  Put16(zip, 0);
  return zip;
}

}  // namespace zipfixture
