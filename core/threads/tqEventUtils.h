// Notify chains: singly linked lists of items that observe events, newest
// first, each stamped with a process-wide serial. An event whose data is a
// TSilentData is not shown to them.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"

// The parameter of an event: nil or an object.
using TEventParam = TRefObject*;

class TNotifyItem : public TRefObject {
 public:
  // The next, older item of the chain.
  TNotifyItem* Next = nullptr;
  // Stamp of the moment the item joined its chain (the first item gets 1).
  uint32_t Serial = 0;
  virtual void Notify(uint32_t phase, uint32_t eventId, TEventParam data) = 0;
};

using TNotifyCallback = std::function<void(uint32_t phase, uint32_t eventId, TEventParam data)>;

class TCallbackNotifyItem : public TNotifyItem {
 public:
  TCallbackNotifyItem() = default;
  explicit TCallbackNotifyItem(TNotifyCallback callback) : Callback(std::move(callback)) {}
  TNotifyCallback Callback;
  void Notify(uint32_t phase, uint32_t eventId, TEventParam data) override {
    if (Callback) Callback(phase, eventId, data);
  }
};

// Marker data: events that carry it reach their handlers but no notify chain.
class TSilentData : public TRefObject {};

// Puts the item at the head of the chain with the next global serial. The
// chain holds no reference: the item's owner keeps it alive and removes it.
void AddNotifyItem(TNotifyItem* item, TNotifyItem*& chain);
// True when the item was in the chain and is unlinked now.
bool RemoveNotifyItem(TNotifyItem* item, TNotifyItem*& chain);
// False, and nobody is called, when first is nil or the data is a
// TSilentData; otherwise NotifyChainFrom and true.
bool NotifyChain(TNotifyItem* first, uint32_t phase, uint32_t eventId, TEventParam data);
// Notifies the item and every item behind it, the last of the chain first and
// this item last; every item is kept alive until its turn is over.
void NotifyChainFrom(TNotifyItem* item, uint32_t phase, uint32_t eventId, TEventParam data);
