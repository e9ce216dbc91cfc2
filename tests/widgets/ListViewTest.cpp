#include "widgets/tqListView3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/widgets/WidgetFixtures.h"
#include "widgets/SlideCtrls2.h"

namespace {

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;
using tqListView3::TMoveHelper;
using tqListView3::TScrollHelper;

// A list that records what the drag machinery asks of it.
class TTestListView : public TFrameListView {
 public:
  using TFrameListView::TFrameListView;
  int32_t Fills = 0;
  std::vector<std::string> Ends;
  void FillDragData(TDragDropData*, TMouse&) override { ++Fills; }
  bool DragEnd(TFrameControl*, TDragDropData*, TMouse&, bool Cancelled) override {
    Ends.push_back(Cancelled ? "cancelled" : "dropped");
    return Cancelled;
  }
};

// A list view on the fixed-metrics tree with a clock the test sets; cells of
// 120 x 80 hold a 100 x 60 content control in their middle, so a cell's
// outer 10 pixels are empty space.
class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = new TTestListView(T.Top->CreateChildFrame());
    L->Clock = [this] { return Now; };
    L->SetBoundsRect(TRect{0, 0, 400, 120});
  }
  void TearDown() override {
    FreeDragDropManager();
    if (L) TRefObject::Free(L);
  }
  void Add(int32_t N) {
    for (int32_t i = 0; i < N; ++i) {
      TDrawFrame* frame = L->InsertItem(L->GetCount());
      auto* content = new TFrameControl(frame);
      content->SetSize(100, 60);
      L->GetItem(L->GetCount() - 1)->SetContent(content);
    }
  }
  // Positions of every cell in its container.
  std::vector<TPoint> Places() {
    std::vector<TPoint> out;
    for (TListViewItem* item : L->Items) out.push_back(item->GetPosition());
    return out;
  }
  // The root point of a control's local point (the tree takes root points).
  TPoint At(TFrameControl* C, int32_t X, int32_t Y) {
    const TPoint s = C->ClientToScreen(X, Y), o = T.Tree.Device->ScreenOrigin;
    return TPoint{s.X - o.X, s.Y - o.Y};
  }
  TPoint Cell(int32_t I, int32_t X = 60, int32_t Y = 40) { return At(L->GetItem(I), X, Y); }
  void Press(TPoint P, uint8_t Shift = 0) { T.Press(P.X, P.Y, Shift); }
  void Release(TPoint P, uint8_t Shift = 0) { T.Release(P.X, P.Y, Shift); }
  void Drag(TPoint P, uint8_t Shift = 0) { T.Mouse(P.X, P.Y, fu::fmMove, 0, Shift | fu::fsLeft); }
  void Click(TPoint P, uint8_t Shift = 0) {
    Press(P, Shift);
    Release(P, Shift);
  }
  void TickAt(int64_t Ms) {
    Now = Ms;
    T.Tree.Device->RunTicks();
  }
  std::string Selection() {
    std::string s;
    for (int32_t i = 0; i < L->GetCount(); ++i) s += L->IsItemSelected(i) ? 'x' : '.';
    return s;
  }
  bool Key(uint16_t Code, uint8_t Shift = 0) {
    auto k = MakeRef<TKeyboardData>();
    k->Key = Code;
    k->Shift = Shift;
    k->Kind = 1;
    L->UnhandledKey(*k);
    return k->Handled;
  }

  widgetfix::TStyledTree T;
  TTestListView* L = nullptr;
  int64_t Now = 1000;
};

// ---- layout ----------------------------------------------------------------

TEST_F(ListViewTest, ZoomBelowTheFloorLaysOutAsTheFloor) {
  Add(3);
  struct Case {
    double zoom;
    TPoint size;
  };
  const Case cases[] = {
      {1.0, {120, 80}}, {0.5, {60, 40}}, {0.2, {24, 16}}, {0.1, {24, 16}},
      {0.0, {24, 16}},  {-3, {24, 16}},  {std::numeric_limits<double>::quiet_NaN(), {24, 16}},
  };
  for (const Case& c : cases) {
    L->SetZoom(c.zoom);
    EXPECT_EQ(L->GetItemSize(), c.size) << c.zoom;
    EXPECT_EQ(L->GetItem(2)->Width, c.size.X) << c.zoom;
    // The strip places cells side by side without a gap.
    EXPECT_EQ(L->GetItem(2)->GetPosition().X, 2 * c.size.X) << c.zoom;
  }
  // An absurd zoom stays a bounded size rather than overflowing.
  L->SetZoom(1e300);
  EXPECT_GT(L->GetItemSize().X, 0);
}

TEST_F(ListViewTest, AGridTooNarrowForTwoCellsShowsOneCentredColumn) {
  L->SetGridLayout(true);
  Add(4);
  const int32_t chrome = L->Width - L->Viewport->Width;  // the vertical bar
  struct Case {
    int32_t view;
    std::vector<int32_t> xs;  // of cells 0 and 1
    int32_t secondRowY;       // of the cell that starts the second row
  };
  // Two cells need 2 x (120 + 1) pixels; the spare room is shared out.
  const Case cases[] = {
      {120, {0, 0}, 84},     // exactly one cell: no room to centre
      {200, {40, 40}, 84},   // one column, centred
      {241, {60, 60}, 84},   // one pixel short of two columns
      {242, {0, 121}, 84},   // two columns, one spare pixel each
      {300, {15, 165}, 84},  // two columns with 30 spare each
  };
  for (const Case& c : cases) {
    L->SetSize(c.view + chrome, 300);
    ASSERT_EQ(L->Viewport->Width, c.view);
    EXPECT_EQ(L->GetItem(0)->GetPosition().X, c.xs[0]) << c.view;
    EXPECT_EQ(L->GetItem(1)->GetPosition().X, c.xs[1]) << c.view;
    const int32_t columns = c.xs[0] == c.xs[1] ? 1 : 2;
    // Rows are 80 high with a gap of 4.
    EXPECT_EQ(L->GetItem(columns)->GetPosition().Y, c.secondRowY) << c.view;
    EXPECT_EQ(L->GetContentSize().Y, (4 / columns) * 80 + (4 / columns - 1) * 4) << c.view;
  }
}

TEST_F(ListViewTest, ALayoutWithAnAnimationTimeSlidesTheCellsLinearly) {
  Add(3);
  const std::vector<TPoint> before = Places();
  // A cell the owner keeps hidden until it arrives.
  TListViewItem* moved = L->GetItem(0);
  moved->SetVisible(false);
  L->BeginUpdate();
  moved->MoveTo(2);
  L->EndUpdate(300);
  // Nothing moved yet; each cell has a helper heading for its new place.
  EXPECT_EQ(Places(), (std::vector<TPoint>{before[1], before[2], before[0]}));
  ASSERT_NE(tqListView3::FindMoveHelper(moved), nullptr);
  struct Step {
    int64_t at;
    int32_t movedX;  // from 0 to 240
    bool visible;
  };
  const Step steps[] = {{1075, 60, false}, {1150, 120, false}, {1225, 180, false}, {1300, 240, false}, {1301, 240, true}};
  for (const Step& s : steps) {
    TickAt(s.at);
    EXPECT_EQ(moved->GetPosition().X, s.movedX) << s.at;
    EXPECT_EQ(L->GetItem(0)->GetPosition().X, 120 - s.movedX / 2) << s.at;  // 120 -> 0
    EXPECT_EQ(moved->GetVisible(), s.visible) << s.at;
  }
  EXPECT_EQ(tqListView3::FindMoveHelper(moved)->Running, 0);
  // A layout without animation frees the helpers and places at once.
  moved->MoveTo(0);
  EXPECT_EQ(tqListView3::FindMoveHelper(moved), nullptr);
  EXPECT_EQ(Places(), before);
}

TEST_F(ListViewTest, TheStripScrollBarFollowsTheContentAndMovesIt) {
  Add(2);
  ASSERT_NE(L->HorzBar, nullptr);
  EXPECT_EQ(L->VertBar, nullptr);
  EXPECT_FALSE(L->HorzBar->GetEnabled());  // 244 pixels fit into 400
  EXPECT_EQ(L->HorzBar->PageSize, 1.0f);
  Add(8);
  // Ten cells: 10 x 120 + 9 x 4 = 1236 wide in a 400-pixel view.
  ASSERT_EQ(L->GetContentSize().X, 1236);
  EXPECT_TRUE(L->HorzBar->GetEnabled());
  EXPECT_FLOAT_EQ(L->HorzBar->PageSize, 400.0f / 1236);
  EXPECT_FLOAT_EQ(L->HorzBar->SmallStep, 124.0f / 836);
  L->HorzBar->SetParams(0.5f, L->HorzBar->PageSize, true);
  EXPECT_EQ(L->Container->GetPosition().X, -418);
  // The wheel steps it by a small step; a wheel with Control is not taken.
  T.Wheel(200, 60, -1);
  EXPECT_FLOAT_EQ(L->HorzBar->Position, 0.5f + 124.0f / 836);
  T.Mouse(200, 60, fu::fmMove, 0, 0);
  TWheelRecord w = MakeWheelRecord(-1, 0, nullptr);
  T.Tree.Device->MouseWheel(T.Tree.Root, ssCtrl, w);
  EXPECT_FLOAT_EQ(L->HorzBar->Position, 0.5f + 124.0f / 836);
  EXPECT_NE(w.Claimant, static_cast<TRefObject*>(L));
  // Grid layout swaps the bar.
  L->SetGridLayout(true);
  EXPECT_EQ(L->HorzBar, nullptr);
  ASSERT_NE(L->VertBar, nullptr);
  EXPECT_EQ(L->Container->GetPosition(), (TPoint{0, 0}));
}

TEST_F(ListViewTest, ScrollingIntoViewIsAnimatedOverTheClock) {
  // 30 cells: the content is 30 x 124 - 4 = 3716 wide (a range of 3316),
  // while the strip puts its cells side by side, so the last one ends at
  // 3600.
  Add(30);
  L->ScrollAnimationTime = 200;
  L->SetItemIndex(29);
  // Its right edge comes to the view's right edge: a shift of 3200 pixels,
  // which takes the time times 3200 / 3000.
  ASSERT_NE(L->Scroller, nullptr);
  EXPECT_EQ(L->Scroller->Duration, 213);
  const float target = 3200.0f / 3316;
  EXPECT_FLOAT_EQ(L->Scroller->TargetX, target);
  TickAt(1000 + 100);
  EXPECT_NEAR(L->HorzBar->Position, target * 100 / 213, 1e-5);
  TickAt(1000 + 213);
  EXPECT_FLOAT_EQ(L->HorzBar->Position, target);
  EXPECT_EQ(L->Scroller->Running, 0);
  EXPECT_EQ(L->GetItemRect(29).Right, L->ViewportScreenRect().Right);
  // Without animation the bar jumps.
  L->AnimateScroll = false;
  L->SetItemIndex(0);
  EXPECT_EQ(L->Scroller, nullptr);
  EXPECT_EQ(L->HorzBar->Position, 0.0f);
  EXPECT_EQ(L->GetItemRect(0).Left, L->ViewportScreenRect().Left);
}

TEST_F(ListViewTest, StoppingARunningScrollLeavesTheBarWhereTheClockHadIt) {
  Add(30);
  L->SetItemIndex(29);
  ASSERT_NE(L->Scroller, nullptr);
  Now += 50;
  L->StopScrolling();
  EXPECT_EQ(L->Scroller, nullptr);
  EXPECT_NEAR(L->HorzBar->Position, 3200.0f / 3316 * 50 / 213, 1e-5);
}

// ---- hit tests -------------------------------------------------------------

TEST_F(ListViewTest, HitTestsFindCellsAndInsertionPlaces) {
  L->SetGridLayout(true);
  L->SetSize(242 + 16, 300);  // two columns of 121 pitch
  Add(5);
  ASSERT_EQ(L->Viewport->Width, 242);
  const TPoint origin = L->Container->ClientToScreen(0, 0);
  struct Case {
    TPoint local;  // in the container
    int32_t index;
  };
  const Case cases[] = {
      {{5, 0}, -1},     // the top row of pixels counts as none
      {{5, 10}, 0},     {{130, 10}, 1}, {{5, 90}, 2}, {{200, 90}, 3},
      {{5, 170}, 4},    {{200, 170}, 4},  // the last row has one cell
      {{5, 260}, 5},                      // below every row: the count
  };
  for (const Case& c : cases)
    EXPECT_EQ(L->ItemIndexAtPoint(TPoint{origin.X + c.local.X, origin.Y + c.local.Y}), c.index)
        << c.local.X << "," << c.local.Y;

  const TRect r = L->GetItemRect(1);
  struct Zone {
    int32_t dx;
    int32_t index, zone;
  };
  const Zone zones[] = {{2, 1, 0}, {4, 1, 1}, {59, 1, 1}, {60, 1, 2}, {115, 1, 2}, {116, 1, 0}};
  for (const Zone& z : zones) {
    const auto got = L->InsertionIndexAtPoint(TPoint{r.Left + z.dx, r.Top + 10});
    EXPECT_EQ(got.first, z.index) << z.dx;
    EXPECT_EQ(got.second, z.zone) << z.dx;
  }
  // Past the last cell the insertion index is the count.
  const TRect last = L->GetItemRect(4);
  EXPECT_EQ(L->InsertionIndexAtPoint(TPoint{last.Right + 5, last.Top + 10}).first, 5);
}

TEST_F(ListViewTest, AnItemCountsAsHitOnItsContentUnlessItIsSelected) {
  Add(2);
  const TRect r = L->GetItemRect(0);
  const TPoint content{r.Left + 60, r.Top + 40}, margin{r.Left + 3, r.Top + 3};
  EXPECT_EQ(L->ItemAtPoint(content, true), L->GetItem(0));
  EXPECT_EQ(L->ItemAtPoint(margin, true), nullptr);
  EXPECT_EQ(L->ItemAtPoint(margin, false), L->GetItem(0));
  L->SetItemSelected(0, true);
  EXPECT_EQ(L->ItemAtPoint(margin, true), L->GetItem(0));
}

// ---- cells -----------------------------------------------------------------

TEST_F(ListViewTest, CellsTellTheirSelectionAndLeaveTheListWhenFreed) {
  Add(3);
  auto events = widgetfix::CountEvents(L->GetItem(1), {kListItemSelectionChanged});
  L->SetItemSelected(1, true);
  L->SetItemSelected(1, true);
  EXPECT_EQ((*events)[kListItemSelectionChanged], 1);
  // A frame that may not be selected keeps its cell unselected.
  L->GetItem(2)->Selection->Selectable = false;
  L->SetItemSelected(2, true);
  EXPECT_FALSE(L->IsItemSelected(2));
  TRefObject::Free(L->GetItem(0));
  ASSERT_EQ(L->GetCount(), 2);
  EXPECT_TRUE(L->IsItemSelected(0));
  EXPECT_EQ(L->GetItem(0)->GetPosition().X, 0);  // laid out again
  // Content that goes is forgotten by its cell.
  TRefObject::Free(L->GetItem(0)->Content);
  EXPECT_EQ(L->GetItem(0)->Content, nullptr);
  L->Clear();
  EXPECT_EQ(L->GetCount(), 0);
}

TEST_F(ListViewTest, AThumbnailCountsAsOnScreenWhileItsCellMeetsTheViewAndItsMargins) {
  InstallSlideCtrls();
  std::vector<TFrameSlideItem*> slides;
  for (int32_t i = 0; i < 5; ++i) {
    auto* slide = new TFrameSlideItem(L, L->InsertItem(i));
    slide->SetSize(100, 60);
    L->GetItem(i)->SetContent(slide);
    slides.push_back(slide);
  }
  // 400 pixels show cells 0 to 3 (cell 3 in part); cell 4 starts at 480.
  EXPECT_TRUE(slides[0]->IsOnScreen());
  EXPECT_TRUE(slides[3]->IsOnScreen());
  EXPECT_FALSE(slides[4]->IsOnScreen());
  EXPECT_TRUE(L->GetItem(3)->Selection->IsVisible());
  EXPECT_FALSE(L->GetItem(4)->Selection->IsVisible());
  // With a right margin of 90 the view is 310 wide: cell 3 (360 to 480)
  // lies outside it but inside the margin, which still counts.
  L->SetMargins(0, 0, 90, 0);
  ASSERT_EQ(L->ViewportScreenRect().Right - L->ViewportScreenRect().Left, 310);
  EXPECT_FALSE(RectsMeet(L->GetItemRect(3), L->ViewportScreenRect()));
  EXPECT_TRUE(slides[3]->IsOnScreen());
  EXPECT_FALSE(slides[4]->IsOnScreen());
  // Scrolled to the end, the first cells leave.
  L->HorzBar->SetParams(1.0f, L->HorzBar->PageSize, true);
  EXPECT_TRUE(slides[4]->IsOnScreen());
  EXPECT_FALSE(slides[0]->IsOnScreen());
  L->Clear();
  DoneSlideCtrls();
}

TEST_F(ListViewTest, FreeingTheListDuringADragCancelsTheDrag) {
  Add(3);
  const TPoint p = Cell(0);
  Press(p);
  Drag(TPoint{p.X + 10, p.Y});
  ASSERT_TRUE(GetDragDropManager()->Dragging());
  TRefObject::Free(std::exchange(L, nullptr));
  EXPECT_FALSE(GetDragDropManager()->Dragging());
  Release(TPoint{p.X + 10, p.Y});
}

// ---- input -----------------------------------------------------------------

TEST_F(ListViewTest, TheSelectionRulesOfClicksWithModifiers) {
  Add(6);
  struct Case {
    bool multi;
    const char* before;
    int32_t focus, anchor;
    const char* saved;  // the selection taken at the start of the gesture
    int32_t index;
    uint8_t mods;
    const char* after;
  };
  const Case cases[] = {
      // One at a time: a click selects alone, Control toggles.
      {false, "x.x...", 0, 0, "", 3, 0, "...x.."},
      {false, "...x..", 3, 0, "", 3, ssCtrl, "......"},
      {false, "x.....", 0, 0, "", -1, 0, "......"},
      // Several: Shift sets the range from the anchor, clamped to the items.
      {true, "x....x", 0, 1, "", 4, ssShift, ".xxxx."},
      {true, "x....x", 0, 9, "", 3, ssShift, "...xxx"},
      {true, "x....x", 0, 1, "", -1, ssShift, "x....x"},  // nothing hit: unchanged
      // Control toggles the index against the saved selection.
      {true, "xx....", 0, 0, "xx....", 1, ssCtrl, "x....."},
      {true, "xx....", 0, 0, "xx....", 4, ssCtrl, "xx..x."},
      // Control+Shift gives the range the focused item's state and keeps
      // the rest.
      {true, "x.x..x", 0, 2, "", 4, ssCtrl | ssShift, "x.xxxx"},
      {true, "x.x..x", 1, 2, "", 4, ssCtrl | ssShift, "x....x"},
      // Any other modifier: the index alone.
      {true, "x.x..x", 0, 0, "", 2, ssAlt, "..x..."},
  };
  for (const Case& c : cases) {
    L->SetMultiSelect(c.multi);
    for (int32_t i = 0; i < 6; ++i) L->SetItemSelected(i, c.before[i] == 'x');
    L->Container->SetActiveChild(L->GetItem(c.focus));
    L->Anchor = c.anchor;
    L->SavedSelection.clear();
    for (const char* p = c.saved; *p; ++p) L->SavedSelection.push_back(*p == 'x');
    L->SelectItem(c.index, c.mods);
    EXPECT_EQ(Selection(), c.after) << c.before << " " << c.index << "+" << int(c.mods);
  }
  // Turning several off keeps only the focused item, when it was selected.
  L->SetMultiSelect(true);
  for (int32_t i = 0; i < 6; ++i) L->SetItemSelected(i, true);
  L->Container->SetActiveChild(L->GetItem(2));
  L->SetMultiSelect(false);
  EXPECT_EQ(Selection(), "..x...");
}

TEST_F(ListViewTest, ARightPressOnAnUnselectedItemSelectsAndFocusesIt) {
  L->SetMultiSelect(true);
  Add(4);
  L->SetItemSelected(0, true);
  L->SetItemSelected(1, true);
  // On a selected one the selection stays, for a menu over all of it.
  T.Mouse(Cell(1).X, Cell(1).Y, fu::fmDown, 4, fu::fsRight);
  T.Mouse(Cell(1).X, Cell(1).Y, fu::fmUp, 4, 0);
  EXPECT_EQ(Selection(), "xx..");
  T.Mouse(Cell(2).X, Cell(2).Y, fu::fmDown, 4, fu::fsRight);
  T.Mouse(Cell(2).X, Cell(2).Y, fu::fmUp, 4, 0);
  EXPECT_EQ(Selection(), "..x.");
  EXPECT_EQ(L->GetItemIndex(), 2);
  EXPECT_EQ(L->MouseState, TFrameListView::msIdle);
}

TEST_F(ListViewTest, KeysInAnEmptyListDoNothingButEscapeStillEndsABand) {
  L->SetMultiSelect(true);
  for (uint16_t key : {35, 36, 37, 39, 33, 34, 32}) EXPECT_FALSE(Key(key)) << key;
  // Escape with a band: the band ends (the key stays unhandled).
  Press(At(L, 300, 20));
  Drag(At(L, 320, 40));
  ASSERT_NE(L->Band, nullptr);
  EXPECT_FALSE(Key(27));
  EXPECT_EQ(L->Band, nullptr);
  EXPECT_EQ(L->MouseState, TFrameListView::msIdle);
}

TEST_F(ListViewTest, KeysMoveTheFocusAndSelect) {
  L->SetMultiSelect(true);
  Add(5);
  L->SetItemIndex(1);
  struct Case {
    uint16_t key;
    uint8_t shift;
    int32_t focus;
    const char* selection;
  };
  const Case cases[] = {
      {39, 0, 2, "..x.."},          // Right
      {39, ssCtrl, 3, "..x.."},     // Control moves the focus only
      {32, ssCtrl, 3, "..xx."},     // Control+Space toggles the focused one
      {32, ssCtrl, 3, "..x.."},
      {37, ssCtrl, 2, "..x.."},
      {35, 0, 4, "....x"},          // End
      {16, ssShift, 4, "....x"},    // Shift down sets the anchor
      {37, ssShift, 3, "...xx"},    // Shift extends from it
      {36, ssShift, 0, "xxxxx"},
      {36, 0, 0, "x...."},          // Home
  };
  for (const Case& c : cases) {
    Key(c.key, c.shift);
    EXPECT_EQ(L->GetItemIndex(), c.focus) << c.key << "+" << int(c.shift);
    EXPECT_EQ(Selection(), c.selection) << c.key << "+" << int(c.shift);
  }
}

TEST_F(ListViewTest, ClicksSelectWithShiftFromTheAnchorAndControlToggles) {
  L->SetMultiSelect(true);
  Add(6);
  L->SetSize(800, 120);
  Click(Cell(1));
  EXPECT_EQ(Selection(), ".x....");
  EXPECT_EQ(L->Anchor, 1);
  Click(Cell(4), ssShift);
  EXPECT_EQ(Selection(), ".xxxx.");
  EXPECT_EQ(L->Anchor, 1);  // kept for the next Shift+click
  Click(Cell(2), ssShift);
  EXPECT_EQ(Selection(), ".xx...");
  Click(Cell(5), ssCtrl);
  EXPECT_EQ(Selection(), ".xx..x");
  Click(Cell(1), ssCtrl);
  EXPECT_EQ(Selection(), "..x..x");
  // A click in empty space clears the selection.
  Click(At(L, 790, 5));
  EXPECT_EQ(Selection(), "......");
}

TEST_F(ListViewTest, APressOnASelectedItemSelectsItAloneOnReleaseOrDragsTheSelection) {
  L->SetMultiSelect(true);
  Add(4);
  for (int32_t i : {0, 1, 2}) L->SetItemSelected(i, true);
  // Pressed and released without moving: only that one stays.
  Press(Cell(1));
  EXPECT_EQ(Selection(), "xxx.");  // deferred until the release
  Release(Cell(1));
  EXPECT_EQ(Selection(), ".x..");
  EXPECT_EQ(L->GetItemIndex(), 1);
  // Four pixels is still a click; five start a drag of the selection.
  for (int32_t i : {0, 1, 2}) L->SetItemSelected(i, true);
  const TPoint p = Cell(1);
  Press(p);
  Drag(TPoint{p.X + 4, p.Y + 4});
  EXPECT_EQ(L->MouseState, TFrameListView::msPressed);
  EXPECT_EQ(L->Fills, 0);
  Drag(TPoint{p.X + 5, p.Y});
  EXPECT_EQ(L->MouseState, TFrameListView::msDragging);
  EXPECT_EQ(L->Fills, 1);
  EXPECT_TRUE(GetDragDropManager()->Dragging());
  EXPECT_EQ(Selection(), "xxx.");
  Drag(TPoint{p.X + 40, p.Y});
  Release(TPoint{p.X + 40, p.Y});
  EXPECT_EQ(L->Ends, (std::vector<std::string>{"dropped"}));
  EXPECT_EQ(L->MouseState, TFrameListView::msIdle);
  EXPECT_EQ(Selection(), "xxx.");
}

TEST_F(ListViewTest, EscapeDuringADragCancelsItAndEndsTheGesture) {
  Add(3);
  const TPoint p = Cell(0);
  Press(p);
  Drag(TPoint{p.X + 10, p.Y});
  ASSERT_EQ(L->MouseState, TFrameListView::msDragging);
  L->SetFocus();
  auto k = MakeRef<TKeyboardData>();
  k->Key = 27;
  k->Kind = 1;
  L->UnhandledKey(*k);
  EXPECT_TRUE(k->Handled);  // the manager took it
  EXPECT_EQ(L->Ends, (std::vector<std::string>{"cancelled"}));
  // Idle at once: the release may never come back to the list.
  EXPECT_EQ(L->MouseState, TFrameListView::msIdle);
  Drag(TPoint{p.X + 200, p.Y});
  EXPECT_EQ(L->Scroller, nullptr);
  Release(TPoint{p.X + 200, p.Y});
  EXPECT_EQ(L->Ends.size(), 1u);
}

TEST_F(ListViewTest, ARubberBandSelectsWhatItOverlapsAndEscapeRestores) {
  L->SetMultiSelect(true);
  L->SetGridLayout(true);
  L->SetSize(400, 300);
  Add(6);  // three columns of 120 + 13 spare
  L->SetItemSelected(5, true);
  // From empty space above the first row's content to inside cell 1.
  const TPoint start = At(L->Container, 2, 2);
  Press(start);
  EXPECT_EQ(Selection(), "......");  // a press in empty space selects nothing
  const TRect r1 = L->GetItemRect(1);
  const TPoint o = T.Tree.Device->ScreenOrigin;
  Drag(TPoint{r1.Left + 10 - o.X, r1.Top + 30 - o.Y});
  ASSERT_NE(L->Band, nullptr);
  EXPECT_EQ(TFrameControl::GetName(L->Band), u"MouseSelection");
  EXPECT_EQ(Selection(), "xx....");
  Drag(TPoint{r1.Left + 10 - o.X, r1.Top + 100 - o.Y});  // into the second row
  EXPECT_EQ(Selection(), "xx.xx.");
  EXPECT_FALSE(Key(27));
  EXPECT_EQ(L->Band, nullptr);
  EXPECT_EQ(Selection(), ".....x");
  Release(TPoint{r1.Left + 10 - o.X, r1.Top + 100 - o.Y});
  // With Shift the band adds to what was selected; a release keeps it.
  Press(start, ssShift);
  Drag(TPoint{r1.Left + 10 - o.X, r1.Top + 30 - o.Y}, ssShift);
  Release(TPoint{r1.Left + 10 - o.X, r1.Top + 30 - o.Y}, ssShift);
  EXPECT_EQ(Selection(), "xx...x");
}

TEST_F(ListViewTest, LeavingTheListEndsABandWithTheSelectionRestored) {
  L->SetMultiSelect(true);
  Add(3);
  L->SetItemSelected(2, true);
  Press(At(L, 2, 2));
  Drag(Cell(1));
  ASSERT_NE(L->Band, nullptr);
  EXPECT_EQ(Selection(), "xx.");
  // Going onto a cell is no leave.
  L->MouseLeave(L->Frame);
  ASSERT_NE(L->Band, nullptr);
  // The window lost the pointer (a held button keeps it captured
  // otherwise): the list is told that it was left.
  T.Tree.Device->Mouse->ScreenPos = TPoint{-50, -50};
  L->MouseLeave(L->Frame);
  EXPECT_EQ(L->Band, nullptr);
  EXPECT_EQ(Selection(), "..x");
}

TEST_F(ListViewTest, ABandNearTheEdgeScrollsTheViewAndStopsInTheMiddle) {
  L->SetMultiSelect(true);
  Add(30);
  Press(At(L, 2, 2));
  const TRect v = L->ViewportScreenRect();
  const TPoint o = T.Tree.Device->ScreenOrigin;
  // Five pixels from the right edge: the fastest band, one page per 300 ms,
  // to the end (a page is 400 / 3716 of the range).
  Drag(TPoint{v.Right - 6 - o.X, v.Top + 40 - o.Y});  // the band starts
  EXPECT_EQ(L->Scroller, nullptr);
  Drag(TPoint{v.Right - 5 - o.X, v.Top + 40 - o.Y});
  ASSERT_NE(L->Scroller, nullptr);
  EXPECT_FLOAT_EQ(L->Scroller->TargetX, 1.0f);
  EXPECT_EQ(L->Scroller->Duration, static_cast<int32_t>(std::lround(300 / (400.0f / 3716))));
  TickAt(Now + 1000);
  const float moved = L->HorzBar->Position;
  EXPECT_GT(moved, 0.0f);
  // Back in the middle of the view the edge scroll stops.
  Drag(TPoint{v.Left + 200 - o.X, v.Top + 40 - o.Y});
  EXPECT_EQ(L->Scroller, nullptr);
  TickAt(Now + 1000);
  EXPECT_EQ(L->HorzBar->Position, moved);
  Release(TPoint{v.Left + 200 - o.X, v.Top + 40 - o.Y});
}

TEST_F(ListViewTest, FocusGoesToTheSelectionFramesAsTheirActiveFlag) {
  Add(2);
  L->SetFocus();
  EXPECT_TRUE(L->GetItem(0)->Selection->Active);
  T.Top->SetFocus();
  L->SetFocused(false);
  EXPECT_FALSE(L->GetItem(1)->Selection->Active);
}

}  // namespace
