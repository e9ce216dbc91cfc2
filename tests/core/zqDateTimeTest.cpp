/*
 * Checks date and time formatting, calendar arithmetic, language names and the setup of regional
 * settings. The formatter takes month and day names from tables shared by the whole process, which
 * ApplyRegionalSettings and some tests overwrite. Tests that replace names hold an
 * EnglishNamesAfter, so later ones see the English tables again. The path under test runs from
 * strftime formats or settings, through date patterns, to the finished text.
 */
#include "core/time/zqDateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/time/zqLocale.h"

namespace {

// Restores the English names after a test that replaced them.
struct EnglishNamesAfter {
  // A destructor also runs when a failed ASSERT leaves the test early, so changed names never
  // reach the next test.
  ~EnglishNamesAfter() { ResetDateNames(); }
};

// Writes straight into the shared table, where index 0 is January. The caller has to arrange the
// restore.
void SetRussianMonths() {
  const char16_t* names[12] = {u"Январь", u"Февраль", u"Март",     u"Апрель",  u"Май",    u"Июнь",
                               u"Июль",   u"Август",  u"Сентябрь", u"Октябрь", u"Ноябрь", u"Декабрь"};
  for (int i = 0; i < 12; ++i) LongMonthNames()[i] = names[i];
}

}  // namespace

// The length of a run of letters picks the form, and case does not matter. For days, one letter is
// the plain number, two pad it, three give the short name and four the long one; longer runs pad
// to their length, so DDDDD gives 00005. Only YY shortens the year. An empty pattern means
// DD.MM.YYYY, and a doubled quote stands for the quote itself.
TEST(FormatDateTest, PatternsForAFixedDate) {
  TSystemTime march5 = MakeSystemTime(2007, 3, 5);
  struct Case {
    const char16_t* Pattern;
    const char16_t* Text;
  } cases[] = {
      {u"", u"05.03.2007"},
      {u"D.M.YY", u"5.3.07"},
      {u"DDDD, d MMMM YYYY", u"Monday, 5 March 2007"},
      {u"ddd dD mmm", u"Mon 05 Mar"},
      {u"Y", u"2007"},
      {u"YYY", u"2007"},
      {u"yyyyy", u"2007"},
      {u"DDDDD", u"00005"},
      {u"MMMMMM", u"000003"},
      {u"\"Day\" D", u"Day 5"},
      {u"'Day' D", u"Day 5"},
      {u"D''M", u"5'3"},
      {u"D\"\"M", u"5\"3"},
      {u"D 'unclosed M", u"5 unclosed M"},
      {u"D/M ÄM", u"5/3 Ä3"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDate(c.Pattern, march5), c.Text);
}

// Values are not validated. Two-letter runs keep the last two digits, so day 123 prints as 23.
// Month 13 has no name, so the name forms fall back to the number padded to the run length: 013
// and 0013.
TEST(FormatDateTest, NumbersOutOfRange) {
  TSystemTime odd;
  odd.Year = 7;
  odd.Month = 13;
  odd.Day = 123;
  EXPECT_EQ(FormatDate(u"DD.MM.YY", odd), u"23.13.07");
  EXPECT_EQ(FormatDate(u"MMM MMMM", odd), u"013 0013");
}

TEST(FormatDateTest, RussianGenitiveMonthsExceptAtTheStart) {
  EnglishNamesAfter restore;
  SetRussianMonths();
  TSystemTime march1 = MakeSystemTime(2024, 3, 1);
  // Inside a text the name turns to lower case and takes the genitive ending, while the same run
  // at the start stays as it is in the table.
  EXPECT_EQ(FormatDate(u"d MMMM yyyy", march1), u"1 марта 2024");
  EXPECT_EQ(FormatDate(u"MMMM yyyy", march1), u"Март 2024");
  // й and ь become я.
  EXPECT_EQ(FormatDate(u"d MMMM", MakeSystemTime(2024, 5, 9)), u"9 мая");
  EXPECT_EQ(FormatDate(u"d MMMM", MakeSystemTime(2024, 1, 9)), u"9 января");
  // A quoted text before the run: the run does not start the text.
  EXPECT_EQ(FormatDate(u"'x'MMMM", march1), u"xмарта");
}

// Flags are bits: 7 shows hours, minutes and seconds, 6 drops the hours and 8 adds milliseconds.
// The dot appears only when something precedes the milliseconds, so 8 alone gives 007 and 9 gives
// 09.007.
TEST(FormatDateTest, TimeTextsByFlags) {
  TSystemTime t = MakeSystemTime(2007, 3, 5, 9, 5, 3, 7);
  struct Case {
    uint32_t Flags;
    const char16_t* Text;
  } cases[] = {{7, u"09:05:03"}, {15, u"09:05:03.007"}, {6, u"05:03"}, {8, u"007"}, {0, u""}, {9, u"09.007"}};
  for (const Case& c : cases) EXPECT_EQ(TimeToText(t, c.Flags), c.Text) << c.Flags;
  EXPECT_EQ(SystemTimeToText(t, u"DD.MM.YYYY", 7), u"05.03.2007 09:05:03");
  // The space after the date is written even when no time part follows.
  EXPECT_EQ(SystemTimeToText(t, u"DD.MM.YYYY", 0), u"05.03.2007 ");
}

TEST(CalendarTest, LeapYearsWeekdaysAndComparison) {
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(2023));
  // Day numbers start at 1 for 1 January of year 1, and weekdays count from Sunday as 0, so
  // Saturday is 6.
  EXPECT_EQ(DayNumberOfDate(1, 1, 1), 1);
  EXPECT_EQ(DayOfWeekOf(MakeSystemTime(2000, 1, 1)), 6);
  EXPECT_EQ(DayOfWeekOf(MakeSystemTime(2024, 3, 1)), 5);
  EXPECT_EQ(DayNumberOfDate(2024, 3, 1) - DayNumberOfDate(2024, 2, 28), 2);
  EXPECT_EQ(DayNumberOfDate(2023, 3, 1) - DayNumberOfDate(2023, 2, 28), 1);

  TSystemTime a = MakeSystemTime(2020, 5, 6, 7, 8, 9, 10);
  TSystemTime b = a;
  // The weekday follows from the date, so a difference there must not affect the comparison.
  b.DayOfWeek = static_cast<uint16_t>(a.DayOfWeek + 1);
  EXPECT_EQ(CompareSystemTime(a, b), 0);
  b.Millisecond = 11;
  EXPECT_EQ(CompareSystemTime(a, b), -1);
  // The month outweighs the later millisecond: May against April makes a the later one.
  b.Month = 4;
  EXPECT_EQ(CompareSystemTime(a, b), 1);
}

// An unknown sublanguage falls back to the plain language name, as with 1/20. An unknown primary
// language returns the third argument unchanged. Primary 26 covers several languages, so there the
// sublanguage picks the name.
TEST(LocaleNameTest, LanguageNamesByIds) {
  struct Case {
    int32_t Primary, Sub;
    const char16_t* Name;
  } cases[] = {
      {7, 3, u"German (Austrian)"},   {7, 1, u"German"},           {1, 14, u"Arabic (U.A.E)"},
      {1, 20, u"Arabic"},             {9, 1, u"English (USA)"},    {4, 2, u"Chinese (PR China)"},
      {22, 1, u"Portugese (Brazilian)"}, {26, 1, u"Croatian"},     {26, 3, u"Serbian (Cyrillic)"},
      {56, 1, u"Faeroese"},           {23, 1, u"previous"},        {0, 0, u"previous"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LocaleLanguageNameOf(c.Primary, c.Sub, u"previous"), c.Name) << c.Primary << "/" << c.Sub;
}

TEST(LocaleSetupTest, RegionalSettingsReplaceNamesAndSeparator) {
  EnglishNamesAfter restore;
  TRegionalSettings s;
  s.LocaleId = 0x0C07;  // German, Austria
  s.DecimalSeparator = u',';
  s.ShortDateFormat = u"DD.MM.YYYY";
  s.LongDateFormat = u"DDDD, D. MMMM YYYY";
  s.LongMonthNames[2] = u"März";
  ApplyRegionalSettings(s);
  EXPECT_EQ(LanguageName(), u"German (Austrian)");
  EXPECT_EQ(DecimalSeparator.load(), u',');
  EXPECT_EQ(LongMonthNames()[2], u"März");
  EXPECT_EQ(LongMonthNames()[3], u"April");  // empty names keep the built-in entry
  ASSERT_NE(LongDateConverter(), nullptr);
  EXPECT_EQ(LongDateConverter()->Format, u"DDDD, D. MMMM YYYY");
  String text;
  LongDateConverter()->Convert(text, MakeSystemTime(2007, 3, 5), LongDateConverter()->Format);
  // The weekday stays English because only the third month name was supplied.
  EXPECT_EQ(text, u"Monday, 5. März 2007");

  // A language the table does not list keeps the previous name.
  s.LocaleId = 23;
  ApplyRegionalSettings(s);
  EXPECT_EQ(LanguageName(), u"German (Austrian)");
  // EnglishNamesAfter resets names only, so the separator has to be put back by hand.
  DecimalSeparator = u'.';
}

TEST(LocaleSetupTest, UnsetOrUnknownLocaleKeepsEnglish) {
  // Any one of these could name a locale, so all must be absent before the settings are read.
  unsetenv("LC_ALL");
  unsetenv("LC_TIME");
  unsetenv("LC_NUMERIC");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
  TRegionalSettings s = ReadRegionalSettings();
  EXPECT_EQ(s.LocaleId, 0u);
  for (const String& n : s.LongMonthNames) EXPECT_TRUE(n.empty());
  SetupLocale();
  EXPECT_EQ(LanguageName(), u"English (USA)");
  EXPECT_EQ(DecimalSeparator.load(), u'.');
  EXPECT_EQ(LongMonthNames()[0], u"January");
  ASSERT_NE(ShortDateConverter(), nullptr);
}

// Unpadded and space-padded numbers both become single letters, and %F expands to its three parts.
// Literal words are quoted because their letters could be pattern codes: the d in "de" would
// otherwise print the day.
TEST(LocaleSetupTest, StrftimeFormatsBecomeDatePatterns) {
  struct Case {
    const char* Format;
    const char16_t* Pattern;
  } cases[] = {
      {"%d.%m.%Y", u"DD.MM.YYYY"}, {"%m/%d/%y", u"MM/DD/YY"},   {"%F", u"YYYY-MM-DD"},
      {"%-d.%-m.%Y", u"D.M.YYYY"}, {"%e %B %Y", u"D MMMM YYYY"}, {"%Y. %m. %d.", u"YYYY. MM. DD."},
      {"%d de %B", u"DD \"de\" MMMM"}, {"%A, %d", u"DDDD, DD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrftimeToDatePattern(c.Format), c.Pattern) << c.Format;
  }
  // The quoted literal survives formatting.
  EXPECT_EQ(FormatDate(StrftimeToDatePattern("%d de %B"), MakeSystemTime(2007, 3, 5)), u"05 de March");
}
