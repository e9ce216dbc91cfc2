/*
 * Extends a wrapping 32-bit millisecond tick to a 64-bit clock, and answers Windows-style version
 * and locale questions on a POSIX system. Clock readings and changes of tick source go through one
 * ClockState under its lock, which carries the last tick and a running offset from call to call.
 * The version answers come from fixed constants. For the locale, GetLocaleRecord takes the id that
 * GetThreadLocale gets by passing an environment variable's value to LocaleIdOfName, which looks
 * it up in two tables.
 */
#include "core/time/zqClock.h"

#include <time.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct ClockState {
  std::mutex Lock;
  TTickSource Source;  // empty: the system tick
  uint32_t LastTick = 0;
  // Clock value minus raw tick; it changes only at a wrap or when the source is replaced.
  int64_t TickOffset = 0;

  ClockState() {
    // The clock starts at 0.
    LastTick = SystemTickMs();
    TickOffset = -static_cast<int64_t>(LastTick);
  }

  // Called with Lock held once the state is built. Lock is not recursive, so a Source must not
  // read this clock itself.
  uint32_t Read() const { return Source ? Source() : SystemTickMs(); }

  // Caller holds Lock.
  int64_t Advance(uint32_t t) {
    // A drop of more than half the range is a wrap: from 0xFFFFFFF0 to 0x10 the offset grows by
    // 2^32 and the clock advances 32 ms. A smaller drop, say 1000 to 990, moves the clock back by
    // 10. A wrap is therefore recognised only if readings are at most 2^31 ms (about 24.8 days)
    // apart.
    if (t < LastTick && LastTick - t > 0x7FFFFFFFu) TickOffset += int64_t(1) << 32;
    LastTick = t;
    return static_cast<int64_t>(t) + TickOffset;
  }
};

// A function-local static, so that a reading made while other files' globals are being constructed
// still finds the state ready.
ClockState& Clock() {
  static ClockState state;
  return state;
}

// Start the clock while the program loads, not at its first reading.
[[maybe_unused]] const int64_t ClockStartReading = GetClockMs();

}  // namespace

uint32_t SystemTickMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Dropping the high bits makes the tick wrap to 0 after 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>(ms);
}

int64_t GetClockMsWrapSafe() {
  ClockState& c = Clock();
  // The tick is read under the lock too. Otherwise a thread holding a tick from before a wrap
  // could deliver it after another thread's newer one, and the same wrap would be counted twice.
  std::lock_guard<std::mutex> guard(c.Lock);
  return c.Advance(c.Read());
}

int64_t GetClockMs() { return GetClockMsWrapSafe(); }

void SetClockTickSource(TTickSource source) {
  ClockState& c = Clock();
  std::lock_guard<std::mutex> guard(c.Lock);
  // The old source is read one last time, so the time up to the switch is kept.
  int64_t now = c.Advance(c.Read());
  c.Source = std::move(source);
  uint32_t t = c.Read();
  c.LastTick = t;
  // Rebases the offset so the clock goes on from now: at 5000 with a new source reading 200 it
  // becomes 4800, and a later tick of 210 gives 5010.
  c.TickOffset = now - static_cast<int64_t>(t);
}

void SleepMs(uint32_t milliseconds) {
  timespec req{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // When a signal interrupts the sleep, rem receives the time still left and the loop sleeps just
  // that, not the full time again.
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void BeginTimerResolution(uint32_t) {}
void EndTimerResolution(uint32_t) {}

// ---------------------------------------------------------------------------
// Windows version

const uint32_t Win32Platform = 2;  // VER_PLATFORM_WIN32_NT
const uint32_t Win32MajorVersion = 10;
const uint32_t Win32MinorVersion = 0;
const uint32_t Win32BuildNumber = 0;
const std::string Win32CSDVersion;

// csdVersion matters only for 4.10 to 4.89. Versions 6.0 to 6.2 give 10 to 12; 6.3 and everything
// later give 13.
int32_t DetectWinVersion(uint32_t major, uint32_t minor, const std::string& csdVersion) {
  if (major < 3) return 0;
  if (major == 3) return 6;
  if (major == 4) {
    if (minor < 10) return 1;
    if (minor >= 90) return 5;
    return csdVersion == "A" ? 4 : 3;
  }
  if (major == 5) return minor == 0 ? 7 : minor == 1 ? 8 : 9;
  if (major == 6 && minor <= 2) return 10 + static_cast<int32_t>(minor);
  return 13;
}

int32_t DetectWinVersion() { return DetectWinVersion(Win32MajorVersion, Win32MinorVersion, Win32CSDVersion); }

int32_t GetWinVersion() {
  static const int32_t version = DetectWinVersion();
  return version;
}

// ---------------------------------------------------------------------------
// Locale

namespace {

// Several codes share a primary id (nb, nn and no; hr, sr and bs); LocaleIdOfName separates nn, sr
// and bs by sub-language.
struct LanguageEntry {
  const char* Code;  // ISO 639-1
  uint16_t Primary;  // Windows primary language id
};

// Windows primary language ids of the languages a POSIX locale may name.
const LanguageEntry kLanguages[] = {
    {"ar", 1},  {"bg", 2},  {"ca", 3},  {"zh", 4},  {"cs", 5},  {"da", 6},  {"de", 7},  {"el", 8},
    {"en", 9},  {"es", 10}, {"fi", 11}, {"fr", 12}, {"he", 13}, {"hu", 14}, {"is", 15}, {"it", 16},
    {"ja", 17}, {"ko", 18}, {"nl", 19}, {"nb", 20}, {"nn", 20}, {"no", 20}, {"pl", 21}, {"pt", 22},
    {"rm", 23}, {"ro", 24}, {"ru", 25}, {"hr", 26}, {"sr", 26}, {"bs", 26}, {"sk", 27}, {"sq", 28},
    {"sv", 29}, {"th", 30}, {"tr", 31}, {"ur", 32}, {"id", 33}, {"uk", 34}, {"be", 35}, {"sl", 36},
    {"et", 37}, {"lv", 38}, {"lt", 39}, {"tg", 40}, {"fa", 41}, {"vi", 42}, {"hy", 43}, {"az", 44},
    {"eu", 45}, {"mk", 47}, {"af", 54}, {"ka", 55}, {"fo", 56}, {"hi", 57}, {"mt", 58}, {"ms", 62},
    {"kk", 63}, {"sw", 65}, {"uz", 67}, {"bn", 69}, {"ta", 73}, {"te", 74}, {"mr", 78}, {"mn", 80},
    {"cy", 82}, {"gl", 86},
};

struct SubLanguageEntry {
  uint16_t Primary;
  const char* Territory;  // ISO 3166 country, as in "de_AT"
  uint16_t Sub;
};

// Sub-language ids where a language's Windows numbering depends on the country;
// any other country of a listed language gets sub-language 1 (the default).
const SubLanguageEntry kSubLanguages[] = {
    {1, "SA", 1},  {1, "IQ", 2},  {1, "EG", 3},  {1, "LY", 4},  {1, "DZ", 5},  {1, "MA", 6},  {1, "TN", 7},
    {1, "OM", 8},  {1, "YE", 9},  {1, "SY", 10}, {1, "JO", 11}, {1, "LB", 12}, {1, "KW", 13}, {1, "AE", 14},
    {1, "BH", 15}, {1, "QA", 16}, {4, "TW", 1},  {4, "CN", 2},  {4, "HK", 3},  {4, "SG", 4},  {4, "MO", 5},
    {7, "DE", 1},  {7, "CH", 2},  {7, "AT", 3},  {7, "LU", 4},  {7, "LI", 5},  {9, "US", 1},  {9, "GB", 2},
    {9, "AU", 3},  {9, "CA", 4},  {9, "NZ", 5},  {9, "IE", 6},  {9, "ZA", 7},  {9, "JM", 8},  {9, "BZ", 10},
    {9, "TT", 11}, {9, "ZW", 12}, {9, "PH", 13}, {9, "IN", 16}, {9, "MY", 17}, {9, "SG", 18}, {10, "ES", 3},
    {10, "MX", 2}, {10, "GT", 4}, {10, "CR", 5}, {10, "PA", 6}, {10, "DO", 7}, {10, "VE", 8}, {10, "CO", 9},
    {10, "PE", 10}, {10, "AR", 11}, {10, "EC", 12}, {10, "CL", 13}, {10, "UY", 14}, {10, "PY", 15},
    {10, "BO", 16}, {10, "SV", 17}, {10, "HN", 18}, {10, "NI", 19}, {10, "PR", 20}, {10, "US", 21},
    {12, "FR", 1}, {12, "BE", 2}, {12, "CA", 3}, {12, "CH", 4}, {12, "LU", 5}, {12, "MC", 6}, {16, "IT", 1},
    {16, "CH", 2}, {19, "NL", 1}, {19, "BE", 2}, {22, "BR", 1}, {22, "PT", 2}, {29, "SE", 1}, {29, "FI", 2},
};

}  // namespace

// "de_AT.UTF-8" gives primary 7 and sub-language 3, so 3 * 1024 + 7 = 3079. A language not in the
// table, as in "C" or "POSIX", gives 0.
uint32_t LocaleIdOfName(const std::string& name) {
  // language[_TERRITORY][.codeset][@modifier]
  size_t langEnd = 0;
  while (langEnd < name.size() && std::isalpha(static_cast<unsigned char>(name[langEnd]))) ++langEnd;
  std::string lang;
  for (size_t i = 0; i < langEnd; ++i) lang += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  std::string territory;
  if (langEnd < name.size() && name[langEnd] == '_') {
    for (size_t i = langEnd + 1; i < name.size() && std::isalpha(static_cast<unsigned char>(name[i])); ++i)
      territory += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  }
  size_t at = name.find('@');
  std::string modifier = at == std::string::npos ? std::string() : name.substr(at + 1);

  uint16_t primary = 0;
  for (const LanguageEntry& e : kLanguages)
    if (lang == e.Code) primary = e.Primary;
  if (primary == 0) return 0;

  uint16_t sub = 1;
  // These languages share their primary id with others, so the code itself decides and the
  // territory is ignored: "sr_RS@latin" gives 2 * 1024 + 26 = 2074.
  if (lang == "nn") {
    sub = 2;  // Norwegian Nynorsk
  } else if (lang == "sr") {
    sub = modifier == "latin" ? 2 : 3;  // Serbian: Cyrillic unless asked for Latin
  } else if (lang == "bs") {
    sub = 5;
  } else {
    // Without a match the default stays, so plain "es" gets 1 while "es_ES" gets 3.
    for (const SubLanguageEntry& e : kSubLanguages)
      if (e.Primary == primary && territory == e.Territory) sub = e.Sub;
  }
  return static_cast<uint32_t>(sub) << 10 | primary;
}

uint32_t GetThreadLocale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    // An empty variable counts as unset. The first non-empty one decides even if its name is
    // unknown: LC_ALL=C gives 0 whatever LANG says.
    if (value && *value) return LocaleIdOfName(value);
  }
  return 0;
}

void GetLocaleRecord(TLocaleRecord& record) {
  // Resetting first leaves the record's default language fields in place when the locale is
  // unknown.
  record = TLocaleRecord();
  uint32_t lcid = GetThreadLocale();
  if (lcid != 0) {
    record.DefaultLCID = static_cast<int32_t>(lcid);
    if ((lcid & 0xFFFF) != 0) {
      // Undoes the packing of LocaleIdOfName: 3079 splits into primary 7 and sub-language 3.
      record.PriLangID = static_cast<int32_t>(lcid & 0x3FF);
      record.SubLangID = static_cast<int32_t>((lcid & 0xFFFF) >> 10);
    }
  }
  record.MiddleEast = Win32Platform == 2 && Win32MajorVersion >= 5;
  record.FarEast = false;
}
