#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/threads/tqThreadTimer.h"
#include "core/threads/tqTimer2.h"
#include "core/time/zqClock.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A platform timer that ticks only when the test says so.
class TFakeTimer : public TCustomTimer {
 public:
  TFakeTimer() : TCustomTimer(1000) {}
  int Updates = 0;

 protected:
  void UpdateTimer() override { ++Updates; }
};

// Installs a fake platform timer and a clock that moves only when told.
class MultiTimerTest : public testing::Test {
 protected:
  void SetUp() override {
    SetClockTickSource([this] { return Tick.load(); });
    SetTimerFactory([this] {
      Fake = new TFakeTimer;
      return Fake;
    });
  }
  void TearDown() override {
    FreeSharedTimer();
    SetTimerFactory(nullptr);
    SetClockTickSource(nullptr);
  }
  void Advance(uint32_t ms) { Tick += ms; }
  void TickNow() { Fake->DoTimer(); }

  std::atomic<uint32_t> Tick{50000};
  TFakeTimer* Fake = nullptr;
};

// An owner driven by the test thread (the main thread, so it is the owner):
// wake-ups are queued and, when the test pumps, each one delivers its own
// event, as a real owner's message loop does. (Draining the whole queue
// instead would also deliver a tick that the worker posts while the pump
// runs, which makes the tick counts depend on timing.)
class TPumpOwner : public TPostEventListEx {
 public:
  TPumpOwner() : TPostEventListEx(64, 1) {}
  // Waits until a wake-up is queued or the time is over.
  bool WaitForWake(uint32_t ms) {
    std::unique_lock<std::mutex> lk(Lock_);
    return Changed_.wait_for(lk, milliseconds(ms), [this] { return !Wakes_.empty(); });
  }
  int Wakes() {
    std::lock_guard<std::mutex> g(Lock_);
    return static_cast<int>(Wakes_.size());
  }
  void Pump() {
    std::vector<uint32_t> serials;
    {
      std::lock_guard<std::mutex> g(Lock_);
      serials.swap(Wakes_);
    }
    for (uint32_t serial : serials) ProcessEvent(serial);
  }

 protected:
  bool WakeOwner(uint32_t serial) override {
    std::lock_guard<std::mutex> g(Lock_);
    Wakes_.push_back(serial);
    Changed_.notify_all();
    return true;
  }

 private:
  std::mutex Lock_;
  std::condition_variable Changed_;
  std::vector<uint32_t> Wakes_;
};

}  // namespace

TEST_F(MultiTimerTest, LateRegistrationFiresOnceAndCountsWhatItMissed) {
  int calls = 0;
  TTimerLink link;
  link.Handler = [&](TTimerEvent*) { ++calls; };
  link.Interval = 100;
  link.SetEnabled(true);
  ASSERT_TRUE(link.GetEnabled());
  EXPECT_TRUE(Fake->Enabled());
  EXPECT_EQ(Fake->Interval(), 100u);
  TMultiTimerEvent* e = link.Event;
  const uint32_t firstDue = e->DueTime;

  Advance(50);
  TickNow();  // not due yet
  EXPECT_EQ(calls, 0);
  Advance(400);  // now 3.5 intervals past the due time
  TickNow();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(e->MissedCount, 3u);
  EXPECT_EQ(e->FireCount, 4u);
  EXPECT_EQ(e->DueTime, firstDue + 400);  // half an interval ahead
}

TEST_F(MultiTimerTest, RegistrationsAreRefusedWithoutHandlerOrInterval) {
  TTimerLink link;
  link.Interval = 10;
  link.SetEnabled(true);  // no handler
  EXPECT_FALSE(link.GetEnabled());
  link.Handler = [](TTimerEvent*) {};
  link.Interval = 0;
  link.SetEnabled(true);
  EXPECT_FALSE(link.GetEnabled());
  EXPECT_EQ(SharedTimer()->AddEvent([](TTimerEvent*) {}, 0, 0), nullptr);

  SetTimerFactory(nullptr);  // no platform timer can be made
  FreeSharedTimer();
  link.Interval = 10;
  link.SetEnabled(true);
  EXPECT_FALSE(link.GetEnabled());
}

TEST_F(MultiTimerTest, UnregisteringInsideAHandlerSkipsNoOtherRegistration) {
  std::vector<int> calls;
  TTimerLink links[3];
  for (int i = 0; i < 3; ++i) {
    links[i].Interval = 10;
    links[i].Handler = [&, i](TTimerEvent*) {
      calls.push_back(i);
      if (i == 0) links[0].SetEnabled(false);  // removes itself
      if (i == 1) links[0].SetEnabled(false);  // already gone: no effect
    };
    links[i].SetEnabled(true);
  }
  Advance(10);
  TickNow();
  EXPECT_EQ(calls, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(SharedTimer()->EventCount(), 2);
}

TEST_F(MultiTimerTest, FinerRegistrationLowersThePlatformIntervalAndLastOneDisables) {
  TTimerLink slow, fast;
  slow.Handler = fast.Handler = [](TTimerEvent*) {};
  slow.Interval = 1000;
  slow.SetEnabled(true);
  EXPECT_EQ(Fake->Interval(), 1000u);
  Advance(500);
  fast.Interval = 50;
  fast.SetEnabled(true);
  EXPECT_LE(Fake->Interval(), 50u);
  Advance(50);
  TickNow();
  EXPECT_LE(Fake->Interval(), 50u);
  fast.SetEnabled(false);
  Advance(1000);
  TickNow();
  EXPECT_LE(Fake->Interval(), 50u);  // never raised while registrations remain
  EXPECT_TRUE(Fake->Enabled());
  slow.SetEnabled(false);
  EXPECT_FALSE(Fake->Enabled());  // the last registration went
  slow.Interval = 300;
  slow.SetEnabled(true);
  EXPECT_TRUE(Fake->Enabled());
  EXPECT_EQ(Fake->Interval(), 300u);  // set again by the next enabling
}

// Registrations of one interval whose due times lie close together: the
// platform timer must keep that interval (each registration still fires once
// an interval), not drop to the gap between them and tick every millisecond.
TEST_F(MultiTimerTest, RegistrationsOutOfStepKeepTheirIntervalNotTheGapBetweenThem) {
  TTimerLink first, second;
  int firstCalls = 0, secondCalls = 0;
  first.Handler = [&](TTimerEvent*) { ++firstCalls; };
  second.Handler = [&](TTimerEvent*) { ++secondCalls; };
  first.Interval = second.Interval = 100;
  first.SetEnabled(true);
  Advance(1);
  second.SetEnabled(true);
  // Each tick at one registration's due time, the other's a millisecond off.
  for (int i = 0; i < 10; ++i) {
    Advance(99);
    TickNow();
    EXPECT_EQ(Fake->Interval(), 100u) << "round " << i;
    Advance(1);
    TickNow();
    EXPECT_EQ(Fake->Interval(), 100u) << "round " << i;
  }
  EXPECT_EQ(firstCalls, 10);
  EXPECT_EQ(secondCalls, 10);
}

// The slow registration has ticked a few times before the fine one comes:
// the platform timer's next tick lies far ahead then, and the fine one must
// still lower its interval at once instead of waiting for that tick.
TEST_F(MultiTimerTest, FinerRegistrationAfterTicksLowersTheIntervalAtOnce) {
  TTimerLink slow, fast;
  int fastCalls = 0;
  slow.Handler = [](TTimerEvent*) {};
  fast.Handler = [&](TTimerEvent*) { ++fastCalls; };
  slow.Interval = 1000;
  slow.SetEnabled(true);
  for (int i = 0; i < 3; ++i) {
    Advance(1000);
    TickNow();
  }
  Advance(500);
  fast.Interval = 50;
  fast.SetEnabled(true);
  EXPECT_LE(Fake->Interval(), 50u);
  Advance(50);
  TickNow();
  EXPECT_EQ(fastCalls, 1);
}

TEST_F(MultiTimerTest, ChangingALinkReRegistersIt) {
  int calls = 0;
  TTimerLink link;
  link.Handler = [&](TTimerEvent*) { ++calls; };
  link.Interval = 100;
  link.SetEnabled(true);
  Advance(90);
  link.SetInterval(100);  // unchanged: keeps its due time
  Advance(10);
  TickNow();
  EXPECT_EQ(calls, 1);
  Advance(90);
  link.SetInterval(200);  // counts from now
  Advance(110);
  TickNow();
  EXPECT_EQ(calls, 1);
  Advance(90);
  TickNow();
  EXPECT_EQ(calls, 2);
  link.Done();
  EXPECT_FALSE(link.GetEnabled());
  EXPECT_EQ(SharedTimer()->EventCount(), 0);
}

// A blocked owner gets at most one pending tick, not a burst; ticks resume
// once it handles the pending one.
TEST(ThreadTimerTest, BlockedOwnerGetsOnePendingTick) {
  TRefPtr<TPumpOwner> owner = MakeRef<TPumpOwner>();
  TRefPtr<TThreadTimer> timer = MakeRef<TThreadTimer>(owner.get(), 0, TThreadTimer::kNoId);
  int ticks = 0;
  timer->SetOnTimer([&](TRefObject* sender) {
    EXPECT_EQ(sender, timer.get());
    ++ticks;
  });
  timer->SetInterval(5);
  timer->SetEnabled(true);
  ASSERT_TRUE(owner->WaitForWake(10000));
  // Some 40 intervals while the owner is busy, well below the 1,000 ms after
  // which a pending tick counts as lost.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(owner->Wakes(), 1);
  owner->Pump();
  EXPECT_EQ(ticks, 1);
  ASSERT_TRUE(owner->WaitForWake(10000));  // the next tick comes
  owner->Pump();
  EXPECT_EQ(ticks, 2);
  timer->SetEnabled(false);
  timer.reset();
  owner->Pump();  // a tick posted meanwhile is dropped quietly
  EXPECT_EQ(ticks, 2);
}

TEST(ThreadTimerTest, ChangingTheIntervalRestartsTheWaitWithoutATick) {
  TRefPtr<TPumpOwner> owner = MakeRef<TPumpOwner>();
  TRefPtr<TThreadTimer> timer = MakeRef<TThreadTimer>(owner.get(), TThreadTimer::kNoId, TThreadTimer::kNoId);
  timer->SetOnTimer([](TRefObject*) {});
  // The first interval is long enough that a busy machine still changes it
  // well before it runs out.
  timer->SetInterval(600);
  timer->SetEnabled(true);
  std::this_thread::sleep_for(milliseconds(20));
  timer->SetInterval(5000);
  EXPECT_FALSE(owner->WaitForWake(800));  // the 600 ms tick never came
  timer->SetInterval(5);
  EXPECT_TRUE(owner->WaitForWake(10000));
}

TEST(ThreadTimerTest, CloseEventDisconnectsAndIdsGoBack) {
  TRefPtr<TPumpOwner> owner = MakeRef<TPumpOwner>();
  TRefPtr<TThreadTimer> timer = MakeRef<TThreadTimer>(owner.get(), 0, TThreadTimer::kNoId);
  const uint32_t tickId = timer->TickId();
  EXPECT_EQ(tickId, 1u);
  timer->SetOnTimer([](TRefObject*) {});
  timer->SetInterval(5);
  timer->SetEnabled(true);
  owner->SendEvent(0, nullptr);  // the owner closes
  EXPECT_EQ(timer->Owner(), nullptr);
  EXPECT_EQ(owner->AllocateId(), tickId);  // handed back
  timer->SetEnabled(false);
  timer->SetEnabled(true);  // without an owner: nothing starts
  EXPECT_FALSE(owner->WaitForWake(50));
}

// Releasing timers while their ticks are posted leaves nothing dangling.
TEST(ThreadTimerTest, ReleaseWhileTicksArePosted) {
  TRefPtr<TPumpOwner> owner = MakeRef<TPumpOwner>();
  int ticks = 0;
  for (int i = 0; i < 20; ++i) {
    TRefPtr<TThreadTimer> timer = MakeRef<TThreadTimer>(owner.get(), TThreadTimer::kNoId, TThreadTimer::kNoId);
    timer->SetOnTimer([&](TRefObject*) { ++ticks; });
    timer->SetInterval(1);
    timer->SetEnabled(true);
    std::this_thread::sleep_for(milliseconds(i % 4));
  }
  owner->Pump();
  EXPECT_EQ(ticks, 0);  // their handlers left with them
}

// The shared timer over a thread timer from the factory, as the platform
// layer sets it up.
TEST(ThreadTimerTest, SharedTimerOverAThreadTimer) {
  TRefPtr<TPumpOwner> owner = MakeRef<TPumpOwner>();
  TPumpOwner* raw = owner.get();
  SetTimerFactory([raw] { return new TThreadTimer(raw, 0, TThreadTimer::kNoId); });
  int calls = 0;
  {
    TTimerLink link;
    link.Handler = [&](TTimerEvent* e) {
      EXPECT_EQ(e->Tag, 7u);
      ++calls;
    };
    link.Interval = 5;
    link.Tag = 7;
    link.SetEnabled(true);
    auto until = Clock::now() + std::chrono::seconds(20);
    while (calls < 3 && Clock::now() < until)
      if (owner->WaitForWake(100)) owner->Pump();
    EXPECT_GE(calls, 3);
  }
  EXPECT_FALSE(SharedTimer()->PlatformTimer()->Enabled());
  FreeSharedTimer();
  SetTimerFactory(nullptr);
  owner->Pump();
}
