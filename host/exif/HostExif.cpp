#include "host/exif/HostExif.h"

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <exception>
#include <mutex>

namespace {

// exiv2 writes its warnings to stderr unless told otherwise; damaged files
// are expected input here and the caller reports the result.
void QuietExiv2() {
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

const char kPhotoshopId[] = "Photoshop 3.0";  // followed by one zero byte
constexpr size_t kPhotoshopIdLength = sizeof(kPhotoshopId);  // with the zero

// Collects the payloads of the APP13 "Photoshop 3.0" segments in file order,
// walking the segments from the start of image to the first scan. A damaged
// or cut segment ends the walk: what came before it still counts.
bool CollectPhotoshopBlocks(const uint8_t* data, size_t size, std::string& blocks, std::string& error) {
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) {
    error = "no JPEG start of image";
    return false;
  }
  size_t pos = 2;
  while (pos + 2 <= size) {
    if (data[pos] != 0xFF) break;  // not at a marker: the header ends here
    const uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;  // end of image, start of scan
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      pos += 2;
      continue;
    }
    if (pos + 4 > size) break;
    const size_t length = (static_cast<size_t>(data[pos + 2]) << 8) | data[pos + 3];
    if (length < 2 || pos + 2 + length > size) break;
    const uint8_t* payload = data + pos + 4;
    const size_t payloadLength = length - 2;
    if (marker == 0xED && payloadLength >= kPhotoshopIdLength &&
        std::memcmp(payload, kPhotoshopId, kPhotoshopIdLength) == 0) {
      blocks.append(reinterpret_cast<const char*>(payload + kPhotoshopIdLength),
                    payloadLength - kPhotoshopIdLength);
    }
    pos += 2 + length;
  }
  return true;
}

}  // namespace

const std::string* THostIptcData::Find(uint16_t record, uint16_t dataset) const {
  for (const THostIptcDataset& d : Datasets)
    if (d.Record == record && d.Dataset == dataset) return &d.Value;
  return nullptr;
}

std::vector<std::string> THostIptcData::FindAll(uint16_t record, uint16_t dataset) const {
  std::vector<std::string> values;
  for (const THostIptcDataset& d : Datasets)
    if (d.Record == record && d.Dataset == dataset) values.push_back(d.Value);
  return values;
}

bool HostReadJpegIptc(const uint8_t* data, size_t size, THostIptcData& out, std::string& error) {
  out.Clear();
  error.clear();
  std::string blocks;
  if (!CollectPhotoshopBlocks(data, size, blocks, error)) return false;
  if (blocks.empty()) return true;
  QuietExiv2();
  try {
    // The IPTC resource may be split over several resource blocks.
    std::string iptc;
    const auto* cur = reinterpret_cast<const Exiv2::byte*>(blocks.data());
    const Exiv2::byte* end = cur + blocks.size();
    const Exiv2::byte* record = nullptr;
    uint32_t sizeHeader = 0;
    uint32_t sizeIptc = 0;
    while (cur < end &&
           Exiv2::Photoshop::locateIptcIrb(cur, static_cast<long>(end - cur), &record, &sizeHeader, &sizeIptc) == 0) {
      const size_t left = static_cast<size_t>(end - record);
      if (sizeHeader > left || sizeIptc > left - sizeHeader) {
        error = "IPTC resource runs past its segment";
        return false;
      }
      iptc.append(reinterpret_cast<const char*>(record + sizeHeader), sizeIptc);
      const size_t step = static_cast<size_t>(sizeHeader) + sizeIptc + (sizeIptc & 1);
      if (step >= left) break;
      cur = record + step;
    }
    if (iptc.empty()) return true;
    Exiv2::IptcData parsed;
    if (Exiv2::IptcParser::decode(parsed, reinterpret_cast<const Exiv2::byte*>(iptc.data()),
                                  static_cast<uint32_t>(iptc.size())) != 0) {
      error = "damaged IPTC data";
      return false;
    }
    for (const Exiv2::Iptcdatum& datum : parsed) {
      THostIptcDataset d;
      d.Record = datum.record();
      d.Dataset = datum.tag();
      const long n = datum.size();
      if (n > 0) {
        d.Value.resize(static_cast<size_t>(n));
        datum.copy(reinterpret_cast<Exiv2::byte*>(d.Value.data()), Exiv2::bigEndian);
      }
      out.Datasets.push_back(std::move(d));
    }
    return true;
  } catch (const std::exception& e) {
    // exiv2 reports damaged input by exceptions; they end here as the result.
    out.Clear();
    error = std::string("exiv2: ") + e.what();
    return false;
  }
}
