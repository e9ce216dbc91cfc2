/*
 * Checks SetupAffine and DrawAffine, which place a source bitmap on a destination by an origin and
 * two axis vectors. SetupAffine turns these and the source size into params with a bounding
 * rectangle, or fails; DrawAffine then draws with the params, a clip rectangle and an opacity, and
 * the tests read the pixels back. Random pictures show that pixels come from the right place,
 * uniform ones how colours and alpha are mixed. Positions are matched by pixel centres.
 */
#include "widgets/tqAffineImageDraw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "core/base/SysObj.h"

namespace {

using TBmp = TRefPtr<TSysDirectWrapper>;

// Adopt takes over the reference that NewSysDirectWrapper returns, so nothing else has to free the
// bitmap.
TBmp Bitmap(int32_t w, int32_t h, TPixelFormat* pf) { return TBmp::Adopt(NewSysDirectWrapper(w, h, pf)); }

// For 32-bit bitmaps only, as it writes through Row32.
void Fill32(TSysBitmap* b, uint32_t v) {
  for (int32_t y = 0; y < b->Height; ++y)
    for (int32_t x = 0; x < b->Width; ++x) b->Row32(y)[x] = v;
}

// An opaque 24-bit picture of random colours (fixed seed).
TBmp Noise24(int32_t w, int32_t h) {
  // The standard fixes the output of mt19937, and braces evaluate from left to right, so the
  // picture is the same on each platform.
  TBmp b = Bitmap(w, h, pfR8G8B8());
  std::mt19937 rng(7);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b->Row24(y)[x] = TFColor{uint8_t(rng() % 200), uint8_t(rng() % 200), uint8_t(rng() % 200)};
  return b;
}

// Blue goes to the low byte and alpha to the high one, the layout Row32 reads: B 1, G 2, R 3 gives
// 0xFF030201.
uint32_t Opaque(const TFColor& c) { return c.B | (uint32_t(c.G) << 8) | (uint32_t(c.R) << 16) | 0xFF000000u; }

uint32_t Channel(uint32_t p, int shift) { return (p >> shift) & 0xFF; }

TEST(AffineImageDraw, ParallelAxesFailAndDrawNothing) {
  TAffineParams params;
  // The two axes give 1 * 2 - 1 * 2 = 0, so there is no way back from a destination pixel to one
  // source pixel; the zero axis below does the same.
  EXPECT_FALSE(SetupAffine(params, 4, 4, {0, 0}, {1, 1}, {2, 2}));
  EXPECT_FALSE(SetupAffine(params, 4, 4, {0, 0}, {0, 0}, {0, 1}));
  TBmp src = Noise24(4, 4), dst = Bitmap(8, 8, pfA8r8g8b8());
  Fill32(dst.get(), 0x11223344);
  DrawAffine(params, dst.get(), src.get(), TRect{0, 0, 8, 8}, 255);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(dst->Row32(y)[x], 0x11223344u) << x << "," << y;
}

TEST(AffineImageDraw, IdentityCopiesTheInteriorExactlyAndTheLastRowAndColumnKeepATraceOfTheDestination) {
  const int32_t w = 9, h = 7;
  TBmp src = Noise24(w, h), dst = Bitmap(w + 3, h + 3, pfA8r8g8b8());
  const uint32_t background = 0xFF808080u;
  Fill32(dst.get(), background);
  TAffineParams params;
  ASSERT_TRUE(SetupAffine(params, w, h, {0, 0}, {1, 0}, {0, 1}));
  EXPECT_EQ(params.Bounds.Left, 0);
  EXPECT_EQ(params.Bounds.Top, 0);
  EXPECT_EQ(params.Bounds.Right, w);
  EXPECT_EQ(params.Bounds.Bottom, h);
  DrawAffine(params, dst.get(), src.get(), TRect{0, 0, dst->Width, dst->Height}, 255);
  // An edge sample of an opaque pixel leaves (d * 511) >> 16 of the destination.
  const uint32_t trace = (0x80u * 511u) >> 16;
  for (int32_t y = 0; y < dst->Height; ++y)
    for (int32_t x = 0; x < dst->Width; ++x) {
      const uint32_t got = dst->Row32(y)[x];
      if (x >= w || y >= h) {
        ASSERT_EQ(got, background) << x << "," << y;
        continue;
      }
      const uint32_t want = Opaque(src->Row24(y)[x]);
      if (x < w - 1 && y < h - 1) {
        ASSERT_EQ(got, want) << x << "," << y;
      } else {
        for (int shift : {0, 8, 16}) ASSERT_EQ(Channel(got, shift), Channel(want, shift) + trace) << x << "," << y;
        ASSERT_EQ(Channel(got, 24), 255u);
      }
    }
}

TEST(AffineImageDraw, PixelsWhoseCentreMapsOutsideStayUnchanged) {
  // Shifted by a fraction, the first covered column's centre falls left of the
  // picture and the last one's right of it.
  TBmp src = Noise24(4, 4), dst = Bitmap(10, 6, pfA8r8g8b8());
  Fill32(dst.get(), 0x00000000u);
  TAffineParams params;
  ASSERT_TRUE(SetupAffine(params, 4, 4, {2.6f, 1.0f}, {1, 0}, {0, 1}));
  // The picture covers 2.6 to 6.6, rounded outwards to 2 and 7. Column 2 has its centre at 2.5,
  // before the picture, and stays; columns 3 and 6, with centres at 3.5 and 6.5, lie inside.
  EXPECT_EQ(params.Bounds.Left, 2);
  EXPECT_EQ(params.Bounds.Right, 7);
  DrawAffine(params, dst.get(), src.get(), TRect{0, 0, 10, 6}, 255);
  for (int32_t y = 1; y < 5; ++y) {
    EXPECT_EQ(dst->Row32(y)[2], 0u) << y;
    // The source is opaque, so even a black pixel would leave a nonzero alpha.
    EXPECT_NE(dst->Row32(y)[3], 0u) << y;
    EXPECT_NE(dst->Row32(y)[6], 0u) << y;
  }
  for (int32_t x = 0; x < 10; ++x) {
    EXPECT_EQ(dst->Row32(0)[x], 0u) << x;
    EXPECT_EQ(dst->Row32(5)[x], 0u) << x;
  }
}

TEST(AffineImageDraw, TheOuterRingOfAnEnlargedPictureIsSampledFromItsOwnBorder) {
  // Doubled, the first and last destination pixels of each side sample a
  // quarter pixel beyond the source's border centres: the clamped sample is
  // the border pixel itself.
  const int32_t w = 5, h = 4;
  TBmp src = Noise24(w, h), dst = Bitmap(2 * w, 2 * h, pfA8r8g8b8());
  Fill32(dst.get(), 0);
  TAffineParams params;
  ASSERT_TRUE(SetupAffine(params, w, h, {0, 0}, {2, 0}, {0, 2}));
  DrawAffine(params, dst.get(), src.get(), TRect{0, 0, 2 * w, 2 * h}, 255);
  struct Case {
    int32_t dx, dy, sx, sy;
  };
  for (const Case& c : {Case{0, 0, 0, 0}, Case{2 * w - 1, 0, w - 1, 0}, Case{0, 2 * h - 1, 0, h - 1},
                        Case{2 * w - 1, 2 * h - 1, w - 1, h - 1}})
    EXPECT_EQ(dst->Row32(c.dy)[c.dx], Opaque(src->Row24(c.sy)[c.sx])) << c.dx << "," << c.dy;
  // The top row between the corners blends only the top source row.
  for (int32_t x = 1; x < 2 * w - 1; ++x) {
    // Pixel x has its centre at (x + 0.5) / 2 in the source, between the centres of column (x - 1)
    // / 2 and the next: x = 1 falls on 0.75, between 0.5 and 1.5. Its channels must therefore lie
    // between those of the two.
    const uint32_t p = dst->Row32(0)[x];
    const TFColor a = src->Row24(0)[(x - 1) / 2], b = src->Row24(0)[(x - 1) / 2 + 1];
    for (int shift : {0, 8, 16}) {
      const uint32_t lo = std::min(Channel(Opaque(a), shift), Channel(Opaque(b), shift));
      const uint32_t hi = std::max(Channel(Opaque(a), shift), Channel(Opaque(b), shift));
      EXPECT_GE(Channel(p, shift), lo) << x;
      EXPECT_LE(Channel(p, shift), hi) << x;
    }
  }
}

// Uniform sources over a uniform destination: an interior pixel shows the
// composition rule of each source kind and opacity.
TEST(AffineImageDraw, InteriorCompositionFollowsTheSourceFormatAndOpacity) {
  struct Case {
    const char* name;
    TPixelFormat* (*format)();
    uint32_t source;  // BGRA, or BGR in the low bytes for 24-bit
    uint32_t dest;
    int32_t opacity;
    uint32_t want;
  };
  // Straight colours are multiplied by alpha first, which costs a little even when opaque: 16 *
  // 255 >> 8 is 15, so 0x10 becomes 0x0F. Premultiplied ones go in as they are: 100 plus 49 left
  // of the destination's 100 gives 149, or 0x95.
  const Case cases[] = {
      // Straight 200 at alpha 128 over grey 100: 100 + 50, alpha 128 + 127.
      {"straight half", pfA8R8G8B8, 0x80C8C8C8u, 0xFF646464u, 255, 0xFF969696u},
      {"premultiplied half", pfA8r8g8b8, 0x80646464u, 0xFF646464u, 255, 0xFE959595u},
      {"straight opaque", pfA8R8G8B8, 0xFF102030u, 0xFF646464u, 255, 0xFF0F1F2Fu},
      {"premultiplied opaque", pfA8r8g8b8, 0xFF102030u, 0xFF646464u, 255, 0xFF102030u},
      {"transparent keeps dest", pfA8R8G8B8, 0x00FFFFFFu, 0xFF646464u, 255, 0xFF646464u},
      // 24-bit at opacity 128 replaces the destination: 200 * 128 >> 8.
      {"24 with opacity", pfR8G8B8, 0x00C8C8C8u, 0xFF646464u, 128, 0x80646464u},
      {"24 above 255 counts as 255", pfR8G8B8, 0x00C8C8C8u, 0xFF646464u, 1000, 0xFFC8C8C8u},
      {"zero opacity draws nothing", pfR8G8B8, 0x00C8C8C8u, 0xFF646464u, 0, 0xFF646464u},
      // Opaque straight at opacity 128: dest * 0.5 + 200 * 0.5.
      {"straight opaque half opacity", pfA8R8G8B8, 0xFFC8C8C8u, 0xFF646464u, 128, 0xFF969696u},
  };
  for (const Case& c : cases) {
    TBmp src = Bitmap(4, 4, c.format());
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        if (src->PixelFormat->BytesPerPixel == 3)
          src->Row24(y)[x] = TFColor{uint8_t(c.source), uint8_t(c.source >> 8), uint8_t(c.source >> 16)};
        else
          src->Row32(y)[x] = c.source;
      }
    TBmp dst = Bitmap(4, 4, pfA8r8g8b8());
    Fill32(dst.get(), c.dest);
    TAffineParams params;
    ASSERT_TRUE(SetupAffine(params, 4, 4, {0, 0}, {1, 0}, {0, 1}));
    DrawAffine(params, dst.get(), src.get(), TRect{0, 0, 4, 4}, c.opacity);
    // Pixel (1, 1) lies away from the last row and column, so edge blending does not enter.
    EXPECT_EQ(dst->Row32(1)[1], c.want) << c.name << std::hex << " got " << dst->Row32(1)[1];
  }
}

TEST(AffineImageDraw, DrawingStaysInsideTheClipAndTheDestination) {
  TBmp src = Noise24(16, 16), dst = Bitmap(12, 12, pfA8r8g8b8());
  Fill32(dst.get(), 0);
  TAffineParams params;
  // Rotated by 30 degrees and enlarged past the destination on every side.
  ASSERT_TRUE(SetupAffine(params, 16, 16, {-4, -8}, {1.3f, 0.75f}, {-0.75f, 1.3f}));
  // The clip reaches far past the 12 columns on both sides, so it has to be cut to the destination
  // as well; only rows 3 to 8 may change.
  DrawAffine(params, dst.get(), src.get(), TRect{-50, 3, 500, 9}, 255);
  int32_t drawn = 0;
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      if (y < 3 || y >= 9)
        ASSERT_EQ(dst->Row32(y)[x], 0u) << x << "," << y;
      else
        drawn += dst->Row32(y)[x] != 0;
    }
  // Guards against passing because nothing was drawn at all.
  EXPECT_GT(drawn, 0);
}

TEST(AffineImageDraw, MismatchedOrUnsupportedBitmapsDrawNothing) {
  TAffineParams params;
  // The setup itself succeeds, so each refusal below comes from the bitmaps: a width of 5 where
  // the params expect 4, a Y8 source, and a 24-bit destination.
  ASSERT_TRUE(SetupAffine(params, 4, 4, {0, 0}, {1, 0}, {0, 1}));
  TBmp dst = Bitmap(4, 4, pfA8r8g8b8());
  Fill32(dst.get(), 0x12345678u);
  TBmp wrongSize = Noise24(5, 4);
  TBmp grey = Bitmap(4, 4, pfY8());
  DrawAffine(params, dst.get(), wrongSize.get(), TRect{0, 0, 4, 4}, 255);
  DrawAffine(params, dst.get(), grey.get(), TRect{0, 0, 4, 4}, 255);
  TBmp dst24 = Bitmap(4, 4, pfR8G8B8());
  TBmp src = Noise24(4, 4);
  DrawAffine(params, dst24.get(), src.get(), TRect{0, 0, 4, 4}, 255);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) ASSERT_EQ(dst->Row32(y)[x], 0x12345678u);
}

}  // namespace
