#include "media/MediaUnits.h"

#include "media/ffmpeg/FFMpegVideoSource2.h"
#include "media/tqAudioSource.h"
#include "media/tqGifVideoSource.h"

void InitMediaUnits() {
  // The order matters: the last source registered is asked first.
  RegisterFFmpegVideoSource();
  RegisterGifVideoSource();
  InitAudioSourceUnits();
}
