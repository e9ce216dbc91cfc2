// The multi-line editor drawn on a drawing frame form in the light and the
// dark theme, headless and on a private X server, against the same golden
// pictures: a focused memo with a selection over a line break (the first
// line's tail, the whole break and the start of the next line in the
// selection's colours), a wrapped long line and the caret. The clock is
// held so that the caret shows.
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
#include "widgets/tqFrameMemo.h"

namespace {

class TThemedTop : public framefix::TThemedControl {
 public:
  using TThemedControl::TThemedControl;
  void Paint(TDrawSurfaceEx* S) override { S->FillRect(TRect{0, 0, Width, Height}, Styles->DefFill); }
};

constexpr int32_t kWidth = 220, kHeight = 110;  // at 96 dpi

TFrameControl* BuildScene(TDrawFrameForm* Form, TControlStyles* Styles) {
  auto* top = new TThemedTop(Form->RootFrame->InsertFrame(0), Styles);
  top->SetBoundsRect(TRect{0, 0, top->ScaleX(kWidth), top->ScaleY(kHeight)});
  TFrameMemo* memo = CreateFrameMemo(top->CreateChildFrame(), u"memo");
  memo->SetBoundsRect(TRect{top->ScaleX(6), top->ScaleY(6), top->ScaleX(kWidth - 6), top->ScaleY(kHeight - 6)});
  memo->SetWordWrap(true);
  memo->ReplaceSelection(u"First line\r\nSecond line, selected\r\nA long third line that wraps onto a row of its own");
  memo->SetFocus();
  // Backwards, from the second line into the first.
  memo->SetSel(TMemoPos{6, 1}, TMemoPos{6, 0});
  return top;
}

int32_t Scaled(int32_t Length, int32_t Dpi) { return static_cast<int32_t>(std::nearbyint(Length * Dpi / 96.0)); }

std::atomic<uint32_t> gNow{50000};

testsupport::TPicture DrawScene(int32_t Dpi, int32_t Theme, bool FromServer) {
  goldenwin::TDpiScope scope(Dpi);
  editfix::TPinnedFonts fonts;
  InstallHostDrawSurfaceHook();
  testsupport::FreshApplication();
  SetClockTickSource([] { return gNow.load(); });
  testsupport::TPicture picture;
  {
    auto styles = TRefPtr<TControlStyles>::Adopt(new TControlStyles(GetStylesStore(Theme), Dpi, Dpi));
    auto form = TRefPtr<TDrawFrameForm>::Adopt(new TDrawFrameForm(false));
    form->SetClientSize(Scaled(kWidth, Dpi), Scaled(kHeight, Dpi));
    TFrameControl* top = BuildScene(form.get(), styles.get());
    // Within the caret's shown half second.
    gNow += 200;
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

std::string GoldenName(const TCase& C) {
  return std::string("Memo") + (C.Theme == stDarkTheme ? "Dark" : "Light") + std::to_string(C.Dpi);
}

class GoldenMemo : public testing::TestWithParam<TCase> {};

}  // namespace

TEST_P(GoldenMemo, HeadlessBackBuffer) {
  const TCase c = GetParam();
  HostUseHeadless();
  const testsupport::TPicture picture = DrawScene(c.Dpi, c.Theme, false);
  ASSERT_EQ(Scaled(kWidth, c.Dpi), picture.Width);
  EXPECT_MATCHES_GOLDEN(GoldenName(c), picture, 2);
}

TEST_P(GoldenMemo, XvfbWindow) {
  const TCase c = GetParam();
  testsupport::XvfbServer server;
  XVFB_OR_SKIP(server, 500, 400);
  const testsupport::TPicture picture = DrawScene(c.Dpi, c.Theme, true);
  ASSERT_EQ(Scaled(kWidth, c.Dpi), picture.Width);
  EXPECT_MATCHES_GOLDEN(GoldenName(c), picture, 2);
}

INSTANTIATE_TEST_SUITE_P(ThemesAndDpi, GoldenMemo,
                         testing::Values(TCase{96, stLightTheme}, TCase{96, stDarkTheme}, TCase{144, stLightTheme}),
                         [](const testing::TestParamInfo<TCase>& i) { return GoldenName(i.param); });
