/*
 * Checks the weight-map resizer, which puts the first and last destination columns and rows on the
 * first and last of the source and mixes neighbours in between. The step is (source - 1) /
 * (destination - 1), so 5 pixels spread over 9 advance by half a pixel. The tests cover one-pixel
 * targets, clipping, transparent results, rounding and the variant that blends onto 24 bits.
 */
#include "imaging/drawing/SysBitmapResize.h"

#include <gtest/gtest.h>

#include "imaging/tqPixelFormat.h"

namespace {

using SysPtr = TRefPtr<TSysBitmap>;
SysPtr NewSys(int w, int h, TPixelFormat* f) { return SysPtr::Adopt(NewSysBitmap(w, h, f)); }

// Blue = x * 10, green = y * 10, opaque.
SysPtr Ramp(int w, int h) {
  // The byte casts wrap from 26 columns or rows on (26 * 10 is 260), so larger ramps no longer
  // rise steadily.
  SysPtr b = NewSys(w, h, pfA8R8G8B8());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->Row32(y)[x] = MakeFColorA(0, uint8_t(y * 10), uint8_t(x * 10), 255);
  return b;
}

TEST(WeightMapResize, FirstAndLastColumnsFallOnTheSourceEdges) {
  SysPtr src = Ramp(5, 5);
  SysPtr dst = NewSys(9, 9, pfA8R8G8B8());
  ResizeWeightMap32(dst.get(), src.get(), TRect{0, 0, 9, 9}, TRect{0, 0, 5, 5}, 0);
  EXPECT_EQ(dst->Row32(0)[0], src->Row32(0)[0]);
  EXPECT_EQ(dst->Row32(8)[8], src->Row32(4)[4]);
  EXPECT_EQ(dst->Row32(4)[4], src->Row32(2)[2]);
  // Halfway columns: weight round(0.5 * 65536 - 0.5) = 32768 (ties to even).
  EXPECT_EQ(BlueOf(dst->Row32(0)[1]), 5);
}

TEST(WeightMapResize, OneColumnOrRowSamplesTheLeftOrTop) {
  SysPtr src = Ramp(4, 4);
  SysPtr col = NewSys(1, 3, pfA8R8G8B8());
  // With one destination column the step's divisor would be zero; the left edge of the source
  // rectangle is taken instead.
  ResizeWeightMap32(col.get(), src.get(), TRect{0, 0, 1, 3}, TRect{1, 0, 4, 4}, 0);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(BlueOf(col->Row32(y)[0]), 10) << y;  // source column 1
  SysPtr row = NewSys(3, 1, pfA8R8G8B8());
  ResizeWeightMap32(row.get(), src.get(), TRect{0, 0, 3, 1}, TRect{0, 2, 4, 4}, 0);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(GreenOf(row->Row32(0)[x]), 20) << x;  // source row 2
}

TEST(WeightMapResize, DestinationPartlyOutsideIsClipped) {
  SysPtr src = Ramp(3, 3);
  SysPtr dst = NewSys(4, 4, pfA8R8G8B8());
  dst->FillRect(TRect{0, 0, 4, 4}, 0x12345678u);
  // Both rectangles are 3 x 3, so the step is 1. Clipping must skip the first weights, not restart
  // them, or destination (0, 0) would show source (0, 0).
  ResizeWeightMap32(dst.get(), src.get(), TRect{-1, -1, 2, 2}, TRect{0, 0, 3, 3}, 0);
  // Destination (0, 0) is column and row 1 of the rectangle: source (1, 1).
  EXPECT_EQ(dst->Row32(0)[0], src->Row32(1)[1]);
  EXPECT_EQ(dst->Row32(1)[1], src->Row32(2)[2]);
  // Right and bottom are exclusive, so (2, 2) keeps the fill.
  EXPECT_EQ(dst->Row32(2)[2], 0x12345678u);
  // Wholly outside: nothing written, nothing read out of range.
  ResizeWeightMap32(dst.get(), src.get(), TRect{10, 10, 20, 20}, TRect{0, 0, 3, 3}, 0);
  ResizeWeightMap32(dst.get(), src.get(), TRect{0, 0, 4, 4}, TRect{0, 0, 0, 0}, 0);
  EXPECT_EQ(dst->Row32(3)[3], 0x12345678u);
}

TEST(WeightMapResize, SourceRectangleBeyondTheBitmapIsLimited) {
  SysPtr src = Ramp(3, 3);
  SysPtr dst = NewSys(5, 5, pfA8R8G8B8());
  // Limited to 3 x 3, the step is 0.5 and column 4 reaches source column 2. Ten source columns
  // would put it at column 9, outside the bitmap.
  ResizeWeightMap32(dst.get(), src.get(), TRect{0, 0, 5, 5}, TRect{0, 0, 10, 10}, 0);
  EXPECT_EQ(dst->Row32(4)[4], src->Row32(2)[2]);
  EXPECT_EQ(dst->Row32(0)[0], src->Row32(0)[0]);
}

TEST(WeightMapResize, TransparentResultsTakeTheColour) {
  SysPtr src = NewSys(4, 4, pfA8R8G8B8());
  // White under zero alpha: the result must be the given colour, not the interpolated white.
  src->FillRect(TRect{0, 0, 4, 4}, 0x00FFFFFFu);
  SysPtr dst = NewSys(6, 6, pfA8R8G8B8());
  ResizeWeightMap32(dst.get(), src.get(), TRect{0, 0, 6, 6}, TRect{0, 0, 4, 4}, 0x00010203u);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(dst->Row32(y)[x], 0x00010203u);
}

TEST(WeightMapResize, SameSizeIsNotAlwaysAnExactCopy) {
  // 49 * (1 / 49) * 49 falls just below 49: the left column is 48 and the
  // weight 65535, so column 49 mixes in a little of column 48.
  SysPtr src = NewSys(50, 1, pfA8R8G8B8());
  // Blue sits in the last column alone, so even a 1 / 65536 share of column 48 shows.
  for (int x = 0; x < 50; ++x) src->Row32(0)[x] = x == 49 ? 0xFF0000FFu : 0xFF000000u;
  SysPtr dst = NewSys(50, 1, pfA8R8G8B8());
  ResizeWeightMap32(dst.get(), src.get(), TRect{0, 0, 50, 1}, TRect{0, 0, 50, 1}, 0);
  EXPECT_EQ(BlueOf(dst->Row32(0)[49]), 254);  // 0 + 255 * 65535 div 65536
  EXPECT_EQ(dst->Row32(0)[0], 0xFF000000u);
}

TEST(WeightMapResize, OntoTwentyFourBits) {
  SysPtr src = NewSys(2, 1, pfA8R8G8B8());
  src->Row32(0)[0] = 0xFF102030u;  // opaque: written
  src->Row32(0)[1] = 0x80FFFFFFu;  // half: blended
  SysPtr dst = NewSys(2, 1, pfR8G8B8());
  dst->FillRect(TRect{0, 0, 2, 1}, 0xFF000000u);
  ResizeWeightMap32To24(dst.get(), src.get(), TRect{0, 0, 2, 1}, TRect{0, 0, 2, 1});
  EXPECT_EQ(dst->Row24(0)[0], (TFColor{0x30, 0x20, 0x10}));
  EXPECT_EQ(dst->Row24(0)[1].B, 127);  // 0 + 255 * 128 div 256
  TFColor p{200, 200, 200};
  BlendPixel24(p, 0x40000000u);  // towards black: 200 - 200 * 64 div 256, truncating
  EXPECT_EQ(p.B, 150);
  TFColor q{0, 0, 0};
  // 765 / 256 is 2.99, which is cut to 2 and not rounded.
  BlendPixel24(q, 0x03FFFFFFu);
  EXPECT_EQ(q.R, 2);  // 255 * 3 div 256
  // Wrong depths are refused.
  ResizeWeightMap32To24(src.get(), src.get(), TRect{0, 0, 2, 1}, TRect{0, 0, 2, 1});
  EXPECT_EQ(src->Row32(0)[0], 0xFF102030u);
}

}  // namespace
