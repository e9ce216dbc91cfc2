/*
 * Switches one shared callback between four behaviours while other threads may be calling it. The
 * callback, the mode and the time of the last pause are atomics, so callers take no lock; ModeLock
 * only keeps two mode changes from mixing.
 */
#include "imaging/zqLoadCallBack.h"

#include <mutex>
#include <thread>

#include "core/threads/zqThreads2.h"
#include "host/priority/HostPriority.h"

std::atomic<TLoadCallbackFunc> LoadCallback{TDefCallBack::NoWait};

namespace {

std::atomic<int32_t> Mode{0};
std::atomic<uint32_t> TimeStamp{0};
std::mutex ModeLock;

// True (and a new time stamp) when more than 5 ms passed since the last one.
bool TimeToPause() {
  const uint32_t now = GetMsSinceStart();
  // Unsigned subtraction stays right when the counter wraps: a stamp of 0xFFFFFFFE and a present
  // value of 4 give 6.
  if (now - TimeStamp.load() <= 5) return false;
  TimeStamp.store(now);
  return true;
}

}  // namespace

bool TDefCallBack::NoWait(float) { return true; }

bool TDefCallBack::Yield(float) {
  if (TimeToPause()) std::this_thread::yield();
  return true;
}

bool TDefCallBack::Throttle(float) {
  if (TimeToPause()) SysSleep(1);
  return true;
}

bool TDefCallBack::Abort(float) { return false; }

void SetLoadCallbackMode(int32_t NewMode) {
  static const TLoadCallbackFunc kCallbacks[4] = {TDefCallBack::NoWait, TDefCallBack::Yield, TDefCallBack::Throttle,
                                                  TDefCallBack::Abort};
  if (NewMode < 0 || NewMode > 3) return;
  std::lock_guard<std::mutex> guard(ModeLock);
  const int32_t old = Mode.load();
  if (NewMode == old) return;
  Mode.store(NewMode);
  // The first pause thus comes more than 5 ms after the switch.
  TimeStamp.store(GetMsSinceStart());
  LoadCallback.store(kCallbacks[NewMode]);
  if (NewMode == 2) SetPriorityClass(HIGH_PRIORITY_CLASS);
  else if (old == 2) SetPriorityClass(NORMAL_PRIORITY_CLASS);
}

int32_t GetLoadCallbackMode() { return Mode.load(); }
