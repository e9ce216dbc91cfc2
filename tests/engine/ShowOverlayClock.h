// A scripted program clock for the overlay tests: the tick source is
// replaced, and the clock is moved forward in steps small enough that it
// never takes a step for a wrap of the tick.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/time/zqClock.h"

namespace showtest {

class TScriptedClock {
 public:
  TScriptedClock() {
    SetClockTickSource([this] { return Tick; });
    GetClockMs();
  }
  ~TScriptedClock() { SetClockTickSource(nullptr); }
  TScriptedClock(const TScriptedClock&) = delete;
  TScriptedClock& operator=(const TScriptedClock&) = delete;

  void Advance(uint64_t ms) {
    while (ms > 0) {
      const uint64_t step = std::min<uint64_t>(ms, 0x40000000u);
      Tick += static_cast<uint32_t>(step);
      GetClockMs();
      ms -= step;
    }
  }
  // Forward until the low 32 bits of the program clock read `low`.
  void SetLow(uint32_t low) { Advance(static_cast<uint32_t>(low - Low())); }
  static uint32_t Low() { return static_cast<uint32_t>(GetClockMs()); }

 private:
  uint32_t Tick = 0;
};

}  // namespace showtest
