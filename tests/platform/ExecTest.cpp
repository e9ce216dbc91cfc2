/*
 * Checks how command lines are split, how programs are run with and without waiting, and how the
 * list of exit commands is started. The runs use a probe program that writes its arguments to a
 * report file, each ended by a zero byte after a first descriptor line. Reading the report shows
 * what arrived, and its absence shows that nothing was started or that the child is not done yet.
 */
#include "platform/win32/winExec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/text/tqUnicode.h"
#include "tests/support/TestSupport.h"

namespace {

const String kProbe = Utf8ToUnicode(REELTUNE_PROCESS_PROBE);

// Keeps a path with spaces together as one word; a quote inside the path is not handled.
String Quoted(const String& path) { return u"\"" + path + u"\""; }

// The arguments the probe wrote after its descriptor line.
std::vector<std::string> ProbeArgs(const std::string& file) {
  std::vector<std::string> args;
  const std::string text = testsupport::ReadFile(file);
  const size_t eol = text.find('\n');
  // A missing or unfinished report gives an empty list, the same as a run without arguments.
  if (eol == std::string::npos) return args;
  for (size_t at = eol + 1; at < text.size();) {
    const size_t end = text.find('\0', at);
    args.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

// Polls for about 3 seconds (300 times 10 ms). True says that the file exists, not that its writer
// has finished.
bool WaitForFile(const std::string& file) {
  for (int i = 0; i < 300; ++i) {
    if (testsupport::FileExists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(CommandLine, SplitsByTheCommandLineRules) {
  struct TCase {
    String Line;
    std::vector<String> Args;
  };
  const TCase cases[] = {
      {u"", {}},
      {u"  \t ", {}},
      {u"prog", {u"prog"}},
      {u"\"C:\\Program Files\\x.exe\" -a", {u"C:\\Program Files\\x.exe", u"-a"}},
      {u"p a\tb   c", {u"p", u"a", u"b", u"c"}},
      {u"p \"two words\" \"\"", {u"p", u"two words", u""}},
      {u"p a\\\\b \\\\\\\"q", {u"p", u"a\\\\b", u"\\\"q"}},    // backslashes stay unless a quote follows
      {u"p \"a\\\\\" b", {u"p", u"a\\", u"b"}},                // two backslashes and a quote: one, quote ends
      {u"p \\\"x\\\"", {u"p", u"\"x\""}},                      // odd backslashes: a literal quote
      {u"p \"say \"\"hi\"\"\"", {u"p", u"say \"hi\""}},        // two quotes inside quotes: one
      {u"p a\"b c\"d", {u"p", u"ab cd"}},                      // quotes join inside a word
      {u"\"dir\\\\\"x y", {u"dir\\\\x", u"y"}},                // the program name takes no backslash rules
  };
  for (const TCase& c : cases) EXPECT_EQ(SplitCommandLine(c.Line), c.Args) << UnicodeToUtf8(c.Line);
}

TEST(CommandLine, AnArgumentWithSpacesAndQuotesArrivesExactly) {
  const std::string out = testsupport::MakeTempDir("exec") + "/report";
  int32_t code = -1;
  ASSERT_TRUE(RunProcess(Quoted(kProbe) + u" " + Utf8ToUnicode(out) + u" \"a \\\"quoted\\\" word\" $(x);|", true,
                         smHidden, &code));
  EXPECT_EQ(code, 0);
  // The dollar sign, brackets, semicolon and bar arrive as typed, so no shell has interpreted the
  // line.
  EXPECT_EQ(ProbeArgs(out), (std::vector<std::string>{"a \"quoted\" word", "$(x);|"}));
}

TEST(CommandLine, WaitReturnsAfterTheEndAndHandsOverTheExitCode) {
  const std::string out = testsupport::MakeTempDir("exec") + "/report";
  const auto start = std::chrono::steady_clock::now();
  int32_t code = -1;
  ASSERT_TRUE(RunProcess(Quoted(kProbe) + u" " + Utf8ToUnicode(out) + u" -sleep 150 -exit 3", true, smDefault, &code));
  // Only the lower bound is checked, since a busy machine may take any time longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(testsupport::FileExists(out));
  // Without waiting it returns while the child still sleeps; no exit code.
  const std::string later = testsupport::MakeTempDir("exec") + "/report";
  ASSERT_TRUE(RunProcess(Quoted(kProbe) + u" " + Utf8ToUnicode(later) + u" -sleep 200", false, smDefault, &code));
  // The variable still held 3 from the first run, so -1 shows that the call without waiting resets
  // it.
  EXPECT_EQ(code, -1);
  // The probe writes its report after its sleep, so the file cannot be there yet if the call
  // returned at once.
  EXPECT_FALSE(testsupport::FileExists(later));
  EXPECT_TRUE(WaitForFile(later));
}

TEST(CommandLine, TheLengthLimitAndEmptyLines) {
  const std::string out = testsupport::MakeTempDir("exec") + "/report";
  String line = Quoted(kProbe) + u" " + Utf8ToUnicode(out) + u" ";
  // Fills the line up to exactly the limit with one long argument; the second line below is one
  // character longer and must be refused.
  const size_t pad = kMaxCommandLine - line.size();
  line += String(pad, u'x');
  ASSERT_EQ(line.size(), 32768u);
  int32_t code = -1;
  ASSERT_TRUE(RunProcess(line, true, smDefault, &code));
  EXPECT_EQ(ProbeArgs(out), (std::vector<std::string>{std::string(pad, 'x')}));
  const std::string tooLong = testsupport::MakeTempDir("exec") + "/report";
  String longer = Quoted(kProbe) + u" " + Utf8ToUnicode(tooLong) + u" ";
  longer += String(kMaxCommandLine + 1 - longer.size(), u'x');
  ASSERT_EQ(longer.size(), 32769u);
  EXPECT_FALSE(RunProcess(longer, true));
  EXPECT_FALSE(testsupport::FileExists(tooLong)) << "nothing was started";
  EXPECT_FALSE(RunProcess(u"", true));
  EXPECT_FALSE(RunProcess(u"   ", true));
  EXPECT_FALSE(RunProcess(u"\"/no/such/program\" a", true));
}

TEST(CommandLine, AnExitCommandThatCannotStartDoesNotStopTheNext) {
  const std::string first = testsupport::MakeTempDir("exec") + "/first";
  const std::string last = testsupport::MakeTempDir("exec") + "/last";
  EXPECT_TRUE(ExitCommandLines().empty());
  DoneExecUnit();  // an empty list starts nothing
  AddExitCommandLine(Quoted(kProbe) + u" " + Utf8ToUnicode(first));
  AddExitCommandLine(u"\"/no/such/program\"");
  AddExitCommandLine(u"");
  AddExitCommandLine(Quoted(kProbe) + u" " + Utf8ToUnicode(last));
  // Lines are stored unchecked, the empty one included; they are judged only when started.
  EXPECT_EQ(ExitCommandLines().size(), 4u);
  DoneExecUnit();
  // The list is emptied by the run, so another call would not start the commands twice.
  EXPECT_TRUE(ExitCommandLines().empty());
  // Exit commands are not waited for, so the reports have to be polled for.
  EXPECT_TRUE(WaitForFile(first));
  EXPECT_TRUE(WaitForFile(last));
}

}  // namespace
