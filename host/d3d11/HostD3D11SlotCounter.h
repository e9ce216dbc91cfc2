// A count that many raster workers add to at once, kept in one counter per
// thread slot on a cache line of its own and summed when read: a single
// shared counter had every worker queue for its cache line on every row.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

class TD3D11SlotCounter {
 public:
  void Add(int64_t n) {
    // The first threads own a slot each and add without a locked operation;
    // any further ones share the last slot.
    const int slot = std::min(SlotOfThisThread(), kSlots - 1);
    std::atomic<int64_t>& c = Slots_[slot].N;
    if (slot < kSlots - 1)
      c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    else
      c.fetch_add(n, std::memory_order_relaxed);
  }
  int64_t Get() const {
    int64_t n = 0;
    for (const TSlot& s : Slots_) n += s.N.load();
    return n;
  }
  void Reset() {
    for (TSlot& s : Slots_) s.N = 0;
  }

 private:
  static constexpr int kSlots = 64;
  struct alignas(64) TSlot {
    std::atomic<int64_t> N{0};
  };
  // One number per thread for all counters: a thread's slot is the same in
  // each of them.
  static int SlotOfThisThread() {
    static std::atomic<int> next{0};
    thread_local const int slot = next.fetch_add(1, std::memory_order_relaxed);
    return slot;
  }
  TSlot Slots_[kSlots];
};
