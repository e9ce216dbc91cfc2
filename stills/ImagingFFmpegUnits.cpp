#include "imaging/ffmpeg/ImagingFFmpegUnits.h"

#include <mutex>

#include "imaging/ffmpeg/FFMpegImageStore.h"
#include "imaging/ffmpeg/VideoPreviewOverlay.h"
#include "imaging/ffmpeg/VideoPreviewStore.h"

void InitImagingFFmpegUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterImageLoader(LoadFFMpegImage, {u".tif", u".tiff", u".webp", u".avif", u".heic", u".heif", u".psd"});
    RegisterImageLoader(LoadVideoPreview, VideoPreviewExtensions());
    InstallPreviewOverlay();
  });
}
