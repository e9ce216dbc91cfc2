/*
 * Checks how a command line is split into arguments, how those are grouped into switches with
 * values, and how an argument vector is joined back into one line. Parse runs the real parser and
 * copies its list and hash store into plain vectors and maps, which the table cases compare
 * directly. The last test reads the process-wide values first and then replaces them through
 * InitCommandLine, so that order matters.
 */
#include "core/system/zqCommandLine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <vector>

#include "core/text/tqUnicode.h"

namespace {

using TArgs = std::vector<String>;
using TSwitchMap = std::map<String, TArgs>;

TArgs ListTexts(TStringList* list) {
  TArgs out;
  for (int32_t i = 0; i < list->GetCount(); ++i) out.push_back(list->Get(i));
  return out;
}

// Params keeps each argument as split, switches included. Switches maps the key, without hyphen
// and in lower case, to its values; arguments before the first switch go under the empty key.
struct Parsed {
  TArgs Params;
  TSwitchMap Switches;
};

Parsed Parse(const String& text) {
  TRefPtr<TStringList> list = MakeRef<TStringList>();
  TRefPtr<TCommandsStorage> store = MakeRef<TCommandsStorage>();
  ParseCommandLineSwitches(text, list.get(), store.get());
  Parsed p;
  p.Params = ListTexts(list.get());
  // Walks the hash buckets by hand, since the order of keys in the store is of no interest; unused
  // buckets may be null.
  for (THashItem* bucket : store->Buckets) {
    for (TKeyItem* k = bucket ? bucket->First : nullptr; k; k = k->Next) {
      auto* c = static_cast<TCommand*>(k);
      TArgs values;
      for (int32_t i = 0; i < c->Count(); ++i) values.push_back(c->Value(i));
      // Plain assignment, so two store items with the same key would overwrite each other. The "-A
      // 1 -x -a 2" case therefore passes only if the parser itself merges both into one item with
      // 1 and 2.
      p.Switches[c->Key] = values;
    }
  }
  return p;
}

}  // namespace

// Quotes may open in the middle of an argument and only group: a"b c"d becomes "ab cd". An
// unclosed quote runs to the end, and "" still counts as an argument. Control characters separate
// like spaces. A lone hyphen stays in Params but is neither a switch nor a value.
TEST(CommandLineTest, SplittingAndSwitches) {
  struct Case {
    const char16_t* Text;
    TArgs Params;
    TSwitchMap Switches;
  } cases[] = {
      {u"\"C:/Program Files/rt.exe\" -TaskEdit \"My Task\" dark",
       {u"C:/Program Files/rt.exe", u"-TaskEdit", u"My Task", u"dark"},
       {{u"", {u"C:/Program Files/rt.exe"}}, {u"taskedit", {u"My Task", u"dark"}}}},
      {u"rt -Dark", {u"rt", u"-Dark"}, {{u"", {u"rt"}}, {u"dark", {}}}},
      {u"rt dark", {u"rt", u"dark"}, {{u"", {u"rt", u"dark"}}}},
      {u"a\"b c\"d", {u"ab cd"}, {{u"", {u"ab cd"}}}},
      {u"rt - x", {u"rt", u"-", u"x"}, {{u"", {u"rt", u"x"}}}},
      {u"rt -A 1 -x -a 2", {u"rt", u"-A", u"1", u"-x", u"-a", u"2"},
       {{u"", {u"rt"}}, {u"a", {u"1", u"2"}}, {u"x", {}}}},
      {u" \t rt\n\r-encoder  \"a|b c\"\x01", {u"rt", u"-encoder", u"a|b c"},
       {{u"", {u"rt"}}, {u"encoder", {u"a|b c"}}}},
      {u"rt \"\" -e", {u"rt", u"", u"-e"}, {{u"", {u"rt", u""}}, {u"e", {}}}},
      {u"", {}, {}},
      {u"rt \"unclosed arg", {u"rt", u"unclosed arg"}, {{u"", {u"rt", u"unclosed arg"}}}},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.Text);
    EXPECT_EQ(p.Params, c.Params) << UnicodeToUtf8(c.Text);
    EXPECT_EQ(p.Switches, c.Switches) << UnicodeToUtf8(c.Text);
  }
}

// Start counts from 1 and quotes inside the range are dropped: five characters from position 2 of
// x"a"b"y are "a"b", which gives ab. A range past the end is cut, and a negative count gives an
// empty text.
TEST(CommandLineTest, UnquoteArgRanges) {
  struct Case {
    const char16_t* Text;
    int32_t Start, Count;
    const char16_t* Result;
  } cases[] = {
      {u"\"abc\"", 1, 5, u"abc"}, {u"x\"a\"b\"y", 2, 5, u"ab"}, {u"abc", 2, 1, u"b"},
      {u"abc", 0, 10, u"abc"},    {u"abc", 3, -1, u""},         {u"abc", 9, 2, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(UnquoteArg(c.Text, c.Start, c.Count), c.Result) << UnicodeToUtf8(c.Text);
}

// The Linux command line is rebuilt from the argument vector; splitting it
// again gives the same arguments (a quote inside an argument is the one thing
// the form cannot carry).
TEST(CommandLineTest, JoinedArgumentsSplitBackTheSame) {
  const TArgs args = {u"/usr/bin/rt", u"-TaskEdit", u"My Task", u"", u"tab\there", u"line\nbreak", u"a|b", u"-"};
  const String line = JoinCommandLine(args);
  TRefPtr<TStringList> list = MakeRef<TStringList>();
  SplitCommandLine(line, list.get());
  EXPECT_EQ(ListTexts(list.get()), args);

  list->Clear();
  SplitCommandLine(JoinCommandLine({u"say \"hi\" now", u"x\"y"}), list.get());
  // The inner quotes are lost, yet each argument still comes back as one piece.
  EXPECT_EQ(ListTexts(list.get()), (TArgs{u"say hi now", u"xy"}));
}

TEST(CommandLineTest, ProcessValues) {
  char exe[PATH_MAX] = {};
  // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(ExeName(), Utf8ToUnicode(exe));
  ASSERT_GE(ParamList()->GetCount(), 1);  // read from the running process
  EXPECT_FALSE(CommandLineText().empty());

  const char* argv[] = {"/opt/rt/rt", "-TaskEdit", "My Task", "DARK"};
  InitCommandLine(4, argv);
  EXPECT_EQ(CommandLineText(), u"/opt/rt/rt -TaskEdit \"My Task\" DARK");
  EXPECT_EQ(ListTexts(ParamList()), (TArgs{u"/opt/rt/rt", u"-TaskEdit", u"My Task", u"DARK"}));
  ASSERT_NE(Switches()->GetCommand(u"taskedit"), nullptr);
  // Value counts from 0, so index 1 is the argument after "My Task".
  EXPECT_EQ(Switches()->GetCommand(u"taskedit")->Value(1), u"DARK");
  EXPECT_EQ(Switches()->GetCommand(u"TaskEdit"), nullptr);  // exact: callers pass lower case
  EXPECT_EQ(Switches()->GetCommand(u"dark"), nullptr);
}
