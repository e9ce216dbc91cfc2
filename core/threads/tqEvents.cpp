#include "core/threads/tqEvents.h"

// ---- TEventHandler ----

void TEventHandler::Cleanup() {
  while (ChainList_) ChainList_->Unlink(ChainIndex_, true);
  TRefObject::Cleanup();
}

// ---- TEvents ----

TEvents::TEvents(TRefObject* sender, int32_t bucketCount)
    : Sender_(sender), Buckets_(static_cast<size_t>(bucketCount < 1 ? 1 : bucketCount), 0) {}

int32_t TEvents::TakeEntry() {
  if (FreeHead_ < 0) {
    const int32_t old = static_cast<int32_t>(Entries_.size());
    const int32_t grown = old == 0 ? 4 : old * 2;
    Entries_.resize(static_cast<size_t>(grown));
    // New entries join the free list in ascending order.
    for (int32_t i = grown - 1; i >= old; --i) {
      Entries_[i].EventId = kFreeId;
      Entries_[i].BucketNext = FreeHead_;
      FreeHead_ = i;
    }
  }
  const int32_t index = FreeHead_;
  FreeHead_ = Entries_[index].BucketNext;
  return index;
}

void TEvents::AddHandler(uint32_t eventId, TEventHandler* handler) { AddHandlerMapped(eventId, eventId, handler); }

void TEvents::AddHandlers(std::initializer_list<uint32_t> eventIds, TEventHandler* handler) {
  for (uint32_t id : eventIds) AddHandler(id, handler);
}

void TEvents::AddHandlerMapped(uint32_t eventId, uint32_t deliveredId, TEventHandler* handler) {
  if (!handler || eventId > kMaxEventId) return;
  const int32_t id = static_cast<int32_t>(eventId);
  const int32_t index = TakeEntry();
  TEntry& e = Entries_[index];
  e.EventId = id;
  e.DeliveredId = deliveredId;
  e.Handler = handler;
  // Head of the id's bucket.
  int32_t& head = BucketHead(id);
  e.BucketPrev = -1;
  e.BucketNext = head - 1;
  if (e.BucketNext >= 0) Entries_[e.BucketNext].BucketPrev = index;
  head = index + 1;
  if (CacheValid_ && CacheId_ == id) CacheValid_ = false;
  // Head of the handler's chain.
  e.ChainPrev = TLink();
  e.ChainNext = TLink{handler->ChainList_, handler->ChainIndex_};
  if (e.ChainNext.List) EntryOf(e.ChainNext).ChainPrev = TLink{this, index};
  handler->ChainList_ = this;
  handler->ChainIndex_ = index;
  ++Count_;
  Changed();
}

int32_t TEvents::FindFirst(int32_t eventId) {
  if (CacheValid_ && CacheId_ == eventId) return CacheIndex_;
  int32_t i = BucketHead(eventId) - 1;
  while (i >= 0 && Entries_[i].EventId != eventId) i = Entries_[i].BucketNext;
  CacheValid_ = true;  // a miss is cached too
  CacheId_ = eventId;
  CacheIndex_ = i;
  return i;
}

int32_t TEvents::NextSameId(int32_t index) const {
  const int32_t id = Entries_[index].EventId;
  int32_t i = Entries_[index].BucketNext;
  while (i >= 0 && Entries_[i].EventId != id) i = Entries_[i].BucketNext;
  return i;
}

void TEvents::Unlink(int32_t index, bool callChanged) {
  TEntry& e = Entries_[index];
  if (CacheValid_ && CacheIndex_ == index) CacheValid_ = false;
  // A dispatch about to visit this entry goes on with the next one of its id.
  if (Cursor_ == index + 1) Cursor_ = NextSameId(index) + 1;
  // Out of the bucket.
  if (e.BucketPrev >= 0)
    Entries_[e.BucketPrev].BucketNext = e.BucketNext;
  else
    BucketHead(e.EventId) = e.BucketNext + 1;
  if (e.BucketNext >= 0) Entries_[e.BucketNext].BucketPrev = e.BucketPrev;
  // Out of the handler's chain, whichever lists its neighbours are in.
  if (e.ChainPrev.List) {
    EntryOf(e.ChainPrev).ChainNext = e.ChainNext;
  } else if (e.Handler) {
    e.Handler->ChainList_ = e.ChainNext.List;
    e.Handler->ChainIndex_ = e.ChainNext.Index;
  }
  if (e.ChainNext.List) EntryOf(e.ChainNext).ChainPrev = e.ChainPrev;
  // Free.
  e.EventId = kFreeId;
  e.Handler = nullptr;
  e.ChainNext = TLink();
  e.ChainPrev = TLink();
  e.BucketPrev = -1;
  e.BucketNext = FreeHead_;
  FreeHead_ = index;
  --Count_;
  if (callChanged) Changed();
}

bool TEvents::RemoveHandler(uint32_t eventId, TEventHandler* handler) {
  if (!handler || eventId > kMaxEventId) return false;
  const int32_t id = static_cast<int32_t>(eventId);
  for (int32_t i = BucketHead(id) - 1; i >= 0; i = Entries_[i].BucketNext) {
    if (Entries_[i].EventId == id && Entries_[i].Handler == handler) {
      Unlink(i, true);
      return true;
    }
  }
  return false;
}

bool TEvents::RemoveHandlerAll(TEventHandler* handler) {
  if (!handler) return false;
  bool any = false;
  TLink link{handler->ChainList_, handler->ChainIndex_};
  while (link.List) {
    const TLink next = EntryOf(link).ChainNext;
    if (link.List == this) {
      Unlink(link.Index, false);
      any = true;
    }
    link = next;
  }
  if (any) Changed();
  return any;
}

bool TEvents::Notify(uint32_t eventId, int64_t param) {
  if (eventId > kMaxEventId) return false;
  const int32_t id = static_cast<int32_t>(eventId);
  int32_t current = FindFirst(id);
  if (current < 0) return false;
  // A dispatch already running on this list (this one is nested in it).
  const int32_t outerCursor = Cursor_;
  const int32_t outerId = outerCursor > 0 ? Entries_[outerCursor - 1].EventId : kFreeId;
  // A handler may release the list's owner: the list stays until we are done.
  const bool held = RefCount() > 0;
  if (held) TRefObject::AddRef(this);
  struct TRestore {
    TEvents* Self;
    int32_t OuterCursor, OuterId;
    bool Held;
    ~TRestore() {
      // The outer dispatch goes on only when the entry it was about to visit
      // still holds its id; otherwise it ends.
      if (OuterCursor > 0 && Self->Entries_[OuterCursor - 1].EventId == OuterId)
        Self->Cursor_ = OuterCursor;
      else
        Self->Cursor_ = 0;
      if (Held) TRefObject::Release(Self);
    }
  } restore{this, outerCursor, outerId, held};
  const int32_t tableSize = static_cast<int32_t>(Entries_.size());
  while (current >= 0 && current < tableSize) {
    Cursor_ = NextSameId(current) + 1;
    const TEntry& e = Entries_[current];
    if (e.EventId == id) e.Handler->HandleEvent(Sender_, e.DeliveredId, param);
    current = Cursor_ - 1;
  }
  return true;
}

bool TEvents::NotifyFrom(TRefObject* sender, uint32_t eventId, int64_t param) {
  // A handler may release the list: it stays until its own sender is back.
  struct TSenderScope {
    TEvents* Self;
    TRefObject* Saved;
    bool Held;
    ~TSenderScope() {
      Self->Sender_ = Saved;
      if (Held) TRefObject::Release(Self);
    }
  } scope{this, Sender_, RefCount() > 0};
  if (scope.Held) TRefObject::AddRef(this);
  Sender_ = sender;
  return Notify(eventId, param);
}

void TEvents::Cleanup() {
  for (int32_t i = 0; i < static_cast<int32_t>(Entries_.size()); ++i)
    if (Entries_[i].EventId != kFreeId) Unlink(i, false);
  TRefObject::Cleanup();
}
