/*
 * Checks rotation, halving, nearest-neighbour resizing, the opacity test and alpha made from
 * colour on bitmaps a few pixels wide. Numbered writes each pixel's own position into its
 * channels, so a pixel that lands in the wrong place shows by its value. ClampedBlur works out the
 * expected halving result separately from the code being tested. The tests share no bitmaps and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "imaging/SysBitmapTransforms.h"

namespace {

using SysPtr = TRefPtr<TSysBitmap>;

SysPtr NewSys(int w, int h, TPixelFormat* f) { return SysPtr::Adopt(NewSysBitmap(w, h, f)); }

// Pixel (x, y) holds blue x, green y, red x + 10 * y (and alpha 200).
SysPtr Numbered(int w, int h, TPixelFormat* f) {
  SysPtr b = NewSys(w, h, f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = b->PixelAddress(x, y);
      // Values must fit a byte, and x + 10 * y tells pixels apart only up to a width of 10; the
      // largest red used here is 44, at (4, 4).
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x + 10 * y);
      if (f->BytesPerPixel == 4) p[3] = 200;
    }
  return b;
}

TFColor At24(TSysBitmap* b, int x, int y) { return b->Row24(y)[x]; }

// The 1-2-1 blur at (x, y) with coordinates limited to the bitmap, channel c.
int ClampedBlur(TSysBitmap* b, int x, int y, int c) {
  // The weights add up to 16 over the square, which the shift by 4 divides out, rounding down. For
  // blue at (0, 0) the clamped columns hold 0, 0, 1, so the sum is 1 * 4 = 4 and the result 0.
  static const int k[3] = {1, 2, 1};
  int s = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int sx = std::clamp(x + dx, 0, b->Width - 1), sy = std::clamp(y + dy, 0, b->Height - 1);
      s += k[dx + 1] * k[dy + 1] * b->PixelAddress(sx, sy)[c];
    }
  return s >> 4;
}

TEST(BitmapTransforms, HalfTurns) {
  SysPtr b = Numbered(3, 3, pfR8G8B8());
  Rotate180x24(b.get());
  EXPECT_EQ(At24(b.get(), 2, 2), MakeFColor(0, 0, 0));
  // The turn sends (x, y) to (2 - x, 2 - y), so this is the old (2, 2) with red 2 + 20 = 22.
  EXPECT_EQ(At24(b.get(), 0, 0), MakeFColor(22, 2, 2));
  EXPECT_EQ(At24(b.get(), 1, 1), MakeFColor(11, 1, 1));
  EXPECT_EQ(At24(b.get(), 0, 1), MakeFColor(12, 1, 2));  // the middle row mirrored

  SysPtr row = Numbered(4, 1, pfA8R8G8B8());
  Rotate180x32(row.get());
  for (int x = 0; x < 4; ++x) EXPECT_EQ(row->PixelAddress(x, 0)[0], 3 - x);
}

TEST(BitmapTransforms, HalfTurnOfZeroWidthTouchesNothing) {
  // A bitmap without columns over memory that holds other data: its one
  // (middle) row must not be mirrored onto the bytes around it.
  std::vector<uint8_t> memory = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (TPixelFormat* f : {pfR8G8B8(), pfA8R8G8B8()}) {
    const std::vector<uint8_t> before = memory;
    // With no columns the last column index is -1. Starting the row 4 bytes into the vector keeps
    // a swap with that pixel inside memory, where the comparison sees it.
    auto empty = MakeRef<TRefBitmap>(Size(0, 1), f, TScanLines{memory.data() + 4}, 0, nullptr, false);
    f == pfR8G8B8() ? Rotate180x24(empty.get()) : Rotate180x32(empty.get());
    EXPECT_EQ(memory, before) << f->Name;
  }
}

TEST(BitmapTransforms, QuarterTurns) {
  SysPtr ab = Numbered(2, 1, pfR8G8B8());  // A = pixel 0, B = pixel 1
  SysPtr cw = NewSys(1, 2, pfR8G8B8()), ccw = NewSys(1, 2, pfR8G8B8());
  RotateCW24(ab.get(), cw.get());
  RotateCCW24(ab.get(), ccw.get());
  EXPECT_EQ(cw->Row24(0)[0].B, 0);  // A above B
  EXPECT_EQ(cw->Row24(1)[0].B, 1);
  EXPECT_EQ(ccw->Row24(0)[0].B, 1);  // B above A
  EXPECT_EQ(ccw->Row24(1)[0].B, 0);

  SysPtr src = Numbered(3, 2, pfA8R8G8B8());
  SysPtr dst = NewSys(2, 3, pfA8R8G8B8());
  RotateCW32(src.get(), dst.get());
  // Column x of the result is source row height - 1 - x read left to right, so (0, 0) comes from
  // source (0, 1).
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(dst->Row32(y)[x], src->Row32(2 - 1 - x)[y]);
  RotateCCW32(src.get(), dst.get());
  // The other way round, (0, 0) comes from the end of the first source row, (2, 0).
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(dst->Row32(y)[x], src->Row32(x)[3 - 1 - y]);

  // A destination of the wrong size is left alone.
  SysPtr wrong = NewSys(3, 2, pfA8R8G8B8());
  RotateCW32(src.get(), wrong.get());
  // A turn would have put source pixel (0, 1) here, which is non-zero through its alpha of 200.
  EXPECT_EQ(wrong->Row32(0)[0], 0u);
}

TEST(BitmapTransforms, StopBeforeTheFirstColumn) {
  SysPtr src = Numbered(3, 2, pfR8G8B8());
  std::vector<float> calls;
  src->OnProgress = [&](float v) {
    calls.push_back(v);
    // False asks the rotation to stop. The 0.0 report comes before any column is copied, and the
    // closing 1.0 is still sent.
    return false;
  };
  SysPtr dst = NewSys(2, 3, pfR8G8B8());
  RotateCW24(src.get(), dst.get());
  EXPECT_EQ(calls, (std::vector<float>{0.0f, 1.0f}));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(dst->Row24(y)[x], MakeFColor(0, 0, 0));
}

TEST(BitmapTransforms, HalvingBlursAroundEverySecondPixel) {
  for (TPixelFormat* f : {pfR8G8B8(), pfA8R8G8B8()}) {
    SysPtr src = Numbered(5, 5, f);
    SysPtr dst = NewSys(2, 2, f);
    std::vector<float> calls;
    src->OnProgress = [&](float v) {
      calls.push_back(v);
      return true;
    };
    f == pfR8G8B8() ? HalveBitmap24(src.get(), dst.get()) : HalveBitmap32(src.get(), dst.get());
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        for (int c = 0; c < f->BytesPerPixel; ++c)
          EXPECT_EQ(dst->PixelAddress(x, y)[c], ClampedBlur(src.get(), 2 * x, 2 * y, c)) << x << "," << y;
    EXPECT_EQ(dst->PixelAddress(1, 1)[2], 22);  // a linear ramp blurs to its centre
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), 1.0f);
  }
  // A destination larger than half the source: the rest from clamped samples.
  SysPtr src = Numbered(4, 4, pfR8G8B8());
  SysPtr dst = NewSys(3, 3, pfR8G8B8());
  HalveBitmap24(src.get(), dst.get());
  // Pixel (2, 2) is centred on (4, 4), outside the source. All nine samples clamp to (3, 3),
  // giving blue 3, green 3, red 33.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(dst->PixelAddress(2, 2)[c], ClampedBlur(src.get(), 4, 4, c));
}

TEST(BitmapTransforms, NearestNeighbour) {
  SysPtr src = Numbered(4, 4, pfA8R8G8B8());
  SysPtr half = NewSys(2, 2, pfA8R8G8B8());
  ResizeNearest32(src.get(), half.get());
  EXPECT_EQ(half->Row32(1)[1], src->Row32(2)[2]);
  EXPECT_EQ(half->Row32(0)[1], src->Row32(0)[2]);
  SysPtr twice = NewSys(8, 8, pfA8R8G8B8());
  ResizeNearest32(src.get(), twice.get());
  // Indexes are scaled and rounded down: 7 * 4 / 8 is 3, and in the next check 5 becomes 2 and 2
  // becomes 1.
  EXPECT_EQ(twice->Row32(7)[7], src->Row32(3)[3]);
  EXPECT_EQ(twice->Row32(5)[2], src->Row32(2)[1]);
}

TEST(BitmapTransforms, OpacityTest) {
  EXPECT_FALSE(IsOpaqueBitmap(nullptr));
  SysPtr rgb = NewSys(2, 2, pfR8G8B8());
  EXPECT_TRUE(IsOpaqueBitmap(rgb.get()));
  SysPtr argb = NewSys(3, 2, pfA8R8G8B8());
  argb->FillRect(Rect(0, 0, 3, 2), MakeFColorA(1, 2, 3, 255));
  EXPECT_TRUE(IsOpaqueBitmap(argb.get()));
  // The last pixel of the last row is one level short of opaque, so the scan has to reach the end
  // and accept only 255.
  argb->Row32(1)[2] = MakeFColorA(1, 2, 3, 254);
  EXPECT_FALSE(IsOpaqueBitmap(argb.get()));
  SysPtr rgba = NewSys(1, 1, pfA8B8G8R8());
  rgba->Row32(0)[0] = 0x00FFFFFFu;  // alpha byte 0, colour bytes 255
  EXPECT_FALSE(IsOpaqueBitmap(rgba.get()));
}

TEST(BitmapTransforms, AlphaFromColour) {
  SysPtr b = NewSys(4, 1, pfA8R8G8B8());
  b->Row32(0)[0] = MakeFColorA(0, 0, 0, 255);
  b->Row32(0)[1] = MakeFColorA(128, 128, 128, 255);
  b->Row32(0)[2] = MakeFColorA(255, 0, 0, 9);
  b->Row32(0)[3] = MakeFColorA(200, 100, 100, 255);
  // Alpha becomes the largest channel; the old alpha is ignored, as the 9 in pixel 2 shows.
  AlphaFromColor32(b.get());
  EXPECT_EQ(b->Row32(0)[0], MakeFColorA(255, 255, 255, 0));
  EXPECT_EQ(b->Row32(0)[1], MakeFColorA(255, 255, 255, 128));
  EXPECT_EQ(b->Row32(0)[2], MakeFColorA(255, 0, 0, 255));
  // d1 = 0, d2 = 100, d3 = 100: k = 255 * 155 * 155.
  const uint64_t k = 255ull * 155 * 155;
  // The product must come before the division, since k alone is smaller than 255 cubed and would
  // divide to 0. The added parts are 20 and 57, giving red 220, green and blue 157, alpha 200.
  EXPECT_EQ(b->Row32(0)[3], MakeFColorA(static_cast<uint8_t>(200 + 55 * k / 16581375),
                                        static_cast<uint8_t>(100 + 155 * k / 16581375),
                                        static_cast<uint8_t>(100 + 155 * k / 16581375), 200));
}

}  // namespace
