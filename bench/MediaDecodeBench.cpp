// Decoding a generated 1920 x 1080 H.264 clip to bitmaps through the media
// units (demuxer over a memory stream, TFFMpegVideo, FrameToBitmap24) beside a
// plain libavcodec loop over the same file with the same decoder settings.
// Run a Release build:  media_decode_bench [frames] [threads] [rounds] [simd]
// (simd caps the row routines' vector width: 0 SSE2, 1 AVX2, 2/3 AVX-512).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/io/tqStream.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/FFMpegUtils2.h"
#include "media/tqFloatColorUtils.h"
#include "tests/support/MediaFixtures.h"
#include "core/base/SysObj.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The plain loop: FFmpeg reads the file itself, one decoder, every frame
// received and dropped.
int PlainLoop(const std::string& path, int threads, double& seconds) {
  const Clock::time_point start = Clock::now();
  AVFormatContext* fc = nullptr;
  if (ff::avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return -1;
  ff::avformat_find_stream_info(fc, nullptr);
  const int index = ff::av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVStream* st = fc->streams[index];
  const AVCodec* codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* ctx = ff::avcodec_alloc_context3(nullptr);
  ff::avcodec_parameters_to_context(ctx, st->codecpar);
  ctx->thread_count = threads;
  if (threads > 1) ctx->thread_type = FF_THREAD_SLICE;
  ff::avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = ff::av_packet_alloc();
  AVFrame* frame = ff::av_frame_alloc();
  int frames = 0;
  auto drain = [&] {
    while (ff::avcodec_receive_frame(ctx, frame) >= 0) ++frames;
  };
  while (ff::av_read_frame(fc, pkt) >= 0) {
    if (pkt->stream_index == index) {
      ff::avcodec_send_packet(ctx, pkt);
      drain();
    }
    ff::av_packet_unref(pkt);
  }
  ff::avcodec_send_packet(ctx, nullptr);
  drain();
  ff::av_frame_free(&frame);
  ff::av_packet_free(&pkt);
  ff::avcodec_free_context(&ctx);
  ff::avformat_close_input(&fc);
  seconds = Seconds(start, Clock::now());
  return frames;
}

// Through the media units, every frame converted into a 24-bit bitmap.
int OurLoop(const std::string& path, int threads, bool toBitmap, double& seconds) {
  const Clock::time_point start = Clock::now();
  const std::string bytes = mediafixtures::ReadWholeFile(path);
  TMemoryStream* source = new TMemoryStream();
  source->Write(bytes.data(), static_cast<int32_t>(bytes.size()), static_cast<int32_t>(bytes.size()));
  source->SetPosition(0);
  TFFMpegVideo* video = new TFFMpegVideo();
  video->SetRequestedThreads(threads);
  int frames = -1;
  if (video->Open(source, u"bench.mp4")) {
    frames = 0;
    TSysBitmap* bitmap = NewSysBitmap(video->VideoInfo().Width, video->VideoInfo().Height, pfR8G8B8());
    TFFConvertorCache convertor;
    while (video->ReadNextFrame()) {
      if (toBitmap && !FrameToBitmap24(bitmap, video->OutFrame(), video->FrameFormat(), convertor)) {
        std::fprintf(stderr, "conversion failed\n");
        break;
      }
      ++frames;
    }
    convertor.reset();
    TRefObject::Free(bitmap);
  }
  TRefObject::Free(video);
  TRefObject::Free(source);
  seconds = Seconds(start, Clock::now());
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  DisableMemLeakReport = true;  // caches live for the whole run
  const int frames = argc > 1 ? std::atoi(argv[1]) : 100;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  if (argc > 4) SetPlanarRowSimdLimit(std::atoi(argv[4]));
  char folder[] = "/tmp/reeltune-bench-XXXXXX";
  if (!mkdtemp(folder)) return 2;
  setenv("TMPDIR", folder, 1);
  if (!mediafixtures::EnsureFFmpeg()) {
    std::fprintf(stderr, "FFmpeg could not be loaded\n");
    return 2;
  }
  mediafixtures::TClipParams spec;
  spec.Width = 1920;
  spec.Height = 1080;
  spec.Frames = frames;
  spec.Gop = 25;
  spec.BusyPattern = true;
  spec.Options = {{"preset", "veryfast"}, {"crf", "20"}};
  const std::string path = std::string(folder) + "/bench1080.mp4";
  std::string error;
  std::printf("encoding %d frames of 1920x1080 H.264 ...\n", frames);
  if (!mediafixtures::WriteClip(path, spec, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  double plain = 1e9, ours = 1e9, oursDecode = 1e9;
  int n1 = 0, n2 = 0, n3 = 0;
  for (int r = 0; r < rounds; ++r) {
    double s = 0;
    n1 = PlainLoop(path, threads, s);
    plain = std::min(plain, s);
    n2 = OurLoop(path, threads, true, s);
    ours = std::min(ours, s);
    n3 = OurLoop(path, threads, false, s);
    oursDecode = std::min(oursDecode, s);
  }
  std::printf("decoder threads %d, best of %d rounds\n", threads, rounds);
  std::printf("plain libavcodec loop:        %4d frames  %7.3f s  %7.2f ms/frame\n", n1, plain, 1000 * plain / n1);
  std::printf("media units, decode only:     %4d frames  %7.3f s  %7.2f ms/frame\n", n3, oursDecode,
              1000 * oursDecode / n3);
  std::printf("media units, to 24-bit bitmap:%4d frames  %7.3f s  %7.2f ms/frame\n", n2, ours, 1000 * ours / n2);
  std::printf("bitmaps vs plain loop: %+.1f %%\n", 100.0 * (ours / plain - 1.0));
  unlink(path.c_str());
  rmdir(folder);
  return n1 == n2 ? 0 : 1;
}
