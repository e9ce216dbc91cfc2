// libFuzzer target: the GIF reader, frame after frame, as the GIF frame source
// drives it.
#include "imaging/tqBitmap.h"
#include "imaging/tqFPReadGIF.h"
#include "tests/fuzz/FuzzSupport.h"

// Screens above this many pixels are skipped: a few bytes can declare a
// 16-million-pixel screen, and decoding those (allowed, and covered by the
// reader's tests) would take most of the run. The size checks themselves stay
// in reach through the image descriptors.
constexpr uint32_t kMaxScreenPixels = 1 << 18;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size >= 10 && uint32_t(Data[6] | Data[7] << 8) * uint32_t(Data[8] | Data[9] << 8) > kMaxScreenPixels) return 0;
  // The same for image descriptors (",", left, top, width, height).
  for (size_t i = 10; i + 9 <= Size; ++i)
    if (Data[i] == ',' && uint32_t(Data[i + 5] | Data[i + 6] << 8) * uint32_t(Data[i + 7] | Data[i + 8] << 8) > kMaxScreenPixels)
      return 0;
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
