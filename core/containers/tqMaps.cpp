/*
 * Finds byte-string keys through chains of 1-based indexes, where 0 ends a chain. The identifier
 * list keeps its chains in a separate table that look-ups fill as far as needed; the map links
 * each entry as it is added and rebuilds all chains when it grows. Buckets are chosen by a mask,
 * so both need a power-of-two bucket count. Entries are pushed at the head of their chain, so
 * among equal keys the one with the highest index is found.
 */
#include "core/containers/tqMaps.h"

// ---- TIDList ----------------------------------------------------------------

void TIDList::Init() {
  Count = 0;
  Items = TByteStringArray();
  DiscardIndex();
}

void TIDList::DiscardIndex() {
  HashTable = TIntegerDynArray();
  HashedCount = 0;
}

int32_t TIDList::AllocSlot() {
  bool grown;
  const int32_t index = AppendByteStringSlot(Items, Count, 8, grown);
  // The table's layout and the bucket mask both follow the capacity, so growth makes the old links
  // useless.
  if (grown) DiscardIndex();
  return index;
}

int32_t TIDList::Add(const TByteString& id) {
  const int32_t index = AllocSlot();
  Items[static_cast<size_t>(index)] = id;
  return index;
}

bool TIDList::Insert(int32_t index, const TByteString& id) {
  if (index < 0 || index > GetCount()) return false;
  AllocSlot();
  // Links are positions, so shifting hashed entries breaks them; an insert behind the hashed part
  // does not.
  if (index < HashedCount) DiscardIndex();
  for (int32_t i = Count - 1; i > index; --i) Items[static_cast<size_t>(i)] = Items[static_cast<size_t>(i - 1)];
  Items[static_cast<size_t>(index)] = id;
  return true;
}

void TIDList::Delete(int32_t index) {
  if (index < 0 || index >= GetCount()) return;
  if (index < HashedCount) DiscardIndex();
  for (int32_t i = index; i < Count - 1; ++i) Items[static_cast<size_t>(i)] = Items[static_cast<size_t>(i + 1)];
  Items[static_cast<size_t>(--Count)] = TByteString();
}

void TIDList::PushHashed(int32_t index) {
  const uint32_t capacity = static_cast<uint32_t>(Items.size());
  const TByteString& id = Items[static_cast<size_t>(index)];
  if (!id.IsEmpty()) {
    // With capacity 8, slots 0..7 hold next links and 8..15 bucket heads; a hash of 21 gives 21 &
    // 7 = 5, hence slot 13.
    int32_t& head = HashTable[capacity + (id.HashIgnoreCase() & (capacity - 1))];
    HashTable[static_cast<size_t>(index)] = head;
    head = index + 1;
  }
  // Empty identifiers count as hashed without being linked. Entries must be pushed in index order,
  // or skipped ones would never be found.
  HashedCount = index + 1;
}

int32_t TIDList::IndexOf(const TByteString& id, bool ignoreCase, bool addWhenMissing) {
  if (id.IsEmpty()) return -1;
  if (Items.empty()) return addWhenMissing ? Add(id) : -1;
  const size_t capacity = Items.size();
  if (HashTable.size() < 2 * capacity) {
    HashTable.assign(2 * capacity, 0);
    HashedCount = 0;
  }
  while (HashedCount < Count) PushHashed(HashedCount);
  const uint32_t bucket = id.HashIgnoreCase() & static_cast<uint32_t>(capacity - 1);
  for (int32_t i = HashTable[capacity + bucket] - 1; i >= 0; i = HashTable[static_cast<size_t>(i)] - 1) {
    const TByteString& candidate = Items[static_cast<size_t>(i)];
    if (ignoreCase ? candidate.CompareIgnoreCase(id) == 0 : candidate.Equals(id)) return i;
  }
  if (!addWhenMissing) return -1;
  const int32_t index = AllocSlot();
  Items[static_cast<size_t>(index)] = id;
  // If AllocSlot grew the list, the table is gone and the next look-up rebuilds it.
  if (!HashTable.empty() && HashedCount == index) PushHashed(index);
  return index;
}

// ---- TObjMap ----------------------------------------------------------------

void TObjMap::Clear() {
  TObjMapItemArray items;
  // Detached first, so the map already reads empty while its objects are being freed.
  items.swap(Items);
  for (size_t i = 1; i < items.size() && i <= static_cast<size_t>(items[0].BucketHead); ++i)
    TRefObject::Free(items[i].Object);
}

template <class Same>
int32_t TObjMap::Search(uint32_t hash, Same same) const {
  if (Items.empty()) return 0;
  // Sizes are a power of two plus one: 33 items give mask 31 and heads in items 1 to 32, as item 0
  // holds the count.
  const uint32_t bucket = hash & static_cast<uint32_t>(Items.size() - 2);
  for (int32_t i = Items[bucket + 1].BucketHead; i != 0; i = Items[static_cast<size_t>(i)].Next)
    if (same(Items[static_cast<size_t>(i)].Key)) return i;
  return 0;
}

int32_t TObjMap::IndexOf(const TByteString& key, bool ignoreCase) const {
  return Search(key.HashIgnoreCase(), [&](const TByteString& k) {
    return ignoreCase ? k.CompareIgnoreCase(key) == 0 : k.Equals(key);
  });
}

TRefObject* TObjMap::Find(const TByteString& key, bool ignoreCase) const {
  const int32_t i = IndexOf(key, ignoreCase);
  return i ? Items[static_cast<size_t>(i)].Object : nullptr;
}

TRefObject* TObjMap::FindStr(const String& key, bool ignoreCase) const {
  // Relies on HashStrIgnoreCase giving the same value as the stored key's HashIgnoreCase;
  // otherwise the wrong bucket is searched.
  const int32_t i = Search(HashStrIgnoreCase(key), [&](const TByteString& k) {
    return (ignoreCase ? k.CompareStrIgnoreCase(key) : k.CompareStr(key)) == 0;
  });
  return i ? Items[static_cast<size_t>(i)].Object : nullptr;
}

void TObjMap::PushToBucket(int32_t index) {
  TObjMapItem& item = Items[static_cast<size_t>(index)];
  TObjMapItem& head = Items[(item.Key.HashIgnoreCase() & static_cast<uint32_t>(Items.size() - 2)) + 1];
  item.Next = head.BucketHead;
  head.BucketHead = index;
}

void TObjMap::Add(const TByteString& key, TRefObject* object) {
  if (Items.empty()) Items.resize(33);
  const int32_t count = Items[0].BucketHead;
  // Item 0 holds no entry, so 33 items are full at 32 entries and grow to 65.
  if (static_cast<size_t>(count) == Items.size() - 1) {
    TObjMapItemArray grown(Items.size() * 2 - 1);
    grown[0].BucketHead = count;
    for (int32_t i = 1; i <= count; ++i) {
      grown[static_cast<size_t>(i)].Key = std::move(Items[static_cast<size_t>(i)].Key);
      grown[static_cast<size_t>(i)].Object = Items[static_cast<size_t>(i)].Object;
    }
    Items.swap(grown);
    // Linked only after the swap, because PushToBucket works on Items and takes its mask from
    // their new size.
    for (int32_t i = 1; i <= count; ++i) PushToBucket(i);
  }
  const int32_t index = count + 1;
  Items[0].BucketHead = index;
  Items[static_cast<size_t>(index)].Key = key;
  Items[static_cast<size_t>(index)].Object = object;
  PushToBucket(index);
}

TRefObject* TObjMap::Put(const TByteString& key, TRefObject* object, bool ignoreCase) {
  const int32_t i = IndexOf(key, ignoreCase);
  if (i == 0) {
    Add(key, object);
    return nullptr;
  }
  // The stored key keeps its spelling even when matched ignoring case.
  return std::exchange(Items[static_cast<size_t>(i)].Object, object);
}
