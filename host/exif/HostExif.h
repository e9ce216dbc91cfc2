// The IPTC IIM reader of the host layer: finds the "Photoshop 3.0" resource
// blocks (APP13) of a JPEG's header segments, locates the IPTC resource in
// them and answers the datasets of one record. Values are the bytes as
// stored; the caller decides their character set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct THostIptcDataset {
  uint16_t Record = 0;
  uint16_t Dataset = 0;
  std::string Value;  // raw bytes of the dataset
};

class THostIptcData {
 public:
  // Every dataset in file order (repeating datasets once per value).
  std::vector<THostIptcDataset> Datasets;

  void Clear() { Datasets.clear(); }
  // The first value of a dataset, or nullptr when there is none.
  const std::string* Find(uint16_t record, uint16_t dataset) const;
  // Every value of a dataset in file order.
  std::vector<std::string> FindAll(uint16_t record, uint16_t dataset) const;
};

// Reads the IPTC datasets of a JPEG held in data[0..size) (the file's leading
// bytes up to its first scan are enough). Clears out first. Returns false
// with a reason in error when the bytes are no JPEG or the IPTC block is
// damaged; a JPEG without IPTC gives true and no datasets. Never throws.
bool HostReadJpegIptc(const uint8_t* data, size_t size, THostIptcData& out, std::string& error);

