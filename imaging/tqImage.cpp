/*
 * Finds a loader for a stream and keeps the image it yields. LoadBitmapStore offers the stream to
 * the registered loaders in turn; the store that one of them returns is wrapped in a TImage, and
 * clones of that image share the store. The store makes bitmaps on demand and keeps, per level,
 * each format and class it had to make. It owns what it hands out, except a produced bitmap marked
 * as not owned. Levels and tags have a lock each.
 */
#include "imaging/tqImage.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/text/tqUnicode.h"
#include "core/io/zqFileUtils.h"
#include "imaging/SysImage.h"
#include "imaging/tqColorProfile.h"

TCreateImageFromBitmapFunc CreateImageFromBitmap = WrapBitmapAsImage;
TPostProcessFunc ImageRotate180 = RotateHeld180;
TPostProcessFunc ImageRotateCW = RotateHeldCW;
TPostProcessFunc ImageRotateCCW = RotateHeldCCW;

// ---- TBitmapStore ----

TBitmapStore::TBitmapStore() : TagLock(new TCriticalSection), LevelLock(new TCriticalSection) {}

TBitmap* TBitmapStore::MatchBitmap(TBitmap* Bitmap, TBitmapClass BitmapClass, TPixelFormat* PixelFormat) {
  return Bitmap && Bitmap->Matches(PixelFormat, BitmapClass) ? Bitmap : nullptr;
}

// Looks for a kept bitmap first, then produces the level if it is empty, then clones the level's
// first bitmap into the wanted format. The lock is held throughout, so two threads cannot produce
// the same level twice. The result stays with the store: callers must not free it.
TBitmap* TBitmapStore::GetBitmap(int32_t Level, TPixelFormat* PixelFormat, TBitmapClass BitmapClass) {
  if (Level < 0) return nullptr;
  LevelLock->Enter();
  struct TLeave {
    TCriticalSection* Lock;
    ~TLeave() { Lock->Leave(); }
  } leave{LevelLock};

  // Grows by doubling from at least 4: asking for level 5 first makes 8 slots.
  if (Levels.size() <= static_cast<size_t>(Level)) {
    size_t n = std::max<size_t>(Levels.size(), 4);
    while (n <= static_cast<size_t>(Level)) n *= 2;
    Levels.resize(n);
  }
  // Produce and clone may ask for other levels (and so grow Levels): the level
  // is always reached by index.
  auto level = [this, Level]() -> TLevelCache& { return Levels[static_cast<size_t>(Level)]; };
  for (TBitmap* b : level().Bitmaps)
    if (TBitmap* m = MatchBitmap(b, BitmapClass, PixelFormat)) return m;

  if (level().Bitmaps.empty()) {
    TLevelBitmap item;
    item.Level = Level;
    ProduceBitmap(item, Level, PixelFormat, BitmapClass);
    if (!item.Bitmap) return nullptr;
    level().Bitmaps.push_back(item.Bitmap);
    level().Count = static_cast<int32_t>(level().Bitmaps.size());
    // Cleanup frees from this index on. A produced bitmap that is not the store's sits at 0 and is
    // passed over, while the clones after it are freed.
    level().FirstOwned = item.Owned ? 0 : 1;
    if (TBitmap* m = MatchBitmap(item.Bitmap, BitmapClass, PixelFormat)) return m;
  }

  TBitmap* model = level().Bitmaps.front();
  TBitmap* clone =
      model->CloneEx(PixelFormat ? PixelFormat : model->PixelFormat, BitmapClass, OnProgress ? OnProgress : model->OnProgress);
  if (!clone) return nullptr;
  level().Bitmaps.push_back(clone);
  level().Count = static_cast<int32_t>(level().Bitmaps.size());
  return clone;
}

void TBitmapStore::AddTag(TRefObject* Object) {
  TagLock->Enter();
  GetTagList()->Add(Object);
  TagLock->Leave();
}

bool TBitmapStore::RemoveTag(TRefObject* Object) {
  TagLock->Enter();
  const bool removed = Tags && Tags->Remove(Object) >= 0;
  TagLock->Leave();
  return removed;
}

// Returns with TagLock held, even when the list is null, so each call needs an UnlockTags.
TList* TBitmapStore::LockTags(bool Create) {
  TagLock->Enter();
  return Create ? GetTagList() : Tags;
}

void TBitmapStore::UnlockTags() { TagLock->Leave(); }

TList* TBitmapStore::GetTagList() {
  if (!Tags) Tags = new TList;
  return Tags;
}

void TBitmapStore::Cleanup() {
  for (TLevelCache& level : Levels) {
    for (size_t i = static_cast<size_t>(std::max(level.FirstOwned, 0)); i < level.Bitmaps.size(); ++i)
      TRefObject::Free(level.Bitmaps[i]);
    level.Bitmaps.clear();
  }
  Levels.clear();
  if (Tags) {
    Tags->FreeItems();
    FreeAndNilIfAssigned(Tags);
  }
  FreeAndNilIfAssigned(TagLock);
  FreeAndNilIfAssigned(LevelLock);
  FreeAndNilIfAssigned(Data);
  TRefObject::Cleanup();
}

// ---- TImage ----

TImage::TImage(TBitmapStore* AStore) : Store(AStore) {
  TRefObject::AddRef(Store);
  if (Store) Params = Store->Params;
}

// The clone shares the store and its bitmaps but starts without tags.
TImage* TImage::Clone() { return new TImage(Store); }

TBitmap* TImage::GetBitmap() { return Store ? Store->GetBitmap(0, nullptr, nullptr) : nullptr; }

TDirectBitmap* TImage::GetDirectBitmap() {
  if (!Store) return nullptr;
  const bool alpha = Params.PixelFormat && Params.PixelFormat->HasAlpha;
  return dynamic_cast<TDirectBitmap*>(
      Store->GetBitmap(0, alpha ? pfA8R8G8B8() : pfR8G8B8(), TDirectBitmap::ClassInfo()));
}

TSysBitmap* TImage::GetSysBitmap(bool UseAlpha, bool KeepPremultiplied, bool Premultiply) {
  if (!Store) return nullptr;
  TPixelFormat* format = pfR8G8B8();
  if (UseAlpha && Params.PixelFormat && Params.PixelFormat->HasAlpha) {
    // Premultiplied colours are given when asked for, or when the image has them already and may
    // keep them; without alpha neither flag matters.
    const bool premul = Premultiply || (KeepPremultiplied && Params.PixelFormat->Premultiplied);
    format = premul ? pfA8r8g8b8() : pfA8R8G8B8();
  }
  return dynamic_cast<TSysBitmap*>(Store->GetBitmap(0, format, TSysBitmap::ClassInfo()));
}

TList* TImage::GetTags() {
  if (!Tags) Tags = new TList;
  return Tags;
}

void TImage::Cleanup() {
  FreeAndNilIfAssigned(Store);
  if (Tags) {
    Tags->FreeItems();
    FreeAndNilIfAssigned(Tags);
  }
  TRefObject::Cleanup();
}

// ---- the loader registry ----

namespace {

struct TImageLoader {
  TImageLoaderFunc Loader;
  std::vector<String> Extensions;
  bool WithoutStream = false;
};

struct TLoaderRegistry {
  std::mutex Lock;
  std::vector<TImageLoader> Entries;
};

// Never deleted, so loaders can still be registered or removed while static objects are being
// built or destroyed.
TLoaderRegistry& Loaders() {
  static TLoaderRegistry* registry = new TLoaderRegistry;
  return *registry;
}

const uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// True when the stream's next 8 bytes are the PNG signature; the position is
// put back.
bool HasPngSignature(TStream* Stream) {
  const int64_t pos = Stream->GetPosition();
  uint8_t buf[8];
  const int32_t n = Stream->Read(buf, 8, 8);
  Stream->SetPosition(pos);
  return n == 8 && std::memcmp(buf, kPngSignature, 8) == 0;
}

}  // namespace

// Brings filter patterns and bare names to one form: "*.png" and "png" both become ".png", and an
// empty string becomes ".". Leading blanks and control characters are dropped.
String NormalizeExtension(const String& Extension) {
  size_t i = 0;
  while (i < Extension.size() && Extension[i] < 33) ++i;
  if (i < Extension.size() && Extension[i] == u'*') ++i;
  String rest = Extension.substr(i);
  if (rest.empty() || rest[0] != u'.') rest.insert(rest.begin(), u'.');
  return rest;
}

void RegisterImageLoader(TImageLoaderFunc Loader, const std::vector<String>& Extensions, bool WithoutStream) {
  if (!Loader) return;
  TImageLoader entry{Loader, {}, WithoutStream};
  for (const String& e : Extensions) entry.Extensions.push_back(NormalizeExtension(e));
  TLoaderRegistry& reg = Loaders();
  std::lock_guard<std::mutex> guard(reg.Lock);
  if (reg.Entries.capacity() == 0) reg.Entries.reserve(8);
  reg.Entries.push_back(std::move(entry));
}

void UnregisterImageLoader(TImageLoaderFunc Loader) {
  TLoaderRegistry& reg = Loaders();
  std::lock_guard<std::mutex> guard(reg.Lock);
  std::erase_if(reg.Entries, [Loader](const TImageLoader& e) { return e.Loader == Loader; });
}

// Tries the loaders in order of registration, and the first store returned wins. With a stream but
// no extension each loader is asked, otherwise those that list the extension. When OwnsStream is
// set, the loader that accepts the stream is told so and takes over; if none accepts or one
// throws, the reference is released here.
TBitmapStore* LoadBitmapStore(TStream* Stream, const String& FileName, bool OwnsStream,
                              TImageLoadCallback& Callback) {
  String ext = FileName.empty() ? String() : ExtractFileExt(FileName);
  // Without a stream there is nothing to read and nothing to go by but the
  // extension.
  if (!Stream && ext.empty()) return nullptr;
  if (Stream && ext == u".bmp" && HasPngSignature(Stream)) ext = u".png";

  // Works on a copy, so the lock is not held while loaders run and one of them may itself register
  // or remove loaders.
  std::vector<TImageLoader> entries;
  {
    TLoaderRegistry& reg = Loaders();
    std::lock_guard<std::mutex> guard(reg.Lock);
    entries = reg.Entries;
  }
  // One more reference for the duration of the call.
  TRefPtr<TStream> hold = TRefPtr<TStream>::Share(Stream);
  try {
    for (const TImageLoader& entry : entries) {
      if (!Stream && !entry.WithoutStream) continue;
      if (!ext.empty() &&
          std::none_of(entry.Extensions.begin(), entry.Extensions.end(),
                       [&](const String& e) { return CompareUnicodeStrings(e, ext, true) == 0; }))
        continue;
      if (TBitmapStore* store = entry.Loader(Stream, FileName, OwnsStream, Callback)) return store;
    }
  } catch (...) {
    // A loader failed: the caller's reference goes as if none had accepted.
    hold.reset();
    if (OwnsStream) TRefObject::Free(Stream);
    throw;
  }
  hold.reset();
  if (OwnsStream) TRefObject::Free(Stream);
  return nullptr;
}

TImageLoadCallback& DefaultImageLoadCallback() {
  static TImageLoadCallback* callback = new TImageLoadCallback;
  return *callback;
}

TImage* CreateImageFromStream(TStream* Stream, const String& FileName, bool OwnsStream) {
  // A copy, so that a loader changing its callback does not alter the shared default.
  TImageLoadCallback callback = DefaultImageLoadCallback();
  TBitmapStore* store = LoadBitmapStore(Stream, FileName, OwnsStream, callback);
  if (!store) return nullptr;
  TImage* image = new TImage(store);
  // The image took its own reference, so the one from loading is dropped.
  TRefObject::Free(store);
  return image;
}

TImage* LoadImageFromStream(TStream* Stream, const String& FileName) {
  return CreateImageFromStream(Stream, FileName, false);
}

TImage* LoadImageFromFile(const String& FileName) {
  TStream* s = OpenStreamHook ? OpenStreamHook(FileName) : nullptr;
  if (!s) return nullptr;
  return CreateImageFromStream(s, FileName, true);
}

TImage* LoadImageFromData(const std::string& Data, const String& FileName) {
  return CreateImageFromStream(new TStringStream(Data), FileName, true);
}

// Finds the deepest halving, rounded up, that is still larger than the wanted size on both sides.
// For 1000 x 600 and a target of 200 x 100 it passes 500 x 300 and 250 x 150, then stops because
// 125 is too small: level 2. An exact fit is not taken, so 400 x 400 for 200 x 200 stays at level
// 0.
int32_t GetMipLevel(const TSize& Size, int32_t Width, int32_t Height) {
  int32_t n = 0;
  int64_t w = Size.Width, h = Size.Height;
  while (w > 1 && h > 1 && (w + 1) / 2 > Width && (h + 1) / 2 > Height) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    ++n;
  }
  return n;
}

int32_t FreeAndNilObjects(TRefObject** Objects, int32_t Count) {
  int32_t n = 0;
  for (int32_t i = 0; Objects && i < Count; ++i)
    if (FreeAndNilIfAssigned(Objects[i])) ++n;
  return n;
}

TImage* ImageFromBitmap(TBitmap* Bitmap, bool TakeOver, const TProgressCallback& Progress) {
  if (!CreateImageFromBitmap) return nullptr;
  TImage* image = CreateImageFromBitmap(Bitmap, TakeOver, String());
  // When set, GetBitmap gives this to later clones in place of the model's own callback.
  if (image && image->Store) image->Store->OnProgress = Progress;
  return image;
}
