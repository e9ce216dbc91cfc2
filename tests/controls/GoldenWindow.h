// What the golden tests of drawn windows share: the screen's DPI for one
// test, the picture of a shown form, read from its back buffer headless or
// from the X server, and a scene built on a drawing frame form and read
// back, with the theme-and-DPI cases the pictures are named by.
#pragma once

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "controls/tqControlStyles.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqDrawFrameForm.h"
#include "controls/tqFrameControls.h"
#include "platform/zqScreen.h"
#include "surfaces/hostDrawForm.h"
#include "surfaces/tqDrawForm.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/XvfbServer.h"
#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftFontUtils.h"

namespace goldenwin {

// REELTUNE_DPI, which both window systems and the text services honour,
// with the screen object made again.
struct TDpiScope {
  explicit TDpiScope(int32_t Dpi) {
    setenv("REELTUNE_DPI", std::to_string(Dpi).c_str(), 1);
    DoneScreenUnit();
  }
  ~TDpiScope() {
    unsetenv("REELTUNE_DPI");
    DoneScreenUnit();
  }
};

// Text drawn by the FreeType services on one pinned font file, so that the
// pictures do not depend on the machine's fonts; the services are left as
// they were found. The themes' stores keep the fonts they resolved when
// they were loaded, so they are loaded again under the pinned font and
// dropped again afterwards: an earlier test of the same process may have
// loaded them without font services.
struct TPinnedFontScope {
  TPinnedFontScope() : HadFonts(FontUtils() != nullptr) {
    EXPECT_TRUE(UsePrivateFontFiles({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}));
    InstallFontUtils();
    DropThemeStores();
  }
  ~TPinnedFontScope() {
    DropThemeStores();
    if (!HadFonts) SetFontUtils(nullptr);
    UsePrivateFontFiles({});
  }
  static void DropThemeStores() {
    FreeThemeControlStyles();
    DoneControlStylesUnit();
  }
  bool HadFonts;
};

// The shown form's picture once its messages ran.
inline testsupport::TPicture ReadForm(TDrawForm* Form, bool FromServer) {
  testsupport::TPicture picture;
  if (FromServer) {
    for (int i = 0; i < 20; ++i) HostProcessMessages(20);
    picture.Width = Form->GetWidth();
    picture.Height = Form->GetHeight();
    EXPECT_TRUE(
        HostReadPixels(HostGetDC(Form->Controller->GetHandle()), 0, 0, picture.Width, picture.Height, picture.Pixels));
    for (uint32_t& p : picture.Pixels) p &= 0xFFFFFFu;
  } else {
    HostProcessMessages(0);
    picture = testsupport::ReadBackBuffer(Form);
  }
  return picture;
}

// A length at 96 dpi at another DPI, rounded.
inline int32_t Scaled(int32_t Length, int32_t Dpi) {
  return static_cast<int32_t>(std::nearbyint(Length * Dpi / 96.0));
}

// Builds a scene on a new drawing frame form with a client area of Width x
// Height (at 96 dpi) at the DPI, on the window system already chosen,
// shows it and reads it back; the application and the drawing-surface hook
// are made fresh around it and the display is closed after.
inline testsupport::TPicture DrawFormScene(int32_t Dpi, int32_t Width, int32_t Height, bool FromServer,
                                           const std::function<TFrameControl*(TDrawFrameForm*)>& Build) {
  TDpiScope scope(Dpi);
  InstallHostDrawSurfaceHook();
  testsupport::FreshApplication();
  testsupport::TPicture picture;
  {
    auto form = TRefPtr<TDrawFrameForm>::Adopt(new TDrawFrameForm(false));
    EXPECT_FLOAT_EQ(float(Dpi), form->Device->DpiX);
    form->SetClientSize(Scaled(Width, Dpi), Scaled(Height, Dpi));
    TFrameControl* top = Build(form.get());
    form->Show();
    picture = ReadForm(form.get(), FromServer);
    TRefObject::Free(top);
  }
  UninstallHostDrawSurfaceHook();
  HostCloseDisplay();
  testsupport::FreshApplication();
  return picture;
}

// A golden case of a theme at a DPI, named "<Prefix>Light96" and so on.
struct TThemeCase {
  int32_t Dpi;
  int32_t Theme;
};
inline std::string ThemeCaseName(const std::string& Prefix, const TThemeCase& C) {
  return Prefix + (C.Theme == stDarkTheme ? "Dark" : "Light") + std::to_string(C.Dpi);
}
inline auto ThemeCases() {
  return testing::Values(TThemeCase{96, stLightTheme}, TThemeCase{144, stLightTheme}, TThemeCase{96, stDarkTheme},
                         TThemeCase{144, stDarkTheme});
}

}  // namespace goldenwin

// The golden tests of a scene that DrawScene(Dpi, Theme, FromServer) draws
// SceneWidth (at 96 dpi) wide, at each theme and DPI of ThemeCases(): the headless
// back buffer and the window on an X server of the test's own, both against
// the picture "<Prefix><Theme><Dpi>".
#define GOLDEN_THEME_SCENE_TESTS(Suite, Prefix, SceneWidth, ServerWidth, ServerHeight)                         \
  class Suite : public testing::TestWithParam<goldenwin::TThemeCase> {};                                 \
  TEST_P(Suite, HeadlessBackBuffer) {                                                                    \
    const goldenwin::TThemeCase c = GetParam();                                                          \
    HostUseHeadless();                                                                                   \
    const testsupport::TPicture picture = DrawScene(c.Dpi, c.Theme, false);                              \
    ASSERT_EQ(goldenwin::Scaled(SceneWidth, c.Dpi), picture.Width);                                           \
    EXPECT_MATCHES_GOLDEN(goldenwin::ThemeCaseName(Prefix, c), picture, 2);                              \
  }                                                                                                      \
  TEST_P(Suite, XvfbWindow) {                                                                            \
    const goldenwin::TThemeCase c = GetParam();                                                          \
    testsupport::XvfbServer server;                                                                      \
    XVFB_OR_SKIP(server, ServerWidth, ServerHeight);                                                     \
    const testsupport::TPicture picture = DrawScene(c.Dpi, c.Theme, true);                               \
    ASSERT_EQ(goldenwin::Scaled(SceneWidth, c.Dpi), picture.Width);                                           \
    EXPECT_MATCHES_GOLDEN(goldenwin::ThemeCaseName(Prefix, c), picture, 2);                              \
  }                                                                                                      \
  INSTANTIATE_TEST_SUITE_P(ThemesAndDpi, Suite, goldenwin::ThemeCases(),                                 \
                           [](const testing::TestParamInfo<goldenwin::TThemeCase>& i) {                 \
                             return goldenwin::ThemeCaseName(Prefix, i.param);                          \
                           })
