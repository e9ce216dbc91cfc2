/*
 * Renders small scenes through the real drawer into a 320 x 240 output and checks the pixels that
 * come back, together with the drawer's own bookkeeping. A test builds items or drawing
 * parameters, hands a callback to Frame and reads the returned bitmap by row and column. Colours
 * are 32-bit ARGB, and Near allows a small rounding error where blending or texture lookups are
 * involved. Tests that care about cleanup also look at the target pools, the shader and blur
 * stacks and the layer pointers, since a pass has to return what it borrowed. Layer, motion and
 * opacity calls come in pairs, so the callbacks keep the begin, draw, end order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "render3d/draw/DrawManagerKernels.h"
#include "render3d/transitions/ColorGradeGenerator.h"
#include "filters/tqKivEffects.h"
#include "tests/render3d/DrawFxFixture.h"

namespace {

using namespace drawfx;

using Effects = FxDrawer;

// Red ends at 150 and green starts at 100, so the pixel (120, 120) lies in both boxes. With the
// opacity applied to the finished layer, green hides red there and white turns into 99FF99.
// Blending the children one by one would first give FF9999 and then about 99C25C, which is what
// this test rules out.
TEST_F(Effects, AGroupAtFortyPercentCompositesItsChildrenAsOneLayer) {
  auto group = MakeRef<TFxItem>();
  group->Nested = true;
  group->Opacity = 40;
  auto red = BoxItem(0xFFFF0000u, TFloatRect{20, 20, 150, 150});
  auto green = BoxItem(0xFF00FF00u, TFloatRect{100, 100, 250, 200});
  group->OnDraw = [&](T3DDrawer* d) {
    d->DrawItem(red.get());
    d->DrawItem(green.get());
  };
  auto out = Frame([&](T3DDrawer* d) { d->DrawItem(group.get()); }, 0xFFFFFFFFu);
  EXPECT_TRUE(Near(0xFF99FF99u, out->Row32(120)[120])) << "the overlap shows no red";
  EXPECT_TRUE(Near(0xFFFF9999u, out->Row32(50)[50]));
  EXPECT_TRUE(Near(0xFF99FF99u, out->Row32(180)[200]));
  EXPECT_EQ(0xFFFFFFFFu, out->Row32(10)[300]);
  // trunc(40 x 2.55) is 102: white under red keeps 255 - 102 of its green.
  EXPECT_EQ(153, Channel(out->Row32(50)[50], 8));
}

TEST_F(Effects, GradingTakesTheGroupPassAtFullOpacityAndSamplesTheCubeAtItsTexelCentres) {
  const struct {
    int32_t N;
    float Amount;
    uint32_t Colour, Want;
  } cases[] = {
      {64, 0, 0xFF000000u, 0xFF000000u}, {64, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, {64, 0, 0xFF2878C8u, 0xFF2878C8u},
      {64, 0, 0xFF04080Cu, 0xFF04080Cu}, {32, 0, 0xFF000000u, 0xFF000000u}, {32, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {32, 0, 0xFF2878C8u, 0xFF2878C8u}, {64, 1, 0xFF2878C8u, 0xFFD78737u}, {64, 0.5f, 0xFF2878C8u, 0xFF808080u},
  };
  // The first lookup leaves a colour alone and the second inverts it, so the amount is visible as
  // a mix of the two. For 2878C8, amount 1 gives 255 - 40, 255 - 120 and 255 - 200, that is
  // D78737. Amount 0.5 gives 127.5 in every channel, whatever the input, which the tolerance of 1
  // accepts as 808080.
  for (const auto& c : cases) {
    auto identity = MakeRef<TFxCube>(Screen.get(), c.N, Identity);
    auto inverse = MakeRef<TFxCube>(Screen.get(), c.N, Invert);
    auto item = BoxItem(c.Colour, TFloatRect{0, 0, 100, 100});
    // The item is neither nested nor given an opacity here. Grading alone has to send it through
    // an intermediate target, which the free list check below confirms.
    item->Grading = true;
    item->Grade = TColorGradeParams{c.Amount, identity.get(), inverse.get(), 1};
    auto out = Frame([&](T3DDrawer* d) { d->DrawItem(item.get()); });
    EXPECT_FALSE(D->MainPool->FreeList.empty()) << "a target was taken and given back";
    // Black and white stay exact: 0 and 1 land on the outer texel centres.
    const int tolerance = (c.Colour == 0xFF000000u || c.Colour == 0xFFFFFFFFu) ? 0 : 1;
    EXPECT_TRUE(Near(c.Want, out->Row32(50)[50], tolerance)) << "N " << c.N << " amount " << c.Amount;
    // Outside the box the output must stay transparent black. A grade run over cleared pixels
    // would let the inverse lookup turn them white.
    EXPECT_EQ(0u, out->Row32(150)[150]);
  }
}

TEST_F(Effects, CurvesAreReadAlongTheirFirstRow) {
  auto identity = MakeRef<TFxCurves>(Screen.get(), Identity);
  auto inverse = MakeRef<TFxCurves>(Screen.get(), Invert);
  const struct {
    float Amount;
    uint32_t Colour, Want;
  } cases[] = {{0, 0xFF2878C8u, 0xFF2878C8u},
               {1, 0xFF2878C8u, 0xFFD78737u},
               {0.5f, 0xFF10E070u, 0xFF808080u},
               {0, 0xFF000000u, 0xFF000000u},
               {0, 0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    auto item = BoxItem(c.Colour, TFloatRect{0, 0, 100, 100});
    item->Grading = true;
    // The last member selects the kind of lookup: 2 reads the textures as curves, where the cube
    // tests pass 1. It has to agree with the textures given.
    item->Grade = TColorGradeParams{c.Amount, identity.get(), inverse.get(), 2};
    auto out = Frame([&](T3DDrawer* d) { d->DrawItem(item.get()); });
    EXPECT_TRUE(Near(c.Want, out->Row32(50)[50])) << c.Amount;
  }
}

TEST_F(Effects, ImagesPushTheGradingAndHeightMapKernels) {
  auto identity = MakeRef<TFxCube>(Screen.get(), 64, Identity);
  auto inverse = MakeRef<TFxCube>(Screen.get(), 64, Invert);
  // The same input colour as in the cube test, so a full grade with the inverse lookup must again
  // give D78737, this time through the image path.
  auto straight = NewBitmap(32, 32, [](int32_t, int32_t) { return 0xFF2878C8u; });
  auto image = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(straight.get(), false, u"s.png"));
  // A height map whose blue rises along x by 8 per pixel: the normal leans
  // to the left (red below the middle), not up or down.
  auto heights = NewBitmap(32, 32, [](int32_t x, int32_t) { return 0xFF000000u | static_cast<uint32_t>(8 * x); });
  auto heightImage = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(heights.get(), false, u"h.png"));
  auto flat = NewBitmap(32, 32, [](int32_t, int32_t) { return 0xFF0000C8u; });
  auto flatImage = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(flat.get(), false, u"f.png"));
  auto out = Frame([&](T3DDrawer* d) {
    TImageDrawParams p;
    // Turns filtering off for the graded image. The height map images below keep the default,
    // because their kernel needs values from between the texels.
    p.Smooth = 0;
    p.GradeKind = 1;
    p.GradeAmount = 1;
    p.GradeTexture1 = identity.get();
    p.GradeTexture2 = inverse.get();
    d->DrawImage(image.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p);
    TImageDrawParams h;  // filtered: the kernel samples between texels
    h.ImageKind = 2;
    d->DrawImage(flatImage.get(), T3DPoint{100, 0, 0}, TFloatPoint{0, 0}, UnitX, UnitY, h);
    d->DrawImage(heightImage.get(), T3DPoint{200, 0, 0}, TFloatPoint{0, 0}, UnitX, UnitY, h);
  });
  EXPECT_TRUE(Near(0xFFD78737u, out->Row32(16)[16]));
  EXPECT_TRUE(Near(0xFF8080FFu, out->Row32(16)[116])) << "a flat height map is the flat normal";
  // Column 216 is texel 16 of the image placed at x = 200, in the middle of the ramp and away from
  // its borders. Blue stays within a byte across the whole image, as 8 x 31 is 248, so no
  // wrap-around disturbs the slope.
  const uint32_t leaning = out->Row32(16)[216];
  EXPECT_LT(Channel(leaning, 16), 100);
  EXPECT_NEAR(128, Channel(leaning, 8), 1);
}

// Blur filters that record how they were set up and draw the input as it
// is.
class TRecBlur : public IBlurFilter {
 public:
  explicit TRecBlur(T3DScreen* screen) : Screen(screen) {}
  T3DScreen* Screen;
  // The starting values here and in the class below are ones the tests do not expect, such as -1
  // for the radius. A SetParams call that never came then shows up as a failure and does not pass
  // by luck.
  double GivenRadius = -1;
  TRect Bounds;
  TFloatRect Clip;
  bool Expanded = false, FullResolution = false, ClipView = false;
  int Applies = 0;
  void Prepare() override {}
  void SetParams(double radius, const TRect& bounds, const TFloatRect& clip, bool expanded, bool full,
                 bool clipView) override {
    GivenRadius = radius, Bounds = bounds, Clip = clip;
    Expanded = expanded, FullResolution = full, ClipView = clipView;
  }
  void Apply(TCustomTexture* source, const T3DViewParams& view) override {
    ++Applies;
    // Copying the source as it is keeps the output predictable: a test can compare pixels exactly
    // and still know from the counter that the filter ran.
    DrawTargetUnfiltered(Screen, source, view);
  }
};
class TRecDirectionBlur : public IDirectionBlurFilter {
 public:
  explicit TRecDirectionBlur(T3DScreen* screen) : Screen(screen) {}
  T3DScreen* Screen;
  int Setups = 0, Applies = 0;
  uint8_t Mode = 255;
  double Bokeh = 0;
  // Half starts as true because the tests expect false, so the check passes only if SetParams has
  // really been called.
  bool Half = true, EdgeExtend = false;
  void Prepare() override {}
  void SetParams(double, const TRect&, const TFloatRect&, uint8_t mode, double bokeh, double, bool half,
                 bool edgeExtend, bool) override {
    ++Setups;
    Mode = mode, Bokeh = bokeh, Half = half, EdgeExtend = edgeExtend;
  }
  void Apply(TCustomTexture* source, const T3DViewParams& view) override {
    ++Applies;
    DrawTargetUnfiltered(Screen, source, view);
  }
};

TEST_F(Effects, TheBlurModeChoosesTheFilterItsKindAndFlags) {
  // Modes 0 and 1 belong to the plain blur, where Flag1 is the expected Expanded value. Modes 2 to
  // 5 belong to the direction blur, where Kind is the mode it must receive and Flag2 the edge
  // extension. The numbers are remapped on the way: item mode 3 arrives as 0 and item mode 4 as 3.
  // Kind and Flag2 are not checked for the first two rows.
  const struct {
    int32_t Mode;
    bool Direction, Flag1;
    int32_t Kind;
    bool Flag2;
  } cases[] = {{0, false, false, 0, false}, {1, false, true, 0, false}, {2, true, false, 2, true},
               {3, true, false, 0, true},   {4, true, false, 3, false}, {5, true, false, 4, false}};
  for (const auto& c : cases) {
    auto blur = MakeRef<TRecBlur>(Screen.get());
    auto direction = MakeRef<TRecDirectionBlur>(Screen.get());
    // Both filters are replaced for each case, so the counters start at zero and a call to the
    // wrong one is seen.
    D->BlurFilter = blur;
    D->DirectionBlurFilter = direction;
    auto item = BoxItem(0xFF3060C0u, TFloatRect{40, 30, 140, 80});
    item->Blur = 2;
    item->BlurMode = c.Mode;
    auto out = Frame([&](T3DDrawer* d) { d->DrawItem(item.get()); });
    // The item is drawn once, into the target. A second draw would mean that it was also painted
    // directly.
    EXPECT_EQ(1, item->Draws) << c.Mode;
    EXPECT_EQ(0xFF3060C0u, out->Row32(50)[60]) << "the recording filter draws the target unblurred";
    EXPECT_EQ(0u, out->Row32(150)[200]);
    EXPECT_EQ(c.Direction ? 0 : 1, blur->Applies) << c.Mode;
    EXPECT_EQ(c.Direction ? 1 : 0, direction->Applies) << c.Mode;
    if (!c.Direction) {
      EXPECT_EQ(c.Flag1, blur->Expanded) << c.Mode;
      EXPECT_FALSE(blur->FullResolution);
      // An item's blur of 2 reaches the filter as 0.002, a thousandth of it. EndBlurLayer hands
      // its radius over unscaled, as the blur layer test shows with 8.
      EXPECT_DOUBLE_EQ(0.002, blur->GivenRadius);
      // The bounds are the box itself, without any margin added for the blur, while the clip runs
      // to the right edge of the output.
      EXPECT_EQ((TRect{40, 30, 140, 80}), blur->Bounds);
      EXPECT_FLOAT_EQ(320, blur->Clip.Right);
    } else {
      EXPECT_EQ(c.Kind, direction->Mode) << c.Mode;
      EXPECT_EQ(c.Flag2, direction->EdgeExtend) << c.Mode;
      EXPECT_FALSE(direction->Half);
      EXPECT_DOUBLE_EQ(0.5, direction->Bokeh);
    }
  }
  // A mode above 5 has no filter: the item is drawn unblurred.
  auto direction = MakeRef<TRecDirectionBlur>(Screen.get());
  D->DirectionBlurFilter = direction;
  auto item = BoxItem(0xFF3060C0u, TFloatRect{40, 30, 140, 80});
  item->Blur = 2;
  item->BlurMode = 6;
  auto out = Frame([&](T3DDrawer* d) { d->DrawItem(item.get()); });
  EXPECT_EQ(0, direction->Setups);
  EXPECT_EQ(0, direction->Applies);
  EXPECT_EQ(0xFF3060C0u, out->Row32(50)[60]);
}

// A filter sets pixel shaders of its own and leaves none; a shader the
// drawer had on its stack is the renderer's again afterwards.
TEST_F(Effects, AFilterLeavesTheDrawersShaderInPlace) {
  class TShaderlessBlur : public TRecBlur {
   public:
    using TRecBlur::TRecBlur;
    void Apply(TCustomTexture* source, const T3DViewParams& view) override {
      TRecBlur::Apply(source, view);
      // Leaves the renderer without a draw operator, as a real filter does when it finishes. The
      // drawer then has to select its own shader again.
      Screen->Renderer->SetDrawOperator(nullptr);
    }
  };
  // SelectedOperator is read from the DirectX 11 renderer class, so the test needs the concrete
  // type and stops if the screen uses another one.
  auto* renderer = dynamic_cast<TDX11Renderer*>(Screen->Renderer.get());
  ASSERT_NE(nullptr, renderer);
  D->BlurFilter = MakeRef<TShaderlessBlur>(Screen.get());
  auto item = BoxItem(0xFF3060C0u, TFloatRect{40, 30, 140, 80});
  item->Blur = 2;
  Frame([&](T3DDrawer* d) {
    d->SetPixelShader(d->Premul4.get());
    TDX11DrawOperator* before = renderer->SelectedOperator;
    // Inside a lambda an ASSERT returns from the lambda only. Without this check, two null
    // pointers would compare equal below and the test would prove nothing.
    ASSERT_NE(nullptr, before);
    d->DrawItem(item.get());
    EXPECT_EQ(before, renderer->SelectedOperator) << "an item's blur";
    d->BeginBlurLayer();
    d->EndBlurLayer(4, false);
    EXPECT_EQ(before, renderer->SelectedOperator) << "the blur layer";
    // Takes off the shader set at the start of the callback, so that the frame does not end with
    // it still in use.
    d->SetPixelShader(nullptr);
  });
}

TEST_F(Effects, TheBlurLayerClipsToTheViewOrReachesTheWholeOutput) {
  for (const bool whole : {false, true}) {
    auto blur = MakeRef<TRecBlur>(Screen.get());
    D->BlurFilter = blur;
    Frame([&](T3DDrawer* d) {
      T3DViewParams full;
      Screen->GetView(full);
      T3DViewParams part = full;
      // The view size equals the rectangle's extent, 280 - 40 by 200 - 30, so one unit stays one
      // pixel and only the position and the clip differ from the full view.
      part.ViewRect = TFloatRect{40, 30, 280, 200};
      part.ViewSize = TFloatPoint{240, 170};
      Screen->SetView(part);
      // The screen and the drawer each hold a view, and both must be changed together. Both are
      // put back before the callback returns, because Frame still has to finish with the full
      // view.
      d->View = part;
      d->BeginBlurLayer();
      d->BeginBlurLayer();  // a second begin while one is active does nothing
      TBoxParams p;
      p.Width = 50;
      p.Height = 20;
      d->DrawBox(T3DPoint{10, 10, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p);
      d->EndBlurLayer(8, whole);
      EXPECT_EQ(nullptr, d->BlurLayer.get());
      Screen->SetView(full);
      d->View = full;
    });
    // One Apply for two begins and one end: the second begin neither opened another layer nor left
    // one behind.
    EXPECT_EQ(1, blur->Applies);
    EXPECT_DOUBLE_EQ(8, blur->GivenRadius);
    EXPECT_FALSE(blur->Expanded);
    const TFloatRect want = whole ? TFloatRect{0, 0, 320, 240} : TFloatRect{40, 30, 280, 200};
    EXPECT_FLOAT_EQ(want.Left, blur->Clip.Left) << whole;
    EXPECT_FLOAT_EQ(want.Top, blur->Clip.Top) << whole;
    EXPECT_FLOAT_EQ(want.Right, blur->Clip.Right) << whole;
    EXPECT_FLOAT_EQ(want.Bottom, blur->Clip.Bottom) << whole;
    EXPECT_FALSE(blur->Bounds.IsEmpty()) << "the box grew the layer's bounds";
  }
}

// Two greys side by side inside the fitted slide area, transparent around.
TRefPtr<TFxItem> StepItem(float left, float right, float height) {
  auto item = MakeRef<TFxItem>();
  // Captures by value, since the item draws long after left, right and height have gone out of
  // scope. The step lies halfway: for 0 to 240 the first grey covers 0 to 120 and the second 120
  // to 240.
  item->OnDraw = [=](T3DDrawer* d) {
    TBoxParams p;
    p.Height = height;
    p.Width = (right - left) / 2;
    p.Color1 = 0xFF646464u;
    d->DrawBox(T3DPoint{left, 0, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p);
    p.Color1 = 0xFFA0A0A0u;
    d->DrawBox(T3DPoint{left + p.Width, 0, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p);
  };
  return item;
}

TEST_F(Effects, SharpeningKeepsItsSamplesInsideTheFittedRectangle) {
  // The slide is 240 x 240 units in a 320 x 240 output: it fills x 40 to
  // 280, with transparent bands left and right.
  T3DViewParams slide = ScreenView();
  slide.ViewRect = TFloatRect{40, 0, 280, 240};
  slide.ViewSize = TFloatPoint{240, 240};
  slide.Center = TFloatPoint{40, 0};
  auto plain = StepItem(0, 240, 240);
  auto sharp = StepItem(0, 240, 240);
  sharp->Blur = -10000;  // strength 100, the kernel's factor 1
  auto a = Frame([&](T3DDrawer* d) { d->Draw(plain.get(), slide); });

  auto b = Frame([&](T3DDrawer* d) { d->Draw(sharp.get(), slide); });
  // These three checks establish the baseline. Column 39 is the last transparent one, and 40 and
  // 279 are the outermost columns of the slide. If the fitted area moved, the comparisons with the
  // sharpened picture would look at the wrong pixels. The step itself is at 40 + 120 = 160.
  ASSERT_EQ(0u, a->Row32(100)[39]);
  ASSERT_EQ(0xFF646464u, a->Row32(100)[40]);
  ASSERT_EQ(0xFFA0A0A0u, a->Row32(100)[279]);
  // The intermediate target must not stay attached to the item once the draw is over.
  EXPECT_EQ(nullptr, sharp->EffectTarget.get());
  // The edge pixels next to the transparent bands stay as drawn.
  EXPECT_TRUE(Near(0xFF646464u, b->Row32(100)[40]));
  EXPECT_TRUE(Near(0xFFA0A0A0u, b->Row32(100)[279]));
  EXPECT_EQ(0u, b->Row32(100)[39]);
  // The step between the greys is sharpened: darker before, lighter after.
  EXPECT_LT(Channel(b->Row32(100)[159], 0), 0x64);
  EXPECT_GT(Channel(b->Row32(100)[160], 0), 0xA0);
}

TEST_F(Effects, TheSlideLayerSharpensWhatWasDrawnBetweenItsCalls) {
  T3DViewParams view = ScreenView();
  auto step = StepItem(0, 320, 240);
  // Strength 0 must give the greys back exactly, so the detour through the layer costs no
  // precision. Strength 100 must push columns 159 and 160 apart, on either side of the step at 320
  // / 2.
  for (const float strength : {0.0f, 100.0f}) {
    auto out = Frame([&](T3DDrawer* d) {
      d->BeginSlideLayer();
      d->Draw(step.get(), view);
      d->EndSlideLayer(strength);
      EXPECT_EQ(nullptr, d->SlideLayer.get());
    });
    if (strength == 0) {
      EXPECT_EQ(0xFF646464u, out->Row32(100)[159]);
      EXPECT_EQ(0xFFA0A0A0u, out->Row32(100)[160]);
    } else {
      EXPECT_LT(Channel(out->Row32(100)[159], 0), 0x64);
      EXPECT_GT(Channel(out->Row32(100)[160], 0), 0xA0);
      // The leftmost column has no neighbour on its left. It must keep its grey, so nothing from
      // beyond the edge may be mixed in.
      EXPECT_TRUE(Near(0xFF646464u, out->Row32(100)[0]));
    }
  }
}

// Covers the whole output with one colour. The tests pass opaque colours, so each call fully
// replaces what was drawn before it.
void Fill(T3DDrawer* d, uint32_t colour) {
  TBoxParams p;
  p.Color1 = colour;
  p.Width = 320;
  p.Height = 240;
  d->DrawBox(T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p);
}

TEST_F(Effects, MotionBlurAveragesItsSubFramesAndKeepsASingleOneExact) {
  const struct {
    std::vector<uint32_t> Frames;
    double Base;
    uint32_t Want;
    int Tolerance;
  } cases[] = {
      {{0xFF2596C9u}, 3, 0xFF2596C9u, 0},  // (1/3, 3): the frame as it was drawn
      {{0xFF2596C9u}, 1, 0xFF2596C9u, 0},
      {{0xFF000000u, 0xFF404040u, 0xFF808080u, 0xFFC0C0C0u}, 4, 0xFF606060u, 1},
      {{0xFF000000u, 0xFF404040u, 0xFF808080u, 0xFFC0C0C0u}, 5, 0xFF606060u, 1},
  };
  for (const auto& c : cases) {
    // Every sub-frame is weighted with 1 / Base, and Base need not equal the number of frames. The
    // last call therefore also passes Base / n to bring the sum back to an average. For four
    // frames and base 5, (0 + 64 + 128 + 192) / 5 is 76.8, and 76.8 x 5 / 4 is 96, the expected
    // 0x60.
    const double w = 1 / c.Base, n = static_cast<double>(c.Frames.size());
    auto out = Frame([&](T3DDrawer* d) {
      d->BeginMotionFrame();
      for (size_t i = 0; i < c.Frames.size(); ++i) {
        Fill(d, c.Frames[i]);
        // Only the last sub-frame carries the correcting factor; the others pass 1. Applying it
        // earlier would scale part of the sum more than once.
        d->AccumulateMotionFrame(w, i + 1 < c.Frames.size() ? 1 : c.Base / n);
      }
      d->EndMotionBlur();
      // Both motion targets must be let go at the end, or the next frame would begin with a
      // leftover sum.
      EXPECT_EQ(nullptr, d->MotionFrame.get());
      EXPECT_EQ(nullptr, d->MotionAccum.get());
    });
    EXPECT_TRUE(Near(c.Want, out->Row32(120)[160], c.Tolerance)) << c.Frames.size() << " frames, base " << c.Base;
  }
  // Ended without any accumulation, the frame itself is shown.
  auto out = Frame([&](T3DDrawer* d) {
    d->BeginMotionFrame();
    Fill(d, 0xFF2596C9u);
    d->EndMotionBlur();
  });
  EXPECT_EQ(0xFF2596C9u, out->Row32(120)[160]);
  EXPECT_EQ(tkRenderTarget64, D->MotionPool->FreeList.front()->Format) << "sub-frames add up in 16 bits";
}

TEST_F(Effects, AnOpacityTargetCompositesWithOneAlphaAtItsOffset) {
  // Declared outside the callbacks because both frames use it. The first one ends with it null,
  // and the second takes a new target.
  TRefPtr<TRenderTargetTexture> target;
  auto out = Frame(
      [&](T3DDrawer* d) {
        target = d->BeginOpacityTarget();
        ASSERT_NE(nullptr, target.get());
        TBoxParams p;
        p.Color1 = 0xFFFF0000u;
        p.Width = 50;
        p.Height = 50;
        d->DrawBox(T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p);
        p.Color1 = 0xFF00FF00u;
        d->DrawBox(T3DPoint{25, 0, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p);
        d->EndTarget();
        // Read before the call, since DrawOpacityTarget clears the caller's reference. Afterwards
        // the texture can only be reached through the pool's free list.
        const uint8_t opacity = target->Opacity;
        d->DrawOpacityTarget(target, 128, TPoint{100, 60});
        EXPECT_EQ(nullptr, target.get()) << "given back";
        EXPECT_EQ(opacity, D->MainPool->FreeList.back()->Opacity) << "its opacity byte restored";
      },
      0xFFFFFFFFu);
  // The offset (100, 60) puts column 110 at 10 inside the target, where only red lies, and column
  // 140 at 40, where green overlaps red. With alpha 128 the white below keeps 255 - 128 = 127,
  // which is 7F.
  EXPECT_TRUE(Near(0xFFFF7F7Fu, out->Row32(70)[110]));
  EXPECT_TRUE(Near(0xFF7FFF7Fu, out->Row32(70)[140])) << "one layer: the green covers the red";
  EXPECT_EQ(0xFFFFFFFFu, out->Row32(70)[90]);
  // Alpha 0 draws nothing.
  out = Frame(
      [&](T3DDrawer* d) {
        target = d->BeginOpacityTarget();
        Fill(d, 0xFF000000u);
        d->EndTarget();
        d->DrawOpacityTarget(target, 0, TPoint{0, 0});
      },
      0xFFFFFFFFu);
  EXPECT_EQ(0xFFFFFFFFu, out->Row32(70)[110]);
}

TEST_F(Effects, PassesAtTheTopOfADrawBracketTheFrameThemselves) {
  auto group = BoxItem(0xFFFF0000u, TFloatRect{0, 0, 100, 100});
  group->Nested = true;
  group->Opacity = 50;
  // Clears the output to white in a bracket of its own and closes it. The following Draw then
  // starts with no frame open and has to begin and end one itself.
  Screen->BeginDraw();
  Screen->Clear(0xFFFFFFFFu, true);
  Screen->EndDraw(false);
  EXPECT_TRUE(D->Draw(group.get(), ScreenView()));
  EXPECT_EQ(0, D->DrawDepth);
  auto out = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(W, H, PixelFormatByName(u"A8R8G8B8")));
  ASSERT_TRUE(D->ReadPixels(out.get()));
  // Opacity 50 becomes trunc(127.5) = 127, so white under the red keeps 255 - 127 = 128, which is
  // 80.
  EXPECT_TRUE(Near(0xFFFF8080u, out->Row32(50)[50]));
  EXPECT_TRUE(D->MainPool->Lent.empty());
}

// The expected values follow (0.5 + c x (N - 1)) / N, with c limited to 0 to 1. For c = 1 and N =
// 64 that is 63.5 / 64, for c = 0 and N = 32 it is 0.5 / 32 = 0.015625. Inputs of -1 and 2 end up
// on the outer texels.
TEST(DrawKernelFunctions, GradingCoordinatesPutZeroAndOneOnTheOuterTexelCentres) {
  const struct {
    float C, N, Want;
  } cases[] = {{0, 64, 0.5f / 64}, {1, 64, 63.5f / 64}, {0.5f, 64, 0.5f},   {0, 32, 0.015625f},
               {1, 32, 0.984375f}, {-1, 64, 0.5f / 64}, {2, 64, 63.5f / 64}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(c.Want, CubeCoord(c.C, c.N)) << c.C << " " << c.N;
  EXPECT_FLOAT_EQ(0.5f / 256, CurveCoord(0));
  EXPECT_FLOAT_EQ(255.5f / 256, CurveCoord(1));
  // Comparisons with NaN are false, so a limit written the other way round could let it through.
  // Here it must land on the first texel like 0.
  EXPECT_FLOAT_EQ(0.5f / 256, CurveCoord(std::nanf("")));
}

}  // namespace

namespace {

using namespace drawfx;

TEST_F(Effects, AGradedBoxWithSoftEdgesIsGradedWithoutTheAntialiaser) {
  auto identity = MakeRef<TFxCube>(Screen.get(), 64, Identity);
  auto inverse = MakeRef<TFxCube>(Screen.get(), 64, Invert);
  auto out = Frame([&](T3DDrawer* d) {
    TBoxParams p;
    p.Color1 = 0xFF2878C8u;
    p.Width = 100;
    p.Height = 80;
    // Soft edges would normally ask for antialiasing. The grade is given on the box's own
    // parameters and not on an item, and it must still reach the pixels in the middle.
    p.EdgeLeft = p.EdgeTop = p.EdgeRight = p.EdgeBottom = true;
    p.ColorGrading = TColorGradeParams{1, identity.get(), inverse.get(), 1};
    d->DrawBox(T3DPoint{10, 10, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p);
  });
  EXPECT_TRUE(Near(0xFFD78737u, out->Row32(50)[60]));
  EXPECT_EQ(0u, out->Row32(150)[200]);
}

// Whatever an item's drawing throws, the passes put everything back.
TEST_F(Effects, APassLeftByAnExceptionPutsEverythingBack) {
  auto thrower = MakeRef<TFxItem>();
  thrower->OnDraw = [](T3DDrawer*) { throw std::runtime_error("drawing failed"); };
  auto cube = MakeRef<TFxCube>(Screen.get(), 32, Identity);
  auto plain = BoxItem(0xFFFF0000u, TFloatRect{0, 0, 320, 240});
  auto transition = MakeRef<TKivFilter>();
  transition->Effect = MakeRef<TKivEffect>(ekDissolve);
  transition->Effect->Flags = {true};
  transition->Duration = 1000;
  transition->Time = 500;
  const struct {
    const char* Name;
    std::function<void(TFxItem&)> Set;
  } cases[] = {
      {"group", [](TFxItem& i) { i.Nested = true, i.Opacity = 50; }},
      {"grading",
       [&](TFxItem& i) {
         i.Grading = true, i.Grade = TColorGradeParams{0, cube.get(), cube.get(), 1};
       }},
      {"blur", [](TFxItem& i) { i.Blur = 5; }},
      {"sharpen", [](TFxItem& i) { i.Blur = -5; }},
      {"mask",
       [&](TFxItem& i) {
         // Replaces the throwing OnDraw that the loop has already set. The exception now comes
         // from an item drawn inside the mask pass, so targets borrowed by that pass are in play
         // when it unwinds. The transition case does the same with its second item.
         i.OnDraw = [&](T3DDrawer* d) {
           const float f[3] = {1, 1, 1};
           d->DrawMasked(thrower.get(), plain.get(), nullptr, 100, 4, 2, TFloatPoint{0, 0}, f);
         };
       }},
      {"transition",
       [&](TFxItem& i) {
         i.OnDraw = [&](T3DDrawer* d) {
           T3DViewParams v;
           Screen->GetView(v);
           d->DrawTransition(plain.get(), thrower.get(), transition.get(), v, v.ViewSize);
         };
       }},
  };
  for (const auto& c : cases) {
    auto item = MakeRef<TFxItem>();
    // The order matters: the default thrower goes in first, then Set may override it or only add
    // the property that selects a pass.
    item->OnDraw = thrower->OnDraw;
    c.Set(*item);
    // Draw is called without Frame, so the drawer has opened the frame itself and must also close
    // it while the exception passes through. The same drawer serves all cases, so state left by
    // one would also disturb the next.
    EXPECT_THROW(D->Draw(item.get(), ScreenView()), std::runtime_error) << c.Name;
    EXPECT_EQ(0, D->DrawDepth) << c.Name;
    EXPECT_TRUE(D->ShaderStack.empty()) << c.Name;
    EXPECT_TRUE(D->BlurStack.empty()) << c.Name;
    EXPECT_FALSE(item->InEffect) << c.Name;
    EXPECT_EQ(nullptr, item->EffectTarget.get()) << c.Name;
    EXPECT_EQ(nullptr, D->EffectSource) << c.Name;
    EXPECT_EQ(nullptr, D->Effecter->FirstTarget.get()) << c.Name;
    // Lent holds the targets still out on loan. An entry left here would never return to the free
    // list.
    EXPECT_TRUE(D->MainPool->Lent.empty()) << c.Name;
    EXPECT_TRUE(D->MotionPool->Lent.empty()) << c.Name;
    EXPECT_LE(Screen->TargetStack.size(), 1u) << c.Name;
    EXPECT_EQ((TRect{0, 0, 320, 240}), Screen->Viewport) << c.Name;
  }
  // And the drawer draws on as before.
  auto out = Frame([&](T3DDrawer* d) { d->DrawItem(plain.get()); });
  EXPECT_EQ(0xFFFF0000u, out->Row32(10)[10]);
}

}  // namespace

namespace {

using namespace drawfx;

TEST_F(Effects, ManyGroupsReuseAHandfulOfTargets) {
  // Twenty sibling groups, each holding a group of its own.
  std::vector<TRefPtr<TFxItem>> items;
  auto root = MakeRef<TFxItem>();
  for (int i = 0; i < 20; ++i) {
    auto inner = BoxItem(0xFF00FF00u, TFloatRect{static_cast<float>(i * 10), 0, static_cast<float>(i * 10 + 8), 50});
    inner->Nested = true;
    inner->Opacity = 50;
    auto outer = MakeRef<TFxItem>();
    outer->Nested = true;
    outer->Opacity = 80;
    // The closure holds a raw pointer, so the inner group must outlive it. Pushing it into items
    // keeps it alive until the test ends.
    TFxItem* child = inner.get();
    outer->OnDraw = [child](T3DDrawer* d) { d->DrawItem(child); };
    items.push_back(inner);
    items.push_back(outer);
  }
  root->OnDraw = [&](T3DDrawer* d) {
    // Each round pushed the inner group and then the outer one, so the odd indexes are the outer
    // groups. The inner ones are drawn only through their parents.
    for (size_t i = 1; i < items.size(); i += 2) d->DrawItem(items[i].get());
  };
  auto out = Frame([&](T3DDrawer* d) { d->DrawItem(root.get()); }, 0xFFFFFFFFu);
  // An outer group holds one target while its inner group needs a second. Both are free again
  // before the next sibling starts, so twenty pairs need no more than one pair does.
  EXPECT_EQ(2u, D->MainPool->FreeList.size()) << "one target per nesting level";
  // Column 4 is in the first box, 0 to 8. The green covers 0.8 x 0.5 = 0.4, so red and blue keep
  // 255 x 0.6 = 153, which is 99.
  EXPECT_TRUE(Near(0xFF99FF99u, out->Row32(20)[4])) << "white under green at 0.8 x 0.5";
}

}  // namespace

namespace {

using namespace drawfx;

// The lookups of the colour-grade unit go through the same kernels.
TEST_F(Effects, IdentityLookupsOfTheColourGradeUnitGradeWithinOne) {
  // ColorGradeSize is shared beyond this test, so its value is kept here and put back at the end.
  // The checks in between are EXPECTs, which do not return early and skip that last line.
  const int32_t saved = ColorGradeSize.load();
  for (const int32_t n : {32, 64}) {
    // Set before the two textures are made, so that each round builds them with the size under
    // test.
    ColorGradeSize = n;
    auto cube = MakeRef<TCustomColorGradeTexture>(Screen.get(), true);
    auto ramp = MakeRef<TCustomColorGradeTexture>(Screen.get(), false);
    const struct {
      uint8_t Kind;
      uint32_t Colour;
      int Tolerance;
    } cases[] = {{1, 0xFF000000u, 0}, {1, 0xFFFFFFFFu, 0}, {1, 0xFF2878C8u, 1}, {1, 0xFF04080Cu, 1},
                 {2, 0xFF000000u, 0}, {2, 0xFFFFFFFFu, 0}, {2, 0xFF2878C8u, 0}};
    for (const auto& c : cases) {
      auto item = BoxItem(c.Colour, TFloatRect{0, 0, 100, 100});
      item->Grading = true;
      TCustomColorGradeTexture* t = c.Kind == 1 ? cube.get() : ramp.get();
      // The same texture stands on both sides of the mix, so the amount of 0.5 has no effect on
      // the result. What remains is the error of the lookup itself, at most 1 for the cube and
      // none for the ramp.
      item->Grade = TColorGradeParams{0.5f, t, t, c.Kind};
      auto out = Frame([&](T3DDrawer* d) { d->DrawItem(item.get()); });
      EXPECT_TRUE(Near(c.Colour, out->Row32(50)[50], c.Tolerance))
          << "N " << n << " kind " << int(c.Kind) << " " << std::hex << c.Colour;
    }
  }
  ColorGradeSize = saved;
}

}  // namespace
