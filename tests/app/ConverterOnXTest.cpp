// The converter as a new user meets it, on an X server of the test's own,
// with real input through XTest: "reeltune clip.mp4" opens the window, the
// File menu drops down, Help opens the about box and its credits, whose
// read-only text takes no typing and is copied for another program; and a
// first run next to the settings of an older version offers their import.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "documents/locale/tqLocal.h"
#include "tests/app/ProgramChild.h"
#include "tests/app/ProgramOnX.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XHelperClient.h"
#include "tests/support/XvfbServer.h"

namespace {

using namespace std::chrono_literals;
using namespace programchild;
using namespace programonx;
namespace fs = std::filesystem;

// Texts compared without carriage returns and without a final break.
std::string Lines(std::string Text) {
  Text.erase(std::remove(Text.begin(), Text.end(), '\r'), Text.end());
  while (!Text.empty() && Text.back() == '\n') Text.pop_back();
  return Text;
}

// Where the menu bar's "Settings" and "Help" are, right of "File", at 96 dpi.
constexpr int kSettingsX = 66, kHelpX = 118;
// In the about box at 96 dpi: the credits button below the link, right of
// the logo, and a point inside the credits that take its place.
constexpr int kCreditsX = 250, kCreditsY = 168, kMemoX = 300, kMemoY = 200;
// The import dialog's OK button.
constexpr int kImportOkX = 197, kImportOkY = 160;

class ConverterOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!Server.Start(1600, 1100, 24, error)) GTEST_SKIP() << error;
    D = XOpenDisplay(Server.Display().c_str());
    ASSERT_NE(D, nullptr);
    // The program's menus come and go while the test looks at the windows:
    // one that went between the listing and the look is no error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int event = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(D, &event, &errorBase, &major, &minor)) GTEST_SKIP() << "the X server has no XTest";
    Home = testsupport::MakeTempDir("home");
    DataFolder = Home + "/.config/Reeltune";
  }
  void TearDown() override {
    Program.reset();  // a step that failed leaves no program behind
    if (D) XCloseDisplay(D);
  }
  // The program with the clip, its look independent of the desktop's theme
  // and the machine's DPI.
  void StartWithClip() {
    ASSERT_TRUE(mediafixtures::EnsureFFmpeg()) << "no FFmpeg libraries for the clip";
    const std::string folder = testsupport::MakeTempDir("clip");
    std::string error;
    ASSERT_TRUE(mediafixtures::WriteClip(folder + "/clip.mp4", mediafixtures::TClipParams{}, error)) << error;
    Program = StartProgram(REELTUNE_PROGRAM, {folder + "/clip.mp4"}, Home, Server.Display(), Home + "/out.txt",
                           {"REELTUNE_DPI=96", "REELTUNE_DEBUG_OUTPUT=1"});
  }
  // The program's main window once it is painted.
  Window MainWindow() {
    Window w = 0;
    testsupport::TPicture shot;
    WaitFor([&] { return (w || (w = FindProgramWindow(D))) && Settled(D, w, shot); }, kStartDeadline);
    return w;
  }
  // A top-level window of the program other than those it had, once
  // painted; 0 when none came.
  Window NewWindow(const std::vector<Window>& Before, bool Override, testsupport::TPicture& Shot) {
    Window found = 0;
    WaitFor(
        [&] {
          found = 0;
          for (Window w : TopLevelWindows(D, Override))
            if (std::find(Before.begin(), Before.end(), w) == Before.end()) found = w;
          return found && Settled(D, found, Shot);
        },
        kEndDeadline);
    return found;
  }
  // Clicks a bar entry and waits until its menu is open, so that the keys
  // that follow reach the menu and not the window below it. A click that
  // only brought the window to the front is given again.
  bool OpenBarMenu(Window W, int X) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      ClickAt(D, W, X, 10);
      if (WaitFor([&] { return !TopLevelWindows(D, true).empty(); }, 10s)) return true;
    }
    return false;
  }
  // Right opens the hot entry's submenu; true once it is open.
  bool OpenSubmenu() {
    PressKeys(D, {XK_Right});
    return WaitFor([&] { return TopLevelWindows(D, true).size() >= 2; }, kEndDeadline);
  }
  bool Gone(Window W) {
    return WaitFor(
        [&] {
          const std::vector<Window> now = TopLevelWindows(D, false);
          return std::find(now.begin(), now.end(), W) == now.end();
        },
        kEndDeadline);
  }
  // Compared with its golden; a missing golden is written and fails.
  void ExpectGolden(const std::string& Name, const testsupport::TPicture& Shot) {
    const testsupport::TGoldenResult golden = testsupport::CompareWithGolden(Name, Shot, 24);
    if (golden.Outcome == testsupport::TGoldenOutcome::Written)
      ADD_FAILURE() << golden.Message;
    else
      EXPECT_EQ(golden.Outcome, testsupport::TGoldenOutcome::Match) << golden.Message;
  }
  void CtrlKey(KeySym Sym) {
    std::this_thread::sleep_for(200ms);
    const KeyCode ctrl = XKeysymToKeycode(D, XK_Control_L);
    XTestFakeKeyEvent(D, ctrl, True, 0);
    PressKey(D, Sym);
    XTestFakeKeyEvent(D, ctrl, False, 0);
    XSync(D, False);
  }

  testsupport::XvfbServer Server;
  Display* D = nullptr;
  std::string Home, DataFolder;
  std::unique_ptr<TChild> Program;
};

TEST_F(ConverterOnX, TheAboutBoxOpensFromTheMenuAndItsCreditsAreCopiedButNotChanged) {
  StartWithClip();
  const Window w = MainWindow();
  ASSERT_NE(w, 0u) << Program->Output();

  // File drops down below its bar entry.
  ClickAt(D, w, 15, 10);
  testsupport::TPicture menu;
  const Window drop = NewWindow({}, true, menu);
  ASSERT_NE(drop, 0u) << "no File menu";
  ExpectGolden("converter_file_menu", menu);

  // Escape closes it; Help's last entry opens the box.
  PressKeys(D, {XK_Escape});
  ASSERT_TRUE(WaitFor([&] { return TopLevelWindows(D, true).empty(); }, kEndDeadline));
  const std::vector<Window> before = TopLevelWindows(D, false);
  ASSERT_TRUE(OpenBarMenu(w, kHelpX));
  PressKeys(D, {XK_Up, XK_Return});
  testsupport::TPicture about;
  const Window box = NewWindow(before, false, about);
  ASSERT_NE(box, 0u) << "no about box";
  EXPECT_EQ("Reeltune", WindowTitle(D, box));
  ExpectGolden("converter_about_box", about);

  // The credits button gives its place to the credits; typing into them
  // changes nothing, and all of them go to the clipboard.
  ClickAt(D, box, kCreditsX, kCreditsY);
  testsupport::TPicture credits;
  ASSERT_TRUE(WaitFor([&] { return Settled(D, box, credits) && credits.Pixels != about.Pixels; }, kEndDeadline));
  EXPECT_EQ(credits.Width, about.Width) << "the box keeps its size";
  EXPECT_EQ(credits.Height, about.Height);
  ClickAt(D, box, kMemoX, kMemoY);
  PressKeys(D, {XK_x, XK_y, XK_Return, XK_BackSpace, XK_Delete});
  CtrlKey(XK_x);
  CtrlKey(XK_v);
  CtrlKey(XK_a);
  CtrlKey(XK_c);

  testsupport::XHelperClient other;
  ASSERT_TRUE(other.Open(Server.Display()));
  std::string copied;
  ASSERT_TRUE(WaitFor(
      [&] {
        auto read = other.Run([&] { return other.Read("CLIPBOARD", "UTF8_STRING", copied); });
        return read.get() && !copied.empty();
      },
      kEndDeadline))
      << "nothing on the clipboard";
  std::string expected = CreditsText;
  expected.erase(0, 3);  // the byte-order mark
  EXPECT_EQ(Lines(expected), Lines(copied));

  // Escape closes the box, the window manager's close the program: one
  // close, sent as soon as the box is gone, while the window's repaint
  // under the box may still hold the dialog's last turn.
  PressKeys(D, {XK_Escape});
  EXPECT_TRUE(Gone(box));
  CloseWindow(D, w);
  ASSERT_TRUE(Program->Wait(kEndDeadline)) << Program->Output();
  EXPECT_EQ(0, Program->Code) << Program->Output();
}

// A first run: the data folder does not exist yet, and beside it lies the
// folder of an older version with its settings, which chose the light
// appearance. The import is offered once the window is up; after OK the
// settings are copied, the boxes opened from then on are light, and the
// next start opens the light window without offering the import again.
TEST_F(ConverterOnX, AFirstRunBesideAnOlderVersionsSettingsOffersThemAndUsesThemAfterOk) {
  const std::string older = Home + "/.config/Reeltune 0.9";
  fs::create_directories(older);
  testsupport::WriteFile(older + "/Version", "0.9.2\n");
  testsupport::WriteFile(older + "/ozr.ini", "[Main]\nDarkMode=0\n");
  testsupport::WriteFile(older + "/MainSettings.ini", "[Main]\nPreviewHeight=300\n");
  ASSERT_FALSE(fs::exists(DataFolder));
  StartWithClip();
  const Window w = MainWindow();
  ASSERT_NE(w, 0u) << Program->Output();
  // The preview plays the clip at first: the picture holds still once it
  // has ended.
  testsupport::TPicture shot;
  ASSERT_TRUE(WaitFor([&] { return Settled(D, w, shot); }, kStartDeadline));
  EXPECT_LT(BackgroundLevel(shot), 96) << "a new user's window is dark";

  testsupport::TPicture offer;
  const Window dialog = NewWindow({w}, false, offer);
  ASSERT_NE(dialog, 0u) << "the import was not offered\n" << Program->Output();
  EXPECT_EQ("Import settings", WindowTitle(D, dialog));
  ExpectGolden("converter_import_offer", offer);
  ClickAt(D, dialog, kImportOkX, kImportOkY);
  ASSERT_TRUE(Gone(dialog));
  ASSERT_TRUE(WaitFor([&] { return testsupport::FileExists(DataFolder + "/ozr.ini"); }, kEndDeadline));
  EXPECT_NE(testsupport::ReadFile(DataFolder + "/ozr.ini").find("DarkMode=0"), std::string::npos);

  // A language chosen in the window now keeps the imported options.
  ASSERT_TRUE(OpenBarMenu(w, kSettingsX));
  PressKeys(D, {XK_Down});
  ASSERT_TRUE(OpenSubmenu());
  PressKeys(D, {XK_Return});
  ASSERT_TRUE(WaitFor([&] { return testsupport::ReadFile(DataFolder + "/ozr.ini").find("CurrentLanguage=English") !=
                                   std::string::npos &&
                                   TopLevelWindows(D, true).empty(); },
                      kEndDeadline));
  EXPECT_NE(testsupport::ReadFile(DataFolder + "/ozr.ini").find("DarkMode=0"), std::string::npos)
      << testsupport::ReadFile(DataFolder + "/ozr.ini");

  // Help > About: a box made now has the imported appearance.
  ASSERT_TRUE(OpenBarMenu(w, kHelpX));
  PressKeys(D, {XK_Up, XK_Return});
  testsupport::TPicture about;
  const Window box = NewWindow({w, dialog}, false, about);
  ASSERT_NE(box, 0u) << "no about box";
  EXPECT_GT(BackgroundLevel(about), 128) << "the imported light appearance";
  PressKeys(D, {XK_Escape});
  ASSERT_TRUE(Gone(box)) << "the about box stayed";
  CloseWindow(D, w);
  ASSERT_TRUE(Program->Wait(kEndDeadline)) << Program->Output();
  EXPECT_EQ(0, Program->Code) << Program->Output();

  // The next start is no first run and opens in the imported appearance.
  StartWithClip();
  const Window again = MainWindow();
  ASSERT_NE(again, 0u) << Program->Output();
  ASSERT_TRUE(WaitFor([&] { return Settled(D, again, shot); }, kStartDeadline));
  EXPECT_GT(BackgroundLevel(shot), 128) << "the light appearance";
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(TopLevelWindows(D, false).size(), 1u) << "the import was offered again";
  CloseWindow(D, again);
  ASSERT_TRUE(Program->Wait(kEndDeadline)) << Program->Output();
}

}  // namespace
