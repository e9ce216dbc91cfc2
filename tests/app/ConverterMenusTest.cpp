// The converter window's commands wired into the window on the headless
// window system: the menu bar built from the actions set runs the window's
// commands (the about box, the file information, the language), the file
// list's context menu acts on the file under the pointer, and key-downs
// reach the shortcuts of "ShortCut.ini" except Delete and the space bar,
// which stay the window's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "app/UnitAbout.h"
#include "app/VCFormSeam.h"
#include "app/VCProgramData.h"
#include "app/VCTranslator.h"
#include "app/converter/KIVVideoConverterFrame.h"
#include "app/converter/VCFileInfo.h"
#include "controls/tqDrawFormServices.h"
#include "controls/tqMenuServices.h"
#include "core/system/zqCommandLine.h"
#include "core/text/tqUnicode.h"
#include "documents/locale/tqLocal.h"
#include "platform/win32/winApplication.h"
#include "platformui/winMenuServices.h"
#include "tests/app/ConverterTestRole.h"
#include "tests/app/WhenShown.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace videoconverter;
using testsupport::WriteFile;

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

constexpr uint32_t kVkSpace = 0x20, kVkDelete = 0x2E, kVkControl = 0x11, kVkF2 = 0x71;

// One entry of a built menu as the user sees it.
struct TShown {
  std::string Caption;
  bool Enabled;
  bool operator==(const TShown&) const = default;
  friend std::ostream& operator<<(std::ostream& Out, const TShown& S) {
    return Out << S.Caption << (S.Enabled ? "" : " (disabled)");
  }
};
std::vector<TShown> Entries(const TMenuDesc* Menu) {
  std::vector<TShown> out;
  for (const TMenuItemDesc& i : Menu->Items) out.push_back({A(i.Caption), !i.Disabled});
  return out;
}
int32_t IndexOf(const TMenuDesc* Menu, const std::string& Caption) {
  for (int32_t i = 0; i < Menu->ItemCount(); ++i)
    if (A(Menu->Items[static_cast<size_t>(i)].Caption) == Caption) return i;
  return -1;
}

class ConverterMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    Program = testsupport::MakeTempDir("prog");
    Data = testsupport::MakeTempDir("data");
    Clips = testsupport::MakeTempDir("clips");
    WriteFile(Program + "/Settings.ini", "[Params]\nConfig=" + Data + "\n");
    // "Menu_Help" has no text: the bar shows the key.
    WriteFile(Program + "/English.ini",
              "[Common]\nProgName=Reeltune\n[Menu]\nMenu_File=File\nMenu_Settings=Settings\n"
              "Menu_File_Info=Information\nMenu_File_ExtractAudio=Sound\nMenu_File_Remove=Remove\n"
              "Menu_Help_About=About\n");
    WriteFile(Program + "/German.ini", "[Common]\nProgName=Reeltune\n");
    // The file information opens only on files that exist.
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}) {
      WriteFile(Clips + "/" + name, "not really a clip");
      Names.push_back(U(Clips + "/" + name));
    }
    SavedDark = GetFormsDarkMode();
    Role = std::make_unique<converterfix::TConverterTestRole>(Program);
    InitWinMenuServicesUnit();
  }
  void TearDown() override {
    Close();
    std::remove("ShortCut.ini");
    FileInfoShowHook() = nullptr;
    AboutShowHook() = nullptr;
    MenuServicesFactory() = nullptr;
    SetFormsDarkMode(SavedDark);
    Role.reset();
  }
  // The window in a form of its own with the four files, the first
  // current and selected; every file has the same parameters.
  void Open() {
    Services = TRefPtr<TFormServices>::Adopt(GetFormServices(0, false));
    ASSERT_TRUE(Services && Services->Control);
    Services->SetBoundsRect(TRect{0, 0, 1400, 960});
    Frame = new TMainFrame(Services->Control, String(), [](const String&, TVideoParams& P) {
      P.Width = 320;
      P.Height = 240;
      return true;
    });
    Services->Show();
    Frame->AddFiles(Names);
    Frame->FileList->ListView->SetItemIndex(0);
    Select({0});
  }
  void Close() {
    if (!Frame) return;
    TRefObject::Free(std::exchange(Frame, nullptr));
    Services.reset();
    testsupport::FreshApplication();
  }
  void Select(std::initializer_list<int32_t> Indexes) {
    Frame->FileList->ListView->ClearSelection();
    for (int32_t i : Indexes) Frame->FileList->ListView->SetItemSelected(i, true);
  }
  HWND Window() {
    auto* s = dynamic_cast<TDrawFormServices*>(Services.get());
    return s && s->Form ? s->Form->Controller->GetHandle() : 0;
  }
  TMenuServices* Bar() { return Frame->MainMenu ? Frame->MainMenu->Menu : nullptr; }
  // The drop-down of a bar entry as it opens (the helper builds it then).
  TMenuDesc* DropDown(int32_t Entry) {
    TMainMenuItem* item = Bar()->MainItems[static_cast<size_t>(Entry)];
    item->OnClick(item);
    return item->MenuDesc;
  }
  void Key(uint32_t Vk, bool Down, char16_t Text = 0) {
    if (Vk == kVkControl) HostSetKeyState(Vk, Down);
    HostInput in;
    in.Kind = Down ? HostInputKind::KeyDown : HostInputKind::KeyUp;
    in.VirtualKey = Vk;
    if (Text) in.Text = std::u16string(1, Text);
    HostInjectInput(Window(), in);
    // Let what the key started come round (a dialog opens modally).
    testsupport::PumpUntil(Pumped(), [] { return false; }, 0.05);
  }
  static TWinApplication* Pumped() { return static_cast<TWinApplication*>(WinApplication()); }
  void Press(uint32_t Vk, char16_t Text = 0) {
    Key(Vk, true, Text);
    Key(Vk, false);
  }
  // A click with that button in the middle of a file's cell, once the
  // added files slid into their cells.
  void ClickFile(int32_t Index, uint32_t Button) {
    TFrameFileListView* view = Frame->FileList->ListView;
    const int32_t pitch = view->GetItemSize().X;
    ASSERT_TRUE(testsupport::PumpUntil(Pumped(), [&] {
      return view->GetItem(view->GetCount() - 1)->GetPosition().X >= (view->GetCount() - 1) * pitch;
    }));
    const TPoint cell = view->Container->ClientToScreen(Index * pitch + pitch / 2, view->Container->Height / 2);
    const TPoint origin = Services->Control->ClientToScreen(0, 0);
    HostInput in;
    in.X = cell.X - origin.X;
    in.Y = cell.Y - origin.Y;
    in.Button = Button;
    for (HostInputKind k : {HostInputKind::Motion, HostInputKind::ButtonDown, HostInputKind::ButtonUp}) {
      in.Kind = k;
      HostInjectInput(Window(), in);
    }
  }
  // The file information dialogs opened, by file; each is closed at once.
  std::vector<std::string> InfoShown;
  void WatchFileInfo() {
    FileInfoShowHook() = [this](TKivFileInfo* Dialog) {
      InfoShown.push_back(A(Dialog->FileName));
      apptest::WhenShown(Dialog, Watch.get(), [Dialog] { Dialog->CloseButton->Click(); });
    };
  }
  std::vector<std::string> Listed() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < Frame->Files->GetCount(); ++i) out.push_back(A(Frame->Files->Get(i)));
    return out;
  }

  std::string Program, Data, Clips;
  std::vector<String> Names;
  std::unique_ptr<converterfix::TConverterTestRole> Role;
  bool SavedDark = false;
  TRefPtr<TFormServices> Services;
  TRefPtr<apptest::TOnShown> Watch = MakeRef<apptest::TOnShown>();
  TMainFrame* Frame = nullptr;
};

TEST_F(ConverterMenus, TheMenuBarIsTheActionsSetsAndItsEntriesReachTheWindow) {
  SetFormsDarkMode(true);
  Open();
  ASSERT_NE(Bar(), nullptr);
  std::vector<std::string> bar;
  for (TMainMenuItem* item : Bar()->MainItems) bar.push_back(A(item->Caption));
  EXPECT_EQ(bar, (std::vector<std::string>{"File", "Settings", "Menu_Help"}));

  // One file selected and current: its commands are there; two selected:
  // the information and the sound are not.
  TMenuDesc* file = DropDown(0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Entries(file), (std::vector<TShown>{{"Menu_File_Add", true},
                                               {"Information", true},
                                               {"Sound", true},
                                               {"Menu_File_Convert", true},
                                               {"-", true},
                                               {"Menu_File_Exit", true}}));
  Select({0, 2});
  file = DropDown(0);
  EXPECT_FALSE(Entries(file)[1].Enabled);
  EXPECT_FALSE(Entries(file)[2].Enabled);
  Select({2});
  Frame->FileList->ListView->SetItemIndex(2);
  file = DropDown(0);
  WatchFileInfo();
  file->Select(IndexOf(file, "Information"));
  EXPECT_EQ(InfoShown, std::vector<std::string>{A(Names[2])}) << "the current file's information";

  // Settings: the languages with the current one checked although its name
  // is written in lower case, and the program's appearance marked.
  SetCurrentLanguage(u"english");
  TMenuDesc* settings = DropDown(1);
  ASSERT_TRUE(settings && settings->ItemCount() == 2);
  TMenuDesc* languages = settings->Items[0].SubMenu;
  TMenuDesc* looks = settings->Items[1].SubMenu;
  ASSERT_TRUE(languages && looks);
  ASSERT_EQ(Entries(languages), (std::vector<TShown>{{"English", true}, {"German", true}}));
  EXPECT_EQ(languages->Items[0].Flags, mfRadio | mfChecked);
  EXPECT_EQ(languages->Items[1].Flags, mfRadio);
  EXPECT_EQ(looks->Items[0].Flags, mfChecked) << "dark";
  EXPECT_EQ(looks->Items[1].Flags, 0) << "light";
  languages->Select(1);
  EXPECT_EQ(A(GetCurrentLanguage()), "German");

  // Help: the about box over the window.
  TMenuDesc* help = DropDown(2);
  ASSERT_NE(help, nullptr);
  TFormServices* aboutOwner = nullptr;
  bool aboutShown = false;
  AboutShowHook() = [&](TKivAboutFrame* Box) {
    aboutShown = true;
    aboutOwner = GetControlFormServices(Box);
    apptest::WhenShown(Box, Watch.get(), [Box] { Box->CloseButton->Click(); });
  };
  help->Select(IndexOf(help, "Menu_Help_About"));
  EXPECT_TRUE(aboutShown);
  EXPECT_NE(aboutOwner, Services.get()) << "a form of its own";
}

// The context menu is built from the set on every opening, so its states
// follow the selection, and its commands act on the file the pointer was
// over, not on the current one.
TEST_F(ConverterMenus, TheContextMenuActsOnTheFileUnderThePointer) {
  Open();
  TRefPtr<TMenuDesc> shown;
  Frame->PopupMenu = [&](TMenuDesc* Menu, int32_t, int32_t) { shown = TRefPtr<TMenuDesc>::Share(Menu); };
  ClickFile(2, 3);
  testsupport::PumpUntil(Pumped(), [&] { return bool(shown); });
  ASSERT_TRUE(shown) << "the right button opened no menu";
  EXPECT_EQ(A(Frame->ContextTarget), A(Names[2]));
  EXPECT_EQ(Entries(shown.get()),
            (std::vector<TShown>{{"Remove", true}, {"-", true}, {"Sound", true}, {"-", true}, {"Information", true}}));
  WatchFileInfo();
  shown->Select(IndexOf(shown.get(), "Information"));
  EXPECT_EQ(InfoShown, std::vector<std::string>{A(Names[2])});

  // Remove takes the selection.
  const std::vector<int32_t> selected = Frame->SelectedIndexes();
  ASSERT_EQ(selected.size(), 1u);
  const std::string gone = A(Names[static_cast<size_t>(selected[0])]);
  shown->Select(IndexOf(shown.get(), "Remove"));
  ASSERT_EQ(Frame->Files->GetCount(), 3);
  for (const std::string& f : Listed()) EXPECT_NE(f, gone);
}

TEST_F(ConverterMenus, KeyDownsReachTheShortcutsButDeleteAndTheSpaceBarStayTheWindows) {
  // The space bar given to the information: the preview keeps it.
  WriteFile("ShortCut.ini", "[SortCuts]\nMenu_File_Info=Space,F2\nMenu_File_Remove=Ctrl+R\n");
  Open();
  WatchFileInfo();
  Frame->FileList->ListView->SetFocus();
  Press(kVkSpace, u' ');
  EXPECT_TRUE(InfoShown.empty()) << "the space bar ran a shortcut";
  Press(kVkF2);
  EXPECT_EQ(InfoShown, std::vector<std::string>{A(Names[0])});

  Select({1});
  Key(kVkControl, true);
  Press('R');
  Key(kVkControl, false);
  EXPECT_EQ(Listed(), (std::vector<std::string>{A(Names[0]), A(Names[2]), A(Names[3])}));
  // Delete is not a shortcut of Remove here and still removes: the file
  // clicked, which is the list's focused item then.
  ClickFile(0, 1);
  Press(kVkDelete);
  EXPECT_EQ(Listed(), (std::vector<std::string>{A(Names[2]), A(Names[3])}));
}

}  // namespace
