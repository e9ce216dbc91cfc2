// The split helper: limits of the bar, the sides following it, the position
// kept over a shrinking and growing parent, buttons that do not drag, and
// sides or parents that go away.
#include "controls/tqFrameSplitUtils.h"

#include <gtest/gtest.h>

#include "FrameFixtures.h"

namespace {

namespace fu = tqDrawFrameUtils;
using framefix::TRecordingDevice;

class SplitHelper : public testing::Test {
 protected:
  void SetUp() override {
    Device = MakeRef<TRecordingDevice>();
    Root = TDrawFrame::CreateRoot(Device.get());
    Top = new TFrameControl(Root->InsertFrame(0));
    Top->SetSize(300, 100);
    Left = new TFrameControl(Top->CreateChildFrame());
    Right = new TFrameControl(Top->CreateChildFrame());
    Bar = new TFrameControl(Top->CreateChildFrame());
    Bar->SetBoundsRect(TRect{100, 0, 105, 100});
    Helper = AttachVertSplitter(Bar, Left, Right);
  }
  void TearDown() override {
    TRefObject::Free(Top);
    TRefObject::Free(Root);
  }
  // A mouse record to the bar at a point of the parent.
  int32_t Send(uint8_t Kind, int32_t X, int32_t Button = 0, uint8_t State = 0) {
    auto m = MakeRef<fu::TMouseData>();
    m->Kind = Kind;
    m->Button = Button;
    m->State = State;
    m->Pos = TPoint{X - Bar->GetPosition().X, 10};
    Bar->MouseEvent(*m);
    return m->Cursor;
  }
  void Drag(int32_t From, int32_t To, int32_t Button = 1, uint8_t State = fu::fsLeft) {
    Send(fu::fmDown, From, Button, State);
    Send(fu::fmMove, To, 0, State);
    Send(fu::fmUp, To, Button, 0);
  }
  TRefPtr<TRecordingDevice> Device;
  TDrawFrame* Root = nullptr;
  TFrameControl *Top = nullptr, *Left = nullptr, *Right = nullptr, *Bar = nullptr;
  TSplitHelper_* Helper = nullptr;
};

}  // namespace

TEST_F(SplitHelper, SidesFillTheParentBesideTheBar) {
  EXPECT_EQ(AttachVertSplitter(Bar, Left, Right), Helper);
  EXPECT_EQ(Left->GetBoundsRect(), (TRect{0, 0, 100, 100}));
  EXPECT_EQ(Right->GetBoundsRect(), (TRect{105, 0, 300, 100}));
  EXPECT_EQ(Send(fu::fmMove, 102), 1);  // the west-east resize cursor
  Drag(102, 152);
  EXPECT_EQ(Bar->GetPosition(), (TPoint{150, 0}));
  EXPECT_EQ(Left->GetBoundsRect(), (TRect{0, 0, 150, 100}));
  EXPECT_EQ(Right->GetBoundsRect(), (TRect{155, 0, 300, 100}));
}

TEST_F(SplitHelper, DragLimits) {
  struct Case {
    int32_t MinFirst, MinSecond, To, Expected;
  } cases[] = {
      {0, 0, 400, 295},   // the bar stays inside
      {0, 50, 400, 245},  // the second side keeps its minimum
      {30, 0, 5, 30},     // the first side keeps its minimum
      {-5, -5, -50, 0},   // negative minima count as 0
      {200, 200, 10, 200},  // both cannot be met: the first wins
      {200, 200, 290, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.MinFirst << " " << c.MinSecond << " to " << c.To);
    Bar->SetPosition(100, 0);
    Helper->SetMinSizes(c.MinFirst, c.MinSecond);
    Drag(Bar->GetPosition().X, c.To);
    EXPECT_EQ(Bar->GetPosition().X, c.Expected);
    EXPECT_EQ(Left->Width, c.Expected);
  }
}

TEST_F(SplitHelper, OnlyAPlainLeftDragMoves) {
  struct Case {
    int32_t Button;
    uint8_t State;
  } cases[] = {{4, fu::fsRight}, {1, fu::fsLeft | fu::fsRight}, {5, fu::fsMiddle}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Button);
    Drag(102, 160, c.Button, c.State);
    EXPECT_EQ(Bar->GetPosition().X, 100);
  }
}

TEST_F(SplitHelper, ParentShrinksAndGrowsBack) {
  Helper->SetMinSizes(0, 20);
  Drag(102, 252);
  ASSERT_EQ(Bar->GetPosition().X, 250);
  Top->SetSize(200, 100);
  EXPECT_EQ(Bar->GetPosition().X, 175);  // 200 - 20 - 5
  EXPECT_EQ(Right->GetBoundsRect(), (TRect{180, 0, 200, 100}));
  Top->SetSize(240, 100);
  EXPECT_EQ(Bar->GetPosition().X, 215);
  Top->SetSize(400, 100);
  EXPECT_EQ(Bar->GetPosition().X, 250);  // where the user left it
  EXPECT_EQ(Right->GetBoundsRect(), (TRect{255, 0, 400, 100}));
}

TEST_F(SplitHelper, HorizontalBarUsesTheOtherAxis) {
  auto* bar = new TFrameControl(Top->CreateChildFrame());
  bar->SetBoundsRect(TRect{0, 40, 300, 44});
  TSplitHelper_* h = AttachHorzSplitter(bar, Left, Right);
  EXPECT_NE(h, Helper);
  EXPECT_EQ(Left->GetBoundsRect(), (TRect{0, 0, 300, 40}));
  EXPECT_EQ(Right->GetBoundsRect(), (TRect{0, 44, 300, 100}));
  auto m = MakeRef<fu::TMouseData>();
  bar->MouseEvent(*m);
  EXPECT_EQ(m->Cursor, 2);
}

TEST_F(SplitHelper, FreedSideIsForgottenAndFreedParentStopsAll) {
  TRefObject::Free(Right);
  EXPECT_EQ(Helper->Second, nullptr);
  Drag(102, 142);
  EXPECT_EQ(Left->Width, 140);
  // Freeing the parent frees the bar and its helper with it; a helper kept
  // alive by someone else stops.
  TRefPtr<TSplitHelper_> held = TRefPtr<TSplitHelper_>::Share(Helper);
  TRefObject::Free(Top);
  Top = nullptr;
  EXPECT_EQ(held->Splitter, nullptr);
  held->LayoutSides();
  held->SetMinSizes(1, 1);
}
