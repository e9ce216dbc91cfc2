#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "engine/tqKivThreads.h"
#include "engine/tqThreadEventList.h"
#include "tests/engine/EngineTraceLog.h"

namespace {

// An object that counts its clean-ups.
class TCounted : public TRefObject {
 public:
  explicit TCounted(std::atomic<int>* freed) : Freed(freed) {}
  std::atomic<int>* Freed;

 protected:
  void Cleanup() override {
    ++*Freed;
    TRefObject::Cleanup();
  }
};

using TDebugLines = enginetest::TTraceLines;

bool WaitUntil(const std::function<bool()>& cond, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

TEST(EngineThreadsQueue, ClosedQueueFreesPostsAndReturnsSends) {
  auto q = MakeRef<TThreadEventList>();
  q->Close();
  EXPECT_TRUE(q->IsClosed());
  std::atomic<int> freed{0};
  q->PostEvent(5, new TCounted(&freed));
  EXPECT_EQ(freed.load(), 1);  // at once
  auto kept = MakeRef<TCounted>(&freed);
  q->SendEvent(5, kept.get());  // returns at once, the object stays the caller's
  EXPECT_EQ(freed.load(), 1);
  EXPECT_EQ(kept->RefCount(), 1);
}

TEST(EngineThreadsQueue, PostedEventsKeepOrderAndFreeTheirParameter) {
  auto q = MakeRef<TThreadEventList>();
  std::vector<uint32_t> seen;
  q->Handler = [&](TRefObject* sender, uint32_t id, TEventParam, bool& handled) {
    EXPECT_EQ(sender, q.get());
    seen.push_back(id);
    handled = true;
  };
  std::atomic<int> freed{0};
  q->PostEvent(3, new TCounted(&freed));
  q->PostEvent(1, nullptr);
  q->PostEvent(2, new TCounted(&freed));
  EXPECT_EQ(q->QueuedCount(), 3);
  EXPECT_FALSE(q->ProcessMessages());
  EXPECT_EQ(seen, (std::vector<uint32_t>{3, 1, 2}));
  EXPECT_EQ(freed.load(), 2);
  EXPECT_EQ(q->QueuedCount(), 0);
}

TEST(EngineThreadsQueue, CloseFreesQueuedParameters) {
  auto q = MakeRef<TThreadEventList>();
  std::atomic<int> freed{0};
  q->PostEvent(3, new TCounted(&freed));
  q->PostEvent(4, new TCounted(&freed));
  q->Close();
  EXPECT_EQ(freed.load(), 2);
  q->ProcessMessages();  // nothing left
}

TEST(EngineThreadsQueue, UnhandledEventsReachRegisteredHandlers) {
  auto q = MakeRef<TThreadEventList>();
  int own = 0, registered = 0;
  q->Handler = [&](TRefObject*, uint32_t id, TEventParam, bool& handled) {
    ++own;
    handled = id == 1;
  };
  int token = 0;
  q->AddHandler(7, TEventMethod(&token, [&](TRefObject*, uint32_t id, TEventParam) {
                  EXPECT_EQ(id, 7u);
                  ++registered;
                }));
  q->AddHandler(1, TEventMethod(&token, [&](TRefObject*, uint32_t, TEventParam) { ++registered; }));
  q->PostEvent(7, nullptr);
  q->PostEvent(1, nullptr);  // handled by the queue's handler: not passed on
  q->ProcessMessages();
  EXPECT_EQ(own, 2);
  EXPECT_EQ(registered, 1);
  // Without a handler every event goes to the registered ones.
  q->Handler = nullptr;
  q->PostEvent(1, nullptr);
  q->ProcessMessages();
  EXPECT_EQ(registered, 2);
}

TEST(EngineThreadsQueue, PostFromAnotherThreadIsHandledOnTheProcessingThread) {
  auto q = MakeRef<TThreadEventList>();
  std::thread::id handledOn;
  q->Handler = [&](TRefObject*, uint32_t, TEventParam, bool& handled) {
    handledOn = std::this_thread::get_id();
    handled = true;
  };
  std::thread poster([&] { q->PostEvent(9, nullptr); });
  poster.join();
  q->ProcessMessages();
  EXPECT_EQ(handledOn, std::this_thread::get_id());
}

TEST(EngineThreadsQueue, SendWaitsForTheProcessingThreadAndKeepsTheParameter) {
  auto q = MakeRef<TThreadEventList>();
  std::atomic<bool> stop{false};
  std::atomic<int> handledValue{0};
  std::thread processor([&] {
    while (!stop.load()) {
      q->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  q->Handler = [&](TRefObject*, uint32_t id, TEventParam, bool& handled) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    handledValue.store(static_cast<int>(id));
    handled = true;
  };
  std::atomic<int> freed{0};
  auto param = MakeRef<TCounted>(&freed);
  q->SendEvent(42, param.get());
  EXPECT_EQ(handledValue.load(), 42);  // done before the send returned
  EXPECT_EQ(freed.load(), 0);
  EXPECT_EQ(param->RefCount(), 1);
  stop = true;
  processor.join();
}

TEST(EngineThreadsQueue, CloseReleasesAWaitingSender) {
  auto q = MakeRef<TThreadEventList>();
  std::atomic<int> freed{0};
  auto param = MakeRef<TCounted>(&freed);
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    q->SendEvent(8, param.get());
    returned = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return q->QueuedCount() == 1; }));
  EXPECT_FALSE(returned.load());
  q->Close();
  sender.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(freed.load(), 0);  // a sent parameter is never the queue's
  EXPECT_EQ(param->RefCount(), 1);
}

// ---- TKivThread ----

namespace {

class TCountingThread : public TKivThread {
 public:
  std::atomic<int> Starts{0}, Stops{0}, Steps{0}, Events{0};
  void Step() override {
    ++Steps;
    Queue()->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 protected:
  void OnStart() override { ++Starts; }
  void OnStop() override {
    ++Stops;
    TKivThread::OnStop();
  }
  void OnQueueEvent(TRefObject*, uint32_t, TEventParam, bool& handled) override {
    ++Events;
    handled = true;
  }
};

}  // namespace

TEST(EngineThreadsKivThread, StepsUntilStoppedAndClosesItsQueue) {
  auto t = MakeRef<TCountingThread>();
  EXPECT_FALSE(t->Started());
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->Started());
  t->Queue()->SendEvent(3, nullptr);  // handled by the thread's loop
  EXPECT_EQ(t->Events.load(), 1);
  ASSERT_TRUE(WaitUntil([&] { return t->Steps.load() > 2; }));
  t->Stop();
  EXPECT_EQ(t->Starts.load(), 1);
  EXPECT_EQ(t->Stops.load(), 1);
  EXPECT_FALSE(t->Started());
  EXPECT_TRUE(t->Queue()->IsClosed());
  std::atomic<int> freed{0};
  t->Queue()->PostEvent(3, new TCounted(&freed));
  EXPECT_EQ(freed.load(), 1);
  t->Queue()->SendEvent(3, nullptr);  // returns at once
}

TEST(EngineThreadsKivThread, ReleaseWithoutStopEndsTheThread) {
  auto t = MakeRef<TCountingThread>();
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(WaitUntil([&] { return t->Steps.load() > 0; }));
  t.reset();  // terminate, wait, queue released: nothing left running
}

// ---- TKillThread ----

namespace {

// An active monitor whose worker runs until it is let go.
class TWorker : public TActiveMonitor {
 public:
  explicit TWorker(std::atomic<int>* freed) : Freed(freed) {}
  std::atomic<int>* Freed;
  std::atomic<bool> Go{false};
  bool Run() {
    return Start([this] {
      while (!Go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }

 protected:
  void Cleanup() override {
    ++*Freed;
    TActiveMonitor::Cleanup();
  }
};

void EndKillThread(TRefPtr<TKillThread>& k) {
  k->Terminate();
  k->WaitFor();
  k.reset();
}

}  // namespace

TEST(EngineThreadsKillThread, ReleasesNonMonitorsAndEndedWorkersAtOnce) {
  std::atomic<int> freed{0};
  auto k = MakeRef<TKillThread>(50);
  k->AddRelease(new TCounted(&freed));
  k->AddAndWait(new TCounted(&freed));  // no active monitor: no waiting
  ASSERT_TRUE(WaitUntil([&] { return freed.load() == 2; }));
  auto* w = new TWorker(&freed);
  ASSERT_TRUE(w->Run());
  w->Go = true;  // ends within the limit
  k->AddAndWait(w);
  ASSERT_TRUE(WaitUntil([&] { return freed.load() == 3; }));
  EXPECT_EQ(k->WaitingCount(), 0);
  EXPECT_EQ(k->PendingWaits(), 0);
  EndKillThread(k);
}

TEST(EngineThreadsKillThread, AWorkerOutlivingTheLimitGoesAtTheFirstSweepAfterItStopped) {
  TDebugLines lines;
  std::atomic<int> freed{0};
  auto k = MakeRef<TKillThread>(30);
  auto* w = new TWorker(&freed);
  ASSERT_TRUE(w->Run());
  k->AddAndWait(w);
  ASSERT_TRUE(WaitUntil([&] { return k->WaitingCount() == 1; }));
  EXPECT_EQ(freed.load(), 0);
  w->Go = true;
  ASSERT_TRUE(WaitUntil([&] { return w->State() == TActiveMonitor::asDone; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(freed.load(), 0);  // no sweep yet: nothing was handed over
  std::atomic<int> otherFreed{0};
  k->AddRelease(new TCounted(&otherFreed));  // the next pass sweeps
  ASSERT_TRUE(WaitUntil([&] { return freed.load() == 1 && otherFreed.load() == 1; }));
  EXPECT_EQ(k->WaitingCount(), 0);
  EXPECT_TRUE(WaitUntil([&] { return lines.Has("WaitList.Count 0"); }));
  EndKillThread(k);
}

TEST(EngineThreadsKillThread, CleanUpWithAnObjectStillWaitingReleasesNothing) {
  TDebugLines lines;
  std::atomic<int> freed{0};
  auto k = MakeRef<TKillThread>(10);
  auto* w = new TWorker(&freed);
  ASSERT_TRUE(w->Run());
  TRefObject::AddRef(w);  // the test's own reference, to end it afterwards
  k->AddAndWait(w);
  ASSERT_TRUE(WaitUntil([&] { return k->WaitingCount() == 1; }));
  EndKillThread(k);
  // The worker may hold the last reference for a moment after its end: the
  // clean-up then runs on it.
  EXPECT_TRUE(WaitUntil([&] { return lines.Has("????????????? Kill Thread Free 1"); }));
  EXPECT_EQ(freed.load(), 0);
  w->Go = true;
  w->WaitFor();
  // The kill thread's reference is still there: releasing it and the test's
  // own frees the worker (one release too many would be a double free).
  TRefObject::Release(w);
  EXPECT_EQ(freed.load(), 0);
  TRefObject::Release(w);
  // The worker's own thread may still hold its reference for a moment after
  // WaitFor: the free comes once it lets go.
  EXPECT_TRUE(WaitUntil([&] { return freed.load() == 1; }));
}

// A send from the thread that processes the queue would wait for itself for
// ever: a debug build stops there; otherwise the event is handled at once.
TEST(EngineThreadsQueueDeathTest, SendFromTheProcessingThreadIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEBUG_DEATH(
      {
        auto q = MakeRef<TThreadEventList>();
        int inner = 0;
        q->Handler = [&](TRefObject*, uint32_t id, TEventParam, bool& handled) {
          if (id == 1)
            q->SendEvent(2, nullptr);
          else
            ++inner;
          handled = true;
        };
        q->PostEvent(1, nullptr);
        q->ProcessMessages();
        EXPECT_EQ(inner, 1);
      },
      "send to a queue processed by the sender");
}
