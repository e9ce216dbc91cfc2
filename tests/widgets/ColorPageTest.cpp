// The colour picker page: where a starting colour puts the caret and the
// marker, what the user's caret and marker moves change, that placing the
// page from code fires nothing, its layout and its two small images.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/widgets/WidgetFixtures.h"
#include "widgets/tqFrameColorControls.h"
#include "widgets/tqFrameColorPage.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

class ColorPage : public testing::Test {
 protected:
  TFrameColorPage* Make(int32_t Mode) {
    auto* p = new TFrameColorPage(T.Top->CreateChildFrame(), 1, Mode);
    p->SetSize(300, 200);
    return p;
  }
  widgetfix::TStyledTree T;
};

TEST_F(ColorPage, LayoutAtScaleOne) {
  TFrameColorPage* p = Make(4);
  EXPECT_EQ(p->GetWidth(), 216);
  EXPECT_EQ(p->FieldFrame->Width, 180);
  EXPECT_EQ(p->FieldFrame->Height, 180);
  EXPECT_EQ(p->Field->Width, 176);
  EXPECT_EQ(p->Field->Height, 176);
  EXPECT_EQ(p->FieldFrame->GetPosition(), (TPoint{10, 10}));
  EXPECT_EQ(p->Field->GetPosition(), (TPoint{2, 2}));
  // The strip frame sits 15 to the right of the field frame.
  EXPECT_EQ(p->StripFrame->GetPosition(), (TPoint{205, 10}));
  EXPECT_EQ(p->StripFrame->Width, 24);
  EXPECT_EQ(p->Strip->Width, 20);
  EXPECT_EQ(p->Strip->Height, 176);
  // The marker reaches the arrow's width + 3 beyond the strip on each side.
  EXPECT_EQ(p->Marker->MarginX, 11);
  EXPECT_EQ(p->Marker->Width, 42);
  // Too small a page grows to its minimum.
  p->SetSize(100, 50);
  EXPECT_EQ(p->Width, 216);
  EXPECT_EQ(p->Height, 172);
}

TEST_F(ColorPage, StartingColoursPlaceCaretAndMarker) {
  struct {
    int Mode;
    TFColor Color;
    int CaretX, CaretY;
    double Marker, FieldValue;
  } const Cases[] = {
      // Red on the hue page: top-right, marker at the bottom (hue 0).
      {4, MakeFColor(255, 0, 0), 175, 0, 1, 0},
      // A grey on the hue page: hue 0, saturation 0.
      {4, MakeFColor(128, 128, 128), 0, 88 - 1, 1, 0},
      {4, MakeFColor(0, 0, 255), 175, 0, 1 - 240 / 360.0, 240 / 360.0},
      // The brightness page: hue across, saturation up, marker at 1 - b.
      {6, MakeFColor(0, 0, 255), 117, 0, 0, 1},
      {6, MakeFColor(128, 128, 128), 0, 175, 1 - 128 / 255.0, 128 / 255.0},
  };
  for (const auto& C : Cases) {
    TFrameColorPage* p = Make(C.Mode);
    p->InitColor(C.Color);
    EXPECT_EQ(p->Caret->PointX, C.CaretX) << C.Mode << " " << int(C.Color.R);
    EXPECT_EQ(p->Caret->PointY, C.CaretY) << C.Mode << " " << int(C.Color.R);
    EXPECT_DOUBLE_EQ(p->Marker->Position, C.Marker);
    EXPECT_DOUBLE_EQ(p->Field->Value, C.FieldValue);
  }
  // round(175 * (1 - 128/255)) = round(87.16).
  EXPECT_EQ(std::nearbyint(175 * (1 - 128 / 255.0)), 87);
}

TEST_F(ColorPage, GreyOnTheBrightnessPageShowsAGreyRamp) {
  TFrameColorPage* p = Make(6);
  p->InitColor(MakeFColor(90, 90, 90));
  EXPECT_EQ(p->Caret->PointX, 0);
  ASSERT_TRUE(p->Strip->Picture);
  TDirectBitmap* b = p->Strip->Picture->GetDirectBitmap();
  for (int y : {0, 50, 175}) {
    const TFColor c = FColorAToFColor(b->Rows32[static_cast<size_t>(y)][5]);
    EXPECT_EQ(c.R, c.G) << y;
    EXPECT_EQ(c.G, c.B) << y;
  }
  EXPECT_EQ(FColorAToFColor(b->Rows32[0][5]).R, 255);
}

TEST_F(ColorPage, PlacingFromCodeFiresNothing) {
  TFrameColorPage* p = Make(4);
  auto count = widgetfix::CountEvents(p, {fc::fcChanged});
  p->SetColor(MakeFColor(10, 200, 30));
  EXPECT_TRUE(p->SetHSB(100, 0.5, 0.5));
  EXPECT_FALSE(p->SetHSL(100, 0.5, 0.5));
  p->InitColor(MakeFColor(1, 2, 3));
  EXPECT_EQ((*count)[fc::fcChanged], 0);
  EXPECT_FALSE(p->IsUpdating());
  p->EndUpdate();
  p->EndUpdate();
  EXPECT_EQ(p->UpdateCount, 0);
  // Stray inputs are held to the field.
  p->SetHSB(720, 2, std::nan(""));
  EXPECT_GE(p->Marker->Position, 0);
  EXPECT_EQ(p->Caret->PointY, 175);
}

TEST_F(ColorPage, SetColorRoundTripsThroughTheCaret) {
  for (int mode : {4, 6}) {
    TFrameColorPage* p = Make(mode);
    p->SetColor(MakeFColor(40, 160, 220));
    double h, s, b;
    ASSERT_TRUE(p->ColorAtCaret(h, s, b));
    double h0, s0, b0;
    RGBToHSB(MakeFColor(40, 160, 220), h0, s0, b0);
    // The caret is a whole pixel of a 176-pixel field.
    EXPECT_NEAR(h, h0, 360.0 / 175 + 1e-9) << mode;
    EXPECT_NEAR(s, s0, 1.0 / 175 + 1e-9) << mode;
    EXPECT_NEAR(b, b0, 1.0 / 175 + 1e-9) << mode;
  }
}

TEST_F(ColorPage, MarkerAtTheTopOfTheHuePageIsHueZero) {
  TFrameColorPage* p = Make(4);
  auto count = widgetfix::CountEvents(p, {fc::fcChanged});
  p->InitColor(MakeFColor(255, 0, 0));
  p->Marker->SetPosition(0.5);
  EXPECT_DOUBLE_EQ(p->Field->Value, 0.5);
  p->Marker->SetPosition(0);
  EXPECT_EQ(p->Field->Value, 0);
  EXPECT_EQ((*count)[fc::fcChanged], 2);
  // The caret at x = 175 of 176 is saturation 0.994: red within a step.
  EXPECT_EQ(RedOf(p->ColorAtCaretRGB()), 255);
  EXPECT_LE(GreenOf(p->ColorAtCaretRGB()), 2);
  EXPECT_EQ(GreenOf(p->ColorAtCaretRGB()), BlueOf(p->ColorAtCaretRGB()));
  EXPECT_EQ(AlphaOf(p->ColorAtCaretRGB()), 255);
}

TEST_F(ColorPage, TheUserMovesTheCaretAndTheBorderCountsAsTheEdge) {
  TFrameColorPage* p = Make(6);
  p->InitColor(MakeFColor(0, 0, 255));
  auto count = widgetfix::CountEvents(p, {fc::fcChanged});
  // The field starts at (12, 12) in the page, the page at the top's origin.
  T.Press(12 + 88, 12 + 44);
  EXPECT_EQ(p->Caret->PointX, 88);
  EXPECT_EQ(p->Caret->PointY, 44);
  T.Mouse(12 + 100, 12 + 50, fu::fmMove, 0, fu::fsLeft);
  EXPECT_EQ(p->Caret->PointX, 100);
  T.Release(12 + 100, 12 + 50);
  T.Mouse(12 + 10, 12 + 10, fu::fmMove, 0, 0);
  EXPECT_EQ(p->Caret->PointX, 100);
  EXPECT_GE((*count)[fc::fcChanged], 2);
  // The strip follows the colour under the caret.
  EXPECT_DOUBLE_EQ(p->Strip->Component1, 100 / 176.0);
  EXPECT_DOUBLE_EQ(p->Strip->Component2, 1 - 50 / 176.0);
  // Presses on the 2-unit bevel land on the nearest edge.
  struct {
    int X, Y, WantX, WantY;
  } const Border[] = {{11, 60, 0, 60 - 12}, {10 + 179, 60, 176, 60 - 12}, {60, 10, 60 - 12, 0}, {60, 189, 60 - 12, 176}};
  for (const auto& B : Border) {
    T.Click(B.X, B.Y);
    EXPECT_EQ(p->Caret->PointX, B.WantX) << B.X << "," << B.Y;
    EXPECT_EQ(p->Caret->PointY, B.WantY) << B.X << "," << B.Y;
  }
  // A right press does not move it.
  T.Mouse(50, 50, fu::fmDown, 4, fu::fsRight);
  T.Mouse(50, 50, fu::fmUp, 4, 0);
  EXPECT_EQ(p->Caret->PointX, 48);
  EXPECT_EQ(p->Caret->PointY, 176);
}

TEST_F(ColorPage, ImagesFollowTheScale) {
  struct {
    double Scale;
    int Ring, ArrowWidth;
  } const Cases[] = {{1.0, 9, 8}, {1.25, 11, 10}, {1.49, 11, 10}, {1.5, 14, 12}, {2.0, 18, 16}, {3.0, 18, 16}};
  for (const auto& C : Cases) {
    TRefPtr<TImage> ring = TRefPtr<TImage>::Adopt(MakeCaretImage(C.Scale));
    TRefPtr<TImage> arrow = TRefPtr<TImage>::Adopt(MakeArrowImage(C.Scale));
    ASSERT_TRUE(ring && arrow);
    EXPECT_EQ(ring->Width(), C.Ring);
    EXPECT_EQ(ring->Height(), C.Ring);
    EXPECT_EQ(arrow->Width(), C.ArrowWidth);
    EXPECT_EQ(arrow->Height(), C.Ring);
    // The ring is open inside and outside; the arrow's tip is the middle of
    // its right edge.
    TDirectBitmap* r = ring->GetDirectBitmap();
    EXPECT_EQ(AlphaOf(r->Rows32[static_cast<size_t>(C.Ring / 2)][static_cast<size_t>(C.Ring / 2)]), 0);
    EXPECT_EQ(AlphaOf(r->Rows32[0][0]), 0);
    EXPECT_GT(AlphaOf(r->Rows32[0][static_cast<size_t>(C.Ring / 2)]), 128);
    TDirectBitmap* a = arrow->GetDirectBitmap();
    EXPECT_EQ(AlphaOf(a->Rows32[static_cast<size_t>(C.Ring / 2)][static_cast<size_t>(C.ArrowWidth - 1)]), 255);
    EXPECT_EQ(AlphaOf(a->Rows32[0][static_cast<size_t>(C.ArrowWidth - 1)]), 0);
  }
}

TEST_F(ColorPage, MarkerPictureHasAnArrowAtEachEnd) {
  TFrameColorPage* p = Make(4);
  TImage* arrowImage = p->Marker->Arrow.get();
  ASSERT_TRUE(arrowImage);
  TDirectBitmap* arrow = arrowImage->GetDirectBitmap();
  struct {
    int W, H;
  } const Sizes[] = {{30, 21}, {30, 5}, {5, 9}};
  for (const auto& S : Sizes) {
    TRefPtr<TImage> m = TRefPtr<TImage>::Adopt(p->Marker->RenderImage(TPoint{S.W, S.H}));
    ASSERT_TRUE(m);
    TDirectBitmap* b = m->GetDirectBitmap();
    const int top = std::max((S.H - 9) / 2, 0), skip = std::max((9 - S.H) / 2, 0);
    for (int y = 0; y < S.H; ++y)
      for (int x = 0; x < S.W; ++x) {
        const int sx = x < S.W / 2 ? x : S.W - 1 - x;
        const int sy = y - top + skip;
        const TFColorA want = sx < 8 && sy >= 0 && sy < 9 ? arrow->Rows32[size_t(sy)][size_t(sx)] : 0u;
        ASSERT_EQ(b->Rows32[size_t(y)][size_t(x)], want) << S.W << "x" << S.H << " at " << x << "," << y;
      }
  }
}

}  // namespace
