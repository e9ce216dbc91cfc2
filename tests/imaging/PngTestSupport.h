// PNG files for the tests: written with libpng from sample rows, split into
// chunks and put back together (for patched copies), and read back through
// libpng into blue, green, red, alpha rows as the reference.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace pngtest {

// WritePng takes Rows as given, so it needs Height entries of at least (Width * channels *
// BitDepth + 7) / 8 bytes each, with ColorType and BitDepth a pair that PNG allows.
struct TPngSpec {
  int Width = 8;
  int Height = 8;
  int ColorType = PNG_COLOR_TYPE_RGB;
  int BitDepth = 8;
  bool Interlaced = false;
  // Raw sample rows as libpng takes them (16-bit samples big-endian).
  std::vector<std::vector<uint8_t>> Rows;
  std::vector<png_color> Palette;
  std::vector<uint8_t> Trans;  // palette alpha values
  bool HasTransColor = false;
  png_color_16 TransColor{};
  double Gamma = 0;  // file gamma for gAMA; 0 for none
  std::string Icc;   // iCCP profile bytes; empty for none
  int ZlibBuffer = 0;  // > 0: IDAT chunks of about this size
};

// libpng hands the file over in many pieces, so each call appends to the string registered as the
// io pointer.
inline void WriteToString(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}
// An explicit no-op is passed because a null flush function makes libpng fall back to its stdio
// flush, which would treat the string pointer as a FILE*.
inline void NoFlush(png_structp) {}

inline std::string WritePng(const TPngSpec& s) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors with longjmp: a failure in a later call lands here with a nonzero value,
  // and the structs are freed before the exception leaves.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng write failed");
  }
  png_set_write_fn(png, &out, WriteToString, NoFlush);
  // libpng emits an IDAT chunk whenever this buffer fills, so a small size splits the image data
  // over many chunks.
  if (s.ZlibBuffer > 0) png_set_compression_buffer_size(png, static_cast<size_t>(s.ZlibBuffer));
  png_set_IHDR(png, info, static_cast<png_uint_32>(s.Width), static_cast<png_uint_32>(s.Height), s.BitDepth,
               s.ColorType, s.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.Palette.empty()) png_set_PLTE(png, info, s.Palette.data(), static_cast<int>(s.Palette.size()));
  if (!s.Trans.empty() || s.HasTransColor)
    png_set_tRNS(png, info, s.Trans.empty() ? nullptr : s.Trans.data(), static_cast<int>(s.Trans.size()),
                 s.HasTransColor ? &s.TransColor : nullptr);
  if (s.Gamma > 0) png_set_gAMA(png, info, s.Gamma);
  if (!s.Icc.empty())
    png_set_iCCP(png, info, "test", 0, reinterpret_cast<png_const_bytep>(s.Icc.data()),
                 static_cast<png_uint_32>(s.Icc.size()));
  // Writes the chunks that precede the image data, so the settings above must already be in the
  // info struct.
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  for (const auto& r : s.Rows) rows.push_back(const_cast<png_bytep>(r.data()));
  // Also runs the seven Adam7 passes itself when the image is interlaced, which is why full rows
  // are passed either way.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct TReadState {
  const std::string* Data;
  size_t Pos;
};
inline void ReadFromString(png_structp png, png_bytep data, png_size_t length) {
  auto* st = static_cast<TReadState*>(png_get_io_ptr(png));
  // png_error doesn't return, so a file that ends early never reaches the copy.
  if (st->Pos + length > st->Data->size()) png_error(png, "short");
  std::memcpy(data, st->Data->data() + st->Pos, length);
  st->Pos += length;
}

// libpng's own decoding as 8-bit blue, green, red, alpha rows (16-bit
// samples cut to their high byte, grey expanded, transparency made alpha).
inline std::vector<std::vector<uint32_t>> ReadBgra(const std::string& file) {
  std::vector<std::vector<uint32_t>> result;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("libpng read failed");
  }
  TReadState st{&file, 0};
  png_set_read_fn(png, &st, ReadFromString);
  png_read_info(png, info);
  png_set_strip_16(png);
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  // Fills in opaque alpha only where the image has none after the expansion. Every pixel is then
  // four bytes, which the uint32_t rows below rely on; on a little-endian machine blue 1, green 2,
  // red 3 reads as 0xFF030201.
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Must follow all the transformation requests, as it applies them to the row layout that
  // png_read_image writes.
  png_read_update_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  result.assign(h, std::vector<uint32_t>(w));
  std::vector<png_bytep> rows;
  for (auto& r : result) rows.push_back(reinterpret_cast<png_bytep>(r.data()));
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

// ---- chunk surgery ----

struct TChunkBytes {
  std::string Name;
  std::string Data;
};

inline uint32_t BE32(const std::string& s, size_t at) {
  // The uint8_t casts matter where char is signed: a byte such as 0x89 would otherwise extend to
  // 0xFFFFFF89 and spoil the upper bits.
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint32_t(uint8_t(s[at + 3]));
}
inline void Put32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (i * 8) & 0xFF));
}
// Overwrites four bytes in place, unlike Put32, which appends. The four bytes must already exist.
inline void Patch32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> ((3 - i) * 8) & 0xFF);
}

// Starts after the 8-byte signature and drops each stored CRC. The 12 is length, name and CRC, so
// a 13-byte IHDR puts the next chunk at 8 + 12 + 13 = 33.
inline std::vector<TChunkBytes> Split(const std::string& file) {
  std::vector<TChunkBytes> chunks;
  size_t p = 8;
  while (p + 12 <= file.size()) {
    const uint32_t len = BE32(file, p);
    chunks.push_back({file.substr(p + 4, 4), file.substr(p + 8, len)});
    p += 12 + len;
  }
  return chunks;
}

// Lengths and CRCs are computed afresh from the current Data, so a patched or resized chunk still
// gets matching ones. The CRC covers name and data but not the length.
inline std::string Join(const std::vector<TChunkBytes>& chunks) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  for (const auto& c : chunks) {
    Put32(out, static_cast<uint32_t>(c.Data.size()));
    std::string body = c.Name + c.Data;
    out += body;
    Put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  }
  return out;
}

// Gives the first match, which matters for names that repeat such as IDAT, or -1 when there is
// none.
inline int Find(const std::vector<TChunkBytes>& chunks, const std::string& name) {
  for (size_t i = 0; i < chunks.size(); ++i)
    if (chunks[i].Name == name) return static_cast<int>(i);
  return -1;
}

// A test pattern of sample rows for the spec's type and depth.
inline std::vector<std::vector<uint8_t>> Pattern(int w, int h, int colorType, int depth, unsigned seed = 1) {
  int channels = colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 3 ? 1 : colorType == 4 ? 2 : 4;
  // Rounds up to whole bytes: 9 one-bit grey pixels give (9 + 7) / 8 = 2.
  const size_t rowBytes = (static_cast<size_t>(w) * channels * depth + 7) / 8;
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(h), std::vector<uint8_t>(rowBytes));
  uint32_t x = seed * 2654435761u;
  for (int y = 0; y < h; ++y)
    for (size_t i = 0; i < rowBytes; ++i) {
      // Unsigned wraparound keeps this generator repeatable, so equal arguments give equal rows.
      // It advances on smooth bytes too, and the bytes aren't limited to the size of a palette.
      x = x * 1103515245u + 12345u;
      // Smooth in parts so that every filter type gets used.
      rows[static_cast<size_t>(y)][i] = static_cast<uint8_t>((i % 7 < 3) ? (i * 3 + y * 5) : (x >> 16));
    }
  return rows;
}

}  // namespace pngtest
