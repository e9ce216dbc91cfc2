// libFuzzer target: ICO/CUR files (directory, PNG and DIB entries) and lone
// DIBs with their RLE encodings, through the icon file and the BMP loader.
#include <cstdlib>

#include "documents/stores/tqIconUtils.h"
#include "imaging/tqBitmapLoader.h"
#include "imaging/tqImage.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Inputs holding, anywhere, an info header that the reader accepts for a
// picture of over a million pixels are skipped: valid and covered by the
// loaders' tests, but each takes about a second under the sanitizers.
bool HoldsHugeDib(const uint8_t* data, size_t size) {
  auto s = fuzz::StreamOf(data, size);
  for (size_t i = 0; i + 40 <= size; ++i) {
    s->SetPosition(static_cast<int64_t>(i));
    TBitmapInfoHeader h;
    if (ReadBmpInfoHeader(s.get(), h) && std::abs(int64_t(h.Width) * h.Height) > (int64_t(1) << 20)) return true;
  }
  return fuzz::DeclaresHugeDib(data, size, int64_t(1) << 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || HoldsHugeDib(Data + 1, Size - 1)) return 0;
  const uint8_t mode = Data[0];
  auto s = fuzz::StreamOf(Data + 1, Size - 1);
  try {
    if (mode & 1) {
      TRefPtr<TIcoFile> ico = MakeRef<TIcoFile>(s.get(), false);
      TRefPtr<TImage> a = TRefPtr<TImage>::Adopt(ico->GetImage(32, 32, (mode & 2) != 0));
      TRefPtr<TImage> b = TRefPtr<TImage>::Adopt(ico->LoadImage(mode >> 4));
    } else if (mode & 2) {
      TRefPtr<TDirectBitmap> b = TRefPtr<TDirectBitmap>::Adopt(LoadIconDib(s.get()));
    } else {
      TRefPtr<TDirectBitmap> b = TRefPtr<TDirectBitmap>::Adopt(LoadBmpFromStream(s.get(), (mode & 4) != 0));
    }
  } catch (const std::exception&) {
  }
  return 0;
}
