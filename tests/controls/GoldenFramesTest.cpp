// A drawing frame form with a tree of coloured frame controls (nested, one
// cut by its parent's clip, one hidden, one on top of another) drawn at 96
// and 144 dpi, headless and on a private X server, against the same golden
// pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "controls/tqDrawFrameForm.h"
#include "controls/tqFrameControls.h"
#include "platform/zqScreen.h"
#include "surfaces/hostDrawForm.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/XvfbServer.h"

namespace {

class TFilled : public TFrameControl {
 public:
  TFilled(TDrawFrame* F, TFColorA C) : TFrameControl(F), Color(C) {}
  TFColorA Color;
  void Paint(TDrawSurfaceEx* S) override { S->FillRect(TRect{0, 0, Width, Height}, Color); }
};

constexpr int32_t kWidth = 160, kHeight = 120;  // at 96 dpi

// The content of the window, lengths at 96 dpi scaled by the controls.
TFrameControl* BuildScene(TDrawFrameForm* Form) {
  auto* top = new TFilled(Form->RootFrame->InsertFrame(0), MakeFColorA(48, 48, 48, 255));
  const auto place = [](TFrameControl* c, int32_t l, int32_t t, int32_t r, int32_t b) {
    c->SetBoundsRect(TRect{c->ScaleX(l), c->ScaleY(t), c->ScaleX(r), c->ScaleY(b)});
  };
  place(top, 0, 0, kWidth, kHeight);
  auto* panel = new TFilled(top->CreateChildFrame(), MakeFColorA(200, 30, 40, 255));
  place(panel, 10, 10, 90, 70);
  panel->Frame->SetClipRect(TRect{0, 0, panel->Width, panel->Height});
  auto* cut = new TFilled(panel->CreateChildFrame(), MakeFColorA(40, 180, 60, 255));
  place(cut, 50, 30, 110, 90);  // reaches out of the panel: cut by its clip
  auto* hidden = new TFilled(panel->CreateChildFrame(), MakeFColorA(250, 230, 20, 255));
  place(hidden, 5, 5, 30, 30);
  hidden->SetVisible(false);
  auto* over = new TFilled(top->CreateChildFrame(), MakeFColorA(30, 60, 210, 255));
  place(over, 70, 50, 140, 100);  // on top of the panel's corner
  auto* inner = new TFilled(over->CreateChildFrame(), MakeFColorA(240, 240, 240, 255));
  place(inner, 10, 10, 30, 20);
  return top;
}

// Draws the scene at the DPI on the window system already chosen: the back
// buffer headless, the window read back from the server on X.
testsupport::TPicture DrawScene(int32_t Dpi, bool FromServer) {
  return goldenwin::DrawFormScene(Dpi, kWidth, kHeight, FromServer, BuildScene);
}

class GoldenFrames : public testing::TestWithParam<int32_t> {};

}  // namespace

TEST_P(GoldenFrames, HeadlessBackBuffer) {
  const int32_t dpi = GetParam();
  HostUseHeadless();
  const testsupport::TPicture picture = DrawScene(dpi, false);
  ASSERT_EQ(goldenwin::Scaled(kWidth, dpi), picture.Width);
  EXPECT_MATCHES_GOLDEN("FrameTree" + std::to_string(dpi), picture, 2);
}

TEST_P(GoldenFrames, XvfbWindow) {
  const int32_t dpi = GetParam();
  testsupport::XvfbServer server;
  XVFB_OR_SKIP(server, 400, 300);
  const testsupport::TPicture picture = DrawScene(dpi, true);
  ASSERT_EQ(goldenwin::Scaled(kWidth, dpi), picture.Width);
  EXPECT_MATCHES_GOLDEN("FrameTree" + std::to_string(dpi), picture, 2);
}

INSTANTIATE_TEST_SUITE_P(Dpi, GoldenFrames, testing::Values(96, 144),
                         [](const testing::TestParamInfo<int32_t>& i) { return "At" + std::to_string(i.param); });
