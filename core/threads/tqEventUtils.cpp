#include "core/threads/tqEventUtils.h"

#include <atomic>
#include <vector>

namespace {

std::atomic<uint32_t> NotifySerial{0};

}  // namespace

void AddNotifyItem(TNotifyItem* item, TNotifyItem*& chain) {
  if (!item) return;
  item->Next = chain;
  item->Serial = NotifySerial.fetch_add(1) + 1;
  chain = item;
}

bool RemoveNotifyItem(TNotifyItem* item, TNotifyItem*& chain) {
  if (!item) return false;
  for (TNotifyItem** link = &chain; *link; link = &(*link)->Next) {
    if (*link == item) {
      *link = item->Next;
      item->Next = nullptr;
      return true;
    }
  }
  return false;
}

bool NotifyChain(TNotifyItem* first, uint32_t phase, uint32_t eventId, TEventParam data) {
  if (!first || dynamic_cast<TSilentData*>(data)) return false;
  NotifyChainFrom(first, phase, eventId, data);
  return true;
}

void NotifyChainFrom(TNotifyItem* item, uint32_t phase, uint32_t eventId, TEventParam data) {
  // The set of items is fixed before the first call, each held until its turn.
  std::vector<TNotifyItem*> items;
  for (TNotifyItem* i = item; i; i = i->Next) {
    TRefObject::AddRef(i);
    items.push_back(i);
  }
  size_t next = items.size();
  try {
    while (next > 0) {
      TNotifyItem* i = items[--next];
      i->Notify(phase, eventId, data);
      TRefObject::Release(i);
    }
  } catch (...) {
    // The item that raised and every item whose turn did not come.
    for (size_t k = 0; k <= next && k < items.size(); ++k) TRefObject::Release(items[k]);
    throw;
  }
}
