// Builds GIF files byte by byte for the tests: header, palettes, loop and
// graphic control extensions, images with a small LZW encoder, comments, the
// trailer, and raw code streams for crafted images.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace giftest {

// 0xRRGGBB colours.
using TPalette = std::vector<uint32_t>;

inline int TableSizeBits(size_t colours) {
  int bits = 0;
  while ((size_t{2} << bits) < colours) ++bits;
  return bits;  // the packed field: 2^(bits + 1) entries
}

// Packs (code, width) pairs least significant bit first into data
// sub-blocks of at most 255 bytes, closed by the zero-size block.
inline std::string PackCodes(const std::vector<std::pair<int, int>>& codes, bool terminate = true) {
  std::string bytes;
  uint32_t acc = 0;
  int n = 0;
  for (auto [code, bits] : codes) {
    acc |= static_cast<uint32_t>(code) << n;
    n += bits;
    while (n >= 8) {
      bytes.push_back(static_cast<char>(acc & 0xFF));
      acc >>= 8;
      n -= 8;
    }
  }
  if (n > 0) bytes.push_back(static_cast<char>(acc & 0xFF));
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 255) {
    size_t k = std::min<size_t>(255, bytes.size() - i);
    out.push_back(static_cast<char>(k));
    out += bytes.substr(i, k);
  }
  if (terminate) out.push_back('\0');
  return out;
}

// An LZW code stream that a decoder turns into the indices: literal codes
// only, with a clear code before the table would widen the codes.
inline std::vector<std::pair<int, int>> LiteralCodes(int minCodeSize, const std::vector<uint8_t>& indices) {
  const int clear = 1 << minCodeSize;
  const int bits = minCodeSize + 1;
  const int chunk = clear - 2;
  std::vector<std::pair<int, int>> codes;
  for (size_t i = 0; i < indices.size(); ++i) {
    if (i % static_cast<size_t>(chunk) == 0) codes.push_back({clear, bits});
    codes.push_back({indices[i], bits});
  }
  codes.push_back({clear + 1, bits});
  return codes;
}

class TGifBuilder {
 public:
  std::string Bytes;

  TGifBuilder& Header(int width, int height, const TPalette& global, int background = 0,
                      const char* version = "89a") {
    Bytes = std::string("GIF") + version;
    Word(width);
    Word(height);
    uint8_t packed = 0;
    if (!global.empty()) packed = static_cast<uint8_t>(0x80 | 0x70 | TableSizeBits(global.size()));
    Byte(packed);
    Byte(background);
    Byte(0);
    Table(global);
    return *this;
  }

  TGifBuilder& Loop(int count) {
    Byte(0x21);
    Byte(0xFF);
    Byte(11);
    Bytes += "NETSCAPE2.0";
    Byte(3);
    Byte(1);
    Word(count);
    Byte(0);
    return *this;
  }

  TGifBuilder& Control(int disposal, int delay, int transparent = -1) {
    Byte(0x21);
    Byte(0xF9);
    Byte(4);
    Byte((disposal & 7) << 2 | (transparent >= 0 ? 1 : 0));
    Word(delay);
    Byte(transparent >= 0 ? transparent : 0);
    Byte(0);
    return *this;
  }

  TGifBuilder& Comment(const std::string& text) {
    Byte(0x21);
    Byte(0xFE);
    Byte(static_cast<int>(text.size()));
    Bytes += text;
    Byte(0);
    return *this;
  }

  // The descriptor and, when given, the local table.
  TGifBuilder& Descriptor(int left, int top, int width, int height, bool interlaced = false,
                          const TPalette& local = {}) {
    Byte(0x2C);
    Word(left);
    Word(top);
    Word(width);
    Word(height);
    uint8_t packed = interlaced ? 0x40 : 0;
    if (!local.empty()) packed |= static_cast<uint8_t>(0x80 | TableSizeBits(local.size()));
    Byte(packed);
    Table(local);
    return *this;
  }

  // An image of indices in row order (stored in the interlaced row order
  // when asked).
  TGifBuilder& Image(int left, int top, int width, int height, const std::vector<uint8_t>& indices,
                     bool interlaced = false, const TPalette& local = {}, int minCodeSize = 0) {
    Descriptor(left, top, width, height, interlaced, local);
    std::vector<uint8_t> stored = indices;
    if (interlaced) {
      stored.clear();
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < height; y += step[p])
          stored.insert(stored.end(), indices.begin() + y * width, indices.begin() + (y + 1) * width);
    }
    int maxIndex = 1;
    for (uint8_t i : indices) maxIndex = std::max<int>(maxIndex, i);
    int s = 2;
    while ((1 << s) <= maxIndex) ++s;
    if (minCodeSize > 0) s = minCodeSize;
    Byte(s);
    Bytes += PackCodes(LiteralCodes(s, stored));
    return *this;
  }

  // A raw code stream after the minimum code size byte.
  TGifBuilder& Codes(int minCodeSize, const std::vector<std::pair<int, int>>& codes, bool terminate = true) {
    Byte(minCodeSize);
    Bytes += PackCodes(codes, terminate);
    return *this;
  }

  TGifBuilder& Trailer() {
    Byte(0x3B);
    return *this;
  }

  TGifBuilder& Byte(int b) {
    Bytes.push_back(static_cast<char>(b & 0xFF));
    return *this;
  }
  TGifBuilder& Word(int w) {
    Byte(w & 0xFF);
    return Byte(w >> 8 & 0xFF);
  }

 private:
  void Table(const TPalette& p) {
    if (p.empty()) return;
    size_t n = size_t{2} << TableSizeBits(p.size());
    for (size_t i = 0; i < n; ++i) {
      uint32_t c = i < p.size() ? p[i] : 0;
      Byte(static_cast<int>(c >> 16));
      Byte(static_cast<int>(c >> 8));
      Byte(static_cast<int>(c));
    }
  }
};

// The "A8R8G8B8" value of an opaque 0xRRGGBB colour.
inline uint32_t Opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

}  // namespace giftest
