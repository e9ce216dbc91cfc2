// A monitor across processes: named shared memory holding the caller's data,
// a main mutex (the lock), a waiters' mutex (one waiter at a time runs the
// wait sequence) and a manual-reset activity event that every lock sets.
// Each of the four is a POSIX shared-memory object named after the monitor's
// name N: "/N", "/N.mutex", "/N.mutex2" and "/N.event". The mutexes are
// process-shared, recursive and robust: a process that dies holding one
// leaves it "abandoned", and the next locker makes it consistent and goes on
// with mutual exclusion intact.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "core/base/SysObj.h"

// No time limit for TSharedMonitor::Wait.
constexpr uint32_t SharedWaitInfinite = 0xFFFFFFFFu;

class TSharedMonitor : public TRefObject {
 public:
  // An empty name creates a new monitor under a new GUID name (the objects
  // must not exist yet, mode 0600); a given name opens the existing one
  // (false, nothing created, when there is none). False when already open.
  bool Open(int32_t size, const String& name);
  // Unmaps and closes; the creating side also removes the names. Sets the
  // event once more, so that a waiter of this process wakes.
  void Close();

  // Takes the main mutex (recursively for the holding thread) and sets the
  // event. False only when the monitor is not open or the lock fails.
  bool Lock();
  void Unlock();
  // Caller holds the lock: gives every hold up, waits until another party
  // takes the lock (or the time-out passes), takes the holds back. True
  // when woken before the time-out.
  bool Wait(uint32_t timeoutMs = SharedWaitInfinite);

  bool IsOpen() const { return !Name.empty(); }
  const String& GetName() const { return Name; }
  bool IsCreator() const { return Creator; }
  void* View() const { return View_; }
  int32_t Size() const { return Size_; }
  int32_t LockCount() const { return LockCount_; }
  // A holder of the mutex died while holding it (found on this side).
  bool MainAbandoned() const { return MainAbandoned_; }
  bool WaitersAbandoned() const { return WaitersAbandoned_; }

 protected:
  void Cleanup() override;

 private:
  struct TSharedMutex;
  struct TSharedEvent;

  static bool LockMutex(TSharedMutex* m, bool& abandoned);
  static void UnlockMutex(TSharedMutex* m);
  void SetEvent();
  void ResetEvent();
  bool WaitEvent(uint32_t timeoutMs);
  void UnmapAll();

  String Name;
  bool Creator = false;
  void* View_ = nullptr;
  int32_t Size_ = 0;
  TSharedMutex* MainMutex = nullptr;
  bool MainAbandoned_ = false;
  TSharedMutex* WaitersMutex = nullptr;
  bool WaitersAbandoned_ = false;
  TSharedEvent* Event = nullptr;
  int32_t LockCount_ = 0;
};

// The POSIX object name of a monitor name and suffix ("/" + name + suffix).
std::string SharedObjectName(const String& name, const char* suffix);
