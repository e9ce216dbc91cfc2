// A read-only view of a TSysBitmap cut into a grid of tiles, each tile with a
// one-pixel border of its own: the border repeats the tile's edge pixels and,
// through the 32- and 64-bit readers, is fully transparent, so that a texture
// made from one tile filters at its edges without the neighbour's colours.
// No pixel is copied: every read computes from the source.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"

class TTileBitmap : public TBitmap {
  DECLARE_BITMAP_CLASS(TTileBitmap, TBitmap)

 public:
  // Tile counts are taken as at least 1 and at most the source's size, so
  // every tile has a pixel. Source columns and rows beyond the whole tiles
  // (a size that is not a multiple of the counts) form a last, partial cell
  // whose first column (row) counts as a border.
  TTileBitmap(TSysBitmap* Source, int32_t TilesAcross, int32_t TilesDown, bool OwnsSource);

  TSysBitmap* Source = nullptr;
  int32_t TileWidth = 0, TileHeight = 0;
  bool OwnsSource = false;
  std::vector<bool> BorderColumns;  // first and last column of every cell

  // The source column (row) offsets of a point of this bitmap, and whether
  // its row is a border row.
  void MapTilePoint(int32_t X, int32_t Y, int32_t& OffsetX, int32_t& OffsetY, bool& BorderRow) const;

  int32_t ReadPixels(uint8_t* Buffer, int32_t BufferLength, int32_t BufferIndex, int32_t X, int32_t Y,
                     int32_t Count) override;
  int32_t ReadPixels8(uint8_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) override;
  int32_t ReadPixels16(uint16_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) override;
  int32_t ReadPixels24(TFColor* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) override;
  int32_t ReadPixels32(uint32_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) override;
  int32_t ReadPixels64(uint64_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) override;

 protected:
  void Cleanup() override;

 private:
  template <class T, class Fetch, class Mark>
  int32_t ReadRun(T* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count, Fetch fetch, Mark mark);
};
