/*
 * Checks the millisecond clock, the Windows version codes and the locale record built from the
 * environment. Scripted ticks reach the clock through SetClockTickSource, a setting shared by the
 * whole process, so ScopedTicks installs them for one scope and puts the default source back at
 * its end. The other tests are tables of inputs and expected codes, plus one that edits LANG and
 * reads the record again.
 */
#include "core/time/zqClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Feeds a fixed sequence of ticks; repeats the last one when used up.
class TickScript {
 public:
  // The list must hold at least one tick, because the call operator reads Ticks_[Pos_] without a
  // check.
  explicit TickScript(std::vector<uint32_t> ticks) : Ticks_(std::move(ticks)) {}
  uint32_t operator()() {
    uint32_t t = Ticks_[Pos_];
    if (Pos_ + 1 < Ticks_.size()) ++Pos_;
    return t;
  }

 private:
  std::vector<uint32_t> Ticks_;
  size_t Pos_ = 0;
};

struct ScopedTicks {
  explicit ScopedTicks(std::vector<uint32_t> ticks) {
    // The script sits behind a shared pointer, so copies of the lambda advance one common position
    // instead of each replaying the list.
    SetClockTickSource([script = std::make_shared<TickScript>(std::move(ticks))] { return (*script)(); });
  }
  ~ScopedTicks() { SetClockTickSource(nullptr); }
};

}  // namespace

TEST(ClockTest, WrapOfTheTickCounterIsCountedOnce) {
  // The first tick is taken when the source is installed (re-basing), the
  // second and third by the readings.
  ScopedTicks ticks({0xFFFFFFF0u, 0xFFFFFFF0u, 0x10u, 0x20u});
  int64_t before = GetClockMs();
  int64_t after = GetClockMs();
  int64_t later = GetClockMsWrapSafe();
  // From 0xFFFFFFF0 to the wrap is 16 ms and from there to 0x10 another 16, so 32 in all.
  EXPECT_EQ(after - before, 32);
  EXPECT_EQ(later - after, 16);
}

// Not every drop in the counter is a wrap: going from 1000 to 900 must give -100, not 2^32 - 100.
TEST(ClockTest, SmallBackwardStepIsTakenAsItComes) {
  ScopedTicks ticks({1000, 1000, 900});
  int64_t before = GetClockMs();
  int64_t after = GetClockMs();
  EXPECT_EQ(after - before, -100);
}

TEST(ClockTest, ReplacingTheSourceKeepsTheClockContinuous) {
  int64_t real = GetClockMs();
  {
    ScopedTicks ticks({5, 5});
    int64_t injected = GetClockMs();
    EXPECT_GE(injected, real);
    // Injected ticks start at 5, far from the real counter; re-basing hides that jump, and the
    // second of slack covers only real time passing.
    EXPECT_LT(injected - real, 1000);
  }
  int64_t back = GetClockMs();
  EXPECT_GE(back, real);
  EXPECT_LT(back - real, 1000);
}

TEST(ClockTest, StartsNearZeroAndAdvancesWithSleep) {
  int64_t a = GetClockMs();
  EXPECT_GE(a, 0);
  SleepMs(20);
  int64_t b = GetClockMs();
  EXPECT_GE(b - a, 19);
}

// Codes do not rise with the version: 3.51 gives 6 while 4.0 gives 1. The Csd text matters for
// 4.10, where "A" gives 4 and "B" gives 3.
TEST(WinVersionTest, CodesByVersion) {
  struct Case {
    uint32_t Major, Minor;
    const char* Csd;
    int32_t Code;
  } cases[] = {
      {2, 0, "", 0},   {3, 51, "", 6},  {4, 0, "", 1},   {4, 10, "A", 4}, {4, 10, "B", 3}, {4, 90, "", 5},
      {5, 0, "", 7},   {5, 1, "", 8},   {5, 2, "", 9},   {6, 0, "", 10},  {6, 1, "", 11},  {6, 2, "", 12},
      {6, 3, "", 13},  {10, 0, "", 13},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DetectWinVersion(c.Major, c.Minor, c.Csd), c.Code) << c.Major << "." << c.Minor << " " << c.Csd;
  // Linux answers as the newest Windows, so callers take their newest paths.
  EXPECT_EQ(GetWinVersion(), 13);
}

// An id is the sublanguage times 1024 plus the primary language: de_AT is 3 * 1024 + 7 = 0x0C07.
// Names without a known locale give 0.
TEST(LocaleRecordTest, LocaleIdsFromPosixNames) {
  struct Case {
    const char* Name;
    uint32_t Id;
  } cases[] = {
      {"en_US.UTF-8", 0x0409}, {"de_AT.UTF-8", 0x0C07}, {"de_DE", 0x0407}, {"zh_CN.UTF-8", 0x0804},
      {"zh_TW", 0x0404},       {"ru_RU.UTF-8", 0x0419}, {"pt_BR", 0x0416}, {"sr_RS@latin", 0x081A},
      {"C", 0},                {"POSIX", 0},            {"", 0},           {"xx_YY", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LocaleIdOfName(c.Name), c.Id) << c.Name;
}

TEST(LocaleRecordTest, RecordFromEnvironment) {
  // The test main runs each program in its own environment; restore anyway.
  std::string saved = std::getenv("LANG") ? std::getenv("LANG") : "";
  // Both variables outrank LANG, so they must be gone for LANG to decide.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "de_AT.UTF-8", 1);
  TLocaleRecord r;
  GetLocaleRecord(r);
  EXPECT_EQ(r.DefaultLCID, 0x0C07);
  EXPECT_EQ(r.PriLangID, 7);
  EXPECT_EQ(r.SubLangID, 3);
  EXPECT_FALSE(r.FarEast);
  for (uint8_t b : r.LeadBytes) EXPECT_EQ(b, 0);

  unsetenv("LANG");
  GetLocaleRecord(r);
  // With no variable set the record falls back to 1033, which is 0x0409: sublanguage 1, primary
  // language 9.
  EXPECT_EQ(r.DefaultLCID, 1033);
  EXPECT_EQ(r.PriLangID, 9);
  EXPECT_EQ(r.SubLangID, 1);
  if (!saved.empty()) setenv("LANG", saved.c_str(), 1);
}
