#include "core/threads/tqTimer2.h"

#include <algorithm>
#include <mutex>

#include "core/time/zqClock.h"

namespace {

struct TimerUnit {
  std::mutex FactoryLock;
  TTimerFactory Factory;
  TMultiTimer* Shared = nullptr;
};

TimerUnit& Unit() {
  // Never destroyed: the platform timer may belong to an owner that outlives
  // the static objects.
  static TimerUnit* unit = new TimerUnit;
  return *unit;
}

uint32_t ClockNow() { return static_cast<uint32_t>(GetClockMs()); }

}  // namespace

// ---- TCustomTimer ----

void TCustomTimer::SetEnabled(bool enabled) {
  if (enabled == Enabled_) return;
  Enabled_ = enabled;
  UpdateTimer();
}

void TCustomTimer::SetInterval(uint32_t interval) {
  if (interval == Interval_) return;
  Interval_ = interval;
  UpdateTimer();
}

void TCustomTimer::SetOnTimer(TNotifyEvent handler) {
  const bool bothEmpty = !OnTimer_ && !handler;
  OnTimer_ = std::move(handler);
  if (!bothEmpty) UpdateTimer();
}

void TCustomTimer::DoTimer() {
  if (Enabled_ && OnTimer_) OnTimer_(this);
}

void TCustomTimer::Cleanup() {
  if (Enabled_) SetEnabled(false);
  TRefObject::Cleanup();
}

// ---- Factory ----

void SetTimerFactory(TTimerFactory factory) {
  TimerUnit& u = Unit();
  std::lock_guard<std::mutex> g(u.FactoryLock);
  u.Factory = std::move(factory);
}

TCustomTimer* CreatePlatformTimer() {
  TTimerFactory factory;
  {
    TimerUnit& u = Unit();
    std::lock_guard<std::mutex> g(u.FactoryLock);
    factory = u.Factory;
  }
  return factory ? factory() : nullptr;
}

// ---- TMultiTimer ----

TMultiTimerEvent* TMultiTimer::AddEvent(TTimerEventHandler handler, uint32_t interval, uint32_t tag) {
  if (interval < 1 || !handler) return nullptr;
  if (!Platform_) {
    Platform_ = TRefPtr<TCustomTimer>::Adopt(CreatePlatformTimer());
    if (!Platform_) return nullptr;
    Platform_->SetOnTimer([this](TRefObject*) { OnTimer(); });
  }
  auto* event = new TMultiTimerEvent;
  event->Handler = std::move(handler);
  event->Interval = interval;
  event->Tag = tag;
  event->StartTime = ClockNow();
  event->DueTime = event->StartTime + interval;
  Events_->Add(event);
  if (Platform_->Enabled() && static_cast<int32_t>(NextDue_ - event->DueTime) < 1) return event;
  Platform_->SetInterval(interval);
  NextDue_ = event->DueTime;
  Platform_->SetEnabled(true);
  return event;
}

bool TMultiTimer::DropHold(TMultiTimerEvent* event) {
  if (--event->HoldCount > 0) return false;
  Events_->Remove(event);
  TRefObject::Release(event);
  if (Events_->Count() == 0 && Platform_) Platform_->SetEnabled(false);
  return true;
}

void TMultiTimer::RemoveEvent(TTimerLink& link) {
  TMultiTimerEvent* event = link.Event;
  if (!event) return;
  link.Event = nullptr;
  DropHold(event);
}

void TMultiTimer::OnTimer() {
  const uint32_t now = ClockNow();
  uint32_t smallest = 0xFFFFFFFFu;
  int32_t i = 0;
  while (i < Events_->Count()) {
    auto* event = Events_->ItemAs<TMultiTimerEvent>(i);
    ++event->HoldCount;
    const int32_t delay = static_cast<int32_t>(event->DueTime - now);
    if (delay <= 0) {
      // A late registration fires once, however many intervals it missed.
      const uint32_t n = static_cast<uint32_t>(-static_cast<int64_t>(delay)) / event->Interval + 1;
      event->DueTime += n * event->Interval;
      event->MissedCount = n - 1;
      event->FireCount += n;
      try {
        event->Handler(event);
      } catch (...) {
        DropHold(event);
        throw;
      }
    }
    smallest = std::min(smallest, event->Interval);
    // The handler may have added or removed registrations: find the event's
    // place again before going on.
    const int32_t at = Events_->IndexOf(event);
    i = DropHold(event) ? at : at + 1;
  }
  // The platform timer keeps ticking at the finest interval any registration
  // needed; it is never raised again while registrations remain. The finest
  // interval, not the shortest wait left this tick: two registrations of
  // 100 ms a millisecond apart would otherwise leave it ticking every
  // millisecond for good, waking two threads a thousand times a second.
  if (Platform_ && Events_->Count() > 0 && Platform_->Interval() > smallest) Platform_->SetInterval(smallest);
  // The platform timer's next tick is one interval from now. A registration
  // added later compares its due time with that, not with the first due time
  // the timer was ever set for, which lies in the past after the first tick
  // and would keep a finer registration waiting for a whole coarse interval.
  if (Platform_ && Platform_->Enabled()) NextDue_ = now + Platform_->Interval();
}

void TMultiTimer::Cleanup() {
  if (Platform_) Platform_->SetOnTimer(nullptr);
  Platform_.reset();
  // Registrations still alive stay with their links, which release them when
  // they unregister; freeing them here would leave those links dangling.
  if (Events_) Events_->Clear();
  Events_.reset();
  TRefObject::Cleanup();
}

TMultiTimer* SharedTimer() {
  TimerUnit& u = Unit();
  if (!u.Shared) u.Shared = new TMultiTimer;
  return u.Shared;
}

TMultiTimerEvent* AddSharedTimerEvent(TTimerEventHandler handler, uint32_t interval, uint32_t tag) {
  return SharedTimer()->AddEvent(std::move(handler), interval, tag);
}

void FreeSharedTimer() {
  TimerUnit& u = Unit();
  TRefObject::Free(u.Shared);
  u.Shared = nullptr;
}

// ---- TTimerLink ----

void TTimerLink::Init() {
  Event = nullptr;
  Handler = nullptr;
  Interval = 0;
  Tag = 0;
}

void TTimerLink::Unregister() {
  if (Event) SharedTimer()->RemoveEvent(*this);
}

void TTimerLink::SetEnabled(bool enabled) {
  if (enabled == GetEnabled()) return;
  if (!enabled) {
    Unregister();
    return;
  }
  if (Handler && Interval != 0) Event = AddSharedTimerEvent(Handler, Interval, Tag);
}

void TTimerLink::SetOnTimer(TTimerEventHandler handler) {
  Handler = std::move(handler);
  Restart();
}

void TTimerLink::SetInterval(uint32_t ms) {
  if (ms == Interval) return;
  Interval = ms;
  Restart();
}

void TTimerLink::Restart() {
  if (!GetEnabled()) return;
  Unregister();
  SetEnabled(true);
}
