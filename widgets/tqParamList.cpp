/*
 * Finds entries by name without regard to case, by a linear scan in a short list and through hash
 * chains in a longer one. Add only stores the entry; the index catches up in BuildIndex, which
 * IndexOf runs before it searches.
 */
#include "widgets/tqParamList.h"

#include <algorithm>

int32_t TParamInfoList::Add(const TByteString& name, int32_t value, int32_t data) {
  if (FCount < 0) FCount = 0;
  if (static_cast<size_t>(FCount) >= Items.size()) {
    // Doubling from 8 keeps the length a power of two, so that length - 1 serves as a bit mask (8
    // slots give 7). The ninth entry grows the array to 16, which no longer matches Index and
    // makes BuildIndex start over.
    size_t capacity = 8;
    while (capacity <= static_cast<size_t>(FCount)) capacity *= 2;
    Items.resize(capacity);
  }
  TParamInfo& item = Items[static_cast<size_t>(FCount)];
  item.Name = name;
  item.Value = value;
  item.Data = data;
  return FCount++;
}

// Puts entry i at the front of its bucket's chain: for i = 3 and bucket 5, Index[3].second takes
// the old head and Index[5].first becomes 4.
void TParamInfoList::Link(int32_t i, uint32_t mask) {
  const uint32_t h = Items[static_cast<size_t>(i)].Name.HashIgnoreCase() & mask;
  Index[static_cast<size_t>(i)].second = Index[h].first;
  Index[h].first = static_cast<uint32_t>(i) + 1;
}

int32_t TParamInfoList::BuildIndex() {
  const int32_t count = std::min<int32_t>(Count(), static_cast<int32_t>(Items.size()));
  if (Index.size() >= 2 && Index.size() == Items.size()) {
    // Entries added after the index was built are linked in now, so that
    // they are found like the others (the index is never searched past).
    const auto mask = static_cast<uint32_t>(Index.size() - 1);
    if (IndexedCount > count) IndexedCount = 0, std::fill(Index.begin(), Index.end(), std::pair<uint32_t, uint32_t>{});
    for (; IndexedCount < count; ++IndexedCount) Link(IndexedCount, mask);
    return static_cast<int32_t>(mask);
  }
  if (count < kIndexFrom) return static_cast<int32_t>(Index.size()) - 1;
  // A grown entry array needs a wider index.
  Index.assign(Items.size(), {0, 0});
  const auto mask = static_cast<uint32_t>(Items.size() - 1);
  for (IndexedCount = 0; IndexedCount < count; ++IndexedCount) Link(IndexedCount, mask);
  return static_cast<int32_t>(mask);
}

int32_t TParamInfoList::IndexOf(const String& text, int32_t start, int32_t count) {
  const int32_t mask = BuildIndex();
  const int32_t n = std::min<int32_t>(Count(), static_cast<int32_t>(Items.size()));
  if (mask < 1) {
    for (int32_t i = 0; i < n; ++i)
      if (Items[static_cast<size_t>(i)].Name.CompareStrIgnoreCase(text, start, count) == 0) return i;
    return -1;
  }
  // This hash must agree with the one Link takes from the stored name, or the search starts in the
  // wrong bucket.
  const uint32_t h = HashStrIgnoreCase(text, start, count) & static_cast<uint32_t>(mask);
  for (uint32_t link = Index[h].first; link != 0; link = Index[link - 1].second) {
    const int32_t i = static_cast<int32_t>(link) - 1;
    if (i < n && Items[static_cast<size_t>(i)].Name.CompareStrIgnoreCase(text, start, count) == 0) return i;
  }
  return -1;
}

int32_t TParamInfoList::ValueOf(const String& name) {
  // An entry may itself hold -1; IndexOf tells that case from a missing name.
  const int32_t i = IndexOf(name);
  return i < 0 ? -1 : Items[static_cast<size_t>(i)].Value;
}
