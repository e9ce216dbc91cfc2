#include "text/fonts/tqUnicodeCharInfo.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const TWideCharInfo& At(uint16_t c) { return CharInfoTable()[c]; }

bool HasComposition(uint16_t second, uint16_t first, uint16_t composite) {
  const auto& c = At(second).Compositions;
  return std::find(c.begin(), c.end(), std::make_pair(first, composite)) != c.end();
}

TEST(UnicodeCharInfo, CaseMappingsAndCategories) {
  struct Case {
    uint16_t Code, Upper, Lower;
    uint8_t Category;
    bool IsUpper, RoundTrip;
  };
  const Case cases[] = {
      {0x0041, 0x0041, 0x0061, ccLetter, true, true},     // A
      {0x0061, 0x0041, 0x0061, ccLetter, false, true},    // a
      {0x00DF, 0x00DF, 0x00DF, ccLetter, false, false},   // sharp s has no one-unit capital
      {0x1E9E, 0x1E9E, 0x00DF, ccLetter, true, false},    // capital sharp s: its lower does not map back
      {0x00B5, 0x039C, 0x00B5, ccLetter, false, false},   // micro sign: an extra lowercase letter
      {0x0131, 0x0049, 0x0131, ccLetter, false, false},   // dotless i
      {0x03C9, 0x03A9, 0x03C9, ccLetter, false, true},    // omega, copied from capital omega
      {0x2126, 0x2126, 0x03C9, ccLetter, true, false},    // ohm sign
      {0x2160, 0x2160, 0x2170, ccNumber, false, false},   // roman numeral: cased, but no letter
      {0x0030, 0x0030, 0x0030, ccNumber, false, false},
      {0x0020, 0x0020, 0x0020, ccSeparator, false, false},
      {0x002C, 0x002C, 0x002C, ccPunctuation, false, false},
      {0x002B, 0x002B, 0x002B, ccSymbol, false, false},
      {0x4E2D, 0x4E2D, 0x4E2D, ccLetter, false, false},   // a Han ideograph
      {0xD800, 0xD800, 0xD800, ccOther, false, false},    // a surrogate
      {0x0007, 0x0007, 0x0007, ccOther, false, false},
      {0x0378, 0x0378, 0x0378, ccUnassigned, false, false},  // unassigned
  };
  for (const Case& c : cases) {
    const TWideCharInfo& e = At(c.Code);
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.Code);
    EXPECT_EQ(e.Upper, c.Upper);
    EXPECT_EQ(e.Lower, c.Lower);
    EXPECT_EQ(e.Category, c.Category);
    EXPECT_EQ(e.IsUpper, c.IsUpper);
    EXPECT_EQ(e.CaseRoundTrip, c.RoundTrip);
    EXPECT_EQ(e.Defined, c.Category != ccUnassigned);
  }
}

TEST(UnicodeCharInfo, DecompositionsAndCompositions) {
  EXPECT_EQ(At(0x00C9).Decomposition, (std::vector<char16_t>{u'E', 0x0301}));
  // The lowercase letter takes its capital's decomposition with the base lowered.
  EXPECT_EQ(At(0x00E9).Decomposition, (std::vector<char16_t>{u'e', 0x0301}));
  EXPECT_TRUE(At(0x0301).Combines);
  EXPECT_TRUE(HasComposition(0x0301, u'e', 0x00E9));
  EXPECT_TRUE(HasComposition(0x0301, u'E', 0x00C9));
  // A combining mark that combines maps to itself, whatever its case data.
  EXPECT_TRUE(At(0x0345).Combines);
  EXPECT_EQ(At(0x0345).Upper, 0x0345);
  EXPECT_TRUE(At(0x0041).Decomposition.empty());
  // Title-case letters: the letter and its case partners.
  EXPECT_TRUE(At(0x01C5).IsTitle);
  EXPECT_FALSE(At(0x01C5).IsUpper);
  EXPECT_EQ(At(0x01C5).Upper, 0x01C4);
  EXPECT_EQ(At(0x01C5).Lower, 0x01C6);
  EXPECT_EQ(At(0x01C4).TitleCase, (std::vector<char16_t>{0x01C5}));
  EXPECT_EQ(At(0x01C6).TitleCase, (std::vector<char16_t>{0x01C5}));
  EXPECT_EQ(At(0x1F88).Decomposition, (std::vector<char16_t>{0x1F08, 0x0345}));
}

TEST(UnicodeCharInfo, MarksAndCombiningClasses) {
  EXPECT_EQ(At(0x0300).Category, ccMark);
  EXPECT_EQ(At(0x0300).CombiningClass, 230);
  EXPECT_EQ(At(0x0316).CombiningClass, 220);
  EXPECT_EQ(At(0x05B4).Category, ccMark);  // Hebrew point hiriq
  EXPECT_EQ(At(0x05B4).CombiningClass, 14);
  EXPECT_EQ(At(0x0041).CombiningClass, 0);
}

TEST(UnicodeCharInfo, CopyAndFree) {
  TCharInfoTable t;
  BuildCharInfoTable(t);
  ASSERT_EQ(t.size(), 65536u);
  TWideCharInfo copy;
  CopyCharInfo(t[0x0301], copy);
  EXPECT_EQ(copy.Compositions, t[0x0301].Compositions);
  FreeCharInfoArrays(t);
  EXPECT_TRUE(t[0x0301].Compositions.empty());
  EXPECT_FALSE(copy.Compositions.empty());
}

}  // namespace
