/*
 * Finds or makes the textures of an image for one texture manager. GetTexture takes the store from
 * the tags of the image's bitmap store and searches it under its lock. On a miss it makes the
 * bitmap and texture unlocked, then locks, searches again and inserts. Items hang in singly linked
 * chains chosen by mip level, and a chain owns one reference to each of its items.
 */
#include "effects3d/Dev3DTexStore.h"

#include <utility>

#include "core/log/tqLog.h"
#include "imaging/tqPixelFormat.h"

// ---- TTexItem ----

TTexItem::TTexItem(uint64_t managerSerial, TRefPtr<TMultiTexture6> texture, const TTexKey& key)
    : ManagerSerial(managerSerial), Texture(std::move(texture)), Key(key) {}

bool TTexItem::Matches(uint64_t managerSerial, const TTexKey& key) const {
  if (ManagerSerial != managerSerial || Key.Level != key.Level || Key.Grid != key.Grid ||
      Key.Premultiplied != key.Premultiplied)
    return false;
  return !key.Grid || (Key.Columns == key.Columns && Key.Rows == key.Rows);
}

// Next is only cleared, not freed: the store walks the chain and frees each item itself.
void TTexItem::Cleanup() {
  Texture.reset();
  ManagerSerial = 0;
  Next = nullptr;
  TRefObject::Cleanup();
}

// ---- TTexStore ----

TTexStore::TTexStore() : LockObject(MakeRef<TCriticalSection>()) {}

int32_t TTexStore::BucketOf(const TTexKey& key) {
  // Levels are never negative; a negative one still lands in a chain.
  const int32_t b = key.Level % BucketCount;
  // The remainder takes the sign of the dividend: level -3 gives -3, which becomes chain 5.
  return b < 0 ? b + BucketCount : b;
}

TTexItem* TTexStore::Find(uint64_t managerSerial, const TTexKey& key) const {
  for (TTexItem* item = Buckets[BucketOf(key)]; item; item = item->Next)
    if (item->Matches(managerSerial, key)) return item;
  return nullptr;
}

// Duplicates are not looked for here; GetTexture searches under the same lock just before it
// inserts.
void TTexStore::Insert(TTexItem* item) {
  if (!item) return;
  TTexItem*& head = Buckets[BucketOf(item->Key)];
  item->Next = head;
  head = item;
}

void TTexStore::Cleanup() {
  for (TTexItem*& head : Buckets) {
    TTexItem* item = head;
    head = nullptr;
    while (item) {
      // Read before Free, because the item's Cleanup clears Next and the rest of the chain would
      // be lost.
      TTexItem* next = item->Next;
      TRefObject::Free(item);
      item = next;
    }
  }
  LockObject.reset();
  TRefObject::Cleanup();
}

TTexStore* GetTexStore(TImage* image, bool createIt) {
  TBitmapStore* store = image ? image->Store : nullptr;
  if (!store) return nullptr;
  TList* tags = store->LockTags(createIt);
  // Calls UnlockTags on every return below, also when LockTags gave nil, so the search and the Add
  // share one lock of the tags.
  struct TUnlock {
    TBitmapStore* Store;
    ~TUnlock() { Store->UnlockTags(); }
  } unlock{store};
  int32_t index;
  if (tags && tags->FindByClass<TTexStore>(index)) return tags->ItemAs<TTexStore>(index);
  if (!createIt || !tags) return nullptr;
  auto* texStore = new TTexStore();
  // A negative index means that the list did not take the store, so the reference is still this
  // function's to free.
  if (tags->Add(texStore) < 0) {
    TRefObject::Free(texStore);
    return nullptr;
  }
  return texStore;  // the tag list holds its reference
}

// ---- TTextureSource ----

TTextureSource::TTextureSource(T3DScreen* screen) : Screen(screen), Manager(MakeRef<TTextureManager6>(screen)) {}

TRefPtr<TMultiTexture6> TTextureSource::MakeTexture(TSysBitmap* bitmap, const TTexKey& key) {
  if (!Manager || !bitmap) return nullptr;
  auto texture = MakeRef<TMultiTexture6>(Manager.get());
  texture->SetSource(bitmap, false, TRect{0, 0, bitmap->Width, bitmap->Height}, key.Columns, key.Rows,
                     key.Premultiplied, key.Grid);
  return texture;
}

TMultiTexture6* TTextureSource::GetTexture(TImage* image, const TTexKey& key) {
  if (!Manager) return nullptr;
  TTexStore* store = GetTexStore(image, true);
  if (!store) return nullptr;
  const uint64_t serial = Manager->Serial;
  store->Lock();
  TTexItem* found = store->Find(serial, key);
  store->Unlock();
  // The pointer is borrowed and outlives the lock because items leave the store only in its
  // Cleanup.
  if (found) return found->Texture.get();

  // Production and texture making run outside every lock: a large image
  // takes long to decode, and other threads keep drawing meanwhile. Above
  // level 0 the bitmap store makes the level itself, so a premultiplied
  // texture asks for the premultiplied form; level 0 is taken as the store
  // holds it.
  TPixelFormat* format = nullptr;
  const TPixelFormat* own = image->Params.PixelFormat;
  if (key.Level > 0 && key.Premultiplied && own && own->HasAlpha) format = pfA8r8g8b8();
  auto* bitmap = dynamic_cast<TSysBitmap*>(image->Store->GetBitmap(key.Level, format, TSysBitmap::ClassInfo()));
  if (!bitmap) {
    // exchange returns the old value, so one thread logs, and later misses in this store, of other
    // levels too, stay silent.
    if (!store->MissingReported.exchange(true))
      GetDebugLog()->Add(u"Texture store: no bitmap of level " + IntToStr(key.Level) + u" of \"" +
                         image->Params.FileName + u"\"; the image is not drawn");
    return nullptr;
  }
  auto item = TRefPtr<TTexItem>::Adopt(new TTexItem(serial, MakeTexture(bitmap, key), key));

  store->Lock();
  TTexItem* other = store->Find(serial, key);
  if (!other) {
    // Taken before release, which empties item; from Insert on, the chain owns the reference.
    TTexItem* mine = item.get();
    store->Insert(item.release());
    store->Unlock();
    return mine->Texture.get();
  }
  store->Unlock();
  return other->Texture.get();  // item goes with its texture
}

void TTextureSource::Cleanup() {
  Manager.reset();
  Screen = nullptr;
  ITextureSource::Cleanup();
}
