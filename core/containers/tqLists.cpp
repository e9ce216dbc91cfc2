/*
 * Keeps object pointers in a vector that may be longer than the list, with Count_ marking the used
 * part. Slots from Count_ on are kept nil, so growing within the storage only raises Count_, and
 * whatever shortens the list has to wipe the tail. Appending, inserting and putting past the end
 * go through GrowBy; sorting hands the list to a sorter that swaps slots in place.
 */
#include "core/containers/tqLists.h"

#include <algorithm>

#include "core/containers/tqSort.h"

void TList::SetItem(int32_t index, TRefObject* item) {
  if (index >= 0 && index < Count_) Items_[static_cast<size_t>(index)] = item;
}

void TList::Put(int32_t index, TRefObject* item) {
  if (index < 0) return;
  // Putting at 5 in a list of 2 grows it by 4 to 6 items; slots 2 to 4 read nil.
  if (index >= Count_ && !GrowBy(index + 1 - Count_)) return;
  Items_[static_cast<size_t>(index)] = item;
}

int32_t TList::Add(TRefObject* item) {
  if (!GrowBy(1)) return -1;
  Items_[static_cast<size_t>(Count_ - 1)] = item;
  return Count_ - 1;
}

bool TList::Insert(int32_t index, TRefObject* item) {
  if (index < 0 || index > Count_ || !GrowBy(1)) return false;
  // Taken after GrowBy, which may reallocate. Count_ already includes the new slot, so the old
  // items end before Count_ - 1.
  auto at = Items_.begin() + index;
  std::move_backward(at, Items_.begin() + (Count_ - 1), Items_.begin() + Count_);
  *at = item;
  return true;
}

void TList::Delete(int32_t index) {
  if (index < 0 || index >= Count_) return;
  std::move(Items_.begin() + index + 1, Items_.begin() + Count_, Items_.begin() + index);
  Items_[static_cast<size_t>(--Count_)] = nullptr;
}

TRefObject* TList::Extract(int32_t index) {
  TRefObject* item = GetItem(index);
  Delete(index);
  return item;
}

int32_t TList::Remove(TRefObject* item) {
  const int32_t index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

int32_t TList::IndexOf(TRefObject* item) const {
  for (int32_t i = 0; i < Count_; ++i)
    if (Items_[static_cast<size_t>(i)] == item) return i;
  return -1;
}

void TList::Exchange(int32_t i, int32_t j) {
  // Swapping through GetItem/SetItem would write nil into the valid slot when
  // the other index is out of range, and lose that item.
  if (i < 0 || i >= Count_ || j < 0 || j >= Count_) return;
  SwapSlots(i, j);
}

void TList::Pack() {
  const auto begin = Items_.begin(), end = Items_.begin() + Count_;
  const auto kept = std::remove(begin, end, nullptr);
  // std::remove leaves stale pointers behind the kept ones.
  std::fill(kept, end, nullptr);
  Count_ = static_cast<int32_t>(kept - begin);
}

bool TList::GrowBy(int32_t n) {
  if (n < 1 || int64_t(Count_) + n >= MaxListCount) return false;
  Count_ += n;
  size_t capacity = Items_.size();
  if (capacity < static_cast<size_t>(Count_)) {
    // From empty, the storage runs 4, 8, 12, 28, 44, 60, 76, 152.
    while (capacity < static_cast<size_t>(Count_)) {
      if (capacity <= 8)
        capacity += 4;
      else if (capacity <= 64)
        capacity += 16;
      else
        capacity *= 2;
    }
    Items_.resize(capacity, nullptr);
  }
  return true;
}

void TList::SetCount(int32_t n) {
  if (n == Count_ || n < 0 || n >= MaxListCount) return;
  if (Items_.size() < static_cast<size_t>(n)) Items_.resize(static_cast<size_t>(n), nullptr);
  if (n < Count_) std::fill(Items_.begin() + n, Items_.begin() + Count_, nullptr);
  Count_ = n;
}

void TList::Clear() {
  // Swapping with an empty array gives up the storage, which a vector's clear() would keep.
  TDynObjectArray().swap(Items_);
  Count_ = 0;
}

void TList::Cleanup() {
  TRefObject::Cleanup();
  Clear();
}

void TList::FreeItems() {
  for (int32_t i = 0; i < Count_; ++i) {
    TRefObject* item = Items_[static_cast<size_t>(i)];
    if (item) TRefObject::Free(item);
  }
  Clear();
}

void TList::FreeItemsDetached() {
  TDynObjectArray detached;
  detached.swap(Items_);
  // Saved before Count_ is zeroed, because the detached storage may be longer than the list.
  const int32_t count = Count_;
  Count_ = 0;
  for (int32_t i = 0; i < count; ++i)
    if (detached[static_cast<size_t>(i)]) TRefObject::Free(detached[static_cast<size_t>(i)]);
}

bool TList::FindMatching(const std::function<bool(TRefObject*)>& match, int32_t& index) const {
  // The caller's variable is the loop counter, so a failed search leaves it at Count_.
  for (index = 0; index < Count_; ++index) {
    TRefObject* item = Items_[static_cast<size_t>(index)];
    if (item && match(item)) return true;
  }
  return false;
}

int32_t TList::RemoveMatching(const std::function<bool(TRefObject*)>& match, bool freeItems, bool closeGaps) {
  // The list is brought to its final state before anything is freed, so that
  // an item that touches the list while it is freed sees a consistent list.
  TDynObjectArray matched;
  // The write position, never ahead of i. For A, nil, B, C with B matching, closing gaps gives A,
  // nil, C; otherwise the result is A, nil, nil, C and the count stays 4.
  int32_t kept = 0;
  for (int32_t i = 0; i < Count_; ++i) {
    TRefObject* item = Items_[static_cast<size_t>(i)];
    if (item && match(item)) {
      matched.push_back(item);
      if (!closeGaps) Items_[static_cast<size_t>(kept++)] = nullptr;
    } else {
      Items_[static_cast<size_t>(kept++)] = item;
    }
  }
  std::fill(Items_.begin() + kept, Items_.begin() + Count_, nullptr);
  Count_ = kept;
  if (freeItems)
    for (TRefObject* item : matched) TRefObject::Free(item);
  return static_cast<int32_t>(matched.size());
}

void TList::Sort(TListCompareFunc compare) {
  TRefPtr<TListSorter> sorter = MakeRef<TListSorter>(this, compare);
  // An empty list passes 0 and -1, which SortRange ignores. Nil items reach compare too, and equal
  // items may change order.
  sorter->SortRange(0, Count_ - 1);
}

void TList::SortByMethod(const TListCompareMethod& compare) {
  TRefPtr<TListSorter2> sorter = MakeRef<TListSorter2>(this, compare);
  sorter->SortRange(0, Count_ - 1);
}

void ClearOwnedListVar(TList*& list) {
  TList* held = list;
  list = nullptr;
  if (held) held->FreeItems();
  // A null variable stays null; anything stored in it meanwhile is overwritten.
  list = held;
}
