// The context menu of files: which names make a ":shell" description, the
// verb added once per menu handle with ids of the pool given back, offset 0
// running nothing, and "open" starting a fake xdg-open on a test PATH with
// the file as one argument, directly and through a pop-up of the menu
// services.
#include "platformui/winExplorerMenu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "controls/tqFrameControlStyles.h"
#include "core/text/tqUnicode.h"
#include "platform/win32/winForms.h"
#include "platformui/winMenu2.h"
#include "platformui/winMenuServices.h"
#include "tests/platformui/MenuFixtures.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace menufix;

// Gives each test a temporary folder with two files and puts a fake xdg-open at the front of PATH
// that records how it was called. No real program is opened, and the tests read the record to see
// what would have been.
class ShellMenu : public testing::Test {
 protected:
  void SetUp() override {
    HostUseHeadless();
    InitWinFormsUnit();
    testsupport::FreshApplication();
    InitWinShellFoldersUnit();
    dir_ = testsupport::MakeTempDir("shellmenu");
    folder_ = Utf8ToUnicode(dir_);
    testsupport::WriteFile(dir_ + "/a.mp4", "a");
    testsupport::WriteFile(dir_ + "/my film's cut.mp4", "b");
    // The fake opener writes one line per start: its argument count, then
    // each argument between brackets.
    bin_ = testsupport::MakeTempDir("shellbin");
    record_ = bin_ + "/record.txt";
    // "$@" in quotes keeps each argument whole, so a path with spaces is recorded as "1 [path]".
    // Had the menu passed it through a shell unquoted, the count would be higher and the path
    // split over several brackets.
    testsupport::WriteFile(bin_ + "/xdg-open",
                           "#!/bin/sh\nline=\"$#\"\nfor a in \"$@\"; do line=\"$line [$a]\"; done\n"
                           "echo \"$line\" >> '" + record_ + "'\n");
    // Without the execute bit the script could not be started from PATH.
    chmod((bin_ + "/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    // Copied, since the setenv below may invalidate the pointer getenv returned. An unset PATH is
    // kept as an empty one.
    savedPath_ = path ? path : "";
    // The folder of the fake comes first, so it is found before an xdg-open installed on the
    // machine.
    setenv("PATH", (bin_ + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    MenuPopupShownHook() = nullptr;
    // Leaves a hook that makes no description, since the last test has InitWinExplorerMenuUnit
    // install a working one for the whole process.
    ShellMenuDescHook() = [](const String&, const std::vector<String>&, int32_t) -> TMenuDesc* { return nullptr; };
    DoneWinShellFoldersUnit();
    HostCloseDisplay();
    testsupport::FreshApplication();
  }
  // The record once it holds Lines lines (a generous deadline: the opener
  // runs on its own).
  std::string WaitForRecord(size_t Lines) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while (std::chrono::steady_clock::now() < end) {
      // The file does not exist until the opener's first start, which counts as an empty record.
      text = testsupport::FileExists(record_) ? testsupport::ReadFile(record_) : std::string();
      // Counts line ends, not characters, so a line still being written is not taken for complete.
      // When the time runs out the text read so far is returned, and the caller's comparison fails
      // on it.
      if (size_t(std::count(text.begin(), text.end(), '\n')) >= Lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
  }
  // The description carries its explorer menu in Attached; null comes back for no description or
  // for something else attached.
  static TTqExplorerMenu* ExplorerOf(TMenuDesc* D) { return D ? dynamic_cast<TTqExplorerMenu*>(D->Attached) : nullptr; }

  std::string dir_, bin_, record_, savedPath_;
  String folder_;
};

// Count limits how many names are looked at: with {"", "a.mp4"} and 1 the empty name is the only
// one tried, and no description results. A count of 9 for two names stops at the end of the list.
TEST_F(ShellMenu, WhichNamesMakeADescription) {
  struct Case {
    const char* Name;
    std::vector<String> Files;
    int32_t Count;
    std::vector<std::string> Expected;  // empty: no description
  };
  for (const Case& c : {
           Case{"only empty names", {u"", u""}, 2, {}},
           Case{"a missing name is skipped", {u"missing.mp4", u"a.mp4"}, 2, {"/a.mp4"}},
           Case{"nothing that exists", {u"missing.mp4"}, 1, {}},
           Case{"only the first count", {u"", u"a.mp4"}, 1, {}},
           Case{"a count past the list", {u"a.mp4", u"my film's cut.mp4"}, 9, {"/a.mp4", "/my film's cut.mp4"}},
           Case{"no names", {}, 3, {}},
       }) {
    TRefPtr<TMenuDesc> d = TRefPtr<TMenuDesc>::Adopt(CreateShellMenuDesc(folder_, c.Files, c.Count));
    if (c.Expected.empty()) {
      EXPECT_FALSE(d) << c.Name;
      continue;
    }
    ASSERT_TRUE(d) << c.Name;
    EXPECT_EQ(d->MenuName, u":shell");
    EXPECT_EQ(d->ItemCount(), 1) << "one separator, so that it counts as not empty";
    TTqExplorerMenu* explorer = ExplorerOf(d.get());
    ASSERT_NE(explorer, nullptr);
    ASSERT_TRUE(explorer->HasShellMenu());
    std::vector<std::string> files;
    // Cuts off the temporary folder, whose name differs from run to run, and leaves "/a.mp4" as
    // the table has it.
    for (const std::string& f : explorer->ShellMenu->Files) files.push_back(f.substr(dir_.size()));
    EXPECT_EQ(files, c.Expected) << c.Name;
  }
  EXPECT_FALSE(TRefPtr<TMenuDesc>::Adopt(CreateShellMenuDesc(folder_ + u"/no such folder", {u"a.mp4"}, 1)));
}

TEST_F(ShellMenu, TheVerbIsAddedOnceAndItsIdsGoBackToThePool) {
  TRefPtr<TMenuDesc> d = TRefPtr<TMenuDesc>::Adopt(CreateShellMenuDesc(folder_, {u"a.mp4"}, 1));
  ASSERT_TRUE(d);
  TTqExplorerMenu* explorer = ExplorerOf(d.get());
  // Taken after the description is made but before Rebuild, since it is Rebuild that reserves the
  // ids: the range then starts at highest + 1.
  const uint32_t highest = HighestMenuCommandId();
  // The test plays the part of an opening menu by supplying the handle itself. It destroys the
  // handle and sets the field to 0 again before Popup, which makes handles of its own.
  explorer->Handle = CreatePopupMenu();
  explorer->Rebuild();
  explorer->Rebuild();  // opened again: the handle holds the verb already
  EXPECT_EQ(GetMenuItemCount(explorer->Handle), 1);
  EXPECT_EQ(explorer->FirstId, highest + 1);
  EXPECT_EQ(HighestMenuCommandId(), explorer->LastId) << "the range is reserved";
  DestroyMenu(explorer->Handle);
  explorer->Handle = 0;
  // Shown as a pop-up twice: every opening's handle gets the verb, and the
  // pool ends where it began.
  for (int i = 0; i < 2; ++i) {
    int32_t count = -1;
    // Counts while the menu is open, because the handle exists only then; Escape ends it without
    // running the verb.
    MenuPopupShownHook() = [&](HWND P, int32_t) {
      count = GetMenuItemCount(explorer->Handle);
      Press(P, kVkEscape);
    };
    EXPECT_EQ(explorer->Popup(10, 10, false), nullptr);
    EXPECT_EQ(count, 1);
  }
  // The range stays reserved between openings and is not taken anew for each: LastId is still the
  // highest id after two more of them.
  EXPECT_EQ(HighestMenuCommandId(), explorer->LastId);
  // Frees the explorer too, to which the test has only a plain pointer, so nothing may be read
  // through it from here on.
  d = nullptr;
  EXPECT_EQ(HighestMenuCommandId(), highest) << "released with the menu";
}

TEST_F(ShellMenu, OffsetZeroRunsNothingAndOpenStartsTheOpenerWithTheFile) {
  TRefPtr<TMenuDesc> d = TRefPtr<TMenuDesc>::Adopt(CreateShellMenuDesc(folder_, {u"my film's cut.mp4"}, 1));
  ASSERT_TRUE(d);
  TTqExplorerMenu* explorer = ExplorerOf(d.get());
  explorer->Handle = CreatePopupMenu();
  explorer->Rebuild();
  EXPECT_FALSE(explorer->ShellMenu->InvokeCommand(svNone));
  EXPECT_EQ(explorer->FindItemById(explorer->FirstId), nullptr);
  EXPECT_EQ(explorer->FindItemById(explorer->LastId + 1), nullptr) << "outside the range";
  // The lookup itself runs the command: an id inside the range starts the opener and still returns
  // null. FirstId, at offset 0, and LastId + 1 did nothing above.
  EXPECT_EQ(explorer->FindItemById(explorer->FirstId + svOpen), nullptr) << "never an item";
  // The whole record is compared, so a start caused by one of the earlier calls would show up as
  // an extra line.
  const std::string record = WaitForRecord(1);
  EXPECT_EQ(record, "1 [" + dir_ + "/my film's cut.mp4]\n") << "one start, the file as its one argument";
  DestroyMenu(explorer->Handle);
  explorer->Handle = 0;
}

TEST_F(ShellMenu, ChosenFromAPopupOfTheMenuServices) {
  auto form = TRefPtr<TTqForm>::Adopt(new TTqForm);
  form->SetBounds(TRect{0, 0, 200, 150});
  form->SetVisible(true);
  auto services = TRefPtr<TMenuServices>::Adopt(
      CreateWinMenuServices(form->Controller->GetHandle(), GetThemeControlStyles(stLightTheme, 96, 96)));
  ASSERT_TRUE(services);
  InitWinExplorerMenuUnit();
  // Made through the hook and not by CreateShellMenuDesc directly, which also checks that the unit
  // installed it.
  TRefPtr<TMenuDesc> shell = TRefPtr<TMenuDesc>::Adopt(ShellMenuDescHook()(folder_, {u"a.mp4"}, 1));
  ASSERT_TRUE(shell);
  // As the submenu of an entry: Down, Right opens it, Enter opens the file.
  auto desc = TRefPtr<TMenuDesc>::Adopt(new TMenuDesc);
  desc->AddItem(u"&File", 1);
  // SetSubMenu takes over a reference, as it does with a freshly created description. The local
  // pointer keeps its own, so one more is added for the entry.
  TRefObject::AddRef(shell.get());
  desc->SetSubMenu(shell.get(), 0);
  MenuPopupShownHook() = [](HWND P, int32_t Level) {
    for (uint32_t vk : Level == 0 ? std::vector<uint32_t>{kVkDown, kVkRight} : std::vector<uint32_t>{kVkReturn})
      Press(P, vk);
  };
  services->ShowPopup(20, 20, desc.get());
  EXPECT_EQ(WaitForRecord(1), "1 [" + dir_ + "/a.mp4]\n");
}

}  // namespace
