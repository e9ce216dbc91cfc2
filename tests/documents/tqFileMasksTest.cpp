/*
 * Checks the compound file mask, from parsing a text such as "*.*|*.tmp" into an include and an
 * exclude side to matching names against both. Two tables drive the matches and the error messages
 * through SetMask; the later tests look at the parsed parts, at what a failed parse leaves behind
 * and at masks that defeat plain backtracking. A mask keeps its last text and result, so the table
 * tests make a new one for each case.
 */
#include "documents/stores/tqFileMasks.h"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
  const char16_t* Mask;
  const char16_t* Name;
  bool Expected;
};

// Left of "|" stands what a name must match, right of it what rules the name out, so "*.*|*.tmp"
// takes a.doc and refuses a.tmp. An empty left side takes any name. "*.*" also takes readme, which
// has no dot.
const MatchCase kMatchCases[] = {
    {u"*.txt;*.kiv", u"a.TXT", true},
    {u"*.txt;*.kiv", u"b.kiv", true},
    {u"*.txt;*.kiv", u"c.doc", false},
    {u"*.*|*.tmp", u"a.doc", true},
    {u"*.*|*.tmp", u"a.tmp", false},
    {u"|*.bak", u"notes.txt", true},
    {u"|*.bak", u"noext", true},
    {u"|*.bak", u"old.BAK", false},
    {u"*.", u"readme", true},
    {u"*.", u"readme.txt", false},
    {u"*.*", u"readme", true},
    {u"*.*", u"readme.txt", true},
    {u"a?c", u"abc", true},
    {u"a?c", u"ac", false},
    {u"a?c", u"abcd", false},
    {u"*.txt;", u"x.txt", true},
    {u"\"my file\".txt", u"My File.TXT", true},
    {u"\"my file\".txt", u"myfile.txt", false},
    {u"  *.png , *.jpg  ", u"p.jpg", true},
    {u"*.tar.gz", u"a.tar.gz", true},
    {u"*.tar.gz", u"a.gz", false},
    {u"**x", u"abx", true},
    {u"?", u"", false},
    {u"x*", u"x", true},
    {u"*a*b", u"xxaxxbxb", true},
    {u"", u"anything", true},
    {u"*.*|", u"a.b", true},
    // "*" after dots: whether any dot was passed is what a trailing "." asks.
    {u"*.*.", u"a.b", false},  // only the first "." may stand for no dot
    {u"*.*.", u"a.b.", true},
    {u"*.*.", u"ab", false},
    {u"*.*.*", u"a.b.c", true},
    {u"a*.", u"a.b.c", false},
    {u"*.?*.", u"x.y", false},
    {u"*.?*.", u"x.y.", true},
    {u"*?.*", u"a..b", true},
    {u"*.b*.", u"a.b.c.d", false},
    {u"*.b*.", u"a.bc", false},
    {u"*.b*.", u"a.bc.", true},
    // Non-ASCII letters compare ignoring case too.
    {u"\u00C4*.txt", u"\u00E4rger.txt", true},
};

TEST(FileMasks, MatchTable) {
  for (const auto& c : kMatchCases) {
    TRefPtr<TCompoundFileMask> mask = MakeRef<TCompoundFileMask>();
    mask->SetMask(c.Mask);
    EXPECT_EQ(mask->Matches(c.Name), c.Expected)
        << "mask '" << std::string(c.Mask, c.Mask + std::char_traits<char16_t>::length(c.Mask)).c_str() << "'";
  }
}

struct ErrorCase {
  const char16_t* Mask;
  const char* Message;
};

// Positions count from 1: in "*.a|*.b|*.c" the second "|" has index 7 and is reported at 8. A
// separator may end the include list, as in "*.txt;" above, but may not open a list or stand right
// before "|".
const ErrorCase kErrorCases[] = {
    {u";*.txt", "Incorrect separator \";\" at pos: 1"},
    {u"*.txt;|*.tmp", "Incorrect Exclude File Mask Prefix \"|\" at pos: 7"},
    {u"*.a|*.b|*.c", "Duplicate Exclude File Mask Prefix \"|\" at pos: 8"},
    {u"   ", "File Mask Expected"},
    {u"*.a, |*.b", "Incorrect Exclude File Mask Prefix \"|\" at pos: 6"},
    {u"*.a|,", "Incorrect separator \",\" at pos: 5"},
    {u"\"*\"", " Incorrect File Mask: Brace hasn't been closed "},
    {u"\"abc", " Incorrect File Mask: Brace hasn't been closed "},
};

TEST(FileMasks, ParseErrorsCarryTheMessage) {
  for (const auto& c : kErrorCases) {
    TRefPtr<TCompoundFileMask> mask = MakeRef<TCompoundFileMask>();
    try {
      mask->SetMask(c.Mask);
      ADD_FAILURE() << "no error for " << c.Message;
    } catch (const EFileMaskParsing& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
}

TEST(FileMasks, FailedParseKeepsTextAndEarlierMasks) {
  TRefPtr<TCompoundFileMask> mask = MakeRef<TCompoundFileMask>();
  EXPECT_THROW(mask->SetMask(u"*.a|*.b|*.c"), EFileMaskParsing);
  EXPECT_EQ(mask->Text, u"*.a|*.b|*.c");
  // Parsing stops at the second "|", when "*.a" and "*.b" are already in place, so the object goes
  // on matching with these two.
  ASSERT_NE(mask->Include, nullptr);
  ASSERT_NE(mask->Exclude, nullptr);
  EXPECT_FALSE(mask->Matches(u"x.b"));
  EXPECT_TRUE(mask->Matches(u"x.a"));
}

TEST(FileMasks, QuotedTextBecomesOneLiteralPart) {
  TRefPtr<TCompoundFileMask> mask = MakeRef<TCompoundFileMask>(u"\"my file\".txt");
  ASSERT_NE(mask->Include, nullptr);
  // The parts form a chain through Next: "my file", the dot, "txt", null. The ASSERTs end the test
  // before a failed cast is dereferenced.
  auto* first = dynamic_cast<TEqualPart*>(mask->Include->Parts);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Text, u"my file");
  auto* dot = dynamic_cast<TDotChar*>(first->Next);
  ASSERT_NE(dot, nullptr);
  EXPECT_EQ(dot->DotIndex, 0);
  auto* last = dynamic_cast<TEqualPart*>(dot->Next);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Text, u"txt");
  EXPECT_EQ(last->Next, nullptr);
}

TEST(FileMasks, SameTextKeepsParsedMasks) {
  TRefPtr<TCompoundFileMask> mask = MakeRef<TCompoundFileMask>(u"*.txt");
  TSingleFileMask* before = mask->Include;
  mask->SetMask(u"*.txt");
  // Equal text leaves the parsed mask in place, so pointers into it stay good. An empty text
  // leaves Include null, which matches any name.
  EXPECT_EQ(mask->Include, before);
  mask->SetMask(u"");
  EXPECT_EQ(mask->Include, nullptr);
  EXPECT_TRUE(mask->Matches(u"any"));
}

TEST(FileMasks, ManyStarsOnALongNameStayFast) {
  // Without remembering failed tries this mask explores every way of placing
  // eight runs in the name, which takes hours.
  TRefPtr<TCompoundFileMask> mask = MakeRef<TCompoundFileMask>(u"*a*a*a*a*a*a*a*a*b");
  // The name has no "b", so a plain search fails only after trying about 5.5e13 ways to choose 8
  // of the 200 letters.
  EXPECT_FALSE(mask->Matches(String(200, u'a')));
  EXPECT_TRUE(mask->Matches(String(200, u'a') + u"b"));
}

TEST(FileMasks, HundredsOfStarsOnALongDottedName) {
  // Found by fuzzing: a mask of a few hundred "*" and "." against a long
  // dotted name took seconds, every "*" trying every later position again.
  String text, name;
  // Gives "?.**.*." fifty times; the "x" added below then fails on a name that ends in a dot.
  for (int i = 0; i < 150; ++i) text += i % 3 ? u"*." : u"?.*";
  for (int i = 0; i < 400; ++i) name += i % 2 ? u"." : u"a";
  TRefPtr<TCompoundFileMask> mask = MakeRef<TCompoundFileMask>(text + u"x");
  EXPECT_FALSE(mask->Matches(name));
  EXPECT_TRUE(mask->Matches(name + u"x"));
}

}  // namespace
