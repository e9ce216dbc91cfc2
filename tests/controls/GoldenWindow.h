// What the golden tests of drawn windows share: the screen's DPI for one
// test, and the picture of a shown form, read from its back buffer
// headless or from the X server.
#pragma once

#include <cstdlib>
#include <string>

#include "controls/tqControlStyles.h"
#include "controls/tqFrameControlStyles.h"
#include "platform/zqScreen.h"
#include "surfaces/tqDrawForm.h"
#include "tests/support/GoldenImage.h"
#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftFontUtils.h"

namespace goldenwin {

// REELTUNE_DPI, which both window systems honour, with the screen object
// made again.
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

}  // namespace goldenwin
