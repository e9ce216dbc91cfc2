// The transitions through the 3D effect layer on the CPU device, between a
// red and a blue slide. For the clock and broom the draw manager renders
// the incoming slide for the filter and draws it through the mask over the
// outgoing one; the roll, overturn and two slides move the slides
// themselves instead of cross-fading them.
#include <gtest/gtest.h>

#include <string>

#include "effects3d/tqDrawFilter2.h"
#include "filters/tqKivEffects.h"
#include "tests/render3d/DrawFxFixture.h"
#include "tests/support/PngDump.h"

namespace {

using namespace drawfx;

class TransitionThroughTheDrawer : public FxDrawer {
 protected:
  void SetUp() override {
    FxDrawer::SetUp();
    Saved = ExternalEffectHook;
    ExternalEffectHook = CreateTransitionEffect;
  }
  void TearDown() override {
    ExternalEffectHook = Saved;
    FxDrawer::TearDown();
  }
  TExternalEffectHook Saved;
  TRefPtr<TKivFilter> Transition;

  // Slide A red, slide B blue, through a transition of 1,000 ms at the time
  // given; the frame also goes to a PNG of that name for a reviewer.
  TRefPtr<TSysBitmap> Through(int32_t kind, std::vector<bool> flags, std::vector<float> numbers, double time,
                              const std::string& png = std::string(), std::vector<int32_t> integers = {}) {
    auto effect = MakeRef<TKivEffect>(kind);
    effect->Flags = std::move(flags);
    effect->FloatParams = std::move(numbers);
    effect->IntParams = std::move(integers);
    Transition = MakeRef<TKivFilter>();
    Transition->Effect = effect;
    Transition->Duration = 1000;
    Transition->Time = time;
    Transition->SmoothLine = 0.02f;
    const TFloatRect whole{0, 0, 320, 240};
    auto a = BoxItem(0xFFFF0000u, whole), b = BoxItem(0xFF0000FFu, whole);
    const T3DViewParams view = ScreenView();
    auto out =
        Frame([&](T3DDrawer* d) { d->DrawTransition(a.get(), b.get(), Transition.get(), view, view.ViewSize); });
    if (!png.empty()) testsupport::WritePng(out.get(), png);
    return out;
  }
  TRefPtr<TSysBitmap> At(std::vector<bool> flags, double time) {
    return Through(ekHourHand, std::move(flags), {0.5f}, time);
  }
};

const std::vector<bool> Clock{true, false, false, false, false, false, true};
const std::vector<bool> MirroredClock{false, true, false, false, false, false, true};
constexpr uint32_t Red = 0xFFFF0000u, Blue = 0xFF0000FFu;

TEST_F(TransitionThroughTheDrawer, AQuarterTurnShowsTheIncomingSlideInTheSweptQuarter) {
  auto out = At(Clock, 250);
  EXPECT_TRUE(Near(Blue, out->Row32(40)[260], 2)) << "top right, swept";
  EXPECT_TRUE(Near(Red, out->Row32(40)[60], 2)) << "top left";
  EXPECT_TRUE(Near(Red, out->Row32(200)[260], 2)) << "bottom right";
  EXPECT_TRUE(Near(Red, out->Row32(200)[60], 2)) << "bottom left";
  auto mirrored = At(MirroredClock, 250);
  EXPECT_TRUE(Near(Blue, mirrored->Row32(40)[60], 2)) << "mirrored: top left, swept";
  EXPECT_TRUE(Near(Red, mirrored->Row32(40)[260], 2));
}

TEST_F(TransitionThroughTheDrawer, ABroomSweepsFromItsSide) {
  // Direction flag 4 is the broom from the upper right (direction 5).
  auto out = At({true, false, false, false, true}, 500);
  int blue = 0, red = 0;
  for (int y = 10; y < 240; y += 20)
    for (int x = 10; x < 320; x += 20) {
      blue += Near(Blue, out->Row32(y)[x], 2);
      red += Near(Red, out->Row32(y)[x], 2);
    }
  EXPECT_GT(blue, 40);
  EXPECT_GT(red, 40);
}

struct TCount {
  int Red = 0, Blue = 0, Mixed = 0, Total = 0;
};

// Red-only, blue-only and mixed pixels (both channels clearly lit, as a
// cross-fade makes everywhere).
TCount Count(TSysBitmap* b) {
  TCount c;
  for (int y = 0; y < b->Height; y += 2)
    for (int x = 0; x < b->Width; x += 2) {
      const uint32_t p = b->Row32(y)[x];
      const int r = Channel(p, 16), bl = Channel(p, 0);
      ++c.Total;
      if (r > 60 && bl > 60)
        ++c.Mixed;
      else if (r > 60)
        ++c.Red;
      else if (bl > 60)
        ++c.Blue;
    }
  return c;
}

TEST_F(TransitionThroughTheDrawer, RollUnrollsTheIncomingSlideFromTheLeft) {
  auto out = Through(ekCurling, {true}, {0.1f}, 500, "roll-half");
  ASSERT_NE(dynamic_cast<TRollEffect2*>(Transition->DrawFilter.get()), nullptr);
  const TCount c = Count(out.get());
  EXPECT_LT(c.Mixed, c.Total / 50);
  EXPECT_GT(c.Red, c.Total / 5);
  EXPECT_GT(c.Blue, c.Total / 5);
  EXPECT_TRUE(Near(0xFF0000FFu, out->Row32(120)[20], 8)) << "unrolled at the left";
  EXPECT_TRUE(Near(0xFFFF0000u, out->Row32(120)[300], 8)) << "still the old slide at the right";
}

TEST_F(TransitionThroughTheDrawer, RollFromACornerShowsItsBackInTheShadeColour) {
  // Flag 2: from a corner (the bottom right), flag 10: the back in the
  // effect's colour, here green.
  std::vector<bool> flags(12, false);
  flags[0] = flags[2] = flags[10] = true;
  auto out = Through(ekCurling, flags, {0.15f}, 500, "roll-corner-shaded", {0, 0x00FF00});
  auto* roll = dynamic_cast<TRollEffect2*>(Transition->DrawFilter.get());
  ASSERT_NE(roll, nullptr);
  EXPECT_TRUE(roll->ShadeBack);
  int green = 0;
  for (int y = 0; y < 240; y += 2)
    for (int x = 0; x < 320; x += 2) green += Channel(out->Row32(y)[x], 8) > 60;
  EXPECT_GT(green, 100);  // the turned-over part
}

TEST_F(TransitionThroughTheDrawer, OverturnTurnsTheOutgoingSlideOverBlack) {
  auto out = Through(ekFlip, {true}, {0.5f}, 250, "overturn-quarter");
  ASSERT_NE(dynamic_cast<TOverturnEffect*>(Transition->DrawFilter.get()), nullptr);
  const TCount c = Count(out.get());
  EXPECT_EQ(c.Mixed, 0);
  EXPECT_EQ(c.Blue, 0);  // the incoming slide shows only in the second half
  EXPECT_GT(c.Red, c.Total / 4);
  EXPECT_EQ(out->Row32(120)[2] & 0xFFFFFFu, 0u) << "black where the slide has turned away";
  // Shaded by the turn: 210 of 255 at a quarter turn.
  EXPECT_TRUE(Near(0xFFD20000u, out->Row32(120)[160], 10));
}

TEST_F(TransitionThroughTheDrawer, TwoSlidesShowBothSlidesApartInDepth) {
  auto out = Through(ekSwap, {true}, {0.5f, 0.4f, 20}, 300, "two-slides");
  ASSERT_NE(dynamic_cast<TTwoSlidesEffect*>(Transition->DrawFilter.get()), nullptr);
  const TCount c = Count(out.get());
  EXPECT_LT(c.Mixed, c.Total / 50);
  EXPECT_GT(c.Red, c.Total / 20);
  EXPECT_GT(c.Blue, c.Total / 20);
}

}  // namespace
