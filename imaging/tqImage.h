// Image stores and images. A bitmap store knows an image's name, size and
// natural pixel format and hands out bitmaps of it on demand: at full size
// (level 0) or smaller (each level halves both sides), in any pixel format and
// bitmap class, made once and kept in a per-level cache under a lock. A TImage
// is the light handle other subsystems hold: a reference to a store and a copy
// of its parameters. Image formats plug in through the loader registry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/containers/tqLists.h"
#include "core/io/tqStream.h"
#include "core/io/zqFileStream.h"
#include "core/threads/zqThreads2.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqBitmap.h"

class TColorProfile;

struct TImageParams {
  String FileName;  // the name the image was opened under
  TSize Size;       // of level 0
  TPixelFormat* PixelFormat = nullptr;
};

// What a store's producer answers.
struct TLevelBitmap {
  TBitmap* Bitmap = nullptr;
  bool Owned = false;  // the store's cache frees it at clean-up
  int32_t Level = 0;
};

// One level of a store's cache.
struct TLevelCache {
  std::vector<TBitmap*> Bitmaps;  // in the order made
  int32_t Count = 0;
  int32_t FirstOwned = 0;  // 1 when the first bitmap is not the cache's
};

class TBitmapStore;
// Post-processing of every bitmap a codec delivers (the turns of the
// orientation setting); it may replace the bitmap of Item.
using TPostProcessFunc = void (*)(TBitmapStore* Store, TLevelBitmap& Item);
// Called once with a new store's parameters (which it may change, for
// instance swap the sides for a quarter turn); answers the post-processing.
using TImageLoadCallback = std::function<TPostProcessFunc(TImageParams& Params)>;

class TBitmapStore : public TRefObject {
 public:
  TBitmapStore();

  TCriticalSection* TagLock = nullptr;
  TCriticalSection* LevelLock = nullptr;
  std::vector<TLevelCache> Levels;
  TList* Tags = nullptr;  // objects attached to the image; freed with the store
  TImageParams Params;
  TColorProfile* Data = nullptr;  // the embedded colour profile; released at clean-up
  TProgressCallback OnProgress;   // given to every bitmap the store makes

  // The level's bitmap in that format (nil: any) and class (nil: any), made
  // and cached on first request. It belongs to the cache: the caller neither
  // releases it nor lets the store go while using it.
  TBitmap* GetBitmap(int32_t Level, TPixelFormat* PixelFormat, TBitmapClass BitmapClass);
  virtual void ProduceBitmap(TLevelBitmap& Item, int32_t Level, TPixelFormat* PixelFormat,
                             TBitmapClass BitmapClass) = 0;
  // The bitmap that serves a request, or nil.
  virtual TBitmap* MatchBitmap(TBitmap* Bitmap, TBitmapClass BitmapClass, TPixelFormat* PixelFormat);

  // Tags, under TagLock.
  void AddTag(TRefObject* Object);
  template <class T>
  T* FindTag() {
    TagLock->Enter();
    T* found = nullptr;
    int32_t index;
    if (Tags && Tags->FindByClass<T>(index)) found = Tags->ItemAs<T>(index);
    TagLock->Leave();
    return found;
  }
  bool RemoveTag(TRefObject* Object);
  // Enters TagLock and gives the list (made when Create is set, else maybe
  // nil); UnlockTags leaves the lock.
  TList* LockTags(bool Create);
  void UnlockTags();
  // The list, made on first use, without locking.
  TList* GetTagList();

 protected:
  void Cleanup() override;
};

class TImage : public TRefObject {
 public:
  // Takes a reference to the store and copies its parameters.
  explicit TImage(TBitmapStore* Store);

  TBitmapStore* Store = nullptr;
  TImageParams Params;
  TList* Tags = nullptr;  // objects attached to this handle

  int32_t Width() const { return Params.Size.Width; }
  int32_t Height() const { return Params.Size.Height; }

  // A new image over the same store.
  virtual TImage* Clone();
  // The level-0 bitmap in any format and class.
  TBitmap* GetBitmap();
  // Level 0 as a TDirectBitmap, "A8R8G8B8" when the image has alpha, else
  // "R8G8B8".
  TDirectBitmap* GetDirectBitmap();
  // Level 0 as a TSysBitmap: with UseAlpha and an image with alpha,
  // "A8r8g8b8" when Premultiply is set (or KeepPremultiplied and the image is
  // premultiplied), else "A8R8G8B8"; otherwise "R8G8B8".
  TSysBitmap* GetSysBitmap(bool UseAlpha, bool KeepPremultiplied, bool Premultiply);
  TList* GetTags();

 protected:
  void Cleanup() override;
};

// ---- the loader registry ----

// A loader that does not recognise the content leaves the stream where it
// found it and answers nil. One that accepts makes its store with Callback,
// sets the store's Data to the file's colour profile and, when OwnsStream is
// set, releases the caller's reference to the stream.
using TImageLoaderFunc = TBitmapStore* (*)(TStream* Stream, const String& FileName, bool OwnsStream,
                                           TImageLoadCallback& Callback);

// Leading characters below code 33 and one "*" dropped, a "." put in front
// when missing.
String NormalizeExtension(const String& Extension);
// A loader registered WithoutStream makes its image from the name alone and
// is the only kind asked when no stream is given.
void RegisterImageLoader(TImageLoaderFunc Loader, const std::vector<String>& Extensions,
                         bool WithoutStream = false);
// Removes every registration of the loader (for tests and unit shutdown).
void UnregisterImageLoader(TImageLoaderFunc Loader);

// Asks the loaders for the name's extension (all of them when there is none)
// in registration order; the first store wins. A ".bmp" name with PNG data is
// taken as ".png". Without a stream only the loaders registered
// WithoutStream for the name's extension are asked (none for a name without
// one), and nothing touches the missing stream.
TBitmapStore* LoadBitmapStore(TStream* Stream, const String& FileName, bool OwnsStream,
                              TImageLoadCallback& Callback);
// The callback CreateImageFromStream passes; empty at start.
TImageLoadCallback& DefaultImageLoadCallback();
TImage* CreateImageFromStream(TStream* Stream, const String& FileName, bool OwnsStream);
// The stream is not taken over.
TImage* LoadImageFromStream(TStream* Stream, const String& FileName);
// Through the stream-open hook; nil when the file cannot be opened.
TImage* LoadImageFromFile(const String& FileName);
// The bytes of Data; FileName tells the type.
TImage* LoadImageFromData(const std::string& Data, const String& FileName);

// The number of halvings (each side (n + 1) div 2) after which both sides of
// Size still exceed Width and Height.
int32_t GetMipLevel(const TSize& Size, int32_t Width, int32_t Height);

// Releases and clears a reference; true when it was set.
template <class T>
bool FreeAndNilIfAssigned(T*& Object) {
  return FreeAndNilObject(Object);
}
// The same on the first Count entries; the number that were set.
int32_t FreeAndNilObjects(TRefObject** Objects, int32_t Count);

// ---- global hooks (installed from the start by SysImage) ----

using TCreateImageFromBitmapFunc = TImage* (*)(TBitmap* Bitmap, bool OwnsBitmap, const String& FileName);
extern TCreateImageFromBitmapFunc CreateImageFromBitmap;
extern TPostProcessFunc ImageRotate180;
extern TPostProcessFunc ImageRotateCW;
extern TPostProcessFunc ImageRotateCCW;

// An image whose store wraps the bitmap (taken over when TakeOver is set),
// through CreateImageFromBitmap; Progress becomes the store's callback.
TImage* ImageFromBitmap(TBitmap* Bitmap, bool TakeOver, const TProgressCallback& Progress);
