// The drawn menus: command ids, item information, native menus built from
// descriptions, pop-ups driven by injected keys and clicks (the grab held
// while open and released however the menu ends), the menu bar's band,
// mnemonics and hidden entries, all headless.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "controls/tqControlStyles.h"
#include "controls/tqFrameControlStyles.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "platform/win32/winApplication.h"
#include "platform/win32/winForms.h"
#include "platformui/winMenu2.h"
#include "platformui/winMenuServices.h"
#include "tests/platformui/MenuFixtures.h"
#include "tests/support/FreshApplication.h"
#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftFontUtils.h"

namespace {

using namespace menufix;

// Fixture for the tests without a server display: each starts on the headless host with a fresh
// application, one font file and no pop-up hook. TearDown takes these back, because the host, the
// fonts and the hook are shared by the whole process.
class Menus : public testing::Test {
 protected:
  void SetUp() override {
    HostUseHeadless();
    InitWinFormsUnit();
    testsupport::FreshApplication();
    // Read before InstallFontUtils; afterwards TearDown could no longer tell whether the font
    // utilities were there before the test.
    hadFonts_ = FontUtils() != nullptr;
    UsePrivateFontFiles({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
    InstallFontUtils();
    MenuPopupShownHook() = nullptr;
  }
  // The hook goes first: the lambdas the tests put there hold references to locals of the test
  // body, which are gone by now.
  void TearDown() override {
    MenuPopupShownHook() = nullptr;
    HostCloseDisplay();
    testsupport::FreshApplication();
    if (!hadFonts_) SetFontUtils(nullptr);
    UsePrivateFontFiles({});
  }
  // The ids 10 to 13 differ from the indices 0 to 3, so a test that expects index 2 for "&Paste"
  // cannot pass by getting the id 12 instead.
  static TRefPtr<TMenuDesc> FourEntries() {
    auto d = TRefPtr<TMenuDesc>::Adopt(new TMenuDesc(u"ctx"));
    d->AddItem(u"&Open", 10)->AddItem(u"&Copy", 11)->AddItem(u"&Paste", 12)->AddItem(u"&Delete", 13);
    return d;
  }
  bool hadFonts_ = false;
};

TEST_F(Menus, CommandIdsCountFromOneTheSecondBlockFollowsAndFreedIdsComeBack) {
  DoneWinMenu2Unit();  // a fresh pool
  auto menu = TRefPtr<TTqMenu>::Adopt(new TTqMenu);
  // The loop uses up ids 1 to 255 while the pool still counts 256, since id 0 is not handed out.
  // The next item needs id 256, which does not fit, and the pool grows to 512.
  for (uint32_t id = 1; id <= 255; ++id) ASSERT_EQ(menu->AddItem()->CommandId, id);
  EXPECT_EQ(MenuCommandIdPoolSize(), 256);
  EXPECT_EQ(menu->AddItem()->CommandId, 256u) << "after the pool doubled";
  EXPECT_EQ(MenuCommandIdPoolSize(), 512);
  // DeleteItem takes an index, so index 6 is the item with id 7. The next item fills that hole
  // instead of getting 257, and the highest id stays 256.
  menu->DeleteItem(6);  // id 7
  EXPECT_EQ(menu->AddItem()->CommandId, 7u);
  EXPECT_EQ(HighestMenuCommandId(), 256u);
  // The upper end 700 lies beyond a pool of 512, so reserving the range doubles the pool once
  // more, to 1024. A reserved range counts towards the highest id just as the ids of items do.
  ReserveMenuCommandIds(600, 700);
  EXPECT_EQ(MenuCommandIdPoolSize(), 1024);
  EXPECT_EQ(HighestMenuCommandId(), 700u);
  ReleaseMenuCommandIds(600, 700);
  EXPECT_EQ(HighestMenuCommandId(), 256u);
  // This was the last reference to the menu; its items go with it, which empties the pool.
  menu = nullptr;
  EXPECT_EQ(HighestMenuCommandId(), 0u) << "released items give their ids back";
}

// Each case gives the caption, flags and shortcut key of an item and the native state, type and
// text they must turn into. In the "Radio" case the two flags part ways: the check goes into
// State, the radio mark into Type.
TEST_F(Menus, ItemInformationFollowsTheFlags) {
  struct Case {
    const char16_t* Caption;
    uint8_t Flags;
    uint16_t Key;
    uint32_t State, Type;
    const char16_t* Text;
  };
  for (const Case& c : {
           Case{u"Plain", 0, 0, 0, 0, u"Plain"},
           Case{u"Def", mifDefault, 0, MFS_DEFAULT, 0, u"Def"},
           Case{u"Both", mifDefault | mifChecked, 0, MFS_DEFAULT | MFS_CHECKED, 0, u"Both"},
           Case{u"Radio", mifRadio | mifChecked, 0, MFS_CHECKED, MFT_RADIOCHECK, u"Radio"},
           Case{u"Off", mifDisabled, 0, MFS_GRAYED, 0, u"Off"},
           Case{u"-", 0, 0, 0, MFT_SEPARATOR, u"-"},
           Case{u"Save", 0, 'S', 0, 0, u"Save\tCtrl+S"},
       }) {
    auto item = TRefPtr<TTqMenuItem>::Adopt(new TTqMenuItem);
    item->Caption = c.Caption;
    item->Flags = c.Flags;
    // Ctrl is passed in each case, but with key 0 there is no shortcut and the text stays the bare
    // caption. With 'S' a tab and "Ctrl+S" follow it.
    item->ShortCut = MakeShortcut(c.Key, ssCtrl, 15);
    ASSERT_TRUE(item->FillItemInfo()) << std::string(c.Caption, c.Caption + 1);
    EXPECT_EQ(item->Info.State, c.State);
    EXPECT_EQ(item->Info.Type, c.Type);
    EXPECT_EQ(item->Info.Text, String(c.Text));
    EXPECT_EQ(item->Info.Id, item->CommandId);
    // The item's own address travels in Data. A measure message carries the same address in
    // ItemData, and that is how a menu finds the item again.
    EXPECT_EQ(item->Info.Data, reinterpret_cast<uintptr_t>(item.get()));
  }
  // False tells the caller that there is nothing to insert; the native menu then has no entry for
  // a hidden item.
  auto hidden = TRefPtr<TTqMenuItem>::Adopt(new TTqMenuItem);
  hidden->Flags = mifHidden;
  EXPECT_FALSE(hidden->FillItemInfo());
}

// Checks the bitmap an item makes of its image, then the size it answers to WM_MEASUREITEM.
TEST_F(Menus, AnItemsImageIsPremultipliedAndMeasured) {
  TSysBitmap* b = NewSysBitmap(3, 1, pfA8R8G8B8());
  ASSERT_NE(b, nullptr);
  // Alpha 0x80 is 128 of 255, so red becomes 255 * 128 / 255 = 128, which is 0x80 in the expected
  // 0x80800000. The opaque pixel keeps its value, and the one without alpha becomes 0 although its
  // colour was white.
  b->Row32(0)[0] = 0x80FF0000u;  // half-transparent red
  b->Row32(0)[1] = 0x00FFFFFFu;  // transparent white
  b->Row32(0)[2] = 0xFF00FF00u;  // opaque green
  auto image = TRefPtr<TImage>::Adopt(CreateImageFromBitmap(b, true, u"icon"));
  auto menu = TRefPtr<TTqMenu>::Adopt(new TTqMenu);
  TTqMenuItem* item = menu->AddItem();
  item->SetImage(image.get());
  TFastDIB* dib = item->GetBitmapHandle();
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->Header.BitCount, 32);
  EXPECT_EQ(dib->Row32(0)[0], 0x80800000u) << "colour times alpha";
  EXPECT_EQ(dib->Row32(0)[1], 0u) << "no alpha, no colour";
  EXPECT_EQ(dib->Row32(0)[2], 0xFF00FF00u);
  EXPECT_EQ(item->GetBitmapHandle(), dib) << "made once";
  // Measured: the image's width less a check mark's (not below 0), at
  // least the image's height.
  TMeasureItemStruct mis;
  // Starts at 0 so that the expected height of 1 must come from the image. The width comes out as
  // 0 because a check mark is at least as wide as the image's three pixels.
  mis.ItemHeight = 0;
  mis.ItemData = reinterpret_cast<uintptr_t>(item);
  THookMsg msg{WM_MEASUREITEM, 0, reinterpret_cast<int64_t>(&mis), 0};
  bool handled = false;
  menu->HandleMessage(0, msg, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(mis.ItemWidth, 0);
  EXPECT_EQ(mis.ItemHeight, 1);
  // An item of another menu is not this menu's to measure.
  auto other = TRefPtr<TTqMenu>::Adopt(new TTqMenu);
  // Reset because the first menu left it true, and the second call is expected to leave it alone.
  handled = false;
  other->HandleMessage(0, msg, handled);
  EXPECT_FALSE(handled);
}

// Three entries cover the rules of the conversion: a separator drops all that was set on it, an
// empty submenu vanishes but leaves flags and shortcut in place, and a filled submenu costs the
// entry its shortcut.
TEST_F(Menus, DescriptionsBecomeNativeItems) {
  auto d = TRefPtr<TMenuDesc>::Adopt(new TMenuDesc);
  d->AddItem(u"-", 1);
  auto* sub = new TMenuDesc;
  sub->AddItem(u"x", 9);
  d->SetSubMenu(sub, 0);
  // Checked state, shortcut and the submenu above are set on the separator on purpose: none of
  // them may reach the native item, whose flags and key are expected to be 0.
  d->SetItemFlags(mfChecked, 0);
  d->SetShortCut('X', ssCtrl, 0);
  d->AddItem(u"Empty sub", 2);
  d->SetSubMenu(new TMenuDesc, 1);
  d->SetItemFlags(mfRadio | mfChecked, 1);
  d->SetShortCut('E', ssCtrl, 1);
  // The third argument makes the entry disabled. Together with the default index set below it
  // gives the expected mifDisabled | mifDefault.
  d->AddItem(u"With sub", 3, false);
  auto* sub2 = new TMenuDesc;
  sub2->AddItem(u"inner", 4);
  d->SetSubMenu(sub2, 2);
  d->SetShortCut('W', ssCtrl, 2);
  d->SetDefaultIndex(2);
  auto menu = TRefPtr<TTqMenu>::Adopt(new TTqMenu);
  BuildNativeMenu(nullptr, menu.get(), d.get());
  ASSERT_EQ(menu->GetCount(), 3);
  TTqMenuItem* sep = menu->GetItem(0);
  EXPECT_EQ(sep->Caption, u"-");
  EXPECT_EQ(sep->SubMenu, nullptr);
  EXPECT_EQ(sep->Flags, 0);
  EXPECT_EQ(sep->ShortCut.Key, 0);
  TTqMenuItem* plain = menu->GetItem(1);
  EXPECT_EQ(plain->SubMenu, nullptr) << "an empty submenu shows as a plain item";
  EXPECT_EQ(plain->Flags, mifRadio | mifChecked);
  EXPECT_EQ(plain->ShortCut.Key, 'E');
  TTqMenuItem* withSub = menu->GetItem(2);
  ASSERT_NE(withSub->SubMenu, nullptr);
  EXPECT_EQ(withSub->SubMenu->GetCount(), 1);
  EXPECT_EQ(withSub->ShortCut.Key, 0) << "an item with a submenu has no shortcut";
  EXPECT_EQ(withSub->Flags, mifDisabled | mifDefault);
  // Built again from a shorter description: the extra items go.
  d->Items.resize(1);
  BuildNativeMenu(nullptr, menu.get(), d.get());
  EXPECT_EQ(menu->GetCount(), 1);
}

// A pop-up of four entries under the menu services of a form.
class MenuPopups : public Menus {
 protected:
  // The base comes first, since the form's window needs the headless host, and the services in
  // turn are created on that window's handle.
  void SetUp() override {
    Menus::SetUp();
    form_ = TRefPtr<TTqForm>::Adopt(new TTqForm);
    form_->SetBounds(TRect{0, 0, 300, 200});
    form_->SetVisible(true);
    services_ = TRefPtr<TMenuServices>::Adopt(
        CreateWinMenuServices(form_->Controller->GetHandle(), GetThemeControlStyles(stLightTheme, 96, 96)));
    ASSERT_TRUE(services_);
  }
  // The reverse of SetUp: services before the form whose window they use, and both before the base
  // closes the display.
  void TearDown() override {
    services_ = nullptr;
    form_ = nullptr;
    Menus::TearDown();
  }
  TRefPtr<TTqForm> form_;
  TRefPtr<TMenuServices> services_;
};

// ShowPopup returns once the menu has ended, so nothing after the call could drive it. Each case
// therefore injects its input from the shown hook, which runs while the pop-up is open, and the
// checks after the call see what is left behind.
TEST_F(MenuPopups, ChoosingAnEntryFiresItsEventAndEscapeFiresNothing) {
  struct Case {
    const char* Name;
    std::function<void(HWND)> Drive;
    std::vector<int32_t> Expected;
  };
  // Index 2, "&Paste", is the goal of the first three cases. ShowPopup opens with no entry
  // highlighted, so the first Down lands on index 0 and the third on index 2.
  const std::vector<Case> cases = {
      {"keys", [](HWND P) { for (int i = 0; i < 3; ++i) Press(P, kVkDown); Press(P, kVkReturn); }, {2}},
      {"mnemonic", [](HWND P) { Key(P, 'P', true, u"p"); }, {2}},
      {"click", [](HWND P) {
         HostRect r;
         HostGetClientRect(P, r);
         // Four rows of equal height between the three-pixel margins.
         const int32_t row = (r.Bottom - 6) / 4;
         Click(P, r.Right / 2, 3 + 2 * row + row / 2);
       }, {2}},
      {"escape", [](HWND P) { Press(P, kVkDown); Press(P, kVkEscape); }, {}},
      {"click outside", [](HWND P) { Click(P, -20, -20); }, {}},
  };
  for (const Case& c : cases) {
    TRefPtr<TMenuDesc> d = FourEntries();
    auto log = LogSelections(d.get());
    const int32_t loops = ModalLoopCount();
    // Start values that fail the checks below, so a hook that never ran cannot pass unnoticed.
    int32_t seenRows = -1, seenLoops = -1;
    HWND grabbed = 0;
    MenuPopupShownHook() = [&](HWND Popup, int32_t) {
      seenLoops = ModalLoopCount();
      grabbed = HostGetGrab();
      HostRect r;
      HostGetClientRect(Popup, r);
      // The height of the client area in pixels, not a number of rows; it is tested only for being
      // above 0.
      seenRows = r.Bottom;
      c.Drive(Popup);
    };
    services_->ShowPopup(40, 50, d.get());
    EXPECT_EQ(log->During, c.Expected) << c.Name;
    // The index is back at -1 once the event is over, which is why the log copies it inside the
    // handler.
    EXPECT_EQ(d->SelectedIndex, -1) << c.Name << ": only during the event";
    EXPECT_EQ(seenLoops, loops + 1) << c.Name;
    EXPECT_NE(grabbed, 0u) << c.Name << ": the pointer and keyboard held while open";
    EXPECT_EQ(HostGetGrab(), 0u) << c.Name;
    EXPECT_TRUE(OpenMenuPopups().empty()) << c.Name;
    EXPECT_EQ(ModalLoopCount(), loops) << c.Name;
    EXPECT_GT(seenRows, 0) << c.Name;
  }
}

// Popup hands back the chosen item itself, and that item's OnClick has run once by the time it
// returns. A dismissed menu gives nil and no click.
TEST_F(MenuPopups, PopupReturnsTheChosenItemOrNil) {
  auto menu = TRefPtr<TTqMenu>::Adopt(new TTqMenu);
  int clicks = 0;
  for (const char16_t* caption : {u"&One", u"&Two"}) {
    TTqMenuItem* item = menu->AddItem();
    item->Caption = caption;
    item->OnClick = [&](TTqMenuItem*) { ++clicks; };
  }
  MenuPopupShownHook() = [](HWND P, int32_t) { Press(P, kVkEscape); };
  EXPECT_EQ(menu->Popup(10, 10, false), nullptr);
  EXPECT_EQ(clicks, 0);
  // Opened from the keyboard the first entry is highlighted already.
  MenuPopupShownHook() = [](HWND P, int32_t) { Press(P, kVkReturn); };
  EXPECT_EQ(menu->Popup(10, 10, true), menu->GetItem(0));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(menu->Handle, 0u) << "handles exist only while open";
}

TEST_F(MenuPopups, HiddenAndSubmenuEntriesAndAHandlerThatRaises) {
  auto menu = TRefPtr<TTqMenu>::Adopt(new TTqMenu);
  menu->AddItem()->Caption = u"Shown";
  TTqMenuItem* hidden = menu->AddItem();
  hidden->Caption = u"Hidden";
  hidden->Flags = mifHidden;
  TTqMenuItem* more = menu->AddItem();
  more->Caption = u"&More";
  auto sub = TRefPtr<TTqMenu>::Adopt(new TTqMenu);
  TTqMenuItem* inner = sub->AddItem();
  inner->Caption = u"Inner";
  more->SetSubMenu(sub.get());
  std::vector<int32_t> levels;
  int32_t rootCount = -1;
  int opened = 0;
  sub->OnPopup = [&](TTqMenu*) { ++opened; };
  // Called once for each pop-up that opens, with level 0 for the root and 1 for the submenu, so
  // one lambda can drive both.
  MenuPopupShownHook() = [&](HWND P, int32_t Level) {
    levels.push_back(Level);
    if (Level == 0) {
      rootCount = GetMenuItemCount(menu->Handle);
      // Down twice reaches "More": the hidden entry is not in the menu.
      Press(P, kVkDown);
      Press(P, kVkDown);
      Press(P, kVkRight);
    } else {
      // Return alone is enough here: opening the submenu with Right has already highlighted its
      // first entry.
      Press(P, kVkReturn);
    }
  };
  // The root's Popup returns the item chosen in the submenu, not the "&More" entry that led there.
  EXPECT_EQ(menu->Popup(5, 5, false), inner);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(levels, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(rootCount, 2) << "the hidden entry is not shown";
  // A submenu whose preparation raises: the exception comes out of the
  // pop-up, and the grab, the windows and the loop count are given back.
  const int32_t loops = ModalLoopCount();
  // Replaces the counting handler. It runs as the submenu is about to open, while the root pop-up
  // is open and holds the grab, so the cleanup has to work from within a running menu.
  sub->OnPopup = [](TTqMenu*) { throw std::runtime_error("refill failed"); };
  MenuPopupShownHook() = [](HWND P, int32_t) {
    Press(P, kVkDown);
    Press(P, kVkDown);
    Press(P, kVkRight);
  };
  EXPECT_THROW(menu->Popup(5, 5, false), std::runtime_error);
  EXPECT_EQ(HostGetGrab(), 0u);
  EXPECT_TRUE(OpenMenuPopups().empty());
  EXPECT_EQ(ModalLoopCount(), loops);
  EXPECT_EQ(menu->Handle, 0u);
}

TEST_F(MenuPopups, TheBarTakesABandAltFOpensFileAndHiddenEntriesLeave) {
  int heightChanges = 0;
  services_->OnMenuHeightChanged = [&](TMenuServices*) { ++heightChanges; };
  const HWND window = form_->Controller->GetHandle();
  // Taken while the bar has no entries, as the height to compare with once the band exists.
  TRect before;
  form_->Controller->GetClientRect(before);
  EXPECT_EQ(HostGetMenuBand(window), 0) << "no entries, no band";
  auto file = TRefPtr<TMenuDesc>::Adopt(new TMenuDesc(u"file"));
  file->AddItem(u"&New", 1)->AddItem(u"&Quit", 2);
  auto edit = TRefPtr<TMenuDesc>::Adopt(new TMenuDesc(u"edit"));
  edit->AddItem(u"&Undo", 3);
  TMainMenuItem* fileEntry = services_->AddMainItem(u"&File", file.get(), false);
  int fileClicks = 0;
  fileEntry->OnClick = [&](TMainMenuItem*) { ++fileClicks; };
  TMainMenuItem* editEntry = services_->AddMainItem(u"&Edit", edit.get(), false);
  ASSERT_NE(editEntry, nullptr);
  EXPECT_GT(HostGetMenuBand(window), 0);
  // At least one, since the band appears where there was none; whether the second entry reports
  // again is left open.
  EXPECT_GE(heightChanges, 1);
  TRect after;
  form_->Controller->GetClientRect(after);
  EXPECT_EQ(after.Height(), before.Height() - HostGetMenuBand(window)) << "the client area starts below the bar";
  EXPECT_EQ(MenuBarItemRects(window).size(), 2u);

  // Alt+F: the File menu opens with its two entries; Down, Enter chooses
  // the second.
  auto log = LogSelections(file.get());
  int32_t rowsShown = -1;
  MenuPopupShownHook() = [&](HWND P, int32_t) {
    HostRect r;
    HostGetClientRect(P, r);
    rowsShown = r.Bottom;
    Press(P, kVkDown);
    Press(P, kVkReturn);
  };
  // Alt stays down around the F, and the F carries its text as well as its key code. Released with
  // nothing in between, Alt would do something else, as the next part shows.
  Key(window, kVkMenu, true);
  Key(window, 'F', true, u"f");
  Key(window, 'F', false);
  Key(window, kVkMenu, false);
  // Dispatches whatever the injected keys left in the queue, so that the results are read after
  // the menu has run.
  Pump();
  EXPECT_GT(rowsShown, 0);
  EXPECT_EQ(fileClicks, 1) << "the entry's owner hears of the opening first";
  EXPECT_EQ(log->During, (std::vector<int32_t>{1})) << "opened by the keyboard: Down moved from New to Quit";
  EXPECT_EQ(HostGetGrab(), 0u);

  // Alt pressed and released alone puts the bar into keyboard mode: Right
  // moves to Edit, Down opens it.
  auto editLog = LogSelections(edit.get());
  // Return without a Down picks index 0, which shows that a menu opened from the bar by keyboard
  // starts on its first entry.
  MenuPopupShownHook() = [&](HWND P, int32_t) { Press(P, kVkReturn); };
  Key(window, kVkMenu, true);
  Key(window, kVkMenu, false);
  Press(window, kVkRight);
  Press(window, kVkDown);
  Pump();
  EXPECT_EQ(editLog->During, (std::vector<int32_t>{0}));

  // Hiding an entry takes it off the bar only with the full rebuild, which
  // waits for the end of an update.
  heightChanges = 0;
  services_->BeginUpdate();
  editEntry->SetHidden(true);
  EXPECT_EQ(MenuBarItemRects(window).size(), 2u) << "left as it is until the bar is built again";
  services_->EndUpdate();
  EXPECT_EQ(MenuBarItemRects(window).size(), 1u);
  EXPECT_EQ(heightChanges, 0) << "the bar kept its height";
  // Outside an update the rebuild happens at once. No visible entry is left, so the band shrinks
  // to 0, and that is the one change of height reported.
  fileEntry->SetHidden(true);
  EXPECT_EQ(HostGetMenuBand(window), 0);
  EXPECT_EQ(heightChanges, 1);
}

TEST_F(MenuPopups, AClickOnTheBarOpensTheEntryUnderIt) {
  const HWND window = form_->Controller->GetHandle();
  auto file = TRefPtr<TMenuDesc>::Adopt(new TMenuDesc(u"file"));
  file->AddItem(u"&New", 1);
  auto help = TRefPtr<TMenuDesc>::Adopt(new TMenuDesc(u"help"));
  help->AddItem(u"&About", 2)->AddItem(u"&Licence", 3);
  services_->AddMainItem(u"&File", file.get(), false);
  services_->AddMainItem(u"&Help", help.get(), false);
  auto log = LogSelections(help.get());
  // Two Downs are needed for index 1, because a menu opened by the mouse has nothing highlighted
  // yet. After Alt+F a single Down gets there.
  MenuPopupShownHook() = [](HWND P, int32_t) {
    Press(P, kVkDown);
    Press(P, kVkDown);
    Press(P, kVkReturn);
  };
  const std::vector<HostRect> rects = MenuBarItemRects(window);
  ASSERT_EQ(rects.size(), 2u);
  // The rectangles are measured from the top of the band. If it is 20 high and the entry's Top is
  // 0, the click below goes to y = 0 + 2 - 20 = -18, two pixels into the band.
  const int32_t band = HostGetMenuBand(window);
  // Client coordinates: the band lies above row 0.
  Click(window, (rects[1].Left + rects[1].Right) / 2, rects[1].Top + 2 - band);
  Pump();
  EXPECT_EQ(log->During, (std::vector<int32_t>{1}));
}

}  // namespace
