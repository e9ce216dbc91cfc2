// The command queue of the engine's worker threads: any thread posts a
// numbered event (handled later) or sends one (handled while the sender
// waits); the thread that owns the queue carries them out when it processes
// the queue. Events the queue's handler leaves unhandled go to the handlers
// registered for their id.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>

#include "core/base/SysObj.h"
#include "core/threads/tqEventList.h"
#include "core/threads/zqThreads2.h"

// A trace line of the engine's threads and music: the program's debug log,
// which discards it unless a program or test installed another log.
void EngineTrace(const String& text);

// One queued event. It owns its parameter; a sender clears it before the
// item goes, so that the sender keeps its object.
class TMessageItem : public TRefObject {
 public:
  TMessageItem(uint32_t eventId, TEventParam param, bool withDone);
  TRefPtr<TEvent> Done;  // only for a sent event
  uint32_t EventId = 0;
  TEventParam Param = nullptr;

 protected:
  void Cleanup() override;
};

class TThreadEventList : public TPostEventList {
 public:
  // (sender list, event id, parameter, handled).
  using THandler = std::function<void(TRefObject* sender, uint32_t eventId, TEventParam param, bool& handled)>;

  // 1,024 handler buckets, ids from 1, an open queue.
  TThreadEventList();

  // Set by the owner before other threads use the list.
  THandler Handler;

  // Closed: the parameter is freed at once. Otherwise queued; the queue owns
  // the parameter from now on.
  void PostEvent(uint32_t eventId, TEventParam param) override;
  // Closed: returns at once. Otherwise waits until the processing thread
  // handled the event or the list was closed; the parameter stays the
  // caller's. Never send from the thread that alone processes the list.
  void SendEvent(uint32_t eventId, TEventParam param) override;
  // Handles every queued event in order on the calling thread; false.
  bool ProcessMessages();
  // The handler; unless it marks the event handled, the registered handlers
  // of the id.
  void Notify(TRefObject* sender, uint32_t eventId, TEventParam param) override;
  // Releases every waiting sender, frees the queued items; closed for good.
  void Close();
  bool IsClosed();
  // Forgets which thread processed the list (a new owner thread is about to
  // take over).
  void ResetProcessor() { Processor_.store(std::thread::id()); }
  // Number of queued items (tests).
  int32_t QueuedCount();

 protected:
  void Cleanup() override;
  // Called after an item was queued; the owner may wake its thread.
  virtual void Wake() {}

 private:
  TRefPtr<TSafeCriticalSection> QueueLock_;
  std::deque<TMessageItem*> Queue_;  // one reference each
  bool Closed_ = false;
  // The thread that processed the list last; a send from it would wait for
  // itself.
  std::atomic<std::thread::id> Processor_{};
};
