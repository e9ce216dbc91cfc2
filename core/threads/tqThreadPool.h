// A fixed set of worker threads, made once on first use and kept for the whole
// run, that split a range of independent work items (rows, bands of a frame)
// among themselves and the calling thread. Each call hands out contiguous
// bands and returns when all of them are done; a call made from inside a band
// runs inline, so nested use cannot wait on itself.
#pragma once

#include <cstdint>
#include <functional>

class TThreadPool {
 public:
  // Band(first, last): items first..last-1.
  using TBand = std::function<void(int32_t First, int32_t Last)>;

  // The pool of the process: one worker fewer than the processors (the caller
  // works too). Never destroyed, so it can be used during exit.
  static TThreadPool& Shared();

  explicit TThreadPool(int32_t Workers);
  ~TThreadPool();
  TThreadPool(const TThreadPool&) = delete;
  TThreadPool& operator=(const TThreadPool&) = delete;

  int32_t WorkerCount() const;
  // Runs Band over 0..Count-1 in at most MaxThreads bands (caller included,
  // at least MinItems items a band) and waits for them. With one band, or
  // from inside a band of this pool, it runs on the calling thread. The first
  // exception a band throws is rethrown here once every band has ended.
  void Run(int32_t Count, int32_t MaxThreads, int32_t MinItems, const TBand& Band);

 private:
  struct TState;
  TState* State_;
};
