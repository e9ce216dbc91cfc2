// A text-keyed cache of picture stores, used for rendered drop shadows so that
// each size is rendered once. The cache does not keep a store alive: every
// entry hangs on its store as a tag, so it leaves the cache when the store
// goes. Used on the user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/tqImage.h"

class TImageCache;

// One entry: a tag of its store and a link in its bucket's chain. Freeing
// it (with the store, or through the cache) unlinks it.
class TImageLink : public TRefObject {
 public:
  TImageLink* Next = nullptr;
  TImageCache* Cache = nullptr;
  uint32_t Hash = 0;
  std::string Key;  // UTF-8 bytes
  TBitmapStore* Store = nullptr;  // not held: the store holds the link

 protected:
  void Cleanup() override;
};

class TImageCache : public TRefObject {
 public:
  // Enters the store under the key; an existing entry of the key is moved
  // to the new store (detached from the old one).
  void Add(const std::string& Key, TBitmapStore* Store);
  TBitmapStore* Find(const std::string& Key) const;
  // False when the key is not cached.
  bool Remove(const std::string& Key);
  // The image's store, or the key's removal for nil.
  void AddImage(const std::string& Key, TImage* Image);
  // A new image over the cached store (the caller frees it); nil when absent.
  TImage* FindImage(const std::string& Key) const;
  void Clear();

  int32_t Count() const { return Count_; }
  int32_t BucketCount() const { return static_cast<int32_t>(Buckets_.size()); }

 protected:
  void Cleanup() override;

 private:
  friend class TImageLink;
  TImageLink* FindLink(const std::string& Key, uint32_t Hash) const;
  void Unlink(TImageLink* Link);
  void Grow();
  static uint32_t HashKey(const std::string& Key);
  // Leaves the store and frees the link (which unlinks it).
  static void Detach(TImageLink* Link);

  std::vector<TImageLink*> Buckets_;
  int32_t Count_ = 0;
};
