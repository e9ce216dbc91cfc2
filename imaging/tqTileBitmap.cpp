/*
 * Presents a source bitmap as a larger one in which each whole tile has a border line on every
 * side, computing pixels on demand. The constructor fixes the tile size, the enlarged size and the
 * table of border columns. The typed readers all go through ReadRun, which maps the first point
 * with MapTilePoint and then steps along one source row with the help of that table. Each passes
 * in a function that fetches a source pixel and one that alters border pixels. ReadPixels chooses
 * a typed reader by pixel size and returns bytes, where the typed readers return pixels.
 */
#include "imaging/tqTileBitmap.h"

#include <algorithm>
#include <cstring>

namespace {

// Offset of a coordinate within cells of Tile + 2: 2i on the first (border)
// line of cell i, 2i + 1 inside it, 2i + 2 on its last (border) line.
int32_t CellOffset(int32_t V, int32_t Tile, bool& Border) {
  // Subtracting the result from V gives the source coordinate. With Tile 4 a cell has 6 lines: V =
  // 5 gives 2 and source 3, V = 6 gives 2 and source 4, V = 7 gives 3 and source 4 again.
  const int32_t cell = Tile + 2;
  const int32_t i = V / cell, m = V % cell;
  Border = m == 0 || m == cell - 1;
  if (m == 0) return 2 * i;
  if (m == cell - 1) return 2 * i + 2;
  return 2 * i + 1;
}

}  // namespace

TTileBitmap::TTileBitmap(TSysBitmap* ASource, int32_t TilesAcross, int32_t TilesDown, bool AOwnsSource)
    : Source(ASource), OwnsSource(AOwnsSource) {
  // OwnsSource is already set here, so Cleanup still frees an owned source that is too small to
  // use.
  if (!Source || Source->Width < 1 || Source->Height < 1) return;
  // The upper limit keeps the divisions below from giving a tile size of 0. A source 10 wide cut
  // in 3 gives TileWidth 3 and Width 16.
  const int32_t across = std::clamp(TilesAcross, 1, Source->Width);
  const int32_t down = std::clamp(TilesDown, 1, Source->Height);
  TileWidth = Source->Width / across;
  TileHeight = Source->Height / down;
  Width = Source->Width + 2 * across;
  Height = Source->Height + 2 * down;
  PixelFormat = Source->PixelFormat;
  BorderColumns.resize(size_t(Width));
  for (int32_t x = 0; x < Width; ++x) {
    bool border;
    CellOffset(x, TileWidth, border);
    BorderColumns[size_t(x)] = border;
  }
}

void TTileBitmap::Cleanup() {
  if (OwnsSource) TRefObject::Free(Source);
  // With Source null, ReadRun returns 0 for later reads.
  Source = nullptr;
  TBitmap::Cleanup();
}

void TTileBitmap::MapTilePoint(int32_t X, int32_t Y, int32_t& OffsetX, int32_t& OffsetY, bool& BorderRow) const {
  // The column flag is dropped because ReadRun takes it for each pixel from BorderColumns.
  bool borderColumn;
  OffsetX = CellOffset(X, TileWidth, borderColumn);
  OffsetY = CellOffset(Y, TileHeight, BorderRow);
}

template <class T, class Fetch, class Mark>
int32_t TTileBitmap::ReadRun(T* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count, Fetch fetch,
                             Mark mark) {
  if (!Source || !Buffer || X < 0 || Y < 0 || X >= Width || Y >= Height || Count < 1) return 0;
  Count = std::min(Count, Width - X);
  int32_t ox, oy;
  bool borderRow;
  MapTilePoint(X, Y, ox, oy, borderRow);
  // Y is the same for the whole run, so the source row and borderRow are worked out once.
  const int32_t sy = std::clamp(Y - oy, 0, Source->Height - 1);
  const int32_t last = Source->Width - 1;
  int32_t sx = X - ox;
  T* out = Buffer + BufferIndex;
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t x = X + i;
    const bool border = BorderColumns[size_t(x)];
    T pixel = fetch(sy, std::clamp(sx, 0, last));
    // A pixel is marked when its row or its column is a border, which includes the corners.
    out[i] = borderRow || border ? mark(pixel) : pixel;
    // A left border repeats the tile's first pixel, a right border its last;
    // after a right border the next tile begins.
    if (x + 1 < Width && BorderColumns[size_t(x + 1)] == border) ++sx;
  }
  return Count;
}

int32_t TTileBitmap::ReadPixels8(uint8_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) {
  return ReadRun(Buffer, BufferIndex, X, Y, Count, [this](int32_t y, int32_t x) { return Source->Row8(y)[x]; },
                 [](uint8_t p) { return p; });
}

int32_t TTileBitmap::ReadPixels16(uint16_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) {
  return ReadRun(Buffer, BufferIndex, X, Y, Count, [this](int32_t y, int32_t x) { return Source->Row16(y)[x]; },
                 [](uint16_t p) { return p; });
}

int32_t TTileBitmap::ReadPixels24(TFColor* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) {
  return ReadRun(Buffer, BufferIndex, X, Y, Count, [this](int32_t y, int32_t x) { return Source->Row24(y)[x]; },
                 [](TFColor p) { return p; });
}

int32_t TTileBitmap::ReadPixels32(uint32_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) {
  // Clearing the top byte makes a border pixel transparent and keeps its colour.
  return ReadRun(Buffer, BufferIndex, X, Y, Count, [this](int32_t y, int32_t x) { return Source->Row32(y)[x]; },
                 [](uint32_t p) { return p & 0x00FFFFFFu; });
}

int32_t TTileBitmap::ReadPixels64(uint64_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) {
  return ReadRun(
      Buffer, BufferIndex, X, Y, Count,
      [this](int32_t y, int32_t x) {
        uint64_t p;
        // The row is addressed in 16-bit values, four to a pixel, so column 3 starts at value 12.
        std::memcpy(&p, Source->Row16(y) + size_t(x) * 4, 8);
        return p;
      },
      // The fourth 16-bit value is the high one of the little-endian word.
      [](uint64_t p) { return p & 0x0000FFFFFFFFFFFFull; });
}

int32_t TTileBitmap::ReadPixels(uint8_t* Buffer, int32_t BufferLength, int32_t BufferIndex, int32_t X, int32_t Y,
                                int32_t Count) {
  const int32_t bpp = BytesPerPixel();
  if (!Buffer || bpp < 1 || X < 0 || X >= Width || BufferIndex < 0 || BufferIndex >= BufferLength) return 0;
  // BufferIndex and BufferLength count bytes here. With 10 bytes, index 1 and 4 bytes per pixel, 9
  // / 4 leaves room for 2 whole pixels.
  Count = std::min({Count, Width - X, (BufferLength - BufferIndex) / bpp});
  if (Count < 1) return 0;
  int32_t n = 0;
  switch (bpp) {
    case 1: return ReadPixels8(Buffer, BufferIndex, X, Y, Count);
    case 2: {
      // The wider formats are read into a typed buffer first, since BufferIndex may be any byte
      // offset and need not suit the alignment of the pixel type.
      std::vector<uint16_t> t(static_cast<size_t>(Count));
      n = ReadPixels16(t.data(), 0, X, Y, Count);
      std::memcpy(Buffer + BufferIndex, t.data(), size_t(n) * 2);
      break;
    }
    case 3: {
      std::vector<TFColor> t(static_cast<size_t>(Count));
      n = ReadPixels24(t.data(), 0, X, Y, Count);
      std::memcpy(Buffer + BufferIndex, t.data(), size_t(n) * 3);
      break;
    }
    case 4: {
      std::vector<uint32_t> t(static_cast<size_t>(Count));
      n = ReadPixels32(t.data(), 0, X, Y, Count);
      std::memcpy(Buffer + BufferIndex, t.data(), size_t(n) * 4);
      break;
    }
    case 8: {
      std::vector<uint64_t> t(static_cast<size_t>(Count));
      n = ReadPixels64(t.data(), 0, X, Y, Count);
      std::memcpy(Buffer + BufferIndex, t.data(), size_t(n) * 8);
      break;
    }
    default: return 0;
  }
  return n * bpp;
}
