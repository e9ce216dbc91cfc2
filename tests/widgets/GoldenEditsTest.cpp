// The edit controls drawn on a drawing frame form in the light and the dark
// theme, headless and on a private X server, against the same golden
// pictures: a plain edit, a focused one with a selection and the caret, a
// spin edit, a time edit and a disabled edit with a drop-down button. The
// clock is held so that the caret shows and the fades have ended.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

#include "controls/tqControlStyles.h"
#include "controls/tqDrawFrameForm.h"
#include "controls/tqFrameControlStyles.h"
#include "core/time/zqClock.h"
#include "platform/zqScreen.h"
#include "surfaces/hostDrawForm.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/controls/TextFixtures.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/XvfbServer.h"
#include "tests/widgets/PinnedFonts.h"
#include "widgets/tqFrameEdit.h"
#include "widgets/tqFrameSpinEditHelper.h"
#include "widgets/tqKivTimeEdit.h"

namespace {

// Builds a small form with five edits, moves a held clock past the build, shows the form and
// compares what was drawn with a stored picture per theme and resolution. DrawScene does the whole
// run: it installs the drawing hook and the clock, lets BuildScene fill the form, reads the
// picture and then undoes the setup. A test must choose its display before calling DrawScene,
// which closes that display at its end. This control is the themed background that holds the
// edits.
class TThemedTop : public framefix::TThemedControl {
 public:
  using TThemedControl::TThemedControl;
  void Paint(TDrawSurfaceEx* S) override { S->FillRect(TRect{0, 0, Width, Height}, Styles->DefFill); }
};

constexpr int32_t kWidth = 200, kHeight = 120;  // at 96 dpi

// Both edges are scaled, not the height, so a row lands on the same grid as its neighbours: at 144
// dpi the row at 4 runs from 6 to 39.
void Place(TFrameControl* C, int32_t L, int32_t T, int32_t R) {
  C->SetBoundsRect(TRect{C->ScaleX(L), C->ScaleY(T), C->ScaleX(R), C->ScaleY(T + 22)});
}

// The rows start at 4, 30, 56 and 86 and are 22 high, so the last ends at 108, inside the 120 of
// the scene. The returned control must be freed before the form.
TFrameControl* BuildScene(TDrawFrameForm* Form, TControlStyles* Styles) {
  auto* top = new TThemedTop(Form->RootFrame->InsertFrame(0), Styles);
  top->SetBoundsRect(TRect{0, 0, top->ScaleX(kWidth), top->ScaleY(kHeight)});
  TFrameEdit* plain = CreateEdit(top->CreateChildFrame());
  Place(plain, 6, 4, 194);
  plain->SetText(u"Plain text");
  TFrameEdit* spin = CreateEdit(top->CreateChildFrame());
  Place(spin, 6, 56, 96);
  spin->SetText(u"12");
  AttachSpinEditHelper(spin);
  TFrameTimeEdit* time = CreateTimeEdit(top->CreateChildFrame(), u"time");
  Place(time, 100, 56, 194);
  time->SetTime(90500);
  TFrameEdit* off = CreateEdit(top->CreateChildFrame());
  Place(off, 6, 86, 194);
  off->SetButtons(ebDropDown);
  off->SetText(u"Disabled");
  off->SetEnabled(false);
  TFrameEdit* focused = CreateEdit(top->CreateChildFrame());
  Place(focused, 6, 30, 194);
  focused->SetText(u"Selected words");
  focused->Editor->SetFocus();
  // The range covers the eight letters of "Selected", given from its end to its start.
  focused->Editor->SelectRange(8, 0);
  return top;
}

// Halves round to the even number in the default rounding mode: at 144 dpi 200 gives 300, while 3
// gives 4.5 and so 4.
int32_t Scaled(int32_t Length, int32_t Dpi) { return static_cast<int32_t>(std::nearbyint(Length * Dpi / 96.0)); }

// It is a global because the tick source captures nothing. It is not reset between scenes, so time
// runs on: the first scene is drawn at 50200, the next at 50400.
std::atomic<uint32_t> gNow{50000};

testsupport::TPicture DrawScene(int32_t Dpi, int32_t Theme, bool FromServer) {
  goldenwin::TDpiScope scope(Dpi);
  editfix::TPinnedFonts fonts;
  InstallHostDrawSurfaceHook();
  testsupport::FreshApplication();
  SetClockTickSource([] { return gNow.load(); });
  testsupport::TPicture picture;
  {
    // The inner block releases the form and then the styles before the clock, the hook and the
    // display are taken away below.
    auto styles = TRefPtr<TControlStyles>::Adopt(new TControlStyles(GetStylesStore(Theme), Dpi, Dpi));
    auto form = TRefPtr<TDrawFrameForm>::Adopt(new TDrawFrameForm(false));
    form->SetClientSize(Scaled(kWidth, Dpi), Scaled(kHeight, Dpi));
    TFrameControl* top = BuildScene(form.get(), styles.get());
    // Past every fade, within the caret's shown half second.
    gNow += 200;
    // Ticks are run by hand once the clock has moved; run earlier, they would still read the time
    // at which the scene was built.
    form->Device->RunTicks();
    form->Show();
    picture = goldenwin::ReadForm(form.get(), FromServer);
    TRefObject::Free(top);
  }
  SetClockTickSource(nullptr);
  UninstallHostDrawSurfaceHook();
  HostCloseDisplay();
  testsupport::FreshApplication();
  return picture;
}

struct TCase {
  int32_t Dpi;
  int32_t Theme;
};

// The same function names the picture and the test case, and both tests use it, so the headless
// and the server picture share one file, such as "EditsLight144".
std::string GoldenName(const TCase& C) {
  return std::string("Edits") + (C.Theme == stDarkTheme ? "Dark" : "Light") + std::to_string(C.Dpi);
}

class GoldenEdits : public testing::TestWithParam<TCase> {};

}  // namespace

TEST_P(GoldenEdits, HeadlessBackBuffer) {
  const TCase c = GetParam();
  HostUseHeadless();
  const testsupport::TPicture picture = DrawScene(c.Dpi, c.Theme, false);
  ASSERT_EQ(Scaled(kWidth, c.Dpi), picture.Width);
  EXPECT_MATCHES_GOLDEN(GoldenName(c), picture, 2);
}

TEST_P(GoldenEdits, XvfbWindow) {
  const TCase c = GetParam();
  // Declared before the drawing so that the server is still running when DrawScene closes the
  // display.
  testsupport::XvfbServer server;
  XVFB_OR_SKIP(server, 500, 400);
  const testsupport::TPicture picture = DrawScene(c.Dpi, c.Theme, true);
  ASSERT_EQ(Scaled(kWidth, c.Dpi), picture.Width);
  EXPECT_MATCHES_GOLDEN(GoldenName(c), picture, 2);
}

INSTANTIATE_TEST_SUITE_P(ThemesAndDpi, GoldenEdits,
                         testing::Values(TCase{96, stLightTheme}, TCase{96, stDarkTheme}, TCase{144, stLightTheme}),
                         [](const testing::TestParamInfo<TCase>& i) { return GoldenName(i.param); });
