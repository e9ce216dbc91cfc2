// Timers: the abstract timer, the factory hook through which platform timers
// are made, and the process-wide shared timer that multiplexes any number of
// registrations, each with its own interval, over one platform timer. Code
// that needs a periodic callback embeds a TTimerLink and switches it on and
// off. The shared timer and the links belong to the platform timer's owner
// thread (the user-interface thread) and carry no lock.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/containers/tqLists.h"

using TNotifyEvent = std::function<void(TRefObject* sender)>;

class TCustomTimer : public TRefObject {
 public:
  explicit TCustomTimer(uint32_t interval) : Interval_(interval) {}

  bool Enabled() const { return Enabled_; }
  uint32_t Interval() const { return Interval_; }
  // Store the value; UpdateTimer only when it changed.
  virtual void SetEnabled(bool enabled);
  virtual void SetInterval(uint32_t interval);
  // Stores the handler; UpdateTimer unless the old and new one are both empty.
  virtual void SetOnTimer(TNotifyEvent handler);
  // Calls the handler with the timer as sender when enabled and set.
  void DoTimer();

 protected:
  // Applies the new state; the platform timers do the work.
  virtual void UpdateTimer() {}
  void Cleanup() override;

 private:
  uint32_t Interval_;
  bool Enabled_ = false;
  TNotifyEvent OnTimer_;
};

// Makes a new platform timer (the caller owns the reference). The platform
// layer installs it at start, before the first link is enabled.
using TTimerFactory = std::function<TCustomTimer*()>;
void SetTimerFactory(TTimerFactory factory);
TCustomTimer* CreatePlatformTimer();  // nil when no factory is installed

class TTimerEvent;
using TTimerEventHandler = std::function<void(TTimerEvent* sender)>;

// One registration of the shared timer.
class TTimerEvent : public TRefObject {
 public:
  uint32_t Interval = 0;
  uint32_t Tag = 0;
  TTimerEventHandler Handler;
  uint32_t FireCount = 0;    // intervals elapsed in total
  uint32_t MissedCount = 0;  // intervals skipped at the last firing
};

class TMultiTimerEvent : public TTimerEvent {
 public:
  int32_t HoldCount = 1;  // the registration, plus one while a tick works on it
  uint32_t StartTime = 0;
  uint32_t DueTime = 0;  // compared by signed 32-bit difference
};

struct TTimerLink;

class TMultiTimer : public TRefObject {
 public:
  TMultiTimer() = default;
  // Nil unless interval >= 1, the handler is set and a platform timer exists.
  TMultiTimerEvent* AddEvent(TTimerEventHandler handler, uint32_t interval, uint32_t tag);
  // Drops the link's registration (freed once no tick holds it); clears it.
  void RemoveEvent(TTimerLink& link);
  // The platform timer's handler: fires every due registration once.
  void OnTimer();

  TCustomTimer* PlatformTimer() const { return Platform_.get(); }
  int32_t EventCount() const { return Events_ ? Events_->Count() : 0; }

 protected:
  void Cleanup() override;

 private:
  bool DropHold(TMultiTimerEvent* event);

  TRefPtr<TCustomTimer> Platform_;
  TRefPtr<TList> Events_ = MakeRef<TList>();
  uint32_t NextDue_ = 0xFFFFFFFFu;
};

// The shared timer, made on first use.
TMultiTimer* SharedTimer();
TMultiTimerEvent* AddSharedTimerEvent(TTimerEventHandler handler, uint32_t interval, uint32_t tag);
// Frees the shared timer (and with it its platform timer). The platform layer
// calls it before its application object goes.
void FreeSharedTimer();

// A periodic callback embedded in its user; idle until enabled. Going out of
// scope unregisters it.
struct TTimerLink {
  TMultiTimerEvent* Event = nullptr;
  TTimerEventHandler Handler;
  uint32_t Interval = 0;
  uint32_t Tag = 0;

  TTimerLink() = default;
  TTimerLink(const TTimerLink&) = delete;
  TTimerLink& operator=(const TTimerLink&) = delete;
  ~TTimerLink() { Done(); }

  void Init();
  void Done() { Unregister(); }
  bool GetEnabled() const { return Event != nullptr; }
  // Enabling registers only with a handler and an interval above 0.
  void SetEnabled(bool enabled);
  void SetOnTimer(TTimerEventHandler handler);
  // The new interval counts from now.
  void SetInterval(uint32_t ms);
  void Restart();
  void Unregister();
};
