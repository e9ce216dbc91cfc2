#include "documents/text/tqTextConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using namespace std::string_literals;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
int32_t Len(const std::string& s) { return static_cast<int32_t>(s.size()); }

// Feeds a converter from a byte string, at most Chunk bytes per fill.
struct TFeed {
  std::string Data;
  size_t Pos = 0;
  int32_t Chunk = 1 << 30;
  void Attach(TCommonConverter& c) {
    c.Reset();
    c.Fill = [this](uint8_t* b, int32_t len, int32_t off, int32_t count) {
      int32_t n = static_cast<int32_t>(std::min<size_t>({static_cast<size_t>(count), Data.size() - Pos,
                                                         static_cast<size_t>(Chunk)}));
      EXPECT_LE(off + n, len);
      std::memcpy(b + off, Data.data() + Pos, static_cast<size_t>(n));
      Pos += static_cast<size_t>(n);
      return n;
    };
  }
};

// Everything the converter delivers, read through a buffer of BufferUnits.
bool ReadAll(TCommonConverter& c, std::u16string& out, int32_t BufferUnits) {
  std::u16string buffer(static_cast<size_t>(BufferUnits), u'\0');
  for (;;) {
    int32_t index = 0;
    bool ok = c.Read(buffer.data(), BufferUnits, index, BufferUnits);
    out.append(buffer, 0, static_cast<size_t>(index));
    if (!ok) return false;
    if (index == 0) return true;
  }
}

TEST(TextConverter, DetectUnicodeTextFlags) {
  const std::string le = "A\0B\0C\0D\0"s;
  const std::string be = "\0A\0B\0C\0D\0E"s;
  struct Case {
    std::string Sample;
    uint16_t Flags;
    TConverterClass Class;
  } cases[] = {
      {le, utLEConstantHigh | utLEVaryingLow, &TUnicodeConverter::Class},
      {"\xFF\xFE"s + le, utLEByteOrderMark, &TUnicodeConverter::Class},
      {"\xFE\xFF"s + be, utBEByteOrderMark, &TBEConverter::Class},
      // Big-endian text without a mark is recognised too, although it has
      // zero bytes (which alone would point to little-endian).
      {be, utBEConstantHigh | utBEVaryingLow, &TBEConverter::Class},
      {"Hello world", 0, &TUTF8Converter::Class},
      {"A\0"s, 0, nullptr},
      {"A", 0, &TUTF8Converter::Class},
      {"", 0, nullptr},
      // CR LF on a unit boundary (0x0A0D) rules UTF-16 out.
      {"ab\r\ncd\r\nef\r\n", 0, &TUTF8Converter::Class},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectUnicodeText(Bytes(c.Sample), Len(c.Sample), 0, Len(c.Sample), 0), c.Flags)
        << testing::PrintToString(c.Sample);
    EXPECT_EQ(DetectConverterClass(Bytes(c.Sample), Len(c.Sample), 0, Len(c.Sample)), c.Class)
        << testing::PrintToString(c.Sample);
  }
  // A mask is ANDed with the result.
  EXPECT_EQ(DetectUnicodeText(Bytes(le), Len(le), 0, Len(le), utLEVaryingLow), utLEVaryingLow);
  // Ranges outside the buffer are cut to it.
  EXPECT_EQ(DetectUnicodeText(Bytes(le), Len(le), -5, 1000, 0), utLEConstantHigh | utLEVaryingLow);
  EXPECT_EQ(TUnicodeConverter::Detect(Bytes(le), Len(le), 0, Len(le)), 2);
  EXPECT_EQ(TBEConverter::Detect(Bytes(le), Len(le), 0, Len(le)), 0);
}

TEST(TextConverter, Utf8Detection) {
  std::string controls199(198, 'a');
  controls199 += '\x01';
  std::string controls201(200, 'a');
  controls201 += '\x01';
  struct Case {
    std::string Sample;
    int32_t Answer;
  } cases[] = {
      {"", 0},
      {"\xEF\xBB\xBF", 2},
      {"plain ascii", 1},
      {"caf\xC3\xA9", 2},
      {"cut \xE2\x82", 2},     // cut off at the end of the sample
      {"bad \xF8\x80", 0},     // lead byte from F8 up
      {"bad \x80", 0},         // continuation in lead position
      {"bad \xC3" "A", 0},     // lead not followed by a continuation
      {controls199, 0},        // 0.005 control bytes or more
      {controls201, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TUTF8Converter::Detect(Bytes(c.Sample), Len(c.Sample), 0, Len(c.Sample)), c.Answer)
        << testing::PrintToString(c.Sample);
}

TEST(TextConverter, Utf8SurrogatePairAcrossCalls) {
  TUTF8Converter* c = static_cast<TUTF8Converter*>(TUTF8Converter::Class.Create());
  TFeed feed{"\xF0\x9F\x98\x80" "A"};
  feed.Attach(*c);
  char16_t one[1];
  int32_t index = 0;
  ASSERT_TRUE(c->Read(one, 1, index, 1));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(one[0], 0xD83D);
  EXPECT_EQ(c->Position.Pending, 1);
  EXPECT_EQ(c->Position.Bytes, 0);
  index = 0;
  ASSERT_TRUE(c->Read(one, 1, index, 1));
  EXPECT_EQ(one[0], 0xDE00);
  EXPECT_EQ(c->Position.Pending, 0);
  EXPECT_EQ(c->Position.Bytes, 4);
  EXPECT_EQ(c->Position.Chars, 2);
  index = 0;
  ASSERT_TRUE(c->Read(one, 1, index, 1));
  EXPECT_EQ(one[0], u'A');
  TRefObject::Free(c);
}

TEST(TextConverter, Utf8DecodingAndFailure) {
  struct Case {
    std::string Data;
    bool Ok;
    std::u16string Text;
  } cases[] = {
      {"\xEF\xBB\xBF" "abc", true, u"abc"},                 // the mark is not text
      {"caf\xC3\xA9 \xE2\x82\xAC", true, u"caf\u00E9 \u20AC"},
      {"\xED\xA0\xBD\xED\xB8\x80", true, u"\xD83D\xDE00"},   // the system's own six-byte form
      {"\xC0\x80", true, std::u16string(1, u'\0')},           // overlong forms pass
      {"ab\xC3", true, u"ab\u0003"},                          // cut off at the end: bits read so far
      {"ab\x80" "cd", false, u"ab"},
      {"ab\xC3" "cd", false, u"ab"},
      {"\xF7\xBF\xBF\xBF", true, u"\uFFFD"},                 // beyond U+10FFFF
  };
  for (const Case& k : cases) {
    TRefPtr<TCommonConverter> c = TRefPtr<TCommonConverter>::Adopt(TUTF8Converter::Class.Create());
    TFeed feed{k.Data};
    feed.Attach(*c);
    std::u16string out;
    EXPECT_EQ(ReadAll(*c, out, 3), k.Ok) << testing::PrintToString(k.Data);
    EXPECT_EQ(out, k.Text) << testing::PrintToString(k.Data);
  }
}

TEST(TextConverter, Utf16ReadersDeliverWholeUnits) {
  // 7 bytes: three whole units and a single byte that is never delivered;
  // a fill of 3 bytes at a time and a 2-unit buffer do not line up with it.
  struct Case {
    TConverterClass Class;
    std::string Data;
    std::u16string Text;
  } cases[] = {
      {&TUnicodeConverter::Class, "a\0b\0\xAC\x20z"s, u"ab\u20AC"},
      {&TUnicodeConverter::Class, "\xFF\xFE" "a\0b\0"s, u"ab"},
      {&TBEConverter::Class, "\0a\0b\x20\xACz"s, u"ab\u20AC"},
      {&TBEConverter::Class, "\xFE\xFF\0a"s, u"a"},
  };
  for (const Case& k : cases) {
    TRefPtr<TCommonConverter> c = TRefPtr<TCommonConverter>::Adopt(k.Class->Create());
    TFeed feed{k.Data};
    feed.Chunk = 3;
    feed.Attach(*c);
    std::u16string out;
    EXPECT_TRUE(ReadAll(*c, out, 2));
    EXPECT_EQ(out, k.Text) << k.Class->Name;
    EXPECT_EQ(c->Position.Chars, static_cast<int64_t>(k.Text.size()));
  }
}

TEST(TextConverter, AnsiIsWindows1252) {
  const std::string data = "\x80 caf\xE9 \x9F\x41";
  EXPECT_EQ(DetectConverterClass(Bytes(data), Len(data), 0, Len(data)), &TAnsiConverter::Class);
  TRefPtr<TCommonConverter> c = TRefPtr<TCommonConverter>::Adopt(TAnsiConverter::Class.Create());
  TFeed feed{data};
  feed.Attach(*c);
  std::u16string out;
  ASSERT_TRUE(ReadAll(*c, out, 4));
  EXPECT_EQ(out, u"\u20AC caf\u00E9 \u0178A");
  // Binary data is not text in any 8-bit encoding.
  const std::string binary = "\x01\x02\x03\x04\x80\x81";
  EXPECT_EQ(DetectConverterClass(Bytes(binary), Len(binary), 0, Len(binary)), nullptr);
}

TEST(TextConverter, Registry) {
  TConverterClass utf8 = &TUTF8Converter::Class;
  EXPECT_EQ(RegisterConverter(utf8), -1);  // registered and enabled
  ASSERT_TRUE(DisableConverter(utf8));
  EXPECT_FALSE(DisableConverter(utf8));  // no enabled entry left
  const std::string ascii = "Hello world";
  EXPECT_EQ(DetectConverterClass(Bytes(ascii), Len(ascii), 0, Len(ascii)), &TAnsiConverter::Class);
  EXPECT_TRUE(EnableConverter(utf8));
  EXPECT_EQ(DetectConverterClass(Bytes(ascii), Len(ascii), 0, Len(ascii)), utf8);
  EXPECT_FALSE(EnableConverter(&TBEConverter::Class));  // never registered
  // Leaving a class out of one detection does not touch the registry.
  EXPECT_EQ(DetectConverterClass(Bytes(ascii), Len(ascii), 0, Len(ascii), utf8), &TAnsiConverter::Class);
  EXPECT_EQ(DetectConverterClass(Bytes(ascii), Len(ascii), 0, Len(ascii)), utf8);
}

TEST(TextConverter, CacheGivesOneInstancePerClass) {
  TConverterCache cache;
  const std::string ascii = "plain";
  TCommonConverter* a = DetectConverter(cache, Bytes(ascii), Len(ascii), 0, Len(ascii));
  TCommonConverter* b = DetectConverter(cache, Bytes(ascii), Len(ascii), 0, Len(ascii));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->GetClass(), &TUTF8Converter::Class);
  TConverterCache other;
  EXPECT_NE(DetectConverter(other, Bytes(ascii), Len(ascii), 0, Len(ascii)), a);
  EXPECT_EQ(DetectConverter(Bytes(ascii), Len(ascii), 0, 0), nullptr);
}

}  // namespace
