/*
 * Maps string keys to value lists through one doubly linked chain of key items per bucket.
 * Contains, Get, Find and Remove all go through Lookup, which leaves the key, its bucket and the
 * item, or nil for an absent key, in the cache. Key items link and unlink themselves and tell the
 * owning list, which then drops a cache entry the change made stale. Removal unlinks an item first
 * and then frees the reference that its creation gave.
 */
#include "core/containers/tqHashLists.h"

#include <algorithm>

TKeyItem::TKeyItem(THashItem* bucket, const String& key) : Bucket(bucket), Key(key) {
  Prev = bucket->Last;
  if (Prev)
    Prev->Next = this;
  else
    bucket->First = this;
  bucket->Last = this;
  if (bucket->Owner) bucket->Owner->KeyItemAdded(this);
}

void TKeyItem::Unlink() {
  // A nil Bucket marks an item already out of its chain, so the call from Cleanup after an
  // explicit Unlink does nothing.
  if (!Bucket) return;
  if (Prev)
    Prev->Next = Next;
  else if (Bucket->First == this)
    Bucket->First = Next;
  if (Next)
    Next->Prev = Prev;
  else if (Bucket->Last == this)
    Bucket->Last = Prev;
  THashList* owner = Bucket->Owner;
  Prev = Next = nullptr;
  Bucket = nullptr;
  if (owner) owner->ForgetItem(this);
}

void TKeyItem::Cleanup() {
  Unlink();
  TList::Cleanup();
}

void THashItem::Clear(bool freeValues) {
  while (TKeyItem* item = First) {
    if (freeValues) item->FreeItems();
    // Unlinked first, so that the loop ends even when someone else still
    // holds a reference to the item.
    item->Unlink();
    TRefObject::Free(item);
  }
}

void THashItem::Cleanup() {
  Clear(false);
  TRefObject::Cleanup();
}

THashList::THashList(int32_t bucketCount) : Buckets(static_cast<size_t>(std::max(bucketCount, 1)), nullptr) {}

uint32_t THashList::HashKey(const String& key) { return ElfHash(key.data(), key.size()); }

THashItem* THashList::GetBucket(uint32_t hash) {
  // A reference to the slot, so that the new bucket is stored in the table itself.
  THashItem*& bucket = Buckets[hash % Buckets.size()];
  if (!bucket) bucket = new THashItem(this);
  return bucket;
}

TKeyItem* THashList::CreateKeyItem(THashItem* bucket, const String& key) { return new TKeyItem(bucket, key); }

void THashList::ForgetItem(TKeyItem* item) {
  if (CacheItem == item && item) ClearCache();
}

void THashList::KeyItemAdded(TKeyItem* item) {
  if (CacheBucket && CacheItem == nullptr) ClearCache();
}

bool THashList::SameKey(const String& a, const String& b) { return a == b; }

void THashList::ClearCache() {
  CacheKey.clear();
  CacheBucket = nullptr;
  CacheItem = nullptr;
}

TKeyItem* THashList::Lookup(const String& key) {
  // CacheBucket tells whether the cache is filled; a nil CacheItem beside it is a remembered miss.
  if (CacheBucket && CacheKey == key) return CacheItem;
  THashItem* bucket = GetBucket(HashKey(key));
  TKeyItem* found = nullptr;
  for (TKeyItem* k = bucket->First; k && !found; k = k->Next)
    if (SameKey(k->Key, key)) found = k;
  CacheKey = key;
  CacheBucket = bucket;
  CacheItem = found;
  return found;
}

bool THashList::Contains(const String& key) { return Lookup(key) != nullptr; }

TKeyItem* THashList::Get(const String& key) {
  bool created;
  return GetEx(key, created);
}

TKeyItem* THashList::GetEx(const String& key, bool& created) {
  TKeyItem* item = Lookup(key);
  created = item == nullptr;
  if (created) {
    // Saved before the item is created: its constructor calls KeyItemAdded, which clears the
    // cached miss and CacheBucket with it.
    THashItem* bucket = CacheBucket;
    item = CreateKeyItem(bucket, key);
    CacheKey = key;
    CacheBucket = bucket;
    CacheItem = item;
  }
  return item;
}

bool THashList::Find(const String& key, TKeyItem*& item) {
  item = Lookup(key);
  return item != nullptr;
}

bool THashList::Remove(const String& key) { return RemoveEx(key, false); }

bool THashList::RemoveEx(const String& key, bool freeValues) {
  TKeyItem* item = Lookup(key);
  if (!item) return false;
  if (freeValues) item->FreeItems();
  item->Unlink();
  TRefObject::Free(item);
  return true;
}

void THashList::Clear(bool freeValues) {
  for (size_t i = Buckets.size(); i-- > 0;)
    if (Buckets[i]) Buckets[i]->Clear(freeValues);
  ClearCache();
}

void THashList::Cleanup() {
  // Each slot is emptied before its bucket is freed. The bucket's items still reach this list
  // through ForgetItem as they unlink, so the inherited Cleanup comes last.
  for (THashItem*& bucket : Buckets) TRefObject::Free(std::exchange(bucket, nullptr));
  ClearCache();
  TRefObject::Cleanup();
}
