/*
 * Exercises the host message queue: the order in which messages come out, filtering, posting
 * across threads, timers and waits. The fixture registers one window class, then gives each test a
 * new window and an emptied queue. Messages taken with TakeAll are only listed by number; the
 * window procedure sees a message when it is dispatched or sent, and then notes it in the global
 * gSeen. Worker threads post to the window's thread, while the test body does the receiving.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/window/HostWindow.h"

namespace {

// Shared by all tests of the fixture and without a lock, so the procedure must run on the test's
// own thread. SetUp clears it last, which drops what the previous teardown or the new window's
// creation left in it.
std::vector<std::uint32_t> gSeen;

std::intptr_t RecordingProc(HWND w, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
  gSeen.push_back(msg);
  return HostDefWindowProc(w, msg, wp, lp);
}

// A class of plain recording windows; records only, no backend needed.
class HostQueue : public ::testing::Test {
 protected:
  // Registration happens once per process, because a second one under the same name is refused.
  // The flag keeps the result of the call, so a failed attempt is tried again by the next test.
  void SetUp() override {
    static bool registered = false;
    if (!registered) {
      HostWndClass c;
      c.Name = u"QueueTestWindow";
      c.Proc = &RecordingProc;
      registered = HostRegisterClass(c) != 0;
    }
    ASSERT_TRUE(registered);
    HostCreateParams p;
    p.ClassName = u"QueueTestWindow";
    p.Width = 20;
    p.Height = 10;
    Window = HostCreateWindowEx(p);
    ASSERT_NE(Window, 0u);
    Drain();
    gSeen.clear();
  }
  void TearDown() override {
    HostDestroyWindow(Window);
    Drain();
  }
  // In Win32 a paint message stands for an invalid area and comes back until that area is
  // validated, so removing it is not enough to let this loop end.
  static void Drain() {
    HostMsg m;
    while (HostPeekMessage(m, 0, 0, 0, true)) {
      if (m.Message == HWM_PAINT) HostValidateRect(m.Window, nullptr);
    }
  }
  // Takes every waiting message; their numbers in order.
  static std::vector<std::uint32_t> TakeAll(std::uint32_t min = 0, std::uint32_t max = 0) {
    std::vector<std::uint32_t> out;
    HostMsg m;
    // The cap of 50 turns a message that keeps coming back into a failed comparison instead of an
    // endless loop.
    while (out.size() < 50 && HostPeekMessage(m, 0, min, max, true)) {
      out.push_back(m.Message);
      if (m.Message == HWM_PAINT) HostValidateRect(m.Window, nullptr);
    }
    return out;
  }
  HWND Window = 0;
};

// The sources are set up in nearly the reverse of the expected order: the 1 ms timer is due after
// the sleep, and the quit request precedes both posts. The result therefore comes from priority,
// not from age; only the two posted messages keep their order among themselves.
TEST_F(HostQueue, PostedThenQuitThenPaintThenTimers) {
  HostSetTimer(Window, 7, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  HostInvalidateRect(Window, nullptr, false);
  HostPostQuitMessage(4);
  HostPostMessage(Window, HWM_USER + 1, 0, 0);
  HostPostMessage(0, HWM_USER + 2, 0, 0);  // a thread message
  EXPECT_EQ(TakeAll(), (std::vector<std::uint32_t>{HWM_USER + 1, HWM_USER + 2, HWM_QUIT, HWM_PAINT, HWM_TIMER}));
  HostKillTimer(Window, 7);
}

TEST_F(HostQueue, RangesAndPeekingWithoutRemoving) {
  HostPostMessage(Window, HWM_USER + 5, 1, 2);
  HostPostMessage(Window, HWM_MOUSEWHEEL, 3, 4);
  HostPostThreadMessage(HostCurrentThreadId(), HWM_QUIT, 0, 0);
  HostMsg m;
  // The user message was posted first but lies outside the mouse range, so the wheel message is
  // found. The last argument, false, leaves it queued for the TakeAll below.
  ASSERT_TRUE(HostPeekMessage(m, 0, HWM_MOUSEFIRST, HWM_MOUSELAST, false));
  EXPECT_EQ(m.Message, HWM_MOUSEWHEEL);
  EXPECT_EQ(m.WParam, 3u);
  EXPECT_EQ(m.LParam, 4);
  EXPECT_EQ(m.Window, Window);
  // The quit message passes any range; the user message waits outside it.
  EXPECT_EQ(TakeAll(HWM_MOUSEFIRST, HWM_MOUSELAST), (std::vector<std::uint32_t>{HWM_MOUSEWHEEL, HWM_QUIT}));
  EXPECT_EQ(TakeAll(), (std::vector<std::uint32_t>{HWM_USER + 5}));
}

TEST_F(HostQueue, AWorkersPostWakesASleepingGetMessage) {
  std::thread worker([w = Window] {
    // Gives the main thread time to fall asleep in HostGetMessage before the post arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(HostPostMessage(w, HWM_USER + 9, 11, 0));
    EXPECT_TRUE(HostPostThreadMessage(HostGetWindowThreadId(w), HWM_QUIT, 0, 0));
  });
  HostMsg m;
  ASSERT_EQ(HostGetMessage(m, 0, 0, 0), 1);
  EXPECT_EQ(m.Message, HWM_USER + 9u);
  // The procedure runs here, on the receiving thread; the post alone did not call it.
  HostDispatchMessage(m);
  EXPECT_EQ(gSeen, (std::vector<std::uint32_t>{HWM_USER + 9}));
  EXPECT_EQ(HostGetMessage(m, 0, 0, 0), 0) << "the quit message";
  worker.join();
}

TEST_F(HostQueue, ATimerWakesGetMessageWhenDue) {
  const auto start = std::chrono::steady_clock::now();
  // With no window and an id of 0 the queue picks the id, which comes back as the message's WParam
  // and is needed to kill the timer.
  const std::uintptr_t id = HostSetTimer(0, 0, 30);
  ASSERT_NE(id, 0u);
  HostMsg m;
  ASSERT_EQ(HostGetMessage(m, 0, 0, 0), 1);
  EXPECT_EQ(m.Message, HWM_TIMER);
  EXPECT_EQ(m.WParam, id);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
  EXPECT_TRUE(HostKillTimer(0, id));
  EXPECT_FALSE(HostKillTimer(0, id));
}

TEST_F(HostQueue, OtherThreadsCannotSendNorReachUnknownQueues) {
  // Starts at -1 so that the 0 expected below must come from the refused send.
  std::intptr_t result = -1;
  std::thread([&] { result = HostSendMessage(Window, HWM_USER, 0, 0); }).join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(gSeen.empty()) << "the procedure ran on a worker";
  std::uint32_t idle = 0;
  // This thread asks for its id and ends without touching messages, so the id names no queue.
  std::thread([&] { idle = HostCurrentThreadId(); }).join();
  EXPECT_FALSE(HostPostThreadMessage(idle, HWM_USER, 0, 0));
  EXPECT_EQ(HostGetLastError(), 1444u);
  EXPECT_FALSE(HostPostMessage(0xFFFFFF, HWM_USER, 0, 0));
}

TEST_F(HostQueue, RecordsOutliveTheDisplayAndNamesAreProcessWide) {
  HostUseHeadless();
  const HWND native = HostCreateWindow(u"n", 4, 4, nullptr);
  ASSERT_NE(native, 0u);
  HostCloseDisplay();
  EXPECT_FALSE(HostIsWindow(native));
  EXPECT_TRUE(HostIsWindow(Window)) << "a record without a native window needs no display";
  // Names are compared without regard to case: both spellings give one number, a different name
  // gives another, and the empty name gives 0.
  const std::uint32_t a = HostRegisterName(u"ReeltuneQueueTest");
  EXPECT_GE(a, HostFirstRegisteredName);
  EXPECT_EQ(HostRegisterName(u"REELTUNEqueuetest"), a);
  EXPECT_NE(HostRegisterName(u"ReeltuneQueueTest2"), a);
  EXPECT_EQ(HostRegisterName(u""), 0u);
  HostWndClass again;
  again.Name = u"queuetestwindow";
  EXPECT_EQ(HostRegisterClass(again), 0u);
  EXPECT_EQ(HostGetLastError(), 1410u);
  // The refusal also matters to later tests: SetUp's flag stays true, so a class removed here
  // would not be registered again.
  EXPECT_FALSE(HostUnregisterClass(u"QueueTestWindow")) << "a window still uses it";
}

}  // namespace

namespace {

// Keeps the longest turn reported. The callback is static and finds its object through Context, so
// the object must live until the watcher is removed.
struct TTurnLog {
  std::int64_t LongestNs = 0;
  static void Observe(void* Context, std::int64_t, std::int64_t Ns) {
    auto* self = static_cast<TTurnLog*>(Context);
    self->LongestNs = std::max(self->LongestNs, Ns);
  }
};

}  // namespace

// The wait of a loop that paces itself: it ends when a message comes (or
// already waits, or a timer falls due) and takes none; without any it ends
// after the time-out, and the time asleep is no part of a turn.
TEST_F(HostQueue, WaitMessageEndsWithTheFirstMessageOrTheTimeOut) {
  using Clock = std::chrono::steady_clock;
  HostPostMessage(Window, HWM_USER + 3, 0, 0);
  auto start = Clock::now();
  EXPECT_TRUE(HostWaitMessage(10000)) << "a message already waits";
  // Well under the 10 s time-out, so the waiting message ended the call, not the clock.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(TakeAll(), (std::vector<std::uint32_t>{HWM_USER + 3})) << "the wait took nothing";

  std::thread worker([w = Window] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    HostPostMessage(w, HWM_USER + 4, 0, 0);
  });
  start = Clock::now();
  bool woken = false;
  // A wake-up that brought nothing for this thread may end a wait early.
  while (!woken && Clock::now() - start < std::chrono::seconds(10)) woken = HostWaitMessage(10000);
  worker.join();
  EXPECT_TRUE(woken);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the post ended the wait";
  EXPECT_EQ(TakeAll(), (std::vector<std::uint32_t>{HWM_USER + 4}));

  const std::uintptr_t id = HostSetTimer(0, 0, 30);
  start = Clock::now();
  woken = false;
  while (!woken && Clock::now() - start < std::chrono::seconds(10)) woken = HostWaitMessage(10000);
  EXPECT_TRUE(woken);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(29)) << "woken before the timer was due";
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  HostKillTimer(0, id);
  // The wait left the timer message queued; taking it out lets the waits below, which expect
  // false, start with an empty queue.
  TakeAll();

  TTurnLog turns;
  HostWatchTurns(&TTurnLog::Observe, &turns);
  start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(300)) EXPECT_FALSE(HostWaitMessage(300));
  const auto waited = Clock::now() - start;
  // The watcher holds a pointer to the local turns, so it is removed before that goes out of
  // scope.
  HostWatchTurns(nullptr, nullptr);
  EXPECT_GE(waited, std::chrono::milliseconds(299));
  // After 300 ms of waiting the longest turn must stay below 150 ms; a turn that included the
  // sleep would come to about 300.
  EXPECT_LT(turns.LongestNs, std::chrono::nanoseconds(waited).count() / 2) << "the sleep was counted as busy";
}
