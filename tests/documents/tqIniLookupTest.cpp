// The list look-ups against a plain scan: the last child whose name equals
// the wanted one ignoring case, over names that differ in case, in their
// first character, and beyond ASCII, in short lists (searched in place) and
// long ones (hashed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "tests/documents/IniTestSupport.h"

namespace {

using initest::Scan;

std::string ItemText(TIniItem* item) {
  TRefPtr<TBytesTextSaver> saver = MakeRef<TBytesTextSaver>();
  item->WriteTo(saver.get(), 0);
  std::vector<uint8_t> bytes = saver->TakeBytes();
  return std::string(bytes.begin(), bytes.end());
}


TEST(IniLookup, FindersAgreeWithAPlainScan) {
  const std::vector<std::string> names = {"ref",    "Ref",   "REF",  "time",  "Time1", "ärger", "ÄRGER", "ſtop",
                                          "stop",   "STOP",  "K",    "\xE2\x84\xAA" /* Kelvin sign */,
                                          "k",      "İx",    "ix",   "1a",    "_a",    "@",     "`",     "[",
                                          "{",      "straße", "STRASSE", "ǅ", "ǆ", "Ǆ"};
  const std::vector<std::string> wanted = {"ref",  "REF",   "tIME",  "ÄrGeR", "STOP",   "ſTOP", "k",      "K",
                                           "\xE2\x84\xAA", "İX", "IX",   "@",     "`",    "[",      "{",
                                           "1A",   "_A",    "Straße", "strasse", "ǆ",    "Ǆ",    "missing"};
  for (int32_t keep : {4, 8, 40}) {  // short lists are scanned in place, long ones hashed
    SCOPED_TRACE(keep);
    std::string text = "[S]\n";
    for (int32_t i = 0; i < keep; ++i) {
      const std::string& n = names[static_cast<size_t>(i) % names.size()];
      // Objects and values under the same names, so that the class test
      // matters as much as the name.
      if (i % 3 == 2) text += "object " + n + ":C" + std::to_string(i) + "\nend\n";
      else text += n + "=" + std::to_string(i) + "\n";
    }
    TRefPtr<TIniFile> doc = initest::Parse(text);
    TIniList* s = TIniFile::FindSection(doc.get(), u"S");
    ASSERT_NE(s, nullptr);
    for (const std::string& w : wanted) {
      SCOPED_TRACE(w);
      const String name = Utf8ToUnicode(w);
      EXPECT_EQ(TIniList::FindValue(s, name), Scan<TIniItem>(s, name, true));
      EXPECT_EQ(TIniList::FindObject(s, name), Scan<TIniObject>(s, name, false));
      TByteString raw = TByteString::FromStr(name);
      EXPECT_EQ(TIniList::FindValueRaw(s, raw, 0, raw.GetLength()), Scan<TIniItem>(s, name, true));
      TIniItem* object = Scan<TIniObject>(s, name, false);
      const String className = object ? object->RawValue().ToStr() : String(u"C");
      EXPECT_EQ(TIniList::FindObjectOfClass(s, name, className),
                object && object->RawValue().CompareStrIgnoreCase(className) == 0 ? object : nullptr);
    }
  }
}

TEST(IniLookup, GetOrAddValueFindsBeforeAdding) {
  for (int32_t keep : {3, 30}) {
    SCOPED_TRACE(keep);
    std::string text = "[S]\n";
    for (int32_t i = 0; i < keep; ++i) text += "k" + std::to_string(i) + "=v\n";
    text += "Ärger=1\nobject ÄRGER2:C\nend\n";
    TRefPtr<TIniFile> doc = initest::Parse(text);
    TIniList* s = TIniFile::FindSection(doc.get(), u"S");
    const int32_t count = s->Count();
    EXPECT_EQ(TIniList::GetOrAddValue(s, u"äRGER"), TIniList::FindValue(s, u"Ärger"));
    EXPECT_EQ(TIniList::GetOrAddValue(s, u"K1"), TIniList::FindValue(s, u"k1"));
    EXPECT_EQ(s->Count(), count);
    // The object of that name is no value: a value is added beside it.
    TIniItem* added = TIniList::GetOrAddValue(s, u"ärger2");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(s->Count(), count + 1);
    EXPECT_EQ(TIniList::FindValue(s, u"ÄRGER2"), added);
  }
}

// A block copied by Assign keeps the same books as the block parsed from the
// same text: positions, named count, where values go, the object list, the
// look-ups and what a later added value does.
TEST(IniLookup, CopiedBlockKeepsTheBooksOfAParsedOne) {
  for (int32_t extra : {0, 30}) {  // short lists, and lists past the in-place scan with hashed sources
    SCOPED_TRACE(extra);
    std::string body = "; note\na=1\nA=2\n\nobject O:C\n  x=1\nend\nb=3\nplain line\nobject P\nend\n";
    for (int32_t i = 0; i < extra; ++i) body += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    body += "tail=1\n";
    TRefPtr<TIniFile> source = initest::Parse("[S]\n" + body);
    TRefPtr<TIniFile> parsed = initest::Parse("[T]\n" + body);
    TIniList* s = TIniFile::FindSection(source.get(), u"S");
    TIniList* expected = TIniFile::FindSection(parsed.get(), u"T");
    TIniList::FindValue(s, u"k1");  // builds the source's buckets when long
    TRefPtr<TIniObject> copy = MakeRef<TIniObject>(nullptr, u"T", u"");
    TIniList::WriteString(copy.get(), u"old", u"x");  // replaced by the copy
    copy->Assign(s);
    ASSERT_EQ(copy->Count(), expected->Count());
    EXPECT_EQ(copy->NamedCount(), expected->NamedCount());
    EXPECT_EQ(copy->ValueEnd(), expected->ValueEnd());
    for (int32_t i = 0; i < copy->Count(); ++i) {
      EXPECT_EQ(copy->Item(i)->Index(), i);
      EXPECT_EQ(copy->Item(i)->Parent(), copy.get());
      EXPECT_EQ(ItemText(copy->Item(i)), ItemText(expected->Item(i)));
    }
    EXPECT_EQ(TObjectList::GetCount(copy->Objects()), 2);
    EXPECT_EQ(TIniList::FirstObject(copy.get())->Index(), TIniList::FirstObject(expected)->Index());
    EXPECT_EQ(TIniList::FindValue(copy.get(), u"old"), nullptr);
    EXPECT_EQ(TIniList::ReadString(copy.get(), u"a", u""), u"2");
    EXPECT_EQ(TIniList::FindValue(copy.get(), u"TAIL")->Index(), copy->Count() - 1);
    TIniList::WriteString(copy.get(), u"new", u"1");
    TIniList::WriteString(expected, u"new", u"1");
    EXPECT_EQ(TIniList::FindValue(copy.get(), u"new")->Index(), TIniList::FindValue(expected, u"new")->Index());
    // The source is untouched.
    EXPECT_EQ(initest::Written(source.get()), initest::Written(initest::Parse("[S]\n" + body).get()));
  }
}

}  // namespace
