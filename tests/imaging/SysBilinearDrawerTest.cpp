/*
 * Draws small bitmaps whose results can be worked out by hand, then checks the sizing functions. A
 * placement is an origin plus the destination steps for one source pixel right and one down; the
 * helper sets opacity and source, prepares that placement and draws. SampleBilinear24 is compared
 * directly with a second computation of its fixed-point weights. New bitmaps are expected to start
 * zeroed, which several tests use as a black or transparent background.
 */
#include "imaging/drawing/SysBilinearDrawer.h"

#include <gtest/gtest.h>

#include <random>

#include "imaging/tqImage.h"
#include "imaging/tqPixelFormat.h"
#include "tests/support/PngDump.h"

namespace {

using SysPtr = TRefPtr<TSysBitmap>;
SysPtr NewSys(int w, int h, TPixelFormat* f) { return SysPtr::Adopt(NewSysBitmap(w, h, f)); }

// The generator restarts from the seed, so equal sizes and seeds give equal bitmaps;
// TransparentSourceLeavesTheTarget builds its reference copy that way.
SysPtr Noise24(int w, int h, unsigned seed) {
  SysPtr b = NewSys(w, h, pfR8G8B8());
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->Row24(y)[x] = TFColor{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  return b;
}

// o is where the source's top left corner lands; a u of {2, 0} doubles the width and {-1, 0}
// mirrors. Source and opacity are set before Prepare, and Prepare comes before Draw.
void Draw(TSysBitmap* src, TSysBitmap* dst, TFloatPoint o, TFloatPoint u, TFloatPoint v, int alpha = 255,
          int cell = 8) {
  TRefPtr<TBilinearDrawer> d = MakeRef<TBilinearDrawer>(cell, cell);
  d->Alpha = alpha;
  d->SetSource(src, false);
  d->Prepare(TRect{0, 0, dst->Width, dst->Height}, o, u, v);
  d->Draw(dst);
}

TEST(BilinearDrawer, OnePixelStretchedFillsEverything) {
  SysPtr src = NewSys(1, 1, pfR8G8B8());
  src->Row24(0)[0] = TFColor{10, 20, 30};
  SysPtr dst = NewSys(8, 8, pfR8G8B8());
  Draw(src.get(), dst.get(), {0, 0}, {8, 0}, {0, 8});
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(dst->Row24(y)[x], (TFColor{10, 20, 30})) << x << "," << y;
}

TEST(BilinearDrawer, IdentityCopiesAndMirrorFlips) {
  SysPtr src = Noise24(37, 21, 1);
  SysPtr copy = NewSys(37, 21, pfR8G8B8());
  Draw(src.get(), copy.get(), {0, 0}, {1, 0}, {0, 1});
  SysPtr mirror = NewSys(37, 21, pfR8G8B8());
  // The picture runs leftwards from x = 37: destination centre 0.5 maps to source 36.5, which is
  // column 36.
  Draw(src.get(), mirror.get(), {37, 0}, {-1, 0}, {0, 1});
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 37; ++x) {
      ASSERT_EQ(copy->Row24(y)[x], src->Row24(y)[x]) << x << "," << y;
      ASSERT_EQ(mirror->Row24(y)[x], src->Row24(y)[36 - x]) << x << "," << y;
    }
  testsupport::WritePng(mirror.get(), "drawer-mirror");
}

TEST(BilinearDrawer, OffsetPlacementStartsAtTheOrigin) {
  SysPtr src = Noise24(16, 16, 2);
  SysPtr dst = NewSys(40, 40, pfR8G8B8());
  // The source covers x 10 to 25 and y 20 to 35, so (10, 19) lies just above it and (26, 36) just
  // past its last corner.
  Draw(src.get(), dst.get(), {10, 20}, {1, 0}, {0, 1});
  EXPECT_EQ(dst->Row24(20)[10], src->Row24(0)[0]);
  EXPECT_EQ(dst->Row24(35)[25], src->Row24(15)[15]);
  EXPECT_EQ(dst->Row24(19)[10], (TFColor{0, 0, 0}));
  EXPECT_EQ(dst->Row24(36)[26], (TFColor{0, 0, 0}));
}

TEST(BilinearDrawer, ScalingInterpolates) {
  SysPtr src = NewSys(2, 1, pfR8G8B8());
  src->Row24(0)[0] = TFColor{0, 0, 0};
  src->Row24(0)[1] = TFColor{200, 200, 200};
  SysPtr dst = NewSys(4, 1, pfR8G8B8());
  Draw(src.get(), dst.get(), {0, 0}, {2, 0}, {0, 1});
  // Destination centres 0.5, 1.5, 2.5, 3.5 sample source -0.25, 0.25, 0.75, 1.25.
  EXPECT_EQ(dst->Row24(0)[0].B, 0);
  // A quarter of the way from 0 to 200 is 50, three quarters 150; the outer samples are held to
  // the edge pixels instead of fading out.
  EXPECT_EQ(dst->Row24(0)[1].B, 50);
  EXPECT_EQ(dst->Row24(0)[2].B, 150);
  EXPECT_EQ(dst->Row24(0)[3].B, 200);
}

TEST(BilinearDrawer, SamplesAreTheWeightedSums) {
  SysPtr src = Noise24(9, 7, 5);
  std::mt19937 rng(6);
  for (int n = 0; n < 2000; ++n) {
    // Coordinates are 16.16 fixed point. Staying below 8 and 6 keeps ix + 1 and iy + 1 inside the
    // 9 x 7 source, so the expected sum needs no edge handling.
    const int32_t x = int32_t(rng() % (8 << 16)), y = int32_t(rng() % (6 << 16));
    TFColor got;
    ASSERT_TRUE(SampleBilinear24(src.get(), x, y, got));
    const int ix = x >> 16, iy = y >> 16;
    // w11 is floored first and the others follow by subtraction, so the four weights add up to
    // exactly 65536. With fx = fy = 32768 each is 16384.
    const uint32_t fx = x & 0xFFFF, fy = y & 0xFFFF, w11 = (fx * fy) >> 16, w10 = fx - w11, w01 = fy - w11,
                   w00 = 65536 - w10 - fy;
    auto ch = [&](auto pick) {
      return uint8_t((pick(src->Row24(iy)[ix]) * uint64_t(w00) + pick(src->Row24(iy)[ix + 1]) * uint64_t(w10) +
                      pick(src->Row24(iy + 1)[ix]) * uint64_t(w01) + pick(src->Row24(iy + 1)[ix + 1]) * uint64_t(w11)) >>
                     16);
    };
    ASSERT_EQ(got.B, ch([](const TFColor& c) { return c.B; }));
    ASSERT_EQ(got.G, ch([](const TFColor& c) { return c.G; }));
    ASSERT_EQ(got.R, ch([](const TFColor& c) { return c.R; }));
  }
}

TEST(BilinearDrawer, TransparentSourceLeavesTheTarget) {
  SysPtr src = NewSys(20, 20, pfA8R8G8B8());
  // Alpha is zero but the colour is not, so ignoring alpha would leave visible magenta.
  src->FillRect(TRect{0, 0, 20, 20}, 0x00FF00FFu);
  SysPtr dst = Noise24(20, 20, 3);
  SysPtr before = Noise24(20, 20, 3);
  Draw(src.get(), dst.get(), {0, 0}, {1, 0}, {0, 1});
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(dst->Row24(y)[x], before->Row24(y)[x]);
}

TEST(BilinearDrawer, AlphaSourcesBlendAndOpaqueOnesCopy) {
  SysPtr src = NewSys(20, 20, pfA8R8G8B8());
  src->FillRect(TRect{0, 0, 10, 20}, 0xFFFFFFFFu);
  src->FillRect(TRect{10, 0, 20, 20}, 0x80FFFFFFu);
  SysPtr dst = NewSys(20, 20, pfR8G8B8());
  Draw(src.get(), dst.get(), {0, 0}, {1, 0}, {0, 1});
  // Blending at 255 / 256 over black would give 254; 255 shows that opaque pixels are copied.
  EXPECT_EQ(dst->Row24(10)[2].B, 255);
  EXPECT_EQ(dst->Row24(10)[15].B, 127);  // 0 + floor(128 * 255 / 256)
  // The drawer's opacity: k = A for opaque pixels.
  SysPtr dim = NewSys(20, 20, pfR8G8B8());
  Draw(src.get(), dim.get(), {0, 0}, {1, 0}, {0, 1}, 64);
  EXPECT_EQ(dim->Row24(10)[2].B, 63);
  EXPECT_EQ(dim->Row24(10)[15].B, 31);  // k = 64 * 128 shr 8 = 32
}

TEST(BilinearDrawer, BorderTruncatesWhereInnerFloors) {
  // Black over white at Alpha 128: 255 + 128 * -255 / 256 is -127.5, which
  // the border routine truncates (128) and the inner one floors (127).
  SysPtr src = NewSys(4, 4, pfR8G8B8());
  SysPtr dst = NewSys(4, 4, pfR8G8B8());
  dst->FillRect(TRect{0, 0, 4, 4}, 0xFFFFFFFFu);
  // One-pixel cells let a 4 x 4 target contain both border and inner pixels; the two checks below
  // take one of each.
  Draw(src.get(), dst.get(), {0, 0}, {1, 0}, {0, 1}, 128, 1);
  EXPECT_EQ(dst->Row24(0)[0].B, 128);
  EXPECT_EQ(dst->Row24(1)[1].B, 127);
  // Alpha 0 changes nothing, border or inner.
  SysPtr same = NewSys(4, 4, pfR8G8B8());
  same->FillRect(TRect{0, 0, 4, 4}, 0xFFFFFFFFu);
  Draw(src.get(), same.get(), {0, 0}, {1, 0}, {0, 1}, 0, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(same->Row24(y)[x].B, 255);
}

TEST(BilinearDrawer, OtherFormatsAreRefused) {
  SysPtr src = NewSys(4, 4, pfA8B8G8R8());
  TRefPtr<TBilinearDrawer> d = MakeRef<TBilinearDrawer>(8, 8);
  d->SetSource(src.get(), false);
  // The refusal raises nothing: Prepare returns, leaving Prepared false and no bands.
  d->Prepare(TRect{0, 0, 4, 4}, {0, 0}, {1, 0}, {0, 1});
  EXPECT_FALSE(d->Prepared);
  EXPECT_EQ(d->BandCount, 0);
}

TEST(FitSize, KeepsTheAspect) {
  // W x H is fitted into the box MW x MH and must give RW x RH. 10 x 10 in 100 x 50 grows to 50 x
  // 50, limited by the height; 3 x 1 in 10 x 10 gives height 3 from 3.33.
  struct Case {
    int W, H, MW, MH, RW, RH;
  } cases[] = {{200, 100, 50, 50, 50, 25}, {100, 200, 50, 50, 25, 50}, {10, 10, 100, 50, 50, 50},
               {3, 1, 10, 10, 10, 3},      {0, 10, 50, 50, 0, 0},      {5, 2, 5, 1, 2, 1}};
  for (const Case& c : cases) {
    TSize s = FitSizeKeepAspect(c.W, c.H, c.MW, c.MH);
    EXPECT_EQ(s.Width, c.RW) << c.W << "x" << c.H;
    EXPECT_EQ(s.Height, c.RH) << c.W << "x" << c.H;
  }
}

TEST(RenderImageToSize, BoxesAndFormats) {
  EXPECT_EQ(RenderImageToSize(nullptr, 10, 10, TFColor{}, false, false), nullptr);
  SysPtr bmp = Noise24(10, 10, 4);
  TRefPtr<TImage> img = TRefPtr<TImage>::Adopt(CreateImageFromBitmap(bmp.get(), false, u"noise"));
  ASSERT_TRUE(img);
  // The fifth argument forbids enlarging: the image keeps its 10 x 10 here, while with false it
  // grows to 50 x 50.
  TRefPtr<TFastDIB> small = TRefPtr<TFastDIB>::Adopt(RenderImageToSize(img.get(), 100, 50, TFColor{}, true, false));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->Header.Width, 10);
  // A DIB height is negative when its rows run top down, so the magnitude is compared.
  EXPECT_EQ(std::abs(small->Header.Height), 10);
  TRefPtr<TFastDIB> big = TRefPtr<TFastDIB>::Adopt(RenderImageToSize(img.get(), 100, 50, TFColor{}, false, false));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->Header.Width, 50);
  EXPECT_EQ(big->Header.BitCount, 24);
  // An image with alpha keeps it (transparent pixels take the background
  // colour) unless it is flattened over the background.
  SysPtr a = NewSys(4, 4, pfA8R8G8B8());
  a->FillRect(TRect{0, 0, 2, 4}, 0xFF00FF00u);
  TRefPtr<TImage> ai = TRefPtr<TImage>::Adopt(CreateImageFromBitmap(a.get(), false, u"alpha"));
  TRefPtr<TFastDIB> kept = TRefPtr<TFastDIB>::Adopt(RenderImageToSize(ai.get(), 4, 4, TFColor{1, 2, 3}, false, false));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Header.BitCount, 32);
  TRefPtr<TDibBitmap> kv = TRefPtr<TDibBitmap>::Adopt(WrapFastDIB(kept.get(), false));
  EXPECT_EQ(kv->Row32(0)[0], 0xFF00FF00u);
  // TFColor lists blue first, so {1, 2, 3} becomes 0x030201, with alpha still 0.
  EXPECT_EQ(kv->Row32(0)[3], 0x00030201u);
  TRefPtr<TFastDIB> flat = TRefPtr<TFastDIB>::Adopt(RenderImageToSize(ai.get(), 4, 4, TFColor{1, 2, 3}, false, true));
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->Header.BitCount, 24);
  TRefPtr<TDibBitmap> fv = TRefPtr<TDibBitmap>::Adopt(WrapFastDIB(flat.get(), false));
  EXPECT_EQ(fv->Row24(0)[3], (TFColor{1, 2, 3}));
  EXPECT_EQ(fv->Row24(0)[0], (TFColor{0, 255, 0}));
}

}  // namespace
