/*
 * Runs jobs on a pool and checks how an item range is split into half-open bands, which thread
 * runs them and what reaches the caller. Run takes the item count, a thread limit, the smallest
 * band and the band function, and it has finished all the work by the time it returns, so results
 * are read straight afterwards.
 */
#include "core/threads/tqThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(ThreadPool, EveryItemRunsOnceInContiguousBands) {
  TThreadPool pool(3);
  for (int32_t count : {1, 2, 7, 100, 1081}) {
    std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
    std::atomic<int> bands{0};
    pool.Run(count, 8, 1, [&](int32_t first, int32_t last) {
      ASSERT_LT(first, last);
      ++bands;
      for (int32_t i = first; i < last; ++i) ++hits[static_cast<size_t>(i)];
    });
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(1, hits[static_cast<size_t>(i)].load()) << count << " @" << i;
    EXPECT_LE(bands.load(), 4) << "the workers and the caller";
  }
}

TEST(ThreadPool, SmallJobsAndOneThreadRunOnTheCaller) {
  TThreadPool pool(2);
  const std::thread::id caller = std::this_thread::get_id();
  // A plain int is enough, because these jobs run on the calling thread.
  int calls = 0;
  pool.Run(10, 1, 1, [&](int32_t first, int32_t last) {
    EXPECT_EQ(caller, std::this_thread::get_id());
    EXPECT_EQ(0, first);
    EXPECT_EQ(10, last);
    ++calls;
  });
  pool.Run(10, 8, 64, [&](int32_t, int32_t) {
    EXPECT_EQ(caller, std::this_thread::get_id()) << "fewer items than one band's minimum";
    ++calls;
  });
  // No items means no call at all, so the count stays at 2.
  pool.Run(0, 8, 1, [&](int32_t, int32_t) { ++calls; });
  EXPECT_EQ(2, calls);
}

TEST(ThreadPool, NestedRunsInlineAndExceptionsReachTheCaller) {
  TThreadPool pool(3);
  std::atomic<int> inner{0};
  pool.Run(8, 4, 1, [&](int32_t first, int32_t last) {
    // The inner job is started from within a band of the same pool. The inner widths must add up
    // to the 8 outer items.
    pool.Run(last - first, 4, 1, [&](int32_t a, int32_t b) { inner += b - a; });
  });
  EXPECT_EQ(8, inner.load());
  EXPECT_THROW(pool.Run(8, 4, 1,
                        [](int32_t first, int32_t) {
                          // Just one band starts at 0, so one band throws while the others finish
                          // normally.
                          if (first == 0) throw std::runtime_error("band failed");
                        }),
               std::runtime_error);
  // The pool still works after a failed job.
  std::atomic<int> sum{0};
  pool.Run(100, 4, 1, [&](int32_t a, int32_t b) { sum += b - a; });
  EXPECT_EQ(100, sum.load());
}

TEST(ThreadPool, SeveralCallersShareOnePool) {
  std::atomic<int64_t> total{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int round = 0; round < 50; ++round)
        TThreadPool::Shared().Run(64, 8, 1, [&](int32_t a, int32_t b) { total += b - a; });
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(4 * 50 * 64, total.load());
}
