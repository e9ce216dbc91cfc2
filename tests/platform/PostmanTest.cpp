/*
 * Checks how messages posted or sent from a worker thread reach a handler on the user-interface
 * thread, and that their parameters are released whether delivered or refused. The test's own
 * thread plays the user-interface thread: it handles messages only while PumpUntil or Run is at
 * work. TNumber::Freed is the count the tests read for released parameters.
 */
#include "platform/tqAppPostman.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win32/winApplication.h"
#include "tests/platform/CountedNumber.h"
#include "tests/support/FreshApplication.h"

namespace {

using platformtest::TNumber;

class Postbox : public ::testing::Test {
 protected:
  void SetUp() override {
    A = testsupport::FreshApplication();
    TNumber::Freed = 0;
  }
  void TearDown() override { DoneWinApplicationUnit(); }
  // Gives up after 400 rounds of 5 ms, about two seconds of sleeping, so a message that never
  // arrives fails the test instead of hanging it.
  bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) {
      A->ProcessMessages(0, 0);
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  TWinApplication* A = nullptr;
};

// A worker that posts twice and then sends, each with a numbered parameter.
class TTestMonitor : public TAppPostMonitor {
 public:
  std::vector<int> Seen;  // user-interface thread
  std::atomic<bool> Sent{false};
  bool SendResult = false;
  std::atomic<bool> Hold{false};

 protected:
  void HandleMessage(uint32_t message, TRefObject* param) override {
    // Packs message and parameter into one number: message 2 with TNumber(2) gives 22. A null
    // parameter adds 0.
    Seen.push_back(static_cast<int>(message) * 10 + (param ? static_cast<TNumber*>(param)->N : 0));
  }
  void Execute() override {
    PostBox()->Post(1, new TNumber(1));
    PostBox()->Post(2, new TNumber(2));
    while (Hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SendResult = PostBox()->Send(3, new TNumber(3));
    Sent = true;
  }
};

TEST_F(Postbox, TwoPostsAndASendArriveInOrderAndNotifiersSeeEach) {
  std::vector<std::pair<uint32_t, bool>> kinds;
  TRefPtr<TPostmanEventNotifier> notifier = MakeRef<TPostmanEventNotifier>(
      Postman(), [&](uint32_t kind, uint32_t, TEventParam data) { kinds.emplace_back(kind, data != nullptr); });
  TAppPostMonitor* monitor = new TTestMonitor;
  auto* m = static_cast<TTestMonitor*>(monitor);
  ASSERT_TRUE(m->Start());
  EXPECT_TRUE(PumpUntil([&] { return m->Sent.load(); }));
  // Pumping must come first: the worker's Send needs this thread to handle it, so waiting for the
  // worker before that would block both.
  m->WaitFor();
  EXPECT_EQ(m->Seen, (std::vector<int>{11, 22, 33}));
  EXPECT_TRUE(m->SendResult);
  EXPECT_EQ(TNumber::Freed, 3);
  // Every message shows up as kind 0 with its data and then as kind 1 without, so three messages
  // make six entries.
  EXPECT_EQ(kinds, (std::vector<std::pair<uint32_t, bool>>{{0, true}, {1, false}, {0, true}, {1, false}, {0, true},
                                                           {1, false}}));
  EXPECT_EQ(Postman()->PendingCount(), 0);
  notifier.reset();
  TerminateAndFree(monitor);
  EXPECT_EQ(monitor, nullptr);
}

TEST_F(Postbox, MessagesOfATerminatedMonitorReachNoHandlerAndAreReleased) {
  TAppPostMonitor* monitor = new TTestMonitor;
  auto* m = static_cast<TTestMonitor*>(monitor);
  // Set before Start, so the worker can't reach its Send until the box has been closed.
  m->Hold = true;
  ASSERT_TRUE(m->Start());
  while (Postman()->PendingCount() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  m->Terminate();  // the box closes with two messages on their way
  m->Hold = false;
  // The send waits for this thread, which handles the two posts first.
  EXPECT_TRUE(PumpUntil([&] { return m->Sent.load(); }));
  m->WaitFor();
  EXPECT_TRUE(m->SendResult) << "a closed box's send reaches no handler and counts as handled";
  EXPECT_TRUE(m->Seen.empty());
  // Two posts and one send were released without a handler; the refused post below makes it four.
  EXPECT_EQ(TNumber::Freed, 3);
  EXPECT_EQ(m->PostBox()->Post(4, new TNumber(4)), false);
  EXPECT_EQ(TNumber::Freed, 4);
  TerminateAndFree(monitor);
}

TEST_F(Postbox, APostAfterTheLoopEndedIsRefused) {
  std::vector<int> seen;
  TRefPtr<TAppPostBox> box = TRefPtr<TAppPostBox>::Adopt(
      Postman()->CreatePostBox([&](uint32_t msg, TRefObject*) { seen.push_back(static_cast<int>(msg)); }));
  EXPECT_TRUE(box->Post(1, new TNumber(1)));
  EXPECT_TRUE(box->Send(2, nullptr)) << "on the user-interface thread: delivered at once";
  // The send overtakes the post made before it, which still waits for the loop.
  EXPECT_EQ(seen, (std::vector<int>{2}));
  A->Terminate();
  A->Run();  // handles the waiting post on its way out
  EXPECT_EQ(seen, (std::vector<int>{2, 1}));
  // The post handled by Run is left out of the count, so the 2 below stands for the two refused
  // parameters alone.
  TNumber::Freed = 0;
  bool posted = true, sent = true;
  // From another thread a send would normally wait for the loop; here it has to return false at
  // once. The join comes before the results are read.
  std::thread([&] {
    posted = box->Post(3, new TNumber(3));
    sent = box->Send(4, new TNumber(4));
  }).join();
  EXPECT_FALSE(posted);
  EXPECT_FALSE(sent);
  EXPECT_EQ(TNumber::Freed, 2);
  EXPECT_EQ(seen, (std::vector<int>{2, 1}));
  // A box whose handler is gone refuses too.
  TRefPtr<TAppPostBox> empty = TRefPtr<TAppPostBox>::Adopt(Postman()->CreatePostBox(nullptr));
  EXPECT_FALSE(empty->Post(5, new TNumber(5)));
  EXPECT_EQ(TNumber::Freed, 3);
}

}  // namespace
