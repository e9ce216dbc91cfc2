/*
 * Reads pixels through a bitmap that cuts a source into tiles and puts a one-pixel border around
 * each full tile. Border pixels repeat the nearest pixel of their own tile, with alpha cleared
 * where the format has it. The sources carry a value computed from the coordinates, so a pixel
 * read back tells which source pixel it came from. Covered are the layout, runs that start or end
 * inside a tile, several pixel sizes, uneven divisions and ownership of the source.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/tqTileBitmap.h"

namespace {

// A source whose pixel (x, y) has the value 10 * y + x + 1 in every byte
// (alpha too).
TRefPtr<TSysBitmap> Source(int W, int H, TPixelFormat* Format) {
  TRefPtr<TSysBitmap> b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(W, H, Format));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) std::memset(b->PixelAddress(x, y), 10 * y + x + 1, size_t(b->BytesPerPixel()));
  return b;
}

// Must stay the same formula as in Source. Values are distinct while a source is at most 10 wide
// and fit a byte at the sizes used here.
uint8_t Value(int SX, int SY) { return uint8_t(10 * SY + SX + 1); }

}  // namespace

TEST(TileBitmap, FourByTwoInTwoByOneTiles) {
  for (TPixelFormat* format : {pfR8G8B8(), pfA8R8G8B8(), pfY8()}) {
    SCOPED_TRACE(format->BytesPerPixel);
    TRefPtr<TSysBitmap> src = Source(4, 2, format);
    TRefPtr<TTileBitmap> tiles = MakeRef<TTileBitmap>(src.get(), 2, 1, false);
    ASSERT_EQ(tiles->Width, 8);
    ASSERT_EQ(tiles->Height, 4);
    EXPECT_EQ(tiles->PixelFormat, format);
    EXPECT_EQ(tiles->TileWidth, 2);
    EXPECT_EQ(tiles->TileHeight, 2);
    const int sourceRow[4] = {0, 0, 1, 1};
    // A cell is 2 + 2 = 4 wide: x = 3 repeats column 1 as the right border of the first tile, x =
    // 4 repeats column 2 as the left border of the second.
    const int sourceColumn[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    for (int y = 0; y < 4; ++y) {
      uint8_t row[8 * 4];
      ASSERT_EQ(tiles->ReadPixels(row, sizeof(row), 0, 0, y, 8), 8 * format->BytesPerPixel);
      for (int x = 0; x < 8; ++x) {
        const uint8_t* p = row + x * format->BytesPerPixel;
        const bool border = y == 0 || y == 3 || x == 0 || x == 3 || x == 4 || x == 7;
        EXPECT_EQ(p[0], Value(sourceColumn[x], sourceRow[y])) << x << "," << y;
        if (format->BytesPerPixel == 4) {
          EXPECT_EQ(p[3], border ? 0 : Value(sourceColumn[x], sourceRow[y]));
        }
      }
    }
  }
}

TEST(TileBitmap, RunsFromAnyColumnAndTheTypedReaders) {
  TRefPtr<TSysBitmap> src = Source(6, 3, pfA8R8G8B8());
  TRefPtr<TTileBitmap> tiles = MakeRef<TTileBitmap>(src.get(), 3, 1, false);  // tiles of 2 x 3, cells of 4
  ASSERT_EQ(tiles->Width, 12);
  uint32_t whole[12], part[5];
  tiles->ReadPixels32(whole, 0, 0, 2, 12);
  // Starts on the first tile's right border and runs into the second tile, so a run may begin
  // anywhere in a cell.
  ASSERT_EQ(tiles->ReadPixels32(part, 0, 3, 2, 5), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(part[i], whole[3 + i]) << i;
  // Cut at the row's end.
  EXPECT_EQ(tiles->ReadPixels32(part, 0, 10, 2, 5), 2);
  // The height is 3 + 2 = 5, so row 5 is outside and nothing is read.
  EXPECT_EQ(tiles->ReadPixels32(part, 0, 0, 5, 1), 0);

  int32_t ox, oy;
  bool borderRow;
  tiles->MapTilePoint(5, 4, ox, oy, borderRow);  // inside the second tile, bottom border row
  EXPECT_EQ(ox, 3);
  EXPECT_EQ(oy, 2);
  EXPECT_TRUE(borderRow);
  // The flag speaks of rows only: x = 7 is a border column, yet it stays false because y = 2 is an
  // inner row.
  tiles->MapTilePoint(7, 2, ox, oy, borderRow);  // right border of the second tile
  EXPECT_EQ(ox, 4);
  EXPECT_EQ(oy, 1);
  EXPECT_FALSE(borderRow);
}

TEST(TileBitmap, SixtyFourBitPixelsLoseAlphaOnTheBorder) {
  TPixelFormat* format = pfA16R16G16B16();
  ASSERT_EQ(format->BytesPerPixel, 8);
  TRefPtr<TSysBitmap> src = Source(2, 2, format);
  TRefPtr<TTileBitmap> tiles = MakeRef<TTileBitmap>(src.get(), 1, 1, false);
  uint64_t row[4];
  ASSERT_EQ(tiles->ReadPixels64(row, 0, 0, 1, 4), 4);
  // Alpha is the top 16 bits. It is 0 in the border columns 0 and 3, while the colour in the low
  // bits remains.
  EXPECT_EQ(row[0] >> 48, 0u);
  EXPECT_EQ(row[1] >> 48, 0x0101u);
  EXPECT_EQ(row[2] >> 48, 0x0202u);
  EXPECT_EQ(row[3] >> 48, 0u);
  EXPECT_EQ(row[0] & 0xFFFF, 0x0101u);
  uint8_t bytes[32];
  // 20 bytes hold two whole pixels of 8 bytes; the third is dropped, not written in part.
  EXPECT_EQ(tiles->ReadPixels(bytes, 20, 0, 0, 1, 4), 16) << "cut at the buffer's end";
}

TEST(TileBitmap, SizesThatAreNoMultipleAndOwnership) {
  // 5 columns in 2 tiles: two cells of 2 and the fifth column as a last,
  // partial cell.
  TSysBitmap* src = Source(5, 1, pfY8()).release();
  // release() gives up the test's reference and the last argument, true, passes ownership to the
  // tile bitmap.
  TRefPtr<TTileBitmap> tiles = MakeRef<TTileBitmap>(src, 2, 1, true);
  // Two full cells of 4 plus one leftover column: 4 + 4 + 1 = 9.
  ASSERT_EQ(tiles->Width, 9);
  uint8_t row[9];
  ASSERT_EQ(tiles->ReadPixels8(row, 0, 0, 1, 9), 9);
  const uint8_t expected[9] = {1, 1, 2, 2, 3, 3, 4, 4, 5};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(row[i], expected[i]) << i;
  // More tiles than pixels: every tile keeps a pixel.
  TRefPtr<TSysBitmap> tiny = Source(2, 1, pfY8());
  TRefPtr<TTileBitmap> many = MakeRef<TTileBitmap>(tiny.get(), 9, 0, false);
  // 2 / 9 would round down to 0, so the tile width is held at 1: two cells of 3 make 6.
  EXPECT_EQ(many->TileWidth, 1);
  EXPECT_EQ(many->Width, 6);
  uint8_t r2[6];
  ASSERT_EQ(many->ReadPixels8(r2, 0, 0, 0, 6), 6);
  EXPECT_EQ(r2[2], 1);
  EXPECT_EQ(r2[3], 2);
  EXPECT_EQ(tiles->Clone(), nullptr) << "no factory makes tile bitmaps";
}
