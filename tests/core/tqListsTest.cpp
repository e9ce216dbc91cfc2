/*
 * Checks the pointer list, its sorter and the index-based sorts that work through a pair of
 * compare and exchange callbacks. The list tests follow count, capacity and slot contents through
 * each change, and use counted items to tell removing an item from freeing it. The sort tests
 * reach their data only through the callbacks, which lets them count comparisons and exchanges and
 * so prove which algorithm ran and how much work it did.
 */
#include "core/containers/tqLists.h"

#include <gtest/gtest.h>

#include <climits>

#include <algorithm>
#include <numeric>
#include <vector>

#include "core/containers/tqSort.h"
#include "tests/core/TxtTestObjects.h"

namespace {

// The value is what the sort tests compare. The counter may be left out where a test does not
// count freed items.
class TItem : public TCountedObject {
 public:
  explicit TItem(int v, int* freed = nullptr) : TCountedObject(freed, v) {}
};
// A second class, so that look-ups by class have something to tell apart.
class TOtherItem : public TItem {
 public:
  using TItem::TItem;
};

// Items for tests that never free them.
struct Pool {
  // Holds the references that keep the items alive; the lists under test store plain pointers to
  // them.
  std::vector<TRefPtr<TItem>> Items;
  // Creates items up to index i on demand, each with its index as value. Pointers handed out
  // earlier stay valid when the vector grows, because only the references move, not the items.
  TItem* operator[](size_t i) {
    while (Items.size() <= i) Items.push_back(MakeRef<TItem>(static_cast<int>(Items.size())));
    return Items[i].get();
  }
};

TEST(TxtList, CapacityGrowth) {
  TRefPtr<TList> list = MakeRef<TList>();
  Pool p;
  std::vector<int32_t> seen;
  for (int i = 0; i < 310; ++i) {
    list->Add(p[0]);
    if (seen.empty() || seen.back() != list->Capacity()) seen.push_back(list->Capacity());
  }
  // Capacity grows by 4 up to 12, then by 16 up to 76, and doubles from there. The 310 additions
  // are enough to pass 304 and show the step to 608.
  EXPECT_EQ(seen, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 152, 304, 608}));
  TRefPtr<TList> l2 = MakeRef<TList>();
  for (int i = 0; i < 5; ++i) l2->Add(p[0]);
  EXPECT_EQ(l2->Capacity(), 8);
  for (int i = 0; i < 7; ++i) l2->Add(p[0]);
  EXPECT_EQ(l2->Capacity(), 12);
  l2->Add(p[0]);
  EXPECT_EQ(l2->Capacity(), 28);
  EXPECT_FALSE(l2->GrowBy(0));
  // The list already holds 13 items, so this growth would pass the maximum; it is refused and the
  // items stay as they were.
  EXPECT_FALSE(l2->GrowBy(TList::MaxListCount));
  EXPECT_EQ(l2->Count(), 13);
}

TEST(TxtList, SetCountPackPut) {
  Pool p;
  TRefPtr<TList> list = MakeRef<TList>();
  // SetCount reserves exactly what is asked for, not the next growth step, and fills the new slots
  // with null.
  list->SetCount(3);
  EXPECT_EQ(list->Count(), 3);
  EXPECT_EQ(list->Capacity(), 3);
  EXPECT_EQ(list->GetItem(2), nullptr);
  list->Clear();
  EXPECT_EQ(list->Capacity(), 0);

  list->Add(p[1]);
  list->Add(nullptr);
  list->Add(p[2]);
  list->Pack();
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->GetItem(0), p[1]);
  EXPECT_EQ(list->GetItem(1), p[2]);
  list->SetCount(3);
  EXPECT_EQ(list->GetItem(2), nullptr);
  list->SetCount(1);
  // Slot 1 is beyond Count but still within the capacity, so it can be read only through the raw
  // array.
  EXPECT_EQ(list->Items()[1], nullptr);  // dropped slots are cleared
  list->SetCount(-1);
  EXPECT_EQ(list->Count(), 1);

  TRefPtr<TList> put = MakeRef<TList>();
  // Putting beyond the end extends the list to index + 1 = 6 entries and fills the gap with nulls;
  // a negative index is ignored.
  put->Put(5, p[3]);
  ASSERT_EQ(put->Count(), 6);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(put->GetItem(i), nullptr);
  EXPECT_EQ(put->GetItem(5), p[3]);
  put->Put(-1, p[4]);
  EXPECT_EQ(put->Count(), 6);
}

TEST(TxtList, InsertDeleteRemove) {
  Pool p;
  TRefPtr<TList> list = MakeRef<TList>();
  EXPECT_TRUE(list->Insert(0, p[1]));
  EXPECT_TRUE(list->Insert(1, p[3]));  // at Count: appends
  EXPECT_TRUE(list->Insert(1, p[2]));
  // Count is 3 here, so 3 would be the last valid position to insert at.
  EXPECT_FALSE(list->Insert(4, p[4]));
  EXPECT_FALSE(list->Insert(-1, p[4]));
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->First(), p[1]);
  EXPECT_EQ(list->GetItem(1), p[2]);
  EXPECT_EQ(list->Last(), p[3]);
  EXPECT_EQ(list->GetItem(3), nullptr);
  EXPECT_EQ(list->GetItem(-1), nullptr);

  list->Add(p[1]);
  // The list goes from 1, 2, 3, 1 to 2, 3, 1, so the second occurrence is now at index 2.
  EXPECT_EQ(list->Remove(p[1]), 0);  // only the first occurrence
  EXPECT_EQ(list->IndexOf(p[1]), 2);
  EXPECT_EQ(list->Remove(p[9]), -1);
  EXPECT_EQ(list->Extract(0), p[2]);
  EXPECT_EQ(list->Extract(7), nullptr);
  list->Delete(5);
  EXPECT_EQ(list->Count(), 2);
  // Index 2 equals Count. Unlike Insert and Put, SetItem does not extend the list.
  list->SetItem(2, p[5]);  // ignored
  list->SetItem(0, p[5]);
  EXPECT_EQ(list->First(), p[5]);

  TRefPtr<TList> empty = MakeRef<TList>();
  EXPECT_EQ(empty->First(), nullptr);
  EXPECT_EQ(empty->Last(), nullptr);
}

TEST(TxtList, ExchangeOutOfRangeKeepsItems) {
  Pool p;
  TRefPtr<TList> list = MakeRef<TList>();
  list->Add(p[1]);
  list->Add(p[2]);
  list->Exchange(0, 1);
  EXPECT_EQ(list->GetItem(0), p[2]);
  EXPECT_EQ(list->GetItem(1), p[1]);
  // Each pair has one valid and one invalid index, so an exchange that checked only one of them,
  // or wrote before checking both, would damage the list.
  for (auto [i, j] : {std::pair{0, 2}, {5, 1}, {-1, 0}}) {
    list->Exchange(i, j);
    EXPECT_EQ(list->GetItem(0), p[2]);
    EXPECT_EQ(list->GetItem(1), p[1]);
    EXPECT_EQ(list->Count(), 2);
  }
}

TEST(TxtList, FreeingItems) {
  int freed = 0;
  TRefPtr<TList> list = MakeRef<TList>();
  for (int i = 0; i < 3; ++i) list->Add(new TItem(i, &freed));
  list->Add(nullptr);
  list->FreeItems();
  EXPECT_EQ(freed, 3);
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->Capacity(), 0);

  // An item that removes itself from the list while it is freed.
  struct TSelfRemoving : TItem {
    TSelfRemoving(TList* l, int* f) : TItem(0, f), Owner(l) {}
    TList* Owner;
    // Changes the list in the middle of freeing. A loop over the live list could then skip items
    // or run past the end, so FreeItemsDetached has to cope with the removal and still free each
    // of the four items once.
    void Cleanup() override {
      Owner->Remove(this);
      TItem::Cleanup();
    }
  };
  freed = 0;
  for (int i = 0; i < 4; ++i) list->Add(new TSelfRemoving(list.get(), &freed));
  list->FreeItemsDetached();
  EXPECT_EQ(freed, 4);
  EXPECT_EQ(list->Count(), 0);

  freed = 0;
  // The raw pointer now owns the list. ClearOwnedListVar frees the items but keeps the list
  // object, so the test frees that itself at the end.
  TList* var = MakeRef<TList>().release();
  var->Add(new TItem(1, &freed));
  TList* before = var;
  ClearOwnedListVar(var);
  EXPECT_EQ(var, before);
  EXPECT_EQ(var->Count(), 0);
  EXPECT_EQ(freed, 1);
  TRefObject::Free(var);
}

TEST(TxtList, ByClass) {
  int freed = 0;
  TRefPtr<TList> list = MakeRef<TList>();
  TRefPtr<TItem> a = MakeRef<TItem>(1);
  list->Add(a.get());
  list->Add(nullptr);
  list->Add(new TOtherItem(2, &freed));
  list->Add(new TOtherItem(3, &freed));
  int32_t index = -1;
  EXPECT_TRUE(list->FindByClass<TOtherItem>(index));
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(list->FindByClass<TItem>(index));
  EXPECT_EQ(index, 0);
  // Without a match the index is set to Count, here 4.
  EXPECT_FALSE(list->FindByClass<TList>(index));
  EXPECT_EQ(index, 4);

  // The first flag frees the removed items, the second takes their slots out of the list. Here
  // both items are freed but their slots stay as nulls, so Count remains 4; the next call does the
  // reverse and leaves the item alive.
  EXPECT_EQ(list->RemoveByClass<TOtherItem>(true, false), 2);
  EXPECT_EQ(freed, 2);
  ASSERT_EQ(list->Count(), 4);
  EXPECT_EQ(list->GetItem(2), nullptr);
  EXPECT_EQ(list->RemoveByClass<TItem>(false, true), 1);
  EXPECT_EQ(list->Count(), 3);
  EXPECT_EQ(list->IndexOf(a.get()), -1);
}

// Expects both objects to be TItem. The difference gives the right sign only while it fits in an
// int, which holds for the small values used here.
int32_t ByValue(TRefObject* a, TRefObject* b) {
  return static_cast<TItem*>(a)->Value - static_cast<TItem*>(b)->Value;
}

TEST(TxtSort, ListSortAndFind) {
  std::vector<TRefPtr<TItem>> keep;
  TRefPtr<TList> list = MakeRef<TList>();
  for (int v : {5, 3, 9, 1, 7, 3, 8, 2, 6, 4, 0}) {
    keep.push_back(MakeRef<TItem>(v));
    list->Add(keep.back().get());
  }
  list->Sort(ByValue);
  for (int i = 1; i < list->Count(); ++i)
    EXPECT_LE(list->ItemAs<TItem>(i - 1)->Value, list->ItemAs<TItem>(i)->Value);
  list->SortByMethod([](TRefObject* a, TRefObject* b) { return ByValue(b, a); });
  EXPECT_EQ(list->ItemAs<TItem>(0)->Value, 9);

  // Binary search: (10, 20, 30).
  TRefPtr<TList> sorted = MakeRef<TList>();
  for (int v : {10, 20, 30}) {
    keep.push_back(MakeRef<TItem>(v));
    sorted->Add(keep.back().get());
  }
  // Find needs a list already sorted by the same comparison. On a miss it returns the insertion
  // position: 25 belongs between 20 and 30, so the index is 2, and 35 goes to the end at 3.
  TRefPtr<TListSorter> sorter = MakeRef<TListSorter>(sorted.get(), ByValue);
  struct Case {
    int Value;
    bool Found;
    int32_t Index;
  } cases[] = {{25, false, 2}, {20, true, 1}, {5, false, 0}, {35, false, 3}, {10, true, 0}, {30, true, 2}};
  for (const Case& c : cases) {
    TItem probe(c.Value);
    int32_t index = -1;
    EXPECT_EQ(sorter->Find(&probe, index), c.Found) << c.Value;
    EXPECT_EQ(index, c.Index) << c.Value;
  }
  TItem probe(20);
  int32_t index = -1;
  EXPECT_FALSE(sorter->FindInRange(&probe, 2, 1, index));  // empty range
  // With no elements to search, the index is the lower bound passed in.
  EXPECT_EQ(index, 2);
}

// A sortable array that records which operations ran.
struct TArrayFixture {
  std::vector<int> Values;
  int Exchanges = 0;
  int SelfExchanges = 0;
  TSortMethods Methods;
  explicit TArrayFixture(std::vector<int> v) : Values(std::move(v)) {
    // Both callbacks capture this, so the fixture must stay where it is; in a copy they would
    // still work on the old object's values.
    MakeSortMethods(
        Methods, [this](int32_t i, int32_t j) { return Values[size_t(i)] - Values[size_t(j)]; },
        [this](int32_t i, int32_t j) {
          ++Exchanges;
          if (i == j) ++SelfExchanges;
          std::swap(Values[size_t(i)], Values[size_t(j)]);
        });
  }
  bool Sorted() const { return std::is_sorted(Values.begin(), Values.end()); }
};

std::vector<int> Shuffled(int n, unsigned seed) {
  std::vector<int> v(static_cast<size_t>(n));
  // Gives the same order on each run. As 7919 and 1000 share no factor, the values are distinct
  // for n up to 1000: seed 13 starts with 13, 932, 851.
  for (int i = 0; i < n; ++i) v[size_t(i)] = int((unsigned(i) * 7919u + seed) % 1000u);
  return v;
}

TEST(TxtSort, MethodSorts) {
  // Size 0 gives the range 0 to -1, which must be accepted as empty. Sizes 16 and 17 lie on either
  // side of the limit for plain selection sort.
  for (int n : {0, 1, 2, 16, 17, 100, 1000}) {
    TArrayFixture a(Shuffled(n, 13));
    SortRangeWithMethods(a.Methods, 0, n - 1);
    EXPECT_TRUE(a.Sorted()) << n;
    TArrayFixture h(Shuffled(n, 5));
    HeapSortRange(h.Methods, 0, n - 1);
    EXPECT_TRUE(h.Sorted()) << n;
    TArrayFixture d(Shuffled(n, 7));
    IntroSortRange(d.Methods, 0, n - 1, 0);  // no depth: heapsort at once
    EXPECT_TRUE(d.Sorted()) << n;
  }
  // Sixteen reversed items go through selection sort alone: one exchange per
  // position that is not yet right (8 for a reversed range).
  std::vector<int> rev(16);
  std::iota(rev.rbegin(), rev.rend(), 0);
  TArrayFixture s(rev);
  SortRangeWithMethods(s.Methods, 0, 15);
  EXPECT_TRUE(s.Sorted());
  EXPECT_EQ(s.Exchanges, 8);
  EXPECT_EQ(s.SelfExchanges, 0);
  // Seventeen reversed items are partitioned first: partitioning swaps the
  // pivot with itself, which selection sort never does.
  std::vector<int> rev17(17);
  std::iota(rev17.rbegin(), rev17.rend(), 0);
  TArrayFixture q(rev17);
  SortRangeWithMethods(q.Methods, 0, 16);
  EXPECT_TRUE(q.Sorted());
  EXPECT_GT(q.SelfExchanges, 0);
}

// An order made against this very sort by McIlroy's adversary (values fixed
// only as the comparisons need them, always so that the pivot is the
// smallest of the rest) leaves a long right part after every partition. The
// depth limit holds for the right parts too, so it sorts in n log n
// comparisons; without it, in n^2 / 4.
std::vector<int> AdverseOrder(int n) {
  // INT32_MAX marks a value not yet fixed, which compares as larger than any fixed one. Exchanges
  // move only ids, so value stays indexed by the original position and can be returned as the
  // input order.
  std::vector<int> ids(static_cast<size_t>(n)), value(static_cast<size_t>(n), INT32_MAX);
  std::iota(ids.begin(), ids.end(), 0);
  int solid = 0, candidate = -1;
  TSortMethods m;
  MakeSortMethods(
      m,
      [&](int32_t i, int32_t j) {
        const int x = ids[size_t(i)], y = ids[size_t(j)];
        // When neither value is fixed, one has to be, and the candidate is preferred. If items 0
        // and 1 are compared first, there is no candidate yet: item 1 gets value 0, item 0 becomes
        // the candidate and the result is 1.
        if (value[size_t(x)] == INT32_MAX && value[size_t(y)] == INT32_MAX)
          value[size_t(x == candidate ? x : y)] = solid++;
        if (value[size_t(x)] == INT32_MAX) candidate = x;
        else if (value[size_t(y)] == INT32_MAX) candidate = y;
        return value[size_t(x)] < value[size_t(y)] ? -1 : value[size_t(x)] > value[size_t(y)] ? 1 : 0;
      },
      [&](int32_t i, int32_t j) { std::swap(ids[size_t(i)], ids[size_t(j)]); });
  SortRangeWithMethods(m, 0, n - 1);
  // Items left open get the remaining numbers, so the result is a permutation of 0 to n - 1.
  for (int& v : value)
    if (v == INT32_MAX) v = solid++;
  return value;
}

TEST(TxtSort, IntroSortStaysNLogNOnAnAdverseOrder) {
  constexpr int n = 20000;
  TArrayFixture a(AdverseOrder(n));
  int64_t compares = 0;
  TSortMethods counting = a.Methods;
  // Counts and then forwards to the fixture's own comparison. The copied exchange callback still
  // works on a.Values, which is why a ends up sorted.
  counting.Compare = [&](int32_t i, int32_t j) {
    ++compares;
    return a.Methods.Compare(i, j);
  };
  SortRangeWithMethods(counting, 0, n - 1);
  EXPECT_TRUE(a.Sorted());
  // The bound is 12 million comparisons, with log2 of 20000 rounded up to 15; n^2 / 4 would be 100
  // million.
  EXPECT_LT(compares, int64_t(40) * n * 15);  // 40 n log2 n
}

TEST(TxtSort, ShakerIsStable) {
  struct Rec {
    int Key, Order;
  };
  // Order is the starting position, so equal keys must keep it ascending: the records end up in
  // the order 1, 4, 3, 5, 0, 2.
  std::vector<Rec> recs = {{3, 0}, {1, 1}, {3, 2}, {2, 3}, {1, 4}, {2, 5}};
  TSortMethods m;
  MakeSortMethods(
      m, [&](int32_t i, int32_t j) { return recs[size_t(i)].Key - recs[size_t(j)].Key; },
      [&](int32_t i, int32_t j) { std::swap(recs[size_t(i)], recs[size_t(j)]); });
  EXPECT_GT(ShakerSortRange(m, 0, 5), 0);
  for (size_t i = 1; i < recs.size(); ++i) {
    EXPECT_LE(recs[i - 1].Key, recs[i].Key);
    if (recs[i - 1].Key == recs[i].Key) {
      EXPECT_LT(recs[i - 1].Order, recs[i].Order);
    }
  }
  int compares = 0;
  std::vector<int> sorted = {1, 2, 3, 4, 5};
  MakeSortMethods(
      m, [&](int32_t i, int32_t j) { ++compares; return sorted[size_t(i)] - sorted[size_t(j)]; },
      [&](int32_t, int32_t) { ADD_FAILURE(); });
  // Sorted input needs no exchange, and the callback fails the test if one happens. One pass over
  // five items compares four neighbouring pairs.
  EXPECT_EQ(ShakerSortRange(m, 0, 4), 0);
  EXPECT_EQ(compares, 4);  // one backward pass
}

}  // namespace
