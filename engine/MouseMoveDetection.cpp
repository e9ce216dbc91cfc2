/*
 * Idle time is worked out only when IsIdle is polled, from the time stamp that MouseMoved and
 * Reset leave behind.
 */
#include "engine/MouseMoveDetection.h"

#include <cstdlib>

#include "core/time/zqClock.h"

uint32_t TMouseMoveDetector::Now() { return static_cast<uint32_t>(GetClockMs()); }

bool TMouseMoveDetector::MouseMoved(int32_t x, int32_t y) {
  if (PositionCount == 0) {
    PositionCount = 1;
    LastX = x;
    LastY = y;
    return false;
  }
  // In 64 bits: extreme coordinates must not overflow the distance.
  const int64_t distance = std::llabs(static_cast<int64_t>(x) - LastX) + std::llabs(static_cast<int64_t>(y) - LastY);
  // The stored position stays put here, so slow drift adds up: two 3-pixel steps the same way make
  // 6 and count.
  if (distance <= 5) return false;
  if (PositionCount < 2) ++PositionCount;
  LastX = x;
  LastY = y;
  LastMoveTime = Now();
  return true;
}

void TMouseMoveDetector::Reset(bool idleNow) {
  if (idleNow) {
    RestartPending = false;
    // The extra 1 is needed because IsIdle compares strictly: the difference becomes Interval + 1.
    LastMoveTime = Now() - Interval - 1u;
  } else {
    RestartPending = true;
  }
}

bool TMouseMoveDetector::IsIdle() {
  const uint32_t now = Now();
  if (RestartPending) {
    RestartPending = false;
    LastMoveTime = now;
  }
  return now - LastMoveTime > Interval;
}
