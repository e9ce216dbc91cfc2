// The colour field, the colour strip and the marker bar: what their pictures
// show per space and mode, which setters re-render and fire, the reach of
// the field beyond its edges, and where a press puts the marker.
#include <gtest/gtest.h>

#include <vector>

#include "tests/widgets/WidgetFixtures.h"
#include "widgets/tqFrameColorControls.h"
#include "widgets/tqFrameColorPalette.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

struct TRgb {
  int R, G, B;
};

TFColor PixelOf(TImage* Image, int32_t X, int32_t Y) {
  TDirectBitmap* b = Image->GetDirectBitmap();
  return FColorAToFColor(b->Rows32[static_cast<size_t>(Y)][static_cast<size_t>(X)]);
}

void ExpectNear(const TFColor& Got, TRgb Want, int Tolerance, const char* Where) {
  EXPECT_NEAR(Got.R, Want.R, Tolerance) << Where;
  EXPECT_NEAR(Got.G, Want.G, Tolerance) << Where;
  EXPECT_NEAR(Got.B, Want.B, Tolerance) << Where;
}

// Records the parameter of every Changed event.
class TChangeLog : public TEventHandler {
 public:
  std::vector<int64_t> Params;
  void HandleEvent(TRefObject*, uint32_t Id, int64_t Param) override {
    if (Id == fc::fcChanged) Params.push_back(Param);
  }
};

class ColorPalette : public testing::Test {
 protected:
  TFrameColorPalette* Field(int32_t Space, int32_t Mode, double Value) {
    auto* f = new TFrameColorPalette(T.Top->CreateChildFrame());
    f->SetSize(128, 128);
    f->SetSpace(Space);
    f->SetMode(Mode);
    f->SetValue(Value);
    return f;
  }
  TRefPtr<TChangeLog> Listen(TFrameControl* C) {
    auto log = MakeRef<TChangeLog>();
    C->GetEvents()->AddHandler(fc::fcChanged, log.get());
    return log;
  }
  widgetfix::TStyledTree T;
};

TEST_F(ColorPalette, HueFieldShowsSaturationAcrossAndBrightnessUp) {
  TFrameColorPalette* f = Field(1, 4, 0);
  ASSERT_TRUE(f->Picture);
  ASSERT_EQ(f->Picture->Width(), 128);
  ExpectNear(PixelOf(f->Picture.get(), 127, 0), {255, 0, 0}, 3, "top right");
  ExpectNear(PixelOf(f->Picture.get(), 0, 0), {255, 255, 255}, 0, "top left");
  // The bottom row is y = 1/128: nearly black, never black.
  const TFColor bottom = PixelOf(f->Picture.get(), 0, 127);
  EXPECT_GT(bottom.R, 0);
  EXPECT_LE(bottom.R, 3);
  EXPECT_EQ(PixelOf(f->Picture.get(), 127, 127).G, 0);
  EXPECT_GT(PixelOf(f->Picture.get(), 127, 127).R, 0);
}

TEST_F(ColorPalette, FieldPicturesPerSpaceAndMode) {
  struct {
    int Space, Mode;
    double Value;
    int X, Y;
    TRgb Want;
  } const Cases[] = {
      // RGB: the fixed byte, x and y bytes (column 64 of 128 is x = 0.5).
      {0, 0, 1, 64, 0, {255, 128, 255}},
      {0, 1, 0, 0, 0, {0, 0, 255}},
      {0, 2, 0.5, 64, 64, {128, 128, 128}},
      // Brightness field: hue across, saturation up, the value fixed.
      {1, 6, 1, 0, 0, {255, 0, 0}},
      {1, 6, 0.5, 0, 127, {128, 127, 127}},
      // Saturation field: hue across, brightness up.
      {1, 5, 0, 64, 0, {255, 255, 255}},
      // HSL lightness 0.5, full saturation at the top: pure hues.
      {2, 7, 0.5, 0, 0, {255, 0, 0}},
      {2, 4, 1.0 / 3, 127, 64, {0, 255, 0}},
      // A hue value at or past 1 is a full turn: red again.
      {1, 4, 1, 127, 0, {255, 0, 0}},
  };
  for (const auto& C : Cases) {
    TFrameColorPalette* f = Field(C.Space, C.Mode, C.Value);
    ASSERT_EQ(f->Mode, C.Mode);
    ASSERT_TRUE(f->Picture);
    ExpectNear(PixelOf(f->Picture.get(), C.X, C.Y), C.Want, 3, "field");
    EXPECT_EQ(AlphaOf(f->Picture->GetDirectBitmap()->Rows32[0][0]), 255);
  }
}

TEST_F(ColorPalette, FieldSpaceCorrectsItsModeAndInvalidModesAreRefused) {
  TFrameColorPalette* f = Field(1, 6, 0);
  auto log = Listen(f);
  f->SetSpace(0);
  EXPECT_EQ(f->Mode, 2);
  EXPECT_EQ(log->Params.size(), 1u);
  f->SetSpace(2);
  EXPECT_EQ(f->Mode, 7);
  f->SetSpace(1);
  EXPECT_EQ(f->Mode, 6);
  log->Params.clear();
  // Refused: no change and no event.
  for (int m : {7, 3, 0, 2, -1, 8}) {
    f->SetMode(m);
    EXPECT_EQ(f->Mode, 6) << m;
  }
  EXPECT_TRUE(log->Params.empty());
  f->SetSpace(0);
  log->Params.clear();
  for (int m : {4, 5, 6, 7}) f->SetMode(m);
  EXPECT_EQ(f->Mode, 2);
  EXPECT_TRUE(log->Params.empty());
}

TEST_F(ColorPalette, FieldRendersOnlyForANewValueOrSize) {
  TFrameColorPalette* f = Field(1, 4, 0.25);
  auto log = Listen(f);
  TImage* first = f->Picture.get();
  f->SetValue(0.25);
  f->SetSize(128, 128);
  EXPECT_EQ(f->Picture.get(), first);
  EXPECT_TRUE(log->Params.empty());
  f->SetValue(0.5);
  ASSERT_EQ(log->Params.size(), 1u);
  // The value's event names the field.
  EXPECT_EQ(log->Params[0], static_cast<int64_t>(reinterpret_cast<intptr_t>(f)));
  f->SetSize(150, 150);
  ASSERT_TRUE(f->Picture);
  EXPECT_EQ(f->Picture->Width(), 150);
  // Never smaller than 128, always square at least.
  f->SetSize(40, 10);
  EXPECT_EQ(f->Width, 128);
  EXPECT_EQ(f->Height, 128);
  f->SetSize(200, 10);
  EXPECT_EQ(f->Height, 200);
}

TEST_F(ColorPalette, FieldReachesFiveUnitsBeyondItsEdges) {
  TFrameColorPalette* f = Field(1, 4, 0);
  struct {
    int X, Y;
    bool Inside;
  } const Cases[] = {{-3, 10, true},   {-5, 10, true},  {-6, 10, false}, {132, 10, true},
                     {133, 10, false}, {10, -5, true},  {10, 133, false}, {-5, -5, true}};
  for (const auto& C : Cases) EXPECT_EQ(f->PtInControl(C.X, C.Y), C.Inside) << C.X << "," << C.Y;
}

TEST_F(ColorPalette, VerticalHueStripShowsRedAtBothEnds) {
  auto* s = new TFrameColorLineEx(T.Top->CreateChildFrame());
  s->SetVertical(true);
  s->SetSpace(1);
  EXPECT_EQ(s->Mode, 4);
  s->SetComponent1(1);
  s->SetComponent2(1);
  s->SetSize(20, 128);
  EXPECT_EQ(s->Width, 20);
  ASSERT_TRUE(s->Picture);
  ExpectNear(PixelOf(s->Picture.get(), 0, 0), {255, 0, 0}, 0, "top");
  ExpectNear(PixelOf(s->Picture.get(), 19, 127), {255, 0, 0}, 12, "bottom");
  // A third of the way up is green.
  ExpectNear(PixelOf(s->Picture.get(), 10, 128 - 43), {0, 255, 0}, 12, "green");
  // Every row is one colour.
  EXPECT_EQ(PixelOf(s->Picture.get(), 0, 60), PixelOf(s->Picture.get(), 19, 60));
}

TEST_F(ColorPalette, StripComponentsAndColoursPerMode) {
  auto* s = new TFrameColorLineEx(T.Top->CreateChildFrame());
  s->SetSize(128, 20);
  struct {
    int Space, Mode;
    double C1, C2;
    int X;
    double W1, W2, W3;
    TRgb Want;
  } const Cases[] = {
      {0, 0, 0.5, 1, 64, 128, 128, 255, {128, 128, 255}},
      {0, 1, 0, 1, 0, 0, 0, 255, {0, 0, 255}},
      {0, 2, 1, 0, 127, 255, 0, 253, {255, 0, 253}},
      {1, 5, 0.5, 1, 64, 180, 0.5, 1, {128, 255, 255}},
      {1, 6, 0, 1, 0, 0, 1, 0, {0, 0, 0}},
      // A negative hue component is no hue: a grey.
      {1, 6, -1, 1, 64, -1, 1, 0.5, {0, 0, 0}},
      {2, 7, 0, 1, 64, 0, 1, 0.5, {255, 0, 0}},
  };
  for (const auto& C : Cases) {
    s->SetSpace(C.Space);
    s->SetMode(C.Mode);
    ASSERT_EQ(s->Mode, C.Mode);
    s->SetComponent1(C.C1);
    s->SetComponent2(C.C2);
    double c1, c2, c3;
    s->ComponentsAt(C.X, 0, c1, c2, c3);
    EXPECT_NEAR(c1, C.W1, 1e-9) << C.Space << "/" << C.Mode;
    EXPECT_NEAR(c2, C.W2, 1e-9);
    EXPECT_NEAR(c3, C.W3, 1e-9);
    ExpectNear(s->ColorAt(C.X, 0), C.Want, 0, "strip");
    // Horizontal strips repeat the first row.
    ASSERT_TRUE(s->Picture);
    EXPECT_EQ(PixelOf(s->Picture.get(), C.X, 19), s->ColorAt(C.X, 0));
  }
}

TEST_F(ColorPalette, StripSettersFireAndComponentsAlwaysRender) {
  auto* s = new TFrameColorLineEx(T.Top->CreateChildFrame());
  s->SetSize(128, 20);
  auto log = Listen(s);
  TImage* before = s->Picture.get();
  s->SetComponent1(0);
  EXPECT_NE(s->Picture.get(), before);
  s->SetVertical(false);
  s->SetMode(0);
  s->SetMode(4);  // not valid in RGB
  EXPECT_EQ(s->Mode, 0);
  EXPECT_EQ(log->Params.size(), 1u);
  s->SetMode(2);
  s->SetSpace(2);
  EXPECT_EQ(s->Mode, 4);
  s->SetSpace(0);
  EXPECT_EQ(s->Mode, 0);
  EXPECT_EQ(log->Params.size(), 4u);
}

class ColorBar : public ColorPalette {
 protected:
  void SetUp() override {
    Strip = new TFrameColorLineEx(T.Top->CreateChildFrame());
    Strip->SetVertical(true);
    Strip->SetSize(20, 128);
    Strip->SetPosition(50, 40);
    Bar = new TFrameColorBar(Strip->CreateChildFrame());
    Bar->SetOrientation(1);
  }
  TFrameColorLineEx* Strip = nullptr;
  TFrameColorBar* Bar = nullptr;
};

TEST_F(ColorBar, CoversItsParentWithTheMargins) {
  EXPECT_EQ(Bar->Width, 20);
  EXPECT_EQ(Bar->Height, 128);
  Bar->SetMargins(11, -4);
  EXPECT_EQ(Bar->MarginY, 0);
  EXPECT_EQ(Bar->GetPosition().X, -11);
  EXPECT_EQ(Bar->Width, 42);
  Strip->SetSize(20, 200);
  EXPECT_EQ(Bar->Height, 200);
  // Orientation 1: the marker is as high as the bar is wide.
  Bar->SetPosition(0.5);
  EXPECT_EQ(Bar->MarkerSize().X, 42);
  const TRect r = Bar->MarkerRect();
  EXPECT_EQ(r.Top, 100 - 21);
  EXPECT_EQ(r.Left, 0);
  EXPECT_EQ(r.Bottom - r.Top, 42);
}

TEST_F(ColorBar, PressesBeyondTheParentGiveTheEnds) {
  Bar->SetMargins(4, 10);
  // The strip is at (50, 40) in the top control; the bar reaches 10 beyond.
  struct {
    int Y;
    double Want;
  } const Cases[] = {{40 + 128 + 6, 1.0}, {40 - 7, 0.0}, {40 + 64, 0.5}, {40 + 32, 0.25}};
  for (const auto& C : Cases) {
    Bar->Position = -9;
    T.Press(60, C.Y);
    T.Release(60, C.Y);
    EXPECT_EQ(Bar->Position, C.Want) << C.Y;
  }
  // A drag with the button held follows the pointer, clamped.
  T.Press(60, 40 + 64);
  T.Mouse(60, 40 + 96, fu::fmMove, 0, fu::fsLeft);
  EXPECT_EQ(Bar->Position, 0.75);
  T.Mouse(60, 40 + 135, fu::fmMove, 0, fu::fsLeft);
  EXPECT_EQ(Bar->Position, 1.0);
  T.Release(60, 40 + 135);
  // A move without the button changes nothing.
  T.Mouse(60, 40 + 64, fu::fmMove, 0, 0);
  EXPECT_EQ(Bar->Position, 1.0);
}

TEST_F(ColorBar, SetPositionFiresEvenWhenUnchanged) {
  auto log = Listen(Bar);
  Bar->SetPosition(0.3);
  Bar->SetPosition(0.3);
  EXPECT_EQ(log->Params.size(), 2u);
  EXPECT_EQ(log->Params[0], 0);
}

TEST_F(ColorBar, BaseMarkerIsABlackMiddleRow) {
  TImage* m = Bar->RenderImage(TPoint{6, 5});
  ASSERT_TRUE(m);
  TDirectBitmap* b = m->GetDirectBitmap();
  EXPECT_EQ(b->Rows32[2][3], MakeFColorA(0, 0, 0, 255));
  EXPECT_EQ(AlphaOf(b->Rows32[1][3]), 0);
  EXPECT_EQ(AlphaOf(b->Rows32[3][0]), 0);
  TRefObject::Free(m);
  EXPECT_EQ(Bar->RenderImage(TPoint{0, 5}), nullptr);
}

}  // namespace
