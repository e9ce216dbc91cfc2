/*
 * Checks the lookup of translated texts and language names, the formatting of numbers and sizes,
 * and the folders read from a settings file. The translator, the decimal separator and the
 * language documents are shared by the whole program. A test that changes one of them has to reset
 * it, or later tests in the same process would see the change.
 */
#include "documents/locale/tqLocal.h"

#include <gtest/gtest.h>

#include "core/text/tqUnicode.h"
#include "tests/documents/IniTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using initest::Parse;

// Installs a translator for one test and removes it afterwards.
struct TranslatorScope {
  explicit TranslatorScope(TTranslator t) { Translator() = std::move(t); }
  ~TranslatorScope() { Translator() = nullptr; }
};

struct SeparatorScope {
  explicit SeparatorScope(char16_t c) { DecimalSeparator = c; }
  // Resets to the point, not to the separator found before, so these scopes must not be nested.
  ~SeparatorScope() { DecimalSeparator = u'.'; }
};

}  // namespace

// A descriptor has the form section:key:default. With the default left out, the mark
// "?key@section" shows what is missing. One part or four parts do not fit the form, and such a
// text is returned as it is.
TEST(TranslateTest, DefaultsAndMarksWithoutTranslator) {
  EXPECT_EQ(TranslateText(u"Main", u"Title", u"Converter"), u"Converter");
  EXPECT_EQ(TranslateTextOrMark(u"Main", u"Title"), u"?Title@Main");
  EXPECT_EQ(TranslateDescriptor(u"Common:Size_KB:KB"), u"KB");
  EXPECT_EQ(TranslateDescriptor(u"Common:Size_KB"), u"?Size_KB@Common");
  EXPECT_EQ(TranslateDescriptor(u"Common"), u"Common");
  EXPECT_EQ(TranslateDescriptor(u"a:b:c:d"), u"a:b:c:d");
}

TEST(TranslateTest, InstalledTranslatorReadsTheLanguageDocument) {
  TRefPtr<TIniFile> lang = Parse("[Common]\r\nBtnOk=Gut\r\nSize_KB=KiB\r\n[Main]\r\nTitle=Umwandler\r\n");
  // The translator holds a reference to the local document, so the document must be declared
  // before the scope. Locals are destroyed in reverse order, which removes the translator first.
  TranslatorScope scope([&](String& result, const String& section, const String& key, const String& def) {
    result = ReadDocumentText(lang.get(), section, key, def);
  });
  EXPECT_EQ(TranslateText(u"Main", u"Title", u"Converter"), u"Umwandler");
  EXPECT_EQ(TranslateText(u"Main", u"BtnOk", u"OK"), u"Gut");  // falls back to "Common"
  EXPECT_EQ(TranslateText(u"", u"BtnOk", u"OK"), u"Gut");
  EXPECT_EQ(TranslateText(u"Main", u"Missing", MissingTextMark), MissingTextMark);
  EXPECT_EQ(TranslateTextOrMark(u"Main", u"Missing"), u"?Missing@Main");
  // The unit is looked up as "Size_KB" in "Common", so an installed translator changes it as well.
  EXPECT_EQ(FormatByteSize(2048), u"2 KiB");
}

TEST(LanguageTextTest, CurrentThenEnglishThenDefault) {
  TLanguageDocuments& docs = LanguageDocuments();
  EXPECT_EQ(ReadLanguageText(u"Main", u"Title", u"def"), u"def");  // no documents
  docs.LanguageText = u"German";
  EXPECT_EQ(ReadLanguageText(u"", u"", u"def"), u"German");
  docs.Current = Parse("[Main]\r\nTitle=Umwandler\r\nEmpty=\r\n");
  // The title is in the current document, but nothing is looked up until the English one is loaded
  // too.
  EXPECT_EQ(ReadLanguageText(u"Main", u"Title", u"def"), u"def");  // the English one is missing
  docs.English = Parse("[Main]\r\nTitle=Converter\r\nOnlyEnglish=Yes\r\n");
  EXPECT_EQ(ReadLanguageText(u"Main", u"Title", u"def"), u"Umwandler");
  EXPECT_EQ(ReadLanguageText(u"Main", u"Empty", u"def"), u"");  // present but empty is final
  EXPECT_EQ(ReadLanguageText(u"Main", u"OnlyEnglish", u"def"), u"Yes");
  EXPECT_EQ(ReadLanguageText(u"Main", u"Nowhere", u"def"), u"def");
  // Clears the shared documents and the language name for the tests that follow.
  docs = TLanguageDocuments();
  EXPECT_EQ(ReadLanguageText(u"", u"", u"def"), u"def");
}

// The numbers are the Windows primary language and sublanguage identifiers: 4 is Chinese, with 2
// for simplified and 1 for traditional.
TEST(LanguageNameTest, ByLanguageIds) {
  EXPECT_EQ(GetOSLanguageNameOf(4, 2), u"Chinese Simplified");
  EXPECT_EQ(GetOSLanguageNameOf(4, 1), u"Chinese Traditional");
  EXPECT_EQ(GetOSLanguageNameOf(22, 2), u"English");  // Portuguese has no language file
  EXPECT_EQ(GetOSLanguageNameOf(19, 1), u"Nederlands");
  EXPECT_EQ(GetOSLanguageNameOf(25, 1), u"Russian");
  EXPECT_EQ(LanguageNameOrEnglish(u""), u"English");
  EXPECT_EQ(LanguageNameOrEnglish(u"Polish"), u"Polish");
  // The result depends on the machine, so only its presence can be checked.
  EXPECT_FALSE(GetOSLanguageName().empty());
}

TEST(NumberTextTest, SeparatorsAndByteSizes) {
  EXPECT_EQ(FormatByteSize(512), u"512 byte");
  EXPECT_EQ(FormatByteSize(5), u"5 byte");
  EXPECT_EQ(FormatByteSize(1536), u"1.5 KB");
  EXPECT_EQ(FormatByteSize(1048576), u"1 MB");
  EXPECT_EQ(FormatByteSize(int64_t(3) << 30), u"3 GB");
  EXPECT_EQ(FormatByteSize(int64_t(150) << 20), u"150 MB");
  // One decimal is kept, and it is dropped when it is zero: 1536 bytes give 1.5 KB, but 1048576
  // give 1 MB.
  EXPECT_EQ(FormatSizeText(12.345, u"x"), u"12.3 x");
  {
    SeparatorScope comma(u',');
    EXPECT_EQ(FormatByteSize(1536), u"1,5 KB");
    EXPECT_EQ(FloatToStrDecSep(2.25, 2), u"2,25");
  }
  // A separator passed in the call takes precedence over the global one.
  EXPECT_EQ(FloatToStrDecSep(2.25, 2, u'#'), u"2#25");

  double v = 0;
  EXPECT_TRUE(TryStrToFloatAnySep(u"2,5", v));
  EXPECT_EQ(v, 2.5);
  EXPECT_TRUE(TryStrToFloatAnySep(u"2.5", v));
  EXPECT_EQ(v, 2.5);
  EXPECT_FALSE(TryStrToFloatAnySep(u"2,5,1", v));
  EXPECT_FALSE(TryStrToFloatAnySep(u"abc", v));
}

TEST(ConfigFoldersTest, ExpandedAndWithoutTrailingDelimiter) {
  const std::string dir = testsupport::MakeTempDir("cfg");
  testsupport::WriteFile(dir + "/Settings.ini",
                         "[Params]\r\nConfigCommon=%APPDATA%\\Common\\\r\nConfig=/data/reeltune/\r\n");
  String common, data;
  ReadConfigFolders(Utf8ToUnicode(dir + "/Settings.ini"), common, data);
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The expected path is built from this variable, and a std::string must not be made from a null
  // pointer, so the test stops here if it is unset.
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(common, Utf8ToUnicode(std::string(config) + "/Common"));
  EXPECT_EQ(data, u"/data/reeltune");

  // Both strings still hold the folders read above, so empty results show that a missing file
  // clears them.
  ReadConfigFolders(Utf8ToUnicode(dir + "/missing.ini"), common, data);
  EXPECT_EQ(common, u"");
  EXPECT_EQ(data, u"");
}

TEST(ConstantsTest, AspectListIsASettingsText) {
  TRefPtr<TIniFile> aspects = Parse(DefaultAspectList);
  EXPECT_EQ(TIniFile::ReadString(aspects.get(), u"AspectList", u"item9", u""), u"Custom");
  EXPECT_EQ(TIniFile::ReadString(aspects.get(), u"AspectList", u"item1", u""), u"Auto");
  // A search with rfind limited to position 0 tests only the start of the text, where the UTF-8
  // mark has to stand.
  EXPECT_EQ(std::string(CreditsText).rfind("\xEF\xBB\xBF", 0), 0u);
}
