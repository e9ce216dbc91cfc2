#include "media/MediaUnits.h"

#include <mutex>

#include "media/ffmpeg/FFMpegAudioSource.h"
#include "media/ffmpeg/FFMpegVideoSource2.h"
#include "media/tqGifVideoSource.h"
#include "media/tqMP3Source.h"

void InitAudioSourceUnits() {
  static std::once_flag once;
  // The chain asks the unit installed last first: MP3, then FFmpeg, then the
  // built-in WAV reader.
  std::call_once(once, [] {
    InitFFMpegAudioSourceUnit();
    InitMP3SourceUnit();
  });
}

void InitMediaUnits() {
  // The order matters: the last source registered is asked first.
  RegisterFFmpegVideoSource();
  RegisterGifVideoSource();
  InitAudioSourceUnits();
}
