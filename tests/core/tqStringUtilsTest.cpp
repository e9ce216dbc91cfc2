/*
 * Checks the text helpers for replacing, scanning, trimming, formatting and parsing, mostly
 * through tables of input and expected result. Positions are 1-based and count UTF-16 units.
 * Searches that find nothing return the position just outside the range, and the parsers come in
 * variants that return false, raise, or give a default. Failure messages convert the text to UTF-8
 * so that the failing row can be identified.
 */
#include "core/text/tqStringUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(TxtStrUtils, ReplaceText) {
  struct Case {
    String S, Pattern, Replacement;
    bool IgnoreCase;
    String Expected;
  } cases[] = {
      {u"abcabc", u"bc", u"X", false, u"aXaX"},
      {u"ABCabc", u"Bc", u"X", true, u"AXaX"},  // unmatched text keeps its case
      {u"ABCabc", u"Bc", u"X", false, u"ABCabc"},
      {u"aaa", u"aa", u"b", false, u"ba"},
      {u"ab", u"abc", u"X", false, u"ab"},
      {u"abab", u"ab", u"abab", false, u"abababab"},  // replacement not rescanned
      {u"", u"a", u"b", false, u""},
      {u"abc", u"", u"X", false, u"abc"},
      {u"xbay", u"ab", u"Q", false, u"xbay"},  // equal sums, different units
      {u"\u00C4rger \u00E4RGER", u"\u00E4rger", u"-", true, u"- -"},
      {u"a\U00010400b", u"\U00010428", u"!", true, u"a!b"},
      {u"hello", u"hello", u"", false, u""},
  };
  // Matches are taken from left to right without overlap: in "aaa" the first two units become "b"
  // and the last stays. An empty pattern changes nothing. Ignoring case also works for letters
  // beyond ASCII and for surrogate pairs, where both units give way to one replacement.
  for (const Case& c : cases)
    EXPECT_EQ(ReplaceText(c.S, c.Pattern, c.Replacement, c.IgnoreCase), c.Expected) << UnicodeToUtf8(c.S);
  EXPECT_EQ(CompareSubstringAt(u"abcd", u"bc", 2), 0);
  // The result is the difference of the first units that differ, here -1, so its sign gives the
  // order. An empty pattern matches wherever it is compared.
  EXPECT_EQ(CompareSubstringAt(u"abcd", u"bd", 2), 'c' - 'd');
  EXPECT_EQ(CompareSubstringAt(u"abcd", u"", 3), 0);
}

TEST(TxtStrUtils, CharSets) {
  const TCharSet set = MakeCharSet(" \t\xE9");
  // Eight units: blanks at 1, 2, 5 and 8, the accented letter at 3, "x" at 4, "y" at 6 and the tab
  // at 7. The expected positions below follow from this.
  const String s = u"  \u00E9x y\t ";
  EXPECT_EQ(SkipChars(s, set, 1), 4);
  EXPECT_EQ(SkipChars(s, set, -5), 4);
  EXPECT_EQ(FindChars(s, set, 4), 5);
  // Without a hit the result is the length plus one, here 4.
  EXPECT_EQ(FindChars(u"abc", set, 1), 4);
  EXPECT_EQ(SkipChars(s, set, 7), 9);  // only blanks to the end
  // With true the range is searched backwards. The end of 100 is cut to 8; units 8 and 7 are in
  // the set, so "y" at 6 is the answer.
  EXPECT_EQ(SkipCharsInRange(s, set, 1, 100, true), 6);
  EXPECT_EQ(FindCharsInRange(s, set, 1, 5, true), 5);
  // A failed backward search returns the position before the range, a failed forward search the
  // one behind it: 0 here, and 4 for the range 2 to 3 below.
  EXPECT_EQ(SkipCharsInRange(u"   ", set, 1, 3, true), 0);
  EXPECT_EQ(SkipCharsInRange(u"   ", set, 2, 3, false), 4);
  EXPECT_EQ(FindCharsInRange(u"abc", set, 1, 2, false), 3);
  // Units are tested as ANSI characters; beyond 255 never.
  EXPECT_TRUE(CharInSet(u'\u00E9', set));
  EXPECT_FALSE(CharInSet(u'\u01E9', set));
  EXPECT_TRUE(CharInSet(u'\u0080', MakeCharSet("?")));  // no ANSI character: "?"
  // The euro sign has the ANSI code 0x80, but its UTF-16 unit is 0x20AC, and that is above 255.
  EXPECT_FALSE(CharInSet(u'\u20AC', MakeCharSet("\x80")));
}

TEST(TxtStrUtils, Trimming) {
  EXPECT_EQ(TrimSpaces(u"    "), u"");
  // Only blanks are removed here, so the tab stays and protects nothing behind it; TrimRight also
  // takes tabs and line ends but leaves the front alone.
  EXPECT_EQ(TrimSpaces(u"  a b\t "), u"a b\t");
  EXPECT_EQ(TrimRight(u"  a b\t \r\n"), u"  a b");
  EXPECT_EQ(TrimRight(u""), u"");
}

TEST(TxtStrUtils, FormatPercentArgs) {
  // A placeholder without an argument yields nothing, and neither do "%%" and a lone "%" at the
  // end. The digits behind "%" are read as one number, so the long row is not "%1" followed by
  // text. Pattern and arguments are ANSI, which turns 0x80 into the euro sign.
  struct Case {
    std::string Pattern;
    std::vector<std::string> Args;
    String Expected;
  } cases[] = {
      {"\"%1\" is not a valid integer value", {"12x"}, u"\"12x\" is not a valid integer value"},
      {"a%2b", {"x"}, u"ab"},
      {"%9%1", {"x"}, u"x"},
      {"100%% sure %", {}, u"100 sure "},
      {"%0%1%2", {"%1", "B"}, u"%1B"},  // inserted text is not scanned
      {"caf\xE9 %1", {"\x80"}, u"caf\u00E9 \u20AC"},
      {"%123456789012345", {"x"}, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatPercentArgs(c.Pattern, c.Args), c.Expected) << c.Pattern;
}

TEST(TxtStrUtils, IntegerParsing) {
  // "$", "0x" and "x" introduce hexadecimal, "%" binary and "&" octal digits, and the sign comes
  // before the prefix. Leading blanks and tabs are skipped, trailing ones are an error. $80000000
  // is 2147483648 and too large, but with a minus it is exactly INT32_MIN. Text of 255 units is
  // accepted and 256 refused, even if it is just zeros.
  struct Case {
    String Text;
    bool Ok;
    int32_t Value;
  } cases[] = {
      {u"-17", true, -17},         {u"$FF", true, 255},           {u"0x1f", true, 31},
      {u"0X1F", true, 31},         {u"x10", true, 16},            {u"X10", true, 16},
      {u"-$10", true, -16},        {u"%101", true, 5},            {u"&17", true, 15},
      {u" \t+42", true, 42},       {u"2147483647", true, INT32_MAX}, {u"-2147483648", true, INT32_MIN},
      {u"2147483648", false, 0},   {u"$80000000", false, 0},      {u"-$80000000", true, INT32_MIN},
      {u"12x", false, 0},          {u"", false, 0},               {u"   ", false, 0},
      {u"-", false, 0},            {u"0x", false, 0},             {u"$", false, 0},
      {u"12 ", false, 0},          {u"%2", false, 0},             {u"&8", false, 0},
      {u"$G", false, 0},           {u"1.5", false, 0},            {u"\uFF11", false, 0},
      {String(255, u'0'), true, 0}, {String(256, u'0'), false, 0},
  };
  for (const Case& c : cases) {
    int32_t v = -99;
    EXPECT_EQ(TryStrToInt(c.Text, v), c.Ok) << UnicodeToUtf8(c.Text);
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << UnicodeToUtf8(c.Text);
      EXPECT_EQ(StrToIntStrict(c.Text), c.Value);
    } else {
      EXPECT_THROW(StrToIntStrict(c.Text), EConvertError) << UnicodeToUtf8(c.Text);
    }
    // The default is a value that no row expects, so a failure cannot pass for a parsed number.
    EXPECT_EQ(StrToIntDefault(c.Text, -99), c.Ok ? c.Value : -99);
  }
  try {
    StrToIntStrict(u"12x\u4E2D");
    FAIL();
  } catch (const EConvertError& e) {
    // The message is ANSI text, so the character without an ANSI code appears as "?".
    EXPECT_STREQ(e.what(), "\"12x?\" is not a valid integer value");
  }
}

TEST(TxtStrUtils, FloatParsing) {
  // Digits may be missing on one side of the point, but not after an "e". The decimal sign is a
  // point, the names of infinity and not-a-number are refused, and so is 1e400, which exceeds the
  // range of a double.
  struct Case {
    String Text;
    bool Ok;
    double Value;
  } cases[] = {
      {u"1.5", true, 1.5},   {u"-2e3", true, -2000}, {u" .5", true, 0.5},  {u"5.", true, 5},
      {u"+1E-2", true, 0.01}, {u"1e", false, 0},     {u"", false, 0},      {u"inf", false, 0},
      {u"nan", false, 0},    {u"1,5", false, 0},     {u"1e400", false, 0}, {u"--1", false, 0},
      {u"1.5 ", false, 0},   {u"\u00B9", false, 0},
  };
  for (const Case& c : cases) {
    double v = -99;
    EXPECT_EQ(TryStrToFloat(c.Text, v), c.Ok) << UnicodeToUtf8(c.Text);
    if (c.Ok) {
      EXPECT_DOUBLE_EQ(StrToFloatStrict(c.Text), c.Value);
    } else {
      EXPECT_THROW(StrToFloatStrict(c.Text), EConvertError) << UnicodeToUtf8(c.Text);
    }
  }
}

TEST(TxtStrUtils, HexAndGuids) {
  uint32_t v = 7;
  // The arguments are text, 1-based start, digit count and result.
  EXPECT_TRUE(HexToCardinal(u"1aF", 1, 3, v));
  EXPECT_EQ(v, 0x1AFu);
  EXPECT_FALSE(HexToCardinal(u"12G", 1, 3, v));
  EXPECT_EQ(v, 0x12u);  // the digits read so far
  // Zero digits succeed with the value 0, and the text, which is not hexadecimal, does not matter.
  EXPECT_TRUE(HexToCardinal(u"zz", 1, 0, v));
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(HexToCardinal(u"12", 2, 5, v));  // past the end
  uint16_t w = 5;
  EXPECT_TRUE(HexToWord(u"12345", 1, 5, w));
  // Five digits are accepted and the low 16 bits are kept: 0x12345 becomes 0x2345.
  EXPECT_EQ(w, 0x2345);
  EXPECT_FALSE(HexToWord(u"1x", 1, 2, w));
  // Unlike HexToCardinal, the word and byte versions leave the result untouched when they fail.
  EXPECT_EQ(w, 0x2345);
  uint8_t b = 9;
  EXPECT_FALSE(HexToByte(u"g", 1, 1, b));
  EXPECT_EQ(b, 9);

  for (int i = 0; i < 20; ++i) {
    TGUID g, back;
    CreateGUID(g);
    ASSERT_TRUE(StringToGUID(GUIDToString(g), back));
    EXPECT_TRUE(IsEqualGUID(g, back));
    String lower = GUIDToString(g);
    // GUID text must be readable in lower case too, whichever case GUIDToString writes.
    for (char16_t& u : lower) u = LowerCaseUnit(u);
    ASSERT_TRUE(StringToGUID(lower, back));
    EXPECT_TRUE(IsEqualGUID(g, back));
  }
  TGUID g;
  // The braces are required, each digit must be hexadecimal up to the last one, and the separators
  // must be hyphens.
  EXPECT_FALSE(StringToGUID(u"12AB34CD-0102-BEEF-0102-03040506FEFF", g));
  EXPECT_FALSE(StringToGUID(u"{12AB34CD-0102-BEEF-0102-03040506FEFG}", g));
  EXPECT_FALSE(StringToGUID(u"{12AB34CD+0102-BEEF-0102-03040506FEFF}", g));
  EXPECT_FALSE(StringToGUID(u"", g));
}

}  // namespace
