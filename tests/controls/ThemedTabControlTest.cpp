// The themed tab control: both layouts of the tab row, scrolling a tab into
// view, the arrows and their auto-repeat on the form's ticks, page switching
// by keyboard, edge kinds, and pages that go away under a held arrow.
#include "controls/tqThemedTabControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TextFixtures.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqSimpleTabControlTheme.h"
#include "core/io/zqFileStream.h"
#include "core/time/zqClock.h"

namespace {

namespace fu = tqDrawFrameUtils;
namespace fc = tqFrameControls;
using framefix::TTextDevice;
using framefix::TThemedControl;

// The simple look with 20 pixels of padding, so that captions of 4, 6 and 8
// code units (10 pixels each) want tabs of 60, 80 and 100 pixels.
class TPaddedTabTheme : public TSimpleTabControlTheme {
 public:
  static const TControlThemeClass ThemeClass;
  const TControlThemeClass* ClassType() const override { return &ThemeClass; }
  int32_t TabWidthForText(int32_t TextWidth) override { return TextWidth + 20; }
};
TFrameControlTheme* CreatePaddedTabTheme() { return new TPaddedTabTheme(); }
const TControlThemeClass TPaddedTabTheme::ThemeClass{&TSimpleTabControlTheme::ThemeClass, CreatePaddedTabTheme};

class TCounter : public TEventHandler {
 public:
  int32_t Count = 0;
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override {
    TEventHandler::HandleEvent(Sender, EventId, Param);
    ++Count;
  }
};

class ThemedTabs : public testing::Test {
 protected:
  void SetUp() override {
    SavedClass = TabControlThemeClass;
    TabControlThemeClass = &TPaddedTabTheme::ThemeClass;
    SetClockTickSource([this] { return Now; });
    TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(OpenStreamByName(kBuiltInStylesName));
    Store = MakeRef<TStylesStore>(stream.get(), u"lightcolors");
    Styles = MakeRef<TControlStyles>(Store.get(), 96, 96);
    Device = MakeRef<TTextDevice>();
    Root = TDrawFrame::CreateRoot(Device.get());
    Top = new TThemedControl(Root->InsertFrame(0), Styles.get());
    Top->SetSize(400, 300);
    Tabs = new TThemedTabControl(Top->CreateChildFrame());
    ASSERT_NE(Tabs->Theme, nullptr);
    Tabs->SetSize(200, 150);
  }
  void TearDown() override {
    TRefObject::Free(Top);
    TRefObject::Free(Root);
    SetClockTickSource({});
    TabControlThemeClass = SavedClass;
  }
  // Pages with captions of these lengths (tabs of 20 + 10 per unit).
  void AddPages(std::initializer_list<int> Lengths) {
    for (int n : Lengths) Tabs->AddPage()->GetCaptionControl()->SetText(String(static_cast<size_t>(n), u'x'));
  }
  TThemedPage* Page(int32_t I) { return static_cast<TThemedPage*>(Tabs->GetPage(I)); }
  TThemedTabButton* Tab(int32_t I) { return Page(I)->TabButton; }
  void Mouse(TFrameControl* C, uint8_t Kind, int32_t Button = 0) {
    auto m = MakeRef<fu::TMouseData>();
    m->Kind = Kind;
    m->Button = Button;
    m->State = Kind == fu::fmDown ? fu::fsLeft : 0;
    m->Pos = TPoint{2, 2};
    C->MouseEvent(*m);
  }
  void Key(uint8_t Shift, uint8_t Kind = 2, bool* Handled = nullptr) {
    auto k = MakeRef<TKeyboardData>();
    k->Key = 9;
    k->Shift = Shift;
    k->Kind = Kind;
    Tabs->UnhandledKey(*k);
    if (Handled) *Handled = k->Handled;
  }

  uint32_t Now = 1000;
  const TControlThemeClass* SavedClass = nullptr;
  TRefPtr<TStylesStore> Store;
  TRefPtr<TControlStyles> Styles;
  TRefPtr<TTextDevice> Device;
  TDrawFrame* Root = nullptr;
  TFrameControl* Top = nullptr;
  TThemedTabControl* Tabs = nullptr;
};

}  // namespace

TEST_F(ThemedTabs, BothLayoutsOfThreeTabsTooWideForTheStrip) {
  // Text height 12 gives tabs 16 high; the arrows take 2 x 16 of the strip.
  struct Case {
    int32_t Mode;
    bool Arrows;
    std::vector<int32_t> X, W;
    std::vector<uint8_t> Cut, Kinds;
  };
  const Case cases[] = {
      {tlScrolling, true, {0, 60, 140}, {60, 80, 100}, {0, 0, tceRight}, {tekFirstTouching, tekMiddle, tekLast}},
      // Shares of 200 / 3 rounded, the gap at the third closed, the last
      // stretched to the strip's end.
      {tlSqueezing, false, {0, 67, 134}, {67, 67, 66}, {0, 0, 0},
       {tekFirstTouching, tekMiddle, tekLastTouching}},
  };
  AddPages({4, 6, 8});
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Tab(i)->GetPreferredWidth(), 60 + 20 * i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mode);
    Tabs->SetLayoutMode(c.Mode);
    EXPECT_EQ(Tabs->Arrows[0]->Shown, c.Arrows);
    EXPECT_EQ(Tabs->Arrows[1]->Shown, c.Arrows);
    EXPECT_EQ(Tabs->StripRect(c.Arrows).Width(), c.Arrows ? 200 - 2 * 16 : 200);
    for (int32_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Tab(i)->GetPosition(), (TPoint{c.X[static_cast<size_t>(i)], 2}));
      EXPECT_EQ(Tab(i)->Width, c.W[static_cast<size_t>(i)]);
      EXPECT_EQ(Tab(i)->Height, 16);
      EXPECT_EQ(Tab(i)->CutEdges, c.Cut[static_cast<size_t>(i)]);
      EXPECT_EQ(Tab(i)->EdgeKind, c.Kinds[static_cast<size_t>(i)]);
      EXPECT_FALSE(Page(i)->ScrolledOut);
    }
  }
  // Back to scrolling: the preferred widths return.
  Tabs->SetLayoutMode(tlScrolling);
  EXPECT_EQ(Tab(2)->Width, 100);
  EXPECT_EQ(Tab(2)->GetPosition().X, 140);
}

TEST_F(ThemedTabs, TabsThatFitNeedNoArrowsAndCentreWhenAsked) {
  AddPages({2, 3});  // 40 and 50
  EXPECT_FALSE(Tabs->Arrows[0]->Shown);
  EXPECT_EQ(Tab(1)->GetPosition().X, 40);
  EXPECT_EQ(Tab(0)->EdgeKind, tekFirstTouching);
  EXPECT_EQ(Tab(1)->EdgeKind, tekLast);
  Tabs->SetTabAlignment(ttaCentre);
  Tabs->Layout();
  EXPECT_EQ(Tab(0)->GetPosition().X, 55);
  EXPECT_EQ(Tab(0)->EdgeKind, tekFirst);
  // Squeezing tabs that fit is the scrolling layout.
  Tabs->SetLayoutMode(tlSqueezing);
  EXPECT_EQ(Tab(0)->Width, 40);
  EXPECT_TRUE(Tabs->ScrollingLayout);
}

TEST_F(ThemedTabs, ALoneOrOnlyVisibleTabIsSingle) {
  AddPages({4});
  EXPECT_EQ(Tab(0)->EdgeKind, tekSingle);
  AddPages({4, 4});
  Page(0)->SetTabVisible(false);
  Page(2)->SetTabVisible(false);
  EXPECT_EQ(Tab(1)->EdgeKind, tekSingle);
  // The hidden tabs take no room in the row.
  EXPECT_EQ(Tab(1)->GetPosition().X, 0);
}

TEST_F(ThemedTabs, ActivatingACutTabScrollsItToTheStripEnd) {
  AddPages({4, 6, 8});
  Tabs->SetActivePage(Page(2));
  EXPECT_EQ(Tabs->GetActivePage(), Page(2));
  // The last page: no lead-in beyond the strip's end.
  EXPECT_EQ(Tabs->ScrollOffset, 240 - 168);
  EXPECT_EQ(Tab(2)->GetBoundsRect().Right, 168);
  EXPECT_EQ(Tab(2)->CutEdges, 0);
  EXPECT_TRUE(Page(0)->ScrolledOut);
  EXPECT_EQ(Tab(1)->CutEdges, tceLeft);
  EXPECT_TRUE(Page(2)->Frame->Flags & ffVisible);
  EXPECT_TRUE(Page(2)->GetEnabled());
  // A scrolled-out tab takes no mouse.
  EXPECT_FALSE(Tab(0)->PtInControl(2, 2));
  // Back to the first: scrolled to its start, the earlier page hidden.
  Tabs->SetActivePage(Page(0));
  EXPECT_EQ(Tabs->ScrollOffset, 0);
  EXPECT_FALSE(Page(2)->Frame->Flags & ffVisible);
  EXPECT_FALSE(Page(2)->GetEnabled());
}

TEST_F(ThemedTabs, PressingAShownTabActivatesItsPage) {
  AddPages({4, 4});
  auto changes = MakeRef<TCounter>();
  Tabs->GetEvents()->AddHandler(fc::fcChanged, changes.get());
  Mouse(Tab(1), fu::fmDown, 1);
  EXPECT_EQ(Tabs->GetActivePage(), Page(1));
  EXPECT_FALSE(Tab(1)->Down);
  EXPECT_EQ(changes->Count, 1);
  Mouse(Tab(1), fu::fmDown, 1);  // already active
  EXPECT_EQ(changes->Count, 1);
}

TEST_F(ThemedTabs, CtrlTabCyclesOverVisibleTabs) {
  AddPages({2, 2, 2, 2});
  Page(1)->SetTabVisible(false);
  struct Case {
    int32_t From;
    uint8_t Shift;
    int32_t To;
  };
  const Case cases[] = {
      {3, fu::fsCtrl, 0},                // wraps to the first
      {0, fu::fsCtrl, 2},                // skips the page without a tab
      {0, fu::fsCtrl | fu::fsShift, 3},  // wraps back to the last
      {2, fu::fsCtrl | fu::fsShift, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.From * 100 + c.Shift);
    Tabs->SetActivePage(Page(c.From));
    bool handled = false;
    Key(c.Shift, 2, &handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(Tabs->GetActivePage(), Page(c.To));
  }
  // Only the character event of Ctrl(+Shift)+Tab switches pages.
  for (auto [shift, kind] : {std::pair<uint8_t, uint8_t>{0, 2}, {fu::fsCtrl, 1}, {fu::fsShift, 2}}) {
    bool handled = true;
    Key(shift, kind, &handled);
    EXPECT_FALSE(handled);
    EXPECT_EQ(Tabs->GetActivePage(), Page(0));
  }
  // With no page active the first visible one is taken.
  EXPECT_EQ(Tabs->FindNextPage(nullptr, true), Page(0));
}

TEST_F(ThemedTabs, AHeldArrowRepeatsOnTheTicksAndOnceMoreOnRelease) {
  AddPages({4, 4, 4, 4, 4, 4, 4, 4});  // 480 pixels
  TThemedTabArrow* forward = Tabs->Arrows[taForward];
  ASSERT_TRUE(forward->Shown);
  auto clicks = MakeRef<TCounter>();
  forward->GetEvents()->AddHandler(fc::fcClick, clicks.get());
  Mouse(forward, fu::fmMove);
  Mouse(forward, fu::fmDown, 1);
  EXPECT_TRUE(forward->Repeating);
  EXPECT_EQ(clicks->Count, 0);
  // Milliseconds since the press, and the clicks seen after that tick.
  const std::pair<uint32_t, int32_t> steps[] = {{119, 0}, {120, 1}, {200, 1}, {239, 1}, {240, 2}, {400, 3}};
  for (auto [ms, expected] : steps) {
    SCOPED_TRACE(ms);
    Now = 1000 + ms;
    Device->RunTicks();
    EXPECT_EQ(clicks->Count, expected);
  }
  EXPECT_GT(Tabs->ScrollOffset, 0);
  Mouse(forward, fu::fmUp, 1);
  EXPECT_EQ(clicks->Count, 4);
  EXPECT_FALSE(forward->Repeating);
  Now += 1000;
  Device->RunTicks();
  Device->RunTicks();
  EXPECT_EQ(clicks->Count, 4);
  // Released off the arrow: no click.
  Mouse(forward, fu::fmDown, 1);
  auto off = MakeRef<fu::TMouseData>();
  off->Kind = fu::fmMove;
  off->Pos = TPoint{-5, -5};
  forward->MouseEvent(*off);
  Mouse(forward, fu::fmUp, 1);
  EXPECT_EQ(clicks->Count, 4);
}

TEST_F(ThemedTabs, TheArrowsScrollTabByTab) {
  AddPages({4, 4, 4, 4, 4});  // 300 pixels in a strip of 168
  Tabs->ScrollForward();
  // The cut third tab (120..180) comes to the strip's end and 12 beyond.
  EXPECT_EQ(Tabs->ScrollOffset, 180 - 168 + 12);
  Tabs->ScrollBack();
  EXPECT_EQ(Tabs->ScrollOffset, 0);
}

TEST_F(ThemedTabs, PagesGoingAwayStopAHeldArrowAndLeaveNothingDangling) {
  AddPages({4, 4, 4, 4, 4, 4});
  Tabs->SetActivePage(Page(5));
  TThemedTabArrow* back = Tabs->Arrows[taBack];
  Mouse(back, fu::fmMove);
  Mouse(back, fu::fmDown, 1);
  ASSERT_TRUE(back->Repeating);
  // Someone still holds the freed page's tab: it must not reach back.
  TRefPtr<TThemedTabButton> heldTab = TRefPtr<TThemedTabButton>::Share(Tab(5));
  TRefObject::Free(Page(5));
  EXPECT_EQ(Tabs->GetPageCount(), 5);
  EXPECT_EQ(Tabs->GetActivePage(), nullptr);
  EXPECT_FALSE(back->Repeating);
  EXPECT_FALSE(back->Down);
  EXPECT_EQ(heldTab->Page, nullptr);
  Mouse(heldTab.get(), fu::fmDown, 1);
  Now += 500;
  Device->RunTicks();
  // Freed with its tab held down and an arrow repeating: the control's
  // clean-up cancels the scheduled tick.
  Mouse(Tabs->Arrows[taForward], fu::fmMove);
  Mouse(Tabs->Arrows[taForward], fu::fmDown, 1);
  TRefObject::Free(Tabs);
  Now += 500;
  Device->RunTicks();
  EXPECT_EQ(Top->Count(), 0);
}

TEST_F(ThemedTabs, TheHookMakesThemedTabControls) {
  auto* savedHook = CreateTabControlHook;
  InstallThemedTabControl();
  EXPECT_EQ(TabControlThemeClass, &TSimpleTabControlTheme::ThemeClass);
  TFrameTabControl* made = CreateTabControl(Top->CreateChildFrame());
  EXPECT_NE(dynamic_cast<TThemedTabControl*>(made), nullptr);
  TRefObject::Free(made);
  CreateTabControlHook = savedHook;
}

TEST_F(ThemedTabs, AutoSizeFitsThePageAreaToTheLargestContent) {
  AddPages({4, 4});
  // Page area of 200 x 150: 188 x 118 (6 at the sides, 26 above, 6 below).
  ASSERT_EQ(Tabs->PageRect(), (TRect{6, 26, 194, 144}));
  auto* small = new TFrameControl(Page(0)->CreateChildFrame());
  small->SetBoundsRect(TRect{0, 0, 100, 50});
  auto* common = new TFrameControl(Tabs->GetCommonPage()->CreateChildFrame());
  common->SetBoundsRect(TRect{0, 0, 40, 70});
  Tabs->SetAutoSize(tasWidth | tasHeight);
  EXPECT_EQ(Tabs->Width, 200 - (188 - 100));
  EXPECT_EQ(Tabs->Height, 150 - (118 - 70));
  // A moved child of another page grows the control again.
  auto* other = new TFrameControl(Page(1)->CreateChildFrame());
  other->SetBoundsRect(TRect{0, 0, 10, 10});
  other->SetPosition(110, 60);
  EXPECT_EQ(Tabs->PageRect().Width(), 120);
  EXPECT_EQ(Tabs->PageRect().Height(), 70);
  // Width only, never below 50.
  Tabs->SetAutoSize(0);
  Tabs->SetSize(200, 150);
  TRefObject::Free(other);
  small->SetBoundsRect(TRect{0, 0, 1, 1});
  common->SetBoundsRect(TRect{0, 0, 1, 1});
  Tabs->SetAutoSize(tasWidth);
  EXPECT_EQ(Tabs->Width, 50);
  EXPECT_EQ(Tabs->Height, 150);
}
