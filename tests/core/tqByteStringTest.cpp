/*
 * Tests byte strings and what is built on them: number parsing, line and character scanning,
 * comparison and hashing across encodings, the builder, the separator list and the name=value
 * parser. Offsets and lengths count bytes from 0, except that positions in UTF-16 strings start at
 * 1. Ranges that reach outside the data are generally clipped instead of refused. Failures show up
 * as a caller's default, an empty result or a negative number, so many cases pick a default that
 * no valid input in them produces.
 */
#include "core/text/tqByteString.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TByteString B(std::string_view s) { return TByteString::FromUtf8(s); }

TEST(TxtByteString, SharingAndCopies) {
  TByteString a = B("hello");
  TByteString b = a;
  // Copying shares the storage; SameData tells sharing apart from equal content.
  EXPECT_TRUE(a.SameData(b));
  EXPECT_TRUE(TByteString().SameData(EmptyByteString));
  TByteString c;
  // A copy of the whole range shares the storage too, unless the last argument asks for a separate
  // one, as the next call does.
  a.CopyTo(c, 0, TByteString::MaxRange, false);
  EXPECT_TRUE(c.SameData(a));
  a.CopyTo(c, 0, TByteString::MaxRange, true);
  EXPECT_FALSE(c.SameData(a));
  EXPECT_TRUE(c.Equals(a));
  a.CopyTo(c, 1, 3, false);
  EXPECT_EQ(c.ToUtf8(), "ell");
  // A start past the end empties the target instead of leaving "ell" in it.
  a.CopyTo(c, 9, 3, false);
  EXPECT_TRUE(c.IsEmpty());
  // Shared storage equals only over the whole string.
  EXPECT_TRUE(a.Equals(b, -5, TByteString::MaxRange));
  // The range applies to the argument only: "hello" is compared with "ello", so the shared storage
  // must not short-cut the answer to true.
  EXPECT_FALSE(a.Equals(b, 1, TByteString::MaxRange));
  EXPECT_TRUE(B("ell").Equals(a, 1, 3));
  EXPECT_FALSE(B("ell").Equals(a, 1, 2));
  EXPECT_EQ(a.GetRangeLength(3, 100), 2);
  // A negative start moves to 0 without shortening the length: -4 with length 2 still gives 2.
  EXPECT_EQ(a.GetRangeLength(-4, 2), 2);
  EXPECT_EQ(a.GetRangeLength(7, 2), 0);
  char buf[4] = {};
  // Writing starts at buffer offset 1 of 4, so only three of the four available bytes "ello" fit.
  // At offset 4 there is no room and the result is 0.
  EXPECT_EQ(a.CopyToBuffer(1, 10, buf, 4, 1), 3);
  EXPECT_EQ(std::string(buf + 1, 3), "ell");
  EXPECT_EQ(a.CopyToBuffer(0, 10, buf, 4, 4), 0);
}

TEST(TxtByteString, Setters) {
  TByteString s;
  s.SetStr(u"a\u00E9\U0001F600", 1, 100);
  // The character above U+FFFF is stored as its two surrogates of three bytes each, hence 6 and
  // not 4.
  EXPECT_EQ(s.GetLength(), 1 + 2 + 6);
  EXPECT_EQ(s.ToStr(), u"a\u00E9\U0001F600");
  String part;
  // Offset 1 and length 2 are bytes here and cover just the two-byte character, while the 1 passed
  // to SetStr above was the first character.
  s.GetStr(part, 1, 2);
  EXPECT_EQ(part, u"\u00E9");
  s.SetInt(-123);
  EXPECT_EQ(s.ToUtf8(), "-123");
  s.SetFloat(2.5, 3);
  EXPECT_EQ(s.ToUtf8(), "2.5");
  // Neither trailing zeros nor a bare decimal point are written.
  s.SetFloat(2.0, 3);
  EXPECT_EQ(s.ToUtf8(), "2");
  // Start 1 and count 2 pick the elements 2 and 3. The count 10 in the float call below is cut to
  // the two elements present.
  s.SetIntArray({1, 2, 3, 4}, 1, 2, ',');
  EXPECT_EQ(s.ToUtf8(), "2,3");
  s.SetFloatArray({0.5, 1.25}, 2, 0, 10, ';');
  EXPECT_EQ(s.ToUtf8(), "0.5;1.25");
  TGUID g{0x12AB34CD, 0x0102, 0xBEEF, {1, 2, 3, 4, 5, 6, 0xFE, 0xFF}};
  s.SetGUID(g);
  // The first three fields print as zero-padded numbers and the eight bytes in array order, with a
  // hyphen after the second.
  EXPECT_EQ(s.ToUtf8(), "{12AB34CD-0102-BEEF-0102-03040506FEFF}");
  // Five bytes are asked for from index 2, but only one is left.
  s.SetFromArray({1, 2, 3}, 2, 5);
  EXPECT_EQ(s.GetLength(), 1);
  EXPECT_EQ(s.GetByte(0), 3);
  s.SetFromArray({1, 2, 3}, 3, 5);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(TxtByteString, IntegerParsing) {
  // The value -7 marks a rejected text. Leading blanks and control characters are skipped, but a
  // trailing blank, a gap after the sign, a sign without digits and an overflow are all refused.
  struct Case {
    const char* Text;
    int32_t Value;
  } cases[] = {
      {"2147483647", 2147483647}, {"2147483648", -7},  {"-2147483648", INT32_MIN}, {"-2147483649", -7},
      {"12x", -7},                {"", -7},            {" +5", 5},                 {"\b-5", -5},
      {"+", -7},                  {"- 5", -7},         {"007", 7},                 {"99999999999", -7},
      {"1 ", -7},
  };
  for (const Case& c : cases) EXPECT_EQ(B(c.Text).ToIntDef(-7), c.Value) << c.Text;
  EXPECT_EQ(B("x123y").ToIntDef(-1, 1, 3), 123);
  EXPECT_EQ(B("123").ToInt(), 123);
  EXPECT_EQ(B("9223372036854775807").ToInt64Def(-1), INT64_MAX);
  EXPECT_EQ(B("-9223372036854775807").ToInt64Def(-1), -INT64_MAX);
  // The 64-bit parser accepts magnitudes up to INT64_MAX only, so the lowest value gives the
  // default, whereas the 32-bit parser above does take INT32_MIN.
  EXPECT_EQ(B("-9223372036854775808").ToInt64Def(-1), -1);
  EXPECT_EQ(B("9223372036854775808").ToInt64Def(-1), -1);
}

TEST(TxtByteString, FloatAndHexParsing) {
  // The value -9 marks a rejected text. An exponent needs digits, while a lone point reads as 0.
  struct Case {
    const char* Text;
    double Value;
  } cases[] = {
      {"1.5e2", 150}, {"1e", -9}, {"1.2.3", -9}, {"-0.25", -0.25}, {"", -9},  {".", 0},
      {"3", 3},       {"2.5E-1", 0.25}, {"1e+3", 1000}, {"1x", -9}, {"1e2147483647", -9}, {"12.0", 12},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(B(c.Text).ToFloatDef(-9), c.Value) << c.Text;
  // A well-formed number that is too large becomes infinity, unlike the huge exponent in the
  // table, which is refused.
  EXPECT_TRUE(std::isinf(B("1e400").ToFloat()));
  // Decimal texts read as the nearest double, exactly.
  EXPECT_EQ(B("0.3").ToFloat(), 0.3);
  EXPECT_EQ(B("99999999999999999999").ToFloat(), 1e20);
  EXPECT_EQ(B("-123.456e-2").ToFloat(), -1.23456);
  EXPECT_EQ(B("1aF").HexToIntDef(7), 431u);
  EXPECT_EQ(B("12G").HexToIntDef(7), 7u);
  // An empty hex text is 0, not the default; only a bad digit brings the default.
  EXPECT_EQ(B("").HexToIntDef(7), 0u);
  EXPECT_EQ(B("123456789").HexToInt(), 0x23456789u);  // older digits shift out
  EXPECT_TRUE(B("1").IsTrue());
  // Only the single character "1" is true, not any non-zero number.
  EXPECT_FALSE(B("11").IsTrue());
  EXPECT_FALSE(B("0").ToBoolDef(true));
  EXPECT_TRUE(B("1").ToBoolDef(false));
  // Neither "0" nor "1", so the default decides.
  EXPECT_TRUE(B("x").ToBoolDef(true));
  EXPECT_TRUE(B("1").ToBoolDef(true, -1, 1));
}

TEST(TxtByteString, Lines) {
  // CR LF and LF CR are one break; CR CR and LF LF are two.
  const TByteString text = B("a\r\nbb\n\rc\r\rd\n\ne");
  std::vector<std::string> lines;
  int32_t start = 0, length = 0;
  // Fills in the length of the line at start. NextLine then steps over one break and updates both:
  // (0, 1) becomes (3, 2), then (7, 1), then the empty line (9, 0).
  ASSERT_TRUE(text.GetLineLength(start, length));
  lines.emplace_back(text.ToUtf8().substr(size_t(start), size_t(length)));
  while (text.NextLine(start, length)) lines.emplace_back(text.ToUtf8().substr(size_t(start), size_t(length)));
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "bb", "c", "", "d", "", "e"}));
  // A start at the very end is no line, which is what ends a scan.
  EXPECT_FALSE(text.GetLineLength(text.GetLength(), length));
  const TCharSet digits = MakeCharSet("0123456789");
  const TByteString n = B("ab12cd");
  // SkipToSet stops at the first digit and SkipSet at the first other byte; with no match the
  // result is the text's length, 6.
  EXPECT_EQ(n.SkipToSet(0, digits), 2);
  EXPECT_EQ(n.SkipSet(2, digits), 4);
  EXPECT_EQ(n.SkipToSet(4, digits), 6);
  // The negative start is taken as 0, where "a" is no digit, so nothing is skipped.
  EXPECT_EQ(n.SkipSet(-3, digits), 0);
}

TEST(TxtByteString, CompareAndHashAcrossForms) {
  // The literal is split because B and C would otherwise be read as more hex digits of the escape.
  const TByteString upper = B("\xC3\x84" "BC");  // ÄBC
  EXPECT_EQ(upper.CompareStrIgnoreCase(u"\u00E4bc"), 0);
  EXPECT_NE(upper.CompareStr(u"\u00E4bc"), 0);
  // Hashes of the byte form and the UTF-16 form must agree, or a key stored in one form could not
  // be found by the other.
  EXPECT_EQ(upper.HashIgnoreCase(), HashStrIgnoreCase(u"\u00E4bc"));
  EXPECT_EQ(upper.HashIgnoreCase(), B("\xC3\xA4" "bc").HashIgnoreCase());
  EXPECT_NE(upper.Hash(), B("\xC3\xA4" "bc").Hash());
  // A character above U+FFFF, in CESU form, 4-byte form and UTF-16.
  const TByteString cesu = B("\xED\xA0\x81\xED\xB0\x80");  // U+10400 Deseret capital
  const TByteString four = B("\xF0\x90\x90\x80");
  // Six bytes against four: comparing works on decoded characters, not on bytes.
  EXPECT_EQ(cesu.Compare(four), 0);
  EXPECT_EQ(cesu.Hash(), four.Hash());
  EXPECT_EQ(cesu.CompareStr(u"\U00010400"), 0);
  // U+10428 is the small letter of U+10400, so folding has to work above U+FFFF as well.
  EXPECT_EQ(four.CompareStrIgnoreCase(u"\U00010428"), 0);
  EXPECT_EQ(four.HashIgnoreCase(), HashStrIgnoreCase(u"\U00010428"));
  EXPECT_EQ(cesu.Hash(), HashCodePoint(0, 0x10400));
  // Order and lengths.
  EXPECT_LT(B("abc").Compare(B("abd")), 0);
  // When one string is the start of the other, the shorter one comes first.
  EXPECT_EQ(B("ab").Compare(B("abc")), -1);
  EXPECT_EQ(B("abc").Compare(B("ab")), 1);
  EXPECT_EQ(B("b").Compare(B("xbx"), 1, 1), 0);
  EXPECT_EQ(B("ABC").CompareIgnoreCase(B("xabcx"), 1, 3), 0);
  // Position 2 of "abc" is "b", since UTF-16 positions start at 1. In the next line the byte range
  // (1, 9) is cut to "c".
  EXPECT_EQ(B("bc").CompareStrRange(0, 2, u"abc", 2, 2), 0);
  EXPECT_EQ(B("bc").CompareStrRange(1, 9, u"abc", 3, 1), 0);
  EXPECT_EQ(B("xBC").CompareStrRangeIgnoreCase(1, 5, u"abc", 2, 2), 0);
  EXPECT_EQ(B("").CompareStr(u""), 0);
  // Offsets into a raw buffer start at 0: bytes 1 to 3 of the four are "abc".
  EXPECT_EQ(B("abc").CompareBuffer("zabc", 4, 1, 3), 0);
  // Invalid sequences compare as -1 and are skipped by the folding hash.
  EXPECT_LT(B("\x80").Compare(B("a")), 0);
  EXPECT_EQ(B("a\x80" "b").HashIgnoreCase(), B("ab").HashIgnoreCase());
  EXPECT_EQ(B("hello").Hash(1, 3), B("ell").Hash());
}

TEST(TxtByteString, DecodeChar) {
  // Advance is how far the position must move. A surrogate pair joins into one character, 0x10000
  // + (0x3D << 10) + 0x200 = 0x1F600, while a lone surrogate is returned as it is after 3 bytes.
  struct Case {
    std::string Bytes;
    int32_t Value, Advance;
  } cases[] = {
      {"\xED\xA0\xBD\xED\xB8\x80", 0x1F600, 6},
      {"\xED\xA0\xBD" "A", 0xD83D, 3},
      {"\xED\xA0\xBD", 0xD83D, 3},
      {"A", 'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\x80\x80\x80" "A", -1, 3},  // stray continuation bytes skipped together
      {"\xFE\x80" "A", -1, 2},
      {"\xE2\x82", -1, 2},          // cut off
      {"\xE2\x41\x41", -1, 1},      // position stays at the bad byte
      {"\xF8\x88\x80\x80\x80", 0x200000, 5},
  };
  for (const Case& c : cases) {
    int32_t pos = 0;
    EXPECT_EQ(DecodeUtf8Char(reinterpret_cast<const uint8_t*>(c.Bytes.data()), int32_t(c.Bytes.size()), pos),
              c.Value);
    // Even the invalid cases move by at least one byte, so a loop over a damaged text still gets
    // to its end.
    EXPECT_EQ(pos, c.Advance);
  }
  int32_t pos = 5;
  EXPECT_EQ(DecodeUtf8Char(reinterpret_cast<const uint8_t*>("ab"), 2, pos), -1);
  // A position outside the buffer is left alone, so a loop has to check its bounds and cannot rely
  // on progress here.
  EXPECT_EQ(pos, 5);
}

TEST(TxtByteString, Builder) {
  TByteStringBuilder b;
  EXPECT_EQ(b.InsertStr(-1, u"world"), 0);
  // Data is the reserved storage, not the text: 5 bytes are in use. GetLength gives the used part.
  EXPECT_EQ(b.Data.size(), 16u);
  EXPECT_EQ(b.InsertStr(0, u"hello "), 0);
  // Each insert returns the offset where the new text begins; this one follows the 11 bytes of
  // "hello world".
  EXPECT_EQ(b.AppendByte('!'), 11);
  EXPECT_EQ(b.InsertInt(1000, -42), 12);  // past the end: at the end
  EXPECT_EQ(b.InsertHex(-1, 0x1AB, 4), 15);
  // The text is now 19 bytes long, which no longer fits in 16.
  EXPECT_EQ(b.Data.size(), 32u);
  EXPECT_EQ(b.InsertFloat(-1, 1.25, 4), 19);
  EXPECT_EQ(b.InsertInt64(-1, INT64_MIN), 23);
  String s;
  b.GetStr(s, 0, 12);
  EXPECT_EQ(s, u"hello world!");
  EXPECT_EQ(b.Delete(13, 3), 3);  // "420" of "-42" and "01AB"
  EXPECT_EQ(b.Delete(99, 3), 0);
  EXPECT_EQ(b.Delete(0, 0), 0);
  // A gap at the end after a delete reads as zeros, whatever was there.
  const int32_t len = b.GetLength();
  EXPECT_EQ(b.InsertGap(-1, 3, 0), len);
  EXPECT_EQ(b.Data[size_t(len)], 0);
  // Takes the zeros out again so that they do not show up in the final text.
  b.Delete(len, 3);
  EXPECT_EQ(b.InsertGap(0, 2, 'x'), 0);
  TByteString out;
  b.MoveTo(out);
  EXPECT_EQ(out.ToUtf8(), "xxhello world!-1AB1.25-9223372036854775808");
  EXPECT_EQ(b.GetLength(), 0);
  // Moving out leaves the builder without storage, and it can be filled again at once.
  EXPECT_TRUE(b.Data.empty());
  // Ten digits are more than a 32-bit value has, so zeros fill the front: "000000ABCD". Offset 6
  // below therefore begins at "ABCD".
  b.InsertHex(-1, 0xABCD, 10);
  b.InsertString(-1, B("zxyz"), 1, 2);
  TByteDynArray bytes;
  b.GetBytes(bytes, 6, 100);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ABCDxy");
  TByteStringBuilder g;
  // An empty gap past the end reports the clipped position, 0, and adds nothing.
  EXPECT_EQ(g.InsertGap(5, 0, -1), 0);
  EXPECT_EQ(g.GetLength(), 0);
}

TEST(TxtCommaList, Fields) {
  TCommaList c;
  c.Init(B("a,,b"), ',');
  EXPECT_EQ(c.GetCount(), 3);
  String s;
  // An empty field gives the default just as a missing one would.
  c.GetStrDef(s, 1, u"dflt");
  EXPECT_EQ(s, u"dflt");
  c.GetStr(s, 2);
  EXPECT_EQ(s, u"b");
  int32_t start = -1, length = -1;
  EXPECT_FALSE(c.GetFieldRange(3, start, length));
  // For an index past the last field the range is empty at the text's end, so it remains usable
  // despite the false result.
  EXPECT_EQ(start, 4);
  EXPECT_EQ(length, 0);
  EXPECT_FALSE(c.GetFieldRange(-1, start, length));
  EXPECT_EQ(start, 0);
  TCommaList whole;
  whole.Init(B("abc"), ',');
  TByteString f;
  whole.GetField(f, 0);
  // A text without separators is handed out as the shared whole, not copied.
  EXPECT_TRUE(f.SameData(whole.Text));
  whole.GetField(f, 1);
  EXPECT_TRUE(f.SameData(EmptyByteString));
  TCommaList nums;
  nums.InitStr(u"12;x;2.5;1;", ';');
  // The closing separator opens a fifth, empty field.
  EXPECT_EQ(nums.GetCount(), 5);
  EXPECT_EQ(nums.GetInt(0, -1), 12);
  EXPECT_EQ(nums.GetInt(1, -1), -1);
  EXPECT_DOUBLE_EQ(nums.GetFloat(2, -1), 2.5);
  EXPECT_TRUE(nums.GetBool(3, false));
  EXPECT_TRUE(nums.GetBool(4, true));
  TCommaList empty;
  empty.Init(TByteString(), ',');
  // An empty text has no fields at all, not one empty field.
  EXPECT_EQ(empty.GetCount(), 0);
  TCommaList from;
  from.InitFrom(B("key=a=b"), 3, '=');
  // Separators are recorded from offset 3 on, that position included: 3 and 5, hence three fields.
  // Earlier ones would be left inside the first field.
  EXPECT_EQ(from.GetCount(), 3);
  EXPECT_EQ(from.GetSeparator(0), 3);
  from.GetStr(s, 0);
  EXPECT_EQ(s, u"key");
  from.InitFrom(B("abc"), 3, '=');
  EXPECT_EQ(from.GetCount(), 1);
  // Any negative start records every separator, as Init does.
  for (const int32_t start : {-1, -2, -100, INT32_MIN}) {
    from.InitFrom(B("a=b"), start, '=');
    EXPECT_EQ(from.GetCount(), 2) << start;
    EXPECT_EQ(from.GetSeparator(0), 1) << start;
  }
}

TEST(TxtCommaList, PackedAndArrayModes) {
  struct Case {
    std::string Text;
    bool Packed;
  } cases[] = {
      {"a,b,c,d,e,f", true},                       // 5 separators
      {"a,b,c,d,e,f,g", false},                    // 6 separators
      {std::string(63, 'x') + ",y", false},         // a separator at 63
      {std::string(62, 'x') + ",y", true},
  };
  for (const Case& c : cases) {
    TCommaList l;
    l.Init(B(c.Text), ',');
    // A negative Packed marks the packed mode, which holds up to five separators, each below
    // offset 63. Otherwise the offsets are kept in Positions.
    EXPECT_EQ(l.Packed < 0, c.Packed) << c.Text;
    EXPECT_EQ(l.Positions.empty(), c.Packed) << c.Text;
    // Every field reads back the same in either mode.
    size_t from = 0;
    for (int32_t i = 0; i < l.GetCount(); ++i) {
      // Splits the text a second time by plain searching, so the expected field does not depend on
      // the list.
      size_t to = c.Text.find(',', from);
      if (to == std::string::npos) to = c.Text.size();
      String s;
      l.GetStr(s, i);
      EXPECT_EQ(UnicodeToUtf8(s), c.Text.substr(from, to - from));
      from = to + 1;
    }
  }
  TCommaList many;
  std::string text;
  for (int i = 0; i < 40; ++i) text += "f,";
  many.Init(B(text), ',');
  EXPECT_EQ(many.GetCount(), 41);
  // The separators sit at the odd offsets, the last at 2 * 39 + 1 = 79.
  EXPECT_EQ(many.GetSeparator(39), 79);
  EXPECT_EQ(many.GetSeparator(40), -1);
}

TEST(TxtByteString, PListParser) {
  TPListParser p;
  // The order of adding fixes the slot of each value: name 0, id 1, type 2, range 3.
  for (const char16_t* n : {u"name", u"id", u"type", u"range"}) p.AddName(n, 0);
  TByteStringList values;
  // Parse must drop this entry and leave one slot per name, empty where the text has no value.
  values.Add(B("stale"));
  EXPECT_EQ(p.Parse(values, B("name = x ; id = 3"), '=', ';'), 2);
  ASSERT_EQ(values.GetCount(), 4);
  EXPECT_EQ(values.Get(0).ToUtf8(), "x");
  EXPECT_EQ(values.Get(1).ToUtf8(), "3");
  EXPECT_TRUE(values.Get(2).IsEmpty());
  // A failure returns the complement of the byte offset, here of "name" at 6. Names have to follow
  // the order in which they were added, though one may repeat.
  EXPECT_EQ(p.Parse(values, B("id=3; name=x"), '=', ';'), ~6);
  EXPECT_EQ(values.Get(1).ToUtf8(), "3");  // stored before the failure
  // Counts the pairs read, not the distinct names. Case is ignored, the later value wins, and an
  // empty value is allowed.
  EXPECT_EQ(p.Parse(values, B("NAME=a;name=b;range="), '=', ';'), 3);
  EXPECT_EQ(values.Get(0).ToUtf8(), "b");
  EXPECT_TRUE(values.Get(3).IsEmpty());
  // After a separator another name is expected; the blanks are skipped and the parse fails at the
  // end, offset 9.
  EXPECT_EQ(p.Parse(values, B("name=a;  "), '=', ';'), ~9);
  // The complement keeps a failure at offset 0 (-1) apart from an empty text, which succeeds with
  // 0 pairs.
  EXPECT_EQ(p.Parse(values, B("bogus=1"), '=', ';'), ~0);
  EXPECT_EQ(p.Parse(values, B(""), '=', ';'), 0);
}

TEST(TxtByteString, ListAndWriteInt) {
  TByteStringList l;
  EXPECT_EQ(l.GetCount(), 0);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(l.Add(B("x")), i);
  // Items is reserved storage as well: 17 entries are in use, as the returned indexes show.
  EXPECT_EQ(l.Items.size(), 32u);
  uint8_t buf[8] = {};
  EXPECT_EQ(WriteIntToBuffer(-123, buf, 8, 2, 8), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 2, 4), "-123");
  // Five digits do not fit in the four bytes left, so the result is the needed size negated. In
  // the next line the last argument sets the limit.
  EXPECT_EQ(WriteIntToBuffer(12345, buf, 8, 4, 8), -5);
  EXPECT_EQ(WriteIntToBuffer(12345, buf, 8, 0, 4), -5);
}

}  // namespace
