// The process-wide load callback: long image work calls it between steps (and
// bitmap stores can use it as their progress callback) so that it can yield
// the processor or be stopped. The mode chooses what it does.
#pragma once

#include <atomic>
#include <cstdint>

using TLoadCallbackFunc = bool (*)(float Progress);

// The four behaviours of the callback.
struct TDefCallBack {
  static bool NoWait(float Progress);    // mode 0: go on
  static bool Yield(float Progress);     // mode 1: yield every 5 ms, go on
  static bool Throttle(float Progress);  // mode 2: sleep 1 ms every 5 ms, go on
  static bool Abort(float Progress);     // mode 3: stop
};

// The current callback (NoWait at start).
extern std::atomic<TLoadCallbackFunc> LoadCallback;
inline bool CallLoadCallback(float Progress) { return LoadCallback.load()(Progress); }

// Modes 0-3; nothing happens for the current mode or another value. Entering
// mode 2 raises the process to the high priority class, leaving it restores
// the normal class.
void SetLoadCallbackMode(int32_t Mode);
int32_t GetLoadCallbackMode();
