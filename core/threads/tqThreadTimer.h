// A timer whose ticks come from a worker thread and are delivered as posted
// events to an owner's event list, so that the timer's handler runs on the
// owner's thread. At most one tick is pending in the owner's queue at a time.
#pragma once

#include <cstdint>
#include <functional>

#include "core/threads/tqEventList.h"
#include "core/threads/tqMonitors.h"
#include "core/threads/tqTimer2.h"

// The worker of a thread timer: waits for its interval (or a change) and
// reports a tick. Its fields are guarded by its monitor.
class TTimeMonitor : public TActiveMonitor {
 public:
  TEvent* WakeUp = nullptr;           // owned by the timer
  std::function<void()> TickCallback;  // called under the monitor
  bool Enabled = false;
  uint32_t Interval = 0;

  void Loop();
};

// Marker parameter of the ticks one timer posts.
class TTimerTick : public TRefObject {};

class TThreadTimer : public TCustomTimer {
 public:
  static constexpr uint32_t kNoId = 0xFFFFFFFFu;

  // With tickId kNoId a tick id is allocated from the owner; closeId kNoId
  // means the owner sends no close event.
  TThreadTimer(TPostEventList* owner, uint32_t closeId, uint32_t tickId);

  // On the owner thread: a tick runs the handler; the close event disconnects.
  void HandleEvent(TRefObject* sender, uint32_t eventId, TEventParam param);
  // Stops the worker and leaves the owner's event list.
  void Disconnect();

  uint32_t TickId() const { return TickId_; }
  TPostEventList* Owner() const { return Owner_.get(); }

 protected:
  void UpdateTimer() override;
  void Cleanup() override;

 private:
  // On the worker thread, under its monitor.
  void PostTick();
  TEventMethod Method() { return TEventMethod(this, &TThreadTimer::HandleEvent); }

  TRefPtr<TTimeMonitor> Worker_;
  TRefPtr<TEvent> WakeUp_;
  TRefPtr<TPostEventList> Owner_;
  TRefPtr<TTimerTick> Tick_ = MakeRef<TTimerTick>();
  uint32_t TickId_;
  uint32_t CloseId_;
  bool OwnTickId_ = false;
  bool TickPending_ = false;  // guarded by the worker's monitor
  uint32_t TickPostedAt_ = 0;
};
