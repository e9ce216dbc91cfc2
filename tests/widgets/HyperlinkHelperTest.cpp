// Hyperlink captions: the hover look (link colour, underline only), the
// link colour without hover, the disabled colour, an inactive caption that
// keeps its look and lets clicks through, and one helper per caption.
#include "widgets/tqFrameCaptionUtils.h"

#include <gtest/gtest.h>

#include "controls/tqCommFrameControls.h"
#include "tests/widgets/WidgetFixtures.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// Drives a hyperlink helper with simulated mouse moves and clicks and checks the font it gives its
// caption and which control receives the click. The caption lies over a larger panel whose clicks
// are counted, so a click that passes through can be seen to arrive. SetUp makes the caption bold
// before it attaches the helper, and bold is the look the helper has to restore. The tests then
// change one setting at a time and read the caption's font.
class Hyperlink : public testing::Test {
 protected:
  void SetUp() override {
    Below = CreateFramePanel(T.Top->CreateChildFrame(), u"below");
    Below->SetBoundsRect(TRect{0, 0, 200, 100});
    Below->MouseMode = 2;
    BelowClicks = widgetfix::CountEvents(Below, {fc::fcClick});
    Caption = CreateFrameCaption(T.Top->CreateChildFrame(), u"link");
    Caption->SetBoundsRect(TRect{10, 10, 110, 30});  // the text: (10, 14) to (50, 26)
    Caption->SetText(u"link");
    TFontParams bold = Caption->Font;
    bold.Style = fsBold;
    Caption->SetFont(bold, 0);
    Helper = AttachHyperlinkHelper(Caption);
    // The expected link colour is mixed here from the theme's colours, not read from the helper,
    // so the tests do not just compare the helper with itself.
    Link = BlendFColor(FColorAToFColor(T.Styles->SelFill), FColorAToFColor(T.Styles->DefColor), kStyleMixWeight);
  }
  // (20, 20) is on the caption's text; (150, 80), used by Away, is outside the caption but still
  // on the panel below.
  void Over() { T.Mouse(20, 20, fu::fmMove, 0, 0); }
  void Away() { T.Mouse(150, 80, fu::fmMove, 0, 0); }

  // Declared first and so destroyed last, after the click counter.
  widgetfix::TStyledTree T;
  TFramePanel* Below = nullptr;
  TRefPtr<widgetfix::TEventCounter> BelowClicks;
  TFrameCaption* Caption = nullptr;
  THyperlinkHelper* Helper = nullptr;
  TFColor Link;
};

}  // namespace

TEST_F(Hyperlink, AHoveredBoldCaptionIsUnderlinedAndBoldAgainOnLeave) {
  const TFColor plain = Caption->Font.Color;
  Over();
  EXPECT_TRUE(Helper->Hovered);
  // The style is compared as a whole, so this also proves that bold is gone during the hover.
  EXPECT_EQ(fsUnderline, Caption->Font.Style);
  EXPECT_EQ(Link, Caption->Font.Color);
  Away();
  EXPECT_FALSE(Helper->Hovered);
  EXPECT_EQ(fsBold, Caption->Font.Style);
  EXPECT_EQ(plain, Caption->Font.Color);
}

TEST_F(Hyperlink, ShowAsLinkUsesTheLinkColourWithoutUnderlineUntilHovered) {
  Helper->SetShowAsLink(true);
  EXPECT_EQ(Link, Caption->Font.Color);
  EXPECT_EQ(fsBold, Caption->Font.Style);
  Over();
  EXPECT_EQ(fsUnderline, Caption->Font.Style);
  const TFColor red = MakeFColor(255, 0, 0);
  // The new colour shows at once, with no further mouse move; entry 1 is the one in use while the
  // caption is hovered.
  Helper->SetColor(1, red);
  EXPECT_EQ(red, Caption->Font.Color);
}

TEST_F(Hyperlink, DisablingAHoveredCaptionDrawsTheDisabledColour) {
  Over();
  Caption->SetEnabled(false);
  EXPECT_EQ(FColorAToFColor(T.Styles->Shadow3D), Caption->Font.Color);
  Caption->SetEnabled(true);
  // The mouse has not moved since Over, so enabling brings back the hover colour and not the plain
  // one.
  EXPECT_EQ(Link, Caption->Font.Color);
}

TEST_F(Hyperlink, AnInactiveCaptionKeepsItsLookAndLetsClicksThrough) {
  Helper->SetInactive(true);
  Over();
  EXPECT_FALSE(Helper->Hovered);
  EXPECT_EQ(fsBold, Caption->Font.Style);
  auto captionClicks = widgetfix::CountEvents(Caption, {fc::fcClick});
  T.Click(20, 20);
  EXPECT_EQ(1, (*captionClicks)[fc::fcClick]) << "without click-through the caption takes it";
  EXPECT_EQ(0, (*BelowClicks)[fc::fcClick]);
  Helper->SetClickThrough(true);
  T.Click(20, 20);
  // The counters add up over the test, so an unchanged 1 means that this click did not reach the
  // caption.
  EXPECT_EQ(1, (*captionClicks)[fc::fcClick]);
  EXPECT_EQ(1, (*BelowClicks)[fc::fcClick]) << "the control below gets it";
  // Click-through is still on here, and the caption takes the click all the same: the setting
  // counts only while the helper is inactive.
  Helper->SetInactive(false);
  T.Click(20, 20);
  EXPECT_EQ(2, (*captionClicks)[fc::fcClick]) << "active again: the caption takes hits";
  EXPECT_EQ(fsUnderline, Caption->Font.Style);
}

TEST_F(Hyperlink, AttachingTwiceGivesTheSameHelperFreedWithItsCaption) {
  EXPECT_EQ(Helper, AttachHyperlinkHelper(Caption));
  EXPECT_EQ(nullptr, AttachHyperlinkHelper(nullptr));
  EXPECT_EQ(1u, Caption->GetTags().size());
  // The extra reference keeps the helper alive after its caption is freed, so that its state can
  // still be read.
  auto held = TRefPtr<THyperlinkHelper>::Share(Helper);
  TRefObject::Free(Caption);
  EXPECT_EQ(nullptr, held->Caption) << "the helper forgets its caption";
  // There is nothing to check afterwards; the call must simply return without touching the freed
  // caption.
  held->ApplyLook();
}
