// libFuzzer target: graphics containers, header only and through the store
// with the payload inflated and read as a BMP.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "core/io/tqStream.h"
#include "imaging/codecs/SysGfxLoader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TRefPtr<TMemoryStream> stream = MakeRef<TMemoryStream>();
  if (Size) stream->Write(Data, static_cast<int32_t>(Size), static_cast<int32_t>(Size));
  stream->SetPosition(0);
  {
    TRefPtr<TGfxImage> header = MakeRef<TGfxImage>();
    header->Load(stream.get(), u"h.tqgfx", true);
  }
  stream->SetPosition(0);
  TImageLoadCallback none;
  TRefPtr<TBitmapStore> store =
      TRefPtr<TBitmapStore>::Adopt(LoadGfxStore(stream.get(), Size & 1 ? u"f.png" : u"f.tqgfx", false, none));
  if (!store) return 0;
  try {
    store->GetBitmap(0, nullptr, nullptr);
    store->GetBitmap(1, nullptr, nullptr);
  } catch (const std::exception&) {
    // Corrupt deflate data and cut-off BMP palettes raise by design.
  }
  return 0;
}
