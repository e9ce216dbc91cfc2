/*
 * Keeps a hash table from string keys to bitmap stores. Each entry is a link that is chained in a
 * bucket and also listed as a tag on its store, and the tag holds the link's reference. An entry
 * ends in one of two ways: Remove and Clear take the link off both sides, or the link is freed
 * from the store's side and its Cleanup unlinks it from the table.
 */
#include "widgets/tqImageCache.h"

#include "core/text/tqByteString.h"

void TImageLink::Cleanup() {
  if (Cache) Cache->Unlink(this);
  Cache = nullptr;
  TRefObject::Cleanup();
}

uint32_t TImageCache::HashKey(const std::string& Key) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(Key.data());
  const auto size = static_cast<int32_t>(Key.size());
  return HashUtf8(bytes, size, 0, size);
}

TImageLink* TImageCache::FindLink(const std::string& Key, uint32_t Hash) const {
  if (Buckets_.empty()) return nullptr;
  for (TImageLink* link = Buckets_[Hash & (Buckets_.size() - 1)]; link; link = link->Next)
    if (link->Hash == Hash && link->Key == Key) return link;
  return nullptr;
}

void TImageCache::Unlink(TImageLink* Link) {
  if (Buckets_.empty()) return;
  TImageLink** slot = &Buckets_[Link->Hash & (Buckets_.size() - 1)];
  while (*slot && *slot != Link) slot = &(*slot)->Next;
  if (!*slot) return;
  *slot = Link->Next;
  Link->Next = nullptr;
  --Count_;
}

void TImageCache::Grow() {
  std::vector<TImageLink*> old;
  old.swap(Buckets_);
  // Sizes run 32, 64, 128 and so on, because picking a bucket with hash & (size - 1) needs a power
  // of two.
  Buckets_.assign(old.empty() ? 32 : old.size() * 2, nullptr);
  for (TImageLink* chain : old)
    while (chain) {
      TImageLink* next = chain->Next;
      TImageLink*& head = Buckets_[chain->Hash & (Buckets_.size() - 1)];
      chain->Next = head;
      head = chain;
      chain = next;
    }
}

void TImageCache::Detach(TImageLink* Link) {
  // RemoveTag gives back the tag's reference, which is released here. That may free Link, so
  // callers must not use it afterwards.
  if (Link->Store && Link->Store->RemoveTag(Link)) {
    Link->Store = nullptr;
    TRefObject::Release(Link);
  }
}

void TImageCache::Add(const std::string& Key, TBitmapStore* Store) {
  if (!Store) {
    Remove(Key);
    return;
  }
  const uint32_t hash = HashKey(Key);
  if (TImageLink* link = FindLink(Key, hash)) {
    if (link->Store == Store) return;
    // The link moves between stores: the new store takes the reference the
    // old one gives up.
    TRefObject::AddRef(link);
    if (link->Store && link->Store->RemoveTag(link)) TRefObject::Release(link);
    link->Store = Store;
    Store->AddTag(link);
    return;
  }
  // Comes before the bucket is picked, as growing replaces the buckets and moves the chains.
  if (Count_ >= BucketCount()) Grow();
  auto* link = new TImageLink;
  link->Cache = this;
  link->Hash = hash;
  link->Key = Key;
  link->Store = Store;
  TImageLink*& head = Buckets_[hash & (Buckets_.size() - 1)];
  link->Next = head;
  head = link;
  ++Count_;
  Store->AddTag(link);
}

TBitmapStore* TImageCache::Find(const std::string& Key) const {
  TImageLink* link = FindLink(Key, HashKey(Key));
  return link ? link->Store : nullptr;
}

bool TImageCache::Remove(const std::string& Key) {
  TImageLink* link = FindLink(Key, HashKey(Key));
  if (!link) return false;
  Unlink(link);
  // Cleared before Detach may free the link, so that its Cleanup does not unlink it a second time.
  link->Cache = nullptr;
  Detach(link);
  return true;
}

void TImageCache::AddImage(const std::string& Key, TImage* Image) {
  if (Image && Image->Store)
    Add(Key, Image->Store);
  else
    Remove(Key);
}

TImage* TImageCache::FindImage(const std::string& Key) const {
  TBitmapStore* store = Find(Key);
  return store ? new TImage(store) : nullptr;
}

void TImageCache::Clear() {
  for (TImageLink*& head : Buckets_)
    while (head) {
      TImageLink* link = head;
      // The head moves on before Detach, which may free the link.
      head = link->Next;
      link->Next = nullptr;
      link->Cache = nullptr;
      --Count_;
      Detach(link);
    }
}

void TImageCache::Cleanup() {
  Clear();
  TRefObject::Cleanup();
}
