// The tool-bar and status-bar helpers: one layout per finished update, the
// row with margins and gap, separators between visible status items, the
// minimum width of a narrow item, moves by re-insertion, clicks, and the
// item factories' parameter texts.
#include "widgets/tqFrameToolBar.h"

#include <gtest/gtest.h>

#include "controls/tqStdFrameControls.h"
#include "tests/widgets/WidgetFixtures.h"

namespace {

// A test stores its helper in Helper, and TearDown releases it while the panel and the items still
// exist, because the tree T is destroyed only afterwards, with the fixture. The panel's 30 pixels
// of height are the base of the heights expected below.
class ToolBar : public testing::Test {
 protected:
  void SetUp() override {
    Panel = new TFrameControl(T.Top->CreateChildFrame());
    Panel->SetSize(400, 30);
  }
  void TearDown() override {
    if (Helper) TRefObject::Release(Helper);
  }
  TFrameControl* Item(int32_t W, int32_t H = 10) {
    auto* c = new TFrameControl(Panel->CreateChildFrame());
    c->SetSize(W, H);
    return c;
  }

  widgetfix::TStyledTree T;
  TFrameControl* Panel = nullptr;
  TToolBarHelper* Helper = nullptr;
};

// Updates nest: the inner EndUpdate leaves the count at 0 and the outer one lays out once for all
// the changes. With a margin of 5 and a gap of 4 the first item spans 5 to 45 and the second 49 to
// 99; both run from 2 down to 30 - 2 = 28.
TEST_F(ToolBar, ChangesInsideAnUpdateLayOutOnceAtTheLastEnd) {
  Helper = CreateToolBarHelper(Panel, u"bar", false);
  Helper->BeginUpdate();
  Helper->BeginUpdate();
  Helper->InsertItem(0, u"a", Item(40), false, false);
  Helper->InsertItem(1, u"b", Item(50), false, false);
  Helper->SetSpacing(4);
  Helper->SetMargins(5, 2, 5, 2);
  Panel->SetSize(420, 30);  // the panel's resize is heard, and ignored while updating
  Helper->EndUpdate();
  EXPECT_EQ(Helper->LayoutCount, 0);
  Helper->EndUpdate();
  EXPECT_EQ(Helper->LayoutCount, 1);
  Helper->EndUpdate();  // one too many: nothing
  EXPECT_EQ(Helper->LayoutCount, 1);
  // The row: margins, then each item's width and the gap; full height less
  // the margins.
  EXPECT_EQ(Helper->GetControl(0)->GetBoundsRect(), (TRect{5, 2, 45, 28}));
  EXPECT_EQ(Helper->GetControl(1)->GetBoundsRect(), (TRect{49, 2, 99, 28}));
}

TEST_F(ToolBar, ReinsertingAnItemMovesItAndClicksReachTheCallbackOutsideUpdates) {
  Helper = CreateToolBarHelper(Panel, u"bar", false);
  TFrameControl* a = Item(10);
  TFrameControl* b = Item(10);
  Helper->InsertItem(0, u"a", a, true, false);
  Helper->InsertItem(1, u"b", b, true, false);
  // Position 5 lies past the end. With a taken out only b is left, so a goes in at 1, and the
  // count stays 2 because a known item is moved, not added again.
  EXPECT_EQ(Helper->InsertItem(5, u"a", a, true, false), 1);
  EXPECT_EQ(Helper->Count(), 2);
  EXPECT_EQ(Helper->GetControl(0), b);
  EXPECT_EQ(Helper->FindControl(u"a"), a);
  EXPECT_EQ(Helper->GetControl(2), nullptr);
  std::vector<int32_t> clicked;
  Helper->OnClick = [&](TToolBarHelper*, int32_t i) { clicked.push_back(i); };
  // A click reports the item's present position, not the one it was first inserted at: a now gives
  // 1 and b gives 0.
  a->FireEvent(tqFrameControls::fcClick);
  Helper->BeginUpdate();
  b->FireEvent(tqFrameControls::fcClick);  // ignored while updating
  Helper->EndUpdate();
  b->FireEvent(tqFrameControls::fcClick);
  EXPECT_EQ(clicked, (std::vector<int32_t>{1, 0}));
  EXPECT_FALSE(Helper->RemoveItem(2));
  EXPECT_TRUE(Helper->RemoveItem(0));
  EXPECT_EQ(Helper->GetControl(0), a);
}

TEST_F(ToolBar, StatusItemsAreSeparatedAndANarrowOneAdvancesByItsMinimum) {
  auto* status = CreateStatusBarHelper(Panel, u"status", false);
  Helper = status;
  status->SetMargins(5, 2, 5, 2);
  TFrameControl* hidden = Item(30);
  status->BeginUpdate();
  status->InsertItem(0, u"a", Item(60), false, false);
  status->InsertItem(1, u"b", Item(20), false, false);
  status->InsertItem(2, u"hidden", hidden, false, false);
  status->InsertItem(3, u"c", Item(40), false, false);
  status->SetMinWidth(1, 50);
  hidden->SetVisible(false);
  status->EndUpdate();
  int32_t shown = 0;
  // The hidden item's own separator is left out of the count. Items a and b each show one; c, the
  // last, shows none.
  for (int32_t i = 0; i < 4; ++i)
    if (i != 2 && status->GetSeparator(i)->GetVisible()) ++shown;
  EXPECT_EQ(shown, 2) << "three visible items, two separators";
  EXPECT_FALSE(status->GetSeparator(3)->GetVisible()) << "none after the last";
  const int32_t sep = status->GetSeparator(0)->Width;
  EXPECT_EQ(sep, 10);
  // Item b starts at 75, so c starts at 75 + 50 + 10 = 135: the hidden item between them takes
  // neither its 30 pixels nor room for a separator.
  EXPECT_EQ(status->GetControl(1)->GetPosition().X, 5 + 60 + sep);
  // The narrow item is 20 wide and still takes its minimum of 50.
  EXPECT_EQ(status->GetControl(3)->GetPosition().X, 5 + 60 + sep + 50 + sep);
  EXPECT_EQ(status->GetControl(3)->Height, 26);
}

TEST(ToolItems, ParameterTexts) {
  // The text holds image, image size and width, split at commas. A part that is empty, missing or
  // not a number gives the default, 16 for the size and 24 for the width, so two commas and 100
  // set the width alone.
  const struct {
    const char16_t* text;
    const char16_t* image;
    int32_t size, width;
  } buttons[] = {{u",,100", u"", 16, 100}, {u"", u"", 16, 24}, {u"open.png", u"open.png", 16, 24},
                 {u"a.png,32,40", u"a.png", 32, 40}, {u"a.png,big,x", u"a.png", 16, 24}};
  for (const auto& c : buttons) {
    const TToolButtonParams p = ParseToolButtonParams(c.text);
    EXPECT_EQ(p.Image, String(c.image));
    EXPECT_EQ(p.ImageSize, c.size);
    EXPECT_EQ(p.Width, c.width);
  }
  EXPECT_EQ(ParseStatusCaptionWidth(u"170"), 170);
  EXPECT_EQ(ParseStatusCaptionWidth(u""), 0);
  EXPECT_EQ(ParseStatusCaptionWidth(u"wide"), 0);
}

TEST_F(ToolBar, AButtonMadeFromTwoCommasAndAWidthHasThatWidth) {
  Helper = CreateToolBarHelper(Panel, u"bar", false);
  Panel->SetSize(400, 20);
  // The factory makes the control from the parameter text. The name given here serves both to find
  // the item and as the control's own name.
  const int32_t at = Helper->AddControl(0, CreateToolBarButton, u"ok", u",,100");
  ASSERT_EQ(at, 0);
  TFrameControl* button = Helper->FindControl(u"ok");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(TFrameControl::GetName(button), u"ok");
  EXPECT_GE(button->Width, 100);
  EXPECT_FALSE(button->GetTabStop());
}

}  // namespace
