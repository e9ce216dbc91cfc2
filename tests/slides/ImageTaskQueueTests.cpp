// The background image worker: order, cancelling by key, stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "slides/objects/tqKivImageTaskQueue.h"

namespace {

class TPlainShadow : public TShadow {
 public:
  // Carries the picture name from the maker to the completion, so that the log shows which task a
  // result belongs to.
  String Name;
  void Draw(T3DDrawer*, const TShadowDrawArgs&) override {}
};

// A gate the maker waits at until the test opens it.
struct TGate {
  std::mutex Lock;
  std::condition_variable Cv;
  bool Open = true;
  // True while the maker stands at the closed gate. Read and written under Lock.
  bool Waiting = false;
  // Waiting is set before the wait and announced, so the test cannot miss it. With the gate open,
  // Waiting turns true and false again within one hold of the lock, so WaitUntilWaiting is meant
  // for a closed gate.
  void Pass() {
    std::unique_lock<std::mutex> g(Lock);
    Waiting = true;
    Cv.notify_all();
    Cv.wait(g, [this] { return Open; });
    Waiting = false;
  }
  void WaitUntilWaiting() {
    std::unique_lock<std::mutex> g(Lock);
    Cv.wait(g, [this] { return Waiting; });
  }
  void SetOpen(bool open) {
    std::lock_guard<std::mutex> g(Lock);
    Open = open;
    Cv.notify_all();
  }
};

// The completions seen, in order.
struct TLog {
  std::mutex Lock;
  std::condition_variable Cv;
  std::vector<String> Done;
  // The thread of each completion, at the same index as its text in Done.
  std::vector<std::thread::id> Threads;
  void Add(const String& s) {
    std::lock_guard<std::mutex> g(Lock);
    Done.push_back(s);
    Threads.push_back(std::this_thread::get_id());
    Cv.notify_all();
  }
  // The limit of ten seconds turns a lost completion into a failed test instead of a hang.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> g(Lock);
    return Cv.wait_for(g, std::chrono::seconds(10), [&] { return Done.size() >= n; });
  }
  std::vector<String> Seen() {
    std::lock_guard<std::mutex> g(Lock);
    return Done;
  }
};

// Both pointers may be null. The gate comes before the count, so a task held there is not yet
// counted as made. The maker keeps bare pointers, so gate and counter must outlive the queue.
TShadowTaskMaker NamedShadows(TGate* gate, std::atomic<int>* made) {
  return [gate, made](const String& name, const TShadowParams&, bool) -> TRefPtr<TShadow> {
    if (gate) gate->Pass();
    if (made) ++*made;
    auto s = MakeRef<TPlainShadow>();
    s->Name = name;
    return s;
  };
}

// Keeps a reference to the log, which must therefore outlive the queue. A null shadow makes the
// cast null as well and is logged as "nil".
TShadowTaskDone Record(TLog& log, const String& tag) {
  return [&log, tag](TRefPtr<TShadow> s) {
    auto* plain = dynamic_cast<TPlainShadow*>(s.get());
    log.Add(tag + u"=" + (plain ? plain->Name : String(u"nil")));
  };
}

TEST(ImageTaskQueue, RunsTasksInOrderOnItsOwnThread) {
  TLog log;
  auto queue = MakeRef<TKivImageTaskQueue>(NamedShadows(nullptr, nullptr), nullptr);
  const TShadowParams p;
  queue->AddImageTask(Record(log, u"a1"), u"A", u"pic1", p, true);
  queue->AddImageTask(Record(log, u"b1"), u"B", u"pic2", p, true);
  // The second task for A comes after the one for B, so the expected order shows that tasks are
  // not grouped by key.
  queue->AddImageTask(Record(log, u"a2"), u"A", u"pic3", p, false);
  ASSERT_TRUE(log.WaitFor(3));
  EXPECT_EQ(log.Seen(), (std::vector<String>{u"a1=pic1", u"b1=pic2", u"a2=pic3"}));
  for (const auto& id : log.Threads) EXPECT_NE(id, std::this_thread::get_id());
  // No picture maker: picture tasks are refused and the caller asks the
  // accessor itself.
  EXPECT_FALSE(queue->AddPictureTask([](TImagePtr, const String&) {}, u"A", u"Text: x"));
  queue->Stop();
}

TEST(ImageTaskQueue, CancellingAKeyDropsItsQueuedTasksAndTheResultBeingMade) {
  TLog log;
  TGate gate;
  gate.SetOpen(false);
  std::atomic<int> made{0};
  auto queue = MakeRef<TKivImageTaskQueue>(NamedShadows(&gate, &made), nullptr);
  const TShadowParams p;
  queue->AddImageTask(Record(log, u"a1"), u"A", u"pic1", p, true);
  // Without this wait a1 might still be queued, and the counts below would depend on timing.
  gate.WaitUntilWaiting();  // a1 is being made
  queue->AddImageTask(Record(log, u"a2"), u"A", u"pic2", p, true);
  queue->AddImageTask(Record(log, u"b1"), u"B", u"pic3", p, true);
  queue->AddImageTask(Record(log, u"c1"), u"C", u"pic4", p, true);
  // The task being made is not counted: a2, b1 and c1 remain. Cancelling A and C then leaves b1.
  EXPECT_EQ(queue->PendingCount(), 3);
  queue->CancelImageTasks(u"A");
  queue->CancelImageTasks(u"C");
  EXPECT_EQ(queue->PendingCount(), 1);
  gate.SetOpen(true);
  ASSERT_TRUE(log.WaitFor(1));
  // Stopping before the log is read makes sure that no late completion can follow.
  queue->Stop();
  EXPECT_EQ(log.Seen(), (std::vector<String>{u"b1=pic3"}));
  EXPECT_EQ(made.load(), 2);  // a1 was made but not delivered; a2 and c1 never
  // A key cancelled earlier may queue again.
}

TEST(ImageTaskQueue, AKeyCancelledBeforeMayQueueAgain) {
  TLog log;
  auto queue = MakeRef<TKivImageTaskQueue>(NamedShadows(nullptr, nullptr), nullptr);
  // Nothing is queued under A yet. A cancel applies to tasks already there and must not block
  // those added later.
  queue->CancelImageTasks(u"A");
  queue->AddImageTask(Record(log, u"a"), u"A", u"pic", TShadowParams(), true);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.Seen(), (std::vector<String>{u"a=pic"}));
}

TEST(ImageTaskQueue, StoppingDropsEverythingAndWaitsForTheWorker) {
  TLog log;
  TGate gate;
  gate.SetOpen(false);
  auto queue = MakeRef<TKivImageTaskQueue>(NamedShadows(&gate, nullptr),
                                           [](const String&) { return TImagePtr(); });
  const TShadowParams p;
  queue->AddImageTask(Record(log, u"a1"), u"A", u"pic1", p, true);
  gate.WaitUntilWaiting();
  queue->AddImageTask(Record(log, u"b1"), u"B", u"pic2", p, true);
  // Stop waits for the worker, and the worker waits at the gate, so another thread has to open it.
  // The short sleep lets Stop begin first, so that b1 is dropped before a1 is finished.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.SetOpen(true);
  });
  queue->Stop();  // returns once the worker has ended
  opener.join();
  EXPECT_TRUE(log.Seen().empty());
  queue->AddImageTask(Record(log, u"late"), u"A", u"pic3", p, true);
  // This queue has a picture maker, so the refusal comes from the stop. Image tasks added after a
  // stop vanish without an answer.
  EXPECT_FALSE(queue->AddPictureTask([&](TImagePtr, const String&) { log.Add(u"late picture"); }, u"A", u"k"));
  queue->Stop();
  EXPECT_EQ(queue->PendingCount(), 0);
  EXPECT_TRUE(log.Seen().empty());
  // A queue that never had a task stops at once; releasing one stops it too.
  auto idle = MakeRef<TKivImageTaskQueue>(NamedShadows(nullptr, nullptr), nullptr);
  idle->Stop();
  auto busy = MakeRef<TKivImageTaskQueue>(NamedShadows(nullptr, nullptr), nullptr);
  busy->AddImageTask(Record(log, u"x"), u"X", u"pic", p, true);
  // Whether the task still runs depends on timing, so the log is not checked here. The release
  // must end cleanly in both cases.
  busy.reset();
}

TEST(ImageTaskQueue, PictureTasksAndCompletionsThatCancelOrStop) {
  TLog log;
  // Declared before it is filled because the completions below capture it by reference and call
  // back into it.
  TRefPtr<TKivImageTaskQueue> queue;
  queue = MakeRef<TKivImageTaskQueue>(NamedShadows(nullptr, nullptr), [](const String&) { return TImagePtr(); });
  ASSERT_TRUE(queue->AddPictureTask(
      [&](TImagePtr picture, const String& key) {
        log.Add(u"picture " + key + (picture ? u" made" : u" nil"));
        queue->CancelImageTasks(u"A");  // from the worker's thread: no deadlock
      },
      u"A", u"Text: hello"));
  queue->AddImageTask(Record(log, u"a"), u"A", u"pic", TShadowParams(), true);
  queue->AddImageTask(
      [&](TRefPtr<TShadow>) {
        log.Add(u"b");
        // This runs on the worker, so Stop must not wait here for the worker to end. The call at
        // the end of the test, from another thread, can.
        queue->Stop();
      },
      u"B", u"pic", TShadowParams(), true);
  ASSERT_TRUE(log.WaitFor(2));
  const auto seen = log.Seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], u"picture Text: hello nil");
  // "a" may have been taken before the cancel came: then it ran first.
  EXPECT_EQ(seen.back(), u"b");
  queue->Stop();
}

TEST(ImageTaskQueue, AMakerThatRaisesDeliversNothingAndTheQueueGoesOn) {
  TLog log;
  // A plain int is enough, as the maker runs on the worker's thread alone.
  int calls = 0;
  auto queue = MakeRef<TKivImageTaskQueue>(
      [&](const String& name, const TShadowParams&, bool) -> TRefPtr<TShadow> {
        // The failure of the first task still reaches its completion, with a null shadow logged as
        // "first=nil". The second task has the same key and is made normally, so an exception does
        // not cancel the key.
        if (++calls == 1) throw std::runtime_error("blur failed");
        auto s = MakeRef<TPlainShadow>();
        s->Name = name;
        return s;
      },
      nullptr);
  queue->AddImageTask(Record(log, u"first"), u"A", u"pic1", TShadowParams(), true);
  queue->AddImageTask(Record(log, u"second"), u"A", u"pic2", TShadowParams(), true);
  ASSERT_TRUE(log.WaitFor(2));
  EXPECT_EQ(log.Seen(), (std::vector<String>{u"first=nil", u"second=pic2"}));
}

}  // namespace
