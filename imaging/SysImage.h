// The system's bitmap stores: TSysBitmapStore, the base of the codecs'
// stores, which makes the smaller levels by halving when a codec cannot decode
// them and post-processes what the codec decodes; TWrapperBitmapStore, which
// turns any bitmap into a store; and the implementations of the image hooks.
#pragma once

#include "imaging/tqImage.h"

class TSysBitmapStore : public TBitmapStore {
 public:
  // Fills Params; a set Callback is called once with them (it may change
  // them) and its answer becomes PostProcess.
  TSysBitmapStore(const String& FileName, const TSize& Size, TPixelFormat* PixelFormat,
                  const TImageLoadCallback& Callback);

  TPostProcessFunc PostProcess = nullptr;

  void ProduceBitmap(TLevelBitmap& Item, int32_t Level, TPixelFormat* PixelFormat,
                     TBitmapClass BitmapClass) override;
  // A request for TDirectBitmap is also served by a cached TSysDirectWrapper
  // whose wrapped bitmap has the wanted format: the wrapped bitmap.
  TBitmap* MatchBitmap(TBitmap* Bitmap, TBitmapClass BitmapClass, TPixelFormat* PixelFormat) override;
  // The codec decodes the level itself, or leaves Item's bitmap nil.
  virtual void LoadLevel(TLevelBitmap& Item, int32_t Level) = 0;
};

class TWrapperBitmapStore : public TSysBitmapStore {
 public:
  TWrapperBitmapStore(const String& FileName, TSysBitmap* Bitmap, bool OwnsBitmap,
                      const TImageLoadCallback& Callback);

  bool OwnsBitmap = false;
  TSysBitmap* Bitmap = nullptr;

  // Level 0 is the wrapped bitmap (not owned by the cache); other levels are
  // made by halving.
  void LoadLevel(TLevelBitmap& Item, int32_t Level) override;

 protected:
  void Cleanup() override;
};

// CreateImageFromBitmap: nil for nil. A TDirectBitmap is wrapped in a
// TSysDirectWrapper, a TSysBitmap used as it is, any other bitmap copied into
// a new TSysBitmap; then a TImage over a TWrapperBitmapStore.
TImage* WrapBitmapAsImage(TBitmap* Bitmap, bool OwnsBitmap, const String& FileName);

// Post-processing turns: the delivered bitmap as a TSysBitmap in "A8R8G8B8"
// (with alpha) or "R8G8B8", turned by 180 degrees, 90 clockwise or 90
// counter-clockwise. A bitmap the cache does not own is copied, never turned
// in place.
void RotateHeld180(TBitmapStore* Store, TLevelBitmap& Item);
void RotateHeldCW(TBitmapStore* Store, TLevelBitmap& Item);
void RotateHeldCCW(TBitmapStore* Store, TLevelBitmap& Item);
