// The texture store: the tiled textures of an image, made once per texture
// source (screen), mip level, cell layout and alpha form and handed out on
// every later frame. The textures live with the image, in a store attached
// as a tag to its bitmap store, so that every TImage handle over one bitmap
// store finds the same textures and they go with the bitmap store; there is
// no eviction. Each draw manager owns one texture source over its screen.
//
// Textures of two sources are told apart by the serial of the source's
// texture manager, never by its address: a source made where a freed one
// lived never matches the old one's items (those stay, detached, until the
// bitmap store goes).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/threads/zqThreads2.h"
#include "imaging/tqImage.h"
#include "render3d/draw/DrawManager3D3.h"

class TTexItem : public TRefObject {
 public:
  TTexItem(uint64_t managerSerial, TRefPtr<TMultiTexture6> texture, const TTexKey& key);

  uint64_t ManagerSerial = 0;  // of the texture manager that made the texture
  TRefPtr<TMultiTexture6> Texture;
  TTexKey Key;
  TTexItem* Next = nullptr;  // the chain's next item (the chain holds its reference)

  // Same manager, level, grid and alpha form; the cell counts only matter
  // with the grid set.
  bool Matches(uint64_t managerSerial, const TTexKey& key) const;

 protected:
  void Cleanup() override;
};

class TTexStore : public TRefObject {
 public:
  static constexpr int32_t BucketCount = 8;

  TTexStore();

  TRefPtr<TCriticalSection> LockObject;
  TTexItem* Buckets[BucketCount] = {};
  // Set once the store has said that its bitmap store gave no bitmap.
  std::atomic<bool> MissingReported{false};

  void Lock() { LockObject->Enter(); }
  void Unlock() { LockObject->Leave(); }
  // The first item of chain Level mod 8 that matches; nil when none. Under
  // the lock.
  TTexItem* Find(uint64_t managerSerial, const TTexKey& key) const;
  // Takes the caller's reference and pushes the item at the head of its
  // chain. Under the lock.
  void Insert(TTexItem* item);

  static int32_t BucketOf(const TTexKey& key);

 protected:
  void Cleanup() override;
};

// The texture store attached to the image's bitmap store, made and attached
// when CreateIt is set and there is none; nil for a nil image or store, or
// when there is none and CreateIt is clear. The store belongs to the tags.
TTexStore* GetTexStore(TImage* image, bool createIt);

class TTextureSource : public ITextureSource {
 public:
  explicit TTextureSource(T3DScreen* screen);

  T3DScreen* Screen = nullptr;  // not owned
  TRefPtr<TTextureManager6> Manager;

  // The store's texture for the image and key, made on first request: the
  // bitmap of the key's level is produced and the texture made outside
  // every lock, and looked up again before it is inserted, so that threads
  // asking at once share one texture (a loser frees its own). Nil, and the
  // item is not drawn, when the bitmap store gives no bitmap for the level.
  TMultiTexture6* GetTexture(TImage* image, const TTexKey& key) override;
  // A new texture over the source's manager from the whole bitmap with the
  // key's cell layout and alpha form; it does not own the bitmap.
  TRefPtr<TMultiTexture6> MakeTexture(TSysBitmap* bitmap, const TTexKey& key);

 protected:
  // Releasing the manager detaches the textures it made; their items stay
  // in the stores until the bitmap stores go.
  void Cleanup() override;
};
