#include <gtest/gtest.h>

#include "viewer/tqFrame3DPanel.h"
#include "tests/engine/EngineFixture.h"
#include "tests/viewer/HeadlessForm.h"

namespace {

class TCountingPanel : public TFrame3DPanel {
 public:
  using TFrame3DPanel::TFrame3DPanel;
  int Updates = 0;
  void UpdateView() override { ++Updates; }
};

}  // namespace

TEST(Frame3DPanel, FollowsMovesOfItselfAndItsAncestors) {
  auto form = MakeRef<viewertest::THeadlessForm>();
  auto window = MakeRef<TFrameControl>(nullptr, form.get());
  auto box = MakeRef<TFrameControl>(window.get(), form.get());
  auto panel = MakeRef<TCountingPanel>(box.get(), form.get());
  panel->SetBounds(TRect{5, 5, 105, 105});  // not tracking yet
  EXPECT_EQ(0, panel->Updates);
  panel->SetTrackMoves(true);
  const struct {
    TFrameControl* Control;
    TRect Bounds;
    int Want;
  } cases[] = {
      {panel.get(), {6, 5, 106, 105}, 1},   // itself moved
      {panel.get(), {6, 5, 206, 105}, 1},   // only resized
      {box.get(), {10, 10, 300, 300}, 2},   // parent moved
      {window.get(), {1, 1, 800, 600}, 3},  // window moved
  };
  for (const auto& c : cases) {
    c.Control->SetBounds(c.Bounds);
    EXPECT_EQ(c.Want, panel->Updates);
  }
  EXPECT_EQ(TRect({17, 16, 217, 116}), panel->WindowRect());
  panel->SetTrackMoves(false);
  box->SetBounds(TRect{0, 0, 300, 300});
  EXPECT_EQ(3, panel->Updates);
}

TEST(Frame3DPanel, APressOfTheFirstButtonClicks) {
  auto form = MakeRef<viewertest::THeadlessForm>();
  auto panel = MakeRef<TFrame3DPanel>(nullptr, form.get());
  int clicks = 0;
  panel->OnClick = [&](TFrameControl*) { ++clicks; };
  const struct {
    TMouseData Data;
    int Want;
  } cases[] = {{{1, 1, false}, 1}, {{1, 2, false}, 1}, {{1, 1, true}, 1}, {{2, 1, false}, 1}, {{1, 1, false}, 2}};
  for (const auto& c : cases) {
    panel->MouseEvent(c.Data);
    EXPECT_EQ(c.Want, clicks);
  }
}

TEST(Frame3DPanel, PaintsItsPartWithItsViewAndRestoresTheScreensView) {
  enginefix::TEnvironment env(200, 100);
  auto form = MakeRef<viewertest::THeadlessForm>();
  auto panel = MakeRef<TFrame3DPanel>(nullptr, form.get());
  panel->SetBounds(TRect{20, 10, 120, 60});
  TRect painted{};
  T3DViewParams during;
  panel->OnPaint3D = [&](T3DScreen* s, const TRect& r) {
    painted = r;
    s->GetView(during);
  };
  panel->Paint(TRect{0, 0, 200, 100});
  EXPECT_TRUE(painted.IsEmpty());  // no 3D screen: nothing
  form->Screen = env.Screen.get();
  T3DViewParams before;
  env.Screen->GetView(before);
  panel->Paint(TRect{150, 70, 200, 100});  // misses the panel
  EXPECT_TRUE(painted.IsEmpty());
  panel->Paint(TRect{0, 0, 50, 50});
  EXPECT_EQ(TRect({20, 10, 120, 60}), painted);
  EXPECT_EQ(TRect({20, 10, 120, 60}), during.Viewport);
  EXPECT_FLOAT_EQ(100, during.ViewSize.X);
  EXPECT_FLOAT_EQ(50, during.ViewSize.Y);
  EXPECT_FLOAT_EQ(0.4f, during.Center.X);
  EXPECT_FLOAT_EQ(0.4f, during.Center.Y);
  T3DViewParams after;
  env.Screen->GetView(after);
  EXPECT_EQ(before.Viewport, after.Viewport);
  EXPECT_FLOAT_EQ(before.ViewSize.X, after.ViewSize.X);
}
