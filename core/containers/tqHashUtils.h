// TIntHashList: 8-bit (UTF-8) keys mapped to 32-bit integers, open hashing
// inside one entry array with a chain of free entries. Keys compare byte for
// byte. Including this header also gives the other keyed containers: THashList
// (tqHashLists), TIDList and TObjMap (tqMaps) and TBitSet (tqBitUtils).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/containers/tqBitUtils.h"
#include "core/containers/tqHashLists.h"
#include "core/containers/tqMaps.h"

struct TIntHashItem {
  std::string Key;     // empty for a free entry
  uint32_t Hash = 0;   // the key's hash; 1 for a free entry
  int32_t Value = 0;
  int32_t Next = -1;   // next entry of the bucket (or of the free chain), -1 at the end
  int32_t BucketHead = 0;  // 1-based first entry of bucket number (this index); 0 = empty
};
using TDynHashItemArray = std::vector<TIntHashItem>;

struct TIntHashList {
  TDynHashItemArray Items;
  int32_t Capacity = 0;  // 0 or a power of two from 16; also the bucket count
  int32_t Count = 0;     // entries ever taken (live and free)
  int32_t FreeHead = 0;  // 1-based first free entry, 0 when none

  void Init() { Clear(); }
  void Clear();
  int32_t GetValue(const std::string& key, int32_t def) const;
  void SetValue(const std::string& key, int32_t value);
  // Frees the key's entry; true when it was present.
  bool Remove(const std::string& key);
  int32_t GetValueW(const String& key, int32_t def) const;
  void SetValueW(const String& key, int32_t value);
  // The key's entry index, -1 when absent.
  int32_t IndexOf(const std::string& key) const;

 private:
  int32_t IndexOfHashed(const std::string& key, uint32_t hash) const;
  void PushToBucket(int32_t index);
  void Rehash(int32_t capacity);
};

// The ELF hash of the key's bytes.
uint32_t HashAnsiKey(const std::string& key);
