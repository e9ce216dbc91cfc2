/*
 * Carries numbered events from any thread to the one that calls ProcessMessages. PostEvent queues
 * an item and returns; SendEvent blocks on the item's Done event, which the processing thread or
 * Close sets. The queue holds one reference to each item, and an item frees its parameter when it
 * goes, which is why a sender holds a second reference and clears the parameter first. QueueLock_
 * guards the queue and the closed flag, while handlers run outside it and may post to the same
 * list.
 */
#include "engine/tqThreadEventList.h"

#include <cassert>

#include "core/log/tqLog.h"

void EngineTrace(const String& text) {
  if (TLog* log = GetDebugLog()) log->Add(text);
}

TMessageItem::TMessageItem(uint32_t eventId, TEventParam param, bool withDone) : EventId(eventId), Param(param) {
  if (withDone) Done = MakeRef<TEvent>();
}

void TMessageItem::Cleanup() {
  // A sender has set Param to null by now, so what is freed here came from a post.
  TRefObject::Free(std::exchange(Param, nullptr));
  Done.reset();
  TRefObject::Cleanup();
}

TThreadEventList::TThreadEventList() : TPostEventList(1024, 1), QueueLock_(MakeRef<TSafeCriticalSection>()) {}

void TThreadEventList::Cleanup() {
  Close();
  TPostEventList::Cleanup();
}

bool TThreadEventList::IsClosed() {
  TScopedLock<TSafeCriticalSection> lock(*QueueLock_);
  return Closed_;
}

int32_t TThreadEventList::QueuedCount() {
  TScopedLock<TSafeCriticalSection> lock(*QueueLock_);
  return static_cast<int32_t>(Queue_.size());
}

void TThreadEventList::PostEvent(uint32_t eventId, TEventParam param) {
  auto* item = new TMessageItem(eventId, param, false);
  bool queued = false;
  {
    TScopedLock<TSafeCriticalSection> lock(*QueueLock_);
    if (!Closed_) {
      Queue_.push_back(item);
      queued = true;
    }
  }
  if (!queued) {
    TRefObject::Release(item);  // frees the parameter with it
    return;
  }
  // Outside the lock, so that the woken thread finds it free.
  Wake();
}

void TThreadEventList::SendEvent(uint32_t eventId, TEventParam param) {
  // Waiting for a queue that only this thread processes would never end.
  assert(Processor_.load() != std::this_thread::get_id() && "send to a queue processed by the sender");
  // Without the assert (NDEBUG) the event runs here, ahead of everything still queued, instead of
  // blocking for ever.
  if (Processor_.load() == std::this_thread::get_id()) {
    EngineTrace(u"TThreadEventList.SendEvent: sent by the processing thread, handled at once");
    Notify(this, eventId, param);
    return;
  }
  auto* item = new TMessageItem(eventId, param, true);
  TRefObject::AddRef(item);  // the sender's own reference
  bool queued = false;
  {
    TScopedLock<TSafeCriticalSection> lock(*QueueLock_);
    if (!Closed_) {
      Queue_.push_back(item);
      queued = true;
    }
  }
  if (queued) {
    Wake();
    item->Done->WaitFor(kWaitInfinite);
  } else {
    TRefObject::Release(item);  // the queue's reference that was never used
  }
  // Done is set only after the handler returned or after Close took the item off the queue, so the
  // other side no longer reads Param.
  item->Param = nullptr;  // the caller keeps its object
  TRefObject::Release(item);
}

bool TThreadEventList::ProcessMessages() {
  Processor_.store(std::this_thread::get_id());
  for (;;) {
    TMessageItem* item = nullptr;
    {
      // The lock is taken anew for each item, so events that a handler posts are still handled in
      // this call.
      TScopedLock<TSafeCriticalSection> lock(*QueueLock_);
      if (Queue_.empty()) break;
      item = Queue_.front();
      Queue_.pop_front();
    }
    try {
      Notify(this, item->EventId, item->Param);
    } catch (...) {
      // A waiting sender must be released whatever the handler did.
      LogSwallowedException(u"Handling a queued event", u"the event is dropped");
    }
    if (item->Done) item->Done->SetEvent();
    TRefObject::Release(item);
  }
  return false;
}

void TThreadEventList::Notify(TRefObject* sender, uint32_t eventId, TEventParam param) {
  bool handled = false;
  if (Handler) Handler(sender, eventId, param, handled);
  if (!handled) TEventList::Notify(sender, eventId, param);
}

void TThreadEventList::Close() {
  std::deque<TMessageItem*> items;
  {
    TScopedLock<TSafeCriticalSection> lock(*QueueLock_);
    if (Closed_) return;
    Closed_ = true;
    // An item that ProcessMessages has already taken out is not touched here and is finished
    // there.
    items.swap(Queue_);
    for (TMessageItem* item : items)
      if (item->Done) item->Done->SetEvent();
  }
  // A sender still holds its own reference: its parameter is cleared by it
  // before the item goes.
  for (TMessageItem* item : items) TRefObject::Release(item);
}
