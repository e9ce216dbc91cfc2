#include "core/containers/tqSort.h"

namespace {

// The partitioning loop shared by TSorter.QuickSort and IntroSortRange: the
// range L..hi is partitioned around its middle item again and again; each
// left part L..J is handed to sortLeft, the right part is partitioned next.
// The pivot's index follows the pivot through the exchanges. After maxRounds
// partitions (when it is not negative) the right part left is handed to
// sortRest instead.
template <class Compare, class Exchange, class SortLeft, class SortRest>
void PartitionLoop(Compare compare, Exchange exchange, int32_t lo, int32_t hi, SortLeft sortLeft,
                   int32_t maxRounds, SortRest sortRest) {
  int32_t L = lo, I;
  do {
    if (maxRounds-- == 0) {
      sortRest(L, hi);
      return;
    }
    I = L;
    int32_t J = hi, P = L + (hi - L) / 2;
    do {
      while (compare(I, P) < 0) ++I;
      while (compare(J, P) > 0) --J;
      if (I <= J) {
        if (I == P)
          P = J;
        else if (J == P)
          P = I;
        exchange(I, J);
        ++I;
        --J;
      }
    } while (I <= J);
    sortLeft(L, J);
    L = I;
  } while (I < hi);
}

}  // namespace

void TSorter::Sort() {
  const int32_t n = GetCount();
  if (n >= 2) QuickSort(0, n - 1);
}

void TSorter::SortRange(int32_t lo, int32_t hi) {
  if (hi > lo) QuickSort(lo, hi);
}

bool TSorter::Find(const void* item, int32_t& index) { return BinarySearch(item, 0, GetCount() - 1, index); }

bool TSorter::FindInRange(const void* item, int32_t lo, int32_t hi, int32_t& index) {
  return BinarySearch(item, lo, hi, index);
}

void TSorter::QuickSort(int32_t lo, int32_t hi) {
  PartitionLoop([this](int32_t i, int32_t j) { return Compare(i, j); },
                [this](int32_t i, int32_t j) { Exchange(i, j); }, lo, hi,
                [this](int32_t l, int32_t j) {
                  if (j > l) QuickSort(l, j);
                },
                -1, [](int32_t, int32_t) {});
}

bool TSorter::BinarySearch(const void* item, int32_t lo, int32_t hi, int32_t& index) {
  for (;;) {
    if (hi < lo) {  // empty range
      index = lo;
      return false;
    }
    if (hi == lo) {
      const int32_t c = CompareWith(item, lo);
      index = c > 0 ? lo + 1 : lo;
      return c == 0;
    }
    if (hi == lo + 1) {
      int32_t c = CompareWith(item, lo);
      if (c <= 0) {
        index = lo;
      } else {
        c = CompareWith(item, hi);
        index = c > 0 ? hi + 1 : hi;
      }
      return c == 0;
    }
    const int32_t mid = lo + (hi - lo) / 2;
    index = mid;
    const int32_t c = CompareWith(item, mid);
    if (c == 0) return true;
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
}

void MakeSortMethods(TSortMethods& methods, std::function<int32_t(int32_t, int32_t)> compare,
                     std::function<void(int32_t, int32_t)> exchange) {
  methods.Compare = std::move(compare);
  methods.Exchange = std::move(exchange);
}

void SortRangeWithMethods(const TSortMethods& m, int32_t lo, int32_t hi) {
  if (hi - lo < 16)
    SelectionSortRange(m, lo, hi);
  else
    IntroSortRange(m, lo, hi, 32);
}

void IntroSortRange(const TSortMethods& m, int32_t lo, int32_t hi, int32_t depth) {
  if (hi <= lo) return;
  // The depth bounds the right parts too: orders that leave a long right part
  // after every partition (rising then falling runs, as the edges of a
  // stroke give) made the loop quadratic; they end in a heap sort. Random
  // orders need far fewer rounds, so they sort as before.
  PartitionLoop(
      m.Compare, m.Exchange, lo, hi,
      [&m, depth](int32_t l, int32_t j) {
        if (j - l < 16)
          SelectionSortRange(m, l, j);
        else if (depth != 0)
          IntroSortRange(m, l, j, depth - 1);
        else
          HeapSortRange(m, l, j);
      },
      depth, [&m](int32_t l, int32_t h) { HeapSortRange(m, l, h); });
}

void SelectionSortRange(const TSortMethods& m, int32_t lo, int32_t hi) {
  for (int32_t r = hi; r > lo; --r) {
    int32_t best = r;
    for (int32_t k = lo; k < r; ++k)
      if (m.Compare(best, k) < 0) best = k;
    if (best != r) m.Exchange(best, r);
  }
}

void HeapSiftDown(const TSortMethods& m, int32_t lo, int32_t start, int32_t hi) {
  int32_t i = start;
  for (;;) {
    int32_t c = 2 * i - lo + 1;
    if (c > hi) return;
    if (c < hi && m.Compare(c, c + 1) < 0) ++c;
    if (m.Compare(i, c) >= 0) return;
    m.Exchange(i, c);
    i = c;
  }
}

void HeapSortRange(const TSortMethods& m, int32_t lo, int32_t hi) {
  if (hi <= lo) return;
  for (int32_t s = lo + (hi - lo - 1) / 2; s >= lo; --s) HeapSiftDown(m, lo, s, hi);
  while (hi > lo) {
    m.Exchange(lo, hi);
    --hi;
    HeapSiftDown(m, lo, lo, hi);
  }
}

int32_t ShakerSortRange(const TSortMethods& m, int32_t lo, int32_t hi) {
  int32_t R = hi, last = hi, L = lo + 1, exchanges = 0;
  while (R >= L) {
    for (int32_t i = R; i >= L; --i)
      if (m.Compare(i - 1, i) > 0) {
        m.Exchange(i - 1, i);
        ++exchanges;
        last = i;
      }
    L = last + 1;
    for (int32_t i = L; i <= R; ++i)
      if (m.Compare(i - 1, i) > 0) {
        m.Exchange(i - 1, i);
        ++exchanges;
        last = i;
      }
    R = last - 1;
  }
  return exchanges;
}
