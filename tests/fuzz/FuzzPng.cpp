// libFuzzer target: the PNG reader as the PNG store drives it (decoding when
// opened, the full-size conversion for images of sane size), and the ICC
// profile reader.
#include "imaging/codecs/SysPngLoader.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto s = fuzz::StreamOf(Data, Size);
  TImageLoadCallback cb;
  TRefPtr<TBitmapStore> store = TRefPtr<TBitmapStore>::Adopt(LoadPngStore(s.get(), u"f.png", false, cb));
  if (store && int64_t(store->Params.Size.Width) * store->Params.Size.Height <= (1 << 20)) {
    store->GetBitmap(0, nullptr, nullptr);
    store->GetBitmap(1, nullptr, nullptr);
  }
  s->SetPosition(0);
  std::vector<uint8_t> icc = ReadPngIccProfile(s.get());
  (void)icc;
  return 0;
}
