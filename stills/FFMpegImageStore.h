// Image files the program has no codec of its own for (".tif", ".tiff",
// ".webp", ".avif", ".heic", ".heif", ".psd") as image stores: the store
// knows size, pixel format and colour profile when opened and decodes the
// picture once, on the first request for level 0.
#pragma once

#include "imaging/SysImage.h"
#include "stills/FFMpegStillImage.h"

class TFFMpegBitmapStore : public TSysBitmapStore {
 public:
  // Takes a reference to Stream (the decoder reads it) and the decoder over.
  TFFMpegBitmapStore(const String& FileName, TStream* AStream, TFFMpegStillImageDecoder* ADecoder,
                     const TImageLoadCallback& Callback);

  TRefPtr<TFFMpegStillImageDecoder> Decoder;  // until the picture is decoded
  TRefPtr<TStream> Stream;
  // How many times the picture was decoded (0 or 1).
  int32_t DecodeCount = 0;

  void LoadLevel(TLevelBitmap& Item, int32_t Level) override;

 protected:
  void Cleanup() override;
};

// The loader; nil (stream back where it was) when the decoder cannot open
// the stream or the picture is empty.
TBitmapStore* LoadFFMpegImage(TStream* Stream, const String& FileName, bool OwnsStream, TImageLoadCallback& Callback);
