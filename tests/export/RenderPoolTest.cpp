#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/text/tqUnicode.h"
#include "export/encoder/KivEncoderQueue.h"
#include "export/encoder/SysSharedMonitor.h"
#include "imaging/tqPixelFormat.h"
#include "tests/export/ExportTestSupport.h"

using namespace exporttest;

namespace {

constexpr TSize kFrame{8, 4};

TRefPtr<TSysBitmap> NewFrame(const TSize& size = kFrame) {
  return TRefPtr<TSysBitmap>::Adopt(NewSysBitmapOfSize(size, pfR8G8B8()));
}

// Frame n carries n in its first pixel (three bytes, low first).
void Mark(TSysBitmap* b, int32_t n) {
  uint8_t* p = b->Row8(0);
  p[0] = static_cast<uint8_t>(n);
  p[1] = static_cast<uint8_t>(n >> 8);
  p[2] = static_cast<uint8_t>(n >> 16);
}
int32_t MarkOf(TSysBitmap* b) {
  const uint8_t* p = b->Row8(0);
  return p[0] | (p[1] << 8) | (p[2] << 16);
}

// The render loop: renders (marks) the pool's next index and stores it,
// moving to the pool's index when a seek was taken.
void RenderLoop(TRenderPool* pool, int32_t last) {
  auto frame = NewFrame(pool->FrameSize());
  int32_t index = 0;
  while (index <= last) {
    Mark(frame.get(), index);
    if (!pool->SyncWriteIndex(index)) continue;  // jumped: render that one
    if (!pool->WriteFrame(frame.get(), RectOfSize(pool->FrameSize()))) return;
    index = pool->WriteIndex();
  }
}

bool WaitUntil(const std::function<bool()>& cond, int ms = 5000) {
  for (int i = 0; i < ms; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

}  // namespace

TEST(RenderPool, SlotCountsStridesAndSizes) {
  const int32_t asked[] = {0, 1, 2, 3, 5, -4};
  const int32_t got[] = {1, 1, 2, 3, 3, 1};
  for (size_t i = 0; i < std::size(asked); ++i) {
    auto pool = MakeRef<TThreadRenderPool>(kFrame, asked[i]);
    EXPECT_EQ(pool->SlotCount(), got[i]) << asked[i];
    EXPECT_EQ(pool->MemorySize(), 17 + got[i] * 24 * 4);
    for (int32_t s = 0; s < pool->SlotCount(); ++s) EXPECT_EQ(pool->SlotIndex(s), -1);
  }
  EXPECT_EQ(TRenderPool::RowStride(1), 4);
  EXPECT_EQ(TRenderPool::RowStride(2), 8);
  EXPECT_EQ(TRenderPool::RowStride(1920), 5760);
  auto big = MakeRef<TThreadRenderPool>(TSize{1920, 1080}, 3);
  EXPECT_EQ(big->MemorySize(), 17 + 3 * 6220800);
  // New slots hold video black: V 128, U 128, Y 16.
  const uint8_t* px = big->SlotBitmap(2)->Row8(1079) + 3 * 1919;
  EXPECT_EQ(px[0], 128);
  EXPECT_EQ(px[1], 128);
  EXPECT_EQ(px[2], 16);
  EXPECT_EQ(big->SeekRequest(), -1);
  EXPECT_FALSE(big->IsStopped());
  // No frame size, no memory: nothing to hand over.
  auto none = MakeRef<TThreadRenderPool>(TSize{0, 0}, 3);
  EXPECT_EQ(none->SlotCount(), 0);
  auto f = NewFrame();
  EXPECT_FALSE(none->WriteFrame(f.get(), RectOfSize(kFrame)));
  EXPECT_FALSE(none->ReadFrame(0, f.get()));
}

TEST(RenderPool, ThreeSlotsFillThenTheWriterWaits) {
  auto pool = MakeRef<TThreadRenderPool>(kFrame, 3);
  std::atomic<int> written{0};
  std::thread writer([&] {
    auto frame = NewFrame();
    for (int i = 0; i < 4; ++i) {
      Mark(frame.get(), i);
      if (!pool->WriteFrame(frame.get(), RectOfSize(kFrame))) return;
      ++written;
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return written == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(written, 3) << "the fourth frame must wait for a free slot";
  auto out = NewFrame();
  ASSERT_TRUE(pool->ReadFrame(0, out.get()));
  EXPECT_EQ(MarkOf(out.get()), 0);
  writer.join();
  EXPECT_EQ(written, 4);
  pool->Lock();
  EXPECT_EQ(pool->SlotIndex(0), 3);  // the freed slot took frame 3
  EXPECT_EQ(pool->SlotIndex(1), 1);
  EXPECT_EQ(pool->SlotIndex(2), 2);
  pool->Unlock();
  for (int i = 1; i < 4; ++i) {
    ASSERT_TRUE(pool->ReadFrame(i, out.get()));
    EXPECT_EQ(MarkOf(out.get()), i);
  }
}

TEST(RenderPool, SeekDropsBufferedFramesAndWriterGoesOn) {
  for (int32_t slots : {1, 3}) {
    SCOPED_TRACE(slots);
    TLogCatcher log;
    auto pool = MakeRef<TThreadRenderPool>(kFrame, slots);
    std::thread writer([&] { RenderLoop(pool.get(), 60); });
    auto out = NewFrame();
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(pool->ReadFrame(i, out.get()));
      ASSERT_EQ(MarkOf(out.get()), i);
    }
    ASSERT_TRUE(pool->ReadFrame(40, out.get()));
    EXPECT_EQ(MarkOf(out.get()), 40);
    EXPECT_TRUE(log.Has("seek idx 40"));
    for (int i = 41; i <= 45; ++i) {
      ASSERT_TRUE(pool->ReadFrame(i, out.get()));
      EXPECT_EQ(MarkOf(out.get()), i);
    }
    pool->Stop();
    writer.join();
    EXPECT_TRUE(log.Has("Seek found 40")) << log.All();
  }
}

TEST(RenderPool, ForwardSkipToABufferedFrame) {
  // The wanted frame is already buffered when the seek is asked: the reader
  // takes it from the buffer, and the frames after it still come.
  for (int32_t slots : {2, 3}) {
    SCOPED_TRACE(slots);
    auto pool = MakeRef<TThreadRenderPool>(kFrame, slots);
    std::thread writer([&] { RenderLoop(pool.get(), 30); });
    auto out = NewFrame();
    ASSERT_TRUE(pool->ReadFrame(0, out.get()));
    ASSERT_TRUE(WaitUntil([&] {
      pool->Lock();
      bool full = true;
      for (int s = 0; s < pool->SlotCount(); ++s) full = full && pool->SlotIndex(s) >= 0;
      pool->Unlock();
      return full;
    }));
    const int32_t skipTo = slots;  // the last buffered frame
    ASSERT_TRUE(pool->ReadFrame(skipTo, out.get()));
    EXPECT_EQ(MarkOf(out.get()), skipTo);
    for (int i = skipTo + 1; i < skipTo + 5; ++i) {
      ASSERT_TRUE(pool->ReadFrame(i, out.get()));
      EXPECT_EQ(MarkOf(out.get()), i);
    }
    pool->Stop();
    writer.join();
  }
}

namespace {

// Next frames, short jumps ahead (often to a buffered frame, which the reader
// takes while the writer may be on its way to the jump) and jumps back,
// against a writer that never pauses. The two sides may be two mappings of
// one shared pool. A lost frame leaves both sides waiting for good: the walk
// runs on its own thread and a stop after the deadline turns a hang into a
// failure.
void WalkWithSkipsAgainstAWriter(TRenderPool* writerSide, TRenderPool* readerSide, uint32_t seed) {
  const int32_t slots = readerSide->SlotCount();
  std::thread writer([&] { RenderLoop(writerSide, INT32_MAX - 1); });
  std::atomic<bool> done{false};
  std::atomic<int32_t> wrongFrames{0}, failedReads{0};
  std::thread reader([&] {
    int32_t index = 0;
    for (int step = 0; step < 3000; ++step) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t pick = (seed >> 16) % 8;
      if (pick < 4) index += 1 + static_cast<int32_t>(pick % static_cast<uint32_t>(slots));  // ahead, mostly buffered
      else if (pick == 4) index = std::max(0, index - 3);                                       // back
      // else: the next frame
      // Read in place, as the encoder does, taking a moment over a frame
      // reached by a jump: the writer runs meanwhile.
      const bool jumped = pick <= 4;
      const bool read = readerSide->ReadFrameInPlace(index, [&](TSysBitmap* frame) {
        if (jumped) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (MarkOf(frame) != index) ++wrongFrames;
      });
      if (!read) {
        ++failedReads;
        break;
      }
      ++index;
    }
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool finished = done;
  EXPECT_TRUE(finished) << "reader and writer both waiting";
  readerSide->Stop();
  reader.join();
  writer.join();
  if (finished) {
    EXPECT_EQ(failedReads, 0);
  }
  EXPECT_EQ(wrongFrames, 0);
}

}  // namespace

TEST(RenderPool, ManySkipsAgainstARunningWriterNeverHang) {
  for (int32_t slots : {1, 2, 3}) {
    SCOPED_TRACE(slots);
    auto pool = MakeRef<TThreadRenderPool>(kFrame, slots);
    WalkWithSkipsAgainstAWriter(pool.get(), pool.get(), 12345u + static_cast<uint32_t>(slots));
  }
}

TEST(RenderPool, StopWakesWaitingWriterAndReader) {
  auto full = MakeRef<TThreadRenderPool>(kFrame, 1);
  auto empty = MakeRef<TThreadRenderPool>(kFrame, 1);
  auto frame = NewFrame();
  ASSERT_TRUE(full->WriteFrame(frame.get(), RectOfSize(kFrame)));
  std::atomic<int> answers{0};
  std::atomic<bool> writerResult{true}, readerResult{true};
  std::thread writer([&] {
    auto f = NewFrame();
    writerResult = full->WriteFrame(f.get(), RectOfSize(kFrame));
    ++answers;
  });
  std::thread reader([&] {
    auto f = NewFrame();
    readerResult = empty->ReadFrame(0, f.get());
    ++answers;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answers, 0);
  std::thread stopper([&] {
    full->Stop();
    empty->Stop();
  });
  stopper.join();
  writer.join();
  reader.join();
  EXPECT_FALSE(writerResult);
  EXPECT_FALSE(readerResult);
  EXPECT_TRUE(full->IsStopped());
  // A stopped pool answers false at once ever after.
  EXPECT_FALSE(full->WriteFrame(frame.get(), RectOfSize(kFrame)));
  EXPECT_FALSE(full->ReadFrame(0, frame.get()));
}

TEST(RenderPool, WriteKeepsPixelsOutsideTheTarget) {
  auto pool = MakeRef<TThreadRenderPool>(TSize{4, 2}, 1);
  auto small = NewFrame(TSize{2, 1});
  std::memset(small->Row8(0), 0xAB, 6);
  ASSERT_TRUE(pool->WriteFrame(small.get(), TRect{1, 1, 3, 2}));
  auto out = NewFrame(TSize{4, 2});
  ASSERT_TRUE(pool->ReadFrame(0, out.get()));
  EXPECT_EQ(out->Row8(1)[3], 0xAB);
  EXPECT_EQ(out->Row8(1)[0], 128);  // outside: still video black
  EXPECT_EQ(out->Row8(0)[2], 16);
}

// A slot drawn in place: the view is the rectangle clipped to the frame,
// writes through it land in the slot's rows, and a taken slot that is not
// published stays free with its pixels, so the next take may reuse it.
TEST(RenderPool, SlotViewsAreTheClippedRectangleOfTheSlot) {
  auto pool = MakeRef<TThreadRenderPool>(TSize{6, 4}, 2);
  const struct {
    TRect asked;
    TRect seen;  // empty: no view
  } cases[] = {
      {{1, 1, 5, 3}, {1, 1, 5, 3}}, {{-2, -1, 3, 2}, {0, 0, 3, 2}},
      {{4, 2, 9, 9}, {4, 2, 6, 4}}, {{0, 0, 6, 4}, {0, 0, 6, 4}},
      {{6, 0, 8, 4}, {}},           {{2, 2, 2, 3}, {}},
  };
  for (const auto& c : cases) {
    auto view = pool->SlotView(1, c.asked);
    if (c.seen.Width() <= 0) {
      EXPECT_FALSE(view) << c.asked.Left << "," << c.asked.Top;
      continue;
    }
    ASSERT_TRUE(view);
    EXPECT_EQ(view->Width, c.seen.Width());
    EXPECT_EQ(view->Height, c.seen.Height());
    EXPECT_EQ(view->Row8(view->Height - 1) + 3 * (view->Width - 1),
              pool->SlotBitmap(1)->Row8(c.seen.Bottom - 1) + 3 * (c.seen.Right - 1));
  }
  EXPECT_FALSE(pool->SlotView(2, TRect{0, 0, 6, 4}));  // no such slot

  const int32_t slot = pool->TakeFreeSlot();
  ASSERT_EQ(slot, 0);
  auto view = pool->SlotView(slot, TRect{2, 1, 4, 3});
  std::memset(view->Row8(1), 0xCD, 6);
  // Not published: the same slot comes again, still holding what was drawn.
  ASSERT_EQ(pool->TakeFreeSlot(), slot);
  EXPECT_EQ(pool->SlotBitmap(slot)->Row8(2)[6], 0xCD);
  pool->PublishSlot(slot);
  EXPECT_EQ(pool->WriteIndex(), 1);
  auto out = NewFrame(TSize{6, 4});
  ASSERT_TRUE(pool->ReadFrame(0, out.get()));
  EXPECT_EQ(out->Row8(2)[6], 0xCD);
  EXPECT_EQ(out->Row8(2)[5], 16);  // beside the view: video black
}

// ---- the shared pool ----

namespace {

// Runs this test program again as a child with one role (see SharedPoolChild).
pid_t StartChild(const std::string& role) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("REELTUNE_POOL_CHILD", role.c_str(), 1);
    execl("/proc/self/exe", "export_tests", "--gtest_filter=SharedPoolChild.Run", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

int WaitChild(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

bool ShmExists(const String& name, const char* suffix) {
  struct stat st {};
  return stat(("/dev/shm" + SharedObjectName(name, suffix)).c_str(), &st) == 0;
}

}  // namespace

// The child side: "write:<name>:<frames>" writes frames 0 .. frames-1 into
// the pool; "hold:<name>:<size>" takes the monitor's lock, says so in byte 0
// of the view and waits to be killed.
TEST(SharedPoolChild, Run) {
  const char* role = std::getenv("REELTUNE_POOL_CHILD");
  if (!role) GTEST_SKIP() << "runs only as the child of a shared pool test";
  std::string r(role);
  const size_t a = r.find(':'), b = r.rfind(':');
  const std::string kind = r.substr(0, a), name = r.substr(a + 1, b - a - 1);
  const int n = std::atoi(r.c_str() + b + 1);
  if (kind == "write") {
    auto pool = MakeRef<TSharedRenderPool>(Utf8ToUnicode(name), kFrame, 3);
    ASSERT_EQ(pool->SlotCount(), 3);
    RenderLoop(pool.get(), n - 1);
  } else {
    auto m = MakeRef<TSharedMonitor>();
    ASSERT_TRUE(m->Open(n, Utf8ToUnicode(name)));
    ASSERT_TRUE(m->Lock());
    __atomic_store_n(static_cast<uint8_t*>(m->View()), 1, __ATOMIC_RELEASE);
    for (;;) pause();
  }
}

TEST(SharedRenderPool, ManySkipsAgainstARunningWriterNeverHang) {
  for (int32_t slots : {1, 3}) {
    SCOPED_TRACE(slots);
    auto readerSide = MakeRef<TSharedRenderPool>(u"", kFrame, slots);
    ASSERT_EQ(readerSide->SlotCount(), slots);
    auto writerSide = MakeRef<TSharedRenderPool>(readerSide->GetName(), kFrame, slots);
    ASSERT_EQ(writerSide->SlotCount(), slots);
    WalkWithSkipsAgainstAWriter(writerSide.get(), readerSide.get(), 777u + static_cast<uint32_t>(slots));
  }
}

TEST(SharedRenderPool, OpeningAnUnknownNameCreatesNothing) {
  auto pool = MakeRef<TSharedRenderPool>(u"{00000000-1111-2222-3333-444444444444}", kFrame, 3);
  EXPECT_EQ(pool->SlotCount(), 0);
  EXPECT_EQ(pool->Monitor(), nullptr);
  EXPECT_FALSE(ShmExists(u"{00000000-1111-2222-3333-444444444444}", ""));
  auto m = MakeRef<TSharedMonitor>();
  EXPECT_FALSE(m->Open(64, u"../etc/passwd"));
  EXPECT_FALSE(m->Open(64, u"a/b"));
}

TEST(SharedRenderPool, NamesLayoutAndRemoval) {
  String name;
  {
    auto pool = MakeRef<TSharedRenderPool>(String(), kFrame, 3);
    ASSERT_EQ(pool->SlotCount(), 3);
    name = pool->GetName();
    ASSERT_EQ(name.size(), 38u);
    EXPECT_EQ(name.front(), u'{');
    for (const char* s : {"", ".mutex", ".mutex2", ".event"}) EXPECT_TRUE(ShmExists(name, s)) << s;
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + SharedObjectName(name, "")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(pool->SeekRequest(), -1);
    // A second side in this process sees the same header.
    auto other = MakeRef<TSharedRenderPool>(name, kFrame, 3);
    ASSERT_EQ(other->SlotCount(), 3);
    pool->Stop();
    EXPECT_TRUE(other->IsStopped());
  }
  for (const char* s : {"", ".mutex", ".mutex2", ".event"}) EXPECT_FALSE(ShmExists(name, s)) << s;
}

TEST(SharedRenderPool, FramesFromAChildProcess) {
  auto pool = MakeRef<TSharedRenderPool>(String(), kFrame, 3);
  ASSERT_EQ(pool->SlotCount(), 3);
  const pid_t child = StartChild("write:" + UnicodeToUtf8(pool->GetName()) + ":12");
  ASSERT_GT(child, 0);
  auto out = NewFrame();
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(pool->ReadFrame(i, out.get()));
    EXPECT_EQ(MarkOf(out.get()), i);
  }
  const int status = WaitChild(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SharedMonitor, KilledHolderLeavesTheLockUsable) {
  auto m = MakeRef<TSharedMonitor>();
  ASSERT_TRUE(m->Open(64, String()));
  const pid_t child = StartChild("hold:" + UnicodeToUtf8(m->GetName()) + ":64");
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WaitUntil([&] { return __atomic_load_n(static_cast<uint8_t*>(m->View()), __ATOMIC_ACQUIRE) == 1; },
                        20000));
  kill(child, SIGKILL);
  WaitChild(child);
  ASSERT_TRUE(m->Lock());
  EXPECT_TRUE(m->MainAbandoned());
  EXPECT_EQ(m->LockCount(), 1);
  // Mutual exclusion still holds: another side waits while this one holds.
  auto other = MakeRef<TSharedMonitor>();
  ASSERT_TRUE(other->Open(64, m->GetName()));
  std::atomic<bool> got{false};
  std::thread t([&] {
    other->Lock();
    got = true;
    other->Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got);
  m->Unlock();
  t.join();
  EXPECT_TRUE(got);
}

TEST(SharedMonitor, WaitGivesTheHoldUpAndTakesItBack) {
  auto m = MakeRef<TSharedMonitor>();
  ASSERT_TRUE(m->Open(16, String()));
  ASSERT_TRUE(m->Lock());
  EXPECT_FALSE(m->Wait(30));  // nobody takes the lock
  EXPECT_EQ(m->LockCount(), 1);
  auto other = MakeRef<TSharedMonitor>();
  ASSERT_TRUE(other->Open(16, m->GetName()));
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    other->Lock();
    other->Unlock();
  });
  EXPECT_TRUE(m->Wait(SharedWaitInfinite));
  EXPECT_EQ(m->LockCount(), 1);
  m->Unlock();
  EXPECT_EQ(m->LockCount(), 0);
  m->Unlock();  // not held: nothing happens
  EXPECT_EQ(m->LockCount(), 0);
  t.join();
  EXPECT_FALSE(m->Open(16, String()));  // already open
}
