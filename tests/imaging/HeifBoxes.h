// ISO base media boxes built by hand for the HEIF tests.
#pragma once

#include <cstdint>
#include <string>

namespace heiftest {

inline std::string BE32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> ((3 - i) * 8) & 0xFF);
  return s;
}

inline std::string Box(const std::string& type, const std::string& payload) {
  return BE32(static_cast<uint32_t>(8 + payload.size())) + type + payload;
}

// A box with a 64-bit size field.
inline std::string LargeBox(const std::string& type, const std::string& payload) {
  return BE32(1) + type + BE32(0) + BE32(static_cast<uint32_t>(16 + payload.size())) + payload;
}

inline std::string FullBox(const std::string& type, const std::string& payload) {
  return Box(type, std::string(4, '\0') + payload);
}

// ftyp, then meta with hdlr and iprp/ipco holding the given properties,
// then an mdat of filler.
inline std::string File(const std::string& properties, const std::string& tail = "") {
  const std::string ftyp = Box("ftyp", "heic" + BE32(0) + "mif1heic");
  const std::string hdlr = FullBox("hdlr", BE32(0) + "pict" + std::string(13, '\0'));
  const std::string meta = FullBox("meta", hdlr + Box("iprp", Box("ipco", properties)));
  return ftyp + meta + tail + Box("mdat", std::string(40, 'x'));
}

inline std::string Clap() { return Box("clap", std::string(32, '\1')); }
inline std::string Ispe() { return FullBox("ispe", BE32(64) + BE32(48)); }
inline std::string Irot(uint8_t angle) { return Box("irot", std::string(1, static_cast<char>(angle))); }

}  // namespace heiftest
