// libFuzzer target: JPEG files through the store (header, ICC walk, every
// level) and through the loader in palette and scan-by-scan modes.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "core/io/tqStream.h"
#include "imaging/codecs/SysJpegLoader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TRefPtr<TMemoryStream> stream = MakeRef<TMemoryStream>();
  if (Size) stream->Write(Data, static_cast<int32_t>(Size), static_cast<int32_t>(Size));
  stream->SetPosition(0);
  ReadJpegIccProfile(stream.get());
  stream->SetPosition(0);
  TImageLoadCallback none;
  TRefPtr<TBitmapStore> store = TRefPtr<TBitmapStore>::Adopt(LoadJpegStore(stream.get(), u"f.jpg", false, none));
  if (!store) return 0;
  // Large headers are only parsed: decoding them says nothing new and slows
  // the search down.
  const int64_t pixels = int64_t(store->Params.Size.Width) * store->Params.Size.Height;
  if (pixels > (int64_t(1) << 20)) return 0;
  for (int level : {3, 1, 0, 4}) store->GetBitmap(level, nullptr, nullptr);

  auto* jpeg = static_cast<TJpegBitmapStore*>(store.get());
  TJpegLoader* loader = jpeg->Loader;
  loader->PaletteMode = Size & 1;
  loader->ProgressiveDisplay = true;
  loader->HighQuality = Size & 2;
  loader->GrayscaleOutput = Size & 4;
  TRefObject::Free(loader->Decode(2));
  return 0;
}
