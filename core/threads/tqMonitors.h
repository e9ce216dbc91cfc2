// Monitors: a recursive lock with a wait facility, the active monitor that
// owns one worker thread, the abstract post box, and the process-wide count of
// live workers that is waited for when the process ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "core/base/SysObj.h"
#include "core/threads/zqThreads2.h"

// A recursive lock. A holder may give it up completely and sleep until some
// other thread takes it (every acquisition wakes the waiters); waiters re-check
// their condition in a loop:  Lock(); while (!cond) Wait(); Leave();
class TMonitor : public TRefObject {
 public:
  TMonitor() = default;

  // The operation callers use to take any monitor.
  virtual void Lock() { Enter(); }
  // Takes the monitor recursively; every acquisition wakes the waiters.
  void Enter();
  // Undoes one Enter or Lock; at depth 0 the monitor is free.
  void Leave();
  // Caller holds the monitor. Gives up all levels, sleeps until another thread
  // has taken the monitor, then takes it back at the same depth.
  void Wait();
  // As Wait, but gives up waiting after ms milliseconds. True when another
  // thread took the monitor meanwhile. The monitor is held again either way.
  bool WaitTimeout(uint32_t ms);
  // Caller holds the monitor. Gives it up completely for ms milliseconds, then
  // takes it back at the same depth.
  void Sleep(uint32_t ms);

  // Depth of the calling thread's hold (0 when it does not hold the monitor).
  int32_t LockDepth() const;
  bool HeldByCurrentThread() const { return LockDepth() > 0; }

 private:
  int32_t GiveUp(std::unique_lock<std::mutex>& lk);
  void TakeBack(std::unique_lock<std::mutex>& lk, int32_t depth);

  mutable std::mutex State_;
  std::condition_variable Changed_;
  std::thread::id Owner_;
  int32_t Count_ = 0;
  uint64_t Acquisitions_ = 0;
};

// Lock() ... Leave() for the length of a scope.
class TMonitorLock {
 public:
  explicit TMonitorLock(TMonitor& m) : M_(m) { M_.Lock(); }
  ~TMonitorLock() { M_.Leave(); }
  TMonitorLock(const TMonitorLock&) = delete;
  TMonitorLock& operator=(const TMonitorLock&) = delete;

 private:
  TMonitor& M_;
};

class TActiveMonitor;

// The worker thread of an active monitor: runs the monitor's procedure once.
class TActiveThread : public TThread {
 public:
  explicit TActiveThread(String name) : TThread(std::move(name)) {}
  // Binds to the monitor (holding a reference while it runs) and starts.
  bool StartFor(TActiveMonitor* monitor);

  std::function<void()> Procedure;

 protected:
  void Execute() override;

 private:
  TActiveMonitor* Monitor_ = nullptr;
};

// A monitor that owns one worker thread running one of its procedures.
class TActiveMonitor : public TMonitor {
 public:
  enum : uint8_t { asNotStarted = 0, asStarting = 1, asRunning = 2, asDone = 3 };

  // Starts the worker once. With startLocked the worker takes the monitor
  // before the procedure runs and no caller of Lock gets it earlier. False
  // when a worker exists already or the thread could not be started.
  bool Start(std::function<void()> procedure, bool startLocked = false);
  // Takes the monitor, then waits while the worker is starting.
  void Lock() override;
  // Sets the stop flag under the monitor. Descendants extend it to wake their
  // worker.
  virtual void Terminate();
  bool Terminated() const { return Terminated_.load(); }
  uint8_t State() const { return State_.load(); }
  // Returns when the worker is done (at once when it was never started).
  void WaitFor();
  // True when the worker is no longer running; returns as soon as it is done.
  bool WaitForTimeout(uint32_t ms);
  // Called on the worker thread once it is done (State() is asDone) and has
  // let go of the monitor and of its reference, so that whoever it wakes may
  // free the monitor at once. Set before Start; one that reacts to the end
  // gets it without polling the state.
  std::function<void()> OnWorkerDone;

 protected:
  TActiveMonitor() = default;
  void Cleanup() override;

 private:
  friend class TActiveThread;
  TActiveThread* Worker_ = nullptr;
  std::atomic<uint8_t> State_{asNotStarted};
  std::atomic<bool> Terminated_{false};
};

// An abstract message box guarded by a monitor; base of the boxes through
// which workers report to the user-interface thread.
class TPostBox : public TMonitor {
 public:
  // Under the monitor: when not closed, DoPost. An object that is not
  // accepted is released; the caller must not use it afterwards.
  bool Post(uint32_t message, TRefObject* object);
  // Once: sets the closed flag and calls DoClose.
  void Close();
  bool Closed() const { return Closed_.load(); }

 protected:
  virtual bool DoPost(uint32_t message, TRefObject* object) = 0;
  virtual void DoClose() {}
  // Implemented by the boxes whose sender waits for delivery.
  virtual bool DoSend(uint32_t message, TRefObject* object) = 0;

 private:
  std::atomic<bool> Closed_{false};
};

// The unit lock of the monitors; false (and nothing taken) once the unit
// has been finalised.
bool EnterMonitorsLock();
void LeaveMonitorsLock();
// Number of active monitors that started a worker and are not destroyed yet.
int32_t ActiveThreadCount();
// Waits until no worker is alive or ms passed; the result is the count still
// alive. Called with 10,000 ms when the process ends.
int32_t WaitForActiveThreads(uint32_t ms);
