/*
 * Checks threads, locks, events and a few system routines by running them on real threads. The
 * thread tests hand a lambda to one small subclass, whose Execute calls it, and count destructor
 * runs to learn when the object goes away. Lambdas and test bodies signal each other through
 * atomic flags, and a flag that lets a thread end must be set before the test waits for that end.
 * The lock tests use plain std::thread owners, which can end while still holding a lock. The
 * notify hook, debug log and release timeout are process-wide, so tests that change them reset
 * them at their end.
 */
#include "core/threads/zqThreads2.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/log/tqLog.h"

namespace {

// A thread whose work is a function of the test.
class TFuncThread : public TThread {
 public:
  explicit TFuncThread(std::function<void(TFuncThread&)> body, String name = String())
      : TThread(std::move(name)), Body(std::move(body)) {}
  // Lambdas here mostly capture test locals by reference, so the thread must have ended before
  // those locals go out of scope.
  std::function<void(TFuncThread&)> Body;
  ~TFuncThread() override { ++Destroyed; }
  // Shared by the whole test program and never reset, so a test compares it with a value read
  // beforehand.
  static inline std::atomic<int> Destroyed{0};

 protected:
  void Execute() override { Body(*this); }
};

// Lines has no lock, so the test reads it only once Free has returned.
class TCollectLog : public TLog {
 public:
  std::vector<String> Lines;
  void WriteText(const String& text) override { Lines.push_back(text); }
};

using Clock = std::chrono::steady_clock;

}  // namespace

TEST(ThreadTest, NeverStartedCountsAsEnded) {
  TRefPtr<TFuncThread> t = MakeRef<TFuncThread>([](TFuncThread&) {});
  EXPECT_FALSE(t->IsRunning());
  // A timeout of 0 asks without blocking; true means there is no run left to wait for.
  EXPECT_TRUE(t->WaitFor(0));
  EXPECT_EQ(t->ExitCode(), 0u);
}

TEST(ThreadTest, RunsEndsAndRestarts) {
  std::atomic<bool> release{false};
  std::atomic<bool> runningInside{false};
  std::atomic<bool> selfWait{false};
  std::atomic<int> runs{0};
  TRefPtr<TFuncThread> t = MakeRef<TFuncThread>([&](TFuncThread& self) {
    runningInside = self.IsRunning();
    selfWait = self.WaitFor(0);  // a thread waiting for itself counts as ended
    while (!release) std::this_thread::yield();
    ++runs;
  });
  ASSERT_TRUE(t->Start());
  EXPECT_FALSE(t->Start());  // already running
  // release is still false, so the body cannot leave its loop and the 20 ms must run out.
  EXPECT_FALSE(t->WaitFor(20));
  EXPECT_TRUE(t->IsRunning());
  release = true;
  EXPECT_TRUE(t->WaitFor(kWaitInfinite));
  EXPECT_FALSE(t->IsRunning());
  EXPECT_FALSE(t->IsRunning());  // stays false after the end
  EXPECT_TRUE(runningInside);
  EXPECT_TRUE(selfWait);
  EXPECT_EQ(t->ExitCode(), 0u);

  // release is still true from the first run, so this run passes straight through the loop and
  // brings runs to 2.
  ASSERT_TRUE(t->Start());  // each start makes a new run
  t->WaitForEnd();
  EXPECT_EQ(runs, 2);
}

// An exception leaving a thread function would normally end the process. Here it ends only the
// run, and the exit code 1 tells it from a normal end with 0.
TEST(ThreadTest, RaisingExecuteEndsWithExitCodeOne) {
  TRefPtr<TFuncThread> t = MakeRef<TFuncThread>([](TFuncThread&) { throw std::runtime_error("boom"); });
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->WaitFor(kWaitInfinite));
  EXPECT_EQ(t->ExitCode(), 1u);
}

TEST(ThreadTest, ReleaseStopsAPollingThread) {
  std::atomic<bool> sawStop{false};
  auto* t = new TFuncThread([&](TFuncThread& self) {
    while (!self.Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sawStop = true;
  });
  ASSERT_TRUE(t->Start());
  int before = TFuncThread::Destroyed;
  TRefObject::Free(t);  // Terminate, wait for the end, then destroy
  EXPECT_TRUE(sawStop);
  // The count has already grown when Free returns, so destruction is not put off to a later
  // moment.
  EXPECT_EQ(TFuncThread::Destroyed, before + 1);
}

// Linux allows 15 bytes and a terminating zero for a thread name. "Obj: TFuncThread" has 16
// characters and loses its last one; the accented name would need 14 + 2 = 16 bytes, so the whole
// character goes and 14 remain.
TEST(ThreadTest, ThreadNamesAndTheirOsForm) {
  struct Case {
    String Name;
    std::string Os;
  } cases[] = {
      {u"Short", "Short"},
      {u"ActiveThread:TTimeMonitor", "ActiveThread:TT"},
      {u"Obj: TFuncThread", "Obj: TFuncThrea"},
      // 14 ASCII bytes and a two-byte character: the character is not split.
      {u"abcdefghijklmn\u00e9", "abcdefghijklmn"},
  };
  for (const Case& c : cases) EXPECT_EQ(TThread::OsThreadName(c.Name), c.Os);

  char seen[32] = {};
  String hookName;
  std::atomic<int> hookCalls{0};
  // Called once for the start and once for the end of a run, hence the 2 expected below. The name
  // is kept from the start call only.
  SetThreadNotifyHook([&](bool started, const String& name, uint32_t) {
    if (started) hookName = name;
    ++hookCalls;
  });
  TRefPtr<TFuncThread> t = MakeRef<TFuncThread>([&](TFuncThread&) { pthread_getname_np(pthread_self(), seen, sizeof seen); });
  EXPECT_EQ(t->DisplayName(), u"Obj: TFuncThread");
  ASSERT_TRUE(t->Start());
  t->WaitForEnd();
  // The hook refers to locals of this test, so it must be gone before they are. Clearing it here
  // also keeps the second thread out of hookCalls.
  SetThreadNotifyHook(nullptr);
  EXPECT_STREQ(seen, "Obj: TFuncThrea");
  EXPECT_EQ(hookName, u"Obj: TFuncThread");
  EXPECT_EQ(hookCalls, 2);

  TRefPtr<TFuncThread> named = MakeRef<TFuncThread>([&](TFuncThread&) { pthread_getname_np(pthread_self(), seen, sizeof seen); }, u"Decoder");
  ASSERT_TRUE(named->Start());
  named->WaitForEnd();
  EXPECT_STREQ(seen, "Decoder");
}

// A thread that ignores the stop flag is waited for, then left running
// detached with a warning in the log. Its object stays alive for it instead of
// being freed under the running thread.
TEST(ThreadTest, ReleaseOfAThreadThatDoesNotStopLeavesItDetached) {
  auto* log = new TCollectLog;
  SetDebugLog(log);
  // exchange sets 100 ms and hands back the old value in one step; the old value is restored at
  // the end.
  const uint32_t savedTimeout = ThreadReleaseTimeoutMs.exchange(100);
  std::atomic<bool> finish{false};
  std::atomic<bool> finished{false};
  auto* t = new TFuncThread([&](TFuncThread& self) {
    while (!finish) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Still uses its object after its release returned.
    finished = self.Terminated();
  });
  ASSERT_TRUE(t->Start());
  int before = TFuncThread::Destroyed;
  auto started = Clock::now();
  TRefObject::Free(t);
  // finish is still false here, so Free can only have returned by giving up after its 100 ms. The
  // 2 seconds leave room for a slow machine.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(TFuncThread::Destroyed, before);
  ASSERT_EQ(log->Lines.size(), 1u);
  EXPECT_NE(log->Lines[0].find(u"did not stop in time"), String::npos);
  finish = true;
  // This wait also protects finish and finished, which the detached thread uses by reference.
  EXPECT_TRUE(t->WaitFor(kWaitInfinite));  // the kept object still reports the end
  // Terminated was true inside the body, so Free did set the stop flag before it gave up.
  EXPECT_TRUE(finished);
  ThreadReleaseTimeoutMs = savedTimeout;
  SetDefaultDebugLog();
}

TEST(ThreadTest, AfterShutdownANewThreadRunsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Shutdown cannot be undone within a process, so it runs in a child that reports through its
  // exit code. The "threadsafe" style starts the test program afresh for that child instead of
  // going on from a bare fork. Start and WaitFor must still succeed, although the body never runs.
  EXPECT_EXIT(
      {
        FinalizeThreadRoutines(1000);
        std::atomic<bool> ran{false};
        TRefPtr<TFuncThread> t = MakeRef<TFuncThread>([&](TFuncThread&) { ran = true; });
        bool ok = t->Start() && t->WaitFor(kWaitInfinite) && !ran && t->ExitCode() == 0 && !ThreadCoInitialize();
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(LockTest, SafeCriticalSectionTakesOverFromADeadOwner) {
  TRefPtr<TSafeCriticalSection> cs = MakeRef<TSafeCriticalSection>();
  EXPECT_EQ(cs->Enter(), 0u);
  EXPECT_EQ(cs->Enter(), 0u);  // recursive
  EXPECT_TRUE(cs->Leave());
  EXPECT_TRUE(cs->Leave());
  std::thread([&] { cs->Enter(); }).join();  // ends holding it
  // The result is the same 0 as for an ordinary Enter; Abandoned is what reveals the takeover.
  EXPECT_EQ(cs->Enter(), 0u);
  EXPECT_TRUE(cs->Abandoned());
  EXPECT_TRUE(cs->Leave());
  EXPECT_EQ(cs->Enter(), 0u);  // usable again
  EXPECT_TRUE(cs->Leave());
}

TEST(LockTest, MutexOfADeadThreadStaysAbandoned) {
  TRefPtr<TMutex> m = MakeRef<TMutex>();
  std::atomic<bool> held{false}, release{false};
  std::thread owner([&] {
    m->Acquire();
    held = true;
    while (!release) std::this_thread::yield();
    m->Release();
  });
  while (!held) std::this_thread::yield();
  // Starts as true, so the false expected below proves that WaitFor writes it even when it times
  // out.
  bool abandoned = true;
  EXPECT_FALSE(m->WaitFor(0, abandoned));
  EXPECT_FALSE(abandoned);
  EXPECT_FALSE(m->WaitFor(30, abandoned));  // held by a live thread: times out
  EXPECT_FALSE(abandoned);
  release = true;
  owner.join();
  EXPECT_TRUE(m->WaitFor(kWaitInfinite, abandoned));
  EXPECT_TRUE(m->Release());

  std::thread([&] { m->Acquire(); }).join();  // ends holding it
  // The second round shows that the first failed wait neither repairs the mutex nor hangs. This
  // differs from TSafeCriticalSection, which can be used again after its owner died.
  for (int i = 0; i < 2; ++i) {
    abandoned = false;
    EXPECT_FALSE(m->WaitFor(kWaitInfinite, abandoned));
    EXPECT_TRUE(abandoned);
  }
}

TEST(LockTest, TimedWaitOnAHeldMutexKeepsItsTimeOut) {
  TRefPtr<TMutex> m = MakeRef<TMutex>();
  std::atomic<bool> held{false}, release{false};
  std::thread owner([&] {
    m->Acquire();
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m->Release();
  });
  while (!held) std::this_thread::yield();
  bool abandoned = true;
  const auto start = Clock::now();
  const bool got = m->WaitFor(100, abandoned);
  // Taken before the owner is released and joined, so its shutdown does not count as waiting time.
  const auto waited = Clock::now() - start;
  release = true;
  owner.join();
  EXPECT_FALSE(got);
  EXPECT_FALSE(abandoned);
  // The lower bound allows 5 ms of timer inaccuracy below the requested 100; the upper one only
  // catches a wait that ignores its timeout.
  EXPECT_GE(waited, std::chrono::milliseconds(95));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(LockTest, PooledMutexHandles) {
  TMutexHandle h = nullptr;
  CreateLock(h);
  ASSERT_NE(h, nullptr);
  // The lock is recursive, and each EnterLock needs its own LeaveLock.
  EXPECT_EQ(EnterLock(h), 0u);
  EXPECT_EQ(EnterLock(h), 0u);
  EXPECT_TRUE(LeaveLock(h));
  EXPECT_TRUE(LeaveLock(h));
  std::thread([&] { WaitMutexHandle(h); }).join();
  EXPECT_EQ(WaitMutexHandle(h), 0u);  // abandoned counts as acquired
  EXPECT_TRUE(ReleaseMutexHandle(h));
}

TEST(LockTest, EventIsManualResetAndWakesWaitersAtOnce) {
  TRefPtr<TEvent> e = MakeRef<TEvent>();
  EXPECT_FALSE(e->WaitFor(0));
  EXPECT_TRUE(e->SetEvent());
  EXPECT_TRUE(e->WaitFor(0));
  EXPECT_TRUE(e->WaitFor(0));  // stays signalled
  EXPECT_TRUE(e->ResetEvent());
  EXPECT_FALSE(e->WaitFor(10));

  // The event is set after about 20 ms. A waiter that slept out its full 60 seconds would break
  // the 30 second limit.
  auto started = Clock::now();
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e->SetEvent();
  });
  EXPECT_TRUE(e->WaitFor(60000));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
  setter.join();
}

// Thread counts follow the processors the process may use: a thread pinned
// to one or two of them counts one or two, whatever the machine has.
TEST(OsRoutinesTest, ProcessorsCountedFromTheAffinity) {
  cpu_set_t all;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof all, &all));
  EXPECT_EQ(CPU_COUNT(&all), CountUsableProcessors());
  std::vector<int> usable;
  for (int c = 0; c < CPU_SETSIZE && usable.size() < 2; ++c)
    if (CPU_ISSET(c, &all)) usable.push_back(c);
  for (size_t n = 1; n <= usable.size(); ++n) {
    int32_t counted = 0;
    // Pid 0 means the calling thread, so pinning inside a short-lived thread leaves the test's own
    // affinity untouched. If pinning fails, counted stays 0 and the check fails.
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < n; ++i) CPU_SET(usable[i], &some);
      if (sched_setaffinity(0, sizeof some, &some) == 0) counted = CountUsableProcessors();
    }).join();
    EXPECT_EQ(static_cast<int32_t>(n), counted);
  }
}

TEST(OsRoutinesTest, SmallRoutines) {
  EXPECT_GE(GetProcessorCount(), 1);
  EXPECT_TRUE(IsMainThread());
  bool otherIsMain = true;
  std::thread([&] { otherIsMain = IsMainThread(); }).join();
  EXPECT_FALSE(otherIsMain);

  int a = 0, b = 0;
  void* target = &a;
  // The old value comes back whether or not the swap happened; it equals the comparand only when
  // it did.
  EXPECT_EQ(CompareExchangePointer(target, &b, &b), &a);  // comparand differs: unchanged
  EXPECT_EQ(target, &a);
  EXPECT_EQ(CompareExchangePointer(target, &b, &a), &a);
  EXPECT_EQ(target, &b);

  TRefPtr<TInterlockedCounter> c = MakeRef<TInterlockedCounter>(5);
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) c->Increment();
    });
  for (auto& t : ts) t.join();
  // 5 + 4 * 1000 = 4005; an increment lost between threads would leave less.
  EXPECT_EQ(c->Value(), 4005);
}
