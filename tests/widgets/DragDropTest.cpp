/*
 * Plays drags through the drag manager with hand-made mouse and key records fired as events at a
 * plain control, then checks the caret that marks a drop place. Begin starts a drag from a press
 * and passes two callbacks, which write to Overs and Ends; Send then moves or ends that drag, and
 * the tests read the two lists. The manager is shared by the whole process, so TearDown frees it
 * before the source control. The caret tests need no drag and build their own tree.
 */
#include "widgets/tqDragDrop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/widgets/WidgetFixtures.h"

namespace {

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

// Events carry their data as a 64-bit number. The record has to outlive the FireEvent call, which
// is why the callers hold it in a TRefPtr.
int64_t AsParam(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

class DragDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    Source = new TFrameControl(T.Top->CreateChildFrame());
    Source->SetSize(200, 100);
  }
  void TearDown() override {
    FreeDragDropManager();
    // Null when a test destroyed the source itself, so it isn't freed twice.
    if (Source) TRefObject::Free(Source);
  }
  // Screen coordinates are the control's plus (1000, 500).
  TRefPtr<fu::TMouseData> Mouse(uint8_t kind, int32_t x, int32_t y, int32_t button = 0) {
    auto m = MakeRef<fu::TMouseData>();
    m->Kind = kind;
    m->Button = button;
    m->Pos = TPoint{x, y};
    m->ScreenPos = TPoint{x + 1000, y + 500};
    return m;
  }
  void Send(uint8_t kind, int32_t x, int32_t y, int32_t button = 0) {
    auto m = Mouse(kind, x, y, button);
    Source->FireEvent(fc::fcMouse, AsParam(m.get()));
  }
  TDragDropDataEx* Begin(int32_t x = 10, int32_t y = 10) {
    auto m = Mouse(fu::fmDown, x, y, 1);
    // Gives null when a drag is already running. Both callbacks capture the fixture, so the
    // manager must not call them after it is gone. The over callback expects a null target because
    // no control here accepts drops.
    return GetDragDropManager()->StartDragOf(
        Source, *m,
        [this](TFrameControl* target, TDragDropData*, fu::TMouseData& mouse, int32_t effect) {
          Overs.push_back(mouse.Pos);
          EXPECT_EQ(target, nullptr);
          EXPECT_EQ(effect, 0);
          return 0;
        },
        [this](TFrameControl*, TDragDropData* data, fu::TMouseData&, bool cancelled) {
          Ends.push_back(cancelled ? "cancelled" : "dropped");
          EXPECT_EQ(data->Source, Source);
        });
  }
  widgetfix::TStyledTree T;
  TFrameControl* Source = nullptr;
  std::vector<TPoint> Overs;
  std::vector<std::string> Ends;
};

TEST_F(DragDrop, TheEndOfADragDependsOnWhatTheUserDid) {
  struct Case {
    const char* name;
    std::vector<uint8_t> kinds;  // after the drag began
    const char* end;
  };
  const Case cases[] = {
      {"release without a move", {fu::fmUp}, "cancelled"},
      {"move and release", {fu::fmMove, fu::fmMove, fu::fmUp}, "dropped"},
      {"another press", {fu::fmMove, fu::fmDown}, "cancelled"},
      {"double click", {fu::fmMove, fu::fmDoubleClick}, "cancelled"},
  };
  for (const Case& c : cases) {
    // The cases share one fixture, so the list is emptied for the count of one end to hold in
    // each.
    Ends.clear();
    ASSERT_NE(Begin(), nullptr) << c.name;
    int32_t x = 10;
    // Every event lands 5 pixels further right, at 15, 20 and 25, so a move really changes the
    // place. Only a release after a move counts as a drop.
    for (uint8_t kind : c.kinds) Send(kind, x += 5, 20, kind == fu::fmMove ? 0 : 1);
    ASSERT_EQ(Ends.size(), 1u) << c.name;
    EXPECT_EQ(Ends[0], c.end) << c.name;
    EXPECT_FALSE(GetDragDropManager()->Dragging()) << c.name;
    // Events after the end reach nobody.
    Send(fu::fmUp, 0, 0, 1);
    EXPECT_EQ(Ends.size(), 1u) << c.name;
  }
}

TEST_F(DragDrop, EscapeCancelsAndIsTakenLeavingOrDestroyingTheSourceCancelsToo) {
  ASSERT_NE(Begin(), nullptr);
  // The refused second start leaves the first drag running: Ends is still empty further down,
  // until Escape.
  EXPECT_EQ(Begin(), nullptr) << "one drag at a time";
  Send(fu::fmMove, 30, 30);
  auto other = MakeRef<TKeyboardData>();
  other->Key = 'A';
  other->Kind = 1;
  Source->FireEvent(fc::fcUnhandledKey, AsParam(other.get()));
  EXPECT_FALSE(other->Handled);
  EXPECT_TRUE(Ends.empty());
  auto escape = MakeRef<TKeyboardData>();
  escape->Key = 27;
  escape->Kind = 1;
  Source->FireEvent(fc::fcUnhandledKey, AsParam(escape.get()));
  EXPECT_TRUE(escape->Handled);
  ASSERT_EQ(Ends, (std::vector<std::string>{"cancelled"}));

  ASSERT_NE(Begin(), nullptr);
  Send(fu::fmMove, 30, 30);
  Source->FireEvent(fc::fcMouseLeave);
  EXPECT_EQ(Ends, (std::vector<std::string>{"cancelled", "cancelled"}));

  ASSERT_NE(Begin(), nullptr);
  TRefObject::Free(Source);
  // Cleared only after the free: the end callback runs during it and compares data->Source with
  // this member.
  Source = nullptr;
  EXPECT_EQ(Ends.size(), 3u);
  EXPECT_EQ(Ends.back(), "cancelled");
  EXPECT_FALSE(GetDragDropManager()->Dragging());
}

TEST_F(DragDrop, TheDragPictureKeepsItsOffsetToThePointer) {
  TDragDropDataEx* data = Begin(10, 10);
  ASSERT_NE(data, nullptr);
  auto* picture = ImageFromBitmap(new TDirectBitmap(40, 20, pfA8R8G8B8()), true, TProgressCallback());
  // The picture's top-left 5 pixels left of and above the pointer.
  data->SetPicture(picture, TPoint{1005, 505});
  TDragDropManager* m = GetDragDropManager();
  ASSERT_NE(m->DragWindow, nullptr);
  // The window's position is its centre, so half the 40 by 20 picture is added to the top-left
  // corner.
  EXPECT_EQ(m->DragWindow->Position.X, 1005 + 20);
  EXPECT_EQ(m->DragWindow->Position.Y, 505 + 10);
  struct Step {
    int32_t x, y;
  };
  for (const Step& s : {Step{50, 10}, Step{60, 70}, Step{0, 0}}) {
    Send(fu::fmMove, s.x, s.y);
    // The offset of 5 from the start is kept at each step: for x = 50 the pointer is at 1050, the
    // picture's left edge at 1045 and its centre at 1065.
    EXPECT_EQ(m->DragWindow->Position.X, 1000 + s.x - 5 + 20) << s.x;
    EXPECT_EQ(m->DragWindow->Position.Y, 500 + s.y - 5 + 10) << s.y;
  }
  EXPECT_EQ(Overs.size(), 3u);
  Send(fu::fmUp, 0, 0, 1);
  EXPECT_EQ(m->DragWindow, nullptr) << "the window goes with the drag";
  EXPECT_EQ(Ends, (std::vector<std::string>{"dropped"}));
}

}  // namespace

#include "widgets/tqDragDropSlideView2.h"

namespace {

TEST(DragDropCaret, DashesStartLongerByTheRemainderAndTheLastRunsToTheBottom) {
  using D = std::vector<std::pair<int32_t, int32_t>>;
  struct Case {
    int32_t height;
    D want;
  };
  // Pairs are start and end, the end not included. Inner dashes are 3 long with gaps of 2; at
  // height 24 the 4 left over make both the first and the last dash 2 longer than at height 20.
  const Case cases[] = {
      {20, D{{0, 4}, {6, 9}, {11, 14}, {16, 20}}},  // 20 mod 5 = 0: first 4
      {24, D{{0, 6}, {8, 11}, {13, 16}, {18, 24}}},  // 24 mod 5 = 4: first 6
      {6, D{{0, 6}}},
      {0, D{}},
  };
  for (const Case& c : cases) EXPECT_EQ(TFrameDragDropCaret::Dashes(c.height), c.want) << c.height;
}

TEST(DragDropCaret, SitsMidwayBetweenItsNeighboursAndFollowsThem) {
  widgetfix::TStyledTree T;
  auto* a = new TFrameControl(T.Top->CreateChildFrame());
  auto* b = new TFrameControl(T.Top->CreateChildFrame());
  auto* caret = new TFrameDragDropCaret(T.Top->CreateChildFrame());
  a->SetPosition(10, 20);
  b->SetPosition(110, 20);
  // The point is an offset added to the middle: (10 + 110) / 2 - 1 = 59. After b moves it is (10 +
  // 210) / 2 - 1 = 109, without another SetPlace.
  caret->SetPlace(a, b, TPoint{-1, 0});
  EXPECT_EQ(caret->GetPosition().X, 59);
  EXPECT_EQ(caret->GetPosition().Y, 20);
  b->SetPosition(210, 40);
  EXPECT_EQ(caret->GetPosition().X, 109);
  EXPECT_EQ(caret->GetPosition().Y, 30);
  // Freeing a neighbour clears the caret's pointer to it, and the missing one counts as 0 in the
  // average: 10 / 2 - 1 = 4.
  TRefObject::Free(b);
  EXPECT_EQ(caret->After, nullptr);
  EXPECT_EQ(caret->GetPosition().X, -1 + 10 / 2);
  // With no neighbours the offset alone is the position.
  caret->SetPlace(nullptr, nullptr, TPoint{7, 8});
  EXPECT_EQ(caret->GetPosition().X, 7);
  EXPECT_EQ(caret->GetPosition().Y, 8);
  a->SetPosition(0, 0);  // no longer followed
  EXPECT_EQ(caret->GetPosition().X, 7);
  TRefObject::Free(caret);
  TRefObject::Free(a);
}

}  // namespace
