/*
 * Exercises a list that dispatches events by id to registered handlers, and a queue built on it
 * through which other threads hand events to an owner thread. An event goes from PostEvent or
 * SendEvent to WakeOwner with a serial, and from there through ProcessEvent or ProcessAllEvents to
 * the handlers of its id. One test owner only records the serials, so the test picks the moment of
 * processing; another runs a thread that processes them as they come. Handlers write to locals of
 * the test without a lock in several places, so those are read only after the worker or the
 * owner's thread was joined.
 */
#include "core/threads/tqEventList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Parameter object that counts its destructions, which shows whether a queued parameter was
// released. The count is shared by the tests here and is not reset, so a test takes its value
// first and compares against that.
class TCounted : public TRefObject {
 public:
  explicit TCounted(int value = 0) : Value(value) {}
  int Value;
  ~TCounted() override { ++Destroyed; }
  // Atomic because the last release can happen on another thread than the one that reads the
  // count.
  static inline std::atomic<int> Destroyed{0};
};

// Records which handler saw which event.
class THandlerLog : public TRefObject {
 public:
  // Each entry is the method's letter and the event id, so A called for id 7 adds "A7".
  std::vector<std::string> Calls;
  void A(TRefObject*, uint32_t id, TEventParam) { Calls.push_back("A" + std::to_string(id)); }
  void B(TRefObject*, uint32_t id, TEventParam) { Calls.push_back("B" + std::to_string(id)); }
};

// An owner driven by the test on the main thread: wake-ups are recorded and
// the test decides when to process them.
class TManualOwner : public TPostEventListEx {
 public:
  TManualOwner() : TPostEventListEx(16, 1) {}
  // Guards Wakes, which a sending thread appends to while the test polls WakeCount.
  std::mutex Lock;
  std::vector<uint32_t> Wakes;
  // While true, wake-ups fail the way those of a closing owner do, and they leave no entry in
  // Wakes.
  std::atomic<bool> Refuse{false};
  size_t WakeCount() {
    std::lock_guard<std::mutex> g(Lock);
    return Wakes.size();
  }
  using TPostEventListEx::SetNextSerial;

 protected:
  bool WakeOwner(uint32_t serial) override {
    if (Refuse) return false;
    std::lock_guard<std::mutex> g(Lock);
    Wakes.push_back(serial);
    return true;
  }
};

// An owner with its own thread that processes each wake-up's serial, refuses
// wake-ups once closing and drains the queue before it ends.
class TLoopOwner : public TPostEventListEx {
 public:
  // Waits until Run has stored its thread id, so IsOwnerThread gives the right answer as soon as
  // the constructor returns. The thread is started in the body, when the mutex, the condition and
  // the queue that Run uses have been constructed.
  TLoopOwner() : TPostEventListEx(1024, 1) {
    Loop_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lk(Lock_);
    // A default-constructed id stands for no thread, so a different value means Run has started.
    Changed_.wait(lk, [this] { return LoopId_ != std::thread::id(); });
  }
  // Reads LoopId_ without the lock: it is written once, before the constructor returns.
  bool IsOwnerThread() override { return std::this_thread::get_id() == LoopId_; }
  // Call this once, from a thread other than the loop's own, because it joins that thread. Without
  // it the destructor of the still joinable Loop_ would terminate the program.
  void Close() {
    {
      std::lock_guard<std::mutex> g(Lock_);
      Closing_ = true;
      Changed_.notify_all();
    }
    // The lock must be released by now: Run needs it to see Closing_, and joining while holding it
    // would never end.
    Loop_.join();
  }

 protected:
  bool WakeOwner(uint32_t serial) override {
    std::lock_guard<std::mutex> g(Lock_);
    // Checked under the lock that Close sets it with, so no serial enters the queue once closing
    // has begun.
    if (Closing_) return false;
    Serials_.push_back(serial);
    Changed_.notify_all();
    return true;
  }

 private:
  void Run() {
    {
      std::lock_guard<std::mutex> g(Lock_);
      LoopId_ = std::this_thread::get_id();
      Changed_.notify_all();
    }
    for (;;) {
      uint32_t serial;
      {
        std::unique_lock<std::mutex> lk(Lock_);
        Changed_.wait(lk, [this] { return Closing_ || !Serials_.empty(); });
        // The wait ends with an empty queue only when closing, so serials that were accepted
        // before are still processed first.
        if (Serials_.empty()) break;
        serial = Serials_.front();
        Serials_.pop_front();
      }
      // Runs outside the lock because a handler may post again, and WakeOwner would then lock the
      // same non-recursive mutex on this thread.
      ProcessEvent(serial);
    }
    ProcessAllEvents();
  }

  std::mutex Lock_;
  std::condition_variable Changed_;
  std::deque<uint32_t> Serials_;
  bool Closing_ = false;
  std::thread::id LoopId_;
  std::thread Loop_;
};

}  // namespace

// The second argument is the first id handed out. Freed ids are used up before the counter moves
// on, which is why 103 comes only after 101 and 100 were given out again.
TEST(EventListTest, BucketCountIsClampedAndIdsAreReused) {
  struct Case {
    int32_t Asked, Got;
  } cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {4096, 4096}, {5000, 4096}};
  for (const Case& c : cases) EXPECT_EQ(MakeRef<TEventList>(c.Asked, 1)->BucketCount(), c.Got) << c.Asked;

  TRefPtr<TEventList> list = MakeRef<TEventList>(8, 100);
  EXPECT_EQ(list->AllocateId(), 100u);
  EXPECT_EQ(list->AllocateId(), 101u);
  EXPECT_EQ(list->AllocateId(), 102u);
  list->FreeId(100);
  list->FreeId(101);
  EXPECT_EQ(list->AllocateId(), 101u);  // most recently freed first
  EXPECT_EQ(list->AllocateId(), 100u);
  EXPECT_EQ(list->AllocateId(), 103u);
}

TEST(EventListTest, HandlersRunOldestFirstAndRemovalDuringDispatchHolds) {
  TRefPtr<TEventList> list = MakeRef<TEventList>(4, 1);
  TRefPtr<THandlerLog> log = MakeRef<THandlerLog>();
  const TEventMethod b(log.get(), &THandlerLog::B);
  int late = 0;
  // The first handler removes the second and adds a third: neither runs now.
  list->AddHandler(5, TEventMethod(&late, [&](TRefObject* sender, uint32_t, TEventParam) {
    log->Calls.push_back("first");
    EXPECT_EQ(sender, list.get());
    // The list changes while Notify is walking it: the entry due next has to drop out of the walk
    // that is under way.
    list->RemoveHandler(5, b);
    list->AddHandler(5, TEventMethod(&late, [&](TRefObject*, uint32_t, TEventParam) { ++late; }));
  }));
  list->AddHandler(5, b);
  list->Notify(list.get(), 5, nullptr);
  EXPECT_EQ(log->Calls, (std::vector<std::string>{"first"}));
  EXPECT_EQ(late, 0);

  // The same method twice is called twice; a removal takes one of them.
  list->Clear();
  log->Calls.clear();
  const TEventMethod a(log.get(), &THandlerLog::A);
  list->AddHandler(7, a);
  list->AddHandler(7, b);
  list->AddHandler(7, a);
  list->Notify(nullptr, 7, nullptr);
  EXPECT_EQ(log->Calls, (std::vector<std::string>{"A7", "B7", "A7"}));
  log->Calls.clear();
  list->RemoveHandler(7, a);  // the newest entry
  // A method built anew from the same object and member function matches the stored entry, so a
  // caller need not keep the original TEventMethod.
  list->RemoveHandler(7, TEventMethod(log.get(), &THandlerLog::B));
  list->Notify(nullptr, 7, nullptr);
  EXPECT_EQ(log->Calls, (std::vector<std::string>{"A7"}));
  list->RemoveHandler(8, a);  // none: nothing happens
}

// The array reaches only to the highest bucket used. With 8 buckets, id 3 gives a length of 4 and
// id 7 a length of 8. Taking id 7 out gives 7 and not 4, although buckets 4 to 6 are empty as
// well. Id 15 falls into bucket 15 mod 8 = 7 and brings the length back to 8.
TEST(EventListTest, EmptyingTheLastBucketShortensTheArrayByOne) {
  TRefPtr<TEventList> list = MakeRef<TEventList>(8, 1);
  TRefPtr<THandlerLog> log = MakeRef<THandlerLog>();
  const TEventMethod a(log.get(), &THandlerLog::A);
  list->AddHandler(3, a);
  EXPECT_EQ(list->BucketArrayLength(), 4);
  list->AddHandler(7, a);
  EXPECT_EQ(list->BucketArrayLength(), 8);
  list->RemoveHandler(7, a);
  EXPECT_EQ(list->BucketArrayLength(), 7);
  list->AddHandler(15, a);  // bucket 7 again
  // Bucket 3 is not the last one, so emptying it leaves the length at 8.
  list->RemoveHandler(3, a);
  EXPECT_EQ(list->BucketArrayLength(), 8);
}

TEST(EventListTest, HandlerExceptionReachesTheCallerAndSkipsTheRest) {
  TRefPtr<TEventList> list = MakeRef<TEventList>(4, 1);
  int calls = 0;
  list->AddHandler(1, TEventMethod(&calls, [&](TRefObject*, uint32_t, TEventParam) { throw std::runtime_error("x"); }));
  // The address one past calls gives this entry an object different from the first entry's.
  list->AddHandler(1, TEventMethod(&calls + 1, [&](TRefObject*, uint32_t, TEventParam) { ++calls; }));
  // A direct Notify lets the exception through to its caller, unlike delivery through the queue,
  // where it is swallowed.
  EXPECT_THROW(list->Notify(nullptr, 1, nullptr), std::runtime_error);
  EXPECT_EQ(calls, 0);
}

TEST(PostEventListTest, ThousandPostsFromAWorkerArriveInOrder) {
  TRefPtr<TLoopOwner> owner = MakeRef<TLoopOwner>();
  std::vector<int> seen;
  bool onOwner = true;
  const uint32_t id = owner->RegisterHandler(TEventMethod(&seen, [&](TRefObject*, uint32_t, TEventParam p) {
    onOwner = onOwner && owner->IsOwnerThread();
    seen.push_back(static_cast<TCounted*>(p)->Value);
  }));
  int before = TCounted::Destroyed;
  std::thread worker([&] {
    // Each new object is handed over to the queue, and the worker keeps no reference to it.
    for (int i = 0; i < 1000; ++i) owner->PostEvent(id, new TCounted(i));
  });
  // The worker has to finish before Close, since a post made after closing began would be refused
  // and its event dropped.
  worker.join();
  owner->Close();
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_TRUE(onOwner);
  EXPECT_EQ(TCounted::Destroyed, before + 1000);  // every parameter released after delivery
}

TEST(PostEventListTest, SendOvertakesQueuedPostsAndWaitsUntilHandled) {
  TRefPtr<TManualOwner> owner = MakeRef<TManualOwner>();
  std::vector<int> order;
  std::atomic<bool> sendReturned{false};
  bool returnedBeforeHandled = false;
  const uint32_t id = owner->RegisterHandler(TEventMethod(&order, [&](TRefObject*, uint32_t, TEventParam p) {
    order.push_back(static_cast<TCounted*>(p)->Value);
    // Notes whether SendEvent had already returned while its own event was still being handled.
    if (order.back() == 99) returnedBeforeHandled = sendReturned;
  }));
  TRefPtr<TCounted> sent = MakeRef<TCounted>(99);
  std::thread worker([&] {
    for (int i = 1; i <= 3; ++i) owner->PostEvent(id, new TCounted(i));
    owner->SendEvent(id, sent.get());
    sendReturned = true;
  });
  while (owner->WakeCount() < 4) std::this_thread::yield();
  // Four wake-ups show only that the send was queued. The pause gives a send that does not wait
  // the time to return and set the flag.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(sendReturned);  // blocked until the owner handles it
  owner->ProcessAllEvents();
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{99, 1, 2, 3}));
  EXPECT_FALSE(returnedBeforeHandled);
  EXPECT_EQ(sent->RefCount(), 1);  // the sender's parameter stays the sender's
}

TEST(PostEventListTest, SendOnTheOwnerThreadDispatchesAtOnce) {
  TRefPtr<TManualOwner> owner = MakeRef<TManualOwner>();
  int calls = 0;
  const uint32_t id = owner->RegisterHandler(TEventMethod(&calls, [&](TRefObject*, uint32_t, TEventParam) { ++calls; }));
  owner->SendEvent(id, nullptr);  // the test runs on the main thread, the owner here
  EXPECT_EQ(calls, 1);
  // No wake-up means the event bypassed the queue. Had it been queued, the send would block the
  // one thread able to process it.
  EXPECT_EQ(owner->WakeCount(), 0u);
}

TEST(PostEventListTest, RefusedWakeUpDropsPostAndReleasesSend) {
  TRefPtr<TManualOwner> owner = MakeRef<TManualOwner>();
  int calls = 0;
  const uint32_t id = owner->RegisterHandler(TEventMethod(&calls, [&](TRefObject*, uint32_t, TEventParam) { ++calls; }));
  owner->Refuse = true;
  int before = TCounted::Destroyed;
  owner->PostEvent(id, new TCounted);
  EXPECT_EQ(TCounted::Destroyed, before + 1);  // freed at once
  TRefPtr<TCounted> param = MakeRef<TCounted>();
  // Sent from another thread, because on the owner's thread the send would be dispatched directly
  // without asking WakeOwner.
  std::thread([&] { owner->SendEvent(id, param.get()); }).join();  // returns at once
  EXPECT_EQ(param->RefCount(), 1);
  // Shows that both refused events also left the queue: had one stayed, its handler would run
  // here.
  owner->ProcessAllEvents();
  EXPECT_EQ(calls, 0);
}

TEST(PostEventListTest, SendersToAClosingOwnerAllReturn) {
  TRefPtr<TLoopOwner> owner = MakeRef<TLoopOwner>();
  std::atomic<int> handled{0};
  const uint32_t id = owner->RegisterHandler(TEventMethod(&handled, [&](TRefObject*, uint32_t, TEventParam) { ++handled; }));
  std::atomic<int> returned{0};
  std::atomic<bool> started{false};
  std::vector<std::thread> senders;
  for (int s = 0; s < 3; ++s)
    senders.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        owner->SendEvent(id, nullptr);
        // Set only after a send has returned, and none is refused before Close. The test closes
        // after seeing the flag, so at least one event was handled by then.
        started = true;
      }
      ++returned;
    });
  while (!started) std::this_thread::yield();
  owner->Close();  // while senders keep sending
  // A sender left waiting would show up as a hang in this join.
  for (auto& t : senders) t.join();
  EXPECT_EQ(returned, 3);
  EXPECT_GE(handled, 1);
}

// Serials stay within 31 bits: 0x7FFFFFFF is followed by 0 and not by 0x80000000.
TEST(PostEventListTest, SerialWrapsToZeroAfterItsMaximum) {
  TRefPtr<TManualOwner> owner = MakeRef<TManualOwner>();
  owner->SetNextSerial(0x7FFFFFFF);
  owner->PostEvent(1, nullptr);
  owner->PostEvent(1, nullptr);
  EXPECT_EQ(owner->Wakes, (std::vector<uint32_t>{0x7FFFFFFFu, 0u}));
  EXPECT_FALSE(owner->ProcessEvent(12345));  // unknown serial
  // Events are found by serial and not by position, so the second post can go first. No handler is
  // registered for id 1; true means that the event was found.
  EXPECT_TRUE(owner->ProcessEvent(0));
  EXPECT_TRUE(owner->ProcessEvent(0x7FFFFFFF));
}

// An exception leaving the owner's thread would terminate the program, so delivery has to stop it
// there and still release the waiting sender and the posted parameter.
TEST(PostEventListTest, HandlerExceptionIsSwallowedAndTheSenderReleased) {
  TRefPtr<TLoopOwner> owner = MakeRef<TLoopOwner>();
  const uint32_t id = owner->RegisterHandler(
      TEventMethod(owner.get(), [](TRefObject*, uint32_t, TEventParam) { throw std::runtime_error("handler"); }));
  std::thread([&] { owner->SendEvent(id, nullptr); }).join();
  int before = TCounted::Destroyed;
  owner->PostEvent(id, new TCounted);
  owner->Close();
  EXPECT_EQ(TCounted::Destroyed, before + 1);
}

// Phase 0 is reported before the handlers and phase 1 after them, to the older notifier first both
// times.
TEST(PostEventListTest, NotifyChainSeesEventsButNotSilentOnes) {
  TRefPtr<TManualOwner> owner = MakeRef<TManualOwner>();
  std::vector<std::string> seen;
  TRefPtr<TEventNotifier> added;
  const uint32_t id = owner->RegisterHandler(TEventMethod(&seen, [&](TRefObject*, uint32_t, TEventParam) {
    seen.push_back("handler");
    // Added during the dispatch: not told about the end of this event.
    if (!added) added = owner->AddEventNotifier([&](uint32_t phase, uint32_t, TEventParam) { seen.push_back("late" + std::to_string(phase)); });
  }));
  TRefPtr<TEventNotifier> older = owner->AddEventNotifier([&](uint32_t phase, uint32_t, TEventParam) { seen.push_back("old" + std::to_string(phase)); });
  TRefPtr<TEventNotifier> newer = owner->AddEventNotifier([&](uint32_t phase, uint32_t, TEventParam) { seen.push_back("new" + std::to_string(phase)); });
  EXPECT_GT(newer->Serial, older->Serial);

  owner->PostEvent(id, nullptr);
  owner->ProcessAllEvents();
  EXPECT_EQ(seen, (std::vector<std::string>{"old0", "new0", "handler", "old1", "new1"}));

  seen.clear();
  added.reset();  // its release unlinks it
  // A TSilentData parameter reaches the handler but no notifier. The handler adds its late
  // notifier again here, as added is empty.
  owner->PostEvent(id, new TSilentData);
  owner->ProcessAllEvents();
  EXPECT_EQ(seen, (std::vector<std::string>{"handler"}));
  newer.reset();
  owner.reset();  // unlinks the remaining notifier
  // The test still holds this notifier after the owner is gone, so its back pointer must have been
  // cleared.
  EXPECT_EQ(older->List, nullptr);
}

// Owners drain their queue before the list goes; doing that in the owner's
// own clean-up, with a handler that posts again, must not revive the list.
TEST(PostEventListTest, OwnerMayDrainItsQueueInItsCleanup) {
  class TDrainingOwner : public TManualOwner {
   protected:
    void Cleanup() override {
      // Set before the drain: the handler posts again on each call, and accepted posts could keep
      // the queue from running empty.
      Refuse = true;  // closing: a post from a handler is dropped
      ProcessAllEvents();
      // The base clean-up comes last, because delivery still needs the queue and the handlers.
      TManualOwner::Cleanup();
    }
  };
  auto* owner = new TDrainingOwner;
  int calls = 0;
  const uint32_t id = owner->RegisterHandler(TEventMethod(&calls, [&](TRefObject*, uint32_t eventId, TEventParam) {
    ++calls;
    owner->PostEvent(eventId, new TCounted);
  }));
  int before = TCounted::Destroyed;
  owner->PostEvent(id, new TCounted);
  // Runs Cleanup, which delivers the one queued event. The handler's own post is refused, so calls
  // stays at 1.
  TRefObject::Free(owner);
  EXPECT_EQ(calls, 1);
  // One is the parameter that was delivered, the other the one dropped with the handler's post.
  EXPECT_EQ(TCounted::Destroyed, before + 2);
}

// The owner starts closing while a send is on its way: its wake-up is
// refused, but the owner has already taken the event. The sender must wait
// for that delivery instead of returning (and reclaiming its parameter) while
// the handler still runs.
TEST(PostEventListTest, RefusedSendThatTheOwnerTookWaitsForItsDelivery) {
  // Forces the order of steps with a handshake: WakeOwner publishes the serial, the main thread
  // processes it, the handler reports that it runs, and only then is the wake-up refused.
  class TClosingOwner : public TPostEventListEx {
   public:
    TClosingOwner() : TPostEventListEx(16, 1) {}
    std::mutex Lock;
    std::condition_variable Changed;
    uint32_t Serial = 0;
    bool Queued = false;
    bool HandlerRunning = false;
    bool SendReturned = false;

   protected:
    bool WakeOwner(uint32_t serial) override {
      std::unique_lock<std::mutex> lk(Lock);
      Serial = serial;
      Queued = true;
      Changed.notify_all();
      // Waiting releases Lock, which the main thread needs to read Serial and the handler needs to
      // report itself.
      Changed.wait(lk, [this] { return HandlerRunning; });
      return false;  // closing meanwhile
    }
  };
  TRefPtr<TClosingOwner> owner = MakeRef<TClosingOwner>();
  TClosingOwner* o = owner.get();
  // Starts as true, so the final check also fails if the handler did not run.
  bool returnedDuringHandler = true;
  const uint32_t id = owner->RegisterHandler(TEventMethod(&returnedDuringHandler, [&](TRefObject*, uint32_t, TEventParam) {
    std::unique_lock<std::mutex> lk(o->Lock);
    o->HandlerRunning = true;
    o->Changed.notify_all();
    // Gives the sender 300 ms to return too early. The result is the condition's value at the end,
    // so a timeout yields false, which is the wanted outcome.
    returnedDuringHandler = o->Changed.wait_for(lk, milliseconds(300), [o] { return o->SendReturned; });
  }));
  std::thread sender([&] {
    TRefPtr<TCounted> param = MakeRef<TCounted>();
    owner->SendEvent(id, param.get());
    std::lock_guard<std::mutex> g(o->Lock);
    o->SendReturned = true;
    o->Changed.notify_all();
  });
  uint32_t serial;
  {
    std::unique_lock<std::mutex> lk(o->Lock);
    o->Changed.wait(lk, [o] { return o->Queued; });
    serial = o->Serial;
  }
  // Called without holding Lock, because the handler takes it.
  EXPECT_TRUE(owner->ProcessEvent(serial));
  sender.join();
  EXPECT_FALSE(returnedDuringHandler);
}
