// The drawn toolkit started as a program with drawn windows starts it, for
// one test and undone at its end: text from one pinned font file (so that
// pictures do not depend on the machine's fonts), the drawn form services,
// the styled controls, the stock icons, 96 dpi and the theme asked for. The
// window system (headless or an X server) is chosen by the caller before.
#pragma once

#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStdFrameControls.h"
#include "controls/tqStyledControls.h"
#include "platform/win32/winIconUtils.h"
#include "surfaces/hostDrawForm.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/support/FreshApplication.h"
#include "tests/widgets/PinnedFonts.h"

namespace widgetfix {

class TToolkitScope {
 public:
  explicit TToolkitScope(bool Dark = false) : Dpi(96) {
    InstallHostDrawSurfaceHook();
    testsupport::FreshApplication();
    InitWinIconUtilsUnit();
    InstallDrawFormServices();
    SavedButton = CreateButtonProc;
    SavedBar = CreateScrollBarProc;
    InstallStyledControls();
    SetDarkModeSetting(Dark);
  }
  ~TToolkitScope() {
    SetDarkModeSetting(false);
    CreateButtonProc = SavedButton;
    CreateScrollBarProc = SavedBar;
    FormServicesFactory() = nullptr;
    FreeThemeControlStyles();
    UninstallHostDrawSurfaceHook();
    HostCloseDisplay();
    testsupport::FreshApplication();
  }
  goldenwin::TDpiScope Dpi;
  editfix::TPinnedFonts Fonts;
  TFrameButton* (*SavedButton)(TDrawFrame*, const String&) = nullptr;
  TFrameScrollBar* (*SavedBar)(TDrawFrame*, uint8_t, const String&) = nullptr;
};

}  // namespace widgetfix
