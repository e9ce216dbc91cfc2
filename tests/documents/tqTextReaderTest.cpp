#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/io/tqStream.h"
#include "documents/ini/tqIniScanner.h"
#include "documents/text/tqTextReader2.h"
#include "documents/text/tqTextScanner.h"

namespace {

using namespace std::string_literals;

TRefPtr<TStringStream> StreamOf(const std::string& bytes) { return MakeRef<TStringStream>(bytes); }

// A reader over the stream, set up the way the XML loader does it.
TRefPtr<TStreamReader> OpenReader(TStream* s) {
  auto r = MakeRef<TStreamReader>();
  r->SetStream(s);
  if (!r->SetConverter(r->DetectConverter(), TTextPosition{})) return nullptr;
  return r;
}

std::u16string ReadAllText(TCustomReader& r, int32_t BufferUnits = 100) {
  std::u16string out, buffer(static_cast<size_t>(BufferUnits), u'\0');
  for (;;) {
    int32_t index = 0;
    bool ok = r.ReadText(buffer.data(), BufferUnits, index, BufferUnits);
    out.append(buffer, 0, static_cast<size_t>(index));
    if (!ok || index == 0) return out;
  }
}

std::string Utf16LE(const std::u16string& s, bool mark) {
  std::string out = mark ? "\xFF\xFE" : "";
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// ---- ScanIniValue ------------------------------------------------------------

TEST(IniScanner, ScanIniValue) {
  struct Case {
    std::string Text;
    std::u16string Expected;
  } cases[] = {
      {"[main]\r\nMinorVersion = 3 \r\n", u"3"},
      {"[Main]\r\nminorversion=7\r\n", u"7"},
      {"[main]\nOther=1\nMinorVersion=12", u"12"},
      {"\xEF\xBB\xBF[main]\r\nMinorVersion=4\r\n", u"4"},
      {"[other]\r\nMinorVersion=3\r\n", u"def"},
      {"[main]\r\nFoo=1\r\n[next]\r\nMinorVersion=2\r\n", u"def"},
      {"[x]\r\nMinorVersion=5\r\n[main]\r\nFoo=1\r\n", u"def"},  // [main] last, without the key
      {"[ main ]\r\nMinorVersion=3\r\n", u"def"},
      {"[main]\r\nMinorVersion\r\nOther=1\r\n", u""},
      // With LF line ends too, a key without "=" is empty: the next line is
      // not its value.
      {"[main]\nMinorVersion\nOther=1\n", u""},
      {"[main]\r\nMinorVersionX=9\r\nMinorVersion=1", u"1"},
      {"[main]\r\nMinorVersion=", u""},
      {"[main]\r\nMinorVersion", u"def"},  // the text ends before a value begins
      {"", u"def"},
      {"[a", u"def"},
  };
  for (const Case& c : cases) {
    auto s = StreamOf(c.Text);
    String result;
    ScanIniValue(result, s.get(), u"main", u"MinorVersion", u"def");
    EXPECT_EQ(result, c.Expected) << testing::PrintToString(c.Text);
  }
}

TEST(IniScanner, ReadsFromTheStreamPositionAcrossBuffers) {
  // The value lies across the scanner's 1024-character refill and the stream
  // is scanned from its position, not from its start.
  std::string text = "[main]\r\nMinorVersion=0\r\n";
  std::string body = "[main]\r\n; " + std::string(1000, 'x') + "\r\nMinorVersion=";
  std::string value(40, '7');
  text += body + value + "\r\n";
  auto s = StreamOf(text);
  s->SetPosition(24);
  String result;
  ScanIniValue(result, s.get(), u"main", u"MinorVersion", u"def");
  EXPECT_EQ(result, String(value.begin(), value.end()));
  EXPECT_EQ(s->RefCount(), 1);  // not freed by the lookup
}

TEST(TextScanner, TokenAcrossRefills) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += static_cast<char>('a' + i % 26);
  text += "!tail";
  auto s = StreamOf(text);
  TRefPtr<TTextScanner> scanner = TRefPtr<TTextScanner>::Adopt(
      new TTextScanner(new TAsciiTextReader(s.get(), false, 16), true, 16));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(scanner->Next());
  scanner->BeginToken();
  ASSERT_TRUE(scanner->SkipUntil(MakeCharSet("!")));
  String token;
  scanner->EndToken(token);
  EXPECT_EQ(token, String(text.begin() + 5, text.begin() + 100));
  EXPECT_EQ(scanner->Current(), u'!');
  scanner->BeginToken();
  EXPECT_FALSE(scanner->SkipUntil(MakeCharSet("#")));
  scanner->EndToken(token);
  EXPECT_EQ(token, u"!tail");
  EXPECT_EQ(scanner->Current(), 0);
  EXPECT_FALSE(scanner->Next());
  // Bytes are characters of the same code.
  auto high = StreamOf("\xE9");
  TRefPtr<TTextScanner> h = TRefPtr<TTextScanner>::Adopt(CreateIniScanner(high.get(), false));
  EXPECT_EQ(h->Current(), 0xE9);
}

// ---- TStreamReader -------------------------------------------------------------

TEST(StreamReader, DecodesEveryEncodingToTheSameText) {
  const std::u16string text = u"<a b=\"\u00E9\u20AC\">x\U0001F600y</a>";
  const std::string utf8 = "<a b=\"\xC3\xA9\xE2\x82\xAC\">x\xF0\x9F\x98\x80y</a>";
  std::string be = "\xFE\xFF";
  for (char16_t c : text) {
    be += static_cast<char>(c >> 8);
    be += static_cast<char>(c & 0xFF);
  }
  for (const std::string& data : {utf8, "\xEF\xBB\xBF" + utf8, Utf16LE(text, true), be}) {
    auto s = StreamOf(data);
    auto r = OpenReader(s.get());
    ASSERT_TRUE(r) << testing::PrintToString(data);
    EXPECT_EQ(ReadAllText(*r, 3), text) << r->Converter()->GetClass()->Name;
  }
  // Nothing to read: no converter, no text.
  auto empty = StreamOf("");
  EXPECT_FALSE(OpenReader(empty.get()));
}

TEST(StreamReader, SwitchesConverterWhereUtf8StopsFitting) {
  // The sample is plain ASCII, so UTF-8 is chosen; at byte 600 the text turns
  // out to be Windows-1252 and the reader goes on with that converter.
  std::string data(600, 'a');
  data += "caf\xE9 \x80";
  auto s = StreamOf(data);
  auto r = OpenReader(s.get());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Converter()->GetClass(), &TUTF8Converter::Class);
  std::u16string expected(600, u'a');
  expected += u"caf\u00E9 \u20AC";
  EXPECT_EQ(ReadAllText(*r, 64), expected);
  EXPECT_EQ(r->Converter()->GetClass(), &TAnsiConverter::Class);
  EXPECT_EQ(r->Position.Chars, static_cast<int64_t>(expected.size()));
  // The switch is the reader's own: the registry still holds UTF-8 enabled.
  EXPECT_EQ(RegisterConverter(&TUTF8Converter::Class), -1);
}

TEST(StreamReader, Seek) {
  std::u16string text;
  for (int i = 0; i < 70000; ++i) text += static_cast<char16_t>(u'A' + i % 26);
  text += u"\u00E9nd";
  std::string utf8;
  for (char16_t c : text) utf8 += c < 0x80 ? std::string(1, static_cast<char>(c)) : "\xC3\xA9"s;
  auto s = StreamOf(utf8);
  auto r = OpenReader(s.get());
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->Seek(69999));
  char16_t buf[4];
  int32_t index = 0;
  ASSERT_TRUE(r->ReadText(buf, 4, index, 4));
  EXPECT_EQ(std::u16string(buf, 4), text.substr(69999, 4));
  // Backwards restarts from the beginning.
  ASSERT_TRUE(r->Seek(2));
  index = 0;
  ASSERT_TRUE(r->ReadText(buf, 4, index, 2));
  EXPECT_EQ(std::u16string(buf, 2), u"CD");
  // Beyond the end: fails and the reader stays where it was.
  const TTextPosition before = r->Position;
  EXPECT_FALSE(r->Seek(static_cast<int64_t>(text.size()) + 1));
  EXPECT_EQ(r->Position, before);
  index = 0;
  ASSERT_TRUE(r->ReadText(buf, 4, index, 2));
  EXPECT_EQ(std::u16string(buf, 2), u"EF");
  ASSERT_TRUE(r->Seek(static_cast<int64_t>(text.size())));
  index = 0;
  ASSERT_TRUE(r->ReadText(buf, 4, index, 4));
  EXPECT_EQ(index, 0);
}

TEST(StreamReader, ReportsEveryRawRead) {
  std::string data(100000, 'z');
  auto s = StreamOf(data);
  auto r = MakeRef<TStreamReader>();
  r->SetStream(s.get());
  int calls = 0;
  int64_t last = 0;
  r->OnRead = [&](TStream* stream, int64_t position, int64_t size) {
    EXPECT_EQ(stream, s.get());
    EXPECT_EQ(size, 100000);
    EXPECT_GE(position, last);
    last = position;
    ++calls;
  };
  ASSERT_TRUE(r->SetConverter(r->DetectConverter(), TTextPosition{}));
  EXPECT_EQ(ReadAllText(*r, 4096).size(), data.size());
  EXPECT_GE(calls, 4);
  EXPECT_EQ(last, 100000);
}

TEST(StreamReader, ReadersOnSeveralThreadsDoNotShareState) {
  // Each thread detects and reads its own encoding again and again; shared
  // sample buffers or converter instances would mix them up.
  const std::u16string text = u"preset \u00E9\u00E8 " + std::u16string(300, u'q');
  std::string utf8 = "preset \xC3\xA9\xC3\xA8 " + std::string(300, 'q');
  const std::string inputs[] = {utf8, Utf16LE(text, true), Utf16LE(text, false), "\xEF\xBB\xBF" + utf8};
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto s = StreamOf(inputs[t]);
        auto r = OpenReader(s.get());
        if (!r || ReadAllText(*r, 37) != text) ++failures[static_cast<size_t>(t)];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
