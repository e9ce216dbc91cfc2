// The numeric drag edit: dragging the handle one unit per pixel with and
// without the range, reading and writing the text, the keys, the resets,
// the value menu's items, the hook's reach, and the repeat helper's
// catch-up count on an injected clock.
#include "widgets/tqFloatEditHelper.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/widgets/EditFixtures.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// Windows virtual-key codes, passed to KeyDown as they are.
enum : uint16_t { vkPageUp = 33, vkPageDown = 34, vkUp = 38, vkDown = 40 };

// An edit with a separate 50 by 20 label to its left as the drag handle. Mouse records go directly
// to the helper's hook, so these tests do not depend on hit testing in the frame tree.
class FloatEdit : public editfix::EditTest {
 public:
  void SetUp() override {
    EditTest::SetUp();
    Label = new TFrameControl(Top->CreateChildFrame());
    Label->SetSize(50, 20);
    Edit = CreateEdit(Top->CreateChildFrame());
    Edit->SetSize(120, 22);
    Edit->SetPosition(60, 0);
    Helper = AttachFloatEditHelper(Edit, Label, 0, 0, true);
  }
  // A mouse record straight to the hook, at a screen x.
  void HookMouse(uint8_t Kind, int32_t Button, int32_t ScreenX, uint8_t State) {
    // Only ScreenPos is filled in, so the drag has to work from screen coordinates. The cursor is
    // read back after the call because the hook answers by writing it into the record.
    fu::TMouseData m;
    m.Kind = Kind;
    m.Button = Button;
    m.State = State;
    m.ScreenPos = TPoint{ScreenX, 5};
    Helper->Hook->MouseEvent(m);
    LastCursor = m.Cursor;
  }
  // Narrows each UTF-16 unit to a char, which is lossless for the ASCII digits, sign and point
  // expected here.
  std::string Text() const {
    const String t = Edit->GetText();
    return std::string(t.begin(), t.end());
  }
  TFrameControl* Label = nullptr;
  TFrameEdit* Edit = nullptr;
  TFloatEditHelper* Helper = nullptr;
  int32_t LastCursor = 0;
};

TEST_F(FloatEdit, AttachingIsDoneOnceAndTheHookSitsOnTheHandle) {
  EXPECT_EQ(AttachFloatEditHelper(Edit, Label, 0, 0, true), Helper);
  TFrameEdit* other = CreateEdit(Top->CreateChildFrame());
  // With the last argument false nothing is created: an edit that has no helper yields null.
  EXPECT_EQ(AttachFloatEditHelper(other, Label, 0, 0, false), nullptr);
  ASSERT_NE(Helper->Hook, nullptr);
  EXPECT_EQ(Helper->Hook->Parent, Label);
  EXPECT_EQ(Edit->FindTag<TFloatEditHelper>(), Helper);
  // A new helper normalises the text: empty text is the default 0.
  EXPECT_EQ(Text(), "0");
}

TEST_F(FloatEdit, DraggingTheHandleMovesOneUnitPerPixel) {
  struct {
    uint8_t Flags;
    // Both moves are offsets from the press at x = 100, not from each other.
    int Move1, Want1, Move2, Want2;
  } const Cases[] = {
      // In range the drag restarts at the bound: moving back leaves it at once.
      {3, 20, 255, 17, 252},
      {1, 20, 255, 17, 252},
      {0, 20, 270, 17, 267},
      {2, 20, 270, 17, 267},
      {3, -300, 0, -298, 2},
  };
  // Bit 1 of Flags limits the drag, bit 2 alone does not. With bit 1, 250 + 20 stops at 255 and
  // the drag restarts there at x = 120, so x = 117 gives 255 - 3 = 252. Without it the value runs
  // to 270, and x = 117 gives 250 + 17 = 267.
  for (const auto& C : Cases) {
    Helper->SetRange(0, 255, C.Flags);
    Helper->SetValue(250);
    HookMouse(fu::fmDown, 1, 100, fu::fsLeft);
    EXPECT_EQ(LastCursor, 1);
    HookMouse(fu::fmMove, 0, 100 + C.Move1, fu::fsLeft);
    EXPECT_EQ(Text(), std::to_string(C.Want1)) << int(C.Flags);
    HookMouse(fu::fmMove, 0, 100 + C.Move2, fu::fsLeft);
    EXPECT_EQ(Text(), std::to_string(C.Want2)) << int(C.Flags);
    HookMouse(fu::fmUp, 1, 100 + C.Move2, 0);
    EXPECT_FALSE(Helper->Dragging);
  }
}

TEST_F(FloatEdit, AMoveWithoutTheButtonEndsTheDragAtTheLastValue) {
  Helper->SetRange(0, 255, 3);
  Helper->SetValue(100);
  HookMouse(fu::fmDown, 1, 0, fu::fsLeft);
  HookMouse(fu::fmMove, 0, 10, fu::fsLeft);
  // The grab was lost: the button came up elsewhere.
  HookMouse(fu::fmMove, 0, 30, 0);
  // The button state alone does not resume an ended drag; that takes a new press. The text
  // therefore stays at 100 + 10.
  HookMouse(fu::fmMove, 0, 50, fu::fsLeft);
  EXPECT_EQ(Text(), "110");
  EXPECT_FALSE(Helper->Dragging);
  // A disabled edit ignores the handle.
  Edit->SetEnabled(false);
  HookMouse(fu::fmDown, 1, 0, fu::fsLeft);
  HookMouse(fu::fmMove, 0, 40, fu::fsLeft);
  EXPECT_EQ(Text(), "110");
}

TEST_F(FloatEdit, ResetsByMiddleButtonAndDoubleClick) {
  Helper->DefaultValue = 255;
  Helper->SetValue(3);
  HookMouse(fu::fmDown, 5, 0, fu::fsMiddle);
  EXPECT_EQ(Text(), "255");
  Helper->SetValue(3);
  HookMouse(fu::fmDoubleClick, 1, 0, fu::fsLeft);
  EXPECT_EQ(Text(), "255");
  int resets = 0;
  Helper->OnReset = [&](TFloatEditHelper*) { ++resets; };
  // The text is already 255 here, so it is the count that proves this press ran the reset.
  HookMouse(fu::fmDown, 5, 0, fu::fsMiddle);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(Text(), "255");
}

TEST_F(FloatEdit, ReadsAndWritesTheText) {
  // No readable text in the table gives 42, so that result always means the default was used.
  Helper->DefaultValue = 42;
  struct {
    const char16_t* Text;
    uint8_t Flags;
    double Want;
  } const Reads[] = {
      {u"  12,5 ", 0, 12.5}, {u"\t7.25\n", 0, 7.25}, {u"abc", 0, 42}, {u"", 0, 42}, {u"1e400", 0, 42},
      {u"12.5.1", 0, 42},    {u"300", 2, 255},        {u"-5", 2, 0},   {u"300", 1, 300}, {u"-5", 0, -5},
  };
  // Bit 2 of Flags limits what is read: 300 becomes 255 and -5 becomes 0, while bit 1 alone leaves
  // 300. A comma counts as the decimal point, and text that is malformed or overflows a double,
  // such as 1e400, falls back to the default.
  for (const auto& R : Reads) {
    Helper->SetRange(0, 255, R.Flags);
    Edit->SetText(R.Text);
    EXPECT_DOUBLE_EQ(Helper->GetValue(), R.Want) << std::string(R.Text, R.Text + std::char_traits<char16_t>::length(R.Text));
  }
  struct {
    double V;
    int32_t Decimals;
    const char* Want;
  } const Writes[] = {{12.5, 3, "12.5"}, {3, 3, "3"}, {1.23456, 3, "1.235"}, {-0.5, 3, "-0.5"}, {2.5, 0, "2"}};
  // Decimals is a maximum: 12.5 gets no padding zeros, and 1.23456 rounds to 1.235. 2.5 is an
  // exact tie and goes to the even digit, 2. The last read left Flags at 0, so the range does not
  // touch -0.5.
  for (const auto& W : Writes) {
    Helper->Decimals = W.Decimals;
    Helper->SetValue(W.V);
    EXPECT_EQ(Text(), W.Want) << W.V;
  }
}

TEST_F(FloatEdit, AnEmptyRangeLimitsNothing) {
  // A range whose maximum is not above its minimum clears the flags but still stores the bounds,
  // so 500 is read back unchanged.
  Helper->SetRange(10, 10, 3);
  EXPECT_EQ(Helper->Flags, 0);
  EXPECT_EQ(Helper->Minimum, 10);
  Edit->SetText(u"500");
  EXPECT_EQ(Helper->GetValue(), 500);
  Helper->SetRange(20, 10, 3);
  EXPECT_EQ(Helper->Flags, 0);
  // NaN compares false with every number, so a plain "maximum <= minimum" check would let this
  // range through.
  Helper->SetRange(0, std::nan(""), 3);
  EXPECT_EQ(Helper->Flags, 0);
}

TEST_F(FloatEdit, KeysStepTheValue) {
  Helper->SetRange(0, 255, 3);
  Helper->SetValue(250);
  // The keys must reach the inner editor, which holds the text, so it needs the focus first.
  Edit->Editor->SetFocus();
  struct {
    uint16_t Key;
    const char* Want;
  } const Keys[] = {{vkUp, "251"}, {vkPageUp, "255"}, {vkDown, "254"}, {vkPageDown, "244"}, {vkPageDown, "234"}};
  // The steps build on each other: arrows move by 1, page keys by 10. From 251 Page Up would give
  // 261 and stops at 255, from which Down then counts.
  for (const auto& K : Keys) {
    KeyDown(K.Key);
    EXPECT_EQ(Text(), K.Want) << K.Key;
  }
}

TEST_F(FloatEdit, ValueMenuShowsDistinctAscendingValues) {
  struct {
    double Min, Default, Max;
    std::vector<int32_t> Want;
  } const Cases[] = {
      {0, 255, 255, {0, 255}},
      {0, 0, 100, {0, 100}},
      {10, 5, 20, {10, 20}},
      {0.4, 0.6, 1.5, {0, 1, 2}},
      {-2147483647.0, 0, 2147483647.0, {0}},
      {-1e300, 7, 1e300, {7}},
  };
  // Values are rounded to integers and duplicates merged, so 0.4, 0.6 and 1.5 give 0, 1, 2. A
  // default of 5 below the minimum 10 is dropped even with Flags at 0. Bounds of 2147483647 either
  // way are left out although they fit an int32, as are those beyond it.
  for (const auto& C : Cases) {
    Helper->SetRange(C.Min, C.Max, 0);
    Helper->DefaultValue = C.Default;
    EXPECT_EQ(Helper->MenuValues(), C.Want) << C.Min << " " << C.Default << " " << C.Max;
  }
  // The tree has no window: a right press opens nothing and changes nothing.
  Helper->SetValue(9);
  HookMouse(fu::fmDown, 4, 0, fu::fsRight);
  EXPECT_FALSE(Helper->Menu);
  EXPECT_EQ(Text(), "9");
}

TEST_F(FloatEdit, TheHookAnswersOverTheHandleInsideItsMargins) {
  TMouseHook* hook = Helper->Hook;
  hook->MarginLeft = hook->MarginRight = 3;
  hook->MarginTop = hook->MarginBottom = 2;
  // The inside is half open: on the 50 by 20 label x runs from 3 to 46, since 50 - 3 = 47 is
  // already outside, and y from 2 to 17.
  struct {
    int X, Y;
    bool Inside;
  } const Cases[] = {{2, 5, false}, {3, 5, true}, {46, 5, true}, {47, 5, false}, {10, 1, false}, {10, 17, true}, {10, 18, false}};
  for (const auto& C : Cases) EXPECT_EQ(hook->PtInControl(C.X, C.Y), C.Inside) << C.X << "," << C.Y;
}

class RepeatClick : public editfix::EditTest {
 public:
  void SetUp() override {
    EditTest::SetUp();
    Button = new TFrameControl(Top->CreateChildFrame());
    Button->SetSize(20, 20);
    Button->SetPosition(10, 10);
    // The first repeat is due 250 ms after the press, later ones every 25 ms.
    Repeat = new TRepeatClickHelper(Button, 250, 25);
    Repeat->OnRepeat = [this](TRepeatClickHelper*, int32_t Count) { Counts.push_back(Count); };
  }
  void Send(uint8_t Kind, int32_t Button_, int32_t X, int32_t Y, uint8_t State) {
    fu::TMouseData m;
    m.Kind = Kind;
    m.Button = Button_;
    m.State = State;
    // The point is given in the button's own coordinates and converted, because the button sits at
    // an offset in its parent.
    m.ScreenPos = Button->ClientToScreen(X, Y);
    Button->MouseEvent(m);
  }
  TFrameControl* Button = nullptr;
  TRepeatClickHelper* Repeat = nullptr;
  std::vector<int32_t> Counts;
};

TEST_F(RepeatClick, FiresOnThePressAndCatchesUpMissedIntervals) {
  Send(fu::fmDown, 1, 5, 5, fu::fsLeft);
  EXPECT_EQ(Counts, (std::vector<int32_t>{1}));
  EXPECT_TRUE(Button->GetEnabled());
  RunTicksAt(100);
  EXPECT_EQ(Counts.size(), 1u);
  // Due at 250 and 275: one firing with count 2; next due 300.
  RunTicksAt(280);
  EXPECT_EQ(Counts, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Repeat->NextDue, 300);
  RunTicksAt(290);
  EXPECT_EQ(Counts.size(), 2u);
  // 300, 325 and 350 have passed by now, so one firing reports 3 and the next is due at 375.
  RunTicksAt(360);
  EXPECT_EQ(Counts.back(), 3);
  EXPECT_EQ(Repeat->NextDue, 375);
  // Outside the control the repetition pauses, inside it goes on.
  Send(fu::fmMove, 0, 40, 5, fu::fsLeft);
  EXPECT_FALSE(Repeat->Pressed);
  EXPECT_FALSE(Button->GetEnabled());
  // The due time 375 has long passed, yet nothing fires while the mouse is outside.
  RunTicksAt(500);
  EXPECT_EQ(Counts.size(), 3u);
  Send(fu::fmMove, 0, 5, 5, fu::fsLeft);
  // Coming back gives a single firing for the whole pause, not one for each missed interval.
  RunTicksAt(510);
  EXPECT_EQ(Counts.size(), 4u);
  Send(fu::fmUp, 1, 5, 5, 0);
  RunTicksAt(900);
  EXPECT_EQ(Counts.size(), 4u);
}

TEST_F(RepeatClick, WithoutAnActionTheControlIsClicked) {
  Repeat->OnRepeat = nullptr;
  int32_t n = 0;
  struct TClicks : TEventHandler {
    // Points at the test's local counter, so no click may reach this handler after the test body
    // ends.
    int32_t* N;
    explicit TClicks(int32_t* AN) : N(AN) {}
    void HandleEvent(TRefObject*, uint32_t Id, int64_t) override {
      if (Id == fc::fcClick) ++*N;
    }
  };
  auto counter = MakeRef<TClicks>(&n);
  Button->GetEvents()->AddHandler(fc::fcClick, counter.get());
  Send(fu::fmDown, 1, 5, 5, fu::fsLeft);
  EXPECT_EQ(n, 1);
  // A zero interval counts as one millisecond instead of dividing by zero.
  auto* fast = new TRepeatClickHelper(new TFrameControl(Top->CreateChildFrame()), 0, 0);
  EXPECT_EQ(fast->Interval, 1);
}

}  // namespace
