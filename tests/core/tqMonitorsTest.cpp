#include "core/threads/tqMonitors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class TTestMonitor : public TActiveMonitor {
 public:
  std::atomic<bool> Go{false};
  ~TTestMonitor() override { ++Destroyed; }
  static inline std::atomic<int> Destroyed{0};
};

// Counts only its own kind, so that earlier tests' monitors, which may still
// be going on their workers, do not disturb the count.
class TSelfFreeMonitor : public TTestMonitor {
 public:
  ~TSelfFreeMonitor() override { ++Gone; }
  static inline std::atomic<int> Gone{0};
};

class TTestPostBox : public TPostBox {
 public:
  int Posts = 0;
  int Closes = 0;

 protected:
  bool DoPost(uint32_t, TRefObject* object) override {
    ++Posts;
    TRefObject::Free(object);
    return true;
  }
  void DoClose() override { ++Closes; }
  bool DoSend(uint32_t, TRefObject*) override { return false; }
};

class TCounted : public TRefObject {
 public:
  ~TCounted() override { ++Destroyed; }
  static inline std::atomic<int> Destroyed{0};
};

}  // namespace

// A monitor entered three times gives all levels up in Wait and holds all
// three again afterwards: only the third Leave lets another thread in.
TEST(MonitorTest, WaitKeepsTheRecursionDepth) {
  TRefPtr<TMonitor> m = MakeRef<TMonitor>();
  std::atomic<int> phase{0};
  std::atomic<bool> otherGotIt{false};
  std::thread other;
  m->Lock();
  m->Lock();
  m->Lock();
  other = std::thread([&] {
    m->Lock();  // wakes the waiter
    phase = 1;
    m->Leave();
    while (phase != 2) std::this_thread::yield();
    m->Lock();  // blocks until the waiter left all levels
    otherGotIt = true;
    m->Leave();
  });
  m->Wait();
  EXPECT_EQ(phase, 1);
  EXPECT_EQ(m->LockDepth(), 3);
  phase = 2;
  m->Leave();
  m->Leave();
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_FALSE(otherGotIt);
  m->Leave();
  other.join();
  EXPECT_TRUE(otherGotIt);
  EXPECT_EQ(m->LockDepth(), 0);
}

TEST(MonitorTest, WaitTimeoutComesBackHoldingTheMonitor) {
  TRefPtr<TMonitor> m = MakeRef<TMonitor>();
  TMonitorLock guard(*m);
  m->Lock();
  EXPECT_FALSE(m->WaitTimeout(10));  // nobody took it
  EXPECT_EQ(m->LockDepth(), 2);
  m->Sleep(1);
  EXPECT_EQ(m->LockDepth(), 2);
  m->Leave();
}

TEST(ActiveMonitorTest, StartsOnceAndReportsItsEnd) {
  TRefPtr<TTestMonitor> m = MakeRef<TTestMonitor>();
  m->WaitFor();  // never started: returns at once
  EXPECT_TRUE(m->WaitForTimeout(0));
  EXPECT_EQ(m->State(), TActiveMonitor::asNotStarted);

  TTestMonitor* raw = m.get();
  ASSERT_TRUE(m->Start([raw] {
    while (!raw->Go) std::this_thread::sleep_for(milliseconds(1));
  }));
  EXPECT_FALSE(m->Start([] {}));
  EXPECT_EQ(ActiveThreadCount(), 1);
  EXPECT_FALSE(m->WaitForTimeout(0));  // at once, still running

  std::thread finisher([raw] {
    std::this_thread::sleep_for(milliseconds(20));
    raw->Go = true;
  });
  auto started = Clock::now();
  EXPECT_TRUE(m->WaitForTimeout(60000));  // returns at the end, not at the time-out
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
  finisher.join();
  EXPECT_EQ(m->State(), TActiveMonitor::asDone);
  m.reset();
  EXPECT_EQ(WaitForActiveThreads(5000), 0);
}

TEST(ActiveMonitorTest, StartLockedKeepsCallersOutUntilTheWorkerGivesUp) {
  TRefPtr<TTestMonitor> m = MakeRef<TTestMonitor>();
  TTestMonitor* raw = m.get();
  std::atomic<bool> workerHad{false};
  std::atomic<bool> terminated{false};
  ASSERT_TRUE(m->Start(
      [raw, &workerHad, &terminated] {
        workerHad = raw->HeldByCurrentThread();
        std::this_thread::sleep_for(milliseconds(20));
        // Gives the monitor up while waiting for the stop flag.
        while (!raw->Terminated()) raw->Wait();
        terminated = true;
      },
      true));
  m->Lock();  // only after the worker's procedure gave the monitor up
  EXPECT_TRUE(workerHad);
  EXPECT_EQ(m->State(), TActiveMonitor::asRunning);
  m->Leave();
  m->Terminate();
  m->WaitFor();
  EXPECT_TRUE(terminated);
}

TEST(ActiveMonitorTest, RaisingProcedureEndsNormally) {
  TRefPtr<TTestMonitor> m = MakeRef<TTestMonitor>();
  ASSERT_TRUE(m->Start([] { throw std::runtime_error("lost"); }));
  m->WaitFor();
  EXPECT_EQ(m->State(), TActiveMonitor::asDone);
}

// The worker holds the monitor while it runs; when the owner let go first,
// the monitor (and its thread object) goes on the worker thread itself.
TEST(ActiveMonitorTest, WorkerHoldingTheLastReferenceDestroysItsMonitor) {
  int before = TSelfFreeMonitor::Gone;
  auto* m = new TSelfFreeMonitor;
  ASSERT_TRUE(m->Start([m] {
    while (!m->Go) std::this_thread::sleep_for(milliseconds(1));
  }));
  m->Go = true;
  TRefObject::Free(m);
  EXPECT_EQ(WaitForActiveThreads(10000), 0);
  // The count drops in the monitor's clean-up, just before the worker deletes it.
  auto until = Clock::now() + std::chrono::seconds(10);
  while (TSelfFreeMonitor::Gone != before + 1 && Clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(TSelfFreeMonitor::Gone, before + 1);
}

// The end hook runs on the worker once the worker is done and holds the
// monitor no more, so that the one it wakes may free the monitor there and
// then; it runs also when the worker's release was the last one.
TEST(ActiveMonitorTest, TheEndHookRunsAfterTheWorkerLetGo) {
  {
    TRefPtr<TTestMonitor> m = MakeRef<TTestMonitor>();
    TTestMonitor* raw = m.get();
    std::atomic<int> calls{0};
    std::atomic<uint8_t> state{0};
    std::atomic<int32_t> refs{0}, depth{-1};
    std::atomic<bool> called{false};
    raw->OnWorkerDone = [&, raw] {
      state = raw->State();
      refs = raw->RefCount();
      depth = raw->LockDepth();
      ++calls;
      called = true;
    };
    ASSERT_TRUE(m->Start([] {}, true));
    auto until = Clock::now() + std::chrono::seconds(30);
    while (!called && Clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_TRUE(called);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(state, TActiveMonitor::asDone);
    EXPECT_EQ(refs, 1);  // only this test's
    EXPECT_EQ(depth, 0);
  }
  {
    const int before = TSelfFreeMonitor::Gone;
    std::atomic<bool> go{false};
    std::atomic<int> goneInHook{-1};
    auto* m = new TSelfFreeMonitor;
    m->OnWorkerDone = [&goneInHook] { goneInHook = TSelfFreeMonitor::Gone.load(); };
    ASSERT_TRUE(m->Start([&go] {
      while (!go) std::this_thread::sleep_for(milliseconds(1));
    }));
    TRefObject::Free(m);  // the worker's reference is the last one now
    go = true;
    auto until = Clock::now() + std::chrono::seconds(30);
    while (goneInHook < 0 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(goneInHook, before + 1);  // the monitor went before its hook ran
  }
}

TEST(PostBoxTest, ClosedBoxRefusesAndReleases) {
  TRefPtr<TTestPostBox> box = MakeRef<TTestPostBox>();
  int before = TCounted::Destroyed;
  EXPECT_TRUE(box->Post(1, new TCounted));
  EXPECT_EQ(box->Posts, 1);
  box->Close();
  box->Close();
  EXPECT_EQ(box->Closes, 1);
  EXPECT_FALSE(box->Post(2, new TCounted));
  EXPECT_EQ(box->Posts, 1);
  EXPECT_EQ(TCounted::Destroyed, before + 2);
}
