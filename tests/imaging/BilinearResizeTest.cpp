#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/SysBilinearUtils.h"
#include "imaging/SysPixelFormat.h"

namespace {

using SysPtr = TRefPtr<TSysBitmap>;

SysPtr NewSys(int w, int h, TPixelFormat* f) { return SysPtr::Adopt(NewSysBitmap(w, h, f)); }

// A 32-bit gradient: blue = x * dx, green = y * dy, red 128, opaque.
SysPtr Gradient(int w, int h, int dx, int dy) {
  SysPtr b = NewSys(w, h, pfA8R8G8B8());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->Row32(y)[x] = MakeFColorA(128, static_cast<uint8_t>(y * dy), static_cast<uint8_t>(x * dx), 255);
  return b;
}

// Runs a block at one vector level and puts the limit back.
struct TSimdLimit {
  int32_t Saved;
  explicit TSimdLimit(int32_t Level) : Saved(SetImagingSimdLimit(Level)) {}
  ~TSimdLimit() { SetImagingSimdLimit(Saved); }
};

// A view whose every row is its own block of exactly its bytes, so that a
// read past a row's end lands outside any block (the sanitizer build sees
// it), with the bytes of the rows kept beside it.
struct TRowsView {
  std::vector<std::vector<uint8_t>> Rows;
  TBitmapParams P;
  TRowsView(int w, int h, int bits) {
    P.Width = w, P.Height = h, P.Bpp = bits;
    Rows.resize(static_cast<size_t>(h));
    for (auto& r : Rows) {
      r.assign(static_cast<size_t>(w) * (bits / 8), 0);
      P.Rows.push_back(r.data());
    }
  }
};

void ResizeView(const TBitmapParams& Dst, const TBitmapParams& Src) {
  switch (Src.Bpp) {
    case 8:
      ResizeBitmapParams8(Dst, Src);
      break;
    case 24:
      ResizeBitmapParams24(Dst, Src);
      break;
    default:
      ResizeBitmapParams32(Dst, Src);
      break;
  }
}

// Widths around the limits of the vector spans that take a block of eight
// outputs from one window of source pixels: 32-bit windows of 8 pixels (the
// eight outputs' sources within seven pixels, upscales) or 16 (up to about
// half the width; narrower 32-bit destinations mix their columns directly),
// 24-bit lanes of four outputs within five pixels. Ratios just inside and
// just outside each limit (where only some blocks fit), outputs one to
// eleven past a whole block (the row's last blocks, whose windows would
// reach past its end, and the 24-bit stores that run four bytes into the
// next block), a one-row source, and each compared with the plain code on
// rows held separately. The same height keeps every row unmixed, so the
// spans read the source rows themselves.
TEST(BilinearResize, BlockSpansOfEveryDepthMatchThePlainCodeOnExactRows) {
  struct TCase {
    int sw, dw;
  };
  std::vector<TCase> cases = {{60, 70},   {61, 70},   {59, 70},  {7, 8},     {9, 16},    {120, 140},
                              {199, 100}, {200, 101}, {197, 99}, {230, 100}, {101, 100}, {100, 99},
                              {99, 100},  {16, 17},   {30, 31},  {480, 960}, {481, 962}, {3, 19},
                              {121, 101}, {130, 100}, {70, 97},  {60, 81}};
  for (int extra = 1; extra <= 11; ++extra)
    for (int sw : {40, 58, 79 + extra, 81 + extra, 100, 150}) cases.push_back({sw, 80 + extra});
  std::mt19937 rng(5);
  for (int bits : {32, 24, 8})
    for (const TCase& c : cases)
      for (auto [sh, dh] : {std::pair{3, 3}, {4, 7}, {1, 2}}) {
        TRowsView src(c.sw, sh, bits);
        for (auto& r : src.Rows)
          for (uint8_t& v : r) v = static_cast<uint8_t>(rng());
        TRowsView want(c.dw, dh, bits), got(c.dw, dh, bits);
        {
          TSimdLimit limit(0);
          ResizeView(want.P, src.P);
        }
        for (int32_t level : {1, 2, 3}) {
          TSimdLimit limit(level);
          ResizeView(got.P, src.P);
          ASSERT_EQ(want.Rows, got.Rows) << bits << " bits " << c.sw << "x" << sh << " -> " << c.dw << "x" << dh
                                         << " level " << level;
        }
      }
}

// Shrinking to at most half the width mixes only the source columns used,
// eight outputs a time from their pixel pairs: ratios from two to past four,
// outputs past a whole block, on rows held separately.
TEST(BilinearResize, DirectShrinkMatchesThePlainCodeOnExactRows) {
  struct TCase {
    int sw, sh, dw, dh;
  };
  const TCase cases[] = {{200, 5, 100, 3}, {1921, 4, 641, 3}, {641, 3, 213, 2}, {97, 6, 9, 4},
                         {250, 3, 57, 7},  {37, 9, 17, 3},    {64, 2, 31, 2},   {4099, 2, 1000, 2}};
  std::mt19937 rng(8);
  for (const TCase& c : cases) {
    TRowsView src(c.sw, c.sh, 32);
    for (auto& r : src.Rows)
      for (uint8_t& v : r) v = static_cast<uint8_t>(rng());
    TRowsView want(c.dw, c.dh, 32), got(c.dw, c.dh, 32);
    {
      TSimdLimit limit(0);
      ResizeView(want.P, src.P);
    }
    for (int32_t level : {1, 2, 3}) {
      TSimdLimit limit(level);
      ResizeView(got.P, src.P);
      ASSERT_EQ(want.Rows, got.Rows) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " level " << level;
    }
  }
}

TEST(BilinearResize, GradientAtCornersCentreAndEverywhere) {
  // 4 x 4 to 7 x 7: every destination pixel falls halfway between source
  // pixels, so the linear gradient comes out exactly.
  SysPtr src = Gradient(4, 4, 80, 80);
  SysPtr dst = NewSys(7, 7, pfA8R8G8B8());
  ASSERT_TRUE(ResizeBitmapBilinear(dst.get(), src.get()));
  EXPECT_EQ(dst->Row32(0)[0], MakeFColorA(128, 0, 0, 255));
  EXPECT_EQ(dst->Row32(0)[6], MakeFColorA(128, 0, 240, 255));
  EXPECT_EQ(dst->Row32(6)[0], MakeFColorA(128, 240, 0, 255));
  EXPECT_EQ(dst->Row32(6)[6], MakeFColorA(128, 240, 240, 255));
  EXPECT_EQ(dst->Row32(3)[3], MakeFColorA(128, 120, 120, 255));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(dst->Row32(y)[x], MakeFColorA(128, 40 * y, 40 * x, 255)) << x << "," << y;

  // An uneven ratio: within one level of the exact gradient.
  SysPtr big = Gradient(256, 64, 1, 4);
  SysPtr small = NewSys(100, 30, pfA8R8G8B8());
  ASSERT_TRUE(ResizeBitmapBilinear(small.get(), big.get()));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 100; ++x) {
      const TFColorA p = small->Row32(y)[x];
      ASSERT_NEAR(BlueOf(p), x * 255.0 / 99, 1.0) << x << "," << y;
      ASSERT_NEAR(GreenOf(p), y * 252.0 / 29, 1.05) << x << "," << y;
      ASSERT_EQ(RedOf(p), 128);
      ASSERT_EQ(AlphaOf(p), 255);
    }
  EXPECT_EQ(small->Row32(29)[99], big->Row32(63)[255]);
}

TEST(BilinearResize, WideningARowOfTwo) {
  for (TPixelFormat* f : {pfY8(), pfR8G8B8(), pfA8R8G8B8()}) {
    SysPtr src = NewSys(2, 1, f);
    const int bpp = f->BytesPerPixel;
    for (int c = 0; c < bpp; ++c) src->Row8(0)[bpp + c] = 255;
    auto dst = MakeRef<TDirectBitmap>(5, 3, f);  // the one-row path, into a direct bitmap
    ASSERT_TRUE(ResizeBitmapBilinear(dst.get(), src.get()));
    const uint8_t want[5] = {0, 63, 127, 191, 255};
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(dst->GetPixelAddress(x, y)[0], want[x]) << f->Name << " " << x;
  }
}

TEST(BilinearResize, EdgeSizes) {
  SysPtr one = NewSys(1, 1, pfR8G8B8());
  one->Row24(0)[0] = MakeFColor(1, 2, 3);
  SysPtr filled = NewSys(4, 3, pfR8G8B8());
  ASSERT_TRUE(ResizeBitmapBilinear(filled.get(), one.get()));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(filled->Row24(y)[x], MakeFColor(1, 2, 3));

  SysPtr src = Gradient(5, 4, 50, 60);
  SysPtr column = NewSys(1, 4, pfA8R8G8B8());
  ASSERT_TRUE(ResizeBitmapBilinear(column.get(), src.get()));
  for (int y = 0; y < 4; ++y) EXPECT_EQ(column->Row32(y)[0], src->Row32(y)[4]);  // the last column
  SysPtr row = NewSys(5, 1, pfA8R8G8B8());
  ASSERT_TRUE(ResizeBitmapBilinear(row.get(), src.get()));
  for (int x = 0; x < 5; ++x) EXPECT_EQ(row->Row32(0)[x], src->Row32(0)[x]);  // the first row

  SysPtr same = NewSys(5, 4, pfA8R8G8B8());
  ASSERT_TRUE(ResizeBitmapBilinear(same.get(), src.get()));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(same->Row32(y)[x], src->Row32(y)[x]);

  // A one-pixel-wide source of several rows: every row is its pixel.
  SysPtr tall = Gradient(1, 3, 0, 100);
  SysPtr wide = NewSys(6, 3, pfA8R8G8B8());
  ASSERT_TRUE(ResizeBitmapBilinear(wide.get(), tall.get()));
  for (int y = 0; y < 3; ++y) EXPECT_EQ(wide->Row32(y)[5], tall->Row32(y)[0]);
}

TEST(BilinearResize, RefusedPairs) {
  SysPtr a16 = NewSys(2, 2, pfY16()), b16 = NewSys(4, 4, pfY16());
  EXPECT_FALSE(ResizeBitmapBilinear(b16.get(), a16.get()));
  SysPtr a64 = NewSys(2, 2, pfA16R16G16B16()), b64 = NewSys(4, 4, pfA16R16G16B16());
  EXPECT_FALSE(ResizeBitmapBilinear(b64.get(), a64.get()));
  SysPtr rgb = NewSys(2, 2, pfR8G8B8());
  SysPtr argb = NewSys(4, 4, pfA8R8G8B8());
  argb->Row32(0)[0] = 5;
  EXPECT_FALSE(ResizeBitmapBilinear(argb.get(), rgb.get()));
  EXPECT_EQ(argb->Row32(0)[0], 5u);
}

TEST(BilinearResize, RowMixerWorksTwoChannelsAtATime) {
  const uint8_t base[7] = {0xFF, 0xFF, 0xFF, 0xFF, 200, 10, 3};
  const uint8_t next[7] = {0, 0, 0, 0, 100, 20, 0};
  uint8_t out[7] = {};
  LerpRows32(out, next, base, 7, 128);
  uint32_t word;
  std::memcpy(&word, out, 4);
  EXPECT_EQ(word, 0x7F7F8080u);
  EXPECT_EQ(out[4], 150);
  EXPECT_EQ(out[5], 15);
  EXPECT_EQ(out[6], 2);  // 3 + (-3 * 128) div 256, truncated toward zero

  // Every word against the packed form in signed 64-bit arithmetic.
  std::mt19937 rng(11);
  for (int n = 0; n < 200000; ++n) {
    const uint32_t b = rng(), x = rng();
    const int32_t w = static_cast<int32_t>(rng() % 257);
    const int64_t m = 0x00FF00FF, p = b & m, q = x & m, ph = (b >> 8) & m, qh = (x >> 8) & m;
    const uint32_t want =
        static_cast<uint32_t>((((w * (q - p)) / 256 + p) & m) | ((((w * (qh - ph)) / 256 + ph) & m) << 8));
    uint32_t got;
    LerpRows32(reinterpret_cast<uint8_t*>(&got), reinterpret_cast<const uint8_t*>(&x),
               reinterpret_cast<const uint8_t*>(&b), 4, w);
    ASSERT_EQ(got, want) << std::hex << b << " " << x << " " << std::dec << w;
  }
}

TEST(BilinearResize, MapSharesAreTheSourcePositionsRoundedTo256ths) {
  // Every column's source position i (SrcW - 1) / (DstW - 1), its whole part
  // as the index and the rest times 256 rounded half to even as the share;
  // the last column on the last source pair at full share.
  std::vector<std::pair<int, int>> sizes;
  for (int d = 1; d <= 90; ++d)
    for (int s = 1; s <= 90; ++s) sizes.emplace_back(d, s);
  for (auto ds : {std::pair{1920, 960}, {1919, 960}, {1280, 1920}, {641, 1920}, {4099, 257}, {257, 4099}})
    sizes.push_back(ds);
  TMap map;
  for (auto [dw, sw] : sizes) {
    map.clear();
    BuildBilinearMap(map, dw, sw);
    ASSERT_EQ(map.size(), static_cast<size_t>(dw));
    const double step = dw > 1 ? static_cast<double>(sw - 1) / (dw - 1) : 0.0;
    for (int i = 0; i < dw; ++i) {
      const double x = i * step;
      uint32_t index = static_cast<uint32_t>(std::trunc(x));
      uint16_t share = static_cast<uint16_t>(std::nearbyint((x - std::floor(x)) * 256.0));
      if (i == dw - 1 && sw > 1) index = static_cast<uint32_t>(sw - 2), share = 256;
      ASSERT_EQ(map[static_cast<size_t>(i)].Index, index) << dw << " from " << sw << " column " << i;
      ASSERT_EQ(map[static_cast<size_t>(i)].Weight, share) << dw << " from " << sw << " column " << i;
    }
  }
}

TEST(BilinearResize, ViewsOfRectangles) {
  SysPtr src = Gradient(6, 6, 10, 20);
  TBitmapParams p;
  GetSysBitmapRectParams(p, src.get(), Rect(2, 3, 10, 10));
  EXPECT_EQ(p.Width, 4);
  EXPECT_EQ(p.Height, 3);
  EXPECT_EQ(p.Rows[0], src->PixelAddress(2, 3));
  GetSysBitmapRectParams(p, src.get(), Rect(7, 0, 9, 2));
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.Height, 0);
  auto d = MakeRef<TDirectBitmap>(3, 3, pfA8());
  GetDirectBitmapRectParams(p, d.get(), Rect(1, 1, 3, 3));
  EXPECT_EQ(p.Rows[1], d->GetPixelAddress(1, 2));
  std::vector<uint8_t> buffer;
  AllocBitmapParams(p, 3, 2, 24, buffer);
  EXPECT_EQ(buffer.size(), 18u);
  EXPECT_EQ(p.Rows[1], buffer.data() + 9);
}

TEST(Unpremultiply, RestoresStraightAlpha) {
  SysPtr b = NewSys(3, 1, pfA8r8g8b8());
  b->Row32(0)[0] = MakeFColorA(64, 64, 64, 128);
  b->Row32(0)[1] = MakeFColorA(1, 2, 3, 0);
  b->Row32(0)[2] = MakeFColorA(7, 8, 9, 255);
  UnpremultiplyBitmap(b.get(), MakeFColorA(10, 20, 30, 0));
  EXPECT_EQ(b->Row32(0)[0], MakeFColorA(127, 127, 127, 128));
  EXPECT_EQ(b->Row32(0)[1], MakeFColorA(10, 20, 30, 0));
  EXPECT_EQ(b->Row32(0)[2], MakeFColorA(7, 8, 9, 255));
}

}  // namespace
