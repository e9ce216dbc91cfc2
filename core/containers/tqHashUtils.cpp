/*
 * Looks up, stores and removes integers under byte-string keys in one vector whose entries also
 * carry the bucket heads. Look-ups mask the hash to a bucket and walk its chain; storing a new key
 * reuses a freed entry first, and the vector doubles only when no entry is left. Heads are
 * 1-based, so that 0 means empty, while Next links are 0-based and end at -1.
 */
#include "core/containers/tqHashUtils.h"

#include "core/text/tqUnicode.h"

uint32_t HashAnsiKey(const std::string& key) { return ElfHash(key.data(), key.size()); }

void TIntHashList::Clear() {
  Items = TDynHashItemArray();
  Capacity = Count = FreeHead = 0;
}

int32_t TIntHashList::IndexOfHashed(const std::string& key, uint32_t hash) const {
  if (Capacity == 0) return -1;
  const size_t bucket = hash & static_cast<uint32_t>(Capacity - 1);
  for (int32_t i = Items[bucket].BucketHead - 1; i >= 0; i = Items[static_cast<size_t>(i)].Next)
    if (Items[static_cast<size_t>(i)].Key == key) return i;
  return -1;
}

int32_t TIntHashList::IndexOf(const std::string& key) const { return IndexOfHashed(key, HashAnsiKey(key)); }

int32_t TIntHashList::GetValue(const std::string& key, int32_t def) const {
  const int32_t i = IndexOf(key);
  return i >= 0 ? Items[static_cast<size_t>(i)].Value : def;
}

void TIntHashList::PushToBucket(int32_t index) {
  TIntHashItem& item = Items[static_cast<size_t>(index)];
  // With 16 buckets, hash 0x35 gives 0x35 & 15 = 5, so the head sits in entry 5, whatever key that
  // entry holds.
  TIntHashItem& head = Items[item.Hash & static_cast<uint32_t>(Capacity - 1)];
  item.Next = head.BucketHead - 1;
  head.BucketHead = index + 1;
}

void TIntHashList::Rehash(int32_t capacity) {
  for (TIntHashItem& item : Items) item.BucketHead = 0;
  Items.resize(static_cast<size_t>(capacity));
  Capacity = capacity;
  // Runs only while the free chain is empty, so entries 0..Count-1 are all live; the wider mask
  // may move each to another bucket.
  for (int32_t i = 0; i < Count; ++i) PushToBucket(i);
}

void TIntHashList::SetValue(const std::string& key, int32_t value) {
  const uint32_t hash = HashAnsiKey(key);
  const int32_t found = IndexOfHashed(key, hash);
  if (found >= 0) {
    Items[static_cast<size_t>(found)].Value = value;
    return;
  }
  int32_t index;
  if (FreeHead > 0) {
    index = FreeHead - 1;
    FreeHead = Items[static_cast<size_t>(index)].Next + 1;
  } else {
    if (Count >= Capacity) Rehash(Capacity == 0 ? 16 : Capacity * 2);
    index = Count++;
  }
  // Taken after Rehash, since resizing the vector can leave an earlier reference dangling.
  TIntHashItem& item = Items[static_cast<size_t>(index)];
  item.Key = key;
  item.Hash = hash;
  item.Value = value;
  PushToBucket(index);
}

bool TIntHashList::Remove(const std::string& key) {
  const uint32_t hash = HashAnsiKey(key);
  const int32_t index = IndexOfHashed(key, hash);
  if (index < 0) return false;
  TIntHashItem& head = Items[hash & static_cast<uint32_t>(Capacity - 1)];
  TIntHashItem& item = Items[static_cast<size_t>(index)];
  if (head.BucketHead - 1 == index) {
    head.BucketHead = item.Next + 1;
  } else {
    int32_t p = head.BucketHead - 1;
    while (Items[static_cast<size_t>(p)].Next != index) p = Items[static_cast<size_t>(p)].Next;
    Items[static_cast<size_t>(p)].Next = item.Next;
  }
  // BucketHead is left alone: it belongs to the bucket with this number, whose chain may still
  // hold live entries.
  item.Key.clear();
  item.Hash = 1;
  item.Value = 0;
  item.Next = FreeHead - 1;
  FreeHead = index + 1;
  return true;
}

int32_t TIntHashList::GetValueW(const String& key, int32_t def) const { return GetValue(UnicodeToUtf8(key), def); }

void TIntHashList::SetValueW(const String& key, int32_t value) { SetValue(UnicodeToUtf8(key), value); }
