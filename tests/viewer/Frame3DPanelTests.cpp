/*
 * Checks a 3D panel inside the frame tree of a headless window: when it updates after moves, which
 * mouse events click it, and how it paints through the 3D screen. TCountingPanel counts the
 * virtual calls, while TClipSurface supplies just a clip rectangle. The environment is declared
 * before the window in each test and is therefore destroyed after it.
 */
#include <gtest/gtest.h>

#include "viewer/tqFrame3DPanel.h"
#include "tests/engine/EngineFixture.h"
#include "tests/viewer/HeadlessForm.h"

namespace fu = tqDrawFrameUtils;

namespace {

class TCountingPanel : public TFrame3DPanel {
 public:
  using TFrame3DPanel::TFrame3DPanel;
  int Updates = 0;
  int Clicks = 0;
  void UpdateView() override { ++Updates; }
  // Passes the click on to the base class, so counting does not replace the normal handling.
  void Click() override {
    ++Clicks;
    TFrame3DPanel::Click();
  }
};

// A surface that only clips: the 3D panel draws through the screen.
class TClipSurface : public TDrawSurfaceEx {
 public:
  void FillRect(const TRect&, TFColorA) override {}
  void DrawText(TTextElement*, const TPoint&, const TRect&) override {}
  void DrawImage(TImage*, const TRect&, int32_t, int32_t) override {}
  void DrawImageEx(TImage*, const TRect&, tqDrawSurface::TImageDrawParams&) override {}
};

}  // namespace

TEST(Frame3DPanel, FollowsMovesOfItselfAndItsAncestors) {
  enginefix::TEnvironment env(200, 100);
  viewertest::THeadlessWindow w(800, 600);
  auto* box = new TFrameControl(w.Top->CreateChildFrame());
  auto* panel = new TCountingPanel(box->CreateChildFrame());
  panel->SetBoundsRect(TRect{5, 5, 105, 105});  // not tracking yet
  EXPECT_EQ(0, panel->Updates);
  panel->SetTrackMoves(true);
  // Want is the running total, since all cases move the same panel. The resize keeps it at 1
  // because the origin did not change.
  const struct {
    TFrameControl* Control;
    TRect Bounds;
    int Want;
  } cases[] = {
      {panel, {6, 5, 106, 105}, 1},    // itself moved
      {panel, {6, 5, 206, 105}, 1},    // only resized
      {box, {10, 10, 300, 300}, 2},    // parent moved
      {w.Top, {1, 1, 800, 600}, 3},    // the window's content moved
  };
  for (const auto& c : cases) {
    c.Control->SetBoundsRect(c.Bounds);
    EXPECT_EQ(c.Want, panel->Updates);
  }
  // The origins add up along the ancestors: 1 + 10 + 6 = 17 and 1 + 10 + 5 = 16. The size stays
  // 200 by 100.
  EXPECT_EQ(TRect({17, 16, 217, 116}), panel->WindowRect());
  panel->SetTrackMoves(false);
  box->SetBoundsRect(TRect{0, 0, 300, 300});
  EXPECT_EQ(3, panel->Updates);
}

TEST(Frame3DPanel, APressOfTheFirstButtonClicks) {
  enginefix::TEnvironment env(200, 100);
  viewertest::THeadlessWindow w(200, 100);
  auto* panel = new TCountingPanel(w.Top->CreateChildFrame());
  // Want is again a running total: another button, a captured press and a release add nothing.
  const struct {
    uint8_t Kind;
    int32_t Button;
    bool Captured;
    int Want;
  } cases[] = {{fu::fmDown, 1, false, 1}, {fu::fmDown, 4, false, 1}, {fu::fmDown, 1, true, 1},
               {fu::fmUp, 1, false, 1},   {fu::fmDown, 1, false, 2}};
  for (const auto& c : cases) {
    fu::TMouseData m;
    m.Kind = c.Kind;
    m.Button = c.Button;
    m.Captured = c.Captured;
    panel->MouseEvent(m);
    EXPECT_EQ(c.Want, panel->Clicks);
  }
  // Through the window: a press inside the panel.
  panel->SetBoundsRect(TRect{10, 10, 60, 60});
  w.Form->MouseEvent(fu::fsLeft, 20, 20, 1, fu::fmDown);
  w.Form->MouseEvent(0, 20, 20, 1, fu::fmUp);
  // The press reached the panel through the window and added one click; the release added none.
  EXPECT_EQ(3, panel->Clicks);
}

TEST(Frame3DPanel, PaintsItsPartWithItsViewAndRestoresTheScreensView) {
  enginefix::TEnvironment env(200, 100);
  viewertest::THeadlessWindow w(200, 100);
  auto* panel = new TFrame3DPanel(w.Top->CreateChildFrame());
  panel->SetBoundsRect(TRect{20, 10, 120, 60});
  TRect painted{};
  T3DViewParams during;
  panel->OnPaint3D = [&](T3DScreen* s, const TRect& r) {
    painted = r;
    s->GetView(during);
  };
  TClipSurface surface;
  surface.ClipRect = TRect{0, 0, 200, 100};
  panel->Paint(&surface);
  EXPECT_TRUE(painted.IsEmpty());  // no 3D screen: nothing
  w.Form->Screen = env.Screen.get();
  T3DViewParams before;
  env.Screen->GetView(before);
  surface.ClipRect = TRect{150, 70, 200, 100};  // misses the panel
  panel->Paint(&surface);
  EXPECT_TRUE(painted.IsEmpty());
  surface.ClipRect = TRect{0, 0, 50, 50};
  panel->Paint(&surface);
  // The clip overlaps only a part of the panel, yet the handler gets the whole panel rectangle,
  // and so does the viewport.
  EXPECT_EQ(TRect({20, 10, 120, 60}), painted);
  EXPECT_EQ(TRect({20, 10, 120, 60}), during.Viewport);
  EXPECT_FLOAT_EQ(100, during.ViewSize.X);
  EXPECT_FLOAT_EQ(50, during.ViewSize.Y);
  EXPECT_FLOAT_EQ(0.4f, during.Center.X);
  EXPECT_FLOAT_EQ(0.4f, during.Center.Y);
  T3DViewParams after;
  env.Screen->GetView(after);
  // The screen is shared, so the panel has to put back the view it found before painting.
  EXPECT_EQ(before.Viewport, after.Viewport);
  EXPECT_FLOAT_EQ(before.ViewSize.X, after.ViewSize.X);
  // The form's own paint reaches the panel through the frame tree.
  painted = TRect{};
  w.Form->InvalidateRect(TRect{0, 0, 30, 30});
  EXPECT_EQ(TRect({20, 10, 120, 60}), painted);
}
