/*
 * Draws paths into small 32-bit bitmaps and compares single pixels with exact colours. A Canvas
 * couples a bitmap with a raster helper; a test builds a TPath, passes it to FillPath or
 * StrokePath, and reads the result back through At or Touched. The later tests check gradient
 * tables, SVG path text and the rectangle painters, which write straight into a bitmap. The checks
 * rely on a new bitmap starting as zeros, so a pixel of 0 means that nothing was drawn there.
 */
#include "text/vector/tqRasterHelper.h"

#include <gtest/gtest.h>

#include <cmath>

#include "imaging/tqImage.h"
#include "imaging/tqPixelFormat.h"
#include "tests/support/PngDump.h"

namespace {

// Alpha sits in the highest byte, followed by red, green and blue, so even opaque black differs
// from the 0 of an untouched pixel.
constexpr TFColorA Red = 0xFFFF0000u;
constexpr TFColorA White = 0xFFFFFFFFu;
constexpr TFColorA Black = 0xFF000000u;

// Bitmap is declared before Helper and is therefore destroyed after it. The constructor body sets
// the target once both exist, and the destructor takes it back while both are still alive.
struct Canvas {
  TRefPtr<TDirectBitmap> Bitmap;
  TRefPtr<TRasterHelper> Helper = MakeRef<TRasterHelper>();
  Canvas(int32_t w, int32_t h) : Bitmap(TRefPtr<TDirectBitmap>::Adopt(new TDirectBitmap(w, h, pfA8R8G8B8()))) {
    Helper->SetTarget(Bitmap.get());
  }
  ~Canvas() { Helper->ExtractTarget(); }
  uint32_t At(int32_t x, int32_t y) const { return Bitmap->Rows32[size_t(y)][size_t(x)]; }
  // Counts by value, so a pixel painted with colour 0 would not be noticed.
  int32_t Touched() const {
    int32_t n = 0;
    for (auto& row : Bitmap->Rows32)
      for (uint32_t p : row) n += p != 0;
    return n;
  }
};

TEST(RasterHelper, FillsWithCoverageAsAlpha) {
  Canvas c(8, 8);
  c.Helper->Color = Red;
  TPath p;
  // The arguments are left, top, width and height: this one spans x 1 to 3.5 and y 1 to 3, which
  // leaves column 3 half covered.
  AddRectPath(p, 1, 1, 2.5f, 2);
  ASSERT_TRUE(c.Helper->FillPath(p, false));
  EXPECT_EQ(c.At(1, 1), Red);
  EXPECT_EQ(c.At(2, 2), Red);
  EXPECT_EQ(c.At(3, 1), 0x7FFF0000u);  // half covered: alpha 255 * 128 shr 8
  EXPECT_EQ(c.At(0, 0), 0u);
  EXPECT_EQ(c.At(4, 1), 0u);
}

TEST(RasterHelper, RefusedPathsDrawNothing) {
  // A quadratic segment takes two items of its kind and a cubic takes three, the last being the
  // end point. The last two cases stop one item short of that. A break ends the figure, so the
  // line after it has no start point.
  struct Case {
    const char* Name;
    std::vector<TPathItem> Items;
  } cases[] = {
      {"no move first", {{1, 1, pkLine}, {4, 1, pkLine}, {4, 4, pkLine}}},
      {"no move after a break", {{1, 1, pkMove}, {4, 1, pkLine}, {4, 4, pkLine}, {0, 0, pkBreak}, {5, 5, pkLine}}},
      {"quadratic without end", {{1, 1, pkMove}, {4, 1, pkLine}, {4, 4, pkQuadratic}}},
      {"cubic without end", {{1, 1, pkMove}, {4, 1, pkLine}, {4, 4, pkCubic}, {1, 4, pkCubic}}},
  };
  for (const Case& k : cases) {
    Canvas c(8, 8);
    TPath p;
    for (const TPathItem& it : k.Items) AddPathItem(p, it.X, it.Y, it.Kind);
    EXPECT_FALSE(c.Helper->FillPath(p, false)) << k.Name;
    EXPECT_FALSE(c.Helper->StrokePath(p, 1, false)) << k.Name;
    // The second case holds a complete triangle before its bad item; zero touched pixels shows
    // that a path is refused as a whole and not drawn up to the error.
    EXPECT_EQ(c.Touched(), 0) << k.Name;
    // A refused stroke has to leave the mode at 0 just as a successful one does.
    EXPECT_EQ(c.Helper->StrokeMode, 0);
  }
}

TEST(RasterHelper, NoTargetAnswersFalse) {
  TRefPtr<TRasterHelper> h = MakeRef<TRasterHelper>();
  TPath p;
  AddRectPath(p, 0, 0, 4, 4);
  EXPECT_FALSE(h->FillPath(p, false));
  EXPECT_FALSE(h->StrokePath(p, 2, true));
}

TEST(RasterHelper, CurvesAreFlattened) {
  Canvas c(40, 40);
  TPath p;
  AddRoundRectPath(p, 0, 0, 40, 40, 20);  // a circle
  ASSERT_TRUE(c.Helper->FillPath(p, false));
  // No colour was set on this helper, so the fill shows its default, opaque white.
  EXPECT_EQ(c.At(20, 20), White);
  // The corner of this pixel nearest to the centre (20, 20) is (1, 1), about 26.9 away and well
  // outside the radius of 20.
  EXPECT_EQ(c.At(0, 0), 0u);
  EXPECT_EQ(c.At(39, 39), 0u);
  EXPECT_EQ(c.At(20, 1), White);
  TPath q;
  AddRoundRectPathQuad(q, 0, 0, 40, 40, 20);
  Canvas d(40, 40);
  ASSERT_TRUE(d.Helper->FillPath(q, false));
  EXPECT_EQ(d.At(20, 20), White);
  EXPECT_EQ(d.At(1, 1), 0u);
  testsupport::WritePng(c.Bitmap.get(), "helper-circle");
}

TEST(RasterHelper, StrokedClosedRectangleIsARing) {
  Canvas c(20, 20);
  TPath p;
  AddRectPath(p, 4, 4, 12, 12);
  // The pen is centred on the outline: a width of 2 reaches 1 to each side of the edges at 4 and
  // 16, so the bands cover 3 to 5 and 15 to 17.
  ASSERT_TRUE(c.Helper->StrokePath(p, 2, true));
  EXPECT_EQ(c.Helper->StrokeMode, 0);
  EXPECT_EQ(c.At(4, 10), White);  // on the left side, both halves of the pen
  EXPECT_EQ(c.At(3, 10), White);
  EXPECT_EQ(c.At(10, 15), White);
  for (int y = 6; y < 14; ++y)
    for (int x = 6; x < 14; ++x) EXPECT_EQ(c.At(x, y), 0u) << x << "," << y;  // inside untouched
  EXPECT_EQ(c.At(1, 1), 0u);
  testsupport::WritePng(c.Bitmap.get(), "helper-ring");
}

TEST(RasterHelper, StrokeEdgeCases) {
  TPath p;
  AddRectPath(p, 2, 2, 10, 10);
  Canvas zero(16, 16);
  // A zero width counts as success with nothing to draw, unlike a malformed path or a lacking
  // target, which answer false.
  EXPECT_TRUE(zero.Helper->StrokePath(p, 0, true));
  EXPECT_EQ(zero.Touched(), 0);
  TPath dot;
  // A lone move is well formed but has no segment, so the stroke succeeds without pixels.
  AddPathItem(dot, 5, 5, pkMove);
  Canvas one(16, 16);
  EXPECT_TRUE(one.Helper->StrokePath(dot, 3, false));
  EXPECT_EQ(one.Touched(), 0);
  // An open polyline gets one band with butt ends.
  TPath line;
  AddPathItem(line, 2, 8, pkMove);
  AddPathItem(line, 12, 8, pkLine);
  Canvas open(16, 16);
  EXPECT_TRUE(open.Helper->StrokePath(line, 2, false));
  // The band covers y 7 to 9 and x 2 to 12. Rows 7 and 8 are full, while columns 1 and 12 stay
  // empty because butt ends add no length.
  EXPECT_EQ(open.At(5, 7), White);
  EXPECT_EQ(open.At(5, 8), White);
  EXPECT_EQ(open.At(5, 6), 0u);
  EXPECT_EQ(open.At(1, 8), 0u);
  EXPECT_EQ(open.At(12, 8), 0u);
}

TEST(RasterHelper, PointsAreClampedBeforeRasterizing) {
  // The limit is 2^26 on either side, which a float holds exactly, so the comparison needs no
  // tolerance.
  EXPECT_EQ(ClampPathPoint({1e20f, -1e20f}).X, 67108864.0f);
  EXPECT_EQ(ClampPathPoint({1e20f, -1e20f}).Y, -67108864.0f);
  EXPECT_EQ(ClampPathPoint({5, -5}).X, 5.0f);
  // NaN passes through the clamp unchanged; it is not turned into a limit.
  EXPECT_TRUE(std::isnan(ClampPathPoint({std::nanf(""), 0}).X));
  Canvas c(4, 4);
  TPath p;
  // The edges lie near -1e30 and 1e30. Clamping moves them to the limits, which still enclose the
  // whole canvas.
  AddRectPath(p, -1e30f, -1e30f, 2e30f, 2e30f);
  ASSERT_TRUE(c.Helper->FillPath(p, false));
  EXPECT_EQ(c.At(0, 0), White);
  EXPECT_EQ(c.At(3, 3), White);
}

TEST(RasterHelper, HugeCurvesAreCutToTheDrawnArea) {
  // Curved edges reaching 2^26 pixels to both sides: drawn at once (not as
  // tens of millions of segments) and with the same pixels as straight ones.
  for (bool stroke : {false, true}) {
    Canvas c(8, 8), ref(8, 8);
    TPath p, q;
    // All control points of the upper curve have y = 2 and those of the lower one y = 6, so both
    // curves are straight lines and the outline equals the rectangle q. The ends at 6e7 stay below
    // the clamp limit of 67108864.
    AddPathItem(p, -6e7f, 2, pkMove);
    AddPathItem(p, 0, 2, pkQuadratic);
    AddPathItem(p, 6e7f, 2, pkQuadratic);
    AddPathItem(p, 6e7f, 6, pkLine);
    AddPathItem(p, 2e7f, 6, pkCubic);
    AddPathItem(p, -2e7f, 6, pkCubic);
    AddPathItem(p, -6e7f, 6, pkCubic);
    AddPathItem(p, -6e7f, 2, pkLine);
    AddRectPath(q, -6e7f, 2, 12e7f, 4);
    if (stroke) {
      ASSERT_TRUE(c.Helper->StrokePath(p, 1, true));
      ASSERT_TRUE(ref.Helper->StrokePath(q, 1, true));
    } else {
      ASSERT_TRUE(c.Helper->FillPath(p, false));
      ASSERT_TRUE(ref.Helper->FillPath(q, false));
    }
    EXPECT_EQ(c.Bitmap->Rows32, ref.Bitmap->Rows32) << stroke;
    if (stroke)
      EXPECT_EQ(c.At(4, 2), 0x7FFFFFFFu);  // a pen of 1 over half of rows 1 and 2
    else
      EXPECT_EQ(c.At(4, 3), White);
  }
}

TEST(RasterHelper, ClipLimitsTheFill) {
  Canvas c(8, 8);
  // Right and bottom are exclusive: columns and rows 2, 3 and 4 remain, which gives the 9 touched
  // pixels.
  c.Helper->Clip = TRect{2, 2, 5, 5};
  TPath p;
  AddRectPath(p, 0, 0, 8, 8);
  ASSERT_TRUE(c.Helper->FillPath(p, false));
  EXPECT_EQ(c.Touched(), 9);
  EXPECT_EQ(c.At(2, 2), White);
  EXPECT_EQ(c.At(4, 4), White);
}

TEST(LinearGradient, WhiteToBlackAlongTheLine) {
  TRefPtr<TLinearGradient> g = MakeRef<TLinearGradient>();
  // The stops are added in reverse on purpose; AddStop sorts them by position.
  g->AddStop(1, Black);
  g->AddStop(0, White);
  g->SetLine({0, 0}, {1024, 0});
  g->Build(1);
  EXPECT_EQ(g->Table[0], White);
  EXPECT_EQ(g->Table[1024], Black);
  EXPECT_EQ(g->ColorAt({512, 0}), g->Table[512]);
  EXPECT_EQ(g->Table[512], BlendFColorA(White, Black, 128));
  EXPECT_EQ(g->ColorAt({1024, 0}), Black);
  EXPECT_EQ(g->ColorAt({5000, 77}), Black);
  EXPECT_EQ(g->ColorAt({-10, 0}), White);
  EXPECT_EQ(g->ColorAt({512, 300}), g->Table[512]);  // perpendicular offsets do not count
}

TEST(LinearGradient, StopsOpacityAndDegenerateLines) {
  TRefPtr<TLinearGradient> none = MakeRef<TLinearGradient>();
  none->Build(0.5f);
  EXPECT_EQ(none->Table[0], 0x80000000u);  // opaque black at half opacity: round(127.5) = 128
  EXPECT_EQ(none->Table[1024], 0x80000000u);
  TRefPtr<TLinearGradient> one = MakeRef<TLinearGradient>();
  one->AddStop(0.3f, Red);
  one->Build(1);
  // A single stop colours the whole table, including this entry far past the stop's own position
  // (0.3 * 1024, about 307).
  EXPECT_EQ(one->Table[777], Red);
  one->SetLine({5, 5}, {5, 5});
  // Start and end coincide, so there is no direction to project a point on; the first entry is the
  // answer for any point.
  EXPECT_EQ(one->ColorAt({100, 100}), one->Table[0]);
  // Equal positions: the later stop is inserted after the earlier one.
  TRefPtr<TLinearGradient> eq = MakeRef<TLinearGradient>();
  EXPECT_EQ(eq->AddStop(0.5f, Red), 0);
  EXPECT_EQ(eq->AddStop(0.5f, White), 1);
  // AddStop answers the index the stop received. Position 0 sorts before both stops at 0.5, so
  // this one becomes the first.
  EXPECT_EQ(eq->AddStop(0.0f, Black), 0);
  // Stops outside 0..1 write only the entries the table has.
  TRefPtr<TLinearGradient> wide = MakeRef<TLinearGradient>();
  wide->AddStop(-1, White);
  wide->AddStop(2, Black);
  wide->Build(1);
  // The stops are 3 apart, and the middle of the table lies 1.5 from the first: 1.5 / 3 is one
  // half, or a blend weight of 128 out of 256.
  EXPECT_EQ(wide->Table[512], BlendFColorA(White, Black, 128));
}

TEST(LinearGradient, FillsThroughTheHelper) {
  TRefPtr<TLinearGradient> g = MakeRef<TLinearGradient>();
  g->AddStop(0, White);
  g->AddStop(1, Black);
  g->SetLine({0, 0}, {16, 0});
  g->Build(1);
  Canvas c(16, 4);
  c.Helper->Gradient = g.get();
  TPath p;
  AddRectPath(p, 0, 0, 16, 4);
  ASSERT_TRUE(c.Helper->FillPath(p, false));
  EXPECT_EQ(c.At(0, 0), White);
  // One pixel step is 1024 / 16 = 64 entries, so column 8 reads 512 and column 15 reads 960. The
  // colour is taken at the left edge of the pixel, not at its centre.
  EXPECT_EQ(c.At(8, 2), g->Table[512]);
  EXPECT_EQ(c.At(15, 0), g->Table[960]);
}

TEST(SvgDrawing, DrawSvgPathInRect) {
  TRefPtr<TDirectBitmap> b = TRefPtr<TDirectBitmap>::Adopt(new TDirectBitmap(20, 10, pfA8R8G8B8()));
  // Outside the bitmap, bad text, bounds without width: false, nothing drawn.
  EXPECT_FALSE(DrawSvgPathInRect(b.get(), u"M 0 0 L 1 0 L 1 1 Z", TRect{0, 0, 21, 10}, Red, 0));
  EXPECT_FALSE(DrawSvgPathInRect(b.get(), u"M 0 0 L 1 0 L 1 1 Z", TRect{-1, 0, 10, 10}, Red, 0));
  EXPECT_FALSE(DrawSvgPathInRect(b.get(), u"M 0 0 L 1 0 L 1 1 Z", TRect{5, 5, 5, 8}, Red, 0));
  EXPECT_FALSE(DrawSvgPathInRect(b.get(), u"M 0 0 L 1 x", TRect{0, 0, 10, 10}, Red, 0));
  EXPECT_FALSE(DrawSvgPathInRect(b.get(), u"M 3 0 V 5", TRect{0, 0, 10, 10}, Red, 0));
  EXPECT_FALSE(DrawSvgPathInRect(b.get(), u"", TRect{0, 0, 10, 10}, Red, 0));
  EXPECT_FALSE(DrawSvgPathInRect(nullptr, u"M 0 0 h 1 v 1 z", TRect{0, 0, 10, 10}, Red, 0));
  for (auto& row : b->Rows32)
    for (uint32_t px : row) ASSERT_EQ(px, 0u);
  // A unit square stretched over (10, 2)-(20, 6): the aspect is not kept.
  ASSERT_TRUE(DrawSvgPathInRect(b.get(), u"M 0 0 h 1 v 1 h -1 z", TRect{10, 2, 20, 6}, Red, 0));
  // The scale is 10 across and 4 down. Right and bottom are exclusive, so the square fills columns
  // 10 to 19 and rows 2 to 5.
  EXPECT_EQ(b->Rows32[2][10], Red);
  EXPECT_EQ(b->Rows32[5][19], Red);
  EXPECT_EQ(b->Rows32[1][10], 0u);
  EXPECT_EQ(b->Rows32[6][10], 0u);
  EXPECT_EQ(b->Rows32[2][9], 0u);
  testsupport::WritePng(b.get(), "svg-in-rect");
}

TEST(SvgDrawing, RenderSvgPathImage) {
  TRefPtr<TImage> img = TRefPtr<TImage>::Adopt(RenderSvgPathImage(u"M 0 0 L 10 5 L 0 10 z", 10, 10, Red, 0));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Width(), 10);
  TDirectBitmap* b = img->GetDirectBitmap();
  ASSERT_TRUE(b);
  // Rows32 is indexed by row first. The path's bounds already measure 10 by 10, so the triangle
  // keeps its size, with its tip at the middle of the right side.
  EXPECT_EQ(b->Rows32[5][1], Red);
  EXPECT_EQ(b->Rows32[0][9], 0u);
  testsupport::WritePng(b, "svg-image");
  // A failed drawing still gives the (transparent) image; no size gives none.
  TRefPtr<TImage> blank = TRefPtr<TImage>::Adopt(RenderSvgPathImage(u"Z", 4, 4, Red, 0));
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->GetDirectBitmap()->Rows32[1][1], 0u);
  EXPECT_EQ(RenderSvgPathImage(u"M 0 0 h 1 v 1 z", 0, 4, Red, 0), nullptr);
}

TEST(RectanglePainters, BevelAndClippedFill) {
  TRefPtr<TDirectBitmap> b = TRefPtr<TDirectBitmap>::Adopt(new TDirectBitmap(6, 6, pfA8R8G8B8()));
  // The first colour paints the top and left bars, the second the right and bottom ones.
  DrawBevelFrame(b.get(), TRect{0, 0, 6, 6}, White, Black, TRect{0, 0, 6, 6});
  EXPECT_EQ(b->Rows32[0][0], White);
  EXPECT_EQ(b->Rows32[0][4], White);
  EXPECT_EQ(b->Rows32[0][5], Black);  // the dark bars win the corners they own
  EXPECT_EQ(b->Rows32[5][0], Black);
  EXPECT_EQ(b->Rows32[4][0], White);
  EXPECT_EQ(b->Rows32[2][2], 0u);
  // The clip leaves only pixel (2, 2), so (1, 1) keeps its 0 although the rectangle covers it.
  FillRectClipped(b.get(), 1, 1, 5, 5, Red, TRect{2, 2, 3, 3});
  EXPECT_EQ(b->Rows32[2][2], Red);
  EXPECT_EQ(b->Rows32[1][1], 0u);
  // A null bitmap is accepted; reaching the end of the test is the check.
  FillRectClipped(nullptr, 0, 0, 1, 1, Red, TRect{0, 0, 1, 1});
}

TEST(RectanglePainters, GradientRectClippedAtTheTop) {
  TRefPtr<TDirectBitmap> full = TRefPtr<TDirectBitmap>::Adopt(new TDirectBitmap(2, 10, pfA8R8G8B8()));
  TRefPtr<TDirectBitmap> cut = TRefPtr<TDirectBitmap>::Adopt(new TDirectBitmap(2, 10, pfA8R8G8B8()));
  FillGradientRect(full.get(), TRect{0, 0, 2, 10}, TRect{0, 0, 2, 10}, 0xFF000000u, 0xFFC8C8C8u);
  // The clip cuts rows but must not restart the gradient: row 4 still gets 200 * 4 / 10 = 80 per
  // channel, as in the full drawing.
  FillGradientRect(cut.get(), TRect{0, 0, 2, 10}, TRect{0, 4, 2, 10}, 0xFF000000u, 0xFFC8C8C8u);
  EXPECT_EQ(full->Rows32[0][0], 0xFF000000u);
  EXPECT_EQ(full->Rows32[5][1], 0xFF646464u);  // 200 * 5 / 10
  EXPECT_EQ(cut->Rows32[3][0], 0u);
  for (int y = 4; y < 10; ++y) EXPECT_EQ(cut->Rows32[size_t(y)][0], full->Rows32[size_t(y)][0]) << y;
  // 24-bit rows get blue, green, red.
  TRefPtr<TDirectBitmap> rgb = TRefPtr<TDirectBitmap>::Adopt(new TDirectBitmap(1, 4, pfR8G8B8()));
  // Both ends have the same blue, so the expected bytes do not depend on the row.
  FillGradientRect(rgb.get(), TRect{0, 0, 1, 4}, TRect{0, 0, 1, 4}, 0xFF0000FFu, 0xFF0000FFu);
  EXPECT_EQ(rgb->Rows24[3][0].B, 255);
  EXPECT_EQ(rgb->Rows24[3][0].R, 0);
  // Zero height does nothing.
  FillGradientRect(rgb.get(), TRect{0, 2, 1, 2}, TRect{0, 0, 1, 4}, 0, 0);
}

}  // namespace
