// The colour picker page and the colour number column drawn in the light
// and the dark theme, headless and on a private X server, against the same
// golden pictures (tolerance 2 per channel). Without a display profile the
// display is sRGB, so the colour pictures do not depend on the machine.
#include <gtest/gtest.h>

#include <string>

#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStyledControls.h"
#include "surfaces/hostDrawForm.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/XvfbServer.h"
#include "tests/widgets/ToolkitScope.h"
#include "widgets/tqFrameColorPage.h"
#include "widgets/tqFrameColorPanelEdits.h"

namespace {

// Draws one colour scene per theme and display and compares the picture read back with a stored
// one. A parameter set holds the two choices: the fixture opens the display in SetUp, then the
// test body enters the toolkit scope for the theme, builds the form and reads it. SetUp runs
// before the body, so the display is settled before the scope or a form exists. The X server
// belongs to the fixture and therefore outlives everything made in the body.
struct TCase {
  bool Dark;
  bool FromServer;
};

testsupport::TPicture DrawColorScene(bool FromServer, int32_t Mode) {
  auto s = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
  // The form is 560 - 40 = 520 wide and 340 high; the page takes the first 300 pixels of the width
  // and the number column the other 220.
  s->SetBoundsRect(TRect{40, 40, 560, 380});
  s->Show();
  TRootControl* root = s->Root();
  TFramePanel* back = CreateFramePanel(root->CreateChildFrame(), u"back");
  back->SetBoundsRect(TRect{0, 0, root->Width, root->Height});
  back->SetColor(root->GetStyles()->DefFill);
  auto* page = new TFrameColorPage(back->CreateChildFrame(), 1, Mode);
  page->SetBoundsRect(TRect{0, 0, 300, 200});
  page->InitColor(MakeFColor(40, 160, 220));
  auto* edits = new TFrameColorPanel_Edits(back->CreateChildFrame());
  edits->SetUseAlpha(true);
  edits->SetAlpha(200);
  edits->SetColor(MakeFColor(40, 160, 220));
  edits->SetBoundsRect(TRect{300, 0, 520, 340});
  testsupport::TPicture picture = goldenwin::ReadForm(s->Form, FromServer);
  // The controls go while the form services still exist; s gives up its reference only on return,
  // after the picture has been read.
  TRefObject::Free(back);
  return picture;
}

// The display is left out of the name, so the headless and the server run of one theme must both
// match the same picture, such as "ColorHuePageDark".
std::string Name(const char* Scene, const TCase& C) { return std::string(Scene) + (C.Dark ? "Dark" : "Light"); }

class GoldenColor : public testing::TestWithParam<TCase> {
 protected:
  void SetUp() override {
    if (GetParam().FromServer) {
      std::string error;
      // A skip or a failed assertion in SetUp keeps GoogleTest from running the test body, so
      // nothing is drawn without a display.
      if (!Server.Start(640, 480, 24, error)) GTEST_SKIP() << "no X server for this test: " << error;
      ASSERT_TRUE(HostOpenX11Display(Server.Display()));
    } else {
      HostUseHeadless();
    }
  }
  testsupport::XvfbServer Server;
};

}  // namespace

TEST_P(GoldenColor, HuePageAndNumbers) {
  widgetfix::TToolkitScope scope(GetParam().Dark);
  const testsupport::TPicture picture = DrawColorScene(GetParam().FromServer, 4);
  ASSERT_EQ(520, picture.Width);
  EXPECT_MATCHES_GOLDEN(Name("ColorHuePage", GetParam()), picture, 2);
}

TEST_P(GoldenColor, BrightnessPage) {
  widgetfix::TToolkitScope scope(GetParam().Dark);
  const testsupport::TPicture picture = DrawColorScene(GetParam().FromServer, 6);
  ASSERT_EQ(520, picture.Width);
  EXPECT_MATCHES_GOLDEN(Name("ColorBrightnessPage", GetParam()), picture, 2);
}

INSTANTIATE_TEST_SUITE_P(ThemesAndServers, GoldenColor,
                         testing::Values(TCase{false, false}, TCase{true, false}, TCase{false, true},
                                         TCase{true, true}),
                         [](const testing::TestParamInfo<TCase>& i) {
                           return std::string(i.param.Dark ? "Dark" : "Light") +
                                  (i.param.FromServer ? "Xvfb" : "Headless");
                         });
