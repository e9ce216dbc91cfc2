/*
 * Finds the texts shown to the user and turns numbers and byte sizes into text. TranslateText asks
 * the function stored in Translator, while ReadLanguageText and ReadDocumentText search ini
 * documents with a fallback. The shared objects are built at their first use and handed out by
 * reference, so what a caller sets there is seen by the calls after it. Size texts use both
 * halves: the unit is translated and the number gets its decimal separator.
 */
#include "documents/locale/tqLocal.h"

#include "core/text/tqStringUtils.h"
#include "core/time/zqClock.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqPathMacros.h"
#include "core/base/zqTypes.h"

TTranslator& Translator() {
  static TTranslator translator;
  return translator;
}

String TranslateText(const String& section, const String& key, const String& def) {
  const TTranslator& t = Translator();
  if (!t) return def;
  String result;
  t(result, section, key, def);
  return result;
}

String TranslateTextOrMark(const String& section, const String& key) {
  // The mark stands in as the default, so a missing text can be told from an empty one. Key "Open"
  // in section "Menu" then shows as "?Open@Menu".
  String text = TranslateText(section, key, NoTranslationMark);
  if (text == NoTranslationMark) return u"?" + key + u"@" + section;
  return text;
}

String TranslateDescriptor(const String& descriptor) {
  std::vector<String> fields;
  size_t from = 0;
  for (;;) {
    size_t at = descriptor.find(u':', from);
    fields.push_back(descriptor.substr(from, at == String::npos ? String::npos : at - from));
    if (at == String::npos) break;
    from = at + 1;
  }
  // "Menu:Open" is section and key, and a third field is the default text. With any other number
  // of fields the descriptor comes back unchanged.
  if (fields.size() == 2) return TranslateTextOrMark(fields[0], fields[1]);
  if (fields.size() == 3) return TranslateText(fields[0], fields[1], fields[2]);
  return descriptor;
}

TLanguageDocuments& LanguageDocuments() {
  static TLanguageDocuments documents;
  return documents;
}

String ReadLanguageText(const String& section, const String& key, const String& def) {
  const TLanguageDocuments& docs = LanguageDocuments();
  if (section.empty() && key.empty()) return docs.LanguageText.empty() ? def : docs.LanguageText;
  if (!docs.Current || !docs.English) return def;
  // NoStringMark tells a missing key from an empty value, so an empty translation is kept and only
  // a missing one falls back to English, then to def.
  String text = TIniFile::ReadString(docs.Current.get(), section, key, NoStringMark);
  if (text != NoStringMark) return text;
  return TIniFile::ReadString(docs.English.get(), section, key, def);
}

String ReadDocumentText(const TIniFile* document, const String& section, const String& key, const String& def) {
  if (!section.empty()) {
    // Looks for the item rather than its text, so a value that is present but empty still wins
    // over the one in "Common".
    if (TIniItem* item = TIniList::FindValue(TIniFile::FindSection(document, section), key))
      return TIniItem::GetString(item);
  }
  return TIniFile::ReadString(document, u"Common", key, def);
}

String GetOSLanguageNameOf(int32_t primary, int32_t secondary) {
  switch (primary) {
    case 9: return u"English";
    case 25: return u"Russian";
    case 19: return u"Nederlands";
    case 16: return u"Italian";
    case 14: return u"Hungarian";
    case 36: return u"Slovenian";
    case 7: return u"German";
    case 12: return u"French";
    case 10: return u"Spanish";
    case 4: return secondary == 2 ? u"Chinese Simplified" : u"Chinese Traditional";
    case 21: return u"Polish";
    case 18: return u"Korean";
    case 27: return u"Slovak";
    case 17: return u"Japanese";
    default: return u"English";
  }
}

String GetOSLanguageName() {
  static const String name = [] {
    uint32_t locale = GetThreadLocale();
    if (locale == 0) return GetOSLanguageNameOf(9, 1);
    // The low 10 bits are the primary language, the next 6 the sublanguage: 0x0804 gives 4 and 2,
    // Chinese Simplified. The result is kept for the whole run, so a later locale change has no
    // effect.
    return GetOSLanguageNameOf(static_cast<int32_t>(locale & 0x3FF), static_cast<int32_t>((locale & 0xFFFF) >> 10));
  }();
  return name;
}

String LanguageNameOrEnglish(const String& name) { return name.empty() ? String(u"English") : name; }

String FloatToStrDecSep(double value, int32_t decimals, char16_t separator) {
  if (separator == 0) separator = DecimalSeparator.load();
  String text = FloatToStrTrimmed(value, decimals);
  for (char16_t& c : text)
    if (c == u'.') c = separator;
  return text;
}

bool TryStrToFloatAnySep(const String& text, double& value) {
  String plain = text;
  // A comma is read as a decimal point, not as grouping: "1,234" becomes "1.234".
  for (char16_t& c : plain)
    if (c == u',') c = u'.';
  return TryStrToFloat(plain, value);
}

String FormatSizeText(double value, const String& unit) {
  // Aims at about three digits: 2 decimals below 10, 1 below 100, none from there on.
  // FormatByteSize passes 1536 bytes as 1.5, which gets up to 2 decimals.
  int32_t decimals = value < 10 ? 2 : value < 100 ? 1 : 0;
  return FloatToStrDecSep(value, decimals) + u" " + unit;
}

String FormatByteSize(int64_t bytes) {
  if (bytes < 1024) return FormatSizeText(static_cast<double>(bytes), TranslateDescriptor(SizeByteDescriptor));
  if (bytes < 1048576) return FormatSizeText(static_cast<double>(bytes) / 1024, TranslateDescriptor(SizeKBDescriptor));
  if (bytes < 1073741824)
    return FormatSizeText(static_cast<double>(bytes) / 1048576, TranslateDescriptor(SizeMBDescriptor));
  return FormatSizeText(static_cast<double>(bytes) / 1073741824, TranslateDescriptor(SizeGBDescriptor));
}

void ReadConfigFolders(const String& fileName, String& commonFolder, String& dataFolder) {
  TRefPtr<TIniFile> settings = MakeRef<TIniFile>();
  settings->LoadFromFile(fileName);
  // Both folders are assigned even when their key is missing; they are then empty.
  auto folder = [&](const char16_t* key) {
    String value = TIniFile::ReadString(settings.get(), u"Params", key, String());
    // An empty value stays empty (expanding it would name the program folder).
    if (value.empty()) return value;
    return ExcludeTrailingPathDelimiter(ExpandPath(value));
  };
  commonFolder = folder(u"ConfigCommon");
  dataFolder = folder(u"Config");
}

const char* const DefaultAspectList =
    "[AspectList]\r\n"
    "item1=Auto\r\n"
    "item2=800x600\r\n"
    "item3=1024x768\r\n"
    "item4=1280x720\r\n"
    "item5=1280x960\r\n"
    "item6=1440x1080\r\n"
    "item7=1920x1080\r\n"
    "item8=3840x2160\r\n"
    "item9=Custom\r\n"
    "\r\n";

// The UTF-8 byte-order mark has a literal of its own, because a hex escape also takes in hex
// digits that follow it directly.
const char* const CreditsText =
    "\xEF\xBB\xBF"
    "Reeltune\r\n"
    "\r\n"
    "Developed by:\r\n"
    "the Reeltune developers\r\n"
    "\r\n"
    "Special thanks:\r\n"
    "the makers of FFmpeg, FreeType, HarfBuzz, FriBidi\r\n"
    "and of the other free libraries it builds on\r\n"
    "\r\n"
    "Translators:\r\n"
    "the translators of the language files\r\n";

TKivLngConsts& KivLngConsts() {
  static TKivLngConsts consts;
  return consts;
}
