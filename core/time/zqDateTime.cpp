/*
 * Turns broken-down dates and times into text and does the calendar sums behind the weekday names.
 * FormatDate walks a pattern run by run, takes names from one shared table, and gets the weekday
 * from DayOfWeekOf, which reduces a running day number modulo 7. The table is mutable state: the
 * name accessors hand out references into it, so a change there shows in the next formatted date.
 * The mapping of language ids to English names is separate and doesn't touch that table.
 */
#include "core/time/zqDateTime.h"

#include "core/time/zqClock.h"
#include "core/base/zqTypes.h"

namespace {

const std::array<const char16_t*, 12> kLongMonths = {u"January", u"February", u"March",     u"April",
                                                     u"May",     u"June",     u"July",      u"August",
                                                     u"September", u"October", u"November", u"December"};
const std::array<const char16_t*, 7> kLongDays = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                  u"Thursday", u"Friday", u"Saturday"};

const int32_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Short names are cut from the long ones, so September gives Sep; replacing a long name later
// doesn't change the short one.
struct DateNames {
  std::array<String, 12> ShortMonths, LongMonths;
  std::array<String, 7> ShortDays, LongDays;
  DateNames() { Reset(); }
  void Reset() {
    for (size_t i = 0; i < 12; ++i) {
      LongMonths[i] = kLongMonths[i];
      ShortMonths[i] = LongMonths[i].substr(0, 3);
    }
    for (size_t i = 0; i < 7; ++i) {
      LongDays[i] = kLongDays[i];
      ShortDays[i] = LongDays[i].substr(0, 3);
    }
  }
};

DateNames& Names() {
  static DateNames names;
  return names;
}

// The last `width` digits of the decimal number, "0" filling missing places.
String LastDigits(uint32_t value, size_t width) {
  String digits = Int64ToStr(value);
  // Digits beyond the width are dropped from the left: 2024 with width 2 gives 24, while 7 with
  // width 3 is filled up to 007.
  if (digits.size() >= width) return digits.substr(digits.size() - width);
  return String(width - digits.size(), u'0') + digits;
}

bool IsPatternLetter(char16_t c, char16_t upper) { return c == upper || c == upper + 0x20; }

// The genitive of a Russian month name; names in Latin letters pass unchanged.
String GenitiveMonthName(String name) {
  // A final U+0439 or U+044C turns into U+044F and a final U+0442 gets U+0430 appended, so Январь
  // gives января and Март gives марта. The reference to the last letter isn't used after
  // push_back, which may move the text.
  if (!name.empty()) {
    char16_t& last = name.back();
    if (last == u'\u0439' || last == u'\u044C')
      last = u'\u044F';
    else if (last == u'\u0442')
      name.push_back(u'\u0430');
    if (name[0] >= u'\u0410' && name[0] <= u'\u042F') name[0] = static_cast<char16_t>(name[0] + 0x20);
  }
  return name;
}

// Day, month (1 and 2 digits, names, padding) for a run of `run` letters.
String DayOrMonthRun(size_t run, uint32_t number, const String* shortName, const String* longName) {
  switch (run) {
    case 1:
      return Int64ToStr(number);
    case 2:
      return LastDigits(number, 2);
    case 3:
      // A null name marks a month outside 1..12, which then appears as digits: month 13 with MMM
      // gives 013.
      return shortName ? *shortName : LastDigits(number, run);
    case 4:
      return longName ? *longName : LastDigits(number, run);
    default:
      // Five or more letters pad to the run length, so day 7 with DDDDD gives 00007.
      return LastDigits(number, run);
  }
}

}  // namespace

TSystemTime MakeSystemTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                           uint16_t second, uint16_t millisecond) {
  TSystemTime t;
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  t.Millisecond = millisecond;
  // Must come after Year, Month and Day are set, since the weekday is computed from them.
  t.DayOfWeek = static_cast<uint16_t>(DayOfWeekOf(t));
  return t;
}

std::array<String, 12>& ShortMonthNames() { return Names().ShortMonths; }
std::array<String, 12>& LongMonthNames() { return Names().LongMonths; }
std::array<String, 7>& ShortDayNames() { return Names().ShortDays; }
std::array<String, 7>& LongDayNames() { return Names().LongDays; }
void ResetDateNames() { Names().Reset(); }

String FormatDate(const String& format, const TSystemTime& date) {
  const String pattern = format.empty() ? String(u"DD.MM.YYYY") : format;
  const DateNames& names = Names();
  String out;
  size_t i = 0;
  const size_t n = pattern.size();
  while (i < n) {
    char16_t c = pattern[i];
    if (c == u'"' || c == u'\'') {
      // This test comes before the search for a closing quote, otherwise a doubled quote would
      // count as an empty quoted text and vanish.
      if (i + 1 < n && pattern[i + 1] == c) {  // a doubled quote is one quote
        out.push_back(c);
        i += 2;
        continue;
      }
      size_t close = pattern.find(c, i + 1);
      // Without a closing quote the rest of the pattern is copied as it stands.
      if (close == String::npos) {
        out += pattern.substr(i + 1);
        break;
      }
      out += pattern.substr(i + 1, close - i - 1);
      i = close + 1;
      continue;
    }
    char16_t letter = 0;
    if (IsPatternLetter(c, u'D'))
      letter = u'D';
    else if (IsPatternLetter(c, u'M'))
      letter = u'M';
    else if (IsPatternLetter(c, u'Y'))
      letter = u'Y';
    if (!letter) {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t run = 1;
    while (i + run < n && IsPatternLetter(pattern[i + run], letter)) ++run;
    if (letter == u'D') {
      // The result is 0..6 even for dates out of range, so it can index the name tables directly.
      int32_t weekday = DayOfWeekOf(date);
      out += DayOrMonthRun(run, date.Day, &names.ShortDays[weekday], &names.LongDays[weekday]);
    } else if (letter == u'M') {
      bool named = date.Month >= 1 && date.Month <= 12;
      const String* shortName = named ? &names.ShortMonths[date.Month - 1] : nullptr;
      String longName;
      // With Russian names, a month that opens the output keeps its base form and one after other
      // text goes into the genitive: MMMM YYYY gives Январь 2024, D MMMM gives 1 января. Only a
      // run of four fills the copy, the one length at which DayOrMonthRun reads it.
      if (named && run == 4)
        longName = out.empty() ? names.LongMonths[date.Month - 1] : GenitiveMonthName(names.LongMonths[date.Month - 1]);
      out += DayOrMonthRun(run, date.Month, shortName, named ? &longName : nullptr);
    } else {
      // Two letters give two digits; other run lengths write the full year without padding.
      out += run == 2 ? LastDigits(date.Year, 2) : Int64ToStr(date.Year);
    }
    i += run;
  }
  return out;
}

String TimeToText(const TSystemTime& time, uint32_t flags) {
  String out;
  auto part = [&out](const char16_t* separator, uint32_t value, size_t width) {
    // The separator is written only after an earlier part, so milliseconds alone give 007 and
    // minutes with seconds give 05:03.
    if (!out.empty()) out += separator;
    out += LastDigits(value, width);
  };
  if (flags & ttHours) part(u":", time.Hour, 2);
  if (flags & ttMinutes) part(u":", time.Minute, 2);
  if (flags & ttSeconds) part(u":", time.Second, 2);
  if (flags & ttMilliseconds) part(u".", time.Millisecond, 3);
  return out;
}

String SystemTimeToText(const TSystemTime& date, const String& format, uint32_t flags) {
  return FormatDate(format, date) + u" " + TimeToText(date, flags);
}

bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Counts the whole years before this one with their leap days, then the finished months of this
// year. For 1 March 2024 that is 738395 + 505 - 20 + 5 + 1, then 31 + 29 for January and February:
// 738946. The bound of 12 keeps kDaysInMonth in range when the month is too large.
int32_t DayNumberOfDate(int32_t year, int32_t month, int32_t day) {
  int32_t y = year - 1;
  int32_t days = 365 * y + y / 4 - y / 100 + y / 400 + day;
  for (int32_t m = 1; m < month && m <= 12; ++m) days += (m == 2 && IsLeapYear(year)) ? 29 : kDaysInMonth[m - 1];
  return days;
}

int32_t DayNumberOfSystemTime(const TSystemTime& date) { return DayNumberOfDate(date.Year, date.Month, date.Day); }

int32_t DayOfWeekOf(const TSystemTime& date) {
  // Day 1 is a Monday, so the remainder is the weekday itself: 738946 leaves 5, a Friday. In C++
  // the remainder takes the sign of the dividend: an all-zero date has day number -365, which
  // leaves -1 and becomes 6. Uncorrected, FormatDate would index before its name tables.
  int32_t d = DayNumberOfSystemTime(date) % 7;
  return d < 0 ? d + 7 : d;
}

int32_t CompareSystemTime(const TSystemTime& a, const TSystemTime& b) {
  // Ordered from the largest unit to the smallest, so the first difference decides. DayOfWeek is
  // left out, and two values that differ only there compare as equal.
  const uint16_t TSystemTime::*fields[] = {&TSystemTime::Year,   &TSystemTime::Month,  &TSystemTime::Day,
                                           &TSystemTime::Hour,   &TSystemTime::Minute, &TSystemTime::Second,
                                           &TSystemTime::Millisecond};
  for (auto f : fields) {
    if (a.*f != b.*f) return a.*f < b.*f ? -1 : 1;
  }
  return 0;
}

String LocaleLanguageNameOf(int32_t primary, int32_t sub, const String& fallback) {
  // Here first is the sub-language id of the first listed name. German starts at 2, so sub 3 gives
  // German (Austrian), while sub 1 or an id past the list gives the plain name in other.
  auto bySub = [sub](std::initializer_list<const char16_t*> names, const char16_t* other, int32_t first = 1) {
    int32_t i = first;
    for (const char16_t* name : names) {
      if (sub == i && name) return String(name);
      ++i;
    }
    return String(other);
  };
  switch (primary) {
    case 1:
      return bySub({u"Arabic (Saudi Arabia)", u"Arabic (Iraq)", u"Arabic (Egypt)", u"Arabic (Libya)",
                    u"Arabic (Algeria)", u"Arabic (Morocco)", u"Arabic (Tunisia)", u"Arabic (Oman)",
                    u"Arabic (Yemen)", u"Arabic (Syria)", u"Arabic (Jordan)", u"Arabic (Lebanon)",
                    u"Arabic (Kuwait)", u"Arabic (U.A.E)", u"Arabic (Bahrain)", u"Arabic (Qatar)"},
                   u"Arabic");
    case 2: return u"Bulgarian";
    case 3: return u"Catalan";
    case 4:
      return bySub({u"Chinese (Taiwan)", u"Chinese (PR China)", u"Chinese (Hong Kong)", u"Chinese (Singapore)"},
                   u"Chinese");
    case 5: return u"Czech";
    case 6: return u"Danish";
    case 7:
      return bySub({u"German (Swiss)", u"German (Austrian)", u"German (Luxembourg)", u"German (Liechtenstein)"},
                   u"German", 2);
    case 8: return u"Greek";
    case 9:
      return bySub({u"English (USA)", u"English (UK)", u"English (Australian)", u"English (Canadian)",
                    u"English (New Zealand)", u"English (Irish)", u"English (South Africa)", u"English (Jamaica)",
                    u"English (Caribbean)", u"English (Belize)", u"English (Trinidad)"},
                   u"English");
    case 10: return u"Spanish";
    case 11: return u"Finnish";
    case 12:
      return bySub({u"French (Belgian)", u"French (Canadian)", u"French (Swiss)", u"French (Luxembourg)"}, u"French",
                   2);
    case 13: return u"Hebrew";
    case 14: return u"Hungarian";
    case 15: return u"Icelandic";
    case 16: return bySub({u"Italian (Swiss)"}, u"Italian", 2);
    case 17: return u"Japanese";
    case 18: return u"Korean";
    case 19: return bySub({u"Dutch (Belgian)"}, u"Dutch", 2);
    case 20: return u"Norwegian";
    case 21: return u"Polish";
    case 22: return bySub({u"Portugese (Brazilian)"}, u"Portugese");
    case 24: return u"Romanian";
    case 25: return u"Russian";
    case 26: return bySub({u"Serbian (Latin)", u"Serbian (Cyrillic)"}, u"Croatian", 2);
    case 27: return u"Slovak";
    case 28: return u"Albanian";
    case 29: return u"Swedish";
    case 30: return u"Thai";
    case 31: return u"Turkish";
    case 33: return u"Indonesian";
    case 34: return u"Ukrainian";
    case 35: return u"Belarusian";
    case 36: return u"Slovenian";
    case 37: return u"Estonian";
    case 38: return u"Latvian";
    case 39: return u"Lithuanian";
    case 41: return u"Farsi";
    case 42: return u"Vietnamese";
    case 45: return u"Basque";
    case 54: return u"Afrikaans";
    case 56: return u"Faeroese";
    // Reached for unlisted primary ids alone; an unlisted sub-language of a listed primary still
    // gets its general name.
    default: return fallback;
  }
}

String LocaleLanguageName(const String& fallback) {
  TLocaleRecord r;
  GetLocaleRecord(r);
  return LocaleLanguageNameOf(r.PriLangID, r.SubLangID, fallback);
}
