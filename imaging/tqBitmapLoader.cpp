/*
 * Decodes BMP files and icon images from a stream into new TDirectBitmap objects. Both loaders
 * read and check the info header, limit the size before allocating, and let ChooseFormat pick the
 * output format and read any palette. ReadRows then fetches uncompressed rows, while run-length
 * data is first decoded into an index buffer and then coloured through the palette. Icons finally
 * get their alpha from the mask where the colour data brings none. A guard shared by both puts the
 * stream back unless the load reaches its end.
 */
#include "imaging/tqBitmapLoader.h"
#include "core/log/tqLog.h"

#include <cstring>
#include <vector>

namespace {

using TPalette = std::vector<uint32_t>;  // blue, green, red, reserved from the low byte up

// Restores the stream position when a load does not finish.
struct TPositionGuard {
  TStream* Stream;
  int64_t Start;
  bool Done = false;
  // Runs on early returns and during exception unwinding alike. An exception leaving a destructor
  // would end the program, so a failing SetPosition is logged and swallowed.
  ~TPositionGuard() {
    if (!Done) {
      try {
        Stream->SetPosition(Start);
      } catch (...) {
        LogSwallowedException(u"Restoring the stream position after a failed bitmap load", u"the load's own error is raised");
      }
    }
  }
};

// Bytes per file row, rounded up to a multiple of 4. Five pixels of 24 bits take 15 bytes: (120 +
// 31) >> 3 is 18, and clearing the low two bits gives 16. The 64-bit product keeps wide rows from
// overflowing.
int32_t FileRowStride(int32_t bits, int32_t width) {
  return int32_t((((int64_t(bits) * width + 31) >> 3)) & ~int64_t(3));
}

// rows: the number of rows the bitmap gets (half the header's height for
// an icon image).
bool SizeAllowed(int32_t width, int64_t rows) {
  // Negating in 64 bits is defined even for the smallest 32-bit height. Since that height is then
  // refused, the loaders can negate theirs in 32 bits afterwards.
  if (rows < 0) rows = -rows;
  return width <= MaxBmpSide && rows <= MaxBmpSide && int64_t(width) * rows <= MaxBmpPixels;
}

// The palette always gets its full 2^BitCount entries, so no index taken from the pixels can fall
// outside it. With 4 bits and ClrUsed = 10, ten entries are read and six stay 0; a ClrUsed of 0 or
// above the maximum reads the full table.
TPalette ReadPalette(TStream* s, const TBitmapInfoHeader& h) {
  uint32_t entries = 1u << h.BitCount;
  uint32_t count = (h.ClrUsed != 0 && h.ClrUsed < entries) ? h.ClrUsed : entries;
  TPalette palette(entries, 0);
  for (uint32_t i = 0; i < count; ++i) palette[i] = s->ReadCardinal();
  return palette;
}

// False when the stream delivers fewer bytes than asked for; a count of 0 succeeds without
// reading.
bool ReadExact(TStream* s, std::vector<uint8_t>& buf, int32_t count) {
  buf.assign(size_t(count), 0);
  return count == 0 || s->ReadData(buf.data(), count, 0, count) == count;
}

// Expands packed palette indices (1, 4 or 8 bits) into one index per pixel.
void ExpandIndices(const std::vector<uint8_t>& packed, int32_t bits, int32_t width, std::vector<uint8_t>& out) {
  out.resize(size_t(width));
  for (int32_t x = 0; x < width; ++x) {
    // The leftmost pixel sits in the highest bits. At 4 bits the byte 0x2F gives 2, then 15; at 1
    // bit, pixel 10 is bit 5 of byte 1.
    if (bits == 8) out[size_t(x)] = packed[size_t(x)];
    else if (bits == 4) out[size_t(x)] = (x & 1) ? (packed[size_t(x / 2)] & 15) : (packed[size_t(x / 2)] >> 4);
    else out[size_t(x)] = (packed[size_t(x / 8)] >> (7 - (x & 7))) & 1;
  }
}

void PutPaletteRow24(TDirectBitmap* bmp, int32_t y, const std::vector<uint8_t>& idx, const TPalette& pal) {
  TFColor* row = reinterpret_cast<TFColor*>(bmp->GetPixelAddress(0, y));
  for (size_t x = 0; x < idx.size(); ++x) {
    uint32_t e = pal[idx[x]];
    row[x].B = uint8_t(e);
    row[x].G = uint8_t(e >> 8);
    row[x].R = uint8_t(e >> 16);
  }
}

// The run-length decoders of the RLE8 and RLE4 compressions into an index
// buffer of rows × stride bytes, one byte per pixel.
bool DecodeRle(const std::vector<uint8_t>& data, bool four, std::vector<uint8_t>& buffer, int32_t rows,
               int32_t stride) {
  // Writes are checked against the whole buffer and not against the row, so a run may continue
  // into the next row's bytes. The 64-bit positions leave room for large skips.
  const int64_t total = int64_t(rows) * stride;
  size_t i = 0;
  auto next = [&](uint8_t& b) {
    if (i >= data.size()) return false;
    b = data[i++];
    return true;
  };
  int64_t row = 0, col = 0;
  // Ends at the end-of-bitmap code or once row passes the last row; data that runs out earlier is
  // a failure. Pixels that were skipped keep the buffer's initial index 0.
  while (row < rows) {
    uint8_t n;
    if (!next(n)) return false;
    const int64_t p = row * stride + col;
    if (n > 0) {
      uint8_t v;
      if (p + n > total || !next(v)) return false;
      // A run repeats one byte. For RLE4 its two nibbles alternate: n = 3 with 0x1A writes 1, 10,
      // 1.
      for (int k = 0; k < n; ++k) buffer[size_t(p + k)] = four ? ((k & 1) ? (v & 15) : (v >> 4)) : v;
      col += n;
      continue;
    }
    uint8_t e;
    if (!next(e)) return false;
    // After a zero count the second byte is a code: 0 ends the row, 1 ends the bitmap, 2 moves
    // right and down by the next two bytes, and larger values announce that many literal pixels.
    if (e == 0) {
      ++row;
      col = 0;
    } else if (e == 1) {
      return true;
    } else if (e == 2) {
      uint8_t dx, dy;
      if (!next(dx) || !next(dy)) return false;
      col += dx;
      row += dy;
    } else if (!four) {
      int64_t m = (e + 1) & ~1;
      if (p + m > total || i + size_t(m) > data.size()) return false;
      std::memcpy(buffer.data() + p, data.data() + i, size_t(m));
      i += size_t(m);
      col += e;
    } else {
      // Literal data is padded to an even number of bytes: 5 pixels need 3 bytes and occupy 4. The
      // input moves on by the padded size, the column only by the pixels.
      int64_t bytes = ((e + 1) / 2 + 1) & ~1;
      if (p + e > total || i + size_t(bytes) > data.size()) return false;
      for (int k = 0; k < e; ++k) {
        uint8_t b = data[i + size_t(k / 2)];
        buffer[size_t(p + k)] = (k & 1) ? (b & 15) : (b >> 4);
      }
      i += size_t(bytes);
      col += e;
    }
  }
  return true;
}

// The remaining bytes of the stream from its position.
std::vector<uint8_t> ReadRest(TStream* s) {
  int64_t left = s->GetSize() - s->GetPosition();
  if (left <= 0) return {};
  // ReadData takes a 32-bit count, so a longer remainder is cut to what it can express.
  if (left > INT32_MAX) left = INT32_MAX;
  std::vector<uint8_t> data(static_cast<size_t>(left));
  int32_t got = s->ReadData(data.data(), int32_t(left), 0, int32_t(left));
  // Keeps only the bytes actually read, so the decoder cannot take the unread zeros for codes.
  data.resize(size_t(got > 0 ? got : 0));
  return data;
}

// The format of 16-bit pixels by compression and green mask; nil to refuse.
TPixelFormat* Format16(TStream* s, uint32_t compression) {
  if (compression == BI_RGB) return pfB5G5R5X1();
  if (compression != BI_BITFIELDS) return nullptr;
  // All three masks are read although only green decides: it is five bits wide in 0x3E0 and six in
  // 0x7E0. LoadIconDib takes the stream position after this as the start of the pixels.
  s->ReadCardinal();  // red
  uint32_t green = s->ReadCardinal();
  s->ReadCardinal();  // blue
  if (green == 0x3E0) return pfB5G5R5X1();
  if (green == 0x7E0) return pfB5G6R5();
  return nullptr;
}

// Looks only at Rows32 and is therefore also true for a bitmap without such rows; callers make
// sure of the 32-bit format first.
bool AllAlphaZero(TDirectBitmap* b) {
  for (const auto& row : b->Rows32)
    for (uint32_t p : row)
      if (p >> 24) return false;
  return true;
}

// The output format of a bit count, reading the palette (1, 4, 8 bits) or
// the 16-bit channel masks that follow the header; nil to refuse. Icons have
// palette entries with alpha and no 64-bit case.
TPixelFormat* ChooseFormat(TStream* s, const TBitmapInfoHeader& h, bool icon, TPalette& palette) {
  // A filled palette also tells ReadRows that the pixels are indices; for direct colour it must
  // stay empty.
  switch (h.BitCount) {
    case 1:
    case 4:
    case 8:
      palette = ReadPalette(s, h);
      return icon ? pfA8R8G8B8() : pfR8G8B8();
    case 16: return Format16(s, h.Compression);
    case 24: return pfR8G8B8();
    case 32: return (h.Compression == 0 || h.Compression == 3) ? pfA8R8G8B8() : nullptr;
    case 64: return (!icon && (h.Compression == 0 || h.Compression == 3)) ? pfA16R16G16B16() : nullptr;
    default: return nullptr;
  }
}

// Reads the uncompressed rows from pixelStart into the bitmap; file row i
// becomes output row (rows - 1 - i) when bottomUp. Palette rows must be
// complete; direct rows keep zeros where the stream ends early.
bool ReadRows(TStream* s, const TBitmapInfoHeader& h, int64_t pixelStart, int32_t rows, bool bottomUp,
              const TPalette& palette, TDirectBitmap* bmp) {
  const int32_t stride = FileRowStride(h.BitCount, h.Width);
  std::vector<uint8_t> packed, idx;
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t y = bottomUp ? rows - 1 - i : i;
    // Positioning each row from pixelStart skips the padding at the end of the previous one and
    // keeps a short read from shifting later rows.
    s->SetPosition(pixelStart + int64_t(i) * stride);
    if (palette.empty()) {
      const int32_t bytes = h.Width * bmp->PixelFormat->BytesPerPixel;
      // The result is not checked: the rows were created zero-filled, so whatever the stream does
      // not deliver stays 0.
      s->ReadData(bmp->GetPixelAddress(0, y), bytes, 0, bytes);
      continue;
    }
    // Used bytes without padding, rounded up: 5 pixels take 3 bytes at 4 bits, and 9 pixels take 2
    // bytes at 1 bit.
    const int32_t bytes = h.BitCount == 8 ? h.Width : h.BitCount == 4 ? (h.Width + 1) / 2 : (h.Width + 7) / 8;
    if (!ReadExact(s, packed, bytes)) return false;
    ExpandIndices(packed, h.BitCount, h.Width, idx);
    if (bmp->PixelFormat->BytesPerPixel == 4) {
      uint32_t* row = bmp->Rows32[size_t(y)].data();
      for (size_t x = 0; x < idx.size(); ++x) row[x] = palette[idx[x]];
    } else {
      PutPaletteRow24(bmp, y, idx, palette);
    }
  }
  return true;
}

}  // namespace

bool ReadBmpInfoHeader(TStream* Stream, TBitmapInfoHeader& Header) {
  // The length is checked up front, so a header that is too short is refused before any field is
  // read.
  if (Stream->GetSize() - Stream->GetPosition() < 40) return false;
  Header.Size = Stream->ReadCardinal();
  Header.Width = Stream->ReadInteger();
  Header.Height = Stream->ReadInteger();
  Header.Planes = Stream->ReadWord();
  Header.BitCount = Stream->ReadWord();
  Header.Compression = Stream->ReadCardinal();
  Header.SizeImage = Stream->ReadCardinal();
  Header.XPelsPerMeter = Stream->ReadInteger();
  Header.YPelsPerMeter = Stream->ReadInteger();
  Header.ClrUsed = Stream->ReadCardinal();
  Header.ClrImportant = Stream->ReadCardinal();
  if (Header.Width < 1 || Header.Height == 0 || Header.Planes != 1) return false;
  if (Header.BitCount == 0 && Header.Compression != 4 && Header.Compression != 5) return false;
  return Header.Compression < 6;
}

TDirectBitmap* LoadBmpFromStream(TStream* Stream, bool ZeroAlphaOpaque) {
  if (!Stream) return nullptr;
  TPositionGuard guard{Stream, Stream->GetPosition()};
  const int64_t start = guard.Start;
  if (Stream->GetSize() - start < 14) return nullptr;
  if (Stream->ReadWord() != 19778) return nullptr;
  uint32_t fileSize = Stream->ReadCardinal();
  Stream->ReadWord();
  Stream->ReadWord();
  uint32_t pixelOffset = Stream->ReadCardinal();
  // Offsets count from the entry position, so a BMP may sit inside a larger stream. Bytes after
  // the declared size do no harm, but a stream shorter than that size is refused.
  if (Stream->GetSize() - start < int64_t(fileSize)) return nullptr;
  TBitmapInfoHeader h;
  if (!ReadBmpInfoHeader(Stream, h)) return nullptr;
  if (!SizeAllowed(h.Width, h.Height)) return nullptr;
  const int32_t rows = h.Height < 0 ? -h.Height : h.Height;
  // Uses the size stated in the header and not 40, so that the extra fields of a longer header are
  // not read as palette entries.
  Stream->SetPosition(start + 14 + h.Size);
  TPalette palette;
  TPixelFormat* format = ChooseFormat(Stream, h, false, palette);
  if (!format) return nullptr;

  if (h.Compression == BI_RLE8 || h.Compression == BI_RLE4) {
    const bool four = h.Compression == BI_RLE4;
    if (h.BitCount != (four ? 4 : 8)) return nullptr;
    Stream->SetPosition(start + pixelOffset);
    // One byte per index, with the row rounded up to a multiple of 4: a width of 5 gives 8. The
    // size limit checked above keeps 8 * Width within 32 bits.
    const int32_t bufStride = ((8 * h.Width + 31) / 32) * 4;
    std::vector<uint8_t> buffer(size_t(int64_t(bufStride) * rows), 0);
    if (!DecodeRle(ReadRest(Stream), four, buffer, rows, bufStride)) return nullptr;
    TRefPtr<TDirectBitmap> bmp = MakeRef<TDirectBitmap>(h.Width, rows, pfR8G8B8());
    std::vector<uint8_t> idx(size_t(h.Width));
    for (int32_t r = 0; r < rows; ++r) {
      // A positive height means that the first decoded row is the bottom one, so the rows are
      // flipped; a negative height keeps their order.
      int32_t src = h.Height > 0 ? rows - 1 - r : r;
      std::memcpy(idx.data(), buffer.data() + int64_t(src) * bufStride, idx.size());
      PutPaletteRow24(bmp.get(), r, idx, palette);
    }
    // Set only once nothing can fail any more; from here on the stream stays where the last read
    // left it.
    guard.Done = true;
    return bmp.release();
  }

  TRefPtr<TDirectBitmap> bmp = MakeRef<TDirectBitmap>(h.Width, rows, format);
  if (!ReadRows(Stream, h, start + pixelOffset, rows, h.Height > 0, palette, bmp.get())) return nullptr;
  if (ZeroAlphaOpaque && format == pfA8R8G8B8() && AllAlphaZero(bmp.get()))
    for (auto& row : bmp->Rows32)
      for (uint32_t& p : row) p |= 0xFF000000u;
  guard.Done = true;
  return bmp.release();
}

TDirectBitmap* LoadIconDib(TStream* Stream) {
  if (!Stream) return nullptr;
  TPositionGuard guard{Stream, Stream->GetPosition()};
  const int64_t start = guard.Start;
  TBitmapInfoHeader h;
  if (!ReadBmpInfoHeader(Stream, h)) return nullptr;
  if (!SizeAllowed(h.Width, h.Height / 2)) return nullptr;
  const int32_t stride = FileRowStride(h.BitCount, h.Width);
  // The header counts colour and mask rows together: a height of 64 means a 32-row image.
  const int32_t half = h.Height / 2;
  const int32_t rows = half < 0 ? -half : half;
  Stream->SetPosition(start + h.Size);
  TPalette palette;
  TPixelFormat* format = ChooseFormat(Stream, h, true, palette);
  if (!format) return nullptr;
  const int64_t pixelStart = Stream->GetPosition();
  TRefPtr<TDirectBitmap> bmp = MakeRef<TDirectBitmap>(h.Width, rows, format);
  if (!ReadRows(Stream, h, pixelStart, rows, half > 0, palette, bmp.get())) return nullptr;
  // The mask step writes alpha into Rows32, so 16-bit and 24-bit images are converted first.
  if (format != pfA8R8G8B8()) {
    TRefPtr<TDirectBitmap> argb = MakeRef<TDirectBitmap>(h.Width, rows, pfA8R8G8B8());
    argb->CopyFrom(bmp.get());
    bmp = argb;
  }
  // A 32-bit image with at least one non-zero alpha byte keeps its own alpha, and its mask is not
  // read.
  if (h.BitCount < 32 || AllAlphaZero(bmp.get())) {
    // The mask follows the colour rows and is always stored bottom-up.
    const int64_t maskStart = pixelStart + int64_t(stride) * rows;
    const int32_t maskStride = ((h.Width + 31) / 32) * 4;
    std::vector<uint8_t> mask(static_cast<size_t>(maskStride));
    for (int32_t i = 0; i < rows; ++i) {
      Stream->SetPosition(maskStart + int64_t(i) * maskStride);
      // Cleared for every row, so that a short read cannot reuse the previous row's bits; bits not
      // read count as opaque.
      std::fill(mask.begin(), mask.end(), 0);
      Stream->ReadData(mask.data(), maskStride, 0, maskStride);
      uint32_t* row = bmp->Rows32[size_t(rows - 1 - i)].data();
      for (int32_t x = 0; x < h.Width; ++x) {
        // A set bit makes the pixel fully transparent and a clear one fully opaque; the colour
        // bits are kept either way.
        bool transparent = (mask[size_t(x / 8)] >> (7 - (x & 7))) & 1;
        row[x] = (row[x] & 0x00FFFFFFu) | (transparent ? 0u : 0xFF000000u);
      }
    }
  }
  guard.Done = true;
  return bmp.release();
}
