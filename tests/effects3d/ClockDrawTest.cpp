// The clock and broom through the 3D effect layer on the CPU device: the
// draw manager renders the incoming slide for the filter and draws it
// through the mask over the outgoing one.
#include <gtest/gtest.h>

#include "effects3d/tqDrawFilter2.h"
#include "filters/tqKivEffects.h"
#include "tests/render3d/DrawFxFixture.h"

namespace {

using namespace drawfx;

class ClockThroughTheDrawer : public FxDrawer {
 protected:
  void SetUp() override {
    FxDrawer::SetUp();
    Saved = ExternalEffectHook;
    ExternalEffectHook = CreateClockOrBroomEffect;
  }
  void TearDown() override {
    ExternalEffectHook = Saved;
    FxDrawer::TearDown();
  }
  TExternalEffectHook Saved;

  // Slide A red, slide B blue, through an hour-hand transition of 1,000 ms
  // at the time given.
  TRefPtr<TSysBitmap> At(std::vector<bool> flags, double time) {
    auto effect = MakeRef<TKivEffect>(ekHourHand);
    effect->Flags = std::move(flags);
    effect->FloatParams = {0.5f};
    auto t = MakeRef<TKivFilter>();
    t->Effect = effect;
    t->Duration = 1000;
    t->Time = time;
    t->SmoothLine = 0.02f;
    const TFloatRect whole{0, 0, 320, 240};
    auto a = BoxItem(0xFFFF0000u, whole), b = BoxItem(0xFF0000FFu, whole);
    const T3DViewParams view = ScreenView();
    return Frame([&](T3DDrawer* d) { d->DrawTransition(a.get(), b.get(), t.get(), view, view.ViewSize); });
  }
};

const std::vector<bool> Clock{true, false, false, false, false, false, true};
const std::vector<bool> MirroredClock{false, true, false, false, false, false, true};
constexpr uint32_t Red = 0xFFFF0000u, Blue = 0xFF0000FFu;

TEST_F(ClockThroughTheDrawer, AQuarterTurnShowsTheIncomingSlideInTheSweptQuarter) {
  auto out = At(Clock, 250);
  EXPECT_TRUE(Near(Blue, out->Row32(40)[260], 2)) << "top right, swept";
  EXPECT_TRUE(Near(Red, out->Row32(40)[60], 2)) << "top left";
  EXPECT_TRUE(Near(Red, out->Row32(200)[260], 2)) << "bottom right";
  EXPECT_TRUE(Near(Red, out->Row32(200)[60], 2)) << "bottom left";
  auto mirrored = At(MirroredClock, 250);
  EXPECT_TRUE(Near(Blue, mirrored->Row32(40)[60], 2)) << "mirrored: top left, swept";
  EXPECT_TRUE(Near(Red, mirrored->Row32(40)[260], 2));
}

TEST_F(ClockThroughTheDrawer, ABroomSweepsFromItsSide) {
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

}  // namespace
