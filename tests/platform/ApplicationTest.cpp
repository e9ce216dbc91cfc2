/*
 * Drives the application object's message loop from outside: its hidden window, timers, events
 * from worker threads, deferred calls, termination, the shutdown wait, wheel routing, exceptions
 * and clipboard notices. A worker's posts and sends reach their handlers when the main thread
 * pumps through PumpUntil, ProcessMessages or Run, so a test must pump before it joins a worker
 * that blocks in SendEvent. Ownership of event parameters is checked through TNumber::Freed, a
 * counter shared by the tests and set to zero wherever a count begins.
 */
#include "platform/win32/winApplication.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/threads/tqTimer2.h"
#include "platform/win32/winWndAPI.h"
#include "tests/platform/CountedNumber.h"
#include "tests/support/FreshApplication.h"

namespace {

using platformtest::TNumber;

// Leaves nothing of an earlier test in the main thread's queue.
void DrainQueue() {
  TMsg m;
  // The last argument takes the message off the queue; with false the same message would be found
  // again and the loop would not end.
  while (HostPeekMessage(m, 0, 0, 0, true)) {
  }
}

// Gives each test its own application and checks that none is left afterwards. Application() must
// be null once DoneWinApplicationUnit returns, and the queue is emptied after that, so messages
// left by the shutdown do not reach the next test either.
class App : public ::testing::Test {
 protected:
  void SetUp() override {
    A = testsupport::FreshApplication();
    ASSERT_NE(A, nullptr);
    ASSERT_EQ(Application(), A);
    TNumber::Freed = 0;
  }
  void TearDown() override {
    DoneWinApplicationUnit();
    EXPECT_EQ(Application(), nullptr);
    DrainQueue();
  }
  // A handler for a fresh event id that records the numbers it sees.
  uint32_t Recorder(std::vector<int>& seen) {
    // The handler holds a reference to seen, so the vector must outlive the pumping. An event
    // without a parameter is recorded as 0.
    return A->RegisterHandler(TEventMethod(&seen, [&seen](TRefObject*, uint32_t, TEventParam p) {
      seen.push_back(p ? static_cast<TNumber*>(p)->N : 0);
    }));
  }
  // Pumps until the condition holds (at most two seconds).
  bool PumpUntil(const std::function<bool()>& done) {
    // 400 rounds of 5 ms make the two seconds; time spent inside handlers comes on top.
    for (int i = 0; i < 400 && !done(); ++i) {
      A->ProcessMessages(0, 0);
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The condition is evaluated once more here, so it must give the same answer when asked
    // repeatedly.
    return done();
  }
  TWinApplication* A = nullptr;
};

TEST_F(App, TheHiddenWindowAndTheFactories) {
  const HWND w = A->GetHandle();
  ASSERT_NE(w, 0u);
  String cls;
  EXPECT_FALSE(HostIsWindowVisible(w));
  EXPECT_EQ(WndAPI()->GetWindowLongPtr(w, HGWL_EXSTYLE), 0x80);
  A->SetTitle(u"Reeltune");
  WndAPI()->GetWindowText(cls, w);
  EXPECT_EQ(cls, u"Reeltune");
  EXPECT_GE(AppWakeMessage(), 0x1400u);
  EXPECT_LT(AppWakeMessage(), 0xC000u) << "private, never registered";
  // A second factory call keeps the application.
  CreateApplication();
  EXPECT_EQ(WinApplication(), A);
  // Timers made by the factory tick on this thread through the queue.
  TRefPtr<TCustomTimer> timer = TRefPtr<TCustomTimer>::Adopt(CreatePlatformTimer());
  ASSERT_NE(timer, nullptr);
  int ticks = 0;
  timer->SetOnTimer([&](TRefObject*) { ++ticks; });
  timer->SetInterval(5);
  timer->SetEnabled(true);
  EXPECT_TRUE(PumpUntil([&] { return ticks >= 2; }));
  // Locals die in reverse order, so ticks would go before the timer whose callback refers to it;
  // resetting the timer here ends it first.
  timer.reset();
}

TEST_F(App, AWorkersPostsAndItsSendArriveInOrder) {
  std::vector<int> seen;
  const uint32_t id = Recorder(seen);
  std::atomic<bool> sent{false};
  size_t seenWhenSent = 0;
  std::thread worker([&] {
    for (int n = 1; n <= 3; ++n) A->PostEvent(id, new TNumber(n));
    // The worker keeps its own reference to the sent number and drops it when the lambda ends,
    // which is after sent is set. The count of 4 freed numbers therefore holds only after the
    // join.
    TRefPtr<TNumber> four = MakeRef<TNumber>(4);
    A->SendEvent(id, four.get());
    seenWhenSent = seen.size();  // the handler ran before the send returned
    sent = true;
  });
  // SendEvent blocks the worker until this thread handles the event, so joining before pumping
  // would deadlock.
  EXPECT_TRUE(PumpUntil([&] { return sent.load(); }));
  worker.join();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(seenWhenSent, 4u);
  EXPECT_EQ(TNumber::Freed, 4) << "posted parameters go with their events, the sent one with its owner";
}

TEST_F(App, TerminateTwiceFromAWorkerEndsRunOnce) {
  int hooks = 0, ends = 0;
  A->OnTerminate = [&](TRefObject* sender) {
    EXPECT_EQ(sender, A);
    ++hooks;
  };
  A->AddHandler(0, TEventMethod(&ends, [&](TRefObject* sender, uint32_t, TEventParam) {
    EXPECT_EQ(sender, A);
    ++ends;
  }));
  std::thread([&] {
    A->Terminate();
    A->Terminate();
  }).join();
  // Nothing has been pumped yet, so the hook ran inside the worker's first Terminate call, not in
  // the loop.
  EXPECT_EQ(hooks, 1);
  EXPECT_TRUE(A->Terminating());
  EXPECT_TRUE(A->QuitPosted());
  // One quit message waits in the main thread's queue, addressed to no
  // window.
  TMsg m;
  // Peeks without removing: Run below needs this very message to end.
  ASSERT_TRUE(HostPeekMessage(m, 0, HWM_QUIT, HWM_QUIT, false));
  EXPECT_EQ(m.Window, 0u);
  A->Run();
  EXPECT_TRUE(A->GetTerminated());
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(HostPeekMessage(m, 0, HWM_QUIT, HWM_QUIT, true)) << "only one quit message was posted";
  EXPECT_EQ(A->GetHandle(), 0u) << "the hidden window went with Done";
  A->Terminate();
  EXPECT_EQ(hooks, 1);
}

// What a benchmark asks of the main loop with REELTUNE_BENCH_LOOP: on its
// way out the loop writes its longest turn and every turn of at least the
// given milliseconds, with its start on the monotonic clock; the time the
// loop slept waiting for a message is no part of a turn. Unset, it writes
// nothing.
TEST_F(App, TheLoopReportsItsBusyTurnsOnlyWhenABenchmarkAsks) {
  const auto runCapturingStdErr = [&](const char* Value) {
    if (Value)
      setenv("REELTUNE_BENCH_LOOP", Value, 1);
    else
      unsetenv("REELTUNE_BENCH_LOOP");
    std::vector<int> seen;
    const uint32_t id = A->RegisterHandler(TEventMethod(&seen, [&seen](TRefObject*, uint32_t, TEventParam) {
      seen.push_back(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));  // busy, from the loop's side
    }));
    std::FILE* out = std::tmpfile();
    // Flushed before descriptor 2 is redirected, so text buffered earlier does not land in the
    // captured file.
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(fileno(out), 2);
    // Milliseconds on the steady clock, the same scale as the start times in the report, so the
    // two can be compared.
    const double before = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now().time_since_epoch()).count();
    std::thread worker([&] {
      A->PostEvent(id, nullptr);
      // The loop waits idle for a second before it is told to end.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      A->Terminate();
    });
    A->Run();
    worker.join();
    // The report must reach the file before descriptor 2 points back at the real stderr.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    unsetenv("REELTUNE_BENCH_LOOP");
    EXPECT_EQ(seen.size(), 1u);
    std::string text;
    // Writing through the duplicated descriptor moved the shared file offset to the end; reading
    // has to start at the beginning.
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    return std::make_pair(text, before);
  };

  const auto [text, before] = runCapturingStdErr("20");
  unsigned long long turns = 0;
  double longest = 0, at = 0, listed = 0, listedAt = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "loop turns: %llu, longest %lf ms at %lf ms", &turns, &longest, &at), 3)
      << text;
  EXPECT_GE(turns, 1u);
  EXPECT_GE(longest, 40) << "the handler's turn";
  // Counting the worker's one second pause as busy would give a turn of about 1000 ms, well above
  // this limit.
  EXPECT_LT(longest, 900) << "the second spent waiting was counted as busy";
  EXPECT_GE(at, before);
  // The match begins at the newline, so line + 1 is where the entry starts, and line + 12 below is
  // just past these 12 characters, where a second entry would have to follow.
  const size_t line = text.find("\nloop turn: ");
  ASSERT_NE(line, std::string::npos) << text;
  ASSERT_EQ(std::sscanf(text.c_str() + line + 1, "loop turn: %lf ms at %lf ms", &listed, &listedAt), 2) << text;
  EXPECT_EQ(listed, longest) << "the one turn of 20 ms or more";
  EXPECT_EQ(text.find("loop turn: ", line + 12), std::string::npos) << text;

  // Run shuts its application down, so each further capture needs a new one; the lambda reads the
  // member A and picks it up.
  A = testsupport::FreshApplication();
  EXPECT_EQ(runCapturingStdErr(nullptr).first, "");
  A = testsupport::FreshApplication();
  EXPECT_EQ(runCapturingStdErr("many").first, "") << "not a number: off";
}

TEST_F(App, TheShutdownWaitHandlesPostsUntilClosing) {
  std::vector<int> seen;
  const uint32_t id = Recorder(seen);
  TRefPtr<TRefObject> busy = MakeRef<TRefObject>();
  A->AddBusyObject(busy.get());
  A->AddBusyObject(busy.get());
  A->RemoveBusyObject(busy.get());
  A->RemoveBusyObject(MakeRef<TRefObject>().get());  // not listed: nothing
  // Adding the same object twice counts twice: two adds less one removal leave 1, and the removal
  // of an unlisted object changes nothing.
  EXPECT_EQ(A->BusyCount(), 1);
  std::thread worker([&] {
    // Posted after the loop ended: the shutdown wait handles it.
    while (!A->GetTerminated()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    A->PostEvent(id, new TNumber(5));
    while (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Removed only after the event was seen, because this entry is what keeps Run in its shutdown
    // wait. Removing it earlier could let the wait end before the 5 is handled.
    A->RemoveBusyObject(busy.get());
  });
  A->Terminate();
  A->Run();
  worker.join();
  EXPECT_EQ(seen, (std::vector<int>{5}));
  EXPECT_TRUE(A->Closing());
  // Closing: refused, the parameter released at once.
  TNumber::Freed = 0;
  std::thread([&] { A->PostEvent(id, new TNumber(6)); }).join();
  EXPECT_EQ(TNumber::Freed, 1);
  TRefPtr<TNumber> kept = MakeRef<TNumber>(7);
  // The main thread sits in join and pumps nothing, so a send that still waited for delivery would
  // hang here. The number stays with kept, hence Freed remains 1.
  std::thread([&] { A->SendEvent(id, kept.get()); }).join();  // returns, not delivered
  EXPECT_EQ(TNumber::Freed, 1);
  EXPECT_EQ(A->PostCall(TEventMethod(), nullptr, 0, new TNumber(8)), nullptr);
  EXPECT_EQ(TNumber::Freed, 2);
  A->ProcessAllEvents();
  EXPECT_EQ(seen, (std::vector<int>{5}));
}

TEST_F(App, ADeferredCallReleasedBeforeItRunsDoesNotRun) {
  std::vector<int> calls;
  const TEventMethod method(&calls, [&](TRefObject*, uint32_t id, TEventParam p) {
    // Packs id and number into one value: the cancelled call would record 11, the kept one records
    // 22.
    calls.push_back(static_cast<int>(id) * 10 + (p ? static_cast<TNumber*>(p)->N : 0));
  });
  TCallHandle* cancelled = nullptr;
  TCallHandle* kept = nullptr;
  std::thread([&] {
    cancelled = A->PostCall(method, nullptr, 1, new TNumber(1));
    kept = A->PostCall(method, nullptr, 2, new TNumber(2));
  }).join();
  ASSERT_NE(cancelled, nullptr);
  ASSERT_NE(kept, nullptr);
  // Both calls are still pending, as nothing was pumped since the worker posted them. Releasing
  // the handle cancels the call but its parameter is still freed, which is why the wait below
  // expects 2.
  TRefObject::Release(cancelled);
  EXPECT_TRUE(PumpUntil([&] { return TNumber::Freed == 2; }));
  EXPECT_EQ(calls, (std::vector<int>{22}));
}

TEST_F(App, AWheelOverAnotherWindowOfTheThreadGoesThere) {
  // Static because the window procedure is a lambda without captures; cleared since it keeps its
  // content if the test is repeated in one process.
  static std::vector<std::pair<HWND, uint32_t>> got;
  got.clear();
  TWndClassRecord c;
  c.Proc = [](HWND w, uint32_t msg, uintptr_t wp, intptr_t lp) -> intptr_t {
    if (msg == HWM_MOUSEWHEEL) got.emplace_back(w, msg);
    return DefWndProc(w, msg, wp, lp);
  };
  c.ClassName = u"WheelTestWindow";
  WndAPI()->RegisterClass(c);
  TWndCreateParams p;
  p.ClassName = u"WheelTestWindow";
  p.Width = p.Height = 100;
  const HWND focused = WndAPI()->CreateWindow(p, nullptr);
  const HWND under = WndAPI()->CreateWindow(p, nullptr);
  HostSetWindowPos(focused, 0, 0, 100, 100);
  HostSetWindowPos(under, 300, 300, 100, 100);
  HostShowWindow(focused, true);
  HostShowWindow(under, true);
  // x goes in the low 16 bits, y in the high ones. The masks matter for negative values: -50
  // becomes 0xFFCE instead of filling the y half with sign bits.
  auto at = [](int x, int y) { return static_cast<intptr_t>((x & 0xFFFF) | ((y & 0xFFFF) << 16)); };
  WndAPI()->PostMessage(focused, HWM_MOUSEWHEEL, 120u << 16, at(350, 350));
  WndAPI()->PostMessage(focused, HWM_MOUSEWHEEL, 120u << 16, at(-50, 2000));  // over nothing
  WndAPI()->PostMessage(under, HWM_MOUSEWHEEL, 120u << 16, at(20, 20));
  A->ProcessMessages(0, 0);
  // The point 350,350 lies in the window placed at 300,300, and 20,20 in the one at 0,0, so those
  // two swap targets; the one over no window stays where it was posted.
  EXPECT_EQ(got, (std::vector<std::pair<HWND, uint32_t>>{
                     {under, HWM_MOUSEWHEEL}, {focused, HWM_MOUSEWHEEL}, {focused, HWM_MOUSEWHEEL}}));
  WndAPI()->DestroyWindow(focused);
  WndAPI()->DestroyWindow(under);
}

TEST_F(App, AnExceptionInAMessageCancelsTheCaptureAndTheLoopGoesOn) {
  static std::vector<uint32_t> got;
  got.clear();
  TWndClassRecord c;
  c.Proc = [](HWND w, uint32_t msg, uintptr_t wp, intptr_t lp) -> intptr_t {
    if (msg == HWM_USER + 1) throw std::runtime_error("broken handler");
    if (msg == HWM_CANCELMODE || msg == HWM_USER + 2) got.push_back(msg);
    return DefWndProc(w, msg, wp, lp);
  };
  c.ClassName = u"ThrowingTestWindow";
  WndAPI()->RegisterClass(c);
  TWndCreateParams p;
  p.ClassName = u"ThrowingTestWindow";
  const HWND w = WndAPI()->CreateWindow(p, nullptr);
  HostSetCapture(w);
  WndAPI()->PostMessage(w, HWM_USER + 1, 0, 0);
  WndAPI()->PostMessage(w, HWM_USER + 2, 0, 0);
  // The message whose handler threw counts as processed too. The cancel message is not in the
  // count, and it arrives ahead of the message already queued behind the failure.
  EXPECT_EQ(A->ProcessMessages(0, 0), 2);
  EXPECT_EQ(got, (std::vector<uint32_t>{HWM_CANCELMODE, HWM_USER + 2}));
  HostReleaseCapture();
  WndAPI()->DestroyWindow(w);
}

TEST_F(App, ClipboardNotifiersHearChangesOldestFirst) {
  std::vector<int> order;
  TRefPtr<TClipbrdNotifier> first = MakeRef<TClipbrdNotifier>();
  first->OnChange = [&](TRefObject*) { order.push_back(1); };
  TRefPtr<TClipbrdNotifier> second = MakeRef<TClipbrdNotifier>();
  second->OnChange = [&](TRefObject*) { order.push_back(2); };
  // The list is entered at the newest notifier, although changes are reported starting from the
  // oldest.
  EXPECT_EQ(ClipboardNotifiers(), second.get());
  HostClipboardChanged();
  A->ProcessMessages(0, 0);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  first.reset();
  second.reset();
  EXPECT_EQ(ClipboardNotifiers(), nullptr);
  HostClipboardChanged();  // nobody listens any more
  A->ProcessMessages(0, 0);
  EXPECT_EQ(order.size(), 2u);
}

// The halt happens in a child process: the test's own process goes on.
TEST_F(App, ABusyObjectNeverRemovedHaltsWithTheExitCode) {
  // This style runs the test binary anew for the child instead of continuing from a bare fork,
  // which matters when the process has had other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The application is listed as its own busy object and never removed, so the wait can end only
  // by running out of time. Code 7 proves the halt used the stored exit code; a wait that returned
  // would give 99 and fail.
  EXPECT_EXIT(
      {
        SetExitCode(7);
        uint64_t now = 0;
        A->Clock = [&now] { return now += 10000; };  // thirty seconds in three steps
        A->AddBusyObject(A);
        A->Terminate();
        A->Run();
        std::_Exit(99);  // not reached: the wait halts
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
