// libFuzzer target: ICO/CUR files (directory, PNG and DIB entries) and lone
// DIBs with their RLE encodings, through the icon file and the BMP loader.
#include "documents/stores/tqIconUtils.h"
#include "imaging/tqBitmapLoader.h"
#include "imaging/tqImage.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || fuzz::DeclaresHugeDib(Data, Size, int64_t(1) << 20)) return 0;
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
