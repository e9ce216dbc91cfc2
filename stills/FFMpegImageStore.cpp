/*
 * Turns an image stream into a bitmap store backed by a still-picture decoder. The loader opens
 * the decoder first, so size and pixel format are known when the store is built, and the pixels
 * follow when level 0 is requested. After that one attempt, successful or not, decoder and stream
 * are let go, so a later request gets no bitmap.
 */
#include "stills/FFMpegImageStore.h"

#include "imaging/tqColorProfile.h"

// ADecoder must be open and not null: the base class reads its size and alpha before Adopt takes
// it over.
TFFMpegBitmapStore::TFFMpegBitmapStore(const String& FileName, TStream* AStream, TFFMpegStillImageDecoder* ADecoder,
                                       const TImageLoadCallback& Callback)
    : TSysBitmapStore(FileName, TSize{ADecoder->Width, ADecoder->Height},
                      ADecoder->HasAlpha ? pfA8R8G8B8() : pfR8G8B8(), Callback),
      Decoder(TRefPtr<TFFMpegStillImageDecoder>::Adopt(ADecoder)),
      Stream(TRefPtr<TStream>::Share(AStream)) {}

void TFFMpegBitmapStore::LoadLevel(TLevelBitmap& Item, int32_t Level) {
  Item.Bitmap = nullptr;
  if (Level != 0 || !Decoder) return;
  ++DecodeCount;
  if (Decoder->DecodeTiles()) {
    TRefPtr<TSysBitmap> bitmap = TRefPtr<TSysBitmap>::Adopt(
        NewSysBitmap(Decoder->Width, Decoder->Height, Decoder->HasAlpha ? pfA8R8G8B8() : pfR8G8B8()));
    if (bitmap && Decoder->ComposeInto(bitmap.get())) {
      Item.Bitmap = bitmap.release();
      Item.Owned = true;
      Item.Level = Level;
    }
  }
  // Each store decodes its picture once.
  Decoder.reset();
  Stream.reset();
}

void TFFMpegBitmapStore::Cleanup() {
  Decoder.reset();
  Stream.reset();
  TSysBitmapStore::Cleanup();
}

TBitmapStore* LoadFFMpegImage(TStream* Stream, const String& FileName, bool OwnsStream, TImageLoadCallback& Callback) {
  if (!Stream) return nullptr;
  const int64_t start = Stream->GetPosition();
  TRefPtr<TFFMpegStillImageDecoder> decoder = MakeRef<TFFMpegStillImageDecoder>();
  if (!decoder->Open(Stream, FileName) || decoder->Width < 1 || decoder->Height < 1) {
    decoder.reset();
    Stream->SetPosition(start);
    return nullptr;
  }
  // Copied out now because decoder.release() in the next statement leaves the local pointer empty.
  std::vector<uint8_t> icc = decoder->IccProfile;
  TRefPtr<TFFMpegBitmapStore> store = MakeRef<TFFMpegBitmapStore>(FileName, Stream, decoder.release(), Callback);
  store->Data = ColorProfileFromData(icc, FileName);
  // The store holds its own reference; the caller's goes when handed over.
  if (OwnsStream) TRefObject::Free(Stream);
  return store.release();
}
