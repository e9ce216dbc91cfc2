// libFuzzer target: still pictures the program decodes through FFmpeg (TIFF,
// WebP, PSD) and a video file used as a picture (the preview frame from its
// middle, scaled to the display aspect, turned and decorated), each store
// asked for its full-size picture and a smaller level. The first byte picks
// the name the file goes by, which decides the loader and what the demuxer
// is told to expect.
#include <cstddef>
#include <cstdint>

#include "imaging/SysBitmap.h"
#include "imaging/tqImage.h"
#include "imaging/tqPixelFormat.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "stills/FFMpegImageStore.h"
#include "stills/ImagingFFmpegUnits.h"
#include "stills/VideoPreviewStore.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

struct TName {
  const char16_t* Name;
  bool Video;
};
const TName kNames[] = {{u"a.tif", false},  {u"a.tiff", false}, {u"a.webp", false}, {u"a.psd", false},
                        {u"a.mp4", true},   {u"a.mov", true},   {u"a.mkv", true},   {u"a.avi", true},
                        {u"a.webm", true},  {u"a.m2ts", true}};

// Huge pictures are valid and bounded by the decoders' own tests; decoding
// one under the sanitizers takes most of a second.
constexpr int64_t kMaxPixels = int64_t(1) << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool loaded = [] {
    if (!LoadFFmpeg(0)) return false;
    InitImagingFFmpegUnits();  // the preview decoration
    return true;
  }();
  if (!loaded || Size < 2) return 0;
  const TName& name = kNames[Data[0] % (sizeof kNames / sizeof kNames[0])];
  auto stream = fuzz::StreamOf(Data + 1, Size - 1);
  TImageLoadCallback callback;
  TRefPtr<TBitmapStore> store = TRefPtr<TBitmapStore>::Adopt(
      name.Video ? LoadVideoPreview(stream.get(), name.Name, false, callback)
                 : LoadFFMpegImage(stream.get(), name.Name, false, callback));
  if (!store) return 0;
  const TSize size = store->Params.Size;
  if (int64_t(size.Width) * size.Height > kMaxPixels) return 0;
  // The picture has the size the store announced.
  TBitmap* full = store->GetBitmap(0, pfA8R8G8B8(), TSysBitmap::ClassInfo());
  if (full && (full->Width != size.Width || full->Height != size.Height)) abort();
  store->GetBitmap(1, pfA8R8G8B8(), TSysBitmap::ClassInfo());
  return 0;
}
