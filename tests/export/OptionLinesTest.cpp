/*
 * Checks how an option line is split into commands with parameters, and how quotes are kept,
 * restored or dropped. Describe flattens a parsed line into one string, so the parsing cases can
 * be compared as plain text. The other tests look at single commands, at lookups that find nothing
 * and at the quote stripping helper, which works on a string without any parsing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/tqUnicode.h"
#include "export/form/FFMpegOptionLines.h"

using namespace optionlines;

namespace {

// The line as "name[param|param] ..." with quoted parameters as 'value'.
std::string Describe(const TCommandLine& line) {
  std::string out;
  for (int32_t i = 0; i < line.GetCount(); ++i) {
    TCommand* c = line.GetCommand(i);
    if (i) out += ' ';
    out += UnicodeToUtf8(TCommand::GetName(c)) + "[";
    for (int32_t p = 0; p < c->GetParamCount(); ++p) {
      TCommandParam* param = c->GetParam(p);
      if (p) out += '|';
      // The quote marks make an empty quoted parameter visible: [''] has one parameter, [] has
      // none.
      out += param->Quoted ? "'" + UnicodeToUtf8(param->Value) + "'" : UnicodeToUtf8(param->Value);
    }
    out += "]";
  }
  return out;
}

}  // namespace

TEST(OptionLines, ParsesCommandsAndParameters) {
  // A dash opens a command only at the start of a word: "-b:v -1" gives two commands, yet "-x-y"
  // is one. An unclosed quote runs to the end of the line, and a quote followed directly by a
  // letter doesn't close the parameter.
  struct Case {
    std::u16string text;
    std::string expected;
  } cases[] = {
      {u"-crf 23 -preset fast", "crf[23] preset[fast]"},
      {u"x -y", "[x] y[]"},
      {u"-b:v -1", "b:v[] 1[]"},
      {u"-metadata \"title=My clip\"", "metadata['title=My clip']"},
      {u"-x \" y", "x[' y']"},
      {u"-x \"", "x['']"},
      {u"-x \"\"", "x['']"},
      {u"-a\t1\r\n-b\x01 2", "a[1] b[2]"},
      {u"", ""},
      {u"   \t ", ""},
      {u"-x-y a b", "x-y[a|b]"},
      {u"-\"q\" v", "\"q\"[v]"},
      {u"-n \"a b\"c d", "n['a b\"c'|d]"},
  };
  for (const Case& c : cases) {
    auto line = MakeRef<TCommandLine>(c.text, u'-');
    EXPECT_EQ(Describe(*line), c.expected) << UnicodeToUtf8(c.text);
  }
}

TEST(OptionLines, ParamsTextRequotes) {
  auto line = MakeRef<TCommandLine>(u"-metadata \"title=My clip\" plain \"\" -empty", u'-');
  ASSERT_EQ(line->GetCount(), 2);
  EXPECT_EQ(line->GetCommand(0)->GetParamsText(), u"\"title=My clip\" plain \"\"");
  EXPECT_EQ(line->GetCommand(1)->GetParamsText(), u"");
  EXPECT_EQ(line->GetCommand(0)->Index, 0);
  EXPECT_EQ(line->GetCommand(1)->Index, 1);
}

TEST(OptionLines, NilAndOutOfRangeAnswerNothing) {
  auto line = MakeRef<TCommandLine>(u"-a 1", u'-');
  EXPECT_EQ(line->GetCommand(-1), nullptr);
  EXPECT_EQ(line->GetCommand(1), nullptr);
  EXPECT_EQ(line->GetCommand(0)->GetParam(1), nullptr);
  EXPECT_EQ(TCommand::GetName(nullptr), u"");
  EXPECT_EQ(TCommandParam::GetText(nullptr), u"");
  EXPECT_EQ(TCommand::AddParam(nullptr, u"x"), nullptr);
}

TEST(OptionLines, NamesKeepNonAscii) {
  auto line = MakeRef<TCommandLine>(u"-m\u00e9ta v\u00e4l", u'-');
  ASSERT_EQ(line->GetCount(), 1);
  EXPECT_EQ(TCommand::GetName(line->GetCommand(0)), u"m\u00e9ta");
  EXPECT_EQ(line->GetCommand(0)->GetParamsText(), u"v\u00e4l");
}

TEST(OptionLines, StripQuotes) {
  // The string is changed in place and the result tells whether a quote was dropped. Each end is
  // treated on its own, and a lone quote leaves an empty string.
  struct Case {
    std::u16string in, out;
    bool dropped;
  } cases[] = {
      {u"", u"", false}, {u"\"", u"", true}, {u"\"\"", u"", true}, {u"a\"", u"a", true},
      {u"\"a", u"a", true}, {u"\"a\"", u"a", true}, {u"a", u"a", false},
  };
  for (const Case& c : cases) {
    std::u16string s = c.in;
    EXPECT_EQ(StripQuotes(s), c.dropped) << UnicodeToUtf8(c.in);
    EXPECT_EQ(s, c.out) << UnicodeToUtf8(c.in);
  }
}
