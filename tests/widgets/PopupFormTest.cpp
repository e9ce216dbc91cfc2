// The pop-up and the pop-up menu on drawn windows of the headless backend,
// with a monitor of 1000 x 800 whose work area leaves 40 rows at the
// bottom: placement at a control's edge kept on the monitor, one showing at
// a time, the menu cut to the work area with a scroll bar, and the ways it
// closes (an item, Escape, the owner moving) with what each reports.
#include "widgets/tqPopupForm.h"

#include "widgets/tqFrameList.h"
#include "widgets/tqStdFrameEdit.h"

#include <gtest/gtest.h>

#include <memory>

#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStyledControls.h"
#include "platform/zqScreen.h"
#include "host/window/HostWindow.h"
#include "surfaces/hostDrawForm.h"
#include "tests/support/FreshApplication.h"
#include "tests/widgets/PinnedFonts.h"

namespace fc = tqFrameControls;

namespace {

TEST(PopupPlacement, EdgesStayOnTheMonitor) {
  const TRect mon{0, 0, 1000, 800};
  struct Case {
    const char* name;
    TPoint anchor;
    bool above, right;
    TPoint at;
  } cases[] = {
      {"a drop-down that fits", {100, 100}, false, false, {100, 100}},
      {"near the bottom: moved up to meet it", {100, 750}, false, false, {100, 600}},
      {"near the right edge: not moved left", {950, 100}, false, false, {950, 100}},
      {"left of the monitor: moved onto it", {-30, 100}, false, false, {0, 100}},
      {"right-aligned past the right edge: moved left", {1100, 100}, false, true, {800, 100}},
      {"right-aligned that fits", {500, 100}, false, true, {300, 100}},
      {"a drop-up near the top: moved down", {100, 50}, true, false, {100, 0}},
      {"a drop-up that fits", {100, 500}, true, false, {100, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TPoint p = PlacePopup(c.anchor, 200, 200, c.above, c.right, &mon);
    EXPECT_EQ(p.X, c.at.X);
    EXPECT_EQ(p.Y, c.at.Y);
  }
  const TPoint free = PlacePopup({950, 750}, 200, 200, false, false, nullptr);
  EXPECT_EQ(free.X, 950);
  EXPECT_EQ(free.Y, 750);
}

class PopupOnWindow : public testing::Test {
 public:
  void SetUp() override {
    HostUseHeadless();
    HostScreenConfig config;
    config.Monitors.push_back(HostMonitor{{0, 0, 1000, 800}, {0, 0, 1000, 760}, true});
    HostSetHeadlessScreens(config);
    DoneScreenUnit();
    Fonts = std::make_unique<editfix::TPinnedFonts>();
    InstallHostDrawSurfaceHook();
    testsupport::FreshApplication();
    InstallDrawFormServices();
    // The program's start-up gives the scroll boxes their styled bars.
    InstallStyledControls();
    Owner = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
    ASSERT_NE(Owner, nullptr);
    Owner->SetBoundsRect(TRect{100, 100, 900, 700});
    Owner->Show();
    Anchor = new TFrameControl(Owner->Root()->CreateChildFrame());
    Anchor->SetSize(150, 20);
  }
  void TearDown() override {
    Menu.reset();
    Popup.reset();
    Owner.reset();
    FormServicesFactory() = nullptr;
    FreeThemeControlStyles();
    UninstallHostDrawSurfaceHook();
    HostSetHeadlessScreens(HostScreenConfig{});
    DoneScreenUnit();
    HostCloseDisplay();
    testsupport::FreshApplication();
    Fonts.reset();
  }
  std::unique_ptr<editfix::TPinnedFonts> Fonts;
  // Places the anchor control so that its top-left is at a screen point.
  void AnchorAt(int32_t X, int32_t Y) {
    const TPoint origin = Anchor->Parent->ClientToScreen(0, 0);
    Anchor->SetPosition(X - origin.X, Y - origin.Y);
  }
  TRect PopupBounds(TPopupForm* P) {
    TRect r;
    P->OwnServices->GetBoundsRect(r);
    return r;
  }
  void MakeMenu(int32_t Items) {
    Menu = TPopupMenu::Create(7);
    ASSERT_NE(Menu, nullptr);
    for (int32_t i = 0; i < Items; ++i) Menu->AddItem(u"Item " + String(1, char16_t(u'A' + i % 26)));
  }
  // A key (kind 1) or character (kind 2) the owner window gets while its
  // pop-up is open.
  void Key(uint16_t Key, uint8_t Kind = 1) {
    TKeyboardData k;
    k.Key = Key;
    k.Kind = Kind;
    Owner->RouteKey(k);
  }
  void Escape() { Key(27); }

  TRefPtr<TDrawFormServices> Owner;
  TFrameControl* Anchor = nullptr;
  TPopupFormPtr Popup;
  TPopupMenuPtr Menu;
};

TEST_F(PopupOnWindow, DropDownsMeetTheMonitorsBottomButNotItsRightEdge) {
  Popup = TPopupForm::Create(ptDefault);
  ASSERT_NE(Popup, nullptr);
  Popup->SetSize(200, 150);
  const TRect size = PopupBounds(Popup.get());
  ASSERT_EQ(size.Width(), 200);
  ASSERT_EQ(size.Height(), 150);
  struct Case {
    const char* name;
    TPoint anchor;
    bool above, right;
    TPoint at;
  } cases[] = {
      {"below the control", {300, 300}, false, false, {300, 320}},
      {"near the bottom: its bottom meets the monitor's", {300, 760}, false, false, {300, 650}},
      {"near the right edge: stays", {880, 300}, false, false, {880, 320}},
      {"right-aligned, the control past the edge", {900, 300}, false, true, {800, 320}},
      {"above the control", {300, 300}, true, false, {300, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnchorAt(c.anchor.X, c.anchor.Y);
    ASSERT_TRUE(Popup->PopupAt(Anchor, c.above, c.right));
    const TRect r = PopupBounds(Popup.get());
    EXPECT_EQ(r.Left, c.at.X);
    EXPECT_EQ(r.Top, c.at.Y);
    // Shown once at a time: a second request changes nothing.
    EXPECT_FALSE(Popup->PopupAt(Anchor, false, false));
    EXPECT_EQ(PopupBounds(Popup.get()).Left, c.at.X);
    Popup->Close();
    EXPECT_FALSE(Popup->IsShown());
  }
  // A control outside any window has nowhere to pop up.
  auto* loose = new TFrameControl(nullptr);
  EXPECT_FALSE(Popup->PopupAt(loose, false, false));
  TRefObject::Free(loose);
}

TEST_F(PopupOnWindow, LongMenuIsCutToTheWorkAreaAndGrowsByItsScrollBar) {
  MakeMenu(3);
  Menu->SizeToList(0);
  const int32_t shortHeight = Menu->Height;
  const int32_t shortWidth = Menu->Width;
  EXPECT_GT(shortHeight, 2);
  EXPECT_EQ(Menu->MaxHeight, 760 - 2);
  EXPECT_TRUE(Menu->ListBox->VertBar == nullptr || !Menu->ListBox->VertBar->GetVisible());
  Menu.reset();
  MakeMenu(200);
  Menu->SizeToList(0);
  EXPECT_EQ(Menu->Height, Menu->MaxHeight + 2);
  ASSERT_NE(Menu->ListBox->VertBar, nullptr);
  EXPECT_TRUE(Menu->ListBox->VertBar->GetVisible());
  // The list keeps its width; the bar comes beside it.
  EXPECT_EQ(Menu->Width, Menu->GetList()->Width + Menu->ListBox->VertBar->Width + 2);
  EXPECT_GE(Menu->Width, shortWidth + Menu->ListBox->VertBar->Width);
  EXPECT_EQ(PopupBounds(Menu.get()).Height(), Menu->Height);
  // A minimum width is the window's.
  Menu.reset();
  MakeMenu(3);
  Menu->SizeToList(400);
  EXPECT_EQ(PopupBounds(Menu.get()).Width(), 400);
}

TEST_F(PopupOnWindow, MenuClosesWithWhatWasChosen) {
  struct Case {
    const char* name;
    std::function<void(PopupOnWindow&)> close;
    bool cancelled;
    int32_t index;
  };
  const Case cases[] = {
      {"an item clicked", [](PopupOnWindow& t) {
         TFrameList* list = t.Menu->GetList();
         list->SetSelectedItem(list->GetItem(2));
         list->GetItem(2)->Click();
       },
       false, 2},
      {"an item pressed and released with the pointer, through the shadow over the menu", [](PopupOnWindow& t) {
         auto* services = dynamic_cast<TDrawFormServices*>(t.Menu->OwnServices.get());
         ASSERT_TRUE(services && services->Form && services->Form->Controller);
         ASSERT_NE(services->Form->Shadow, nullptr);
         const HWND window = services->Form->Controller->GetHandle();
         TFrameListItem* item = t.Menu->GetList()->GetItem(2);
         TPoint at = item->ClientToScreen(item->Width / 2, item->Height / 2);
         int32_t ox = 0, oy = 0;
         HostClientToScreen(window, ox, oy);
         for (HostInputKind kind : {HostInputKind::Motion, HostInputKind::ButtonDown, HostInputKind::ButtonUp}) {
           HostInput in;
           in.Kind = kind;
           in.X = at.X - ox;
           in.Y = at.Y - oy;
           in.Button = kind == HostInputKind::Motion ? 0 : 1;
           HostInjectInput(window, in);
           WinApplication()->ProcessMessages(0, 0);
         }
       },
       false, 2},
      {"Escape", [](PopupOnWindow& t) { t.Escape(); }, true, -1},
      {"Enter on the item the keys moved to", [](PopupOnWindow& t) {
         t.Menu->GetList()->SetSelectedItem(t.Menu->GetList()->GetItem(0));
         for (uint16_t key : {40, 40, 40, 40, 40, 38}) t.Key(key);  // past the divider, no wrap, back up
         t.Key(13);
         t.Key(13, 2);  // the character Enter types
       },
       false, 2},
      {"the owner moved", [](PopupOnWindow& t) { t.Owner->SetBoundsRect(TRect{120, 100, 920, 700}); }, true, -1},
      {"the owner resized", [](PopupOnWindow& t) { t.Owner->SetBoundsRect(TRect{100, 100, 880, 700}); }, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeMenu(3);
    Menu->AddDivider();
    Menu->AddItem(u"Last");
    Menu->SizeToList(0);
    int32_t closes = 0;
    Menu->OnClose = [&](TPopupForm*) { ++closes; };
    AnchorAt(300, 300);
    ASSERT_TRUE(Menu->PopupAt(Anchor, false, false));
    // Hovering moves the selection only; a divider's click closes nothing.
    Menu->GetList()->SetSelectedItem(Menu->GetList()->GetItem(1));
    Menu->GetList()->GetItem(3)->Click();
    EXPECT_TRUE(Menu->IsShown());
    c.close(*this);
    EXPECT_FALSE(Menu->IsShown());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(Menu->Cancelled, c.cancelled);
    EXPECT_EQ(Menu->GetSelectedIndex(), c.index);
    Menu.reset();
    Owner->SetBoundsRect(TRect{100, 100, 900, 700});
  }
}

TEST_F(PopupOnWindow, SchemeOfANewPopup) {
  struct Case {
    int32_t kind, defaultTheme;
    bool dark;
  } cases[] = {{ptLight, ptDark, false}, {ptDark, ptLight, true}, {ptDefault, ptLight, false}, {ptDefault, ptDark, true}};
  for (const Case& c : cases) {
    SetPopupDefaultTheme(c.defaultTheme);
    TPopupFormPtr p = TPopupForm::Create(c.kind);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->GetStyles(), nullptr);
    EXPECT_EQ(p->GetStyles()->IsDark(), c.dark) << c.kind << "/" << c.defaultTheme;
    EXPECT_FALSE(GetDarkModeSetting());  // the global setting is left as it was
  }
  SetPopupDefaultTheme(ptLight);
}

TEST_F(PopupOnWindow, ClosingTheOwnersPopupsClosesTheMenuOnce) {
  MakeMenu(2);
  Menu->SizeToList(0);
  int32_t closes = 0;
  Menu->OnClose = [&](TPopupForm*) { ++closes; };
  AnchorAt(300, 300);
  ASSERT_TRUE(Menu->PopupAt(Anchor, false, false));
  Owner->Form->ClosePopups();
  Owner->Form->ClosePopups();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(Menu->Cancelled);
  // It may be shown again.
  ASSERT_TRUE(Menu->PopupAt(Anchor, false, false));
  Menu->Close();
  EXPECT_EQ(closes, 2);
}

TEST_F(PopupOnWindow, EditorsContextMenuIsADrawnMenu) {
  TFrameEditText* edit = CreateEditText(Owner->Root()->CreateChildFrame(), u"edit");
  edit->SetBoundsRect(TRect{10, 10, 210, 30});
  edit->SetText(u"one two");
  edit->UndoList.reset();  // as if the text had been there from the start
  auto right = [&](uint8_t kind) {
    tqDrawFrameUtils::TMouseData m;
    m.Kind = kind;
    m.Button = 4;
    m.Pos = TPoint{20, 5};
    m.ScreenPos = edit->ClientToScreen(20, 5);
    m.Captured = kind == tqDrawFrameUtils::fmUp;
    m.CaptureButton = 4;
    edit->MouseEvent(m);
  };
  right(tqDrawFrameUtils::fmDown);
  EXPECT_TRUE(edit->Focused);
  right(tqDrawFrameUtils::fmUp);
  TPopupMenu* menu = edit->ContextMenu.get();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->IsShown());
  TFrameList* list = menu->GetList();
  ASSERT_EQ(list->GetCount(), 9);
  // The whole text is selected after the focusing press: nothing to undo,
  // cut and copy on, select all off.
  EXPECT_FALSE(list->GetItem(0)->GetEnabled());
  EXPECT_TRUE(list->GetItem(3)->GetEnabled());
  EXPECT_FALSE(list->GetItem(8)->GetEnabled());
  list->SetSelectedItem(list->GetItem(6));  // Delete
  list->GetItem(6)->Click();
  EXPECT_FALSE(menu->IsShown());
  EXPECT_EQ(edit->GetText(), u"");
  // Opened again from the keyboard's menu key at the editor's centre;
  // Escape runs nothing.
  TKeyboardData k;
  k.Key = 93;
  k.Kind = 1;
  edit->KeyEvent(k);
  EXPECT_TRUE(k.Handled);
  ASSERT_NE(edit->ContextMenu, nullptr);
  EXPECT_TRUE(edit->ContextMenu->IsShown());
  EXPECT_TRUE(edit->ContextMenu->GetList()->GetItem(0)->GetEnabled());  // undo now
  Escape();
  EXPECT_FALSE(edit->ContextMenu->IsShown());
  EXPECT_EQ(edit->GetText(), u"");
  TRefObject::Free(edit);
}

}  // namespace
