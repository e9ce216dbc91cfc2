// The worker threads of the show engine: TKivThread, a step loop with its own
// command queue, and TKillThread, which releases objects whose threads may
// still run away from the thread that lets them go.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/threads/tqMonitors.h"
#include "core/threads/zqThreads2.h"
#include "engine/tqThreadEventList.h"

class TKivThread : public TThread {
 public:
  explicit TKivThread(String name = String());

  TThreadEventList* Queue() const { return Queue_.get(); }
  bool Started() const { return Started_.load(); }

  // Starts the thread; the result is kept in Started.
  virtual bool Start();
  // Closes the queue (later posts free their parameter, sends return at once,
  // waiting senders are released), then tells the thread to stop.
  void Terminate() override;
  // Terminate, then waits without limit for the thread's end.
  virtual void Stop();
  // One turn of the loop; the thread calls it until told to stop. Public so
  // that a test can drive the loop without the thread.
  virtual void Step() {}

 protected:
  void Execute() override;
  // The thread's clean-up (a thread that does not end in time is logged and
  // left to run detached, never cancelled), then the queue goes.
  void Cleanup() override;
  // The queue's handler: nothing, the event stays unhandled.
  virtual void OnQueueEvent(TRefObject* sender, uint32_t eventId, TEventParam param, bool& handled);
  virtual void OnStart() {}
  virtual void OnStop() { Started_.store(false); }

 private:
  TRefPtr<TThreadEventList> Queue_;
  std::atomic<bool> Started_{false};
};

// Releases handed-over objects on its own worker. An object handed with
// AddAndWait that is an active monitor is first given the wait limit to let
// its worker end; one that still runs is kept in the wait list and released
// at the first sweep after its worker left the running state.
class TKillThread : public TActiveMonitor {
 public:
  // The worker starts at once.
  explicit TKillThread(uint32_t waitMs);

  // The object's reference passes to the kill thread.
  void AddAndWait(TRefObject* object);
  void AddRelease(TRefObject* object);

  uint32_t WaitLimit() const { return WaitLimit_; }
  int32_t PendingCount();
  int32_t WaitingCount();
  int32_t PendingWaits();

 protected:
  // Objects left in either list are not released (their threads may run).
  void Cleanup() override;

 private:
  struct TPair {
    TRefObject* Object = nullptr;
    bool Wait = false;
  };
  void Add(TRefObject* object, bool wait);
  void Run();

  std::vector<TPair> Pending_;
  std::vector<TPair> Waiting_;
  uint32_t WaitLimit_ = 0;
  int32_t PendingWaits_ = 0;
};
