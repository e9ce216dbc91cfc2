#include "core/threads/tqThreadTimer.h"

#include "core/time/zqClock.h"

namespace {

// A pending tick older than this no longer holds the next one back.
constexpr uint32_t kLostTickMs = 1000;

}  // namespace

// ---- TTimeMonitor ----

void TTimeMonitor::Loop() {
  bool lastEnabled = false;
  uint32_t wait = kWaitInfinite;
  while (!Terminated()) {
    const bool changed = WakeUp->WaitFor(wait);
    TMonitorLock guard(*this);
    WakeUp->ResetEvent();
    if (Terminated()) break;
    // A wait that ran out with nothing changed is a tick; a change restarts
    // the interval from now without one.
    if (!changed && lastEnabled && Enabled && Interval == wait && TickCallback) TickCallback();
    lastEnabled = Enabled;
    wait = Enabled ? Interval : kWaitInfinite;
  }
}

// ---- TThreadTimer ----

TThreadTimer::TThreadTimer(TPostEventList* owner, uint32_t closeId, uint32_t tickId)
    : TCustomTimer(1000), TickId_(tickId), CloseId_(closeId) {
  Owner_ = TRefPtr<TPostEventList>::Share(owner);
  if (!Owner_) return;
  if (TickId_ == kNoId) {
    TickId_ = Owner_->AllocateId();
    OwnTickId_ = true;
  }
  Owner_->AddHandler(TickId_, Method());
  if (CloseId_ != kNoId) Owner_->AddHandler(CloseId_, Method());
}

void TThreadTimer::UpdateTimer() {
  if (!Owner_) return;
  const bool active = Enabled() && Interval() > 0;
  if (!active && !Worker_) return;
  bool created = false;
  if (!Worker_) {
    WakeUp_ = MakeRef<TEvent>();
    Worker_ = MakeRef<TTimeMonitor>();
    Worker_->WakeUp = WakeUp_.get();
    Worker_->TickCallback = [this] { PostTick(); };
    created = true;
  }
  {
    TMonitorLock guard(*Worker_);
    if (active != Worker_->Enabled || (active && Interval() != Worker_->Interval)) WakeUp_->SetEvent();
    Worker_->Enabled = active;
    Worker_->Interval = Interval();
  }
  if (created) {
    TTimeMonitor* worker = Worker_.get();
    worker->Start([worker] { worker->Loop(); }, false);
  }
}

void TThreadTimer::PostTick() {
  const uint32_t now = static_cast<uint32_t>(GetClockMs());
  // A tick that was lost (its owner refused it) does not stop the timer.
  if (TickPending_ && now - TickPostedAt_ > kLostTickMs) TickPending_ = false;
  if (TickPending_ || !Owner_) return;
  TickPending_ = true;
  TickPostedAt_ = now;
  // The queue owns this reference and releases it after delivery. The
  // parameter is the timer's tick marker, not the timer: a tick still queued
  // never keeps a timer alive, nor revives one that is being released.
  TRefObject::AddRef(Tick_.get());
  Owner_->PostEvent(TickId_, Tick_.get());
}

void TThreadTimer::HandleEvent(TRefObject* sender, uint32_t eventId, TEventParam param) {
  if (!Owner_ || sender != Owner_.get()) return;
  if (eventId == TickId_ && param == Tick_.get()) {
    // The handler may release the timer: keep it until this call is over.
    TRefPtr<TThreadTimer> self = TRefPtr<TThreadTimer>::Share(this);
    struct TClearPending {
      TThreadTimer* Timer;
      ~TClearPending() {
        if (TTimeMonitor* w = Timer->Worker_.get()) {
          TMonitorLock guard(*w);
          Timer->TickPending_ = false;
        }
      }
    } clear{this};
    DoTimer();
  } else if (CloseId_ != kNoId && eventId == CloseId_) {
    Disconnect();
  }
}

void TThreadTimer::Disconnect() {
  if (Worker_) {
    {
      TMonitorLock guard(*Worker_);
      Worker_->Terminate();
      Worker_->TickCallback = nullptr;
      Worker_->Enabled = false;
      WakeUp_->SetEvent();
    }
    Worker_->WaitFor();
    Worker_.reset();
    WakeUp_.reset();
  }
  if (Owner_) {
    if (CloseId_ != kNoId) Owner_->RemoveHandler(CloseId_, Method());
    Owner_->RemoveHandler(TickId_, Method());
    // Only an id this timer allocated goes back; a given one stays the
    // caller's.
    if (OwnTickId_) Owner_->FreeId(TickId_);
    Owner_.reset();
  }
}

void TThreadTimer::Cleanup() {
  Disconnect();
  TCustomTimer::Cleanup();
}
