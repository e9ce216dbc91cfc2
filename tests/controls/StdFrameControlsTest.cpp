// The standard controls' behaviour without a look: Enter and Escape roles of
// push buttons under a root control, the mnemonic filter, check-box cycles,
// radio groups, scroll-bar clamping and speed-button clicks.
#include <gtest/gtest.h>

#include "controls/tqControlStyles.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStdFrameControls.h"
#include "tests/controls/TextFixtures.h"

namespace fc = tqFrameControls;

namespace {

// Logs the change and click events of controls as "name:id" strings, which the tests compare to
// check both what happened and in which order. The fixture adds controls under one root control,
// subscribes the shared log to each of them, and sends keys in at that root. In the log, 1 is a
// change and 13 a click; that 13 is an event id and has nothing to do with the Enter key, whose
// code is also 13. Tests that make several steps clear the log in between, so that they compare
// only the latest events.
class TClicks : public TEventHandler {
 public:
  std::vector<std::string> Seen;
  // Runs inside the event, after it is logged, so a test can read state that lasts only as long as
  // the click.
  std::function<void(TRefObject*, uint32_t)> Then;
  void HandleEvent(TRefObject* S, uint32_t Id, int64_t) override {
    const String n = TFrameControl::GetName(static_cast<TFrameControl*>(S));
    Seen.push_back(std::string(n.begin(), n.end()) + ":" + std::to_string(Id));
    if (Then) Then(S, Id);
  }
  void Listen(TFrameControl* C) { C->GetEvents()->AddHandlers({fc::fcChanged, fc::fcClick}, this); }
};

class TCheck : public TFrameCheckBox {
 public:
  using TFrameCheckBox::TFrameCheckBox;
  // No caption is supplied, so the box is tested for its behaviour alone; the radio and speed
  // button below do the same.
  TFrameCaption* GetCaptionControl() override { return nullptr; }
};
class TRadio : public TFrameRadioButton {
 public:
  using TFrameRadioButton::TFrameRadioButton;
  TFrameCaption* GetCaptionControl() override { return nullptr; }
};
class TSpeed : public TFrameSpeedButton {
 public:
  using TFrameSpeedButton::TFrameSpeedButton;
  TFrameCaption* GetCaptionControl() override { return nullptr; }
};

class StdControls : public testing::Test {
 protected:
  void SetUp() override { Log = MakeRef<TClicks>(); }
  // Listening starts last, so nothing raised by naming or sizing the control can reach the log.
  template <class T>
  T* Add(TFrameControl* Parent, const char16_t* Name) {
    auto* c = new T(Parent->CreateChildFrame());
    c->SetName(Name);
    c->SetSize(80, 24);
    Log->Listen(c);
    return c;
  }
  TFrameButton* Button(const char16_t* Name, TFrameControl* Parent = nullptr) {
    return Add<TFrameButton>(Parent ? Parent : Top, Name);
  }
  // Returns whether the key was marked handled, not whether a button was clicked: Escape clicks
  // the cancel button and still returns false. The key goes to Top, which has to route it to the
  // focused control.
  bool Press(uint16_t Key) {
    TKeyboardData k;
    k.Kind = 1;
    k.Key = Key;
    Top->DispatchKey(k);
    return k.Handled;
  }
  framefix::TTextTree Tree;
  // Initialised from Tree, so Tree must stay declared above it.
  TFrameControl* Top = Tree.Top;
  TRefPtr<TClicks> Log;
};

}  // namespace

// A single ampersand is dropped and a pair becomes one. In "&&&x" the first two give "&" and the
// third goes, leaving "&x"; one at the end simply disappears.
TEST(Mnemonics, StripTable) {
  const struct {
    String In, Out;
  } cases[] = {{u"&Open", u"Open"}, {u"a&&b", u"a&b"}, {u"&", u""}, {u"ab&", u"ab"},
               {u"&&&x", u"&x"},    {u"plain", u"plain"}, {u"", u""}};
  for (const auto& c : cases) EXPECT_EQ(c.Out, StripMnemonics(c.In));
}

TEST_F(StdControls, ButtonCaptionShowsTheTextWithoutMnemonics) {
  TFrameButton* b = Button(u"ok");
  TFrameCaption* cap = b->GetCaptionControl();
  EXPECT_EQ(cap, b->GetCaptionControl());
  cap->SetText(u"&Open");
  // Text holds the filtered form, so the original mnemonic cannot be read back from it.
  EXPECT_EQ(u"Open", cap->Text);
  cap->SetText(u"a&&b");
  EXPECT_EQ(u"a&b", cap->Text);
  EXPECT_EQ(caCenter, cap->Alignment);
  EXPECT_EQ((std::vector<std::string>{"ok:1", "ok:1"}), Log->Seen);  // each caption change reported
}

TEST_F(StdControls, EnterClicksTheDefaultAndEscapeTheCancelButton) {
  auto* panel = new TFrameControl(Top->CreateChildFrame());  // roles span the tree from the root
  TFrameButton* ok = Button(u"ok", panel);
  TFrameButton* cancel = Button(u"cancel");
  TFrameControl* edit = Add<TFrameControl>(Top, u"edit");
  // The focus is put on a control that is no button; a focused button would take Enter itself and
  // hide the default role.
  edit->TabStop = true;
  ok->SetDefault(true);
  cancel->SetCancel(true);
  edit->SetFocus();
  EXPECT_TRUE(Press(13));
  EXPECT_FALSE(Press(27));  // Escape leaves Handled as it was
  EXPECT_EQ((std::vector<std::string>{"ok:13", "cancel:13"}), Log->Seen);
  // Disabled buttons ignore both keys.
  Log->Seen.clear();
  ok->SetEnabled(false);
  cancel->SetEnabled(false);
  EXPECT_FALSE(Press(13));
  Press(27);
  EXPECT_TRUE(Log->Seen.empty());
  // Clearing a role another button holds changes nothing.
  ok->SetEnabled(true);
  // The cancel button does not hold the default role, so clearing it there must leave ok as the
  // default.
  cancel->SetDefault(false);
  EXPECT_TRUE(ok->IsDefault());
  ok->SetDefault(false);
  EXPECT_FALSE(Press(13));
}

TEST_F(StdControls, AFocusedButtonTakesEnterEvenWhenDisabled) {
  TFrameButton* ok = Button(u"ok");
  TFrameButton* other = Button(u"other");
  ok->SetDefault(true);
  EXPECT_TRUE(ok->ShowsDefault());
  // Focus on another button moves the default look to it, although the role itself stays with ok.
  other->SetFocus();
  EXPECT_FALSE(ok->ShowsDefault());
  EXPECT_TRUE(other->ShowsDefault());
  EXPECT_TRUE(Press(13));
  EXPECT_EQ((std::vector<std::string>{"other:13"}), Log->Seen);
  // The focused button is disabled: Enter does nothing, not even the default.
  Log->Seen.clear();
  other->SetEnabled(false);
  EXPECT_FALSE(Press(13));
  EXPECT_TRUE(Log->Seen.empty());
}

TEST_F(StdControls, EnterWithoutButtonsDoesNothingAndAFreedButtonLeavesItsRoles) {
  EXPECT_FALSE(Press(13));
  TFrameButton* ok = Button(u"ok");
  ok->SetDefault(true);
  ok->SetCancel(true);
  // The helper is a tag on the root control, so it outlives the button. It is fetched before the
  // button is freed to see that both of its pointers are cleared; the key presses afterwards would
  // otherwise reach a freed button.
  TButtonHelper* helper = Top->FindTag<TButtonHelper>();
  ASSERT_NE(nullptr, helper);
  TRefObject::Free(ok);
  EXPECT_EQ(nullptr, helper->Default);
  EXPECT_EQ(nullptr, helper->Cancel);
  EXPECT_FALSE(Press(13));
  Press(27);
}

// Next[from] is the state after one toggle, where 1 is mixed and 2 checked. With mixed allowed and
// first, the cycle is 0, 1, 2, 0; allowed but not first, it is 0, 2, 1, 0. When mixed is not
// allowed, a toggle never yields it, but SetState can still put the box there, and MixedFirst then
// decides whether it goes on to 2 or back to 0.
TEST_F(StdControls, CheckBoxCyclesAsItsFlagsSay) {
  const struct {
    bool Allow, First;
    uint8_t Next[3];
  } table[] = {{true, true, {1, 2, 0}}, {true, false, {2, 0, 1}}, {false, true, {2, 2, 0}}, {false, false, {2, 0, 0}}};
  TCheck* box = Add<TCheck>(Top, u"box");
  for (const auto& row : table) {
    box->AllowMixed = row.Allow;
    box->MixedFirst = row.First;
    for (uint8_t from = 0; from < 3; ++from) {
      box->SetState(from);
      box->Toggle();
      EXPECT_EQ(row.Next[from], box->State) << row.Allow << row.First << int(from);
    }
  }
  // The change is reported before the click.
  Log->Seen.clear();
  box->SetState(0);
  box->Toggle();
  EXPECT_EQ((std::vector<std::string>{"box:1", "box:13"}), Log->Seen);
}

TEST_F(StdControls, SpaceTogglesACheckBoxUnlessAutoCheckIsOff) {
  TCheck* box = Add<TCheck>(Top, u"box");
  box->SetFocus();
  EXPECT_TRUE(Press(32));
  EXPECT_TRUE(box->GetChecked());
  Log->Seen.clear();
  // With AutoCheck off, Space still clicks, but the state stays and no change is logged; the owner
  // is left to set it.
  box->AutoCheck = false;
  Press(32);
  EXPECT_TRUE(box->GetChecked());
  EXPECT_EQ((std::vector<std::string>{"box:13"}), Log->Seen);
  box->SetEnabled(false);
  Log->Seen.clear();
  EXPECT_FALSE(Press(32));
  EXPECT_TRUE(Log->Seen.empty());
}

TEST_F(StdControls, RadioButtonsOfOneParentFormAGroup) {
  TRadio* a = Add<TRadio>(Top, u"a");
  TRadio* b = Add<TRadio>(Top, u"b");
  auto* other = new TFrameControl(Top->CreateChildFrame());
  TRadio* c = Add<TRadio>(other, u"c");
  a->SetChecked(true);
  c->SetChecked(true);
  b->SetChecked(true);
  EXPECT_FALSE(a->Checked);
  EXPECT_TRUE(b->Checked);
  EXPECT_TRUE(c->Checked);  // another parent: not in the group
  // The checked button of a group reports 3 and an unchecked one 2, so the value follows the check
  // mark.
  EXPECT_EQ(3, b->GetNavigationKinds());
  EXPECT_EQ(2, a->GetNavigationKinds());
  Log->Seen.clear();
  a->Select();  // the focus checks it, then the click
  EXPECT_TRUE(a->Checked);
  EXPECT_FALSE(b->Checked);
  EXPECT_EQ("a:13", Log->Seen.back());
}

// Both values are clamped to 0 through 1. Events is the running total: the repeated second step
// adds none, and the third adds only one although position and page both change.
TEST_F(StdControls, ScrollBarClampsAndReportsOnlyChanges) {
  auto* bar = Add<TFrameScrollBar>(Top, u"bar");
  EXPECT_FALSE(bar->AcceptsWheel);
  const struct {
    float Pos, Page;
    float WantPos, WantPage;
    size_t Events;
  } steps[] = {{1.5f, -0.2f, 1, 0, 1}, {1.5f, -0.2f, 1, 0, 1}, {0.25f, 0.5f, 0.25f, 0.5f, 2},
               {-3, 7, 0, 1, 3}};
  for (const auto& s : steps) {
    bar->SetParams(s.Pos, s.Page, true);
    EXPECT_EQ(s.WantPos, bar->Position);
    EXPECT_EQ(s.WantPage, bar->PageSize);
    EXPECT_EQ(s.Events, Log->Seen.size());
  }
  // Both values change here, but the last argument is false, so the total stays at 3.
  bar->SetParams(0.5f, 0.5f, false);
  EXPECT_EQ(3u, Log->Seen.size());
  const struct {
    uint8_t Kind;
    bool Vertical;
  } kinds[] = {{0, true}, {1, false}, {2, true}, {3, false}};
  for (const auto& k : kinds) {
    bar->Kind = k.Kind;
    EXPECT_EQ(k.Vertical, bar->IsVertical());
  }
}

TEST_F(StdControls, SpeedButtonClicksNameTheirPartAndToggleOnlyWithoutDropDown) {
  TSpeed* s = Add<TSpeed>(Top, u"s");
  std::vector<int32_t> parts;
  // ClickPart is read inside the handler because it is back at 0 once the click is over.
  Log->Then = [&](TRefObject*, uint32_t Id) {
    if (Id == fc::fcClick) parts.push_back(s->ClickPart);
  };
  s->AutoToggle = 1;
  s->DoClick();
  EXPECT_EQ(1, s->Down);
  s->DropDown = 1;
  s->DoClick();
  EXPECT_EQ(1, s->Down);  // never toggles with a drop-down part
  s->DropDownClick();
  EXPECT_EQ((std::vector<int32_t>{1, 1, 2}), parts);
  EXPECT_EQ(0, s->ClickPart);
  EXPECT_FALSE(s->TabStop);
  EXPECT_TRUE(s->Flat);
}

TEST_F(StdControls, FocusHelperAndHooks) {
  TFrameButton* b = Button(u"b");
  TFocusHelper* h = GetFocusHelper(b);
  ASSERT_NE(nullptr, h);
  // The helper found from the button is the one found from Top: it is shared by the tree, not made
  // per control.
  EXPECT_EQ(h, GetFocusHelperProc(Top));
  EXPECT_TRUE(h->ShowFocus());
  EXPECT_EQ(nullptr, GetFocusHelper(nullptr));
  EXPECT_EQ(nullptr, CreateFrameScrollBar(Top->CreateChildFrame(), u"none"));  // no look installed
  CreateScrollBarProc = [](TDrawFrame* F, uint8_t Kind, const String& Name) {
    auto* bar = new TFrameScrollBar(F, Kind);
    bar->SetName(Name);
    return bar;
  };
  EXPECT_EQ(2, CreateFrameScrollBar(Top->CreateChildFrame(), u"v")->Kind);
  EXPECT_EQ(3, CreateFrameHorzScrollBar(Top->CreateChildFrame(), u"h")->Kind);
  // The hook is global, so it is cleared again; otherwise later tests would find a scroll-bar look
  // installed.
  CreateScrollBarProc = nullptr;
}

TEST(StdControlsFont, ADisabledControlWritesInTheThemesShadowColour) {
  auto device = MakeRef<framefix::TTextDevice>();
  TDrawFrame* root = TDrawFrame::CreateRoot(device.get());
  auto styles = TRefPtr<TControlStyles>::Adopt(new TControlStyles(GetStylesStore(stLightTheme), 96, 96));
  auto* top = new framefix::TThemedControl(root->InsertFrame(0), styles.get());
  auto* box = new TCheck(top->CreateChildFrame());
  TFontParams f;
  box->GetFontParams(f);
  EXPECT_TRUE(SameFontColors(f, styles->DefFont));
  box->SetEnabled(false);
  box->GetFontParams(f);
  // Only red, green and blue are compared after the conversion, so alpha is left unchecked.
  const TFColor shadow = FColorAToFColor(styles->Shadow3D);
  EXPECT_EQ(shadow.R, f.Color.R);
  EXPECT_EQ(shadow.G, f.Color.G);
  EXPECT_EQ(shadow.B, f.Color.B);
  TRefObject::Free(top);
  TRefObject::Free(root);
}
