#include "host/priority/HostPriority.h"

#include <sys/resource.h>

#include <atomic>

namespace {

std::atomic<uint32_t> CurrentClass{NORMAL_PRIORITY_CLASS};

}  // namespace

int NiceOfPriorityClass(uint32_t PriorityClass) {
  switch (PriorityClass) {
    case IDLE_PRIORITY_CLASS: return 19;
    case BELOW_NORMAL_PRIORITY_CLASS: return 10;
    case NORMAL_PRIORITY_CLASS: return 0;
    case ABOVE_NORMAL_PRIORITY_CLASS: return -5;
    case HIGH_PRIORITY_CLASS: return -10;
    case REALTIME_PRIORITY_CLASS: return -20;
    default: return 0;
  }
}

bool SetPriorityClass(uint32_t PriorityClass) {
  switch (PriorityClass) {
    case IDLE_PRIORITY_CLASS:
    case BELOW_NORMAL_PRIORITY_CLASS:
    case NORMAL_PRIORITY_CLASS:
    case ABOVE_NORMAL_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS: break;
    default: return false;
  }
  // May be refused (EPERM) when raising without the privilege; the class is
  // still the one the process asked for.
  if (setpriority(PRIO_PROCESS, 0, NiceOfPriorityClass(PriorityClass)) != 0) {
    // refused: keep running at the current priority
  }
  CurrentClass.store(PriorityClass);
  return true;
}

uint32_t GetPriorityClass() { return CurrentClass.load(); }
