/*
 * Runs the blur, directional blur and enlarging filters and the box antialiaser on an off-screen
 * device, and checks the resulting pixels and the parameters of the passes. A typical test paints
 * into the pooled input target, makes a filter (which also prepares it), sets its parameters and
 * runs it into the cleared screen, which is then read back. A logging subclass records each pass a
 * filter reports, so a schedule can be checked apart from its pixels. Tests that change a raster
 * setting shared by the whole process put the earlier value back after the run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "effects3d/Dev3DBoxExt2.h"
#include "effects3d/Dev3DFilterKernels.h"
#include "effects3d/Dev3DFilters2.h"
#include "host/d3d11/HostD3D11Kernels.h"
#include "host/d3d11/HostD3D11Raster.h"
#include "host/d3d11/HostD3D11TapRows.h"
#include "tests/effects3d/EffectsFixture.h"

using namespace fx3d;
using namespace Dev3DFilters2;

namespace {

// The 7-tap kernel by |k|.
constexpr double Kernel[4] = {0.294544, 0.17865, 0.108356, 0.065722};

// One logged pass. It owns copies of the name and of both parameter vectors, so it can be compared
// after the filter has gone on to other passes or has been released.
struct TPass {
  std::string Kernel;
  float P0[4], P1[4];
  bool IntoCaller;
};

// Adds a log to any filter class through its NotePass hook. The override does not call the base
// version. Passes is never cleared here, so a second run of the same filter would append to the
// first one's log; the tests that read it make a new filter for each run.
template <class TFilter>
class TNoted : public TFilter {
 public:
  using TFilter::TFilter;
  std::vector<TPass> Passes;
  void NotePass(const TPassInfo& p) override {
    TPass q{p.Kernel, {}, {}, p.IntoCaller};
    std::copy(p.Param0, p.Param0 + 4, q.P0);
    std::copy(p.Param1, p.Param1 + 4, q.P1);
    Passes.push_back(q);
  }
};

class Filters : public ::testing::Test {
 protected:
  static constexpr int32_t W = 128, H = 96;
  void SetUp() override {
    S.Open(W, H);
    Pool = MakeRef<TRenderTargetManager>(true, false, true);
    Pool->SetSize(W, H);
    Input = Pool->Acquire(S.Screen.get());
  }
  // Released in the reverse order of SetUp: the target first, then the pool it came from, then the
  // screen and device both were used with.
  void TearDown() override {
    Input.reset();
    Pool.reset();
    S.Close();
  }
  // Draws into the input target (cleared first) with a pixel view.
  void Paint(const std::function<void(T3DScreen*)>& draw) {
    T3DScreen* s = S.Screen.get();
    // Input becomes the current target for the drawing and is cleared to transparent, so whatever
    // a test leaves unpainted has alpha 0. The last call of Paint makes the screen current again;
    // without it Run would clear and draw into its own input.
    s->SetRenderTarget(Input->GetDeviceTexture(), 0, 0, true);
    s->Clear(0, true);
    SetFilterView(s, TRect{0, 0, W, H}, TRect{0, 0, W, H}, TFloatRect{0, 0, W, H}, TFloatPoint{0, 0});
    draw(s);
    s->SetRenderTarget(nullptr, 0, 0, true);
  }
  // Edges are in pixels, with right and bottom exclusive: 60, 40, 62, 42 covers 2 x 2 pixels. All
  // four corners get the same colour, so the quad is flat.
  static void Fill(T3DScreen* s, float l, float t, float r, float b, uint32_t c) {
    s->FillQuad(T3DPoint{l, t, 0}, T3DPoint{r, t, 0}, T3DPoint{l, b, 0}, T3DPoint{r, b, 0}, c, c, c, c);
  }
  // Runs the filter into the cleared screen and reads it back.
  TRefPtr<TSysBitmap> Run(IDrawFilter* filter) {
    T3DScreen* s = S.Screen.get();
    s->Clear(0, true);
    // Taken before Apply, because a filter may set views of its own. It is put back afterwards, so
    // a test that runs several filters starts each from the same view.
    const T3DViewParams view = S.View();
    filter->Apply(Input.get(), view);
    s->SetView(view);
    EXPECT_LE(s->TargetStack.size(), 1u) << "the filter pops every target it made current";
    return S.Read();
  }
  // Prepare runs here, before any SetParams, so a test only has to set the parameters and call
  // Run.
  template <class T>
  TRefPtr<TNoted<T>> Make() {
    auto f = MakeRef<TNoted<T>>(S.Screen.get());
    f->Prepare();
    return f;
  }
  TOffscreen S;
  TRefPtr<TRenderTargetManager> Pool;
  TRefPtr<TRenderTargetTexture> Input;
};

TEST(FilterKernels, TheCopyOfATransparentTexelStaysTransparent) {
  const float white[4] = {1, 1, 1, 1}, half[4] = {1, 1, 1, 0.5f};
  // T is a texel with premultiplied colour, V the vertex colour it is multiplied by, and Want the
  // result. In the last row the vertex alpha of 0.5 halves all four channels, 0.25, 0.5, 0, 0.5
  // becoming 0.125, 0.25, 0, 0.25, because premultiplied colour has to shrink along with its
  // alpha.
  const struct {
    float T[4];
    const float* V;
    float Want[4];
  } cases[] = {
      {{0, 0, 0, 0}, white, {0, 0, 0, 0}},
      {{0.3f, 0.2f, 0.1f, 0}, white, {0, 0, 0, 0}},  // no NaN from 0 / 0
      {{0.25f, 0.5f, 0, 0.5f}, white, {0.25f, 0.5f, 0, 0.5f}},
      {{0.25f, 0.5f, 0, 0.5f}, half, {0.125f, 0.25f, 0, 0.25f}},
  };
  for (const auto& c : cases) {
    float o[4];
    CopyPixel(c.T, c.V, o);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c.Want[i], o[i]) << i;
  }
}

TEST(FilterViews, DirectionAndClipViewsFollowTheirRules) {
  // The two lengths scale the cosine and the sine separately. At a quarter turn the X part, 0.5
  // times cos 90°, vanishes and the Y part keeps its full 0.25.
  const TFloatPoint d = DirectionVector(0.5, 0.25, std::acos(-1.0) / 2);
  EXPECT_NEAR(0, d.X, 1e-7);
  EXPECT_FLOAT_EQ(0.25f, d.Y);
  float w[4];
  TBlurFilter::PassWeights(1, w);
  // w[3] is the centre tap and counts once; the other three are each used on both sides, hence the
  // factor 2. A sum of 1 keeps the brightness unchanged. At strength 0 the centre takes the whole
  // weight and the pass is a plain copy.
  EXPECT_NEAR(1.0, w[3] + 2 * (w[0] + w[1] + w[2]), 1e-6);
  TBlurFilter::PassWeights(0, w);
  EXPECT_FLOAT_EQ(1, w[3]);
  EXPECT_FLOAT_EQ(0, w[0]);
}

// An impulse of 2 x 2 pixels becomes one texel at half resolution, which a
// full-strength pass pair spreads into the 7-tap kernel; the last pass
// scales it back up bilinearly.
TEST_F(Filters, AnImpulseThroughRadiusFourteenGivesTheSevenTapKernel) {
  const int32_t x0 = 60, y0 = 40;
  Paint([&](T3DScreen* s) { Fill(s, x0, y0, x0 + 2, y0 + 2, 0xFFFFFFFFu); });
  auto f = Make<TBlurFilter>();
  f->SetParams(14, TRect{0, 0, W, H}, TFloatRect{0, 0, W, H}, false, false, false);
  auto out = Run(f.get());
  // Half-resolution texel i (relative to the impulse's) has its centre at
  // full-resolution x0 + 2 i + 1.
  const auto half = [](double i) { return std::fabs(i) <= 3 ? Kernel[static_cast<int>(std::fabs(i))] : 0.0; };
  // Bilinear upscaling between the two nearest half-resolution texels. For x = 60, p is (60.5 -
  // 61) / 2 = -0.25, so the value is 0.25 * 0.17865 + 0.75 * 0.294544 = 0.2656. Pixel 61 has p =
  // 0.25 and gives the same. With both axes multiplied, the alpha at (60, 40) is about 18 of 255.
  const auto lerp = [&](double p) {
    const double f0 = std::floor(p), t = p - f0;
    return half(f0) * (1 - t) + half(f0 + 1) * t;
  };
  int checked = 0;
  // The window covers 20 x 20 pixels and reaches past the kernel. Its two outermost columns and
  // rows on each side have |p| above 4, where the expected value is 0, so a blur that spreads too
  // far fails as well.
  for (int32_t y = y0 - 9; y <= y0 + 10; ++y)
    for (int32_t x = x0 - 9; x <= x0 + 10; ++x) {
      const double want = lerp((x + 0.5 - x0 - 1) / 2) * lerp((y + 0.5 - y0 - 1) / 2) * 255;
      const int got = Channel(out->Row32(y)[x], 24);
      EXPECT_NEAR(want, got, 1.0 + 1e-9) << x << "," << y;
      ++checked;
    }
  EXPECT_EQ(400, checked);
}

TEST_F(Filters, TheBlurScheduleFollowsTheRadius) {
  Paint([&](T3DScreen* s) { Fill(s, 10, 10, 100, 80, 0xFF808080u); });
  // One expected pass: horizontal, vertical or mix, its step in half-resolution texels, its
  // strength, and whether it writes into the caller's target. Only the last pass of each schedule
  // does.
  struct TWant {
    char Kind;  // 'h', 'v' or 'm'
    double Step, Strength;
    bool Caller;
  };
  // Radius 20 is 10 at half resolution. The first pair with step 1 covers 7 of it; the pair with
  // step 2 would reach 14 at full strength, so it gets the fraction log2(10 / 7) = 0.515. At
  // radius 28 the same formula gives log2(14 / 7) = 1, and radius 56 adds a third pair with step
  // 4.
  const double f20 = std::log2(10.0 / 7);
  const struct {
    double Radius;
    std::vector<TWant> Passes;
  } cases[] = {
      {1, {{'m', 0, 0.49999 / 0.99999, true}}},
      {2, {{'h', 1, 0, false}, {'v', 1, 0, true}}},
      {14, {{'h', 1, 1, false}, {'v', 1, 1, true}}},
      {20, {{'h', 1, 1, false}, {'v', 1, 1, false}, {'h', 2, f20, false}, {'v', 2, f20, true}}},
      {28, {{'h', 1, 1, false}, {'v', 1, 1, false}, {'h', 2, 1, false}, {'v', 2, 1, true}}},
      {56, {{'h', 1, 1, false}, {'v', 1, 1, false}, {'h', 2, 1, false}, {'v', 2, 1, false},
            {'h', 4, 1, false}, {'v', 4, 1, true}}},
  };
  for (const auto& c : cases) {
    auto f = Make<TBlurFilter>();
    f->SetParams(c.Radius, TRect{10, 10, 100, 80}, TFloatRect{10, 10, 100, 80}, false, false, false);
    Run(f.get());
    ASSERT_EQ(c.Passes.size(), f->Passes.size()) << c.Radius;
    // Texture coordinates span the whole allocated texture, which can be larger than the part in
    // use, so a step in texels is divided by the allocated width.
    const int32_t alloc = f->HalfPool->Size.Width;  // the working targets' allocated size
    for (size_t i = 0; i < c.Passes.size(); ++i) {
      const TWant& w = c.Passes[i];
      const TPass& p = f->Passes[i];
      EXPECT_EQ(w.Caller, p.IntoCaller) << c.Radius << " pass " << i;
      if (w.Kind == 'm') {
        EXPECT_EQ(MixKernelName, p.Kernel);
        EXPECT_NEAR(w.Strength, p.P0[0], 1e-6);
        // A mix pass has no step and no tap weights, so the checks below do not apply to it.
        continue;
      }
      EXPECT_EQ(w.Kind == 'h' ? BlurHKernelName : BlurVKernelName, p.Kernel) << c.Radius << " pass " << i;
      EXPECT_NEAR(w.Step / alloc, p.P1[0], 1e-7) << c.Radius << " pass " << i;
      // P0 holds the weights with the farthest tap first and the centre last. A partial strength
      // blends the kernel with a plain copy: at 0.515 the farthest tap is 0.515 * 0.065722 = 0.034
      // and the centre 0.485 + 0.515 * 0.294544 = 0.637.
      EXPECT_NEAR(w.Strength * Kernel[3], p.P0[0], 1e-6) << c.Radius << " pass " << i;
      EXPECT_NEAR((1 - w.Strength) + w.Strength * Kernel[0], p.P0[3], 1e-6);
    }
  }
}

TEST_F(Filters, TheIteratedLinearBlurReachesRadiusTwentyOneInTwoPassesEachWay) {
  Paint([&](T3DScreen* s) { Fill(s, 10, 10, 100, 80, 0xFF808080u); });
  auto f = Make<TDirectionBlurFilter>();
  const double angle = 0.3;
  f->SetParams(42, TRect{10, 10, 100, 80}, TFloatRect{10, 10, 100, 80}, 0, 0.5, angle, false, true, false);
  // The filter keeps half of the radius it is given, here 42 / 2. The expectations below start
  // from this value, so the test stops if it differs.
  ASSERT_DOUBLE_EQ(21, f->Radius);
  Run(f.get());
  const double later = 1 + std::sqrt(0.1);
  // Each direction takes a pass with stride 1 followed by one with stride 20, and the second pair
  // looks the opposite way, half a turn on, which centres the result. In the wide passes KX is 1.1
  // and KY keeps the whole part but takes the root of the fraction, 1 + sqrt(0.1) = 1.316.
  const struct {
    double Stride, KX, KY, Angle;
  } want[] = {{1, 20, 20, angle}, {20, 1.1, later, angle}, {1, 20, 20, angle + std::acos(-1.0)},
              {20, 1.1, later, angle + std::acos(-1.0)}};
  ASSERT_EQ(5u, f->Passes.size());
  // The iterated passes measure their steps against the size less one, while the next test uses
  // the full size. The two cannot be swapped: at a width of 128 a one-texel step differs by about
  // 6e-5 between them, far more than the tolerance of 1e-6.
  const double side = f->TargetPool->Size.Width - 1.0, down = f->TargetPool->Size.Height - 1.0;
  for (size_t i = 0; i < 4; ++i) {
    const TPass& p = f->Passes[i];
    EXPECT_EQ(BoxKernelName, p.Kernel);
    EXPECT_FALSE(p.IntoCaller);
    EXPECT_NEAR(std::cos(want[i].Angle) * want[i].Stride / side, p.P0[0], 1e-6) << i;
    EXPECT_NEAR(std::sin(want[i].Angle) * want[i].Stride / down, p.P0[1], 1e-6) << i;
    EXPECT_NEAR(want[i].KX, p.P1[0], 1e-5) << i;
    EXPECT_NEAR(want[i].KY, p.P1[1], 1e-5) << i;
  }
  EXPECT_TRUE(f->Passes[4].IntoCaller) << "the result copied into the caller's target";
}

// Below one texel the box takes no loop sample: each of the two passes
// returns the one sample half a step (a quarter texel) back.
TEST_F(Filters, ALinearBlurOfHalfATexelTakesTwoQuarterTexelSteps) {
  Paint([&](T3DScreen* s) { Fill(s, 10, 10, 100, 80, 0xFF808080u); });
  auto f = Make<TDirectionBlurFilter>();
  f->SetParams(1, TRect{10, 10, 100, 80}, TFloatRect{10, 10, 100, 80}, 0, 0, 0, false, true, false);
  Run(f.get());
  ASSERT_EQ(2u, f->Passes.size());
  const double side = f->TargetPool->Size.Width;
  // The first pass looks along the direction and the second against it, so their shifts cancel and
  // the picture stays in place. The angle is 0, so the whole step lies in X.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR((i == 0 ? 0.5 : -0.5) / side, f->Passes[i].P0[0], 1e-7) << i;
    EXPECT_FLOAT_EQ(0.5f, f->Passes[i].P1[0]);
    EXPECT_FLOAT_EQ(0.5f, f->Passes[i].P1[1]);
    EXPECT_EQ(i == 1, f->Passes[i].IntoCaller);
  }
}

TEST_F(Filters, TheThreeDirectionModesIgnoreTheAngleAndCountTheirTaps) {
  Paint([&](T3DScreen* s) { Fill(s, 10, 10, 100, 80, 0xFF808080u); });
  const double pi = std::acos(-1.0);
  // The radius of 20 is halved to 10. Mode 3 makes one pass of 15 taps in each direction, 10 / 15
  // of a texel apart. Mode 4 makes a fine and a coarse pass of 5 taps each: five fine steps of 0.4
  // equal one coarse step of 2, so the fine pass fills the gaps of the coarse one.
  const struct {
    uint8_t Mode;
    std::vector<double> Lengths;  // step lengths of the passes, in texels
    double Taps;
  } cases[] = {{3, {10.0 / 15, 10.0 / 15, 10.0 / 15}, 15},
               {4, {10.0 / 25, 10.0 / 5, 10.0 / 25, 10.0 / 5, 10.0 / 25, 10.0 / 5}, 5}};
  for (const auto& c : cases) {
    std::vector<std::vector<TPass>> logs;
    for (const double angle : {0.0, 1.3}) {
      auto f = Make<TDirectionBlurFilter>();
      f->SetParams(20, TRect{10, 10, 100, 80}, TFloatRect{10, 10, 100, 80}, c.Mode, 0, angle, false, false, false);
      Run(f.get());
      logs.push_back(f->Passes);
    }
    ASSERT_EQ(c.Lengths.size(), logs[0].size()) << int(c.Mode);
    // The filters went out of scope in the loop above, so the size is taken from the fixture's
    // pool, which was set for the same viewport.
    const double side = Pool->Size.Width, down = Pool->Size.Height;
    for (size_t i = 0; i < logs[0].size(); ++i) {
      const TPass& p = logs[0][i];
      EXPECT_EQ(p.P0[0], logs[1][i].P0[0]) << "the angle plays no part";
      EXPECT_EQ(p.P0[1], logs[1][i].P0[1]);
      // The directions are 90°, -30° and -150°, a third of a turn apart. Mode 4 uses each for two
      // passes in a row, so its index is halved first: passes 2 and 3 both give -30°.
      const double a = (i / (c.Mode == 3 ? 1 : 2)) == 0 ? pi / 2 : (i / (c.Mode == 3 ? 1 : 2)) == 1 ? -pi / 6 : -5 * pi / 6;
      EXPECT_NEAR(std::cos(a) * c.Lengths[i] / side, p.P0[0], 1e-6) << int(c.Mode) << " " << i;
      EXPECT_NEAR(std::sin(a) * c.Lengths[i] / down, p.P0[1], 1e-6) << int(c.Mode) << " " << i;
      EXPECT_FLOAT_EQ(static_cast<float>(c.Taps), p.P1[0]);
      EXPECT_EQ(i + 1 == logs[0].size(), p.IntoCaller);
    }
  }
}

TEST_F(Filters, BokehMovesTheAverageTowardTheBrightestSample) {
  // Small bright spots on grey: the bokeh amount 1 keeps them brighter
  // around than the plain average does.
  Paint([&](T3DScreen* s) {
    Fill(s, 0, 0, W, H, 0xFF404040u);
    for (int i = 0; i < 4; ++i) Fill(s, 30 + 20 * i, 44, 32 + 20 * i, 46, 0xFFFFFFFFu);
  });
  const TRect all{0, 0, W, H};
  const TFloatRect clip{0, 0, W, H};
  int sums[2] = {0, 0};
  // The loop value is both the bokeh amount and the index into sums; radius, mode and angle stay
  // the same, so only the amount can change the total.
  for (const int bokeh : {0, 1}) {
    auto f = Make<TDirectionBlurFilter>();
    f->SetParams(16, all, clip, 2, bokeh, 0.4, false, true, false);
    auto out = Run(f.get());
    for (int32_t y = 36; y < 54; ++y)
      for (int32_t x = 24; x < 96; ++x) sums[bokeh] += Channel(out->Row32(y)[x], 8);
  }
  // The sums cover 18 x 72 = 1296 pixels of the green channel, so a margin of 2000 asks for a gain
  // of about 1.5 levels per pixel on average.
  EXPECT_GT(sums[1], sums[0] + 2000);
}

// A kernel that samples each pixel's neighbourhood one point at a time and
// as a span, and writes red where the two differ.
void SpanAgainstPoints(const D3D11PixelSpan& s) {
  for (UINT i = 0; i < s.Count; ++i) {
    const float* uv = s.TexCoord + 4 * i;
    float at[4 * 9] = {}, spans[4 * 9], point[4];
    // Nine positions on a slanted line centred on the pixel. The steps are no whole number of
    // texels (0.0137 is about 1.75 texels at a width of 128), so the bilinear fractions change
    // from tap to tap.
    for (int k = 0; k < 9; ++k) {
      at[4 * k] = uv[0] + 0.0137f * static_cast<float>(k - 4);
      at[4 * k + 1] = uv[1] - 0.0071f * static_cast<float>(k - 4);
    }
    D3D11SampleSpan(s.SampleContext, 0, at, 9, s.Simd, spans);
    bool same = true;
    for (int k = 0; k < 9; ++k) {
      s.Sample(s.SampleContext, 0, at[4 * k], at[4 * k + 1], point);
      // Compared exactly, with no tolerance: both ways of sampling must produce the same floats. A
      // NaN in either also counts as a difference, since it equals nothing.
      for (int c = 0; c < 4; ++c) same = same && point[c] == spans[4 * k + c];
    }
    float* o = s.Out0 + 4 * i;
    o[0] = same ? 0.0f : 1.0f, o[1] = 0, o[2] = 0, o[3] = 1;
  }
}

TEST_F(Filters, SpanSamplingGivesThePointSamplesFloatsAtEveryLevel) {
  // The kernel has to be registered under its name before the next line asks for its bytecode by
  // that name.
  D3D11RegisterKernel({"test.span_vs_point", D3D11ShaderStage::Pixel, nullptr, SpanAgainstPoints, 1, 1});
  auto shader = MakeRef<TShader>(S.Screen.get(), D3D11KernelBytecode("test.span_vs_point"), 2, 0);
  Paint([&](T3DScreen* s) {
    // Four different corner colours and alphas make neighbouring texels differ nearly everywhere,
    // and the white bar adds hard edges, so a wrong texel or fraction would show in the floats.
    s->FillQuad(T3DPoint{0, 0, 0}, T3DPoint{W, 0, 0}, T3DPoint{0, H, 0}, T3DPoint{W, H, 0}, 0xFF102030u, 0x80F0A010u,
                0xC020E0F0u, 0x00000000u);
    Fill(s, 30, 20, 37, 70, 0xFFFFFFFFu);
  });
  for (const int level : {0, 1, 2}) {
    // The limit applies to the whole process. The call returns the earlier value, which is put
    // back once the quad is drawn so that later tests are not affected.
    const int before = SetD3D11RasterSimdLimit(level);
    S.Screen->Clear(0, true);
    SetFilterView(S.Screen.get(), TRect{0, 0, W, H}, TRect{0, 0, W, H}, TFloatRect{0, 0, W, H}, TFloatPoint{0, 0});
    S.Screen->Renderer->SetDrawOperator(shader->GetDeviceShader());
    S.Screen->DrawTexture(Input.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                          TFloatRect{0, 0, W, H});
    // The draw operator stays set until it is replaced, so it is taken off again or the next draw
    // would run the comparison kernel too.
    S.Screen->Renderer->SetDrawOperator(nullptr);
    SetD3D11RasterSimdLimit(before);
    auto out = S.Read();
    int differ = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) differ += Channel(out->Row32(y)[x], 16) != 0;
    EXPECT_EQ(0, differ) << "level " << level;
  }
}

TEST_F(Filters, EveryVectorLevelGivesTheSameBytes) {
  Paint([&](T3DScreen* s) {
    s->FillQuad(T3DPoint{0, 0, 0}, T3DPoint{W, 0, 0}, T3DPoint{0, H, 0}, T3DPoint{W, H, 0}, 0xFF102030u, 0xFFF0A010u,
                0xC020E0F0u, 0x40808080u);
    for (int i = 0; i < 6; ++i) Fill(s, 10 + 18 * i, 30, 14 + 18 * i, 60, 0xFFFFFFFFu);
  });
  const TRect all{0, 0, W, H};
  const TFloatRect clip{8, 8, W - 8, H - 8};
  // Each case is a factory, because every level needs a new filter made while that level's limit
  // is in force. The cases cover the inside and expanded blur, the iterated linear and bokeh blur,
  // a small bokeh, the two-scale mode and the enlarging filter.
  const struct {
    const char* Name;
    std::function<TRefPtr<IDrawFilter>()> Make;
  } cases[] = {
      {"blur 20", [&] { auto f = Make<TBlurFilter>(); f->SetParams(20, all, clip, false, false, false); return TRefPtr<IDrawFilter>(f); }},
      {"expanded 14", [&] { auto f = Make<TBlurFilter>(); f->SetParams(14, all, clip, true, false, false); return TRefPtr<IDrawFilter>(f); }},
      {"linear 50", [&] { auto f = Make<TDirectionBlurFilter>(); f->SetParams(50, all, clip, 0, 0, 0.7, false, true, false); return TRefPtr<IDrawFilter>(f); }},
      {"bokeh 100", [&] { auto f = Make<TDirectionBlurFilter>(); f->SetParams(100, all, clip, 2, 0.6, 0.2, false, true, false); return TRefPtr<IDrawFilter>(f); }},
      {"bokeh 3", [&] { auto f = Make<TDirectionBlurFilter>(); f->SetParams(3, all, clip, 1, 0.6, 0.2, true, true, false); return TRefPtr<IDrawFilter>(f); }},
      {"two scales", [&] { auto f = Make<TDirectionBlurFilter>(); f->SetParams(10, all, clip, 4, 0, 0, false, false, false); return TRefPtr<IDrawFilter>(f); }},
      {"enlarge", [&] { auto f = Make<TNormalMapEnlargeFilter>(); f->SetParams(10, all, clip); return TRefPtr<IDrawFilter>(f); }},
  };
  for (const auto& c : cases) {
    std::vector<TRefPtr<TSysBitmap>> outs;
    for (const int level : {0, 1, 2}) {
      const int before = SetD3D11RasterSimdLimit(level);
      auto f = c.Make();
      outs.push_back(Run(f.get()));
      SetD3D11RasterSimdLimit(before);
    }
    // The output of level 0 is the reference. Whole pixels are compared, so a single level of
    // difference in one channel fails.
    for (size_t k = 1; k < outs.size(); ++k) {
      int differ = 0;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) differ += outs[0]->Row32(y)[x] != outs[k]->Row32(y)[x];
      EXPECT_EQ(0, differ) << c.Name << " at level " << k;
    }
  }
}

// The blur's passes are shaded on whole rows (the device's row path of
// kernels that declare their taps): within one level of the passes shaded
// tap by tap, on every path of the filter, and the row path is what runs.
TEST_F(Filters, TheBlurOnRowsGivesTheBytesOfTheBlurTapByTapWithinALevel) {
  Paint([&](T3DScreen* s) {
    s->FillQuad(T3DPoint{0, 0, 0}, T3DPoint{W, 0, 0}, T3DPoint{0, H, 0}, T3DPoint{W, H, 0}, 0xFF102030u, 0xFFF0A010u,
                0xC020E0F0u, 0x40808080u);
    for (int i = 0; i < 6; ++i) Fill(s, 10 + 18 * i, 30, 14 + 18 * i, 60, 0xFFFFFFFFu);
    Fill(s, 50, 5, 90, 9, 0x80FF0000u);
  });
  const TRect all{0, 0, W, H}, item{12, 10, 110, 84};
  const TFloatRect clip{8, 8, W - 8, H - 8}, cut{20, 10, 100, 84};
  const struct {
    const char* Name;
    double Radius;
    TRect Source;
    TFloatRect Clip;
    bool Expanded, Full, ClipView;
  } cases[] = {
      {"inside 2", 2, all, clip, false, false, false},    {"inside 14", 14, all, clip, false, false, false},
      {"inside 20", 20, all, clip, false, false, false},  {"inside 56", 56, item, cut, false, false, false},
      {"expanded 14", 14, item, cut, true, false, false}, {"expanded 28", 28, all, clip, true, false, true},
      {"full 10", 10, all, clip, false, true, false},     {"clip view 14", 14, item, cut, false, false, true},
  };
  // The targets hold premultiplied colour; the read-back is straight, so a
  // level of a faint pixel's colour reads as several: compare the colour
  // premultiplied again (which gives the target's bytes back).
  const auto premultiplied = [](uint32_t p, int shift) {
    // Alpha is returned as it is and colour is scaled by it. At alpha 8, one level in the target
    // becomes about 255 / 8 = 32 levels in the straight read-back, which would swamp the tolerance
    // of 1.
    const int a = Channel(p, 24);
    return shift == 24 ? a : int(PremulChannel(static_cast<uint32_t>(Channel(p, shift)), static_cast<uint32_t>(a)));
  };
  for (const auto& c : cases) {
    TRefPtr<TSysBitmap> outs[2];
    for (const bool rows : {false, true}) {
      const bool before = SetD3D11TapRowPath(rows);
      // The counter is set to zero before each run, so the check after it speaks for this run
      // alone: above zero with the row path on, and exactly zero with it off.
      ResetD3D11TapRowPixels();
      auto f = Make<TBlurFilter>();
      f->SetParams(c.Radius, c.Source, c.Clip, c.Expanded, c.Full, c.ClipView);
      outs[rows] = Run(f.get());
      EXPECT_EQ(rows, GetD3D11TapRowPixels() > 0) << c.Name;
      SetD3D11TapRowPath(before);
    }
    int worst = 0, differ = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        for (const int shift : {0, 8, 16, 24}) {
          const int d =
              std::abs(premultiplied(outs[0]->Row32(y)[x], shift) - premultiplied(outs[1]->Row32(y)[x], shift));
          worst = std::max(worst, d);
          differ += d != 0;
        }
    EXPECT_LE(worst, 1) << c.Name << ": " << differ << " channels differ";
  }
}

// Far enough from the item's edges every path keeps a constant constant.
TEST_F(Filters, AConstantImageStaysConstantOnEveryPath) {
  const uint32_t grey = 0xFF5A8CB4u;
  Paint([&](T3DScreen* s) { Fill(s, 0, 0, W, H, grey); });
  const TRect all{0, 0, W, H};
  const TFloatRect clip{0, 0, W, H};
  const struct {
    const char* Name;
    std::function<TRefPtr<IDrawFilter>()> Make;
  } cases[] = {
      {"inside 1", [&] { auto f = Make<TBlurFilter>(); f->SetParams(1, all, clip, false, false, false); return TRefPtr<IDrawFilter>(f); }},
      {"inside 2", [&] { auto f = Make<TBlurFilter>(); f->SetParams(2, all, clip, false, false, false); return TRefPtr<IDrawFilter>(f); }},
      {"inside 20", [&] { auto f = Make<TBlurFilter>(); f->SetParams(20, all, clip, false, false, false); return TRefPtr<IDrawFilter>(f); }},
      {"expanded 14", [&] { auto f = Make<TBlurFilter>(); f->SetParams(14, all, clip, true, false, false); return TRefPtr<IDrawFilter>(f); }},
      {"full 14", [&] { auto f = Make<TBlurFilter>(); f->SetParams(14, all, clip, false, true, false); return TRefPtr<IDrawFilter>(f); }},
      {"linear 8", [&] { auto f = Make<TDirectionBlurFilter>(); f->SetParams(8, all, clip, 0, 0, 0.7, false, true, false); return TRefPtr<IDrawFilter>(f); }},
      {"linear 50", [&] { auto f = Make<TDirectionBlurFilter>(); f->SetParams(50, all, clip, 0, 0, 0.7, false, true, false); return TRefPtr<IDrawFilter>(f); }},
      {"bokeh 12", [&] { auto f = Make<TDirectionBlurFilter>(); f->SetParams(12, all, clip, 2, 0.6, 0.2, false, true, false); return TRefPtr<IDrawFilter>(f); }},
      {"bokeh 100", [&] { auto f = Make<TDirectionBlurFilter>(); f->SetParams(100, all, clip, 2, 0.6, 0.2, false, true, false); return TRefPtr<IDrawFilter>(f); }},
      {"bokeh 3", [&] { auto f = Make<TDirectionBlurFilter>(); f->SetParams(3, all, clip, 1, 0.6, 0.2, false, true, false); return TRefPtr<IDrawFilter>(f); }},
      {"three boxes", [&] { auto f = Make<TDirectionBlurFilter>(); f->SetParams(10, all, clip, 3, 0, 0, false, false, false); return TRefPtr<IDrawFilter>(f); }},
      {"two scales", [&] { auto f = Make<TDirectionBlurFilter>(); f->SetParams(10, all, clip, 4, 0, 0, false, false, false); return TRefPtr<IDrawFilter>(f); }},
      {"enlarge", [&] { auto f = Make<TNormalMapEnlargeFilter>(); f->SetParams(10, all, clip); return TRefPtr<IDrawFilter>(f); }},
  };
  for (const auto& c : cases) {
    auto f = c.Make();
    auto out = Run(f.get());
    // The middle, away from the item's edges that the inside paths fade.
    for (int32_t y = 40; y < 56; y += 3)
      for (int32_t x = 56; x < 72; x += 3) ASSERT_TRUE(Near(grey, out->Row32(y)[x], 1)) << c.Name << " " << x << "," << y;
  }
}

TEST_F(Filters, AStepEdgeBlursSymmetricallyAboutTheEdge) {
  const int32_t edge = 64;
  Paint([&](T3DScreen* s) {
    Fill(s, 0, 0, edge, H, 0xFF000000u);
    Fill(s, edge, 0, W, H, 0xFFFFFFFFu);
  });
  const TRect all{0, 0, W, H};
  const TFloatRect clip{0, 0, W, H};
  auto blur = Make<TBlurFilter>();
  blur->SetParams(28, all, clip, false, false, false);
  auto linear = Make<TDirectionBlurFilter>();
  linear->SetParams(16, all, clip, 0, 0, 0, false, true, false);
  for (IDrawFilter* f : std::initializer_list<IDrawFilter*>{blur.get(), linear.get()}) {
    auto out = Run(f);
    int changed = 0;
    for (int32_t d = 0; d < 14; ++d) {
      // The two pixels lie equally far from the edge, 63 and 64 for d = 0. A symmetric kernel
      // takes as much from the white side as it gives to the black one, so they sum to 255, give
      // or take rounding.
      const int a = Channel(out->Row32(48)[edge - 1 - d], 8), b = Channel(out->Row32(48)[edge + d], 8);
      EXPECT_NEAR(255, a + b, 2) << d;
      // An unblurred edge would pass the sum check too, as 0 + 255. Counting the lifted pixels on
      // the black side rules that out; at least four are needed.
      if (a > 0) ++changed;
    }
    EXPECT_GT(changed, 3) << "the edge is blurred";
  }
}

TEST_F(Filters, TheInsideBlurFadesACutItemAndTheExpandedOneContinuesIt) {
  // An opaque item cut by the clip at x = 40: the inside path fades toward
  // transparent at the cut, the expanded path keeps it opaque.
  Paint([&](T3DScreen* s) { Fill(s, 40, 20, 100, 80, 0xFFFFFFFFu); });
  const TRect source{20, 20, 100, 80};
  const TFloatRect clip{40, 20, 100, 80};
  auto inside = Make<TBlurFilter>();
  inside->SetParams(12, source, clip, false, false, false);
  // Column 41 is the second one inside the cut, close enough for the blur to pull in what lies
  // beyond it.
  const int insideAlpha = Channel(Run(inside.get())->Row32(50)[41], 24);
  auto expanded = Make<TBlurFilter>();
  expanded->SetParams(12, source, clip, true, false, false);
  const int expandedAlpha = Channel(Run(expanded.get())->Row32(50)[41], 24);
  EXPECT_LT(insideAlpha, 230);
  EXPECT_GT(expandedAlpha, 250);
}

TEST_F(Filters, PrepareKeepsThePoolForTheSameViewportAndRenewsItForANewOne) {
  auto f = Make<TBlurFilter>();
  TRenderTargetManager* pool = f->TargetPool.get();
  TShader* shader = f->HorzShader.get();
  {
    // The target is acquired and given back at the end of the block, which leaves one entry in the
    // free list. That entry is a marker: it would be gone if the second Prepare had renewed the
    // pool.
    auto t = pool->Acquire(S.Screen.get());
  }
  ASSERT_EQ(1u, pool->FreeList.size());
  f->Prepare();
  EXPECT_EQ(pool, f->TargetPool.get());
  EXPECT_EQ(shader, f->HorzShader.get());
  EXPECT_EQ(1u, pool->FreeList.size());
  T3DViewParams v = S.View();
  v.Viewport = TRect{0, 0, 40, 30};
  S.Screen->SetView(v);
  f->Prepare();
  EXPECT_EQ((TRect{0, 0, 40, 30}), f->TargetRect);
  // The sizes are rounded up to powers of two: 40 x 30 becomes 64 x 32, and its half, 20 x 15,
  // becomes 32 x 16. The pool is read through the pointer taken earlier, so Prepare must resize
  // the same object and not replace it.
  EXPECT_EQ((TSize{64, 32}), pool->Size);
  EXPECT_EQ((TSize{32, 16}), f->HalfPool->Size);
  EXPECT_TRUE(pool->FreeList.empty()) << "a new size frees the old targets";
  EXPECT_EQ(shader, f->HorzShader.get());
}

TEST_F(Filters, EnlargingKeepsTransparentEdgesTransparentAndExtendsOpaqueOnes) {
  // The visible part (30, 20)-(70, 60): its left ten columns transparent,
  // the rest opaque red.
  Paint([&](T3DScreen* s) { Fill(s, 40, 20, 70, 60, 0xFFFF0000u); });
  auto f = Make<TNormalMapEnlargeFilter>();
  // The radius of 20 gives a margin of 10 on every side, so the strips reach from (20, 10) to (80,
  // 70). Each strip repeats the nearest edge pixel of the visible part, transparent ones included.
  f->SetParams(20, TRect{0, 0, W, H}, TFloatRect{30, 20, 70, 60});
  auto out = Run(f.get());
  const struct {
    int32_t X, Y;
    uint32_t Want;
  } probes[] = {
      {50, 40, 0xFFFF0000u},  // inside, as drawn
      {75, 40, 0xFFFF0000u},  // right strip
      {50, 15, 0xFFFF0000u},  // top strip over the opaque part
      {50, 64, 0xFFFF0000u},  // bottom strip
      {75, 15, 0xFFFF0000u},  // corner
      {25, 40, 0x00000000u},  // left strip: the transparent edge continued
      {32, 15, 0x00000000u},  // top strip over the transparent part
      {25, 15, 0x00000000u},
      {85, 40, 0x00000000u},  // beyond the margin of 10
  };
  for (const auto& p : probes) EXPECT_TRUE(Near(p.Want, out->Row32(p.Y)[p.X], 2)) << p.X << "," << p.Y;
}

TEST_F(Filters, EnlargingWithRadiusZeroOrAtTheTargetsEdgeCopies) {
  Paint([&](T3DScreen* s) { Fill(s, 0, 10, 50, 60, 0xFF00FF00u); });
  // The visible part touches the target's left edge, so there is no room for a left strip. Radius
  // 0 only copies; radius 16 adds a margin of 8, which takes in the probes at x = 52 and y = 5.
  const struct {
    double Radius;
    TFloatRect Clip;
  } cases[] = {{0, {0, 10, 50, 60}}, {16, {0, 10, 50, 60}}};
  for (const auto& c : cases) {
    auto f = Make<TNormalMapEnlargeFilter>();
    f->SetParams(c.Radius, TRect{0, 0, W, H}, c.Clip);
    auto out = Run(f.get());
    EXPECT_EQ(0xFF00FF00u, out->Row32(30)[0]);
    EXPECT_EQ(0xFF00FF00u, out->Row32(30)[49]);
    EXPECT_EQ(c.Radius > 0 ? 0xFF00FF00u : 0u, out->Row32(30)[52]) << c.Radius;
    EXPECT_EQ(c.Radius > 0 ? 0xFF00FF00u : 0u, out->Row32(5)[20]) << c.Radius;
  }
}

TEST_F(Filters, AntialiasedBoxesSoftenOnlyTheFlaggedSides) {
  auto box = MakeRef<TBoxAntialiaser>(S.Screen.get());
  // The eye stands in front of the middle of the view, at a distance equal to its height.
  const T3DPoint eye{W / 2.0f, H / 2.0f, -static_cast<float>(H)};
  const auto draw = [&](uint8_t flags) {
    S.Screen->BeginDraw();
    S.Screen->Clear(0, true);
    SetFilterView(S.Screen.get(), TRect{0, 0, W, H}, TRect{0, 0, W, H}, TFloatRect{0, 0, W, H}, TFloatPoint{0, 0});
    // The corner and the two edge vectors span x from 30 to 70 and y from 20 to 50, so columns 29
    // and 70 and rows 19 and 50 are the first ones outside.
    box->DrawBox(T3DPoint{30, 20, 0}, eye, T3DPoint{40, 0, 0}, T3DPoint{0, 30, 0}, 0xFF2040C0u, 0xFF2040C0u,
                 0xFF2040C0u, 0xFF2040C0u, flags);
    S.Screen->EndDraw(false);
    return S.Read();
  };
  auto hard = draw(0);
  // The value 5 sets bits 0 and 2, which together soften the left and right sides.
  auto soft = draw(5);
  EXPECT_EQ(0xFF2040C0u, hard->Row32(35)[31]);
  EXPECT_EQ(0u, hard->Row32(35)[29]);
  // Left and right gain a fringe; top and bottom stay hard.
  EXPECT_GT(Channel(soft->Row32(35)[29], 24), 0);
  EXPECT_GT(Channel(soft->Row32(35)[70], 24), 0);
  EXPECT_EQ(0u, soft->Row32(19)[50]);
  EXPECT_EQ(0u, soft->Row32(50)[50]);
  EXPECT_EQ(0xFF2040C0u, soft->Row32(20)[50]);
  EXPECT_EQ(0xFF2040C0u, soft->Row32(49)[50]);
  // The device texture made again is filled from the bitmap again.
  box->Texture->ReleaseDeviceObjects();
  auto again = draw(0);
  EXPECT_EQ(0xFF2040C0u, again->Row32(35)[50]);
}

}  // namespace
