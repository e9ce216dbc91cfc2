/*
 * Decodes a BMP stream in full and passes ownership of the bitmap up through a wrapper into the
 * returned store. The stream is freed only on success, so after a nil result the caller still owns
 * it.
 */
#include "imaging/codecs/SysBmpStore.h"

#include <cstring>

#include "core/log/tqLog.h"
#include "imaging/tqBitmapLoader.h"

TBitmapStore* LoadBmpStore(TStream* Stream, const String& FileName, bool OwnsStream, TImageLoadCallback& Callback) {
  if (!Stream) return nullptr;
  const int64_t start = Stream->GetPosition();
  try {
    TRefPtr<TDirectBitmap> bitmap = TRefPtr<TDirectBitmap>::Adopt(LoadBmpFromStream(Stream, true));
    if (!bitmap) {
      Stream->SetPosition(start);
      return nullptr;
    }
    TRefPtr<TSysDirectWrapper> wrapper = MakeRef<TSysDirectWrapper>(bitmap.release(), true);
    TRefPtr<TWrapperBitmapStore> store = MakeRef<TWrapperBitmapStore>(FileName, wrapper.get(), true, Callback);
    wrapper.release();  // the store owns it now
    // Freed only once the store exists, so that neither failure path above or below can rewind a
    // stream that is already gone.
    if (OwnsStream) TRefObject::Free(Stream);
    return store.release();
  } catch (const std::exception& e) {
    GetDebugLog()->Add(u"BMP: " + String(e.what(), e.what() + std::strlen(e.what())));
    Stream->SetPosition(start);
    return nullptr;
  }
}

const std::vector<String>& BmpExtensions() {
  static const std::vector<String> extensions{u".bmp", u".dib"};
  return extensions;
}
