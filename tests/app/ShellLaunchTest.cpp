// Shell launching without a shell: documents, folders and links to the
// desktop's opener (a fake xdg-open on PATH that records its arguments),
// command texts split into programs and arguments, the deny list.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/VCShellLaunch.h"
#include "core/text/tqUnicode.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FileExists;
using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

String U(const std::string& s) { return Utf8ToUnicode(s); }

// Generous: the started programs run on a loaded machine.
constexpr auto kDeadline = 20s;

class ShellLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Bin = MakeTempDir("bin");
    Work = MakeTempDir("work");
    Record = Work + "/record.txt";
    SavedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (Bin + ":/usr/bin:/bin").c_str(), 1);
    for (const char* name : {"xdg-open", "a.exe", "b.exe", "notepad.exe"}) Recorder(Bin + "/" + name);
    SavedHook = ShellMessageHook();
    ShellMessageHook() = [this](const String& text) { Messages.push_back(UnicodeToUtf8(text)); };
  }
  void TearDown() override {
    setenv("PATH", SavedPath.c_str(), 1);
    ShellMessageHook() = SavedHook;
  }
  // A program that appends its name and each argument (in brackets) to the
  // record, then a line "--".
  void Recorder(const std::string& path) {
    WriteFile(path, "#!/bin/sh\n{ printf '%s\\n' \"$(basename \"$0\")\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; "
                    "done; echo --; } >> '" + Record + "'\n");
    chmod(path.c_str(), 0755);
  }
  // The record once it holds that many runs (or what it holds at the deadline).
  std::string Runs(size_t count) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
      const std::string text = FileExists(Record) ? ReadFile(Record) : "";
      size_t runs = 0;
      for (size_t at = text.find("--\n"); at != std::string::npos; at = text.find("--\n", at + 3)) ++runs;
      if (runs >= count || std::chrono::steady_clock::now() > end) return text;
      std::this_thread::sleep_for(20ms);
    }
  }
  // Nothing more is started: the record stays as it is for a while.
  std::string Settled(size_t count) {
    const std::string text = Runs(count);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(text, FileExists(Record) ? ReadFile(Record) : "");
    return text;
  }

  std::string Bin, Work, Record, SavedPath;
  TShellMessageFunc SavedHook;
  std::vector<std::string> Messages;
};

TEST_F(ShellLaunchTest, PlayOpensExactlyTheOneFileWhateverItsNameHolds) {
  for (const std::string name : {"copy.mp4", "start.mp4", "it's \"a\" $(touch pwned) `touch pwned2`; rm x > y.mp4",
                                 "-n.mp4"}) {
    const std::string path = Work + "/" + name;
    WriteFile(path, "video");
    ::unlink(Record.c_str());
    EXPECT_EQ(kShellStarted, ShellOpenFile(U(path))) << name;
    EXPECT_EQ("xdg-open\n[" + path + "]\n--\n", Settled(1)) << name;
  }
  EXPECT_FALSE(FileExists("pwned"));
  EXPECT_FALSE(FileExists("pwned2"));
  EXPECT_FALSE(FileExists(Work + "/pwned"));
  EXPECT_TRUE(Messages.empty());
}

TEST_F(ShellLaunchTest, AMissingTargetStartsNothingAndAMissingOpenerIsSaid) {
  EXPECT_EQ(kShellFileNotFound, ShellOpenFile(U(Work + "/gone.mp4")));
  EXPECT_EQ("", Settled(0));
  WriteFile(Work + "/clip.mp4", "video");
  ::unlink((Bin + "/xdg-open").c_str());
  setenv("PATH", Bin.c_str(), 1);  // no opener anywhere
  EXPECT_EQ(kShellNoAssociation, ShellOpenFile(U(Work + "/clip.mp4")));
  ASSERT_EQ(1u, Messages.size());
  EXPECT_NE(std::string::npos, Messages[0].find("xdg-open"));
}

TEST_F(ShellLaunchTest, ShowInFolderOpensTheFolder) {
  WriteFile(Work + "/out.mp4", "video");
  EXPECT_EQ(kShellStarted, ShowInExplorer(U(Work + "/out.mp4")));
  EXPECT_EQ("xdg-open\n[" + Work + "]\n--\n", Runs(1));
  ::unlink(Record.c_str());
  EXPECT_EQ(kShellStarted, ShowInExplorer(U(Work)));
  EXPECT_EQ("xdg-open\n[" + Work + "]\n--\n", Runs(1));
}

TEST_F(ShellLaunchTest, CommandTextsRunTheirProgramsWithArgumentsAndNoShell) {
  const struct {
    const char* text;
    size_t runs;
    std::string record;
  } cases[] = {
      {"notepad.exe readme.txt", 1, "notepad.exe\n[readme.txt]\n--\n"},
      {"a.exe, b.exe", 2, "a.exe\n--\nb.exe\n--\n"},
      {"a.exe \"x, y\"", 1, "a.exe\n[x, y]\n--\n"},  // the comma inside quotes does not split
      {"a.exe $(touch pwned); b.exe", 1, "a.exe\n[$(touch]\n[pwned);]\n[b.exe]\n--\n"},
      {"https://example.org/help", 1, "xdg-open\n[https://example.org/help]\n--\n"},
      // Refused as a whole, the allowed part too.
      {"a.exe, cmd /c dir", 0, ""},
      {"a.exe > out.txt", 0, ""},
  };
  for (const auto& c : cases) {
    ::unlink(Record.c_str());
    Messages.clear();
    ShellExecuteCommandSimple(U(c.text));
    const std::string record = Settled(c.runs);
    if (c.runs > 1) {
      // Two programs started at once append to one record, so their lines
      // may come in any order and interleave: compare them as a set.
      auto linesOf = [](const std::string& text) {
        std::multiset<std::string> lines;
        size_t from = 0;
        for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
          lines.insert(text.substr(from, at - from));
        return lines;
      };
      EXPECT_EQ(linesOf(record), linesOf(c.record)) << c.text << "\n" << record;
    } else {
      EXPECT_EQ(c.record, record) << c.text;
    }
    EXPECT_EQ(c.runs == 0 ? 1u : 0u, Messages.size()) << c.text;
  }
  EXPECT_FALSE(FileExists("pwned"));
}

TEST_F(ShellLaunchTest, ANameNotFoundIsTriedInTheDefaultFolder) {
  WriteFile(Work + "/manual.pdf", "pdf");
  ShellExecuteCommand(u"manual.pdf", U(Work));
  EXPECT_EQ("xdg-open\n[" + Work + "/manual.pdf]\n--\n", Settled(1));
}

TEST(ShellCommands, TheDenyListAndTheSplitting) {
  const struct {
    const char16_t* text;
    bool allowed;
  } words[] = {
      {u"notepad.exe readme.txt", true},
      {u"cmd /c dir", false},
      {u"C:\\Windows\\System32\\CMD.EXE /c dir", false},
      {u"\"C:\\Program Files\\Del.exe\" x", false},
      {u"@del *.*", false},
      {u"viewer x > y", false},
      {u"format", false},
      {u"formatter x", true},
      {u"", true},
  };
  for (const auto& w : words) EXPECT_EQ(w.allowed, IsCommandAllowed(w.text)) << UnicodeToUtf8(w.text);

  const auto split = SplitShellCommands(u" \"my prog\" a \"b c\" , tool -x ,, other");
  ASSERT_EQ(3u, split.size());
  EXPECT_EQ(u"\"my prog\"", split[0].Program);
  EXPECT_EQ(u"\"a b c\"", split[0].Parameters);
  EXPECT_EQ(u"tool", split[1].Program);
  EXPECT_EQ(u"-x", split[1].Parameters);
  EXPECT_EQ(u"other", split[2].Program);
  EXPECT_EQ(u"", split[2].Parameters);
}

}  // namespace
