// Posting from worker threads: the postman carries messages from any thread
// to the user-interface thread over the application's event queue. A worker
// gets a post box bound to a handler; it posts (asynchronously) or sends
// (waits until handled) a message number with an optional parameter object,
// and the handler runs on the user-interface thread. Messages from one
// thread arrive in the order they were posted or sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/threads/tqEventUtils.h"
#include "core/threads/tqMonitors.h"

class TAppPostman;

class TAppPostBox : public TPostBox {
 public:
  using THandler = std::function<void(uint32_t message, TRefObject* param)>;

  TAppPostBox(TAppPostman* postman, THandler handler);
  // Any thread: returns after the user-interface thread handled the message
  // (at once on that thread); the result is whether it was handled. The
  // parameter stays the caller's... until this returns: it is released then.
  // A closed box's message reaches no handler and counts as handled.
  bool Send(uint32_t message, TRefObject* param);
  // The handler, nil once the box is closed.
  THandler Handler();
  // Returns once no delivery to this box is running (except on the thread
  // that runs one).
  void WaitIdle();

 protected:
  bool DoPost(uint32_t message, TRefObject* param) override;
  void DoClose() override;
  bool DoSend(uint32_t message, TRefObject* param) override { return Send(message, param); }
  void Cleanup() override;

 private:
  friend class TAppPostman;
  TRefPtr<TAppPostman> Postman_;
  std::mutex HandlerLock_;
  THandler Handler_;
  // Held while the handler runs, so that an owner going on another thread
  // waits for it.
  std::recursive_mutex DeliverLock_;
};

class TAppPostman : public TMonitor {
 public:
  // One message on its way; it owns its parameter and holds its box.
  class TMessageItem : public TRefObject {
   public:
    bool Handled = false;
    uint32_t Msg = 0;
    TRefObject* Param = nullptr;
    TRefPtr<TAppPostBox> Box;
    TAppPostman* Postman = nullptr;

   protected:
    void Cleanup() override;
  };

  // A new box (the caller owns the reference).
  TAppPostBox* CreatePostBox(TAppPostBox::THandler handler);
  // Messages posted and not delivered yet.
  int32_t PendingCount();
  // The application event id the messages travel under (0 before the
  // first).
  uint32_t EventId();

 protected:
  void Cleanup() override;

 private:
  friend class TAppPostBox;
  friend class TPostmanEventNotifier;
  // Hands the item (its reference) to the application; false (the item
  // still the caller's) when refused.
  bool PostItem(TMessageItem* item);
  // Has the user-interface thread deliver the item; the item stays the
  // caller's. False when refused.
  bool SendItem(TMessageItem* item);
  // The application's handler of EventId (user-interface thread).
  void DeliverMessage(TRefObject* sender, uint32_t eventId, TEventParam param);
  // Caller holds the lock: the event id registered with the current
  // application.
  uint32_t EnsureEventId(class TApplication* app);
  void Forget(TMessageItem* item);

  TNotifyItem* Notifiers_ = nullptr;
  std::vector<TMessageItem*> Pending_;  // not held
  uint32_t EventId_ = 0;
  uint64_t EventOwner_ = 0;  // the serial of the application it belongs to
};

// The process's postman, made on first use.
TAppPostman* Postman();

// Sees every delivered message: kind 0 with the item before the box's
// handler runs, kind 1 after it. Linked into the postman's chain while it
// lives (made and released on the user-interface thread).
class TPostmanEventNotifier : public TCallbackNotifyItem {
 public:
  TPostmanEventNotifier(TAppPostman* postman, TNotifyCallback callback);

 protected:
  void Cleanup() override;

 private:
  TRefPtr<TAppPostman> Postman_;
};

// The base of workers that report to the user-interface thread: an active
// monitor with one post box whose handler is the monitor's HandleMessage.
// The worker starts with Start (not from the constructor: the worker's body
// is a virtual of the class still being built).
class TAppPostMonitor : public TActiveMonitor {
 public:
  TAppPostMonitor();
  TAppPostBox* PostBox() const { return PostBox_.get(); }
  // Closes the box (nothing posted later is accepted or delivered), then
  // sets the stop flag.
  void Terminate() override;
  // Starts the worker with Execute.
  virtual bool Start();

 protected:
  // On the user-interface thread.
  virtual void HandleMessage(uint32_t message, TRefObject* param) = 0;
  // The worker's body, on the worker thread.
  virtual void Execute() = 0;
  // Closes the box and waits for a delivery to it that runs on another
  // thread: afterwards no message reaches HandleMessage.
  void DetachMessages();
  // On the worker: returns once Due has come or the monitor was terminated
  // (a Terminate that takes the monitor wakes it), without the monitor.
  void WaitUntilOrTerminated(std::chrono::steady_clock::time_point Due);
  void Cleanup() override;

 private:
  TRefPtr<TAppPostBox> PostBox_;
};

// Terminate, wait until the worker finished, then free the monitor.
void TerminateAndFree(TAppPostMonitor*& monitor);
