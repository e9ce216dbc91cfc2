#include "core/threads/tqEventList.h"
#include "core/log/tqLog.h"

#include <algorithm>

uint32_t TCustomEventList::RegisterHandler(const TEventMethod& method) {
  uint32_t id = AllocateId();
  AddHandler(id, method);
  return id;
}

// ---- TEventList ----

TEventList::TEventList(int32_t bucketCount, uint32_t firstId)
    : Lock_(MakeRef<TCriticalSection>()),
      BucketCount_(std::clamp(bucketCount, 1, 4096)),
      Ids_(MakeRef<TInterlockedCounter>(static_cast<int32_t>(firstId - 1))) {
  FreeIds_.reserve(8);
}

uint32_t TEventList::AllocateId() {
  {
    TScopedLock<TCriticalSection> g(*Lock_);
    if (!FreeIds_.empty()) {
      uint32_t id = FreeIds_.back();
      FreeIds_.pop_back();
      return id;
    }
  }
  return static_cast<uint32_t>(Ids_->Increment());
}

void TEventList::FreeId(uint32_t eventId) {
  TScopedLock<TCriticalSection> g(*Lock_);
  FreeIds_.push_back(eventId);
}

TEventListItem* TEventList::GetBucket(uint32_t eventId) const {
  uint32_t i = BucketIndex(eventId);
  return i < Buckets_.size() ? Buckets_[i] : nullptr;
}

void TEventList::SetBucket(uint32_t eventId, TEventListItem* entry) {
  uint32_t i = BucketIndex(eventId);
  if (i >= Buckets_.size()) Buckets_.resize(i + 1, nullptr);
  Buckets_[i] = entry;
}

int32_t TEventList::BucketArrayLength() {
  TScopedLock<TCriticalSection> g(*Lock_);
  return static_cast<int32_t>(Buckets_.size());
}

void TEventList::AddHandler(uint32_t eventId, const TEventMethod& method) {
  auto* entry = new TEventListItem(eventId, method);
  TScopedLock<TCriticalSection> g(*Lock_);
  entry->Next = GetBucket(eventId);
  SetBucket(eventId, entry);
}

void TEventList::RemoveHandler(uint32_t eventId, const TEventMethod& method) {
  TEventListItem* found = nullptr;
  {
    TScopedLock<TCriticalSection> g(*Lock_);
    const uint32_t index = BucketIndex(eventId);
    if (index >= Buckets_.size()) return;
    for (TEventListItem** link = &Buckets_[index]; *link; link = &(*link)->Next) {
      TEventListItem* e = *link;
      if (e->EventId == eventId && e->Method == method) {
        *link = e->Next;
        e->Next = nullptr;
        e->Removed = true;
        found = e;
        break;
      }
    }
    if (!found) return;
    // The last bucket of the array went empty: the array gets one shorter.
    if (!Buckets_[index] && index + 1 == Buckets_.size()) Buckets_.pop_back();
  }
  TRefObject::Release(found);
}

void TEventList::Notify(TRefObject* sender, uint32_t eventId, TEventParam param) {
  // The handlers are fixed under the lock at the moment of the event, each
  // entry held; none is called with the lock held.
  std::vector<TEventListItem*> entries;
  {
    TScopedLock<TCriticalSection> g(*Lock_);
    for (TEventListItem* e = GetBucket(eventId); e; e = e->Next) {
      if (e->EventId != eventId) continue;
      TRefObject::AddRef(e);
      entries.push_back(e);
    }
  }
  // Oldest registration first: the bucket holds the newest at its head.
  size_t next = entries.size();
  try {
    while (next > 0) {
      TEventListItem* e = entries[--next];
      if (!e->Removed) e->Method(sender, eventId, param);
      TRefObject::Release(e);
    }
  } catch (...) {
    for (size_t k = 0; k <= next && k < entries.size(); ++k) TRefObject::Release(entries[k]);
    throw;
  }
}

void TEventList::Clear() {
  std::vector<TEventListItem*> dropped;
  {
    TScopedLock<TCriticalSection> g(*Lock_);
    for (TEventListItem* head : Buckets_) {
      for (TEventListItem* e = head; e;) {
        TEventListItem* next = e->Next;
        e->Next = nullptr;
        e->Removed = true;
        dropped.push_back(e);
        e = next;
      }
    }
    Buckets_.clear();
  }
  for (TEventListItem* e : dropped) TRefObject::Release(e);
}

void TEventList::Cleanup() {
  Clear();
  Lock_.reset();
  Ids_.reset();
  TCustomEventList::Cleanup();
}

// ---- TEventNotifier ----

void TEventNotifier::Cleanup() {
  if (List) List->RemoveEventNotifier(this);
  TCallbackNotifyItem::Cleanup();
}

// ---- TPostEventListEx ----

namespace {

// A reference that keeps the list for the length of a call, unless the list is
// being cleaned up already (an owner drains its queue in its clean-up): taking
// one then would clean it up a second time when it is dropped.
TRefPtr<TPostEventListEx> HoldWhileAlive(TPostEventListEx* list) {
  return list->RefCount() > 0 ? TRefPtr<TPostEventListEx>::Share(list) : TRefPtr<TPostEventListEx>();
}

}  // namespace

TPostEventListEx::TPostEventListEx(int32_t bucketCount, uint32_t firstId)
    : TPostEventList(bucketCount, firstId),
      QueueLock_(MakeRef<TCriticalSection>()),
      SendLock_(MakeRef<TSafeCriticalSection>()),
      SendDone_(MakeRef<TEvent>()) {}

bool TPostEventListEx::IsOwnerThread() { return IsMainThread(); }

void TPostEventListEx::SetNextSerial(int32_t serial) {
  TScopedLock<TCriticalSection> g(*QueueLock_);
  NextSerial_ = serial < 0 ? 0 : serial;
}

uint32_t TPostEventListEx::Queue(uint32_t eventId, TEventParam param, TEvent* done) {
  auto* item = new TEventItem;
  item->EventId = eventId;
  item->Param = param;
  item->Done = done;  // attached before the item becomes visible
  TScopedLock<TCriticalSection> g(*QueueLock_);
  item->Serial = static_cast<uint32_t>(NextSerial_);
  NextSerial_ = NextSerial_ == 0x7FFFFFFF ? 0 : NextSerial_ + 1;
  if (done) {
    // A sent event goes ahead of everything queued.
    item->Next = Head_;
    Head_ = item;
    if (!Tail_) Tail_ = item;
  } else {
    if (Tail_)
      Tail_->Next = item;
    else
      Head_ = item;
    Tail_ = item;
  }
  // The serial, not the item: once the lock is left the owner may take and
  // free the item at any moment.
  return item->Serial;
}

TEventItem* TPostEventListEx::TakeEvent(uint32_t serial) {
  TScopedLock<TCriticalSection> g(*QueueLock_);
  TEventItem* prev = nullptr;
  for (TEventItem* i = Head_; i; prev = i, i = i->Next) {
    if (i->Serial != serial) continue;
    if (prev)
      prev->Next = i->Next;
    else
      Head_ = i->Next;
    if (Tail_ == i) Tail_ = prev;
    i->Next = nullptr;
    return i;
  }
  return nullptr;
}

int32_t TPostEventListEx::QueuedCount() {
  TScopedLock<TCriticalSection> g(*QueueLock_);
  int32_t n = 0;
  for (TEventItem* i = Head_; i; i = i->Next) ++n;
  return n;
}

void TPostEventListEx::FreeItem(TEventItem* item) {
  TRefObject::Free(item->Param);
  TRefObject::Free(item);
}

void TPostEventListEx::PostEvent(uint32_t eventId, TEventParam param) {
  // Kept alive while a worker posts, also when its owner lets go meanwhile.
  TRefPtr<TPostEventListEx> self = HoldWhileAlive(this);
  const uint32_t serial = Queue(eventId, param, nullptr);
  if (WakeOwner(serial)) return;
  // Refused: the event is dropped with its parameter (unless the owner took
  // it meanwhile).
  if (TEventItem* item = TakeEvent(serial)) FreeItem(item);
}

void TPostEventListEx::SendEvent(uint32_t eventId, TEventParam param) {
  if (IsOwnerThread()) {
    Notify(this, eventId, param);
    return;
  }
  TRefPtr<TPostEventListEx> self = HoldWhileAlive(this);
  SendLock_->Enter();  // one waiting sender at a time: the done event is shared
  SendDone_->ResetEvent();
  const uint32_t serial = Queue(eventId, param, SendDone_.get());
  if (WakeOwner(serial)) {
    SendDone_->WaitFor(kWaitInfinite);
  } else if (TEventItem* item = TakeEvent(serial)) {
    item->Param = nullptr;  // stays the sender's
    FreeItem(item);
  } else {
    // Refused, but the owner took the event already (it drains its queue
    // while closing): it delivers it and signals the done event, which the
    // parameter and the next sender must not run ahead of.
    SendDone_->WaitFor(kWaitInfinite);
  }
  SendLock_->Leave();
}

bool TPostEventListEx::ProcessEvent(uint32_t serial) {
  TEventItem* item = TakeEvent(serial);
  if (!item) return false;
  TRefPtr<TPostEventListEx> self = HoldWhileAlive(this);
  const uint32_t savedDepth = DispatchDepth_;
  const uint32_t savedId = CurrentEventId_;
  const int64_t savedMark = ChainMark_;
  // Observers' exceptions are swallowed like the handlers': the event always
  // completes and a waiting sender is always released.
  ChainMark_ = -1;
  if (NotifyChain_) {
    const uint32_t headSerial = NotifyChain_->Serial;
    try {
      if (NotifyChain(NotifyChain_, 0, item->EventId, item->Param)) ChainMark_ = headSerial;
    } catch (...) {
      LogSwallowedException(u"Notifying an event's observers", u"the event completes and its sender is released");
    }
  }
  CurrentEventId_ = item->EventId;
  ++DispatchDepth_;
  try {
    Notify(this, item->EventId, item->Param);
  } catch (...) {
    LogSwallowedException(u"Handling a posted event", u"the event completes and its sender is released");
  }
  if (ChainMark_ >= 0) {
    // Items added during the dispatch are newer than the mark: skipped.
    TNotifyItem* from = NotifyChain_;
    while (from && static_cast<int64_t>(from->Serial) > ChainMark_) from = from->Next;
    try {
      if (from) NotifyChain(from, 1, item->EventId, nullptr);
    } catch (...) {
      LogSwallowedException(u"Notifying an event's observers", u"the event completes and its sender is released");
    }
  }
  DispatchDepth_ = savedDepth;
  CurrentEventId_ = savedId;
  ChainMark_ = savedMark;
  if (item->Done) {
    item->Param = nullptr;  // stays the sender's
    item->Done->SetEvent();
  }
  FreeItem(item);
  return true;
}

void TPostEventListEx::ProcessAllEvents() {
  for (;;) {
    uint32_t serial;
    {
      TScopedLock<TCriticalSection> g(*QueueLock_);
      if (!Head_) return;
      serial = Head_->Serial;
    }
    ProcessEvent(serial);
  }
}

TRefPtr<TEventNotifier> TPostEventListEx::AddEventNotifier(TNotifyCallback callback) {
  TRefPtr<TEventNotifier> n = MakeRef<TEventNotifier>(std::move(callback));
  n->List = this;
  AddNotifyItem(n.get(), NotifyChain_);
  return n;
}

void TPostEventListEx::RemoveEventNotifier(TEventNotifier* notifier) {
  if (!notifier || notifier->List != this) return;
  RemoveNotifyItem(notifier, NotifyChain_);
  notifier->List = nullptr;
}

void TPostEventListEx::Cleanup() {
  // No sender is inside any more: each holds a reference while it sends.
  SendLock_->Enter();
  SendLock_->Leave();
  // Events the owner did not drain are not delivered; their parameters are
  // released and a sender still waiting (none should be) is let go.
  for (;;) {
    TEventItem* item;
    {
      TScopedLock<TCriticalSection> g(*QueueLock_);
      item = Head_;
      if (!item) break;
      Head_ = item->Next;
      if (!Head_) Tail_ = nullptr;
    }
    if (item->Done) {
      item->Param = nullptr;
      item->Done->SetEvent();
    }
    FreeItem(item);
  }
  for (TNotifyItem* i = NotifyChain_; i;) {
    TNotifyItem* next = i->Next;
    i->Next = nullptr;
    if (auto* n = dynamic_cast<TEventNotifier*>(i)) n->List = nullptr;
    i = next;
  }
  NotifyChain_ = nullptr;
  SendDone_.reset();
  SendLock_.reset();
  QueueLock_.reset();
  TPostEventList::Cleanup();
}
