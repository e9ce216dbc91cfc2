// The process-wide millisecond clock, sleeping and timer resolution, and the
// Windows version facts that older callers still ask for.
//
// The clock is built on a 32-bit millisecond tick (the low 32 bits of
// CLOCK_MONOTONIC in ms). It starts at 0 and never wraps: a tick that steps
// back by more than half the 32-bit range is taken as a wrap of the counter.
// The tick source can be replaced so that tests can drive the wrap.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// One reading of the 32-bit millisecond tick.
using TTickSource = std::function<uint32_t()>;

// Milliseconds since the clock started; 64-bit, never wraps. Safe on any
// thread: reading the tick and accounting for a wrap is one locked step.
int64_t GetClockMs();
int64_t GetClockMsWrapSafe();

// The system's own tick: low 32 bits of the monotonic clock in milliseconds.
uint32_t SystemTickMs();

// Replaces the tick source (an empty function restores the system tick). The
// clock is re-based so that its value continues from the last reading; only
// the steps of the new source count from here on.
void SetClockTickSource(TTickSource source);

void SleepMs(uint32_t milliseconds);

// Timer resolution requests; Linux timers need none, so both are accepted and
// do nothing.
void BeginTimerResolution(uint32_t milliseconds);
void EndTimerResolution(uint32_t milliseconds);

// Windows version globals. Linux has no Windows version; they are fixed at
// NT platform 10.0 (no service-pack text), code 13. Every caller that decides
// by the version code takes its newest path for it: the wide-character text
// path (codes 7..13), the Windows 8+ font fallback list (12, 13) and the
// Vista+ text rectangle (10..13).
extern const uint32_t Win32Platform;
extern const uint32_t Win32MajorVersion;
extern const uint32_t Win32MinorVersion;
extern const uint32_t Win32BuildNumber;
extern const std::string Win32CSDVersion;

// The version code computed from the globals above.
int32_t GetWinVersion();
// The version code of a major/minor version and service-pack text.
int32_t DetectWinVersion(uint32_t major, uint32_t minor, const std::string& csdVersion);
int32_t DetectWinVersion();

// The user's locale, in the Windows numbering the callers expect.
struct TLocaleRecord {
  int32_t DefaultLCID = 1033;
  int32_t PriLangID = 9;
  int32_t SubLangID = 1;
  bool FarEast = false;
  bool MiddleEast = false;
  // Lead bytes of the ANSI code page; the ANSI code page here (Windows-1252)
  // is single-byte, so none.
  uint8_t LeadBytes[32] = {};
};

// Fills the record from the thread locale (GetThreadLocale, taken from the
// environment's locale). MiddleEast is true as on every NT 5+ system; no
// double-byte code page is in use, so FarEast is false and LeadBytes empty.
void GetLocaleRecord(TLocaleRecord& record);

// The Windows locale id (sub-language << 10 | primary language) of the
// locale named by LC_ALL, LC_MESSAGES or LANG, the first one that is set; 0
// when none is set or it names no language known here ("C", "POSIX").
uint32_t GetThreadLocale();
// The locale id of a POSIX locale name such as "de_AT.UTF-8"; 0 when the
// language is not known.
uint32_t LocaleIdOfName(const std::string& name);
