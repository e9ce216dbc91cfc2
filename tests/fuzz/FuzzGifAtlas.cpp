// libFuzzer target: the GIF frames atlas (frame collection, composition and
// hole filling by disposal) over the GIF reader. Screens and frames are kept
// small here (any byte 0x2C that could start an image descriptor is read as
// one) so that each input runs quickly; the bounds of large screens and
// frames are tests.
#include "imaging/codecs/SysGifLoader.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size >= 10 && int64_t(Data[6] | Data[7] << 8) * (Data[8] | Data[9] << 8) > 4096) return 0;
  for (size_t i = 13; i + 9 <= Size; ++i)
    if (Data[i] == 0x2C && int64_t(Data[i + 5] | Data[i + 6] << 8) * (Data[i + 7] | Data[i + 8] << 8) > 4096) return 0;
  auto s = fuzz::StreamOf(Data, Size);
  TImageLoadCallback cb;
  try {
    TRefPtr<TBitmapStore> store = TRefPtr<TBitmapStore>::Adopt(LoadGifStore(s.get(), u"f.gif|framesatlas", false, cb, true));
    if (store) store->GetBitmap(0, nullptr, nullptr);
  } catch (const std::exception&) {
    // Stream errors the reader passes on are answers, not faults.
  }
  return 0;
}
