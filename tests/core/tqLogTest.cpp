/*
 * Checks how log lines are built and where they go, including the process-wide debug log and the
 * debug output sink. A line is assembled from prefix, thread id, time and text, then handed to the
 * log's Output, which by default ends in WriteText; the tests catch it at one of these two points.
 * Clock source, thread id hook, debug log and sink are shared by the whole process, so a test that
 * replaces one with something using its own locals has to take it off before it ends.
 */
#include "core/log/tqLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/time/zqClock.h"

namespace {

uint32_t FakeThreadId() { return 0x1234; }
// Has only two hex digits, to show the padding to four.
uint32_t SmallThreadId() { return 0x2A; }

// A log that collects its lines through the default output (WriteText).
class TCollectLog : public TLog {
 public:
  std::vector<String> Lines;
  void WriteText(const String& text) override { Lines.push_back(text); }
};

// Fixes the log time at a chosen value for the life of the object: a tick
// source that stands still, moved once by the needed step.
struct FixedLogTime {
  explicit FixedLogTime(uint32_t logMs) {
    auto tick = std::make_shared<uint32_t>(1000u);
    // The lambda holds its own share of the tick, which therefore outlives the constructor. The
    // step is unsigned and may wrap, so the log time can be moved either way: if it read 1000,
    // adding 4678 would make it 5678.
    SetClockTickSource([tick] { return *tick; });
    *tick += logMs - GetLogMs();
  }
  ~FixedLogTime() { SetClockTickSource(nullptr); }
};

struct ThreadIdScope {
  // Installs the new hook and fetches the old one in a single atomic step; the destructor puts the
  // old one back, so scopes can be nested.
  explicit ThreadIdScope(TThreadIdFunc f) : Saved(ThreadIdHook.exchange(f)) {}
  ~ThreadIdScope() { ThreadIdHook = Saved; }
  TThreadIdFunc Saved;
};

}  // namespace

TEST(LogTest, LineFormatByFlags) {
  FixedLogTime time(5678);
  ThreadIdScope ids(&FakeThreadId);
  struct Case {
    bool ThreadId, Time;
    const char16_t* Line;
  } cases[] = {
      {false, false, u"P: Ready"},
      {true, false, u"P: #1234 Ready"},
      {false, true, u"P: [5678] Ready"},
      {true, true, u"P: #1234 [5678] Ready"},
  };
  for (const Case& c : cases) {
    TRefPtr<TCollectLog> log = MakeRef<TCollectLog>();
    log->Prefix = u"P: ";
    log->ShowThreadId = c.ThreadId;
    log->ShowTime = c.Time;
    log->Add(u"Ready");
    ASSERT_EQ(log->Lines.size(), 1u);
    EXPECT_EQ(log->Lines[0], c.Line);
  }
}

TEST(LogTest, ThreadIdHasAtLeastFourHexDigitsAndNeedsTheHook) {
  TRefPtr<TCollectLog> log = MakeRef<TCollectLog>();
  log->ShowThreadId = true;
  {
    ThreadIdScope ids(&SmallThreadId);
    log->Add(u"x");
  }
  {
    // Without a hook the id is left out, even though ShowThreadId is set.
    ThreadIdScope ids(nullptr);
    log->Add(u"y");
  }
  ASSERT_EQ(log->Lines.size(), 2u);
  EXPECT_EQ(log->Lines[0], u"#002A x");
  EXPECT_EQ(log->Lines[1], u"y");
}

TEST(LogTest, DefaultThreadIdIsTheCallingThread) {
  ASSERT_NE(ThreadIdHook.load(), nullptr);
  EXPECT_EQ(ThreadIdHook.load()(), CurrentThreadId());
}

TEST(LogTest, ReplacedOutputGetsTheLinesInsteadOfWriteText) {
  TRefPtr<TCollectLog> log = MakeRef<TCollectLog>();
  std::vector<String> got;
  log->Output = [&](const String& s) { got.push_back(s); };
  log->Add(u"a");
  EXPECT_TRUE(log->Lines.empty());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], u"a");
}

TEST(LogTest, TypedAdds) {
  TRefPtr<TCollectLog> log = MakeRef<TCollectLog>();
  log->AddBool(u"on=", false, u";");
  log->AddBool(u"on=", true, u"");
  log->AddFloat(u"f=", 0.5, u"");
  // A whole number prints without decimals, so 2.0 gives "2". In the list below, the dot after 3
  // is the suffix, not a decimal point.
  log->AddFloat(u"f=", 2.0, u"s");
  log->AddInt(u"i=", -7, u"");
  log->AddFloatList(u"l=", {0.25, 3.0}, u".");
  // List values are cut to signed 32 bits: 0x1FFFFFFFF keeps 0xFFFFFFFF, which prints as -1.
  log->AddIntList(u"n=", {1, 0x1FFFFFFFFll, -3}, u"");
  log->AddIntPair(u"p=", 4, -5, u")");
  std::vector<String> expected = {u"on=False;", u"on=True", u"f=0.5",       u"f=2s",
                                  u"i=-7",      u"l=0.25, 3.", u"n=1, -1, -3", u"p=4, -5)"};
  EXPECT_EQ(log->Lines, expected);
}

TEST(LogTest, ElapsedCountsAcrossTheTickWrap) {
  TRefPtr<TCollectLog> log = MakeRef<TCollectLog>();
  uint32_t start = 0;
  int n = 0;
  // The first two reads give the highest tick and later ones 9. The unsigned difference 9 -
  // 0xFFFFFFFF wraps to 10, which is right as long as start comes from one of the first two reads.
  SetClockTickSource([&n] { return n++ < 2 ? 0xFFFFFFFFu : 9u; });
  TLog::StartTiming(start);
  log->AddElapsed(u"took ", start, u" ms");
  SetClockTickSource(nullptr);
  ASSERT_EQ(log->Lines.size(), 1u);
  EXPECT_EQ(log->Lines[0], u"took 10 ms");
}

TEST(LogTest, DumpLogOutputsNothing) {
  TRefPtr<TDumpLog> log = MakeRef<TDumpLog>();
  bool called = false;
  log->Output = [&](const String&) { called = true; };
  log->Add(u"x");
  log->AddInt(u"x", 1);
  EXPECT_FALSE(called);
}

TEST(DebugLogTest, ReplaceAndResetAlwaysLeaveALog) {
  ASSERT_NE(GetDebugLog(), nullptr);
  TCollectLog* mine = new TCollectLog();
  SetDebugLog(mine);
  EXPECT_EQ(GetDebugLog(), mine);
  // Setting the current log again must not free it, as the next lines still write to it and read
  // from it.
  SetDebugLog(mine);  // the current one: no effect
  GetDebugLog()->Add(u"hello");
  EXPECT_EQ(mine->Lines.size(), 1u);

  // Null installs a log that discards its lines, so callers need not test for null.
  SetDebugLog(nullptr);
  TLog* dump = GetDebugLog();
  ASSERT_NE(dump, nullptr);
  EXPECT_NE(dynamic_cast<TDumpLog*>(dump), nullptr);
  dump->Add(u"discarded");
}

TEST(DebugOutputTest, CodeAndExtraAreJoined) {
  EXPECT_EQ(DebugOutputText(u"msg", kNoDebugCode, u""), u"msg");
  EXPECT_EQ(DebugOutputText(u"msg", 42, u"more"), u"msg42more");
  EXPECT_EQ(DebugOutputText(u"", kNoDebugCode, u""), u"");

  std::vector<String> sent;
  SetDebugOutputSink([&](const String& s) { sent.push_back(s); });
  // -1 is an ordinary code and is printed; only kNoDebugCode leaves the number out.
  DebugOutput(u"code ", -1, u"!");
  DebugOutput(u"");
  SetDebugOutputSink(nullptr);
  std::vector<String> expected = {u"code -1!", u""};
  EXPECT_EQ(sent, expected);
}

// Code that runs after the debug unit's end (a thread left running, a
// clean-up late in the process exit) still finds a log to write to.
TEST(DebugLogTest, ALogStaysAfterTheUnitsEnd) {
  // This style starts the program afresh for the child, so no earlier test there has already made
  // the debug log. The order in which the two objects are created depends on that.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Made before the debug log, so it goes after it at exit.
        struct TLateWriter {
          // Runs during exit, after the debug log's own end, because statics are destroyed in
          // reverse order of creation. _Exit then replaces status 3 with 0, so a destructor that
          // did not run would fail the test.
          ~TLateWriter() {
            GetDebugLog()->Add(u"late");
            std::_Exit(GetDebugLog() ? 0 : 1);
          }
        };
        static TLateWriter late;
        GetDebugLog()->Add(u"early");
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
}

TEST(DebugLogTest, SwallowedExceptionsAreNamed) {
  std::vector<String> lines;
  TLog* log = new TLog();
  log->Output = [&](const String& s) { lines.push_back(s); };
  SetDebugLog(log);
  try {
    throw std::runtime_error("disk gone");
  } catch (...) {
    // Takes no exception argument but reads the one being handled, so it has to be called inside
    // the catch block.
    LogSwallowedException(u"Saving the settings", u"the old file stays");
  }
  try {
    // An int carries no message, so the line falls back to a fixed text.
    throw 42;
  } catch (...) {
    LogSwallowedException(u"Reading the header", u"nothing was read");
  }
  // Takes the log off before lines goes out of scope, since its Output refers to that vector.
  SetDefaultDebugLog();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], u"Saving the settings failed: disk gone; the old file stays");
  EXPECT_EQ(lines[1], u"Reading the header failed: an exception of unknown type; nothing was read");
  EXPECT_EQ(CurrentExceptionText(), u"no exception");
}
