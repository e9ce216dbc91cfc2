// TList: the growable list of object references used throughout the system.
// Nil is a legal item. The list never frees its items by itself: Clear,
// Delete and the removals drop the list's slots only; FreeItems,
// FreeItemsDetached and RemoveByClass (when asked) free them. No operation
// raises: bad indexes give nil, -1 or false, or are ignored.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/base/zqTypes.h"

// Plain compare function and compare method over two items: negative, 0 or
// positive as a sorts before, with or after b.
using TListCompareFunc = int32_t (*)(TRefObject* a, TRefObject* b);
using TListCompareMethod = std::function<int32_t(TRefObject* a, TRefObject* b)>;

class TList : public TRefObject {
 public:
  // Count stays below this limit (0x7FFFFFF).
  static constexpr int32_t MaxListCount = 0x7FFFFFF;

  TList() = default;

  int32_t Count() const { return Count_; }
  // The storage length.
  int32_t Capacity() const { return static_cast<int32_t>(Items_.size()); }
  // Storage of Capacity() slots; those from Count() on are nil.
  const TDynObjectArray& Items() const { return Items_; }

  // The item, nil outside 0..Count-1.
  TRefObject* GetItem(int32_t index) const {
    return index >= 0 && index < Count_ ? Items_[static_cast<size_t>(index)] : nullptr;
  }
  template <class T>
  T* ItemAs(int32_t index) const {
    return static_cast<T*>(GetItem(index));
  }
  // Replaces the item; ignored outside 0..Count-1.
  void SetItem(int32_t index, TRefObject* item);
  // Stores the item, first growing the list to index + 1 items when needed;
  // ignored for a negative index or when the list cannot grow that far.
  virtual void Put(int32_t index, TRefObject* item);
  // Appends; the new index, -1 when the list cannot grow.
  int32_t Add(TRefObject* item);
  // Inserts at 0..Count (Count appends); false outside or when full.
  bool Insert(int32_t index, TRefObject* item);
  // Removes the slot (the item is not freed); ignored outside the range.
  void Delete(int32_t index);
  // GetItem, then Delete.
  TRefObject* Extract(int32_t index);
  // Deletes the first slot holding the item; its former index or -1.
  int32_t Remove(TRefObject* item);
  // First index holding the item (identity), -1 when absent.
  int32_t IndexOf(TRefObject* item) const;
  TRefObject* First() const { return GetItem(0); }
  TRefObject* Last() const { return GetItem(Count_ - 1); }
  // Swaps two items; when either index is out of range the list stays as it
  // is (nothing is lost).
  void Exchange(int32_t i, int32_t j);
  // Removes the nil items, keeping the order of the others.
  void Pack();
  // Adds n nil slots; false when n < 1 or Count + n would reach the limit.
  bool GrowBy(int32_t n);
  // Sets the count, growing the storage to exactly n when it is smaller;
  // dropped slots become nil. Ignored for n = Count, n < 0 or n >= the limit.
  void SetCount(int32_t n);
  // Releases the storage; the items are not freed.
  void Clear();
  // Frees every item in index order, then Clear.
  void FreeItems();
  // Detaches the storage first (so an item may remove itself without effect),
  // then frees the detached items.
  void FreeItemsDetached();

  // Index of the first item that is a T (or a descendant); false and Count
  // when none. Nil items never match.
  template <class T>
  bool FindByClass(int32_t& index) const {
    return FindMatching([](TRefObject* o) { return dynamic_cast<T*>(o) != nullptr; }, index);
  }
  // Every item that is a T: freed when asked; its slot removed (closeGaps) or
  // left nil. Returns the number of matching items.
  template <class T>
  int32_t RemoveByClass(bool freeItems, bool closeGaps) {
    return RemoveMatching([](TRefObject* o) { return dynamic_cast<T*>(o) != nullptr; }, freeItems, closeGaps);
  }
  bool FindMatching(const std::function<bool(TRefObject*)>& match, int32_t& index) const;
  int32_t RemoveMatching(const std::function<bool(TRefObject*)>& match, bool freeItems, bool closeGaps);

  // Sorts all items with the quicksort of TSorter.
  void Sort(TListCompareFunc compare);
  void SortByMethod(const TListCompareMethod& compare);

  // Swaps two storage slots without any check; for sorters that work on the
  // storage directly with valid indexes.
  void SwapSlots(int32_t i, int32_t j) { std::swap(Items_[static_cast<size_t>(i)], Items_[static_cast<size_t>(j)]); }

 protected:
  void Cleanup() override;

 private:
  TDynObjectArray Items_;
  int32_t Count_ = 0;
};

// Frees all items of the list held in the variable; while that runs the
// variable reads nil, afterwards it holds the same, now empty, list again.
void ClearOwnedListVar(TList*& list);
