// Captions and push buttons drawn on a drawing frame form in the light and
// the dark theme at 96 and 144 dpi, headless and on a private X server,
// against the same golden pictures (the caption hands the text services its
// text in display order, so the pictures show the toolkit's own ordering): a left-to-right caption, a Hebrew one
// (right-aligned by its direction), two that mix Latin letters with
// European and Arabic digits, a Hebrew-first one with digits and Latin
// (a right-to-left paragraph), a cut Latin and a cut Hebrew one with their
// ellipses (the Hebrew one's left of its prefix), and two push
// buttons whose captions pass through the mnemonic filter. The buttons get
// a plain test look (the toolkit's own look units draw them elsewhere).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "controls/tqControlStyles.h"
#include "controls/tqDrawFrameForm.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStdFrameControls.h"
#include "platform/zqScreen.h"
#include "surfaces/hostDrawForm.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/controls/TextFixtures.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/XvfbServer.h"

namespace {

class TThemedTop : public framefix::TThemedControl {
 public:
  using TThemedControl::TThemedControl;
  void Paint(TDrawSurfaceEx* S) override { S->FillRect(TRect{0, 0, Width, Height}, Styles->DefFill); }
};

// A push button with a flat test look: a frame in the 3D shadow colour, a
// thicker one when it shows the default look.
class TTestButton : public TFrameButton {
 public:
  using TFrameButton::TFrameButton;
  void Paint(TDrawSurfaceEx* S) override {
    TControlStyles* st = GetStyles();
    const int32_t edge = ShowsDefault() ? 2 : 1;
    S->FillRect(TRect{0, 0, Width, Height}, st->Shadow3D);
    S->FillRect(TRect{edge, edge, Width - edge, Height - edge}, st->TxtFill);
  }
};

constexpr int32_t kWidth = 200, kHeight = 166;  // at 96 dpi

void Place(TFrameControl* C, int32_t L, int32_t T, int32_t R, int32_t B) {
  C->SetBoundsRect(TRect{C->ScaleX(L), C->ScaleY(T), C->ScaleX(R), C->ScaleY(B)});
}

TFrameCaption* AddCaption(TFrameControl* Top, const String& Text, int32_t L, int32_t T, int32_t R, int32_t B) {
  TFrameCaption* c = CreateFrameCaption(Top->CreateChildFrame(), u"");
  Place(c, L, T, R, B);
  c->SetText(Text);
  return c;
}

TFrameControl* BuildScene(TDrawFrameForm* Form, TControlStyles* Styles) {
  auto* top = new TThemedTop(Form->RootFrame->InsertFrame(0), Styles);
  Place(top, 0, 0, kWidth, kHeight);
  AddCaption(top, u"Open file", 6, 4, 194, 22);
  AddCaption(top, u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", 6, 24, 194, 42);
  AddCaption(top, u"Tel 123 \u0661\u0662\u0663 ok", 6, 44, 194, 62);
  AddCaption(top, u"Latin 45 and \u0664\u0665 too", 6, 64, 194, 82);
  AddCaption(top, u"\u05D0\u05D1\u05D2 12 ab", 6, 84, 194, 102);
  for (TFrameCaption* cut : {AddCaption(top, u"A caption far too long to fit", 6, 104, 76, 122),
                             AddCaption(top, u"\u05D0\u05D1\u05D2\u05D3\u05D4\u05D5\u05D6 \u05D7\u05D8\u05D9\u05DB\u05DC", 104, 104, 144, 122)})
    EXPECT_EQ(cdPrefixEllipsis, cut->DisplayMode);
  const struct {
    const char16_t* Text;
    int32_t Left;
  } buttons[] = {{u"&Open", 6}, {u"a&&b", 104}};
  for (const auto& b : buttons) {
    auto* button = new TTestButton(top->CreateChildFrame());
    Place(button, b.Left, 130, b.Left + 90, 158);
    TFrameCaption* caption = button->GetCaptionControl();
    caption->SetText(b.Text);
    caption->SetBoundsRect(TRect{2, 2, button->Width - 2, button->Height - 2});
    if (b.Left == 6) button->SetDefault(true);
  }
  return top;
}

testsupport::TPicture DrawScene(int32_t Dpi, int32_t Theme, bool FromServer) {
  // The text is drawn by the FreeType services on one pinned font file, so
  // the pictures do not depend on the machine's fonts; the scope also
  // reloads the theme stores, which keep the fonts they first resolved.
  goldenwin::TPinnedFontScope fonts;
  auto styles = TRefPtr<TControlStyles>::Adopt(new TControlStyles(GetStylesStore(Theme), Dpi, Dpi));
  const testsupport::TPicture picture = goldenwin::DrawFormScene(
      Dpi, kWidth, kHeight, FromServer, [&](TDrawFrameForm* Form) { return BuildScene(Form, styles.get()); });
  return picture;
}

}  // namespace

GOLDEN_THEME_SCENE_TESTS(GoldenCaptions, "Captions", kWidth, 500, 400);
