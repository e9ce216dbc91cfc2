// The list control: items stacked in order with dividers, moves that
// renumber, the update lock that folds changes into one event, keys that
// skip dividers and disabled items, mouse selection with and without
// multi-select, the focus passed to the selected item, and the background.
#include "widgets/tqFrameList.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/widgets/WidgetFixtures.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

constexpr int32_t kItemHeight = 18;  // 12 of text and 3 + 3 of padding

enum : uint16_t { kEnter = 13, kSpace = 32, kEnd = 35, kHome = 36, kUp = 38, kDown = 40 };

// A list 200 wide in a styled tree. Events counts what the list itself raises; events raised on an
// item need a counter of their own, which the tests add where they want one.
class FrameList : public testing::Test {
 protected:
  void SetUp() override {
    List = new TFrameList(T.Top->CreateChildFrame());
    List->SetSize(200, 0);
    Events = widgetfix::CountEvents(List, {fc::fcChanged, fc::fcClick, fc::fcActiveChildChanged, fc::fcMouse});
  }
  // Items named by their first index: "0", "1", ...
  void Fill(int32_t N) {
    // No update lock here, so a test that wants a single change event has to take the lock itself.
    // Captions restart at "0" on each call.
    for (int32_t i = 0; i < N; ++i) List->AddItem(Str(i));
  }
  static String Str(int32_t I) {
    const std::string s = std::to_string(I);
    return String(s.begin(), s.end());
  }
  // Joins the captions in list order. Captions keep the number an item was created with, so the
  // string shows where each one went, while the check inside proves that ItemIndex was renumbered
  // to match. It is readable only with one-digit captions.
  std::string Order() {
    std::string out;
    for (int32_t i = 0; i < List->GetCount(); ++i) {
      TFrameListItem* item = List->GetItem(i);
      EXPECT_EQ(i, item->ItemIndex);
      for (char16_t c : item->GetCaption(false)->Text) out += static_cast<char>(c);
    }
    return out;
  }
  // One character per entry, dividers included, so positions in the string match item indexes.
  std::string Marks() {
    std::string out;
    for (TFrameListItem* item : List->Items) out += item->Marked ? '1' : '0';
    return out;
  }
  // The middle of item I (all items 18 high, from y = 0).
  int32_t Y(int32_t I) { return I * kItemHeight + kItemHeight / 2; }

  widgetfix::TStyledTree T;
  TFrameList* List = nullptr;
  TRefPtr<widgetfix::TEventCounter> Events;
};

}  // namespace

TEST_F(FrameList, ItemsStackInOrderAndDividersTakeThePaddingHeight) {
  Fill(2);
  // A height of -1 asks for the divider's natural height, while the 5 below is taken as given.
  TDivItem* div = List->InsertDivider(1, -1);
  // Index 3 equals the count at this point, which is still valid and appends. The 9 below is past
  // the end and gives null, as does a negative index.
  TDivItem* fixed = List->InsertDivider(3, 5);
  ASSERT_NE(nullptr, div);
  EXPECT_EQ(nullptr, List->InsertDivider(9, -1));
  EXPECT_EQ(nullptr, List->InsertItem(-1, u"x"));
  EXPECT_EQ((TRect{0, 0, 200, 18}), List->GetItem(0)->GetBoundsRect());
  EXPECT_EQ((TRect{0, 18, 200, 26}), div->GetBoundsRect()) << "3 + 2 + 3";
  EXPECT_EQ((TRect{0, 26, 200, 44}), List->GetItem(2)->GetBoundsRect());
  EXPECT_EQ((TRect{0, 44, 200, 49}), fixed->GetBoundsRect());
  EXPECT_EQ(49, List->ContentHeight);
  EXPECT_EQ(49, List->GetHeight(200));
  EXPECT_EQ(6 + 10 + 6, List->GetWidth()) << "one digit between the paddings";
  // 49 - 18 = 31: the divider after the hidden item moves up from 44 to 26, but the item keeps its
  // index.
  List->GetItem(2)->SetVisible(false);
  EXPECT_EQ(31, List->ContentHeight) << "hidden items take no room";
  EXPECT_EQ((TRect{0, 26, 200, 31}), fixed->GetBoundsRect());
}

TEST_F(FrameList, MovesRenumberTheItems) {
  // The target is the index after the item has been taken out: for 1 to 3, "01234" becomes "0234"
  // and the 1 goes in at position 3, giving "02314". A target past the end means the end, and -1
  // removes the item from the list.
  const struct {
    int32_t from, to;
    const char* order;
  } cases[] = {
      {1, 3, "02314"}, {3, 1, "03124"}, {0, 4, "12340"}, {4, 0, "40123"},
      {2, 2, "01234"}, {1, 99, "02341"}, {1, -1, "0234"},
  };
  for (const auto& c : cases) {
    List->Clear();
    Fill(5);
    List->GetItem(c.from)->SetIndex(c.to);
    EXPECT_EQ(c.order, Order()) << c.from << " to " << c.to;
  }
  // An item taken out joins its list again under the same parent.
  List->Clear();
  Fill(3);
  TFrameListItem* item = List->GetItem(0);
  // Leaving the list does not destroy the item, so the pointer stays usable below.
  item->SetIndex(-1);
  EXPECT_EQ(nullptr, item->List);
  EXPECT_EQ(-1, item->ItemIndex);
  // 7 is past the two items left, so the item goes to the end.
  item->SetIndex(7);
  EXPECT_EQ("120", Order());
}

TEST_F(FrameList, TheUpdateLockFoldsChangesIntoOneEvent) {
  // Counted from a starting value, so events raised before this point do not matter.
  const int32_t before = (*Events)[fc::fcChanged];
  List->BeginUpdate();
  List->BeginUpdate();
  Fill(10);
  // Locks nest: only the call that matches the first BeginUpdate lays out and reports.
  List->EndUpdate();
  EXPECT_EQ(before, (*Events)[fc::fcChanged]) << "still locked";
  List->EndUpdate();
  EXPECT_EQ(before + 1, (*Events)[fc::fcChanged]);
  EXPECT_EQ(10 * kItemHeight, List->ContentHeight) << "laid out at the end";
  List->Clear();
  EXPECT_EQ(before + 2, (*Events)[fc::fcChanged]) << "one for the whole clear";
  EXPECT_EQ(0, List->GetCount());
  EXPECT_EQ(0, List->ContentHeight);
  // A resize under the lock lays out at the end, without a change event
  // while the content height stays.
  Fill(2);
  // Read again because the unlocked Fill raised events of its own.
  const int32_t changes = (*Events)[fc::fcChanged];
  List->BeginUpdate();
  List->SetSize(300, List->Height);
  // The item keeps its old width until the lock is released.
  EXPECT_EQ(200, List->GetItem(0)->Width);
  List->EndUpdate();
  EXPECT_EQ(300, List->GetItem(0)->Width);
  EXPECT_EQ(changes, (*Events)[fc::fcChanged]);
}

TEST_F(FrameList, AnEmptyListHandlesNoHomeOrEndAndSelectsNothing) {
  List->SetFocus();
  // Up and Down are consumed even with no items, while Home and End are passed on. None of them
  // may select anything.
  const struct {
    uint16_t key;
    bool handled;
  } cases[] = {{kHome, false}, {kEnd, false}, {kUp, true}, {kDown, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.handled, T.Key(c.key)) << c.key;
    EXPECT_EQ(-1, List->GetSelectedIndex()) << c.key;
  }
  EXPECT_EQ(nullptr, List->GetSelectedItem());
}

TEST_F(FrameList, KeysSkipDividersAndDisabledItems) {
  // 0: a, 1: divider, 2: b (disabled), 3: c, 4: divider
  List->AddItem(u"a");
  List->InsertDivider(1, -1);
  List->AddItem(u"b")->SetEnabled(false);
  List->AddItem(u"c");
  List->InsertDivider(4, -1);
  List->SetFocus();
  // The steps build on each other. The first Down selects item 0, the second passes the divider
  // and the disabled b to reach 3, and the third stays there because only a divider follows.
  const struct {
    uint16_t key;
    int32_t selected;
  } steps[] = {
      {kDown, 0}, {kDown, 3}, {kDown, 3}, {kUp, 0}, {kUp, 0}, {kEnd, 3}, {kHome, 0},
  };
  for (const auto& s : steps) {
    EXPECT_TRUE(T.Key(s.key));
    EXPECT_EQ(s.selected, List->GetSelectedIndex()) << s.key;
  }
  List->Wrap = true;
  T.Key(kUp);
  EXPECT_EQ(3, List->GetSelectedIndex()) << "wraps to the last selectable item";
  T.Key(kDown);
  EXPECT_EQ(0, List->GetSelectedIndex());
  List->MultiSelect = true;
  // Marking skips the same entries as the keys do: the dividers at 1 and 4 and the disabled item 2
  // stay unmarked.
  List->SelectAll();
  EXPECT_EQ("10010", Marks());
  List->DeselectAll();
  EXPECT_EQ("00000", Marks());
}

TEST_F(FrameList, EnterClicksTheSelectedItemAndCtrlSpaceTogglesItsMark) {
  Fill(3);
  List->MultiSelect = true;
  List->SetFocus();
  // Counts on item 1 alone, so the Enter pressed before there is a selection cannot add to it.
  auto clicks = widgetfix::CountEvents(List->GetItem(1), {fc::fcClick});
  EXPECT_TRUE(T.Key(kEnter, 0, 2)) << "handled also without a selection";
  T.Key(kDown);
  // From no selection, two presses go to item 0 and then item 1; a plain move leaves just the new
  // item marked.
  T.Key(kDown);
  EXPECT_TRUE(T.Key(kEnter, 0, 2));
  EXPECT_EQ(1, (*clicks)[fc::fcClick]);
  EXPECT_EQ("010", Marks());
  // The mark is toggled although the key is reported as not handled, so the return value does not
  // tell whether anything changed.
  EXPECT_FALSE(T.Key(kSpace, ssCtrl)) << "the key goes on";
  EXPECT_EQ("000", Marks());
  T.Key(kSpace, ssCtrl);
  EXPECT_EQ("010", Marks());
  // Shift+Down extends from the anchor, Ctrl+Down moves without marking.
  T.Key(kDown, ssShift);
  EXPECT_EQ("011", Marks());
  // Two moves from item 2 to item 0 with the marks untouched: selection and marks are separate
  // once Ctrl is held.
  T.Key(kUp, ssCtrl);
  T.Key(kUp, ssCtrl);
  EXPECT_EQ(0, List->GetSelectedIndex());
  EXPECT_EQ("011", Marks());
  EXPECT_EQ(0, List->SelectionMode) << "back to plain after the key";
}

TEST_F(FrameList, AClickOnADividerDoesNothing) {
  List->AddItem(u"a");
  // As high as an item, so that Y(1) = 27 falls in the middle of the divider.
  List->InsertDivider(1, 18);
  T.Click(10, Y(1));
  EXPECT_EQ(-1, List->GetSelectedIndex());
  EXPECT_EQ(0, (*Events)[fc::fcMouse]);
  auto itemMouse = widgetfix::CountEvents(List->GetItem(1), {fc::fcMouse, fc::fcClick});
  T.Click(10, Y(1));
  EXPECT_EQ(0, (*itemMouse)[fc::fcMouse]);
  EXPECT_EQ(0, (*itemMouse)[fc::fcClick]);
  // The same kind of click one row up does select, so the zeros above do not come from clicks that
  // missed the list.
  T.Click(10, Y(0));
  EXPECT_EQ(0, List->GetSelectedIndex());
}

TEST_F(FrameList, MouseSelectionWithMultiSelect) {
  Fill(5);
  List->MultiSelect = true;
  const struct {
    const char* what;
    int32_t item;
    uint8_t shift;
    int32_t selected;
    const char* marks;
  } steps[] = {
      {"click", 1, 0, 1, "01000"},
      {"shift+click", 3, fu::fsShift, 3, "01110"},
      {"ctrl+click toggles and moves the focus", 2, fu::fsCtrl, 2, "01010"},
      {"ctrl+click marks again", 4, fu::fsCtrl, 4, "01011"},
      {"a plain click on the focused item leaves only it", 4, 0, 4, "00001"},
  };
  // Each step starts from the marks the one before it left. The click on 1 sets the anchor, Shift
  // marks 1 to 3 from there, and Ctrl on 2 takes its mark away while still making it the selected
  // item.
  for (const auto& s : steps) {
    T.Click(10, Y(s.item), s.shift);
    EXPECT_EQ(s.selected, List->GetSelectedIndex()) << s.what;
    EXPECT_EQ(s.marks, Marks()) << s.what;
  }
  EXPECT_TRUE(List->Focused) << "a press gives the list the focus";
  // A press on a marked item that is not focused waits for the release.
  T.Click(10, Y(1), fu::fsShift);
  // The plain click on 4 renewed the anchor, so Shift now marks 1 to 4.
  EXPECT_EQ("01111", Marks());
  T.Press(10, Y(3));
  EXPECT_EQ(1, List->GetSelectedIndex()) << "nothing yet";
  EXPECT_EQ("01111", Marks());
  T.Release(10, Y(3));
  // The release does what a plain click would have done: select item 3 and clear the other marks.
  EXPECT_EQ(3, List->GetSelectedIndex());
  EXPECT_EQ("00010", Marks());
}

TEST_F(FrameList, ClicksDoubleClicksAndHotTrack) {
  Fill(3);
  auto item = widgetfix::CountEvents(List->GetItem(2), {fc::fcClick});
  T.Click(10, Y(2));
  EXPECT_EQ(1, (*item)[fc::fcClick]) << "a left click clicks the item";
  // The single click is reported on the item and not on the list; the double click below is what
  // the list reports.
  EXPECT_EQ(0, (*Events)[fc::fcClick]);
  T.Mouse(10, Y(2), fu::fmDoubleClick, 1, fu::fsLeft);
  T.Release(10, Y(2));
  EXPECT_EQ(1, (*Events)[fc::fcClick]) << "a double click clicks the list";
  List->HotTrack = true;
  T.Mouse(10, Y(0), fu::fmMove, 0, 0);
  EXPECT_EQ(0, List->GetSelectedIndex()) << "hot-track selects under the pointer";
  EXPECT_FALSE(List->HoverSelecting) << "only while it is applied";
  // The three items end at y = 54, so 290 is below them all.
  T.Mouse(10, 290, fu::fmMove, 0, 0);
  EXPECT_EQ(-1, List->GetSelectedIndex()) << "leaving the item deselects it";
}

// The list and its selected item share one tab stop: the list has it while nothing is selected,
// then the selected item takes it over and hands it on when the selection moves.
TEST_F(FrameList, TheSelectedItemTakesTheFocusRoleAndRemovingItMovesTheSelection) {
  Fill(3);
  EXPECT_TRUE(List->GetTabStop());
  List->SetSelectedItem(List->GetItem(1));
  EXPECT_FALSE(List->GetTabStop()) << "Tab reaches the selected item instead";
  EXPECT_TRUE(List->GetItem(1)->GetTabStop());
  // Set on the list, but it reaches the selected item, which holds the stop in its place.
  List->SetTabStop(false);
  EXPECT_FALSE(List->GetItem(1)->GetTabStop());
  List->SetTabStop(true);
  List->SetSelectedItem(List->GetItem(2));
  EXPECT_FALSE(List->GetItem(1)->GetTabStop());
  TRefObject::Free(List->GetItem(2));
  EXPECT_EQ(1, List->GetSelectedIndex()) << "no item after it: the one before";
  List->SetSelectedItem(List->GetItem(0));
  // The following item moves up into the freed place, so the index stays 0 but now means the item
  // captioned "1".
  TRefObject::Free(List->GetItem(0));
  EXPECT_EQ(0, List->GetSelectedIndex()) << "the next one";
  EXPECT_EQ("1", Order());
  TRefObject::Free(List->GetItem(0));
  EXPECT_EQ(-1, List->GetSelectedIndex());
  EXPECT_EQ(0, List->GetCount());
}

TEST_F(FrameList, TheBackgroundIsPaintedOnlyWithAlpha) {
  Fill(1);
  framefix::TImageRecordingSurface canvas;
  List->Paint(&canvas);
  ASSERT_EQ(1u, canvas.Fills.size()) << "the text field's fill by default";
  EXPECT_EQ(T.Styles->TxtFill, canvas.Fills[0].second);
  // The top byte is the alpha. With it at zero nothing is filled, whatever the colour bytes hold.
  List->SetColor(0x00FF0000u);
  // A new surface, because the recorded fills add up over calls.
  framefix::TImageRecordingSurface none;
  List->Paint(&none);
  EXPECT_TRUE(none.Fills.empty());
}

TEST_F(FrameList, ItemsDrawTheirStateThroughTheTheme) {
  Fill(2);
  List->SetFocus();
  // Only item 0 is selected, so item 1 serves as the comparison for the plain font.
  List->SetSelectedItem(List->GetItem(0));
  TFontParams selected, plain;
  List->GetItem(0)->GetCaption(false)->GetFontParams(selected);
  List->GetItem(1)->GetCaption(false)->GetFontParams(plain);
  EXPECT_EQ(T.Styles->SelFont.Color, selected.Color) << "the selected caption takes the selection colour";
  EXPECT_EQ(T.Styles->TxtFont.Color, plain.Color);
  framefix::TImageRecordingSurface canvas;
  List->GetItem(0)->Paint(&canvas);
  ASSERT_FALSE(canvas.Fills.empty());
  EXPECT_EQ(FColorToFColorA(T.Styles->SelFont.Color2, 255), canvas.Fills[0].second);
  // With this set the item leaves out its own background fill, even though it is still selected.
  List->CustomDrawn = true;
  framefix::TImageRecordingSurface custom;
  List->GetItem(0)->Paint(&custom);
  EXPECT_TRUE(custom.Fills.empty());
}
