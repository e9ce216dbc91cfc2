// libFuzzer target: the GIF frame source: the scan of a looping animation,
// then frames composed in order, out of order and again, as the preview and
// the export ask for them.
#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "media/tqGifVideoSource.h"
#include "tests/fuzz/FuzzSupport.h"

// Screens over this many pixels are skipped, as in the reader's target:
// valid, covered by the source's tests, and slow under the sanitizers.
constexpr uint32_t kMaxScreenPixels = 1 << 14;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size >= 10 && uint32_t(Data[6] | Data[7] << 8) * uint32_t(Data[8] | Data[9] << 8) > kMaxScreenPixels) return 0;
  // The same for image descriptors (",", left, top, width, height): a frame
  // is decoded at its own size, whatever the screen.
  for (size_t i = 10; i + 9 <= Size; ++i)
    if (Data[i] == ',' && uint32_t(Data[i + 5] | Data[i + 6] << 8) * uint32_t(Data[i + 7] | Data[i + 8] << 8) > kMaxScreenPixels)
      return 0;
  try {
    TFrameSource* s = CreateGifVideoSource(fuzz::StreamOf(Data, Size).release(), true, u"fuzz.gif", DefaultVideoExtParams);
    TRefPtr<TGifVideoSource> source = TRefPtr<TGifVideoSource>::Adopt(static_cast<TGifVideoSource*>(s));
    if (!source) return 0;
    const int32_t n = static_cast<int32_t>(source->Frames.size());
    TRefPtr<TSysBitmap> b =
        TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(source->ScreenWidth, source->ScreenHeight, pfA8R8G8B8()));
    for (int32_t i = 0; i < n && i < 12; ++i) source->RenderFrame(b.get(), i);
    for (int32_t i : {n - 1, n / 2, 0, n / 3, n - 1}) source->RenderFrame(b.get(), i);
    TFrameInfo info;
    source->ReadFrameAt(1000, info);
  } catch (const std::exception&) {
  }
  return 0;
}
