// Thread-safe event lists: handler methods keyed by a 32-bit event id.
// TEventList dispatches at once on the calling thread; TPostEventListEx adds a
// queue through which any thread posts an event (handled later on the list's
// owner thread) or sends it (handled on the owner thread while the sender
// waits). How the owner thread is woken is left to the owner (WakeOwner).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "core/threads/tqEventUtils.h"
#include "core/threads/zqThreads2.h"

// A handler method: an object and one of its members, or a function with an
// identity of the caller's choice. Two methods are equal when they name the
// same object and the same member (or identity and function kind).
class TEventMethod {
 public:
  using TFunction = std::function<void(TRefObject* sender, uint32_t eventId, TEventParam param)>;

  TEventMethod() = default;
  template <class C>
  TEventMethod(C* object, void (C::*member)(TRefObject*, uint32_t, TEventParam)) : Object_(object) {
    static_assert(sizeof(member) <= sizeof(Code_));
    std::memcpy(Code_, &member, sizeof(member));
    Invoke_ = &InvokeMember<C>;
  }
  // A function whose identity (for removal) is the given pointer.
  TEventMethod(const void* identity, TFunction function)
      : Object_(const_cast<void*>(identity)), Function_(std::move(function)) {}

  explicit operator bool() const { return Invoke_ || Function_; }
  void operator()(TRefObject* sender, uint32_t eventId, TEventParam param) const {
    if (Invoke_)
      Invoke_(Object_, Code_, sender, eventId, param);
    else if (Function_)
      Function_(sender, eventId, param);
  }
  friend bool operator==(const TEventMethod& a, const TEventMethod& b) {
    return a.Object_ == b.Object_ && a.Invoke_ == b.Invoke_ && std::memcmp(a.Code_, b.Code_, sizeof a.Code_) == 0 &&
           static_cast<bool>(a.Function_) == static_cast<bool>(b.Function_);
  }

 private:
  using TInvoke = void (*)(void*, const unsigned char*, TRefObject*, uint32_t, TEventParam);
  template <class C>
  static void InvokeMember(void* object, const unsigned char* code, TRefObject* sender, uint32_t id,
                           TEventParam param) {
    void (C::*member)(TRefObject*, uint32_t, TEventParam);
    std::memcpy(&member, code, sizeof(member));
    (static_cast<C*>(object)->*member)(sender, id, param);
  }

  void* Object_ = nullptr;
  unsigned char Code_[2 * sizeof(void*)] = {};
  TInvoke Invoke_ = nullptr;
  TFunction Function_;
};

// One handler entry of a bucket.
class TEventListItem : public TRefObject {
 public:
  TEventListItem(uint32_t id, TEventMethod method) : EventId(id), Method(std::move(method)) {}
  TEventListItem* Next = nullptr;
  uint32_t EventId;
  TEventMethod Method;
  // Set when the list dropped the entry; a dispatch that still holds it then
  // skips it.
  std::atomic<bool> Removed{false};
};

class TCustomEventList : public TRefObject {
 public:
  virtual uint32_t AllocateId() = 0;
  virtual void AddHandler(uint32_t eventId, const TEventMethod& method) = 0;
  virtual void RemoveHandler(uint32_t eventId, const TEventMethod& method) = 0;
  virtual void Notify(TRefObject* sender, uint32_t eventId, TEventParam param) = 0;
  // A new id with the method as its handler.
  uint32_t RegisterHandler(const TEventMethod& method);
};

class TEventList : public TCustomEventList {
 public:
  // The bucket count is clamped to 1..4,096; ids are allocated from firstId.
  TEventList(int32_t bucketCount, uint32_t firstId);

  // The most recently freed id, else the next new one.
  uint32_t AllocateId() override;
  // The caller's promise that no handler is left on the id.
  virtual void FreeId(uint32_t eventId);
  // Adds an entry at the head of the id's bucket; a method added twice is
  // called twice.
  void AddHandler(uint32_t eventId, const TEventMethod& method) override;
  // Removes the newest entry of the id with that method; nothing when none.
  void RemoveHandler(uint32_t eventId, const TEventMethod& method) override;
  // Calls the id's handlers on this thread, oldest registration first, none of
  // them with the list's lock held. A handler's exception goes to the caller.
  void Notify(TRefObject* sender, uint32_t eventId, TEventParam param) override;
  // Drops every entry.
  virtual void Clear();

  int32_t BucketCount() const { return BucketCount_; }
  // Length of the bucket array (it grows to the highest bucket in use).
  int32_t BucketArrayLength();

 protected:
  void Cleanup() override;
  // Caller holds the lock.
  TEventListItem* GetBucket(uint32_t eventId) const;
  void SetBucket(uint32_t eventId, TEventListItem* entry);

 private:
  uint32_t BucketIndex(uint32_t eventId) const { return eventId % static_cast<uint32_t>(BucketCount_); }

  std::vector<TEventListItem*> Buckets_;
  TRefPtr<TCriticalSection> Lock_;
  int32_t BucketCount_;
  TRefPtr<TInterlockedCounter> Ids_;
  std::vector<uint32_t> FreeIds_;
};

class TPostEventList : public TEventList {
 public:
  using TEventList::TEventList;
  // Queues the event for the owner thread; the parameter object belongs to
  // the list from now on, whatever happens.
  virtual void PostEvent(uint32_t eventId, TEventParam param) = 0;
  // Has the owner thread handle the event and returns after it did; the
  // parameter stays the caller's.
  virtual void SendEvent(uint32_t eventId, TEventParam param) = 0;
};

// One queued event.
class TEventItem : public TRefObject {
 public:
  uint32_t Serial = 0;
  uint32_t EventId = 0;
  TEventParam Param = nullptr;
  TEvent* Done = nullptr;  // set for a sent event
  TEventItem* Next = nullptr;
};

class TPostEventListEx;

// A notify item in the chain of a post event list, observing every processed
// event; its release unlinks it.
class TEventNotifier : public TCallbackNotifyItem {
 public:
  using TCallbackNotifyItem::TCallbackNotifyItem;
  TPostEventListEx* List = nullptr;

 protected:
  void Cleanup() override;
};

class TPostEventListEx : public TPostEventList {
 public:
  TPostEventListEx(int32_t bucketCount, uint32_t firstId);

  void PostEvent(uint32_t eventId, TEventParam param) override;
  void SendEvent(uint32_t eventId, TEventParam param) override;
  // True on the thread that handles the queued events (the main thread unless
  // overridden).
  virtual bool IsOwnerThread();
  // Takes the queued event with that serial and delivers it; false when no
  // event has it. Called on the owner thread. Handler exceptions are
  // swallowed, so a waiting sender is always released.
  bool ProcessEvent(uint32_t serial);
  void ProcessAllEvents();
  // Unlinks the queued item with that serial; the caller owns it then.
  TEventItem* TakeEvent(uint32_t serial);
  // The number of events waiting in the queue.
  int32_t QueuedCount();

  // A new notifier in this list's chain (owner thread only); its release
  // unlinks it.
  TRefPtr<TEventNotifier> AddEventNotifier(TNotifyCallback callback);
  void RemoveEventNotifier(TEventNotifier* notifier);

  uint32_t DispatchDepth() const { return DispatchDepth_; }
  uint32_t CurrentEventId() const { return CurrentEventId_; }

 protected:
  // The owner's wake-up: must arrange that ProcessEvent(serial) runs later on
  // the owner thread and return true, or return false when the owner refuses
  // (it is closing).
  virtual bool WakeOwner(uint32_t serial) = 0;
  void Cleanup() override;
  // The serial the next queued event gets (0 to 0x7FFFFFFF).
  void SetNextSerial(int32_t serial);

 private:
  // Queues a new item; the result is its serial.
  uint32_t Queue(uint32_t eventId, TEventParam param, TEvent* done);
  static void FreeItem(TEventItem* item);

  TRefPtr<TCriticalSection> QueueLock_;
  TRefPtr<TSafeCriticalSection> SendLock_;
  TRefPtr<TEvent> SendDone_;
  int32_t NextSerial_ = 0;
  TEventItem* Head_ = nullptr;
  TEventItem* Tail_ = nullptr;
  TNotifyItem* NotifyChain_ = nullptr;
  uint32_t DispatchDepth_ = 0;
  uint32_t CurrentEventId_ = 0;
  int64_t ChainMark_ = -1;
};
