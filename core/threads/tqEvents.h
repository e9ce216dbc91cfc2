// Single-threaded multicast events of the user interface. A TEvents list
// belongs to an object that raises events; TEventHandler objects register on
// any number of lists for event ids. Every registration is linked both into
// its list's bucket and into its handler's own chain, so releasing either side
// removes it from the other. Dispatch is safe against handlers that add or
// remove registrations or release the list meanwhile.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/base/SysObj.h"

class TEvents;

class TEventHandler : public TRefObject {
 public:
  // Receives an event; the base does nothing. Overrides call it first.
  virtual void HandleEvent(TRefObject* sender, uint32_t eventId, int64_t param) {}

 protected:
  // Removes every registration of the handler from every list, newest first.
  void Cleanup() override;

 private:
  friend class TEvents;
  // The newest registration: list (nil when none) and entry index.
  TEvents* ChainList_ = nullptr;
  int32_t ChainIndex_ = -1;
};

class TEvents : public TRefObject {
 public:
  // Event ids run from 0 to 0x7FFFFFFF; larger ones are not registered.
  static constexpr uint32_t kMaxEventId = 0x7FFFFFFF;

  TEvents(TRefObject* sender, int32_t bucketCount);

  void AddHandler(uint32_t eventId, TEventHandler* handler);
  void AddHandlers(std::initializer_list<uint32_t> eventIds, TEventHandler* handler);
  // The handler receives deliveredId instead of eventId.
  void AddHandlerMapped(uint32_t eventId, uint32_t deliveredId, TEventHandler* handler);
  // Removes the newest registration of the handler for the id.
  bool RemoveHandler(uint32_t eventId, TEventHandler* handler);
  // Removes every registration of the handler on this list.
  bool RemoveHandlerAll(TEventHandler* handler);
  // Delivers the event to the id's handlers, newest registration first; false
  // when none is registered. A handler's exception ends the dispatch and goes
  // to the caller.
  bool Notify(uint32_t eventId, int64_t param);
  // As Notify, with another sender for this one dispatch.
  bool NotifyFrom(TRefObject* sender, uint32_t eventId, int64_t param);

  TRefObject* Sender() const { return Sender_; }
  int32_t EntryCapacity() const { return static_cast<int32_t>(Entries_.size()); }
  // Number of registrations.
  int32_t Count() const { return Count_; }

 protected:
  // Called after registrations were added or removed.
  virtual void Changed() {}
  void Cleanup() override;

 private:
  friend class TEventHandler;
  static constexpr int32_t kFreeId = static_cast<int32_t>(0x80000001u);

  struct TLink {
    TEvents* List = nullptr;
    int32_t Index = -1;
  };
  struct TEntry {
    int32_t EventId = kFreeId;
    uint32_t DeliveredId = 0;
    TEventHandler* Handler = nullptr;
    int32_t BucketNext = -1;  // also the free list's link
    int32_t BucketPrev = -1;
    TLink ChainNext;  // the handler's next, older registration
    TLink ChainPrev;  // its previous, newer one (list nil at the chain head)
  };

  int32_t TakeEntry();
  int32_t& BucketHead(int32_t eventId) { return Buckets_[static_cast<uint32_t>(eventId) % Buckets_.size()]; }
  int32_t FindFirst(int32_t eventId);
  int32_t NextSameId(int32_t index) const;
  void Unlink(int32_t index, bool callChanged);
  static TEntry& EntryOf(const TLink& link) { return link.List->Entries_[link.Index]; }

  TRefObject* Sender_;
  std::vector<TEntry> Entries_;
  int32_t FreeHead_ = -1;
  std::vector<int32_t> Buckets_;  // entry index plus 1; 0 = empty
  int32_t Cursor_ = 0;            // entry index plus 1 of the dispatch's next entry
  bool CacheValid_ = false;
  int32_t CacheId_ = 0;
  int32_t CacheIndex_ = -1;
  int32_t Count_ = 0;
};
