/*
 * Splits a range of items into numbered bands that the workers and the calling thread take from
 * one shared job record. Run fills the record under Mutex, wakes the workers, takes bands itself,
 * then sleeps until Pending is zero. RunMutex is taken before Mutex and held for the whole job,
 * while Mutex is released as each band runs.
 */
#include "core/threads/tqThreadPool.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/threads/zqThreads2.h"

namespace {

thread_local const void* CurrentPool = nullptr;  // the pool whose band this thread runs

}  // namespace

struct TThreadPool::TState {
  std::mutex Mutex;
  std::condition_variable Wake, Done;
  std::vector<std::thread> Workers;
  bool Stop = false;
  // The job being run: bands are taken by number until none is left.
  const TBand* Band = nullptr;
  int32_t Count = 0, Bands = 0, NextBand = 0, Pending = 0;
  uint64_t Job = 0;
  std::exception_ptr Error;
  std::mutex RunMutex;  // one job at a time

  void BandRange(int32_t b, int32_t& first, int32_t& last) const {
    // The 64-bit product cannot overflow, and each band starts where the one before ended: 10
    // items in 3 bands give 0..3, 3..6 and 6..10, last excluded.
    first = static_cast<int32_t>(static_cast<int64_t>(Count) * b / Bands);
    last = static_cast<int32_t>(static_cast<int64_t>(Count) * (b + 1) / Bands);
  }

  // Takes and runs bands of the current job until none is left; the lock is
  // held on entry and on return.
  void RunBands(std::unique_lock<std::mutex>& lock, const void* pool) {
    while (Band && NextBand < Bands) {
      const int32_t b = NextBand++;
      const TBand* band = Band;
      int32_t first, last;
      BandRange(b, first, last);
      lock.unlock();
      const void* outer = CurrentPool;
      CurrentPool = pool;
      std::exception_ptr error;
      try {
        (*band)(first, last);
      } catch (...) {
        error = std::current_exception();  // handed to the caller of Run
      }
      CurrentPool = outer;
      lock.lock();
      if (error && !Error) Error = error;
      // Counts bands finished, not taken, so at zero no thread is still inside the callback.
      if (--Pending == 0) Done.notify_all();
    }
  }
};

TThreadPool& TThreadPool::Shared() {
  static TThreadPool* pool = new TThreadPool(std::max<int32_t>(GetProcessorCount() - 1, 0));
  return *pool;
}

TThreadPool::TThreadPool(int32_t Workers) : State_(new TState) {
  TState* s = State_;
  for (int32_t i = 0; i < Workers; ++i)
    s->Workers.emplace_back([s, this] {
      std::unique_lock<std::mutex> lock(s->Mutex);
      uint64_t seen = 0;
      for (;;) {
        // A worker that wakes after the last band was taken goes back to sleep.
        s->Wake.wait(lock, [&] { return s->Stop || (s->Job != seen && s->Band && s->NextBand < s->Bands); });
        if (s->Stop) return;
        seen = s->Job;
        s->RunBands(lock, this);
      }
    });
}

TThreadPool::~TThreadPool() {
  {
    std::lock_guard<std::mutex> lock(State_->Mutex);
    State_->Stop = true;
  }
  State_->Wake.notify_all();
  for (std::thread& t : State_->Workers) t.join();
  delete State_;
}

int32_t TThreadPool::WorkerCount() const { return static_cast<int32_t>(State_->Workers.size()); }

void TThreadPool::Run(int32_t Count, int32_t MaxThreads, int32_t MinItems, const TBand& Band) {
  if (Count <= 0) return;
  int32_t bands = std::min(MaxThreads, WorkerCount() + 1);
  // Rounding down keeps bands at MinItems or more: 10 items with MinItems 4 give at most 2 bands.
  bands = std::min(bands, Count / std::max(MinItems, 1));
  // A nested call must run inline: the outer Run holds RunMutex until this very band ends.
  if (bands <= 1 || CurrentPool == this) {
    Band(0, Count);
    return;
  }
  TState* s = State_;
  std::lock_guard<std::mutex> one(s->RunMutex);
  std::unique_lock<std::mutex> lock(s->Mutex);
  // Only the address is stored; the callable outlives its use because Run waits for Pending to
  // reach zero.
  s->Band = &Band;
  s->Count = Count;
  s->Bands = bands;
  s->NextBand = 0;
  s->Pending = bands;
  s->Error = nullptr;
  ++s->Job;
  s->Wake.notify_all();
  s->RunBands(lock, this);
  s->Done.wait(lock, [s] { return s->Pending == 0; });
  s->Band = nullptr;
  std::exception_ptr error = s->Error;
  s->Error = nullptr;
  lock.unlock();
  if (error) std::rethrow_exception(error);
}
