// Adapting the system to the user's locale at start: the language name, the
// decimal separator, the date converters and the month and day names.
//
// On Linux the locale is the one the environment names (LC_ALL, then the
// category's own variable, then LANG). Its regional data come from the C
// library's locale database; a locale that is not installed, or none at all,
// leaves the English built-ins in place.
#pragma once

#include <array>
#include <atomic>
#include <string>

#include "core/base/SysObj.h"
#include "core/time/zqDateTime.h"

// The locale's decimal separator; "." until the locale set-up.
extern std::atomic<char16_t> DecimalSeparator;
// The locale's language name in English; "English" until the locale set-up.
String& LanguageName();

// Formats dates with the pattern it is given; Format is the locale's long or
// short date pattern, kept for callers that want to pass it.
class TDateConverter : public TRefObject {
 public:
  explicit TDateConverter(String format) : Format(std::move(format)) {}
  String Format;
  virtual void Convert(String& result, const TSystemTime& date, const String& pattern);
};

// Null until the locale set-up; released at exit.
TDateConverter* LongDateConverter();
TDateConverter* ShortDateConverter();

// The regional settings the set-up takes over. Empty names keep the built-in
// entry; a zero separator keeps the current one.
struct TRegionalSettings {
  uint32_t LocaleId = 0;  // Windows locale id; 0: English, United States
  char16_t DecimalSeparator = 0;
  String LongDateFormat;
  String ShortDateFormat;
  std::array<String, 12> ShortMonthNames, LongMonthNames;
  std::array<String, 7> ShortDayNames, LongDayNames;
};

// The settings of the environment's locale (see above).
TRegionalSettings ReadRegionalSettings();
// Applies them: the language name, the separator, new date converters and the
// non-empty names.
void ApplyRegionalSettings(const TRegionalSettings& settings);
// ApplyRegionalSettings(ReadRegionalSettings()); the program calls it once at
// start, late, after the other start-up registrations.
void SetupLocale();

// A C-library date format ("%d.%m.%Y") in the system's date pattern language
// ("DD.MM.YYYY"); literal pattern letters are quoted.
String StrftimeToDatePattern(const std::string& format);
