// The list box: the content panel sized to the list, the wheel only when
// the content is taller than the view, Page Up and Page Down a page at a
// time, Ctrl+A, and the selected item kept in view.
#include "widgets/tqFrameListBox.h"

#include <gtest/gtest.h>

#include "tests/widgets/WidgetFixtures.h"

namespace {

enum : uint16_t { kPageUp = 33, kPageDown = 34, kKeyA = 65 };

// Each test gets a fresh tree with a box 200 wide and 100 high. List is the list the box made for
// itself, fetched here once, so the tests drive the list and read the result off the box.
class FrameListBox : public testing::Test {
 protected:
  void SetUp() override {
    Box = CreateFrameListBox(T.Top->CreateChildFrame(), u"box");
    Box->SetSize(200, 100);
    List = Box->List;
  }
  // Appends to what is already there, so a second call adds up. The update lock holds the layout
  // back until the last item is in.
  void Fill(int32_t N) {
    List->BeginUpdate();
    for (int32_t i = 0; i < N; ++i) List->AddItem(u"item");
    List->EndUpdate();
  }
  // Zero at the top and negative once scrolled. Adding it to an item's rectangle turns content
  // coordinates into view coordinates.
  int32_t ContentY() { return Box->Content->GetPosition().Y; }

  widgetfix::TStyledTree T;
  TFrameListBox* Box = nullptr;
  TFrameList* List = nullptr;
};

}  // namespace

TEST_F(FrameListBox, AnEmptyListGivesNoStepsAndPageKeysSelectNothing) {
  EXPECT_EQ(u"list", TFrameControl::GetName(List));
  // Compared with a reading taken beforehand, so the test does not depend on the default steps.
  const TPoint steps = Box->VertSteps;
  Box->UpdateContent();
  EXPECT_EQ(steps, Box->VertSteps) << "no items: no division";
  List->SetFocus();
  for (uint16_t key : {kPageDown, kPageUp}) {
    // The keys count as handled even though there is nothing to select.
    EXPECT_TRUE(T.Key(key));
    EXPECT_EQ(-1, List->GetSelectedIndex());
  }
}

TEST_F(FrameListBox, AShortListStaysAtTheTopIgnoresTheWheelAndKeepsItsWidth) {
  Fill(3);
  EXPECT_EQ(0, ContentY());
  EXPECT_EQ(nullptr, Box->VertBar);
  EXPECT_EQ(200, Box->Content->Width) << "the content panel is as wide as the viewport";
  EXPECT_EQ(6 + 40 + 6, List->Width) << "the list keeps its own width";
  // 3 items of 18 make 54, less than the 100 of the view, so there is neither a bar nor anything
  // for the wheel to move.
  EXPECT_EQ(54, Box->Content->Height);
  T.Wheel(10, 10, -3);
  EXPECT_EQ(0, ContentY());
  Box->ListFillsContent = true;
  // The flag is applied by this update, which widens the list from 52 to the 200 of the panel.
  Box->UpdateContent();
  EXPECT_EQ(200, List->Width);
  EXPECT_EQ(18, Box->VertSteps.X) << "steps per item: the average item height";
}

TEST_F(FrameListBox, TheWheelScrollsATallListByLines) {
  Fill(50);
  ASSERT_NE(nullptr, Box->VertBar);
  EXPECT_EQ(900, Box->Content->Height);
  EXPECT_EQ((TPoint{18, 100}), Box->VertSteps);
  T.Wheel(10, 10, -2);
  EXPECT_EQ(-36, ContentY()) << "two notches of one item line each";
  // Five notches up would give -36 + 90 = 54; the position is held at 0.
  T.Wheel(10, 10, 5);
  EXPECT_EQ(0, ContentY()) << "not above the top";
  Box->Options |= lbWheelByLine;
  // From here a notch moves 25 pixels instead of the 18 of an item.
  Box->SetScrollSteps(25, 100);
  T.Wheel(10, 10, -1);
  EXPECT_EQ(-25, ContentY());
  T.Wheel(10, 10, -100);
  // The lowest position is the view height less the content height, here -800.
  EXPECT_EQ(100 - 900, ContentY()) << "not below the end";
  // A pixel delta, where the record has one, scrolls by those pixels.
  T.Wheel(10, 10, 100);
  // The record carries both a notch and a pixel delta. Landing at -7 shows that the notch, worth
  // -25, was not added.
  TWheelRecord precise = MakeWheelRecord(-1, 0, nullptr);
  precise.Flags = kPreciseWheelFlag;
  precise.DeltaYF = -7.4f;
  T.Tree.Device->MouseWheel(T.Tree.Root, 0, precise);
  EXPECT_EQ(-7, ContentY());
  // The same record is sent a second time, so its Claimant is cleared first. The precise flag
  // stays set; the zero delta alone makes the notch count.
  precise.Claimant = nullptr;
  precise.DeltaYF = 0;
  T.Tree.Device->MouseWheel(T.Tree.Root, 0, precise);
  EXPECT_EQ(-7 - 25, ContentY()) << "no pixel delta: the notch";
}

TEST_F(FrameListBox, PageDownRepeatedReachesTheLastItemAndStays) {
  Fill(50);
  List->SetFocus();
  // The first page ends at the last item wholly in view; each further one
  // starts at the selected item (18 high items in a 100 high view).
  const int32_t downs[] = {0, 4, 8, 12, 16};
  // With nothing selected the first press takes item 0. The second stops at 4, whose bottom is at
  // 5 * 18 = 90, since item 5 would end at 108.
  for (int32_t expected : downs) {
    EXPECT_TRUE(T.Key(kPageDown));
    EXPECT_EQ(expected, List->GetSelectedIndex());
    const TRect r = List->GetSelectedItem()->GetBoundsRect();
    EXPECT_GE(r.Top + ContentY(), 0) << "kept in view";
    EXPECT_LE(r.Bottom + ContentY(), 100);
  }
  int32_t last = List->GetSelectedIndex();
  // From item 16, at about four items a press, some nine presses reach the end; the rest must
  // leave the selection where it is.
  for (int32_t i = 0; i < 20; ++i) {
    T.Key(kPageDown);
    EXPECT_GE(List->GetSelectedIndex(), last);
    last = List->GetSelectedIndex();
  }
  EXPECT_EQ(49, last);
  EXPECT_EQ(100 - 900, ContentY());
  T.Key(kPageDown);
  EXPECT_EQ(49, List->GetSelectedIndex());
  // And back: the top of the page first, then a page up from it.
  T.Key(kPageUp);
  // The view shows 800 to 900 of the content. Item 44 starts at 792 and is cut off, item 45 starts
  // at 810.
  const int32_t top = List->GetSelectedIndex();
  EXPECT_EQ(45, top) << "the topmost item wholly in the view";
  T.Key(kPageUp);
  EXPECT_EQ(41, List->GetSelectedIndex());
  EXPECT_FALSE(T.Key(kPageDown, ssCtrl)) << "Ctrl+Page Down is left to others";
}

TEST_F(FrameListBox, CtrlASelectsAllOnlyWithMultiSelect) {
  Fill(4);
  List->SetFocus();
  // Without multi-select the key is not consumed and stays free for others.
  EXPECT_FALSE(T.Key(kKeyA, ssCtrl));
  List->MultiSelect = true;
  EXPECT_TRUE(T.Key(kKeyA, ssCtrl));
  EXPECT_EQ(4, List->MarkedCount());
  EXPECT_FALSE(T.Key(kKeyA, ssCtrl | ssShift));
}

TEST_F(FrameListBox, TheSelectedItemIsScrolledIntoView) {
  Fill(50);
  List->SetSelectedItem(List->GetItem(30));
  EXPECT_EQ(100 - 31 * 18, ContentY()) << "its bottom at the view's bottom";
  List->SetSelectedItem(List->GetItem(2));
  EXPECT_EQ(-2 * 18, ContentY()) << "its top at the view's top";
  // Item 3 spans 54 to 72, which at -36 is 18 to 36 in the view, so nothing scrolls.
  List->SetSelectedItem(List->GetItem(3));
  EXPECT_EQ(-2 * 18, ContentY()) << "already in view";
}

TEST_F(FrameListBox, OwnHitsAndThePreferredWidth) {
  Fill(2);
  // Two items make the list 52 wide and 36 high, so this point lies beside and below it, on the
  // box alone.
  EXPECT_FALSE(Box->PtInControl(150, 90));
  Box->OwnHits = true;
  EXPECT_TRUE(Box->PtInControl(150, 90));
  T.Press(150, 90);
  T.Release(150, 90);
  EXPECT_TRUE(List->Focused) << "a press on the box's own area focuses the list";
  EXPECT_EQ(List->GetWidth(), Box->GetWidth()) << "no bar: no room for one";
  // Adds to the two items above: 22 * 18 = 396 is taller than the view, so the bar exists and its
  // width is added.
  Fill(20);
  EXPECT_EQ(List->GetWidth() + Box->VertBar->Width, Box->GetWidth());
}
