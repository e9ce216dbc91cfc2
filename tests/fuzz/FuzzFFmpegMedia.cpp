// libFuzzer target: any bytes through the FFmpeg video source and the FFmpeg
// audio source over an in-memory stream: opened, every frame or block read
// (bounded), a few seeks. The first byte picks the name the file goes by,
// which decides what the demuxer is told to expect.
#include <vector>

#include "media/ffmpeg/FFMpegAudioSource.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/FFMpegVideoSource2.h"
#include "media/tqVideoSource.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const char16_t* const kNames[] = {u"a.mp4", u"a.mkv", u"a.ts", u"a.avi", u"a.webm", u"a.wav", u"a.mp3", u"a"};
constexpr int kMaxSteps = 200;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool loaded = LoadFFmpeg(0);
  if (!loaded || Size < 2) return 0;
  const String name = kNames[Data[0] % (sizeof kNames / sizeof kNames[0])];
  try {
    TFrameSource* v = CreateFFmpegVideoSource(fuzz::StreamOf(Data + 1, Size - 1).release(), true, name, DefaultVideoExtParams);
    if (TRefPtr<TFrameSource> video = TRefPtr<TFrameSource>::Adopt(v)) {
      TFrameInfo info;
      int frames = 0;
      if (video->ReadFrameAt(0, info))
        while (++frames < kMaxSteps && !info.IsLast && video->ReadNextFrame(info)) {
        }
      const double d = video->GetDurationMs();
      for (double t : {d / 2, d - 1, 0.0}) video->ReadFrameAt(t, info);
    }
  } catch (const std::exception&) {
  }
  try {
    TAudioSource* a = OpenFFMpegAudioSource(fuzz::StreamOf(Data + 1, Size - 1).release(), name, true, 0);
    if (TRefPtr<TAudioSource> audio = TRefPtr<TAudioSource>::Adopt(a)) {
      std::vector<uint8_t> buffer(8192);
      for (int i = 0; i < kMaxSteps; ++i)
        if (audio->Read(buffer.data(), 8192, 8192) <= 0) break;
    }
  } catch (const std::exception&) {
  }
  return 0;
}
