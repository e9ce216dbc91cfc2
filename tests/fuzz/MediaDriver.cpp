// The driver of the mutated-media campaign (scripts/fuzz-media.sh): opens one
// file the way the program does and reads all of it. The campaign runs it in a
// process of its own per file, under the sanitizers and a time limit.
//
//   media-driver video|reverse|audio FILE
//
// "video": the frame-source chain (FFmpeg or GIF by name), every frame in
// order, then a few seeks; "reverse": the same source played backwards;
// "audio": the audio opener chain (MP3, FFmpeg, WAV by name), every block,
// a seek back and the rest. Exit code 0 whether or not the file opened; a
// crash, a sanitizer report or a hang is what the campaign looks for.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/io/zqFileStream.h"
#include "core/text/tqUnicode.h"
#include "media/MediaUnits.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/tqAudioSource.h"
#include "media/tqReverseSource.h"
#include "media/tqVideoSource.h"

namespace {

// Upper bound of frames or blocks read per file: damaged headers may claim
// millions of frames (and a GIF that loops for ever has a million). Played
// backwards, every block of frames is decoded forward first, so fewer.
constexpr int kMaxSteps = 3000;
constexpr int kMaxReverseSteps = 400;

TFrameSource* OpenVideo(const std::string& path) {
  TStream* stream = new TFileStream(Utf8ToUnicode(path), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  return CreateVideoSourceEx(stream, true, Utf8ToUnicode(path), DefaultVideoExtParams);
}

int PlayVideo(TFrameSource* source, bool backwards) {
  TRefPtr<TFrameSource> holder = TRefPtr<TFrameSource>::Adopt(source);
  TRefPtr<TReverseSource> reverse;
  TVideoSource* player = source;
  if (backwards) {
    TRefObject::AddRef(source);  // the reverse source takes a reference over
    reverse = MakeRef<TReverseSource>(source);
    player = reverse.get();
  }
  TFrameInfo info;
  int frames = 0;
  if (player->ReadFrameAt(0, info)) {
    ++frames;
    const int limit = backwards ? kMaxReverseSteps : kMaxSteps;
    while (frames < limit && !info.IsLast && player->ReadNextFrame(info)) ++frames;
  }
  const double duration = source->GetDurationMs();
  for (double t : {duration / 2, duration / 5, duration - 1, 0.0}) player->ReadFrameAt(t, info);
  std::printf("frames %d\n", frames);
  return 0;
}

int PlayAudio(const std::string& path) {
  TStream* stream = new TFileStream(Utf8ToUnicode(path), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  TRefPtr<TAudioSource> source = TRefPtr<TAudioSource>::Adopt(OpenAudioSource(stream, Utf8ToUnicode(path), true, 0));
  if (!source) {
    std::printf("not opened\n");
    return 0;
  }
  std::vector<uint8_t> buffer(1 << 16);
  int64_t total = 0;
  for (int i = 0; i < kMaxSteps; ++i) {
    const int32_t got = source->Read(buffer.data(), static_cast<int32_t>(buffer.size()), static_cast<int32_t>(buffer.size()));
    if (got <= 0) break;
    total += got;
  }
  std::printf("bytes %lld\n", static_cast<long long>(total));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  DisableMemLeakReport = true;
  if (argc != 3) {
    std::fprintf(stderr, "usage: media-driver video|reverse|audio FILE\n");
    return 2;
  }
  LoadFFmpeg(0);
  InitMediaUnits();
  const std::string kind = argv[1], path = argv[2];
  try {
    if (kind == "audio") return PlayAudio(path);
    TFrameSource* source = OpenVideo(path);
    if (!source) {
      std::printf("not opened\n");
      return 0;
    }
    return PlayVideo(source, kind == "reverse");
  } catch (const std::exception& e) {
    // A refused file is an answer, not a finding.
    std::printf("refused: %s\n", e.what());
    return 0;
  }
}
