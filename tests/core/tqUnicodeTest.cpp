/*
 * Checks the conversions between UTF-16 text, UTF-8 and code pages, and then case mapping,
 * comparison and folding, mostly through tables of inputs and exact results. Starts in a String
 * count from 1, while offsets into byte buffers count from 0. The encoder writes each UTF-16 unit
 * by itself, so a surrogate pair becomes six bytes, and the decoder accepts both that form and the
 * standard four bytes. Many cases sit on range edges, where the functions differ in whether they
 * clamp or return nothing.
 */
#include "core/text/tqUnicode.h"

#include <gtest/gtest.h>

#include <climits>

#include "core/text/tqCaseFolding.h"

namespace {

// Builds the string byte by byte, so a zero byte does not end it and values above 127 can be
// written as plain ints.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(TxtUtf8, EncodeForms) {
  struct Case {
    String Text;
    std::string Utf8;
  } cases[] = {
      {u"", ""},
      {u"A", "A"},
      {u"\u00E9", Bytes({0xC3, 0xA9})},
      {u"\u20AC", Bytes({0xE2, 0x82, 0xAC})},
      {u"\U0001F600", Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},  // each unit by itself
      {String(1, 0xDC00), Bytes({0xED, 0xB0, 0x80})},                  // lone surrogate
      {String(1, 0), Bytes({0})},
      {u"\u07FF\u0800", Bytes({0xDF, 0xBF, 0xE0, 0xA0, 0x80})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnicodeToUtf8(c.Text), c.Utf8);
    // The length computed beforehand must equal what the encoder really writes, for instance 6 for
    // a surrogate pair and 1 for a zero unit.
    EXPECT_EQ(Utf8LengthOfRange(c.Text, 1, TextLength(c.Text)), static_cast<int32_t>(c.Utf8.size()));
    TByteDynArray b = UnicodeToUtf8Bytes(c.Text, 1, TextLength(c.Text));
    EXPECT_EQ(std::string(b.begin(), b.end()), c.Utf8);
    EXPECT_EQ(Utf8ToUnicode(c.Utf8), c.Text);  // round trip
  }
  // A start of 0 is moved to 1 and the count stays 2, giving "ab" and not "a". A count that is too
  // long is cut at the end, and a start past the end gives nothing.
  EXPECT_EQ(UnicodeToUtf8(u"abcdef", 0, 2), "ab");
  EXPECT_EQ(UnicodeToUtf8(u"abcdef", 5, 100), "ef");
  EXPECT_EQ(UnicodeToUtf8(u"abcdef", 7, 1), "");
  EXPECT_TRUE(UnicodeToUtf8Bytes(u"abc", 4, 1).empty());
}

TEST(TxtUtf8, DecodeTable) {
  const String kPair = u"\U0001F600";
  struct Case {
    std::string Utf8;
    String Text;
    bool Ok;
  } cases[] = {
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), kPair, true},
      {Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), kPair, true},
      {Bytes({0xF0, 0x90, 0x80, 0x80}), u"\U00010000", true},
      {Bytes({0xF4, 0x8F, 0xBF, 0xBF}), u"\U0010FFFF", true},
      {Bytes({0x41, 0x80, 0x42}), u"", false},
      {Bytes({0x41, 0xC3}), u"", false},
      {Bytes({0xC0, 0x80}), String(1, 0), true},  // overlong passes
      {Bytes({0xF8, 0x80, 0x80, 0x80, 0x80}), u"", false},
      {Bytes({0xE2, 0x41, 0x41}), u"", false},
      {"plain", u"plain", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToUnicode(c.Utf8), c.Text);
    // Starts with other text to show that the output is replaced in every case. On failure it ends
    // up empty, without the part decoded before the error.
    String t = u"junk";
    EXPECT_EQ(TryUtf8ToUnicode(reinterpret_cast<const uint8_t*>(c.Utf8.data()), int32_t(c.Utf8.size()), 0,
                               int32_t(c.Utf8.size()), t),
              c.Ok);
    EXPECT_EQ(t, c.Text);
  }
}

TEST(TxtUtf8, RangesAndCutOff) {
  const std::string four = Bytes({0x41, 0xF0, 0x9F, 0x98, 0x80});
  const uint8_t* p = reinterpret_cast<const uint8_t*>(four.data());
  String t;
  EXPECT_FALSE(TryUtf8ToUnicode(p, 5, 1, 3, t));  // the 4-byte sequence lacks a byte
  EXPECT_TRUE(t.empty());
  // An empty range is a success with empty text, unlike a range that cuts a sequence.
  EXPECT_TRUE(TryUtf8ToUnicode(p, 5, 1, 0, t));
  EXPECT_TRUE(t.empty());
  EXPECT_TRUE(TryUtf8ToUnicode(p, 5, 1, 4, t));
  EXPECT_EQ(t, u"\U0001F600");
  // The negative start becomes 0 and the count stays 1.
  EXPECT_EQ(Utf8BufferToUnicode(p, 5, -3, 1), u"A");
  EXPECT_EQ(Utf8BufferToUnicode(p, 5, 0, 1000), u"A\U0001F600");
  // This overload counts from 1, so 2 and 4 pick the same four bytes that offset 1 picked above.
  EXPECT_EQ(Utf8ToUnicode(four, 2, 4), u"\U0001F600");
  EXPECT_EQ(Utf8ToUnicode(four, 0, 1), u"A");
  EXPECT_EQ(Utf8ToUnicode(four, 9, 1), u"");
}

TEST(TxtUtf8, ScanCodes) {
  struct Case {
    std::string Bytes;
    int32_t Limit, Code, Pos, Units;
  } cases[] = {
      {"", 100, utf8Nothing, 0, 0},
      {"abc", 100, utf8Ascii, 3, 3},
      {"abc", 2, utf8Ascii, 2, 2},
      {Bytes({0x61, 0xC3, 0xA9}), 100, utf8Valid, 3, 2},
      {Bytes({0x61, 0xF0, 0x9F, 0x98, 0x80}), 100, utf8Valid, 5, 3},
      {Bytes({0x61, 0xC3, 0xA9, 0x80}), 100, utf8Invalid, 3, 2},
      {Bytes({0x61, 0xFF}), 100, utf8Invalid, 1, 1},
      {Bytes({0x61, 0xE2, 0x82}), 100, utf8CutOff, 1, 1},
      {Bytes({0x61, 0xE2, 0x82, 0xAC}), 3, utf8CutOff, 1, 1},
  };
  for (const Case& c : cases) {
    // No case expects these values, so a result that was not written would show up.
    int32_t pos = -5, units = -1;
    // On return pos is the end of the last complete sequence and units the UTF-16 length up to
    // there: 61 F0 9F 98 80 gives 5 bytes and 1 + 2 = 3 units. The limit counts bytes, so 61 E2 82
    // AC with limit 3 stops at 1 as cut off.
    EXPECT_EQ(ScanUtf8(reinterpret_cast<const uint8_t*>(c.Bytes.data()), int32_t(c.Bytes.size()), pos, units, c.Limit),
              c.Code)
        << c.Bytes;
    EXPECT_EQ(pos, c.Pos);
    EXPECT_EQ(units, c.Units);
  }
}

TEST(TxtUtf8, EncodeIntoStopsAtLimit) {
  uint8_t buf[8] = {};
  int32_t pos = 0;
  // The result is the number of units consumed. The second character needs two bytes but only one
  // is left under the limit of 2, so nothing of it is written and buf[1] stays 0.
  EXPECT_EQ(EncodeUtf8Into(u"a\u00E9", 1, 2, buf, 8, pos, 2), 1);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(buf[0], 0x41 + 0x20);
  EXPECT_EQ(buf[1], 0);
  pos = 1;
  // Here the buffer size of 3 is the bound, and the two bytes just fit at offsets 1 and 2.
  EXPECT_EQ(EncodeUtf8Into(u"a\u00E9", 2, 1, buf, 3, pos, 100), 1);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(buf[1], 0xC3);
  pos = 0;
  EXPECT_EQ(EncodeUtf8Into(u"abc", 0, 2, buf, 8, pos, 8), 0);  // no clamping of Start
  pos = -1;
  EXPECT_EQ(EncodeUtf8Into(u"abc", 1, 2, buf, 8, pos, 8), 0);
}

TEST(TxtUtf8, Surrogates) {
  char16_t hi = 0, lo = 0;
  // 0x1F600 - 0x10000 = 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200,
  // give 0xDE00.
  EXPECT_TRUE(CodePointToSurrogates(0x1F600, hi, lo));
  EXPECT_EQ(hi, 0xD83D);
  EXPECT_EQ(lo, 0xDE00);
  // A value below 0x10000 needs no pair: the result is false and hi holds the value itself.
  EXPECT_FALSE(CodePointToSurrogates(0xFFFF, hi, lo));
  EXPECT_EQ(hi, 0xFFFF);
  uint32_t c = 0xD83D;
  EXPECT_TRUE(JoinSurrogatePair(c, 0xDE00));
  EXPECT_EQ(c, 0x1F600u);
  c = 0xD83D;
  // A failed join must leave the first argument unchanged.
  EXPECT_FALSE(JoinSurrogatePair(c, 0x41));
  EXPECT_EQ(c, 0xD83Du);
  // Every plane-1..16 boundary survives each UTF-8 form.
  for (uint32_t cp : {0x10000u, 0x1F600u, 0x10400u, 0xFFFFFu, 0x10FFFFu}) {
    CodePointToSurrogates(cp, hi, lo);
    const String pair{hi, lo};
    EXPECT_EQ(Utf8ToUnicode(UnicodeToUtf8(pair)), pair);
    // The four-byte form is put together by hand, because the encoder above only produces the
    // six-byte form.
    const std::string four = Bytes({int(0xF0 | (cp >> 18)), int(0x80 | ((cp >> 12) & 0x3F)),
                                    int(0x80 | ((cp >> 6) & 0x3F)), int(0x80 | (cp & 0x3F))});
    EXPECT_EQ(Utf8ToUnicode(four), pair);
  }
}

TEST(TxtCodePage, AnsiIsWindows1252) {
  const std::string bytes = Bytes({0x41, 0x80, 0xE9, 0x9F, 0x81});
  const String text = AnsiToUnicode(bytes);
  // Byte 0x81 has no character in this code page, so it becomes the control U+0081 and turns back
  // into the same byte.
  EXPECT_EQ(text, String(u"A\u20AC\u00E9\u0178\u0081"));
  EXPECT_EQ(UnicodeToAnsi(text), bytes);
  // The surrogate pair counts as one character and gives one question mark, not two.
  EXPECT_EQ(UnicodeToAnsi(u"x\u4E2D\U0001F600y"), "x??y");  // no such characters in 1252
  EXPECT_EQ(AnsiCharOf(u'\u00E9'), 0xE9);
  // Byte 0x80 belongs to the euro sign here, so U+0080 has no byte of its own.
  EXPECT_EQ(AnsiCharOf(u'\u0080'), '?');
  EXPECT_EQ(AnsiCharOf(u'\u20AC'), '?');  // above 255: not a single-byte unit
  EXPECT_EQ(AnsiCharOf(u'a'), 'a');
}

TEST(TxtCodePage, RangesAndOtherPages) {
  const std::string utf8 = Bytes({0x78, 0xC3, 0xA9, 0x79});
  const uint8_t* p = reinterpret_cast<const uint8_t*>(utf8.data());
  EXPECT_EQ(MultiByteToUnicode(p, 4, -2, 100, CP_UTF8), u"x\u00E9y");
  EXPECT_EQ(MultiByteToUnicode(p, 4, 1, 2, CP_UTF8), u"\u00E9");
  EXPECT_EQ(MultiByteToUnicode(p, 4, 1, 0, CP_UTF8), u"");
  EXPECT_EQ(MultiByteToUnicode(p, 4, 0, 4, 99999), u"");  // unknown page
  // The code page route puts a replacement character for a cut sequence, where TryUtf8ToUnicode
  // reports failure.
  EXPECT_EQ(MultiByteToUnicode(p, 4, 1, 1, CP_UTF8), u"\uFFFD");  // cut-off sequence
  TByteDynArray koi = UnicodeToMultiByte(u"\u0416", 1, 1, 20866);
  ASSERT_EQ(koi.size(), 1u);
  EXPECT_EQ(koi[0], 0xF6);
  EXPECT_TRUE(UnicodeToMultiByte(u"abc", 4, 2, CP_ACP).empty());
  // Long texts convert whole.
  const String big(100000, u'\u00E9');
  const TByteDynArray b = UnicodeToMultiByte(big, 1, TextLength(big), CP_ACP);
  ASSERT_EQ(b.size(), big.size());
  EXPECT_EQ(MultiByteToUnicode(b.data(), int32_t(b.size()), 0, int32_t(b.size()), CP_ACP), big);
}

TEST(TxtCase, UpperLower) {
  EXPECT_EQ(UpperCase(u"abc-\u00E9"), u"ABC-\u00C9");
  EXPECT_EQ(LowerCase(u"ABC-\u00C9\u0391"), u"abc-\u00E9\u03B1");
  EXPECT_EQ(UpperCase(u"stra\u00DFe"), u"STRA\u00DFE");  // no expansion of sharp s
  EXPECT_EQ(UpperCase(u"\U00010428"), u"\U00010428");  // beyond the BMP: unit by unit
  EXPECT_EQ(LowerCaseRange(u"ABCDE", 2, 2), u"bc");
  EXPECT_EQ(LowerCaseRange(u"ABCDE", 9, 2), u"");
  // Start 0 is not clamped here and yields nothing, unlike in UnicodeToUtf8. The last argument 0
  // selects upper case, as the next check shows.
  EXPECT_EQ(ChangeCaseRange(u"abc", 0, 2, 0), u"");
  EXPECT_EQ(ChangeCaseRange(u"abc", 2, 100, 0), u"BC");
  EXPECT_EQ(UpperCase(u""), u"");
}

TEST(TxtCase, OrdinalCompare) {
  EXPECT_EQ(CompareCodeUnits(u"abc", u"abd", 1, 1, 3), 'c' - 'd');
  EXPECT_EQ(CompareCodeUnits(u"xabc", u"abc", 2, 1, 3), 0);
  // Units before the text count as 0, also for the most negative start.
  EXPECT_EQ(CompareCodeUnits(u"a", u"a", INT32_MIN, INT32_MIN, 2), 0);
  EXPECT_EQ(CompareCodeUnits(u"a", u"b", INT32_MIN, 1, 1), -'b');
  // The texts agree up to the shorter end, so the difference in length decides: 2 - 3 = -1.
  EXPECT_EQ(CompareUnicodeStrings(u"ab", u"abc", false), -1);
  EXPECT_EQ(CompareUnicodeStrings(u"b", u"abc", false), 1);
  EXPECT_EQ(CompareUnicodeStrings(u"B", u"b", false), 'B' - 'b');
  EXPECT_EQ(CompareUnicodeStrings(u"B", u"b", true), 0);
  EXPECT_LT(CompareUnicodeStrings(u"a", u"B", true), 0);
}

TEST(TxtCaseFold, TableCount) {
  int32_t mapped = 0;
  for (uint32_t c = 0; c <= 0x10FFFF; ++c)
    if (CaseFoldCodePoint(c) != c) ++mapped;
  // Pins the size of the folding table, so an added or lost mapping fails here even if no sample
  // below covers it.
  EXPECT_EQ(mapped, 1055);
  struct Case {
    uint32_t From, To;
  } cases[] = {{'A', 'a'},      {'Z', 'z'},         {0xB5, 0x3BC},     {0x1E9E, 0xDF},  {0x212A, 'k'},
               {0x10400, 0x10428}, {0x10427, 0x1044F}, {0x130, 0x130},  {0x49, 'i'},     {0x3A3, 0x3C3},
               {0x3C2, 0x3C3},  {0xA7AE, 0xA7AE} /* later than 6.1 */, {0x13F8, 0x13F8}, {0x10FFFF, 0x10FFFF}};
  for (const Case& c : cases) EXPECT_EQ(CaseFoldCodePoint(c.From), c.To) << std::hex << c.From;
}

TEST(TxtCaseFold, SameText) {
  struct Case {
    String A, B;
    bool Same;
  } cases[] = {
      {u"Stra\u00DFe", u"STRASSE", false},  {u"\u1E9E", u"\u00DF", true},
      {u"\u212A", u"k", true},              {u"\u0130", u"i", false},
      {u"\U00010400", u"\U00010428", true}, {u"", u"", true},
      {u"abc", u"ABC", true},               {u"abc", u"ABCD", false},
      {String(1, 0xD801), String(1, 0xD801), true},
  };
  // Folding maps one code point to one code point, so sharp s never equals "SS", while its capital
  // form equals the small one.
  for (const Case& c : cases) EXPECT_EQ(SameTextIgnoreCase(c.A, c.B), c.Same) << UnicodeToUtf8(c.A);
}

TEST(TxtCaseFold, CompareRanges) {
  EXPECT_EQ(CompareTextRange(u"Abc", u"aBcd", 1, 1, 3, 4), -1);
  EXPECT_EQ(CompareTextRange(u"", u"hello", 1, 1, INT32_MAX, INT32_MAX), -5);
  // A start of 0 is read as 1 with the count kept. With a shortened count the texts would differ
  // in length.
  EXPECT_EQ(CompareTextRange(u"xABC", u"abc", 2, 0, 3, 3), 0);
  EXPECT_EQ(CompareTextRange(u"abc", u"abd", 1, 1, 3, 3), 'c' - 'd');
  // A start past the end leaves an empty range, and the other count is cut to 2, so the result is
  // 0 - 2.
  EXPECT_EQ(CompareTextRange(u"abc", u"ab", 9, 1, 3, 3), -2);
  // The pair differing in its low surrogate is compared whole.
  EXPECT_EQ(CompareFoldedRange(u"\U00010400", u"\U00010428", 1, 2), 0);
  // U+10401 folds to U+10429, one above U+10428, hence a positive result.
  EXPECT_GT(CompareFoldedRange(u"a\U00010401", u"a\U00010428", 1, 3), 0);
  EXPECT_EQ(CompareFoldedRanges(u"--\U00010400x", u"\U00010428X", 3, 1, 3), 0);
}

TEST(TxtCaseFold, FoldInto) {
  EXPECT_EQ(CaseFoldRange(u"HeLLo \u0391\U00010400", 1, 100), u"hello \u03B1\U00010428");
  EXPECT_EQ(CaseFoldRange(u"ABC", 2, 1), u"b");
  const String big(3000, u'\u0391');
  EXPECT_EQ(CaseFoldRange(big, 1, 3000), String(3000, u'\u03B1'));
  char16_t dest[4] = {};
  int32_t pos = 0;
  // One place left before the limit: the pair is not consumed.
  EXPECT_EQ(CaseFoldInto(u"A\U00010400", 1, 3, dest, 4, pos, 2), 1);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(dest[0], u'a');
  pos = 0;
  // With room for three units the letter and the whole pair fit, and all three units are consumed.
  EXPECT_EQ(CaseFoldInto(u"A\U00010400", 1, 3, dest, 4, pos, 3), 3);
  EXPECT_EQ(pos, 3);
  // A high surrogate whose low half lies outside the range is folded alone.
  pos = 0;
  EXPECT_EQ(CaseFoldInto(u"\U00010400", 1, 1, dest, 4, pos, 4), 1);
  // A high surrogate alone has no mapping, so it comes out unchanged.
  EXPECT_EQ(dest[0], 0xD801);
}

}  // namespace
