// THashList: UTF-16 keys mapped to lists of values, in a fixed number of
// buckets, each key a TKeyItem (a TList of the values stored under it), with a
// one-entry lookup cache so that Contains followed by Get costs one lookup.
// Descendants change hashing, equality and key-item creation.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/SysObj.h"
#include "core/containers/tqLists.h"

// The ELF hash over the low 8 bits of each unit of a sequence.
template <class Unit>
uint32_t ElfHash(const Unit* data, size_t length) {
  uint32_t h = 0;
  for (size_t i = 0; i < length; ++i) {
    h = (h << 4) + (static_cast<uint32_t>(data[i]) & 0xFF);
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h = (h ^ (g >> 24)) & 0x0FFFFFFFu;
  }
  return h;
}

class THashList;
class THashItem;

// One key: the values stored under it, and its place in the bucket chain.
class TKeyItem : public TList {
 public:
  // Appends itself at the Last end of the bucket's chain.
  TKeyItem(THashItem* bucket, const String& key);
  // Leaves the bucket chain (once) and drops the owner's cache of it.
  void Unlink();

  THashItem* Bucket;
  TKeyItem* Prev = nullptr;
  TKeyItem* Next = nullptr;
  String Key;

 protected:
  void Cleanup() override;
};

// One bucket.
class THashItem : public TRefObject {
 public:
  explicit THashItem(THashList* owner) : Owner(owner) {}
  // Frees the bucket's key items from First on, their values first when asked.
  void Clear(bool freeValues);

  THashList* Owner;
  TKeyItem* First = nullptr;
  TKeyItem* Last = nullptr;

 protected:
  void Cleanup() override;
};

class THashList : public TRefObject {
 public:
  // max(bucketCount, 1) buckets, created on first use.
  explicit THashList(int32_t bucketCount);

  // The ELF hash over the low 8 bits of each UTF-16 unit.
  virtual uint32_t HashKey(const String& key);
  // Bucket hash mod bucket count, created when missing.
  virtual THashItem* GetBucket(uint32_t hash);
  virtual TKeyItem* CreateKeyItem(THashItem* bucket, const String& key);
  // Clears the cache when it holds the item.
  virtual void ForgetItem(TKeyItem* item);
  // Exact, case-sensitive equality.
  virtual bool SameKey(const String& a, const String& b);
  virtual bool Contains(const String& key);
  // The key's item, created when missing.
  virtual TKeyItem* Get(const String& key);
  virtual TKeyItem* GetEx(const String& key, bool& created);
  virtual bool Find(const String& key, TKeyItem*& item);
  // Frees the key's item (its values are not freed unless asked); false when
  // the key is absent.
  bool Remove(const String& key);
  bool RemoveEx(const String& key, bool freeValues);
  // Frees every key item (last bucket first); the buckets stay.
  void Clear(bool freeValues);

  int32_t BucketCount() const { return static_cast<int32_t>(Buckets.size()); }
  // Called by a key item that joins a bucket: a cached "absent" may be stale.
  void KeyItemAdded(TKeyItem* item);

  std::vector<THashItem*> Buckets;
  String CacheKey;
  THashItem* CacheBucket = nullptr;
  TKeyItem* CacheItem = nullptr;

 protected:
  void Cleanup() override;

 private:
  // Fills the cache for the key; the key's item or nil.
  TKeyItem* Lookup(const String& key);
  void ClearCache();
};
