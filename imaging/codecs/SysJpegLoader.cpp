/*
 * Turns a JPEG stream into a bitmap store that decodes its levels on request. LoadJpegStore checks
 * the first two bytes, lets the decoder read the stream, then gives its loader reference to the
 * new store and attaches the colour profile found in the held bytes. LoadLevel asks DecodeLevel
 * for a bitmap, and one-byte-per-pixel results are widened to 24 bits there.
 */
#include "imaging/codecs/SysJpegLoader.h"

#include <cstring>

#include "core/log/tqLog.h"
#include "imaging/tqColorProfile.h"

TJpegBitmapStore::TJpegBitmapStore(const String& FileName, const TSize& Size, TPixelFormat* PixelFormat,
                                   const TImageLoadCallback& Callback, TJpegLoader* ALoader)
    : TSysBitmapStore(FileName, Size, PixelFormat, Callback), Loader(ALoader) {
  if (!Loader) return;
  Loader->OnProgress = [this](TJpegLoader* Sender, int32_t, uint8_t Percent, bool, const TRect&, const String&) {
    // Decoding fills the whole scale, or the first half for palette images: 80 percent reports 0.8
    // or 0.4. DecodeLevel's widening loop reports the second half.
    if (OnProgress) OnProgress(float(Percent) * (Sender->PaletteMode ? 0.005f : 0.01f));
  };
}

void TJpegBitmapStore::Cleanup() {
  // The callback captures this store, so it is cleared before the reference is dropped; a loader
  // still held elsewhere could otherwise call into a destroyed store.
  if (Loader) Loader->OnProgress = nullptr;
  FreeAndNilObject(Loader);
  TSysBitmapStore::Cleanup();
}

TSysBitmap* TJpegBitmapStore::DecodeLevel(int32_t Level) {
  if (!Loader || !Loader->Data) return nullptr;
  const TJPEGData& data = *Loader->Data;
  if (data.NotDecodable) {
    TDibBitmap* black = NewDibBitmap(static_cast<int32_t>(data.Width), static_cast<int32_t>(data.Height), 24);
    if (black)
      for (int32_t y = 0; y < black->Height; ++y) std::memset(black->Row8(y), 0, size_t(black->Width) * 3);
    return black;
  }
  TRefPtr<TDibBitmap> decoded = TRefPtr<TDibBitmap>::Adopt(Loader->Decode(static_cast<uint8_t>(Level)));
  if (!decoded || decoded->BytesPerPixel() != 1) return decoded.release();

  // Palette indices (or plain grey without a palette) into blue, green, red.
  const int32_t w = decoded->Width, h = decoded->Height;
  TRefPtr<TDibBitmap> wide = TRefPtr<TDibBitmap>::Adopt(NewDibBitmap(w, h, 24));
  if (!wide) return nullptr;
  const bool palette = Loader->PaletteCount >= 1;
  const int32_t count = Loader->PaletteCount;
  for (int32_t r = 0; r < h; ++r) {
    if (OnProgress) OnProgress(0.5f + float(r) * 0.5f / float(h));
    const uint8_t* in = decoded->Row8(r);
    TFColor* out = wide->Row24(r);
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t v = in[x];
      // An index at or past PaletteCount, such as 20 with 16 entries, gives a default colour
      // instead of reading beyond the filled entries.
      if (palette) out[x] = v < count ? Loader->Palette[v] : TFColor{};
      else out[x] = TFColor{v, v, v};
    }
  }
  return wide.release();
}

void TJpegBitmapStore::LoadLevel(TLevelBitmap& Item, int32_t Level) {
  if (Level < 0 || Level > 3) return;
  TSysBitmap* bitmap = DecodeLevel(Level);
  if (Level == 0 && !bitmap) return;
  Item.Bitmap = bitmap;
  Item.Owned = true;
  Item.Level = Level;
  if (OnProgress) OnProgress(1.0f);
}

TBitmapStore* LoadJpegStore(TStream* Stream, const String& FileName, bool OwnsStream, TImageLoadCallback& Callback) {
  if (!Stream) return nullptr;
  const int64_t start = Stream->GetPosition();
  uint8_t magic[2] = {0, 0};
  const int32_t n = Stream->Read(magic, 2, 2);
  Stream->SetPosition(start);
  if (n != 2 || magic[0] != 0xFF || magic[1] != 0xD8) return nullptr;

  TRefPtr<TJpegLoader> loader = MakeRef<TJpegLoader>();
  loader->HighQuality = false;
  int32_t w = 0, h = 0;
  try {
    loader->LoadFromStream(Stream, INT32_MAX);
    loader->GetSize(w, h);
  } catch (const std::exception& e) {
    GetDebugLog()->Add(u"JPEG: " + String(e.what(), e.what() + std::strlen(e.what())));
    w = h = 0;
  }
  // A decoder exception and an empty picture end alike here, with the stream back at its start.
  if (w == 0 || h == 0) {
    Stream->SetPosition(start);
    return nullptr;
  }

  // Read before the constructor call: its arguments are evaluated in no fixed order, and
  // loader.release() empties the pointer.
  const bool paletteMode = loader->PaletteMode;
  TRefPtr<TJpegBitmapStore> store = TRefPtr<TJpegBitmapStore>::Adopt(new TJpegBitmapStore(
      FileName, TSize{w, h}, paletteMode ? pfY8() : pfR8G8B8(), Callback, loader.release()));
  // The walk runs over the bytes already held, which begin where the file
  // does, so a JPEG inside a larger stream finds its profile too.
  const TJStream& bytes = *store->Loader->Data->Data;
  store->Data = ColorProfileFromData(ReadJpegIccProfile(bytes.Memory(), bytes.Size), FileName);
  // The stream is freed only on success; after a null return it is still the caller's to deal
  // with.
  if (OwnsStream) TRefObject::Free(Stream);
  return store.release();
}

const std::vector<String>& JpegExtensions() {
  static const std::vector<String> extensions{u".jpg", u".jpeg", u".jpe", u".jfif"};
  return extensions;
}
