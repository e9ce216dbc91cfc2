// User-interface texts by section and key in the current language, with the
// English text written in the code as the default; the language documents
// they come from; the user-interface language of the locale; locale-dependent
// number and size texts; and a few configuration constants.
//
// The locale state (DecimalSeparator, LanguageName, the date converters)
// lives in the core library (core/zqLocale.h), which sets it up at start.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/time/zqLocale.h"
#include "documents/ini/tqIni.h"

// The translator the application installs at start: given a section, a key
// and a default (UTF-16) it sets the text, or the default when it has none.
using TTranslator = std::function<void(String& result, const String& section, const String& key, const String& def)>;
// The installed translator; empty until the application installs one.
TTranslator& Translator();

// The default that marks a text no language document holds.
inline const String MissingTextMark = u"_Error_";
// What TranslateTextOrMark asks with, and what ReadLanguageText asks the
// current document with, to tell a missing text from an empty one.
inline const String NoTranslationMark = u"-notranslation-";
inline const String NoStringMark = u"-errornostring-";

// The installed translator's answer; the default when none is installed.
String TranslateText(const String& section, const String& key, const String& def);
// TranslateText with NoTranslationMark; a missing text becomes "?Key@Section".
String TranslateTextOrMark(const String& section, const String& key);
// "Section:Key" (TranslateTextOrMark) or "Section:Key:Default"
// (TranslateText); any other number of ":"-separated fields gives the text
// itself.
String TranslateDescriptor(const String& descriptor);

// The two language documents (current language and English) and the stored
// language name, loaded and set by the application at start.
struct TLanguageDocuments {
  TRefPtr<TIniFile> Current;
  TRefPtr<TIniFile> English;
  String LanguageText;
};
TLanguageDocuments& LanguageDocuments();

// Section and key both empty: the stored language text (or the default when
// it is empty). With both documents: the current document's text, else the
// English one's, else the default. Without both documents: the default.
String ReadLanguageText(const String& section, const String& key, const String& def);
// How the application's window translators read one language document: the
// key in the section; when missing (or the section is empty), the key in
// "Common"; when missing too, the default.
String ReadDocumentText(const TIniFile* document, const String& section, const String& key, const String& def);

// The user-interface language for Windows language ids, "English" when none
// matches.
String GetOSLanguageNameOf(int32_t primary, int32_t secondary);
// The same for the thread locale, taken once at first use (a locale id 0 is
// English, primary 9, secondary 1).
String GetOSLanguageName();
String LanguageNameOrEnglish(const String& name);

// FloatToStrTrimmed with its "." replaced by the separator (0: DecimalSeparator).
String FloatToStrDecSep(double value, int32_t decimals, char16_t separator = 0);
// "." or "," as the decimal separator.
bool TryStrToFloatAnySep(const String& text, double& value);
// The value with 2 decimals below 10, 1 below 100, none from 100, a blank and
// the unit.
String FormatSizeText(double value, const String& unit);
// Bytes, KB, MB or GB (steps of 1024) with translated unit names.
String FormatByteSize(int64_t bytes);

// The size-unit descriptors.
inline const String SizeByteDescriptor = u"Common:Size_Byte:byte";
inline const String SizeKBDescriptor = u"Common:Size_KB:KB";
inline const String SizeMBDescriptor = u"Common:Size_MB:MB";
inline const String SizeGBDescriptor = u"Common:Size_GB:GB";

// "ConfigCommon" and "Config" of section "Params" of a settings file, path
// macros expanded, one trailing delimiter removed; empty when the file or
// the value is missing.
void ReadConfigFolders(const String& fileName, String& commonFolder, String& dataFolder);

// The default list of frame aspects (one section, CR LF line ends).
extern const char* const DefaultAspectList;
// The about box's credits: UTF-8 with its byte-order mark.
extern const char* const CreditsText;

// The texts of the current language, in the application's fixed order.
struct TKivLngConsts {
  static constexpr int kCount = 109;
  String Texts[kCount];
};
TKivLngConsts& KivLngConsts();
