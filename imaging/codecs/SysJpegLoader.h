// JPEG files as image stores: the registered loader function and the store
// that makes levels 0 to 3 by the decoder's scaled decoding.
#pragma once

#include <vector>

#include "imaging/SysImage.h"
#include "imaging/codecs/tqJpegPas.h"

class TJpegBitmapStore : public TSysBitmapStore {
 public:
  // Takes over the caller's reference of the loader and routes its progress
  // to the store's OnProgress.
  TJpegBitmapStore(const String& FileName, const TSize& Size, TPixelFormat* PixelFormat,
                   const TImageLoadCallback& Callback, TJpegLoader* Loader);

  TJpegLoader* Loader = nullptr;  // owned

  // Levels 0..3 by decoding at 1 / 2^level; other levels give nothing (the
  // base class halves level 3).
  void LoadLevel(TLevelBitmap& Item, int32_t Level) override;
  // The bitmap of one level, 24-bit: an opaque black picture of the full size
  // for files that are not decodable, nil on a decoder error.
  TSysBitmap* DecodeLevel(int32_t Level);

 protected:
  void Cleanup() override;
};

// The loader function for ".jpg", ".jpeg", ".jpe" and ".jfif".
TBitmapStore* LoadJpegStore(TStream* Stream, const String& FileName, bool OwnsStream, TImageLoadCallback& Callback);
const std::vector<String>& JpegExtensions();
