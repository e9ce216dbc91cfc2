// Nine-patch pictures: the split of a span by its margins, the cells drawn
// into targets larger and smaller than the picture, solid middles, cells
// copied unchanged, end-aligned bilinear stretching, and layers rendered
// into new images.
#include "controls/tqNinePatchUtils.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TRefPtr<TDirectBitmap> NewBitmap(int32_t W, int32_t H, TFColorA Fill = 0) {
  auto b = TRefPtr<TDirectBitmap>::Adopt(new TDirectBitmap(W, H, pfA8R8G8B8()));
  b->FillRect(TRect{0, 0, W, H}, Fill);
  return b;
}

TFColorA Pixel(TDirectBitmap* B, int32_t X, int32_t Y) {
  return B->Rows32[static_cast<size_t>(Y)][static_cast<size_t>(X)];
}

// A 30 x 30 picture whose nine 10-pixel cells each hold one opaque colour.
constexpr TFColorA kCellColors[3][3] = {{0xFF100000u, 0xFF200000u, 0xFF300000u},
                                        {0xFF001000u, 0xFF002000u, 0xFF003000u},
                                        {0xFF000010u, 0xFF000020u, 0xFF000030u}};

TRefPtr<TDirectBitmap> CellPicture() {
  auto b = NewBitmap(30, 30);
  for (int32_t row = 0; row < 3; ++row)
    for (int32_t col = 0; col < 3; ++col)
      b->FillRect(TRect{col * 10, row * 10, col * 10 + 10, row * 10 + 10}, kCellColors[row][col]);
  return b;
}

// Every pixel of R has the colour.
bool AllOf(TDirectBitmap* B, const TRect& R, TFColorA C) {
  for (int32_t y = R.Top; y < R.Bottom; ++y)
    for (int32_t x = R.Left; x < R.Right; ++x)
      if (Pixel(B, x, y) != C) return false;
  return true;
}

}  // namespace

TEST(NinePatchEdge, SplitsASpanAndClampsBordersThatDoNotFit) {
  const struct {
    int32_t I, A, B, M1, M2, Expected;
  } cases[] = {
      {-1, 0, 100, 10, 10, 0},  {0, 0, 100, 10, 10, 0},   {1, 0, 100, 10, 10, 10},
      {2, 0, 100, 10, 10, 90},  {3, 0, 100, 10, 10, 100}, {7, 0, 100, 10, 10, 100},
      {1, 0, 12, 10, 10, 6},    {2, 0, 12, 10, 10, 6},    // borders end at the middle
      {1, 5, 17, 10, 10, 11},   {2, 5, 17, 10, 10, 11},   // the same away from 0
      {1, 0, 30, 40, 0, 30},    {2, 0, 30, 40, 0, 30},    // one margin wider than the span
      {1, 0, 0, 3, 3, 0},       {2, 0, 0, 3, 3, 0},       // an empty span
      {1, 0, 9, 2147483647, 2147483647, 4},               // no overflow of A + M1
      {1, -7, 0, 10, 10, -3},                             // division towards zero: -7 div 2
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Expected, NinePatchEdge(c.I, c.A, c.B, c.M1, c.M2))
        << "I " << c.I << " of " << c.A << ".." << c.B << " margins " << c.M1 << ", " << c.M2;
}

TEST(NinePatchDraw, BordersKeepTheirSizeAndTheMiddleStretches) {
  T9Patch patch;
  auto src = CellPicture();
  patch.SetBitmap(src.get(), 10, 10, 10, 10);
  ASSERT_EQ((TRect{0, 0, 30, 30}), patch.BoundsRect);
  // The middle is one colour, so it is filled rather than stretched.
  EXPECT_EQ(kNinePatchSolidMiddle, patch.Flags);

  const struct {
    int32_t W, H;
    int32_t Cols[4], Rows[4];  // the expected edges of the cells
  } cases[] = {
      {100, 40, {0, 10, 90, 100}, {0, 10, 30, 40}},  // corners 10 x 10, edges 80 x 10 and 10 x 20, middle 80 x 20
      {12, 12, {0, 6, 6, 12}, {0, 6, 6, 12}},        // every border 6, no middle
      {30, 30, {0, 10, 20, 30}, {0, 10, 20, 30}},    // the picture's own size
      {25, 7, {0, 10, 15, 25}, {0, 3, 3, 7}},        // odd sizes: Mid rounds towards the start
  };
  for (const auto& c : cases) {
    auto dst = NewBitmap(c.W, c.H);
    DrawNinePatch(dst.get(), TRect{0, 0, c.W, c.H}, patch);
    for (int32_t row = 0; row < 3; ++row)
      for (int32_t col = 0; col < 3; ++col) {
        const TRect cell{c.Cols[col], c.Rows[row], c.Cols[col + 1], c.Rows[row + 1]};
        EXPECT_TRUE(AllOf(dst.get(), cell, kCellColors[row][col]))
            << c.W << " x " << c.H << ": cell " << col << ", " << row;
      }
    EXPECT_TRUE(AllOf(dst.get(), TRect{0, 0, 0, 0}, 0));
  }
}

TEST(NinePatchDraw, PlacedPartlyOutsideTheTargetShowsTheSamePixels) {
  T9Patch patch;
  auto src = NewBitmap(8, 8);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) src->Rows32[y][x] = 0xFF000000u | uint32_t(x * 30) << 8 | uint32_t(y * 30);
  patch.SetBitmap(src.get(), 2, 2, 2, 2);
  EXPECT_EQ(0, patch.Flags);  // a gradient middle is stretched
  auto whole = NewBitmap(40, 30);
  DrawNinePatch(whole.get(), TRect{0, 0, 40, 30}, patch);
  // The same patch drawn 15 pixels further left and up, into a target that
  // cuts it: what remains matches the whole drawing.
  auto cut = NewBitmap(25, 15);
  DrawNinePatch(cut.get(), TRect{-15, -15, 25, 15}, patch);
  for (int32_t y = 0; y < 15; ++y)
    for (int32_t x = 0; x < 25; ++x) ASSERT_EQ(Pixel(whole.get(), x + 15, y + 15), Pixel(cut.get(), x, y)) << x << "," << y;
  // Wholly outside: nothing drawn.
  auto untouched = NewBitmap(10, 10, 0xFF123456u);
  DrawNinePatch(untouched.get(), TRect{20, 20, 40, 40}, patch);
  EXPECT_TRUE(AllOf(untouched.get(), TRect{0, 0, 10, 10}, 0xFF123456u));
}

TEST(NinePatchDraw, ATranslucentSolidMiddleIsBlendedOverTheTarget) {
  auto src = NewBitmap(9, 9, 0x80FF0000u);  // one colour everywhere: half-covered red
  T9Patch patch;
  patch.SetBitmap(src.get(), 3, 3, 3, 3);
  ASSERT_EQ(kNinePatchSolidMiddle, patch.Flags);
  auto dst = NewBitmap(20, 20, 0xFF0000FFu);
  DrawNinePatch(dst.get(), TRect{0, 0, 20, 20}, patch);
  TFColorA expected = 0xFF0000FFu;
  BlendPixelOver(expected, 0x80FF0000u);
  EXPECT_TRUE(AllOf(dst.get(), TRect{3, 3, 17, 17}, expected));
  EXPECT_TRUE(AllOf(dst.get(), TRect{0, 0, 20, 3}, expected));  // the stretched borders blend too
  // An opaque solid middle replaces the target's pixels.
  FillRectBlended(dst.get(), TRect{-5, -5, 4, 4}, 0xFF00FF00u);
  EXPECT_TRUE(AllOf(dst.get(), TRect{0, 0, 4, 4}, 0xFF00FF00u));
  FillRectBlended(dst.get(), TRect{0, 0, 20, 20}, 0x00FFFFFFu);  // transparent: nothing
  EXPECT_EQ(0xFF00FF00u, Pixel(dst.get(), 0, 0));
}

TEST(NinePatchDraw, ACellOfItsSourceSizeIsCopiedPixelForPixel) {
  auto src = NewBitmap(12, 12);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 12; ++x)
      src->Rows32[y][x] = uint32_t((x * 37 + y * 11) % 256) << 24 | uint32_t(x * 20) << 16 | uint32_t(y * 20);
  T9Patch patch;
  patch.SetBitmap(src.get(), 4, 4, 4, 4);
  auto dst = NewBitmap(12, 12);
  DrawNinePatch(dst.get(), TRect{0, 0, 12, 12}, patch);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      TFColorA expected = 0;
      BlendPixelOver(expected, src->Rows32[y][x]);
      ASSERT_EQ(expected, Pixel(dst.get(), x, y)) << x << "," << y;
    }
}

TEST(NinePatchDraw, StretchingSamplesTheEndsOfItsCellAndRoundsTheFraction) {
  auto src = NewBitmap(2, 1);
  src->Rows32[0] = {0xFF000000u, 0xFF0000FFu};
  // Three columns: the first samples pixel 0, the last pixel 1, the middle
  // half-way (frac 0.5 -> 32767.5, rounded to even 32768; 255 * 32768 /
  // 65536 truncates to 127).
  auto dst = NewBitmap(3, 1);
  StretchCellBilinear(dst.get(), src.get(), TRect{0, 0, 3, 1}, TRect{0, 0, 2, 1}, TRect{0, 0, 3, 1});
  EXPECT_EQ(0xFF000000u, Pixel(dst.get(), 0, 0));
  EXPECT_EQ(0xFF00007Fu, Pixel(dst.get(), 1, 0));
  EXPECT_EQ(0xFF0000FFu, Pixel(dst.get(), 2, 0));
  // A clip that leaves out the first column keeps the others' samples.
  auto clipped = NewBitmap(3, 1);
  StretchCellBilinear(clipped.get(), src.get(), TRect{0, 0, 3, 1}, TRect{0, 0, 2, 1}, TRect{1, 0, 3, 1});
  EXPECT_EQ(0u, Pixel(clipped.get(), 0, 0));
  EXPECT_EQ(0xFF00007Fu, Pixel(clipped.get(), 1, 0));
  EXPECT_EQ(0xFF0000FFu, Pixel(clipped.get(), 2, 0));
  // One destination pixel samples the cell's first pixel; falling channels
  // truncate towards zero as rising ones do.
  auto one = NewBitmap(1, 1);
  StretchCellBilinear(one.get(), src.get(), TRect{0, 0, 1, 1}, TRect{0, 0, 2, 1}, TRect{0, 0, 1, 1});
  EXPECT_EQ(0xFF000000u, Pixel(one.get(), 0, 0));
  src->Rows32[0] = {0xFF0000FFu, 0xFF000000u};
  StretchCellBilinear(dst.get(), src.get(), TRect{0, 0, 3, 1}, TRect{0, 0, 2, 1}, TRect{0, 0, 3, 1});
  EXPECT_EQ(0xFF000080u, Pixel(dst.get(), 1, 0));  // 255 - 127.5 truncated to 128
}

TEST(NinePatchPatch, EmptyAndCutPictures) {
  T9Patch patch;
  patch.SetBitmap(nullptr, 3, 3, 3, 3);
  EXPECT_FALSE(patch.Bitmap);
  EXPECT_EQ(TRect{}, patch.BoundsRect);
  EXPECT_EQ(TRect{}, patch.Margins);
  auto dst = NewBitmap(4, 4, 0xFF010203u);
  DrawNinePatch(dst.get(), TRect{0, 0, 4, 4}, patch);  // no picture: nothing
  EXPECT_TRUE(AllOf(dst.get(), TRect{0, 0, 4, 4}, 0xFF010203u));

  // A rectangle of a larger picture, and one reaching past its edge (the
  // missing part stays transparent).
  auto src = CellPicture();
  patch.SetBitmapRect(src.get(), TRect{10, 10, 30, 30}, 5, 5, 5, 5);
  ASSERT_TRUE(patch.Bitmap);
  EXPECT_EQ((TRect{0, 0, 20, 20}), patch.BoundsRect);
  EXPECT_EQ(kCellColors[1][1], Pixel(patch.Bitmap.get(), 0, 0));
  EXPECT_EQ(kCellColors[2][2], Pixel(patch.Bitmap.get(), 19, 19));
  patch.SetBitmapRect(src.get(), TRect{25, 25, 35, 35}, -4, 0, 0, 0);
  EXPECT_EQ(0u, Pixel(patch.Bitmap.get(), 9, 9));
  EXPECT_EQ(0, patch.Margins.Left);  // a negative margin counts as 0
  patch.Clear();
  EXPECT_FALSE(patch.Bitmap);
  EXPECT_EQ(0, patch.Flags);
  // A zero-sized target takes nothing and breaks nothing.
  patch.SetBitmap(src.get(), 10, 10, 10, 10);
  auto tiny = NewBitmap(1, 1);
  DrawNinePatch(tiny.get(), TRect{0, 0, 0, 0}, patch);
  EXPECT_EQ(0u, Pixel(tiny.get(), 0, 0));
}

TEST(NinePatchList, GrowsByDoublingAndClearsWhatIsInUse) {
  T9PatchList list;
  EXPECT_EQ(0, list.Add());
  EXPECT_EQ(4u, list.Items.size());
  for (int32_t i = 1; i < 5; ++i) EXPECT_EQ(i, list.Add());
  EXPECT_EQ(8u, list.Items.size());
  auto src = CellPicture();
  list.Items[0].SetBitmap(src.get(), 10, 10, 10, 10);
  list.Clear();
  EXPECT_EQ(0, list.Count);
  EXPECT_EQ(8u, list.Items.size());
  EXPECT_FALSE(list.Items[0].Bitmap);
}

TEST(NinePatchList, RendersItsLayersBottomFirst) {
  T9PatchList list;
  EXPECT_EQ(nullptr, list.Render(0, 10));
  EXPECT_EQ(nullptr, list.Render(10, -1));
  // No entry in use: a transparent image of the size asked for.
  auto empty = TRefPtr<TImage>::Adopt(list.Render(16, 8));
  ASSERT_TRUE(empty);
  EXPECT_EQ(16, empty->Width());
  EXPECT_EQ(8, empty->Height());
  TDirectBitmap* e = empty->GetDirectBitmap();
  ASSERT_TRUE(e);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(0u, AlphaOf(Pixel(e, x, y)));

  auto bottom = NewBitmap(6, 6, 0xFF0000FFu);
  auto top = NewBitmap(6, 6, 0x80FF0000u);
  list.Items[list.Add()].SetBitmap(bottom.get(), 2, 2, 2, 2);
  list.Items[list.Add()].SetBitmap(top.get(), 2, 2, 2, 2);
  auto image = TRefPtr<TImage>::Adopt(list.Render(20, 10));
  ASSERT_TRUE(image);
  TFColorA expected = 0xFF0000FFu;
  BlendPixelOver(expected, 0x80FF0000u);
  EXPECT_TRUE(AllOf(image->GetDirectBitmap(), TRect{0, 0, 20, 10}, expected));

  // Count limits the layers; a named image keeps its name.
  TImageParams params;
  params.FileName = u"skin.bmp";
  auto first = TRefPtr<TImage>::Adopt(RenderNinePatchLayers(20, 10, list.Items, 1, &params));
  ASSERT_TRUE(first);
  EXPECT_TRUE(AllOf(first->GetDirectBitmap(), TRect{0, 0, 20, 10}, 0xFF0000FFu));
  EXPECT_EQ(u"skin.bmp", first->Params.FileName);
}

TEST(NinePatchUniform, ComparesWholePixels) {
  auto b = NewBitmap(4, 4, 0xFF101010u);
  EXPECT_TRUE(IsUniformRect(b.get(), TRect{0, 0, 4, 4}));
  b->Rows32[3][3] = 0xFE101010u;  // only the alpha differs
  EXPECT_FALSE(IsUniformRect(b.get(), TRect{0, 0, 4, 4}));
  EXPECT_TRUE(IsUniformRect(b.get(), TRect{0, 0, 3, 4}));
}
