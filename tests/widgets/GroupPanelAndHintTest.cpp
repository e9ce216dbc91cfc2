// The section header's rule and the information icon, on the fixed-metrics
// text device (every code unit 10 pixels wide).
#include <gtest/gtest.h>

#include "controls/tqFrameControlStyles.h"
#include "tests/widgets/WidgetFixtures.h"
#include "widgets/TFrameGroupPanel.h"
#include "widgets/TPopupHintHelper.h"

namespace {

namespace fc = tqFrameControls;

// Checks where the group panel puts its caption and rule, and how the hint helper sizes, shares,
// lights and recolours its icon. Tests build a fresh styled tree, create the control below its top
// control and read the geometry or state directly, without comparing whole pictures. Where the
// scale matters, the styles are replaced before the control is created. The fixed text width makes
// the expected positions simple sums.
TEST(GroupPanel, TheRuleFollowsTheCaptionAndNeverGetsANegativeLength) {
  const struct {
    const char16_t* caption;
    int32_t left, right;
  } cases[] = {
      {u"", 13, 187},             // indent to indent
      {u"Video", 76, 187},        // after the text's 50 pixels and the indent
      {u"Audio and video settings are here", 200, 200},  // wider than the panel: no length
  };
  // With an indent of 13 on a panel 200 wide, "Video" gives a left end of 13 + 50 + 13 = 76 and a
  // right end of 200 - 13 = 187. The last caption has 33 code units, 330 pixels against a caption
  // width of 174, so both ends meet at 200.
  for (const auto& c : cases) {
    widgetfix::TStyledTree tree;
    TFrameGroupPanel* panel = CreateGroupPanel(tree.Top->CreateChildFrame());
    panel->SetSize(200, 30);
    panel->SetCaption(c.caption);
    const TRect rule = panel->RuleRect();
    // The caption's length, 0, 5 or 33, tells in a failure message which row it was.
    EXPECT_EQ(rule.Left, c.left) << String(c.caption).size();
    EXPECT_EQ(rule.Right, c.right) << String(c.caption).size();
    EXPECT_EQ(rule.Bottom - rule.Top, 1);
    EXPECT_EQ(rule.Top, panel->Caption->Height / 2 + 1);
    EXPECT_EQ(panel->Caption->GetPosition().X, 13);
    // The caption keeps the full width between the indents, 200 - 2 * 13, however short its text
    // is.
    EXPECT_EQ(panel->Caption->Width, 174);
  }
}

TEST(GroupPanel, TheIndentScalesAndThePanelTakesNoMouse) {
  widgetfix::TStyledTree tree;
  auto styles = MakeRef<TControlStyles>(tree.Store.get(), 192, 192);
  tree.Top->Styles = styles.get();
  TFrameGroupPanel* panel = CreateGroupPanel(tree.Top->CreateChildFrame());
  panel->SetSize(300, 40);
  // 192 dpi doubles the indent of 13 to 26, and the right end is 300 - 26 = 274.
  EXPECT_EQ(panel->RuleRect().Left, 26);
  EXPECT_EQ(panel->RuleRect().Right, 274);
  // The point lies well inside the 300 by 40 panel, so the refusal comes from the mouse setting
  // alone, as the second check shows.
  EXPECT_FALSE(panel->PtInControl(10, 10));
  panel->MouseEnabled = true;
  EXPECT_TRUE(panel->PtInControl(10, 10));
}

TEST(PopupHint, TheIconSizeStepsWithTheScale) {
  const struct {
    // The side changes in steps and not in proportion: 119 dpi is a scale of about 1.24 and still
    // gives 16, 120 is 1.25 and gives 20. From a scale of 2 the side is 32, and it is still 32 at
    // 3.
    int32_t dpi, side;
  } cases[] = {{96, 16}, {119, 16}, {120, 20}, {144, 24}, {191, 24}, {192, 32}, {288, 32}};
  for (const auto& c : cases) {
    widgetfix::TStyledTree tree;
    auto styles = MakeRef<TControlStyles>(tree.Store.get(), c.dpi, c.dpi);
    tree.Top->Styles = styles.get();
    auto* host = new TFrameControl(tree.Top->CreateChildFrame());
    host->SetSize(40, 40);
    TPopupHintHelper* hint = AttachPopupHint(host);
    EXPECT_EQ(TPopupHintHelper::IconSide(c.dpi / 96.0), c.side) << c.dpi;
    ASSERT_NE(hint->Image, nullptr);
    EXPECT_EQ(hint->Image->Width, c.side) << c.dpi;
    // The icon is centred in its host: a side of 16 in 40 pixels starts at 12, a side of 32 at 4.
    EXPECT_EQ(hint->Image->GetPosition().X, (40 - c.side) / 2) << c.dpi;
  }
}

TEST(PopupHint, AttachingTwiceGivesOneHelperAndItsTextJoinsTheLines) {
  widgetfix::TStyledTree tree;
  auto* host = new TFrameControl(tree.Top->CreateChildFrame());
  TPopupHintHelper* hint = AttachPopupHint(host);
  EXPECT_EQ(AttachPopupHint(host), hint);
  int32_t helpers = 0;
  // Counts by type, so other tags on the host would not disturb the result.
  for (TRefObject* tag : host->GetTags()) helpers += dynamic_cast<TPopupHintHelper*>(tag) ? 1 : 0;
  EXPECT_EQ(helpers, 1);
  EXPECT_EQ(hint->HintText(), u"") << "no lines: an empty text";
  hint->GetLines()->Add(u"First");
  hint->GetLines()->Add(u"Second");
  // The line break stands between the lines only; none follows the last.
  EXPECT_EQ(hint->HintText(), u"First\r\nSecond");
  EXPECT_EQ(hint->Image->ControlName.ToStr(), u"IconImage");
}

TEST(PopupHint, TheMouseLightsTheIconAndLeavingDimsIt) {
  widgetfix::TStyledTree tree;
  auto* host = new TFrameControl(tree.Top->CreateChildFrame());
  host->SetSize(40, 40);
  TPopupHintHelper* hint = AttachPopupHint(host);
  TImage* normal = hint->Image->Image;
  tree.Mouse(20, 20, tqDrawFrameUtils::fmMove, 0, 0);
  EXPECT_EQ(hint->State, TPopupHintHelper::isHot);
  EXPECT_NE(hint->Image->Image, normal);
  // The event is fired directly, so the test does not depend on how a mouse move turns into a
  // leave.
  host->FireEvent(fc::fcMouseLeave);
  EXPECT_EQ(hint->State, TPopupHintHelper::isNormal);
  EXPECT_EQ(hint->Image->Image, normal) << "icons are made once and kept";
}

TEST(PopupHint, TheDarkSchemeInvertsTheIconAndKeepsItsAlpha) {
  uint32_t pixel[2] = {};
  for (bool dark : {false, true}) {
    widgetfix::TStyledTree tree(dark);
    auto* host = new TFrameControl(tree.Top->CreateChildFrame());
    TPopupHintHelper* hint = AttachPopupHint(host);
    ASSERT_NE(hint->Image->Image, nullptr);
    TDirectBitmap* direct = hint->Image->Image->GetDirectBitmap();  // the store's
    ASSERT_NE(direct, nullptr);
    // The bool is the index, 0 for light and 1 for dark. The value is copied out because the tree
    // ends with each round.
    pixel[dark] = direct->Rows32[8][3];  // inside the disc, off the letter
  }
  EXPECT_EQ(pixel[0] >> 24, pixel[1] >> 24);
  // The mask drops the alpha, which must stay equal, and leaves the three colour bytes to be
  // compared with their complement: 0x2060A0 would become 0xDF9F5F.
  EXPECT_EQ(pixel[0] & 0xFFFFFF, ~pixel[1] & 0xFFFFFF);
}

}  // namespace
