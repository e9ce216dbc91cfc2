// Drawing surfaces, the software drawer and image placements.
#include "surfaces/tqDrawSurface.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "imaging/SysImage.h"
#include "imaging/tqPixelFormat.h"
#include "tests/surfaces/SurfaceTestFonts.h"

using tqDrawSurface::TImageDrawParams;

namespace {

// A surface that records its fills and image calls.
class TRecordingSurface : public TDrawSurface {
 public:
  // Keeps just the alpha of each colour, because FillFloatRect expresses partial coverage by
  // scaling alpha; red, green and blue are not compared.
  struct Fill {
    TRect R;
    uint32_t Alpha;
  };
  std::vector<Fill> Fills;
  std::vector<TPoint> Images;
  void FillRect(const TRect& R, TFColorA C) override { Fills.push_back({R, AlphaOf(C)}); }
  void DrawText(TTextElement*, const TPoint&, const TRect&) override {}
  void DrawImage(TImage*, const TRect&, int32_t X, int32_t Y) override { Images.push_back({X, Y}); }
  void DrawImageEx(TImage*, const TRect&, tqDrawSurface::TImageDrawParams&) override {}
};

// The software drawer over a plain bitmap in the format asked for.
class TTestDrawer : public TSysDevDrawer {
 public:
  explicit TTestDrawer(TPixelFormat* F = pfR8G8B8()) : Format(F) {}
  TPixelFormat* Format;
  // Counts the back buffers made, which lets a test tell a reused buffer from a new one when the
  // rectangle stays the same.
  int32_t Created = 0;
  std::vector<TRect> Presented;
  TSysBitmap* CreateBackBuffer(int32_t W, int32_t H) override {
    ++Created;
    return NewSysBitmap(W, H, Format);
  }
  bool Present(TRefreshParams* P) override {
    Presented.push_back(P->Rect);
    return true;
  }
};

// Reads three-byte pixels through Row24, so the bitmap must be a 24-bit one and the point must lie
// inside it.
TFColor Pixel(TSysBitmap* B, int32_t X, int32_t Y) { return B->Row24(Y)[X]; }

// An image whose pixel x of row y is (blue x * 10, green y * 10, red 200).
TRefPtr<TImage> MakeImage(int32_t W, int32_t H, bool Alpha, uint8_t A = 255) {
  auto* bmp = new TDirectBitmap(W, H, Alpha ? pfA8R8G8B8() : pfR8G8B8());
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      // The casts to uint8_t wrap from 26 pixels on (26 * 10 = 260 becomes 4), so images must stay
      // smaller than that in both directions for the colours to identify the pixel.
      if (Alpha)
        bmp->Rows32[size_t(y)][size_t(x)] = MakeFColorA(200, uint8_t(y * 10), uint8_t(x * 10), A);
      else
        bmp->Rows24[size_t(y)][size_t(x)] = MakeFColor(200, uint8_t(y * 10), uint8_t(x * 10));
    }
  return TRefPtr<TImage>::Adopt(ImageFromBitmap(bmp, true, nullptr));
}

TEST(FillFloatRect, CoveragesOfTheEdges) {
  // Alpha 200 gives round results for common coverages: 128/256 of it is 100 and 64/256 is 50.
  const TFColorA color = MakeFColorA(10, 20, 30, 200);
  struct Case {
    TFloatRect F;
    std::vector<TRecordingSurface::Fill> Expected;
  };
  // In the corner case x and y both run from 0.5 to 1.75, so the first pixel has coverage 128 and
  // the last 192. The alphas are 200 * 128 / 256 = 100, then 100 * 128 / 256 = 50 for the first
  // corner, and 200 * 192 / 256 = 150, then 150 * 192 / 256 = 112.5, cut to 112, for the last.
  const Case cases[] = {
      {{0.25f, 0, 0.75f, 1}, {{{0, 0, 1, 1}, 100}}},  // half a pixel: 128/256
      {{0, 0, 1, 1}, {{{0, 0, 1, 1}, 200}}},
      {{0.5f, 0, 0.5f, 1}, {}},  // no width
      {{0.5f, 0, 0.5001f, 1}, {}},  // less than 1/256 of a pixel
      {{-0.5f, 0, 2, 1}, {{{-1, 0, 0, 1}, 100}, {{0, 0, 2, 1}, 200}}},
      {{0.5f, 0, 2.5f, 1}, {{{0, 0, 1, 1}, 100}, {{1, 0, 2, 1}, 200}, {{2, 0, 3, 1}, 100}}},
      {{0, 0.5f, 3, 2.25f}, {{{0, 0, 3, 1}, 100}, {{0, 1, 3, 2}, 200}, {{0, 2, 3, 3}, 50}}},
      // Corner pixels compose edge and row coverage, truncating each time.
      {{0.5f, 0.5f, 1.75f, 1.75f}, {{{0, 0, 1, 1}, 50}, {{1, 0, 2, 1}, 75}, {{0, 1, 1, 2}, 75}, {{1, 1, 2, 2}, 112}}},
      {{3, 3, 1, 1}, {}},  // inverted
  };
  for (const Case& c : cases) {
    TRefPtr<TRecordingSurface> s = MakeRef<TRecordingSurface>();
    s->FillFloatRect(c.F, color);
    // Must be an ASSERT, since the loop below indexes Fills by the expected count. The fills are
    // compared in order: top row first, and left to right within a row.
    ASSERT_EQ(s->Fills.size(), c.Expected.size()) << c.F.Left << "," << c.F.Top << "," << c.F.Right;
    for (size_t i = 0; i < c.Expected.size(); ++i) {
      EXPECT_EQ(s->Fills[i].R, c.Expected[i].R) << c.F.Left << " fill " << i;
      EXPECT_EQ(s->Fills[i].Alpha, c.Expected[i].Alpha) << c.F.Left << " fill " << i;
    }
  }
}

TEST(FloatSpan, FloorOfNegativeStartsAndEnds) {
  struct Case {
    float Lo, Hi;
    bool Has;
    int32_t First, End, CFirst, CLast;
  };
  const Case cases[] = {
      {-0.5f, 2, true, -1, 2, 128, 256},
      {1.5f, 1.75f, true, 1, 2, 128, 192},
      {2, 2, false, 0, 0, 0, 0},
      {-3, -1, true, -3, -1, 256, 256},
  };
  for (const Case& c : cases) {
    TFloatSpan s;
    ASSERT_EQ(GetFloatSpan(c.Lo, c.Hi, s), c.Has) << c.Lo;
    // Without a span only the return value is checked; the zeros in that row are never compared.
    if (!c.Has) continue;
    EXPECT_EQ(s.First, c.First) << c.Lo;
    EXPECT_EQ(s.End, c.End) << c.Lo;
    EXPECT_EQ(s.CoverFirst, c.CFirst) << c.Lo;
    EXPECT_EQ(s.CoverLast, c.CLast) << c.Lo;
  }
}

TEST(ImagePlacement, AxesModesAndBounds) {
  struct Case {
    TFloatPoint AX, AY;
    uint8_t Mode;
  };
  // The mode depends on a tolerance: an off-diagonal part of 0.0000001 still counts as zero, while
  // 0.001 already makes the placement affine. A diagonal that differs from 1 by 0.001 is enough
  // for scaling.
  const Case modes[] = {
      {{1, 0.0000001f}, {0, 1}, idmTranslate},
      {{1.5f, 0}, {0, 1}, idmScale},
      {{1, 0}, {0, 0.999f}, idmScale},
      {{1, 0.001f}, {0, 1}, idmAffine},
      {{1, 0}, {-0.001f, 1}, idmAffine},
  };
  for (const Case& c : modes) {
    TImageDrawParams p;
    InitImageDrawParams(p);
    SetImageDrawAxes(p, c.AX, c.AY);
    EXPECT_EQ(p.Mode, c.Mode) << c.AX.X << "," << c.AX.Y << "," << c.AY.X << "," << c.AY.Y;
    ResetImageDrawAxes(p);
    EXPECT_EQ(p.Mode, idmTranslate);
  }

  struct Bounds {
    TFloatPoint Offset, AX, AY;
    TRect Expected;
  };
  // The image is 10 x 5. Its corners are mapped through the axes and the box is rounded outwards:
  // x from 0.5 to 10.5 becomes 0 to 11, and a height of 5 * -0.5 = -2.5 starts at -3. In the
  // quarter turn the width runs down from 5 to 15 and the height runs left from 5 to 0.
  const Bounds bounds[] = {
      {{0.5f, 1.5f}, {1, 0}, {0, 1}, {0, 1, 11, 7}},
      {{10, 0}, {-1, 0}, {0, 1}, {0, 0, 10, 5}},     // mirrored along x: left of the offset
      {{0, 0}, {2, 0}, {0, -0.5f}, {0, -3, 20, 0}},  // scaled, y upward
      {{5, 5}, {0, 1}, {-1, 0}, {0, 5, 5, 15}},      // a quarter turn
  };
  for (const Bounds& b : bounds) {
    TImageDrawParams p;
    InitImageDrawParams(p);
    p.Offset = b.Offset;
    SetImageDrawAxes(p, b.AX, b.AY);
    EXPECT_EQ(GetImageDrawBounds(p, 10, 5), b.Expected) << b.Offset.X << "," << b.AX.X;
  }
  TImageDrawParams p;
  InitImageDrawParams(p);
  // The shift is added to the offset set by InitImageDrawParams, so getting exactly 2 and -3 also
  // shows that a fresh placement starts at 0, 0.
  OffsetImageDrawParams(p, 2, -3);
  EXPECT_EQ(p.Offset.X, 2);
  EXPECT_EQ(p.Offset.Y, -3);
  EXPECT_EQ(p.Opacity, 1.0f);
}

TEST(TileImage, TilesStayAlignedToTheOrigin) {
  TRefPtr<TImage> image = MakeImage(10, 8, false);
  struct Case {
    TRect R;
    TPoint O;
    TPoint First;
    size_t Count;
  };
  // Tiles lie at the origin plus whole multiples of 10 and 8, in both directions. For origin 100,
  // 100 the last tile start at or before 5, 5 is 100 - 10 * 10 = 0 and 100 - 12 * 8 = 4; columns
  // 0, 10, 20 and rows 4, 12 then make 6 tiles. Negative coordinates need floor division: -15
  // belongs to the tile at -20, not at -10.
  const Case cases[] = {
      {{0, 0, 20, 16}, {0, 0}, {0, 0}, 4},
      {{5, 5, 25, 13}, {100, 100}, {0, 4}, 6},     // origin right of and below the rectangle
      {{-15, -3, -5, 1}, {0, 0}, {-20, -8}, 4},    // negative coordinates
      {{0, 0, 0, 10}, {0, 0}, {0, 0}, 0},
  };
  for (const Case& c : cases) {
    TRefPtr<TRecordingSurface> s = MakeRef<TRecordingSurface>();
    s->TileImage(c.R, image.get(), c.O);
    ASSERT_EQ(s->Images.size(), c.Count) << c.R.Left;
    // An empty rectangle draws no tile, so there is no first position to read.
    if (c.Count) {
      EXPECT_EQ(s->Images[0], c.First) << c.R.Left;
      EXPECT_LE(s->Images[0].X, c.R.Left);
      EXPECT_LE(s->Images[0].Y, c.R.Top);
    }
  }
  TRefPtr<TRecordingSurface> s = MakeRef<TRecordingSurface>();
  s->TileImage(TRect{0, 0, 10, 10}, nullptr, TPoint{});
  EXPECT_TRUE(s->Images.empty());
}

class SoftwareDrawer : public testing::Test {
 protected:
  // The font setup outlives a single test, so it is made once for the suite and undone after the
  // last test.
  static void SetUpTestSuite() { surfacetest::PinFonts(); }
  static void TearDownTestSuite() { surfacetest::UnpinFonts(); }
  // A 20 x 10 surface, all invalid, painted grey 100.
  void Start(TPixelFormat* F = pfR8G8B8()) {
    // Start may be called again within a test; it replaces both the drawer and the surface, and
    // with them the back buffer and its pixels.
    drawer_ = new TTestDrawer(F);
    surface_ = MakeRef<TDevDrawSurface>(drawer_);
    // Has to come first, as it makes the back buffer that the next line paints.
    surface_->BeginDraw(7, TRect{0, 0, 20, 10});
    drawer_->BackBuffer->FillRect(TRect{0, 0, 20, 10}, MakeFColorA(100, 100, 100, 255));
    // Surface drawing is limited to the invalid rectangle as well as to ClipRect. The tests draw
    // outside Paint, so both are opened by hand here; with either one empty, nothing would reach
    // the bitmap.
    drawer_->InvalidateRect(TRect{0, 0, 20, 10});
    surface_->ClipRect = TRect{0, 0, 20, 10};
  }
  // Fetched anew at each use, because BeginDraw can replace the back buffer or leave none.
  TSysBitmap* Back() { return drawer_->BackBuffer; }
  TTestDrawer* drawer_ = nullptr;
  TRefPtr<TDevDrawSurface> surface_;
};

TEST_F(SoftwareDrawer, FillsByAlpha) {
  Start();
  surface_->FillRect(TRect{0, 0, 1, 1}, MakeFColorA(255, 255, 255, 0));
  surface_->FillRect(TRect{1, 0, 2, 1}, MakeFColorA(0, 200, 255, 255));
  surface_->FillRect(TRect{2, 0, 3, 1}, MakeFColorA(200, 0, 255, 128));
  EXPECT_EQ(Pixel(Back(), 0, 0), MakeFColor(100, 100, 100));
  // Full alpha stores the colour exactly, while alpha 0 above leaves the pixel alone. In the next
  // check blue is 100 + 155 * 128 / 256 = 100 + 77.5, cut to 177.
  EXPECT_EQ(Pixel(Back(), 1, 0), MakeFColor(0, 200, 255));
  // p + (c - p) * a div 256, truncating toward zero.
  EXPECT_EQ(Pixel(Back(), 2, 0), MakeFColor(150, 50, 177));

  // Partial alpha is blended only on an "R8G8B8" back buffer.
  Start(pfB8G8R8());
  surface_->FillRect(TRect{0, 0, 1, 1}, MakeFColorA(200, 0, 255, 128));
  // Grey has equal channels, so the comparison holds whatever the channel order of this buffer.
  EXPECT_EQ(Pixel(Back(), 0, 0), MakeFColor(100, 100, 100));
}

TEST_F(SoftwareDrawer, ClippingAndOrigin) {
  Start();
  surface_->Origin = TPoint{5, 2};
  // ClipRect is in surface coordinates, while the rectangles passed to the drawing calls are
  // relative to Origin. Local 0, 0 is thus pixel 5, 2 and visible; local x 5 is pixel 10, which
  // the exclusive right edge shuts out.
  surface_->ClipRect = TRect{5, 2, 10, 6};
  EXPECT_TRUE(surface_->RectVisible(TRect{0, 0, 1, 1}));
  EXPECT_FALSE(surface_->RectVisible(TRect{5, 0, 6, 1}));
  // Moved by the origin this covers 3 to 25 by 0 to 22, and the clip cuts it to 5 to 10 by 2 to 6.
  // Pixel 9, 5 is the last one inside.
  surface_->FillRect(TRect{-2, -2, 20, 20}, MakeFColorA(0, 0, 0, 255));
  EXPECT_EQ(Pixel(Back(), 5, 2), MakeFColor(0, 0, 0));
  EXPECT_EQ(Pixel(Back(), 9, 5), MakeFColor(0, 0, 0));
  EXPECT_EQ(Pixel(Back(), 10, 5), MakeFColor(100, 100, 100));
  EXPECT_EQ(Pixel(Back(), 4, 2), MakeFColor(100, 100, 100));
  // Nothing outside the invalid rectangle is drawn.
  drawer_->TakeInvalidRect();
  surface_->FillRect(TRect{0, 0, 2, 2}, MakeFColorA(255, 255, 255, 255));
  EXPECT_EQ(Pixel(Back(), 5, 2), MakeFColor(0, 0, 0));
  TRect out;
  EXPECT_FALSE(surface_->ClipToVisible(TRect{0, 0, 2, 2}, out));
  // The output is written even when the answer is false, so a caller finds an empty rectangle
  // there and not its old contents.
  EXPECT_EQ(out, InvertedEmptyRect);
}

TEST_F(SoftwareDrawer, ImagesPlacedScaledAndBlended) {
  Start();
  TRefPtr<TImage> image = MakeImage(4, 2, false);
  surface_->DrawImage(image.get(), TRect{0, 0, 20, 10}, 1, 1);
  EXPECT_EQ(Pixel(Back(), 1, 1), MakeFColor(200, 0, 0));
  EXPECT_EQ(Pixel(Back(), 4, 2), MakeFColor(200, 10, 30));
  // DrawImage places the image through the surface's own DrawParams and leaves the position there.
  EXPECT_EQ(surface_->DrawParams.Offset.X, 1);

  // A mirrored axis draws the image unmirrored to the left of the offset;
  // the placement's offset is the caller's again afterwards.
  TImageDrawParams p;
  InitImageDrawParams(p);
  // With Origin.X of 2 the offset lands on 16, so the four mirrored columns fill 12 to 15.
  p.Offset = TFloatPoint{14, 5};
  SetImageDrawAxes(p, TFloatPoint{-1, 0}, TFloatPoint{0, 1});
  surface_->Origin = TPoint{2, 0};
  surface_->DrawImageEx(image.get(), TRect{0, 0, 20, 10}, p);
  EXPECT_EQ(p.Offset.X, 14);
  EXPECT_EQ(Pixel(Back(), 12, 5), MakeFColor(200, 0, 0));   // image pixel 0 at 16 - 4
  EXPECT_EQ(Pixel(Back(), 15, 5), MakeFColor(200, 0, 30));  // pixel 3 last
  EXPECT_EQ(Pixel(Back(), 16, 5), MakeFColor(100, 100, 100));
  // A placement that is more than a translation is drawn from a prepared copy of the image, cached
  // in the Tag of the caller's parameters.
  ASSERT_NE(dynamic_cast<TSysImageTag*>(p.Tag), nullptr);
  TRefObject* tag = p.Tag;
  surface_->DrawImageEx(image.get(), TRect{0, 0, 20, 10}, p);
  EXPECT_EQ(p.Tag, tag) << "the scaled copy is kept while image and size stay";
  SetImageDrawAxes(p, TFloatPoint{2, 0}, TFloatPoint{0, 1});
  surface_->DrawImageEx(image.get(), TRect{0, 0, 20, 10}, p);
  // An x axis of length 2 needs a copy 4 * 2 = 8 pixels wide, so the cached one of width 4 had to
  // be replaced.
  EXPECT_EQ(static_cast<TSysImageTag*>(p.Tag)->Bitmap->Width, 8);
  FreeImageDrawTag(p);
  EXPECT_EQ(p.Tag, nullptr);

  // Opacity of a 24-bit image; alpha images blend by alpha, an opaque pixel
  // with 255/256.
  surface_->Origin = TPoint{};
  // DrawImage takes the opacity from DrawParams, where it stays in force for later calls until it
  // is set back to 1 below.
  surface_->DrawParams.Opacity = 0.5f;
  surface_->DrawImage(image.get(), TRect{0, 0, 20, 10}, 0, 8);
  EXPECT_EQ(Pixel(Back(), 0, 8), MakeFColor(150, 50, 50));
  surface_->DrawParams.Opacity = 1;
  TRefPtr<TImage> opaque = MakeImage(2, 1, true, 255);
  TRefPtr<TImage> half = MakeImage(2, 1, true, 128);
  surface_->DrawImage(opaque.get(), TRect{0, 0, 20, 10}, 18, 0);
  surface_->DrawImage(half.get(), TRect{0, 0, 20, 10}, 18, 1);
  // 100 + (0 - 100) * 255 div 256 = 1, 100 + (200 - 100) * 255 div 256 = 199.
  EXPECT_EQ(Pixel(Back(), 18, 0), MakeFColor(199, 1, 1));
  // Column 19 shows image pixel 1, whose blue is 10: 100 + (10 - 100) * 128 / 256 = 55.
  EXPECT_EQ(Pixel(Back(), 19, 1), MakeFColor(150, 50, 55));
  // A clip that cuts the image.
  surface_->DrawImage(image.get(), TRect{0, 0, 2, 10}, 0, 3);
  EXPECT_EQ(Pixel(Back(), 1, 3), MakeFColor(200, 0, 10));
  EXPECT_EQ(Pixel(Back(), 2, 3), MakeFColor(100, 100, 100));
  surface_->DrawImage(nullptr, TRect{0, 0, 20, 10}, 0, 0);
}

TEST_F(SoftwareDrawer, InvalidRectangleUnion) {
  Start();
  drawer_->TakeInvalidRect();
  EXPECT_EQ(drawer_->InvalidRect, ZeroRect);
  drawer_->InvalidateRect(TRect{});  // empty onto empty: the inverted empty rectangle
  // The two empty values differ for a union by minimum and maximum: joined with 0, 0, 0, 0 the
  // next rectangle would grow to 0, 0, 4, 4, whereas the inverted one lets it come out unchanged
  // as 2, 2, 4, 4.
  EXPECT_EQ(drawer_->InvalidRect, InvertedEmptyRect);
  drawer_->InvalidateRect(TRect{2, 2, 4, 4});
  EXPECT_EQ(drawer_->InvalidRect, (TRect{2, 2, 4, 4}));
  drawer_->InvalidateRect(TRect{5, 5, 5, 9});  // empty: unchanged
  drawer_->InvalidateRect(TRect{0, 3, 3, 6});
  // Takes the smaller left and top and the larger right and bottom: 2 and 0 give 0, 2 and 3 give
  // 2, 4 and 3 give 4, 4 and 6 give 6.
  EXPECT_EQ(drawer_->InvalidRect, (TRect{0, 2, 4, 6}));
  EXPECT_EQ(drawer_->TakeInvalidRect(), (TRect{0, 2, 4, 6}));
  // The back buffer is made again only when the rectangle changes.
  surface_->BeginDraw(8, TRect{0, 0, 20, 10});
  // The target changed from 7 to 8 but the rectangle did not, so the buffer made in Start is kept.
  EXPECT_EQ(drawer_->Created, 1);
  EXPECT_EQ(drawer_->Target, 8u);
  surface_->BeginDraw(8, TRect{3, 4, 13, 9});
  EXPECT_EQ(drawer_->Created, 2);
  EXPECT_EQ(drawer_->GetDrawRect(), (TRect{3, 4, 13, 9}));
  surface_->BeginDraw(8, TRect{0, 0, 0, 9});
  // An empty rectangle drops the old buffer and makes no new one, so drawing calls must cope with
  // a null BackBuffer.
  EXPECT_EQ(drawer_->BackBuffer, nullptr);
  surface_->FillRect(TRect{0, 0, 5, 5}, MakeFColorA(1, 2, 3, 255));  // no back buffer: nothing
}

TEST_F(SoftwareDrawer, PaintCycle) {
  Start();
  drawer_->TakeInvalidRect();
  std::vector<TRect> visible;
  // Fills the whole surface on purpose, so whatever stays grey was held back by the clipping in
  // Paint and not by the handler. The visible rectangle is noted during the call, because Paint
  // resets the clip afterwards.
  surface_->OnPaint = [&](TDevDrawSurface* s) {
    visible.push_back(s->GetVisibleRect());
    s->FillRect(TRect{0, 0, 20, 10}, MakeFColorA(0, 0, 0, 255));
  };
  // An empty paint still calls OnPaint, and draws nothing.
  surface_->Paint(TRect{});
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_TRUE(visible[0].IsEmpty());
  EXPECT_EQ(Pixel(Back(), 0, 0), MakeFColor(100, 100, 100));
  // With nothing invalid the refresh is skipped altogether; Present is not called with an empty
  // rectangle.
  EXPECT_TRUE(drawer_->Presented.empty());
  // Areas invalidated before it are drawn and refreshed.
  drawer_->InvalidateRect(TRect{1, 1, 3, 3});
  surface_->Paint(TRect{});
  EXPECT_EQ(Pixel(Back(), 1, 1), MakeFColor(0, 0, 0));
  EXPECT_EQ(Pixel(Back(), 3, 3), MakeFColor(100, 100, 100));
  ASSERT_EQ(drawer_->Presented.size(), 1u);
  EXPECT_EQ(drawer_->Presented[0], (TRect{1, 1, 3, 3}));
  // The paint rectangle is cut to the drawer.
  surface_->Paint(TRect{15, 5, 40, 40});
  EXPECT_EQ(drawer_->Presented.back(), (TRect{15, 5, 20, 10}));
  // The clip is cleared after each paint, so drawing outside OnPaint needs a clip set by hand, as
  // Start does.
  EXPECT_EQ(surface_->ClipRect, ZeroRect);
  // A failing paint takes the rectangle, resets the clip, skips the refresh.
  surface_->OnPaint = [](TDevDrawSurface*) { throw std::runtime_error("paint"); };
  EXPECT_THROW(surface_->Paint(TRect{0, 0, 5, 5}), std::runtime_error);
  EXPECT_EQ(drawer_->InvalidRect, ZeroRect);
  EXPECT_EQ(surface_->ClipRect, ZeroRect);
  // Still the two refreshes from before, as the exception left Paint ahead of Present. Taking the
  // rectangle regardless keeps a failed area from being carried into the next paint.
  EXPECT_EQ(drawer_->Presented.size(), 2u);
}

TEST_F(SoftwareDrawer, TextThroughTheFontServices) {
  Start();
  TFontParams font;
  MakeFontParams(font, u"DejaVu Sans", 20, 0, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
  TRefPtr<TTextElement> element =
      TRefPtr<TTextElement>::Adopt(surface_->CreateTextElement(u"HH", 1, 2, font, 0));
  ASSERT_TRUE(element);
  TFontMetrics m;
  surface_->GetFontMetrics(font, m);
  EXPECT_GT(m.Height, 0);
  surface_->DrawText(element.get(), TPoint{0, 0}, TRect{0, 0, 20, 10});
  int dark = 0;
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) dark += Pixel(Back(), x, y).G < 60;
  EXPECT_GT(dark, 4);
  // A clip that leaves nothing visible draws nothing.
  Start();
  // Start has repainted the surface grey, so a dark pixel could only come from this call. The clip
  // begins at 30, beyond the 20 pixel width.
  surface_->DrawText(element.get(), TPoint{0, 0}, TRect{30, 30, 40, 40});
  for (int32_t x = 0; x < 20; ++x) EXPECT_EQ(Pixel(Back(), x, 5), MakeFColor(100, 100, 100));
  // The default text colour contrasts with the white form background.
  EXPECT_TRUE(IsDarkColor(surface_->FontParams.Color));
  EXPECT_TRUE(surface_->FontParams.SingleColor);
}

}  // namespace
