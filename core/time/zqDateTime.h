// Dates and times of the SYSTEMTIME kind as text, by the system's own date
// patterns ("DD.MM.YYYY" by default), with the month and day names they use and
// the calendar arithmetic behind them. No routine raises: values out of range
// are written as numbers.
#pragma once

#include <array>
#include <cstdint>

#include "core/base/SysObj.h"

// The SYSTEMTIME layout. DayOfWeek is ignored here; weekdays are computed.
struct TSystemTime {
  uint16_t Year = 0;
  uint16_t Month = 0;  // 1..12
  uint16_t DayOfWeek = 0;
  uint16_t Day = 0;  // 1..31
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint16_t Millisecond = 0;
};

TSystemTime MakeSystemTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0, uint16_t minute = 0,
                           uint16_t second = 0, uint16_t millisecond = 0);

// Name tables, English until the locale set-up replaces them at start.
// January first / Sunday first.
std::array<String, 12>& ShortMonthNames();
std::array<String, 12>& LongMonthNames();
std::array<String, 7>& ShortDayNames();
std::array<String, 7>& LongDayNames();
// Puts the built-in English names back.
void ResetDateNames();

// TimeToText flags.
enum : uint32_t {
  ttHours = 1,
  ttMinutes = 2,
  ttSeconds = 4,
  ttMilliseconds = 8,
};

// The date by the pattern language: runs of D, M and Y (either case), quoted
// texts copied without their quotes. An empty pattern means "DD.MM.YYYY".
String FormatDate(const String& format, const TSystemTime& date);
// Hours, minutes, seconds and milliseconds selected by the tt flags, joined
// with ":" (and "." before milliseconds), e.g. 09:05:03.007.
String TimeToText(const TSystemTime& time, uint32_t flags);
// FormatDate, a blank (also when flags select nothing), then TimeToText.
String SystemTimeToText(const TSystemTime& date, const String& format, uint32_t flags);

bool IsLeapYear(int32_t year);
// Days since 1 January of year 1 (which is day 1).
int32_t DayNumberOfDate(int32_t year, int32_t month, int32_t day);
int32_t DayNumberOfSystemTime(const TSystemTime& date);
// 0 Sunday, 1 Monday ... 6 Saturday.
int32_t DayOfWeekOf(const TSystemTime& date);
// -1, 0 or 1 by Year, Month, Day, Hour, Minute, Second, Millisecond.
int32_t CompareSystemTime(const TSystemTime& a, const TSystemTime& b);

// The English name of a Windows language (primary and sub-language ids), or
// fallback when the pair is not listed.
String LocaleLanguageNameOf(int32_t primary, int32_t sub, const String& fallback);
// The same for the thread locale (English, United States, when none is set).
String LocaleLanguageName(const String& fallback);
