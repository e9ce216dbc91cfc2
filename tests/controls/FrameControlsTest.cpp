// The control tree: where new controls go, enabled and visible states,
// sizes and scaling, keys and focus navigation, and a control released from
// inside its own event.
#include <gtest/gtest.h>

#include "controls/tqFrameControlStyles.h"
#include "controls/tqFrameControls.h"
#include "tests/controls/FrameFixtures.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;
using framefix::TRecordingDevice;

namespace {

// Logs the events of the controls it listens to as "name:id".
class TEventLog : public TEventHandler {
 public:
  // Entries stand in the order the events arrive. Tests compare the whole vector, so an extra,
  // missing or reordered event fails them.
  std::vector<std::string> Seen;
  // Optional hook for a test that must react inside an event, such as marking a key handled or
  // freeing the sender.
  std::function<void(TFrameControl*, uint32_t, int64_t)> Then;
  void Listen(TFrameControl* C, std::initializer_list<uint32_t> Ids) { C->GetEvents()->AddHandlers(Ids, this); }
  void HandleEvent(TRefObject* Sender, uint32_t Id, int64_t Param) override {
    auto* c = static_cast<TFrameControl*>(Sender);
    const String n = TFrameControl::GetName(c);
    Seen.push_back(std::string(n.begin(), n.end()) + ":" + std::to_string(Id));
    // Runs last, after the entry is stored: the hook may free the sender, so nothing here may
    // touch the control afterwards.
    if (Then) Then(c, Id, Param);
  }
};

// R is left, top, right, bottom in the parent's coordinates. The child is attached through a frame
// created under the parent's, and without R it covers 10 x 10 at the corner.
TFrameControl* NewChild(TFrameControl* Parent, const char16_t* Name, TRect R = {0, 0, 10, 10}) {
  auto* c = new TFrameControl(Parent->CreateChildFrame());
  c->SetName(Name);
  c->SetBoundsRect(R);
  return c;
}

// Every test starts from a 400 x 300 top control on a fresh root and device. The log listens to
// nothing until a test calls Listen, so events raised while the tree is being built stay out of
// it.
class ControlTree : public testing::Test {
 protected:
  void SetUp() override {
    Device = MakeRef<TRecordingDevice>();
    Root = TDrawFrame::CreateRoot(Device.get());
    Top = new TFrameControl(Root->InsertFrame(0));
    Top->SetName(u"top");
    Top->SetSize(400, 300);
    Log = MakeRef<TEventLog>();
  }
  void TearDown() override {
    // The top control goes before the root because its frame was inserted under the root's.
    TRefObject::Free(Top);
    TRefObject::Free(Root);
  }
  TRefPtr<TRecordingDevice> Device;
  TDrawFrame* Root = nullptr;
  TFrameControl* Top = nullptr;
  TRefPtr<TEventLog> Log;
};

// Names in the order of the Children list, which is the order the tests check. Copying char16_t
// into char is enough here because the names are plain ASCII.
std::vector<std::string> Names(const TFrameControl* P) {
  std::vector<std::string> out;
  for (TFrameControl* c : P->Children) {
    const String n = TFrameControl::GetName(c);
    out.emplace_back(n.begin(), n.end());
  }
  return out;
}

}  // namespace

TEST_F(ControlTree, ANewControlTakesTheListPlaceOfItsFrame) {
  TFrameControl* a = NewChild(Top, u"a");
  TFrameControl* c = NewChild(Top, u"c");
  // A frame between a's and c's: before c.
  auto* b = new TFrameControl(Top->Frame->InsertFrameAfter(a->Frame));
  b->SetName(u"b");
  // A frame below a plain frame of the top's: the top is the parent, and the
  // control goes to the end.
  TDrawFrame* plain = Top->Frame->InsertFrame(0);
  auto* d = new TFrameControl(plain->InsertFrame(0));
  d->SetName(u"d");
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), Names(Top));
  // The stored Index must match the real position, also for controls shifted by an insertion in
  // the middle.
  for (int32_t i = 0; i < Top->Count(); ++i) EXPECT_EQ(i, Top->Children[i]->Index);
  EXPECT_EQ(Top, d->Parent);
  // The second argument makes the search ignore case: "B" finds "b" with true and nothing with
  // false.
  EXPECT_EQ(b, Top->FindByName(u"B", true));
  EXPECT_EQ(nullptr, Top->FindByName(u"B", false));
  EXPECT_EQ(c, b->NextSibling());
  EXPECT_EQ(nullptr, d->NextSibling());
  // Releasing a child takes it out of its parent.
  Log->Listen(Top, {fc::fcChildRemoved});
  TRefObject::Free(b);
  EXPECT_EQ((std::vector<std::string>{"a", "c", "d"}), Names(Top));
  // c was at 2 behind a and b; removing b renumbers the ones after it.
  EXPECT_EQ(1, c->Index);
  // The log writes ids as numbers, so the 17 here is the value of fcChildRemoved. Renumbering the
  // event ids breaks the expected strings in this file.
  EXPECT_EQ(std::vector<std::string>{"top:17"}, Log->Seen);
}

TEST_F(ControlTree, DisablingAParentReachesTheChildrenThatFollowIt) {
  TFrameControl* panel = NewChild(Top, u"panel");
  TFrameControl* follows = NewChild(panel, u"follows");
  TFrameControl* own = NewChild(panel, u"own");
  own->EnabledState = 1;  // enabled whatever the parent
  for (auto* c : {panel, follows, own}) Log->Listen(c, {fc::fcEnabledChanged});
  panel->SetEnabled(false);
  // The panel announces first, then its follower. "own" is missing because its effective state did
  // not change.
  EXPECT_EQ((std::vector<std::string>{"panel:6", "follows:6"}), Log->Seen);
  EXPECT_FALSE(follows->GetEnabled());
  EXPECT_TRUE(own->GetEnabled());
  Log->Seen.clear();
  panel->SetEnabled(false);
  EXPECT_TRUE(Log->Seen.empty());
}

TEST_F(ControlTree, SizesAreConstrainedAndAnnouncedOnce) {
  TFrameControl* c = NewChild(Top, u"c");
  Log->Listen(c, {fc::fcSizeChanging, fc::fcResize});
  c->SetSize(-5, 10);
  EXPECT_EQ(0, c->Width);
  EXPECT_EQ(10, c->Height);
  c->SetSize(0, 10);
  // Both calls come down to 0 x 10, the size already held, so the log keeps just the pair from the
  // first call. The comparison has to use the constrained size: comparing the raw -1 with 0 would
  // announce again.
  c->SetSize(-1, 10);
  EXPECT_EQ((std::vector<std::string>{"c:7", "c:8"}), Log->Seen);
}

TEST_F(ControlTree, LengthsScaleByTheDevicesDpiRoundingHalfToEven) {
  struct Case {
    float Dpi;
    int32_t Length, Want;
  };
  // The factor is Dpi / 96. 15 * 1.5 = 22.5 gives 22 and 10 * 1.25 = 12.5 gives 12, while 5 * 1.5
  // = 7.5 gives 8, which tells half-to-even from plain rounding down.
  const Case cases[] = {{144, 15, 22}, {120, 10, 12}, {144, 5, 8}, {96, 15, 15}, {192, -3, -6}};
  for (const Case& k : cases) {
    auto device = MakeRef<TRecordingDevice>(k.Dpi);
    TDrawFrame* root = TDrawFrame::CreateRoot(device.get());
    auto* top = new TFrameControl(root->InsertFrame(0));
    TFrameControl* child = NewChild(top, u"x");
    EXPECT_EQ(k.Want, child->ScaleX(k.Length)) << k.Dpi << " " << k.Length;
    EXPECT_EQ(k.Want, child->ScaleY(k.Length)) << k.Dpi << " " << k.Length;
    TRefObject::Free(top);
    TRefObject::Free(root);
  }
}

// A themed tree takes its factors and font from the theme's control styles,
// which the first window of the theme fixed, whatever this device says.
TEST_F(ControlTree, AThemedTreeScalesAndTakesItsFontFromItsStyles) {
  class TThemed : public TFrameControl {
   public:
    using TFrameControl::TFrameControl;
    TControlStyles* Styles = nullptr;
    TControlStyles* GetStyles() override { return Styles; }
  };
  auto device = MakeRef<TRecordingDevice>(96.0f);
  TDrawFrame* root = TDrawFrame::CreateRoot(device.get());
  auto* top = new TThemed(root->InsertFrame(0));
  // Styles at 144 against a device at 96: 15 becomes 22 by the styles and would stay 15 by the
  // device.
  top->Styles = new TControlStyles(GetStylesStore(stLightTheme), 144, 144);
  // A plain control without styles of its own, so the factors and the font must come from its
  // parent.
  TFrameControl* child = NewChild(top, u"x");
  EXPECT_EQ(22, child->ScaleX(15));
  EXPECT_EQ(22, child->ScaleY(15));
  TFontParams font;
  child->GetFontParams(font);
  EXPECT_EQ(font.Name, top->Styles->DefFont.Name);
  EXPECT_EQ(font.Size, top->Styles->DefFont.Size);
  // A raw pointer held by the test, so it is released by hand, and while top can still be read.
  TRefObject::Release(top->Styles);
  TRefObject::Free(top);
  TRefObject::Free(root);
}

TEST_F(ControlTree, AutoSizeAsksThePreferredWidthFirst) {
  class TPreferring : public TFrameControl {
   public:
    using TFrameControl::TFrameControl;
    int32_t GetWidth() override { return 70; }
    // The height depends on the width, so a result of 35 proves that the preferred 70 was obtained
    // first.
    int32_t GetHeight(int32_t W) override { return W / 2; }
  };
  auto* c = new TPreferring(Top->CreateChildFrame());
  EXPECT_EQ(35, c->AutoSize(fc::kPreferredWidth));
  EXPECT_EQ(TRect({0, 0, 70, 35}), c->GetBoundsRect());
  // A given width replaces the preferred one: 40 / 2 = 20.
  EXPECT_EQ(20, c->AutoSize(40));
}

TEST_F(ControlTree, TabAndArrowsWalkTheFocusableControlsAndWrap) {
  TFrameControl* a = NewChild(Top, u"a");
  TFrameControl* panel = NewChild(Top, u"panel");
  TFrameControl* inner = NewChild(panel, u"inner");
  TFrameControl* hidden = NewChild(Top, u"hidden");
  TFrameControl* disabled = NewChild(Top, u"disabled");
  TFrameControl* offPanel = NewChild(Top, u"offpanel");
  TFrameControl* hiddenInside = NewChild(offPanel, u"hiddeninside");
  TFrameControl* z = NewChild(Top, u"z");
  // The panel is no tab stop itself, yet the walk must go into it to reach inner.
  for (auto* c : {a, inner, hidden, disabled, hiddenInside, z}) c->SetTabStop(true);
  hidden->SetVisible(false);
  disabled->SetEnabled(false);
  offPanel->SetVisible(false);
  Top->SetFocus();
  a->SetFocus();
  const auto focused = [&] {
    TFrameControl* c = Top;
    while (c->ActiveChild) c = c->ActiveChild;
    const String n = TFrameControl::GetName(c);
    return std::string(n.begin(), n.end());
  };
  struct Step {
    uint16_t Key;
    uint8_t Shift, Kind;
    const char* Want;
    bool Handled;
  };
  // The steps build on each other: each starts from the control the previous one left focused,
  // beginning at a. Inserting or reordering a step changes what the later ones expect.
  const Step steps[] = {
      {9, 0, 2, "inner", true},          // Tab
      {9, 0, 2, "z", true},              // skips hidden, disabled, the hidden panel's child
      {9, 0, 2, "a", true},              // wraps
      {9, fu::fsShift, 2, "z", true},    // Shift+Tab wraps backwards
      {37, 0, 1, "inner", true},         // left arrow: backward
      {40, 0, 1, "z", true},             // down arrow: forward
      {9, 0, 1, "z", false},             // a Tab key down does not navigate
      {9, fu::fsCtrl, 2, "z", false},    // nor does Ctrl+Tab
      {65, 0, 1, "z", false},            // other keys are left alone
  };
  for (const Step& s : steps) {
    // A new record for each step, so Handled does not carry over from the one before.
    TKeyboardData k;
    k.Key = s.Key;
    k.Shift = s.Shift;
    k.Kind = s.Kind;
    Top->DispatchKey(k);
    EXPECT_EQ(s.Want, focused()) << s.Key << "/" << int(s.Kind);
    EXPECT_EQ(s.Handled, k.Handled) << s.Key << "/" << int(s.Kind);
  }
  EXPECT_TRUE(z->Focused);
  EXPECT_FALSE(a->Focused);
  EXPECT_FALSE(inner->Focused);
  EXPECT_FALSE(panel->Focused);
}

TEST_F(ControlTree, AKeyTravelsDownThenUpUntilAHandlerTakesIt) {
  TFrameControl* panel = NewChild(Top, u"panel");
  TFrameControl* edit = NewChild(panel, u"edit");
  edit->SetFocus();
  for (auto* c : {Top, panel, edit}) Log->Listen(c, {fc::fcKey, fc::fcUnhandledKey});
  TKeyboardData k;
  k.Key = 65;
  k.Kind = 1;
  Top->DispatchKey(k);
  // Only the focused edit gets 14; 15 then climbs from it through the panel to the top, as long as
  // nobody handles the key.
  EXPECT_EQ((std::vector<std::string>{"edit:14", "edit:15", "panel:15", "top:15"}), Log->Seen);
  Log->Seen.clear();
  Log->Then = [](TFrameControl* c, uint32_t id, int64_t p) {
    // The event's integer parameter carries the address of the key record, so setting Handled here
    // is seen by the dispatch.
    if (TFrameControl::GetName(c) == u"panel") reinterpret_cast<TKeyboardData*>(p)->Handled = true;
  };
  TKeyboardData tab;
  tab.Key = 9;
  tab.Kind = 2;
  Top->DispatchKey(tab);
  EXPECT_EQ((std::vector<std::string>{"edit:14", "edit:15", "panel:15"}), Log->Seen) << "stops where it was handled";
  EXPECT_TRUE(edit->Focused) << "a handled Tab does not navigate";
}

TEST_F(ControlTree, FocusFollowsTheActiveChain) {
  TFrameControl* a = NewChild(Top, u"a");
  TFrameControl* b = NewChild(Top, u"b");
  TFrameControl* b1 = NewChild(b, u"b1");
  // Done before the log listens, so choosing b's active child leaves no entry.
  b->SetActiveChild(b1);
  for (auto* c : {a, b, b1}) Log->Listen(c, {fc::fcActivated, fc::fcDeactivated, fc::fcFocusChanged});
  a->SetFocus();
  EXPECT_EQ((std::vector<std::string>{"a:3", "a:5"}), Log->Seen);
  Log->Seen.clear();
  b->SetFocus();
  // The old control is told before the new one. b1 gets 5 but no 3, as it already was b's active
  // child.
  EXPECT_EQ((std::vector<std::string>{"a:4", "a:5", "b:3", "b:5", "b1:5"}), Log->Seen);
  EXPECT_TRUE(b1->Focused);
  Top->SetActiveChild(NewChild(b, u"foreign"));  // not a child of Top: ignored
  EXPECT_EQ(b, Top->ActiveChild);
}

TEST_F(ControlTree, AControlReleasedInItsOwnMouseEventGoesAfterTheDispatch) {
  TFrameControl* doomed = NewChild(Top, u"doomed", {10, 10, 60, 60});
  TFrameControl* child = NewChild(doomed, u"child", {0, 0, 5, 5});
  Device->UpdateFrames(Root, {}, TRect{0, 0, 400, 300});
  Log->Listen(doomed, {fc::fcMouse});
  Log->Then = [](TFrameControl* c, uint32_t, int64_t) { TRefObject::Free(c); };
  // The point (30, 30) lies in doomed, which spans 10 to 60, but outside its child, which ends at
  // 15 in the top's coordinates. So doomed itself gets the event and frees itself in the hook.
  Device->DispatchMouse(Root, {30, 30}, {}, fu::fsLeft, fu::fmDown, 1, true);
  EXPECT_EQ(std::vector<std::string>{"doomed:11"}, Log->Seen);
  EXPECT_EQ(0, Top->Count());
  EXPECT_EQ(0, Top->Frame->Count());
  EXPECT_EQ(0, DeferredFrameReleaseCount()) << "freed when the dispatch ended";
  // The capture that started ends quietly without its frame.
  Device->DispatchMouse(Root, {30, 30}, {}, 0, fu::fmUp, 1, true);
  (void)child;
}

TEST_F(ControlTree, HitTestRefusesTheWheelWhereItIsNotTaken) {
  // The acceptance is shared state that a control picks up when it is created. Each lowering needs
  // its raise, or controls created later would refuse the wheel too.
  LowerWheelAcceptance();
  TFrameControl* inner = NewChild(Top, u"inner", {0, 0, 50, 50});
  RaiseWheelAcceptance();
  TFrameControl* outer = NewChild(Top, u"outer", {100, 0, 150, 50});
  EXPECT_FALSE(inner->AcceptsWheel);
  EXPECT_TRUE(outer->AcceptsWheel);
  fu::TMouseData m;
  m.Kind = fu::fmWheel;
  // The position is in the tested control's own coordinates: (1, 1) hits outer although it starts
  // at x = 100.
  m.Pos = {1, 1};
  EXPECT_EQ(0, inner->HitTest(m));
  EXPECT_EQ(1, outer->HitTest(m));
  m.Kind = fu::fmMove;
  // The same point hits inner for a move, so only the wheel is refused.
  EXPECT_EQ(1, inner->HitTest(m));
}
