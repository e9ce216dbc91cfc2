// Byte-built JPEG metadata for tests: a TIFF/EXIF block in either byte
// order, APP13 "Photoshop 3.0" blocks with IPTC record-2 datasets, and the
// JPEG around them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace exiffixture {

// A TIFF header with the first directory and an EXIF sub-directory; values
// longer than four bytes go to a data area after the directories.
class TTiff {
 public:
  explicit TTiff(bool bigEndian) : BigEndian_(bigEndian) {}

  std::string U16(uint32_t v) const {
    std::string s(2, '\0');
    s[BigEndian_ ? 0 : 1] = static_cast<char>(v >> 8);
    s[BigEndian_ ? 1 : 0] = static_cast<char>(v);
    return s;
  }
  std::string U32(uint32_t v) const {
    return BigEndian_ ? U16(v >> 16) + U16(v & 0xFFFF) : U16(v & 0xFFFF) + U16(v >> 16);
  }

  // first = true: the first directory, else the EXIF sub-directory.
  TTiff& Raw(bool first, uint16_t tag, uint16_t type, uint32_t count, std::string data) {
    (first ? Ifd0_ : Exif_).push_back({tag, type, count, std::move(data), false, 0});
    return *this;
  }
  // An entry whose field is the given offset, not data of ours.
  TTiff& Offset(bool first, uint16_t tag, uint16_t type, uint32_t count, uint32_t offset) {
    (first ? Ifd0_ : Exif_).push_back({tag, type, count, std::string(), true, offset});
    return *this;
  }
  TTiff& Ascii(bool first, uint16_t tag, const std::string& text) {
    return Raw(first, tag, 2, static_cast<uint32_t>(text.size() + 1), text + std::string(1, '\0'));
  }
  TTiff& Undefined(bool first, uint16_t tag, const std::string& bytes) {
    return Raw(first, tag, 7, static_cast<uint32_t>(bytes.size()), bytes);
  }
  TTiff& Byte(bool first, uint16_t tag, uint8_t v) { return Raw(first, tag, 1, 1, std::string(1, static_cast<char>(v))); }
  TTiff& Short(bool first, uint16_t tag, uint16_t v) { return Raw(first, tag, 3, 1, U16(v)); }
  TTiff& Long(bool first, uint16_t tag, uint32_t v) { return Raw(first, tag, 4, 1, U32(v)); }
  TTiff& Rational(bool first, uint16_t tag, uint32_t num, uint32_t den) {
    return Raw(first, tag, 5, 1, U32(num) + U32(den));
  }

  std::string Build() const {
    std::vector<TEntry> ifd0 = Ifd0_;
    const bool hasExif = !Exif_.empty();
    const uint32_t ifd0Size = static_cast<uint32_t>(2 + 12 * (ifd0.size() + (hasExif ? 1 : 0)) + 4);
    const uint32_t exifSize = hasExif ? static_cast<uint32_t>(2 + 12 * Exif_.size() + 4) : 0;
    if (hasExif) ifd0.push_back({34665, 4, 1, std::string(), true, 8 + ifd0Size});
    uint32_t dataAt = 8 + ifd0Size + exifSize;
    std::string data;
    auto dir = [&](const std::vector<TEntry>& entries) {
      std::string d = U16(static_cast<uint32_t>(entries.size()));
      for (const TEntry& e : entries) {
        d += U16(e.Tag) + U16(e.Type) + U32(e.Count);
        if (e.IsOffset) {
          d += U32(e.OffsetValue);
        } else if (e.Data.size() <= 4) {
          d += e.Data + std::string(4 - e.Data.size(), '\0');
        } else {
          d += U32(dataAt + static_cast<uint32_t>(data.size()));
          data += e.Data;
          if (data.size() & 1) data += '\0';
        }
      }
      return d + U32(0);
    };
    std::string out = BigEndian_ ? std::string("MM") : std::string("II");
    out += U16(42) + U32(8);
    out += dir(ifd0);
    if (hasExif) out += dir(Exif_);
    return out + data;
  }

 private:
  struct TEntry {
    uint16_t Tag;
    uint16_t Type;
    uint32_t Count;
    std::string Data;
    bool IsOffset;
    uint32_t OffsetValue;
  };
  bool BigEndian_;
  std::vector<TEntry> Ifd0_;
  std::vector<TEntry> Exif_;
};

inline std::string Be16(uint32_t v) {
  return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
inline std::string Be32(uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }

// One JPEG segment: marker, length, payload.
inline std::string Segment(uint8_t marker, const std::string& payload) {
  return std::string{'\xFF', static_cast<char>(marker)} + Be16(static_cast<uint32_t>(payload.size() + 2)) + payload;
}
inline std::string App0(size_t payloadLength = 14) {
  std::string p = std::string("JFIF\0", 5);
  p.resize(payloadLength, '\0');
  return Segment(0xE0, p);
}
inline std::string App1Exif(const std::string& tiff) { return Segment(0xE1, std::string("Exif\0\0", 6) + tiff); }
// A quantisation table, a frame header (8 x 8, one component), a scan
// header, a few entropy-coded bytes and the end of image.
inline std::string ScanAndEnd() {
  return Segment(0xDB, std::string(1, '\0') + std::string(64, '\x01')) +
         Segment(0xC0, std::string("\x08\x00\x08\x00\x08\x01\x01\x11\x00", 9)) + Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) + std::string("\x12\x34\x56", 3) + "\xFF\xD9";
}
inline std::string Jpeg(const std::string& segments) { return std::string("\xFF\xD8", 2) + segments + ScanAndEnd(); }

// IPTC record-2 datasets (dataset, value) in order.
inline std::string IptcRecord2(const std::vector<std::pair<uint8_t, std::string>>& datasets) {
  std::string s = std::string("\x1C\x02\x00", 3) + Be16(2) + Be16(4);  // record version
  for (const auto& [dataset, value] : datasets)
    s += std::string{'\x1C', '\x02', static_cast<char>(dataset)} + Be16(static_cast<uint32_t>(value.size())) + value;
  return s;
}
// A Photoshop image resource block (empty name).
inline std::string Resource(uint16_t id, const std::string& data) {
  std::string s = "8BIM" + Be16(id) + std::string(2, '\0') + Be32(static_cast<uint32_t>(data.size())) + data;
  if (data.size() & 1) s += '\0';
  return s;
}
inline std::string App13(const std::string& resources) {
  return Segment(0xED, std::string("Photoshop 3.0\0", 14) + resources);
}

}  // namespace exiffixture
