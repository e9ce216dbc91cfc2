// Byte-string keyed containers: TIDList, an ordered list of identifiers with a
// lazily built hash index, and TObjMap, a map to objects that it owns, with
// its buckets kept inside its item array. Both hash with the case-insensitive
// byte-string hash, which serves exact and case-insensitive look-ups alike.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/text/tqByteString.h"

struct TIDList {
  int32_t Count = 0;
  TByteStringArray Items;     // capacity 8 at first, doubled when full
  TIntegerDynArray HashTable;  // 2 x capacity, or empty: per identifier the next of its
                               // bucket, then per bucket its first (1-based, 0 = none)
  int32_t HashedCount = 0;     // identifiers already entered in HashTable

  void Init();
  int32_t GetCount() const { return Items.empty() ? 0 : Count; }
  const TByteString& Get(int32_t index) const { return Items[static_cast<size_t>(index)]; }
  // Appends an empty slot; growing discards the index.
  int32_t AllocSlot();
  int32_t Add(const TByteString& id);
  // Inserts at 0..Count; false for another index.
  bool Insert(int32_t index, const TByteString& id);
  void Delete(int32_t index);
  // The identifier's index (-1 when absent or empty), adding it when asked.
  int32_t IndexOf(const TByteString& id, bool ignoreCase, bool addWhenMissing);

 private:
  void DiscardIndex();
  void PushHashed(int32_t index);
};

struct TObjMapItem {
  TByteString Key;
  TRefObject* Object = nullptr;  // owned by the map
  int32_t Next = 0;              // next item of the bucket, 0 at the end
  int32_t BucketHead = 0;        // item 0: the count; item b + 1: first item of bucket b
};
using TObjMapItemArray = std::vector<TObjMapItem>;

class TObjMap {
 public:
  TObjMap() = default;
  TObjMap(const TObjMap&) = delete;
  TObjMap& operator=(const TObjMap&) = delete;
  TObjMap(TObjMap&& other) noexcept : Items(std::move(other.Items)) { other.Items.clear(); }
  // The map owns its objects: whatever is left is freed with it.
  ~TObjMap() { Clear(); }

  // Empty, without freeing objects.
  void Init() { Items = TObjMapItemArray(); }
  // Frees every object, then empties.
  void Clear();
  int32_t GetCount() const { return Items.empty() ? 0 : Items[0].BucketHead; }
  // Appends an entry without looking for the key.
  void Add(const TByteString& key, TRefObject* object);
  // Replaces the object of a present key and returns the old one (not freed);
  // otherwise adds the entry and returns nil.
  TRefObject* Put(const TByteString& key, TRefObject* object, bool ignoreCase);
  // The entry index (1 or more), 0 when absent.
  int32_t IndexOf(const TByteString& key, bool ignoreCase) const;
  TRefObject* Find(const TByteString& key, bool ignoreCase) const;
  // A UTF-16 key, compared with the byte-string keys directly.
  TRefObject* FindStr(const String& key, bool ignoreCase) const;

  TObjMapItemArray Items;

 private:
  template <class Same>
  int32_t Search(uint32_t hash, Same same) const;
  void PushToBucket(int32_t index);
};
