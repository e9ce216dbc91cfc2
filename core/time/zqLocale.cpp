/*
 * Carries the environment's locale into the shared settings that formatting code reads. Data flows
 * one way: the environment names a locale, the C library's database supplies its texts,
 * ReadRegionalSettings gathers them in a record, and ApplyRegionalSettings writes that record to
 * the language name, decimal separator, date converters and name tables. Only the applying step
 * changes these shared settings. Numeric and time data are opened apart, since the environment may
 * name a different locale for each.
 */
#include "core/time/zqLocale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>

#include "core/text/tqUnicode.h"
#include "core/time/zqClock.h"

std::atomic<char16_t> DecimalSeparator{u'.'};

String& LanguageName() {
  static String name = u"English";
  return name;
}

// The pattern argument decides, not the object's own Format; an empty one falls to FormatDate's
// default.
void TDateConverter::Convert(String& result, const TSystemTime& date, const String& pattern) {
  result = FormatDate(pattern, date);
}

namespace {

// Owns the converters. LongDateConverter and ShortDateConverter hand out plain pointers that don't
// keep them alive, so fetch them again after ApplyRegionalSettings has replaced them.
struct Converters {
  TRefPtr<TDateConverter> Long, Short;
};

Converters& DateConverters() {
  static Converters c;
  return c;
}

// The locale name the environment gives for a category.
std::string EnvironmentLocale(const char* categoryVariable) {
  for (const char* var : {"LC_ALL", categoryVariable, "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return std::string();
}

// The same locale with the UTF-8 code set, so that its texts come as UTF-8.
std::string Utf8Variant(const std::string& name) {
  // An absent dot or @ yields npos, the largest value, so min picks whichever comes first:
  // de_DE.ISO-8859-1@euro gives de_DE.UTF-8@euro.
  size_t dot = name.find('.');
  size_t at = name.find('@');
  std::string base = name.substr(0, std::min(dot, at));
  std::string modifier = at == std::string::npos ? std::string() : name.substr(at);
  return base + ".UTF-8" + modifier;
}

locale_t OpenLocale(const std::string& name) {
  if (name.empty() || name == "C" || name == "POSIX") return static_cast<locale_t>(0);
  // Gives a null locale when the name isn't installed; otherwise the caller must free the result.
  locale_t loc = newlocale(LC_ALL_MASK, Utf8Variant(name).c_str(), static_cast<locale_t>(0));
  return loc;
}

String LocaleText(nl_item item, locale_t loc) {
  // The text belongs to the locale object, so it is converted to a separate String before the
  // caller frees the locale.
  const char* s = nl_langinfo_l(item, loc);
  return s ? Utf8ToUnicode(std::string(s)) : String();
}

}  // namespace

TDateConverter* LongDateConverter() { return DateConverters().Long.get(); }
TDateConverter* ShortDateConverter() { return DateConverters().Short.get(); }

String StrftimeToDatePattern(const std::string& format) {
  String out;
  String literal;  // pending run of literal letters
  auto flushLiteral = [&] {
    // Words without pattern letters go out bare, others in quotes, so %d de %B becomes DD "de"
    // MMMM.
    bool quote = literal.find_first_of(u"DdMmYy'") != String::npos;
    out += quote ? u"\"" + literal + u"\"" : literal;
    literal.clear();
  };
  auto addLiteral = [&](char16_t c) {
    // A double quote can't sit inside a quoted literal, so the pending letters are closed off
    // first and the quote is written doubled, which FormatDate reads as one.
    if (c == u'"') {
      flushLiteral();
      out += u"\"\"";
    } else if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'\'') {
      literal.push_back(c);
    } else {
      flushLiteral();
      out.push_back(c);
    }
  };
  String text = Utf8ToUnicode(format);
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c != u'%' || i + 1 >= text.size()) {
      addLiteral(c);
      continue;
    }
    char16_t f = text[++i];
    // glibc flags: "-" (no padding), "_" and "0" (padding), "E" and "O" (alternatives).
    bool noPad = false;
    while ((f == u'-' || f == u'_' || f == u'0' || f == u'E' || f == u'O' || f == u'^' || f == u'#') &&
           i + 1 < text.size()) {
      if (f == u'-') noPad = true;
      f = text[++i];
    }
    flushLiteral();
    switch (f) {
      case u'd': out += noPad ? u"D" : u"DD"; break;
      case u'e': out += u"D"; break;
      case u'm': out += noPad ? u"M" : u"MM"; break;
      case u'b':
      case u'h': out += u"MMM"; break;
      case u'B': out += u"MMMM"; break;
      case u'Y': out += u"YYYY"; break;
      case u'y': out += u"YY"; break;
      case u'a': out += u"DDD"; break;
      case u'A': out += u"DDDD"; break;
      case u'F': out += u"YYYY-MM-DD"; break;
      case u'D': out += u"MM/DD/YY"; break;
      case u'%': out += u"%"; break;
      case u'n': out += u" "; break;
      case u't': out += u" "; break;
      default: break;  // time and other fields have no place in a date pattern
    }
  }
  flushLiteral();
  return out;
}

TRegionalSettings ReadRegionalSettings() {
  TRegionalSettings s;
  s.LocaleId = GetThreadLocale();
  s.LongDateFormat = u"DDDD, D MMMM YYYY";
  s.ShortDateFormat = u"DD.MM.YYYY";

  if (locale_t numeric = OpenLocale(EnvironmentLocale("LC_NUMERIC"))) {
    String sep = LocaleText(RADIXCHAR, numeric);
    // A separator of more than one UTF-16 unit is ignored; the zero left in the record then keeps
    // the current one.
    if (sep.size() == 1) s.DecimalSeparator = sep[0];
    freelocale(numeric);
  }
  if (locale_t time = OpenLocale(EnvironmentLocale("LC_TIME"))) {
    String shortFormat = StrftimeToDatePattern(UnicodeToUtf8(LocaleText(D_FMT, time)));
    if (!shortFormat.empty()) s.ShortDateFormat = shortFormat;
    for (int i = 0; i < 12; ++i) {
      // The stand-alone (nominative) forms, as the date patterns expect them.
#ifdef ALTMON_1
      s.LongMonthNames[i] = LocaleText(static_cast<nl_item>(ALTMON_1 + i), time);
#else
      s.LongMonthNames[i] = LocaleText(static_cast<nl_item>(MON_1 + i), time);
#endif
#ifdef _NL_ABALTMON_1
      s.ShortMonthNames[i] = LocaleText(static_cast<nl_item>(_NL_ABALTMON_1 + i), time);
#else
      s.ShortMonthNames[i] = LocaleText(static_cast<nl_item>(ABMON_1 + i), time);
#endif
    }
    // DAY_1 is Sunday, which matches the order of the name tables.
    for (int i = 0; i < 7; ++i) {
      s.LongDayNames[i] = LocaleText(static_cast<nl_item>(DAY_1 + i), time);
      s.ShortDayNames[i] = LocaleText(static_cast<nl_item>(ABDAY_1 + i), time);
    }
    freelocale(time);
  }
  return s;
}

void ApplyRegionalSettings(const TRegionalSettings& s) {
  // The low ten bits are the primary language and the six above them the sub-language: 0x0C07
  // gives 7 and 3, German (Austrian). The current name is passed as fallback, so an unlisted
  // language leaves it unchanged.
  uint32_t lcid = s.LocaleId ? s.LocaleId : 0x0409;
  LanguageName() = LocaleLanguageNameOf(static_cast<int32_t>(lcid & 0x3FF),
                                        static_cast<int32_t>((lcid & 0xFFFF) >> 10), LanguageName());
  if (s.DecimalSeparator) DecimalSeparator = s.DecimalSeparator;
  Converters& c = DateConverters();
  c.Long = MakeRef<TDateConverter>(s.LongDateFormat);
  c.Short = MakeRef<TDateConverter>(s.ShortDateFormat);
  auto take = [](auto& table, const auto& names) {
    // Skipping empty names means that a second call keeps whatever the previous one set there, not
    // the English names.
    for (size_t i = 0; i < table.size(); ++i)
      if (!names[i].empty()) table[i] = names[i];
  };
  take(ShortMonthNames(), s.ShortMonthNames);
  take(LongMonthNames(), s.LongMonthNames);
  take(ShortDayNames(), s.ShortDayNames);
  take(LongDayNames(), s.LongDayNames);
}

void SetupLocale() { ApplyRegionalSettings(ReadRegionalSettings()); }
