// Sorting: TSorter, an abstract sorter over indexes (a descendant supplies
// count, comparison and exchange and inherits a quicksort and a binary search
// that gives the insertion index), its adapters for TList, and plain sort
// routines over a pair of compare/exchange methods for containers that are
// not sorters. All bounds are inclusive.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/containers/tqLists.h"

class TSorter : public TRefObject {
 public:
  virtual int32_t GetCount() = 0;
  // Negative, 0 or positive as item i sorts before, with or after item j.
  virtual int32_t Compare(int32_t i, int32_t j) = 0;
  // The same for an item not in the list against item j.
  virtual int32_t CompareWith(const void* item, int32_t j) = 0;
  virtual void Exchange(int32_t i, int32_t j) = 0;

  // QuickSort over all items when there are two or more.
  virtual void Sort();
  // QuickSort over lo..hi; nothing when hi <= lo.
  virtual void SortRange(int32_t lo, int32_t hi);
  // Binary search over all items / over lo..hi: true and the index of an
  // equal item, or false and the index at which the item would be inserted.
  virtual bool Find(const void* item, int32_t& index);
  virtual bool FindInRange(const void* item, int32_t lo, int32_t hi, int32_t& index);

  void QuickSort(int32_t lo, int32_t hi);
  bool BinarySearch(const void* item, int32_t lo, int32_t hi, int32_t& index);
};

// TSorter over the items of a TList; descendants give the comparison of two
// items. CompareWith receives the item pointer given to Find (a TRefObject*).
class TListSorterBase : public TSorter {
 public:
  explicit TListSorterBase(TList* list) : List(list) {}
  virtual int32_t CompareObjects(TRefObject* a, TRefObject* b) = 0;
  int32_t GetCount() override { return List->Count(); }
  int32_t Compare(int32_t i, int32_t j) override { return CompareObjects(List->GetItem(i), List->GetItem(j)); }
  int32_t CompareWith(const void* item, int32_t j) override {
    return CompareObjects(static_cast<TRefObject*>(const_cast<void*>(item)), List->GetItem(j));
  }
  void Exchange(int32_t i, int32_t j) override { List->SwapSlots(i, j); }

  TList* List;
};

// With a plain compare function.
class TListSorter : public TListSorterBase {
 public:
  TListSorter(TList* list, TListCompareFunc compare) : TListSorterBase(list), CompareFunc(compare) {}
  int32_t CompareObjects(TRefObject* a, TRefObject* b) override { return CompareFunc(a, b); }

  TListCompareFunc CompareFunc;
};

// With a compare method.
class TListSorter2 : public TListSorterBase {
 public:
  TListSorter2(TList* list, TListCompareMethod compare) : TListSorterBase(list), CompareMethod(std::move(compare)) {}
  int32_t CompareObjects(TRefObject* a, TRefObject* b) override { return CompareMethod(a, b); }

  TListCompareMethod CompareMethod;
};

// Compare(i, j) and Exchange(i, j) of a container that is not a sorter.
struct TSortMethods {
  std::function<int32_t(int32_t, int32_t)> Compare;
  std::function<void(int32_t, int32_t)> Exchange;
};

void MakeSortMethods(TSortMethods& methods, std::function<int32_t(int32_t, int32_t)> compare,
                     std::function<void(int32_t, int32_t)> exchange);
// Selection sort for at most 16 items, else introspective sort of depth 32.
void SortRangeWithMethods(const TSortMethods& m, int32_t lo, int32_t hi);
// Quicksort; partitions below 16 items by selection sort, heapsort when the
// depth runs out.
void IntroSortRange(const TSortMethods& m, int32_t lo, int32_t hi, int32_t depth);
void SelectionSortRange(const TSortMethods& m, int32_t lo, int32_t hi);
void HeapSortRange(const TSortMethods& m, int32_t lo, int32_t hi);
// Sifts the item at start down the heap rooted at lo within lo..hi.
void HeapSiftDown(const TSortMethods& m, int32_t lo, int32_t start, int32_t hi);
// Stable bidirectional bubble sort; the number of exchanges made.
int32_t ShakerSortRange(const TSortMethods& m, int32_t lo, int32_t hi);
