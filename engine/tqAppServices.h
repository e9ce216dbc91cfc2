// What the show engine needs of the application object: its event queue
// (events posted from any thread are handled on the user-interface thread
// when the application processes its messages), a post monitor whose worker
// reports to the user-interface thread through that queue, the display's
// refresh rate and the load mode of long loads. The platform layer connects
// the queue to its message loop through the wake hook; until then (and
// headless) whoever runs the user-interface thread pumps it with
// AppProcessMessages.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/threads/tqMonitors.h"
#include "engine/tqThreadEventList.h"

// The application's event queue: a post/send event list whose events are
// carried out by the thread that processes it (the user-interface thread).
class TAppEventQueue : public TThreadEventList {
 public:
  TAppEventQueue();
  // Called on the posting thread after an event was queued; the platform's
  // message loop hooks its wake-up here.
  std::function<void()> WakeHook;
  // The id under which post monitors deliver their messages.
  uint32_t PostBoxEventId() const { return PostBoxEventId_; }

 protected:
  void Wake() override;

 private:
  uint32_t PostBoxEventId_ = 0;
};

// The process's queue, made on first use.
TAppEventQueue* GetAppQueue();
// Replaces the process's queue (a reference is taken; nil makes a fresh one
// on next use). The old one is closed, so events posted to it later are
// dropped. For tests and the platform layer.
void SetAppQueue(TAppEventQueue* queue);
// The application processes its pending messages: the installed hook, or
// the queue's own processing.
extern std::function<void()> AppProcessMessagesHook;
void AppProcessMessages();
// Whether the application is terminating (hook; false without one).
extern std::function<bool()> AppTerminatingHook;
bool AppTerminating();

// The display's refresh rate in Hz (the 3D engine's monitor information:
// 60 Hz headless).
int32_t GetDisplayRefreshRate();

// A monitor with a worker (started by Start) and a post box: messages posted
// by the worker reach HandleMessage on the user-interface thread. A message
// still queued when the monitor goes is dropped; the queue holds no
// reference to the monitor, so the monitor is never released on the
// user-interface thread by a late message.
class TAppPostMonitor : public TActiveMonitor {
 public:
  TAppPostMonitor();
  // Queues message id with the object (its reference passes on; released
  // when the message is dropped).
  void Post(uint32_t message, TRefObject* object);
  // Starts the worker on Run.
  bool StartWorker();

  // The token a queued message refers to; cleared when the monitor goes.
  struct TToken {
    std::mutex Lock;
    TAppPostMonitor* Target = nullptr;
  };

 protected:
  virtual void HandleMessage(uint32_t message, TRefObject* object) = 0;
  virtual void Run() = 0;
  // Waits for a message being handled, then makes later ones be dropped.
  void DetachMessages();
  // DetachMessages, then the monitor's clean-up.
  void Cleanup() override;

 private:
  friend class TAppEventQueue;
  std::shared_ptr<TToken> Token_;
};

// Load-progress mode of long loads: 2 while a show plays (the process asks
// for the high priority class), 0 otherwise (normal class). A refused raise
// (an unprivileged process) is logged once and otherwise ignored; only this
// process is ever changed.
void SetLoadMode(int32_t mode);
int32_t GetLoadMode();
