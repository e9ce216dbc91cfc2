// libFuzzer target: the GIF reader, frame after frame, as the GIF frame source
// drives it.
#include "imaging/tqBitmap.h"
#include "imaging/tqFPReadGIF.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto s = fuzz::StreamOf(Data, Size);
  try {
    if (!TFPReaderGif::CheckHeader(s.get())) return 0;
    s->SetPosition(0);
    TRefPtr<TFPReaderGif> reader = MakeRef<TFPReaderGif>();
    TDirectBitmap* b = nullptr;
    reader->ReadFirstFrame(s.get(), b);
    TRefPtr<TDirectBitmap> frame = TRefPtr<TDirectBitmap>::Adopt(b);
    for (int i = 0; i < 32 && frame; ++i) {
      b = nullptr;
      reader->ReadNextFrame(s.get(), b);
      frame = TRefPtr<TDirectBitmap>::Adopt(b);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
