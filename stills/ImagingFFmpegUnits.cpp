/*
 * Registers the still-picture and video-preview loaders and installs the preview overlay under one
 * call_once, so repeated or concurrent calls do not register them twice.
 */
#include "stills/ImagingFFmpegUnits.h"

#include <mutex>

#include "stills/FFMpegImageStore.h"
#include "stills/VideoPreviewOverlay.h"
#include "stills/VideoPreviewStore.h"

void InitImagingFFmpegUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterImageLoader(LoadFFMpegImage, {u".tif", u".tiff", u".webp", u".avif", u".heic", u".heif", u".psd"});
    RegisterImageLoader(LoadVideoPreview, VideoPreviewExtensions());
    InstallPreviewOverlay();
  });
}
