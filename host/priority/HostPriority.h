// Process priority classes of the Windows kernel, on the Linux scheduler: a
// class maps to a nice value. Raising the priority needs a privilege that a
// normal user lacks; the class is then kept as asked and the process runs at
// the nearest priority it may have (Windows grants every class below real
// time to normal users, so callers never see a refusal).
#pragma once

#include <cstdint>

enum : uint32_t {
  NORMAL_PRIORITY_CLASS = 0x20,
  IDLE_PRIORITY_CLASS = 0x40,
  HIGH_PRIORITY_CLASS = 0x80,
  REALTIME_PRIORITY_CLASS = 0x100,
  BELOW_NORMAL_PRIORITY_CLASS = 0x4000,
  ABOVE_NORMAL_PRIORITY_CLASS = 0x8000,
};

// False only for an unknown class.
bool SetPriorityClass(uint32_t PriorityClass);
// The class last set (NORMAL_PRIORITY_CLASS at start).
uint32_t GetPriorityClass();
// The nice value a class stands for.
int NiceOfPriorityClass(uint32_t PriorityClass);
