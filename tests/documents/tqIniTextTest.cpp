// The text form of the settings document: tokenizer, parser, writers, the
// stream reader and the escaped one-line form.
#include <gtest/gtest.h>

#include <string>

#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "documents/ini/tqIniInterfaces.h"
#include "tests/documents/IniTestSupport.h"

namespace {

using initest::Parse;
using initest::Written;

TByteString Bytes(const std::string& s) { return TByteString::FromUtf8(s); }

std::string Str(const TByteString& b) { return b.ToUtf8(); }

}  // namespace

// Each line goes to its own parser state, and one NextToken call must classify it. An equals sign
// wins over the keywords, so "object = 3" and "end=1" are values, and only the first one splits,
// so "a=b=c" has the value "b=c". A keyword must be a whole word: "objects" and "ending" are
// plain. Objects split at the last colon, so "a:b:C" is named "a:b" with class "C". A line that
// starts with "=" has no name and stays plain, as does "[open" without its closing bracket.
TEST(IniTokenizerTest, LineKinds) {
  struct Case {
    const char* Line;
    int32_t Kind;
    const char* Name;
    const char* Value;
  } cases[] = {
      {"  key  =  some value  ", iniValue, "key", "some value"},
      {"key=", iniValue, "key", ""},
      {"key=   ", iniValue, "key", ""},
      {"=x", iniPlain, "", "=x"},
      {"; note", iniPlain, "", "; note"},
      {"   plain text  ", iniPlain, "", "plain text"},
      {"", iniPlain, "", ""},
      {"[ Main ] trailing", iniSection, "Main", ""},
      {"[]", iniSection, "", ""},
      {"[open", iniPlain, "", "[open"},
      {"Object First : Second", iniObject, "First", "Second"},
      {"object a:b:C", iniObject, "a:b", "C"},
      {"object :Second", iniObject, "", "Second"},
      {"object", iniObject, "", ""},
      {"object=3", iniValue, "object", "3"},
      {"object = 3", iniValue, "object", "3"},
      {"objects", iniPlain, "", "objects"},
      {"END", iniEnd, "", ""},
      {"end of block", iniEnd, "", ""},
      {"ending", iniPlain, "", "ending"},
      {"end=1", iniValue, "end", "1"},
      {"a=b=c", iniValue, "a", "b=c"},
      {"\tname\t=\tv\t", iniValue, "name", "v"},
  };
  for (const Case& c : cases) {
    TIniParserParams p;
    p.SetText(Bytes(c.Line));
    EXPECT_EQ(p.NextToken(), c.Kind) << c.Line;
    EXPECT_EQ(Str(p.NameBytes()), c.Name) << c.Line;
    EXPECT_EQ(Str(p.ValueBytes()), c.Value) << c.Line;
    // One token has to use up the whole line, including text that is dropped, such as "trailing"
    // after "[ Main ]". Otherwise the rest would come back as a line of its own.
    EXPECT_EQ(p.Position, p.TextEnd) << c.Line;
  }
}

TEST(IniTokenizerTest, LineEndsAndIndent) {
  TIniParserParams p;
  // Both two-character breaks, CR LF and LF CR, count as one, so no empty line appears between b
  // and c. The last line has no break at all and reports leEndOfText.
  p.SetText(Bytes("  a=1\r\nb\n\rc\rd\ne"));
  struct Step {
    int32_t Indent, LineEnd;
    const char* Value;
  } steps[] = {{2, leCrLf, "1"}, {0, leLfCr, "b"}, {0, leCr, "c"}, {0, leLf, "d"}, {0, leEndOfText, "e"}};
  for (const Step& s : steps) {
    p.NextToken();
    // Indent counts the blanks before the text: the first line starts with two spaces, the others
    // with none.
    EXPECT_EQ(p.Indent, s.Indent);
    EXPECT_EQ(p.LineEnd, s.LineEnd);
    EXPECT_EQ(Str(p.ValueBytes()), s.Value);
  }
  EXPECT_EQ(p.Position, p.TextEnd);
}

TEST(IniParserTest, LastLineWithAndWithoutLineEnd) {
  for (const char* text : {"a=1", "a=1\r\n"}) {
    TRefPtr<TIniFile> doc = Parse(text);
    ASSERT_EQ(doc->Count(), 1) << text;
    EXPECT_EQ(TIniList::ReadString(doc.get(), u"a", u""), u"1");
  }
  // The second break closes an empty line, which is kept as an item, hence two. The end of the
  // text after that break adds no third item, and this lets the writer give back exactly the same
  // bytes.
  TRefPtr<TIniFile> doc = Parse("a=1\r\n\r\n");
  ASSERT_EQ(doc->Count(), 2);
  EXPECT_EQ(Written(doc.get()), "a=1\r\n\r\n");
}

TEST(IniParserTest, LfAndCrAloneAreReadAsLines) {
  for (const char* text : {"[S]\na=1\nb=2\n", "[S]\ra=1\rb=2\r", "[S]\r\na=1\r\nb=2\r\n"}) {
    TRefPtr<TIniFile> doc = Parse(text);
    // The kind of line break is not kept in the document. All three inputs are written back with
    // CR LF.
    EXPECT_EQ(Written(doc.get()), "[S]\r\na=1\r\nb=2\r\n");
  }
}

TEST(IniParserTest, RepeatedAndEmptySectionHeaders) {
  // Section names match without regard to case, so "[a]" reopens "[A]" and c=1 is added behind
  // a=1, ahead of "[B]" in the written text. Headers with an empty name never match each other,
  // and each "[]" starts a section of its own.
  TRefPtr<TIniFile> doc = Parse("[A]\r\na=1\r\n[B]\r\nb=1\r\n[a]\r\nc=1\r\n[]\r\nx=1\r\n[]\r\ny=1\r\n");
  EXPECT_EQ(Written(doc.get()), "[A]\r\na=1\r\nc=1\r\n[B]\r\nb=1\r\n[]\r\nx=1\r\n[]\r\ny=1\r\n");
  // Index 2 is the first "[]" section, after A and B. It holds only x=1, which shows that y=1 was
  // not merged into it. The four sections are A, B and the two unnamed ones.
  EXPECT_EQ(TSectionList::GetSection(doc->Sections(), 2)->Count(), 1);
  EXPECT_EQ(TObjectList::GetCount(doc->Sections()), 4);
  // A section with an empty name cannot be found: the empty name is the document.
  EXPECT_EQ(TIniFile::FindSection(doc.get(), u""), doc.get());
}

TEST(IniParserTest, ObjectsNestAndEndLinesOutsideObjectsArePlain) {
  // The first "end" in lower case closes Outer. The one after it has no open object left, so it
  // stays in the document as a plain line. In section S, "end" closes a:b and "end trailing text"
  // closes the :Cls object.
  TRefPtr<TIniFile> doc = Parse(
      "object Outer:TBox\n"
      "a=1\n"
      "object Inner\n"
      "b=2\n"
      "END\n"
      "c=3\n"
      "end\n"
      "end\n"
      "[S]\n"
      "object :Cls\n"
      "object a:b\n"
      "end\n"
      "end trailing text\n");
  // The writer normalises closing lines: "END" and "end trailing text" both come out as "end". It
  // also indents two spaces for each open object, whatever the source used.
  EXPECT_EQ(Written(doc.get()),
            "object Outer:TBox\r\n"
            "  a=1\r\n"
            "  object Inner\r\n"
            "    b=2\r\n"
            "  end\r\n"
            "  c=3\r\n"
            "end\r\n"
            "end\r\n"
            "[S]\r\n"
            "object :Cls\r\n"
            "  object a:b\r\n"
            "  end\r\n"
            "end\r\n");
  // Name and class are both given in lower case here, yet they find "Outer:TBox", so neither
  // comparison depends on case.
  TIniObject* outer = TIniList::FindObjectOfClass(doc.get(), u"outer", u"tbox");
  ASSERT_NE(outer, nullptr);
  TIniObject* inner = TIniList::FindObject(outer, u"Inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(TIniList::ReadString(inner, u"b", u""), u"2");
  // An object named "a:b" without a class reads back as name a, class b.
  TIniObject* unnamed = TIniList::FirstObject(TIniFile::FindSection(doc.get(), u"S"));
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(unnamed->IniClassName(), u"Cls");
  TIniObject* ab = TIniList::FirstObject(unnamed);
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(TIniItem::GetName(ab), u"a");
  EXPECT_EQ(ab->IniClassName(), u"b");
}

TEST(IniParserTest, UnclosedObjectEndsAtTheNextSectionHeader) {
  // No "end" follows k=1, so the header "[B]" has to close both the object and section A. If the
  // object stayed open, m=2 would land inside O and the lookup in B would give the empty default.
  TRefPtr<TIniFile> doc = Parse("[A]\nobject O\nk=1\n[B]\nm=2\n");
  TIniList* b = TIniFile::FindSection(doc.get(), u"B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(TIniList::ReadString(b, u"m", u""), u"2");
  EXPECT_EQ(TIniList::ReadString(TIniList::FindObject(TIniFile::FindSection(doc.get(), u"A"), u"O"), u"k", u""),
            u"1");
}

TEST(IniParserTest, DeepNestingIsCappedAndKeepsEveryLine) {
  // A hostile file must not exhaust the stack of the recursive operations.
  const int depth = 20000;
  std::string text;
  for (int i = 0; i < depth; ++i) text += "object o\n";
  text += "k=v\n";
  for (int i = 0; i < depth; ++i) text += "end\n";
  text += "after=1\n";
  TRefPtr<TIniFile> doc = Parse(text);
  // Reading "after" from the document itself shows that the "end" lines still balance beyond the
  // depth limit. With one object left open, the line would have gone into that object instead.
  EXPECT_EQ(TIniList::ReadString(doc.get(), u"after", u""), u"1");
  std::string out = Written(doc.get());
  size_t objects = 0, ends = 0;
  // The search goes through the written text rather than the tree, because lines beyond the limit
  // need not be objects in the tree. All 20000 openers and 20000 closers must still be there.
  for (size_t at = out.find("object o"); at != std::string::npos; at = out.find("object o", at + 1)) ++objects;
  for (size_t at = out.find("end\r\n"); at != std::string::npos; at = out.find("end\r\n", at + 1)) ++ends;
  EXPECT_EQ(objects, static_cast<size_t>(depth));
  EXPECT_EQ(ends, static_cast<size_t>(depth));
  EXPECT_NE(out.find("k=v"), std::string::npos);
  // Cloning walks the nested tree too, so it has to cope with the same depth. Clone returns a
  // reference owned by the caller, which Adopt takes over without adding another.
  TRefPtr<TIniItem> copy = TRefPtr<TIniItem>::Adopt(doc->Clone());
  EXPECT_EQ(Written(static_cast<TIniList*>(copy.get())), out);
}

TEST(IniEscapeTest, EncodeAndDecode) {
  TByteString encoded;
  // A backslash is doubled and the CR LF pair becomes the two characters backslash and n. Decoding
  // turns that escape back into CR LF, so this text survives the round trip.
  EncodeIniValue(encoded, u"a\\b\r\nc");
  EXPECT_EQ(Str(encoded), "a\\\\b\\nc");
  String decoded;
  DecodeIniValueStr(decoded, encoded);
  EXPECT_EQ(decoded, u"a\\b\r\nc");

  // Not every text survives encoding. Lone LF and LF CR give the same escape as CR LF, while CR CR
  // counts as two breaks. The tab and the control character 1 are dropped, so "x, tab, y, 1, z"
  // becomes "xyz". Characters outside ASCII stay as their UTF-8 bytes.
  struct Case {
    const char16_t* Text;
    const char* Encoded;
  } cases[] = {
      {u"x\ny", "x\\ny"},         {u"x\n\ry", "x\\ny"},        {u"x\r\ry", "x\\n\\ny"},
      {u"x\ty\x01z", "xyz"},      {u"\u00e4\\", "\xc3\xa4\\\\"}, {u"", ""},
  };
  for (const Case& c : cases) {
    EncodeIniValue(encoded, c.Text);
    EXPECT_EQ(Str(encoded), c.Encoded);
  }

  // A backslash must be followed by a known escape letter, so both an unknown letter and a
  // backslash at the very end are refused.
  for (const char* bad : {"a\\x", "a\\", "\\"}) {
    TByteString source = Bytes(bad);
    uint8_t buffer[16];
    EXPECT_EQ(DecodeIniValue(source, buffer, 15, 0, source.GetLength()), -1) << bad;
    // The string still holds the text decoded earlier when the first bad input arrives, so the
    // empty result shows that a failure clears it rather than leaving old or partial text.
    DecodeIniValueStr(decoded, source);
    EXPECT_TRUE(decoded.empty()) << bad;
  }
  // A buffer that is too small is reported, never overrun.
  TByteString longer = Bytes("abcdef");
  uint8_t small[3];
  EXPECT_EQ(DecodeIniValue(longer, small, 2, 0, 6), -1);
  // Two bytes from offset 4 ("ef") fit the limit of 2 exactly. The result is the number of bytes
  // decoded, while the call above needs six and gets -1.
  EXPECT_EQ(DecodeIniValue(longer, small, 2, 4, 2), 2);
}

TEST(IniEscapeTest, SectionAsValueText) {
  TRefPtr<TIniFile> doc = Parse("[S]\r\nk=v\r\n");
  TByteString text;
  // The saved text includes the section's own header line, and each line break turns into an
  // escape, so the whole section fits on one line.
  ASSERT_TRUE(TIniList::SaveToValueText(TIniFile::FindSection(doc.get(), u"S"), text));
  EXPECT_EQ(Str(text), "[S]\\nk=v\\n");
}

TEST(IniEscapeTest, WholeDocumentRoundTripsThroughOneValue) {
  // The value of x contains a real backslash followed by n. The encoder doubles that backslash,
  // which keeps it apart from the escape for a line break. The object's content is already
  // indented by two spaces, as the writer does it, so the final text can equal the source byte for
  // byte.
  const std::string source =
      "; top\r\nlead=1\r\n[Main]\r\npath=C:\\dir\\file.txt\r\n\r\nobject O:C\r\n  x=\\n not a break\r\nend\r\n";
  TRefPtr<TIniFile> doc = Parse(source);
  TByteString text;
  ASSERT_TRUE(TIniList::SaveToValueText(doc.get(), text));
  // A raw CR or LF would end the value early once it is stored as a single line of another
  // document.
  EXPECT_EQ(Str(text).find_first_of("\r\n"), std::string::npos);

  // Stored as one value of another document and read back.
  TRefPtr<TIniFile> outer = MakeRef<TIniFile>();
  // The outer document is new and empty, so ForcePath has to create both the section "Store" and
  // the item "Doc". The raw value is set because the text is already escaped.
  ASSERT_TRUE(TIniItem::SetRawValue(TIniList::ForcePath(outer.get(), u"Store:Doc"), text));
  TRefPtr<TIniFile> reread = Parse(Written(outer.get()));
  TRefPtr<TIniFile> back = MakeRef<TIniFile>();
  ASSERT_TRUE(back->LoadFromValueText(TIniItem::GetRawValue(TIniList::ForcePath(reread.get(), u"Store:Doc"))));
  EXPECT_EQ(Written(back.get()), source);

  // Malformed escapes leave the document empty.
  EXPECT_FALSE(back->LoadFromValueText(Bytes("[S]\\nk=v\\q")));
  EXPECT_EQ(back->Count(), 0);
  EXPECT_EQ(TObjectList::GetCount(back->Sections()), 0);
}

TEST(IniStreamTextTest, ByteOrderMarksAndCodePages) {
  struct Case {
    std::string Bytes;
    // The result tells which mark was found, not which encoding was used: text recognised as UTF-8
    // without a mark still reports rstNoMark. The bytes are UTF-8 afterwards in every case.
    int32_t Result;
    std::string Utf8;
  } cases[] = {
      {"\xEF\xBB\xBFk=\xC3\xA4", rstUtf8, "k=\xC3\xA4"},
      {std::string("\xFF\xFEk\0=\0\xE4\0", 8), rstUtf16, "k=\xC3\xA4"},
      {"k=\xE4", rstNoMark, "k=\xC3\xA4"},  // Windows-1252
      {"", rstNoMark, ""},
      {"a", rstNoMark, "a"},
      // All-ASCII text (controls included) passes as it is; one byte above
      // 127 anywhere makes the whole text go through the code page.
      {std::string("a\0\x7F\r\n", 5), rstNoMark, std::string("a\0\x7F\r\n", 5)},
      {std::string(5000, 'x') + "\x80", rstNoMark, std::string(5000, 'x') + "\xE2\x82\xAC"},
      // A big-endian mark is not recognised: read as Windows-1252.
      {std::string("\xFE\xFFk\0", 4), rstNoMark, std::string("\xC3\xBE\xC3\xBFk\0", 6)},
      // Without a mark, well-formed UTF-8 is taken as UTF-8; anything that is
      // not (overlong, surrogate, above U+10FFFF, cut off, or one stray
      // Windows-1252 byte among UTF-8) goes through the code page whole.
      {"k=\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", rstNoMark, "k=\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
      {"\xC0\xAF", rstNoMark, "\xC3\x80\xC2\xAF"},
      {"\xED\xA0\x80", rstNoMark, "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"\xF4\x90\x80\x80", rstNoMark, "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
      {"k=\xC3", rstNoMark, "k=\xC3\x83"},
      {"\xC3\xA9\xE9", rstNoMark, "\xC3\x83\xC2\xA9\xC3\xA9"},
  };
  for (const Case& c : cases) {
    TRefPtr<TStringStream> stream = MakeRef<TStringStream>(c.Bytes);
    TByteString bytes;
    // With code page 0 the reader decides by itself. One byte 0x80 behind 5000 letters makes the
    // text invalid UTF-8, so it is read as Windows-1252, where 0x80 is the euro sign, three bytes
    // in UTF-8.
    EXPECT_EQ(ReadStreamText(bytes, stream.get(), 0), c.Result);
    EXPECT_EQ(Str(bytes), c.Utf8);
  }
  // UTF-8 without a mark when asked for it.
  TRefPtr<TStringStream> utf8 = MakeRef<TStringStream>("k=\xC3\xA4");
  TByteString bytes;
  // 65001 is the Windows code page number for UTF-8.
  EXPECT_EQ(ReadStreamText(bytes, utf8.get(), 65001), rstNoMark);
  EXPECT_EQ(Str(bytes), "k=\xC3\xA4");
}

// A settings document written on Linux (UTF-8, no mark), by this program
// (UTF-8 after the mark) and on Windows (Windows-1252) reads to one text.
TEST(IniStreamTextTest, OneDocumentInEachEncodingReadsTheSame) {
  const std::string utf8 = "[Preset]\r\nName=Vid\xC3\xA9o \xC3\xA9t\xC3\xA9 \xE2\x82\xAC\r\n";
  const std::string ansi = "[Preset]\r\nName=Vid\xE9o \xE9t\xE9 \x80\r\n";
  for (const std::string& text : {utf8, "\xEF\xBB\xBF" + utf8, ansi}) {
    auto doc = MakeRef<TIniFile>();
    TRefPtr<TStringStream> stream = MakeRef<TStringStream>(text);
    ASSERT_TRUE(doc->LoadFromStream(stream.get()));
    EXPECT_EQ(TIniFile::ReadString(doc.get(), u"Preset", u"Name", u""), u"Vid\u00E9o \u00E9t\u00E9 \u20AC") << text;
  }
}

namespace {

// A stream that claims a size it cannot deliver.
class TLyingStream : public TMemoryStream {
 public:
  explicit TLyingStream(int64_t size) : Claimed(size) {}
  // Only the size is overridden. The memory behind it stays empty, so a reader that trusts the
  // size and asks for that many bytes gets fewer.
  int64_t GetSize() override { return Claimed; }
  int64_t Claimed;
};

}  // namespace

TEST(IniStreamTextTest, OversizedAndShortStreamsFail) {
  TRefPtr<TIniFile> doc = Parse("a=1\r\n");
  TRefPtr<TLyingStream> huge = MakeRef<TLyingStream>(int64_t(536870912));
  // The claimed size is 512 MiB. The load must fail, and the item a=1 read before must be gone.
  EXPECT_FALSE(doc->LoadFromStream(huge.get()));
  EXPECT_EQ(doc->Count(), 0);

  // The failed load above left the document empty, so it is filled again. Without that, a count of
  // 0 would prove nothing about the short read.
  doc = Parse("a=1\r\n");
  TRefPtr<TLyingStream> shortRead = MakeRef<TLyingStream>(100);
  EXPECT_FALSE(doc->LoadFromStream(shortRead.get()));
  EXPECT_EQ(doc->Count(), 0);
}

TEST(IniSinkTest, SinksBufferConvertAndEscape) {
  // A text longer than the stream buffer, with multi-byte characters across
  // its boundary.
  String text(40000, u'\u00e9');
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>();
  {
    TRefPtr<TStreamTextSaver> saver = MakeRef<TStreamTextSaver>(stream.get(), false);
    saver->WriteBOM();
    saver->WriteIndent(200);
    saver->WriteLine(text);
    // The saver collects text in a buffer, so the stream may lack the last part until Finish has
    // run.
    saver->Finish();
  }
  std::string out = stream->Text();
  // 3 bytes of mark, 200 spaces, 40000 characters of two bytes each and the CR LF make 80205.
  ASSERT_EQ(out.size(), 3u + 200u + 80000u + 2u);
  EXPECT_EQ(out.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(out.substr(3, 200), std::string(200, ' '));
  EXPECT_EQ(out.substr(203, 2), "\xC3\xA9");
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");

  TRefPtr<TValueTextSaver> value = MakeRef<TValueTextSaver>();
  value->WriteText(u"a\\b");
  value->NewLine();
  const uint8_t raw[] = {'c', '\\', 'd'};
  // WriteBytes escapes the backslash and gives "c\\d", while WriteRawBytes below passes the same
  // three bytes on untouched. Text that is already escaped has to take the raw way, or its
  // backslashes would be doubled again.
  value->WriteBytes(raw, 2, 0, 3);
  value->WriteRawBytes(raw, 3);
  std::vector<uint8_t> bytes = value->TakeBytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "a\\\\b\\nc\\\\dc\\d");
}

namespace {

}  // namespace

TEST(IniSinkTest, ShortWriteIsAnErrorNotSuccess) {
  TRefPtr<TIniFile> doc = Parse("[S]\r\nkey=a value longer than ten bytes\r\n");
  TRefPtr<initest::TFullDiskStream> stream = MakeRef<initest::TFullDiskStream>(10);
  // The document takes 40 bytes even without a mark, well over the 10 given to the stream. The
  // saver must pass the failed write on as its own result.
  EXPECT_FALSE(TIniList::SaveToStream(doc.get(), stream.get(), true));
}

TEST(IniItemsTest, LoadIniItemsReadsCountBytesWithoutSections) {
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>("skip|a=1\r\nb=2\r\n[S]\r\nc=3\r\n");
  stream->SetPosition(5);
  TRefPtr<TIniList> list = MakeRef<TIniList>();
  // Loading starts at the current position, behind "skip|". The count of 1000 is larger than the
  // 20 bytes left, which is no error: the rest of the stream is read.
  ASSERT_TRUE(LoadIniItems(list.get(), stream.get(), 1000));
  EXPECT_EQ(list->Count(), 2);  // the section header ends the parse
  EXPECT_EQ(TIniList::ReadString(list.get(), u"b", u""), u"2");

  stream->SetPosition(5);
  // Three bytes cover just "a=1". The list still held two items, so a count of 1 shows that
  // loading replaces the content rather than adding to it.
  ASSERT_TRUE(LoadIniItems(list.get(), stream.get(), 3));
  EXPECT_EQ(list->Count(), 1);
  EXPECT_EQ(TIniList::ReadString(list.get(), u"a", u""), u"1");

  TRefPtr<TLyingStream> shortRead = MakeRef<TLyingStream>(50);
  // The claimed 50 bytes cover the 20 asked for, yet none arrive. Unlike a count beyond the
  // stream's size this is a failure, and it empties the list.
  EXPECT_FALSE(LoadIniItems(list.get(), shortRead.get(), 20));
  EXPECT_EQ(list->Count(), 0);

  // A plain list writes its children only.
  stream->SetPosition(5);
  LoadIniItems(list.get(), stream.get(), 1000);
  TRefPtr<TBytesTextSaver> saver = MakeRef<TBytesTextSaver>();
  EXPECT_TRUE(SaveIniItems(saver.get(), list.get()));
  std::vector<uint8_t> bytes = saver->TakeBytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "a=1\r\nb=2\r\n");
}
