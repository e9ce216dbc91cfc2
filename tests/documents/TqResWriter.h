// Writes resource packages (".tqres") for tests: the magic, one block per
// resource and the index of offsets, as the package reader expects them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testres {

struct Resource {
  std::string Section;  // "icogrp", "icon" or a type name
  std::string Key;      // as stored in the index ("_16" for the icon 16)
  std::string Bytes;
};

inline void PutLE32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}
inline void PutLE16(std::string& s, uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}

inline std::string Package(const std::vector<Resource>& resources, const std::string& extraIndex = "") {
  std::string out = "TQRES0";
  std::map<std::string, std::string> sections;
  std::vector<std::string> order;
  for (const auto& r : resources) {
    if (!sections.count(r.Section)) order.push_back(r.Section);
    sections[r.Section] += r.Key + "=" + std::to_string(out.size()) + "\r\n";
    PutLE32(out, uint32_t(r.Bytes.size()));
    out += r.Bytes;
  }
  std::string index = extraIndex;
  for (const auto& name : order) index += "[" + name + "]\r\n" + sections[name];
  out += index;
  PutLE32(out, uint32_t(index.size()));
  return out;
}

// An icon group directory naming the icon images by number.
struct GroupEntry {
  uint8_t Width, Height;
  uint16_t Bits;
  uint16_t Id;
};

inline std::string IconGroup(const std::vector<GroupEntry>& entries, uint16_t type = 1) {
  std::string g;
  PutLE16(g, 0);
  PutLE16(g, type);
  PutLE16(g, uint16_t(entries.size()));
  for (const auto& e : entries) {
    g += char(e.Width);
    g += char(e.Height);
    g += char(0);
    g += char(0);
    PutLE16(g, 1);
    PutLE16(g, e.Bits);
    PutLE32(g, 0);
    PutLE16(g, e.Id);
  }
  return g;
}

// An icon image: a 32-bit DIB of size x size with doubled height, every pixel
// of the given colour (alpha 255), and its all-zero mask.
inline std::string IconDib(int size, uint32_t argb) {
  std::string d;
  PutLE32(d, 40);
  PutLE32(d, uint32_t(size));
  PutLE32(d, uint32_t(2 * size));
  PutLE16(d, 1);
  PutLE16(d, 32);
  for (int i = 0; i < 6; ++i) PutLE32(d, 0);
  for (int i = 0; i < size * size; ++i) PutLE32(d, argb);
  d.append(size_t(((size + 31) / 32) * 4 * size), '\0');
  return d;
}

}  // namespace testres
