// Tells the show overlay whether the mouse has rested long enough for the
// navigation bar to fade out. Jitter of a few pixels is not movement.
//
// Times are the low 32 bits of the program's millisecond clock and are
// compared as unsigned differences, so the detector keeps working when the
// 32-bit value wraps.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"

class TMouseMoveDetector : public TRefObject {
 public:
  int32_t PositionCount = 0;
  bool RestartPending = false;
  int32_t LastX = 0, LastY = 0;
  uint32_t LastMoveTime = 0;
  uint32_t Interval = 0;  // idle interval, ms

  // The first call only records the position (false). Later calls count a
  // move (true: position and time recorded) when |dx| + |dy| > 5.
  bool MouseMoved(int32_t x, int32_t y);
  // idleNow: reads idle at once; otherwise the quiet time restarts at the
  // next IsIdle.
  void Reset(bool idleNow);
  bool IsIdle();

  // The low 32 bits of the program clock.
  static uint32_t Now();
};
