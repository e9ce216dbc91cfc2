// Decoding a generated 1920 x 1080 H.264 clip into 24-bit bitmaps through the
// media units (TFFMpegVideo over a file stream, FrameToBitmap24) beside plain
// libavcodec + swscale to the same format: with the same thread count and
// thread type, and with libavcodec's automatic threads as a second anchor.
// Both sides read the same file from disk; the clip is written once before
// anything is timed; every run is a child process of its own (so its peak
// memory can be told), and the order of the sides alternates from round to
// round. Then the frame conversion alone, YUV 4:2:0 to 24-bit, beside
// swscale and libyuv. Min, median and spread over the rounds.
// Run a Release build:  media_decode_bench [frames] [threads] [rounds] [simd]
// (threads 0: the processor count; simd caps the row routines' vector width:
// 0 SSE2, 1 AVX2, 2/3 AVX-512).
#include <libyuv/convert_argb.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/zqFileStream.h"
#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/FFMpegUtils2.h"
#include "media/tqFloatColorUtils.h"
#include "tests/support/MediaFixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Negative Seconds mark a run that failed; main stops at the first one.
struct TRun {
  double Seconds = -1;
  int Frames = 0;
  long PeakKB = 0;
};

// Runs body in a child process: its time and frame count come back through a
// pipe, its peak resident memory from the kernel.
TRun InChild(const std::function<int(double&)>& body) {
  int fds[2];
  TRun run;
  // Returns the defaults, whose -1 seconds main reads as a failure.
  if (pipe(fds) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    double s = -1;
    const int frames = body(s);
    // Time and count travel as one fixed block of two doubles, so the parent needs a single read
    // and can tell a complete answer by its size.
    const double out[2] = {s, static_cast<double>(frames)};
    if (write(fds[1], out, sizeof out) != static_cast<ssize_t>(sizeof out)) _exit(3);
    // _exit skips the exit handlers and the stdio flush, so text buffered in the parent before the
    // fork is not printed again by the child.
    _exit(0);
  }
  // The parent has to drop its own write end before reading. Otherwise a child that dies without
  // answering would leave the read waiting for ever instead of giving end of file.
  close(fds[1]);
  double in[2] = {-1, 0};
  // A short or empty read means the child ended early, which is turned into the failure mark. A
  // body that returns without setting its seconds sends the same -1 itself.
  if (read(fds[0], in, sizeof in) != static_cast<ssize_t>(sizeof in)) in[0] = -1;
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  // wait4 reaps the child and gives the usage of this one process, so the peak is not mixed with
  // that of earlier runs. Linux reports ru_maxrss in kilobytes.
  wait4(pid, &status, 0, &usage);
  run.Seconds = in[0];
  run.Frames = static_cast<int>(in[1]);
  run.PeakKB = usage.ru_maxrss;
  return run;
}

// The plain loop: FFmpeg reads the file itself; every frame into one BGR24
// buffer through swscale with the frame's matrix and range, as ours does.
// threads 0: libavcodec's automatic count and default thread types.
int PlainLoop(const std::string& path, int threads, double& seconds) {
  // The clock covers opening, probing, decoding, conversion and the clean-up at the end, the same
  // span as in OurLoop.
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
  // Has to be set before avcodec_open2, which starts the threads. With one thread, or 0 for
  // automatic, the library's default types stay.
  if (threads > 1) ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  ff::avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = ff::av_packet_alloc();
  AVFrame* frame = ff::av_frame_alloc();
  SwsContext* sws = nullptr;
  std::vector<uint8_t> rgb(static_cast<size_t>(ctx->width) * ctx->height * 3 + 64);
  int frames = 0;
  // One packet may give no frame or several, as a threaded decoder holds frames back, so this
  // takes frames until the decoder reports that it has none ready.
  auto drain = [&] {
    while (ff::avcodec_receive_frame(ctx, frame) >= 0) {
      // The context is made at the first frame, when the pixel format is known, and reused for the
      // rest. This relies on size and format staying the same through the clip.
      if (!sws) {
        sws = ff::sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                                 frame->height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        // FrameColorStandard's result is used as the index, so the order of this table must follow
        // its numbering and the result must lie in 0 to 2.
        static const int spaces[3] = {SWS_CS_ITU601, SWS_CS_ITU709, SWS_CS_BT2020};
        const int* table = ff::sws_getCoefficients(spaces[FrameColorStandard(frame)]);
        // The 1 after the second table asks for full range output. Brightness 0 and 1 << 16 for
        // contrast and saturation, which is 1.0 in 16.16 fixed point, leave the picture
        // unadjusted.
        ff::sws_setColorspaceDetails(sws, table, FrameIsFullRange(frame, frame->format) ? 1 : 0, table, 1, 0, 1 << 16,
                                     1 << 16);
      }
      uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
      // Rows are packed without padding: 1920 pixels take 5760 bytes.
      int dstStride[4] = {frame->width * 3, 0, 0, 0};
      ff::sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
      ++frames;
    }
  };
  while (ff::av_read_frame(fc, pkt) >= 0) {
    if (pkt->stream_index == index) {
      // Draining after every packet keeps room in the decoder, which may refuse a new packet while
      // finished frames are waiting.
      ff::avcodec_send_packet(ctx, pkt);
      drain();
    }
    ff::av_packet_unref(pkt);
  }
  // A null packet tells the decoder that the input has ended, so it hands out the frames it still
  // holds. Without this the last frames would be missing from the count that main compares.
  ff::avcodec_send_packet(ctx, nullptr);
  drain();
  ff::sws_freeContext(sws);
  ff::av_frame_free(&frame);
  ff::av_packet_free(&pkt);
  ff::avcodec_free_context(&ctx);
  ff::avformat_close_input(&fc);
  seconds = Seconds(start, Clock::now());
  return frames;
}

// Through the media units from a file stream, every frame converted into a
// 24-bit bitmap (in bands on convertThreads threads).
int OurLoop(const std::string& path, int threads, int convertThreads, double& seconds) {
  const Clock::time_point start = Clock::now();
  TRefPtr<TStream> source =
      TRefPtr<TStream>::Adopt(new TFileStream(Utf8ToUnicode(path), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  TRefPtr<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  video->SetRequestedThreads(threads);
  int frames = -1;
  if (video->Open(source.get(), Utf8ToUnicode(path))) {
    frames = 0;
    // One bitmap and one convertor cache serve the whole clip, so their setup is paid once, like
    // the single buffer and context of PlainLoop.
    TRefPtr<TSysBitmap> bitmap = TRefPtr<TSysBitmap>::Adopt(
        NewSysBitmap(video->VideoInfo().Width, video->VideoInfo().Height, pfR8G8B8()));
    TFFConvertorCache convertor;
    while (video->ReadNextFrame()) {
      if (!FrameToBitmap24(bitmap.get(), video->OutFrame(), video->FrameFormat(), convertor, convertThreads)) {
        std::fprintf(stderr, "conversion failed\n");
        // The count reached so far is returned. It falls short of the other sides' counts, which
        // main notices as a mismatch.
        break;
      }
      ++frames;
    }
  }
  // The video reads from the source, so it is released first. Both go before the clock is read, as
  // PlainLoop also times its clean-up.
  video.reset();
  source.reset();
  seconds = Seconds(start, Clock::now());
  return frames;
}

// PeakKB stays 0 for the conversion series, which run inside this process, and Print then leaves
// the memory figure out.
struct TSeries {
  std::string Name;
  std::vector<double> Values;  // seconds a round
  long PeakKB = 0;
  int Frames = 0;
};

// Values are seconds for a whole round, so each is scaled and divided by frames, which must not be
// 0: 2.5 s over 100 frames at scale 1000 prints 25.000 ms/frame.
void Print(const TSeries& s, double scale, const char* unit, int frames) {
  std::vector<double> v = s.Values;
  std::sort(v.begin(), v.end());
  if (v.empty()) return;
  // An odd count has one middle value; an even one takes the mean of the two, so 4 rounds give the
  // mean of v[1] and v[2].
  const double med = v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
  // How far the slowest round lies above the fastest, in percent of the fastest: 2.0 s and 2.5 s
  // give 25 %.
  const double spread = v.front() > 0 ? 100.0 * (v.back() - v.front()) / v.front() : 0.0;
  std::printf("  %-44s min %8.3f  median %8.3f %s  spread %5.1f %%", s.Name.c_str(), scale * v.front() / frames,
              scale * med / frames, unit, spread);
  if (s.PeakKB > 0) std::printf("  peak %6.1f MB", s.PeakKB / 1024.0);
  std::printf("\n");
}

double MinOf(const TSeries& s) { return *std::min_element(s.Values.begin(), s.Values.end()); }

// The same median as in Print, so the ratios match the printed figures. Like MinOf, it needs at
// least one round.
double MedianOf(const TSeries& s) {
  std::vector<double> v = s.Values;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// One decoded frame of the clip, for the conversion rounds.
AVFrame* FirstFrame(const std::string& path) {
  AVFormatContext* fc = nullptr;
  if (ff::avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  ff::avformat_find_stream_info(fc, nullptr);
  const int index = ff::av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVCodecContext* ctx = ff::avcodec_alloc_context3(nullptr);
  ff::avcodec_parameters_to_context(ctx, fc->streams[index]->codecpar);
  ff::avcodec_open2(ctx, ff::avcodec_find_decoder(ctx->codec_id), nullptr);
  AVPacket* pkt = ff::av_packet_alloc();
  AVFrame* frame = ff::av_frame_alloc();
  bool got = false;
  while (!got && ff::av_read_frame(fc, pkt) >= 0) {
    if (pkt->stream_index == index) {
      ff::avcodec_send_packet(ctx, pkt);
      got = ff::avcodec_receive_frame(ctx, frame) >= 0;
    }
    ff::av_packet_unref(pkt);
  }
  // A decoder that delays its output may still hold the frame when a very short clip ends, so the
  // end of input is signalled before giving up.
  if (!got) {
    ff::avcodec_send_packet(ctx, nullptr);
    got = ff::avcodec_receive_frame(ctx, frame) >= 0;
  }
  ff::av_packet_free(&pkt);
  ff::avcodec_free_context(&ctx);
  ff::avformat_close_input(&fc);
  // av_frame_free also sets the pointer to null, so the caller gets either a decoded frame, which
  // it must free, or null. The frame keeps its own reference to the pixels and outlives the
  // decoder closed above.
  if (!got) ff::av_frame_free(&frame);
  return frame;
}

}  // namespace

int main(int argc, char** argv) {
  DisableMemLeakReport = true;  // caches live for the whole run
  const int frames = argc > 1 ? std::atoi(argv[1]) : 100;
  int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  if (threads <= 0) threads = GetProcessorCount();
  // At least one round, since MinOf and MedianOf cannot work on an empty series.
  const int rounds = std::max(argc > 3 ? std::atoi(argv[3]) : 5, 1);
  // Set before the first fork, so the child processes inherit the limit.
  if (argc > 4) SetPlanarRowSimdLimit(std::atoi(argv[4]));
  // mkdtemp writes the final name over the X characters, so this must be an array that can be
  // changed.
  char folder[] = "/tmp/reeltune-bench-XXXXXX";
  if (!mkdtemp(folder)) return 2;
  setenv("TMPDIR", folder, 1);
  // Done in the parent before any fork, so the children start with FFmpeg ready and its loading is
  // not timed.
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
  std::fflush(stdout);
  if (!mediafixtures::WriteClip(path, spec, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }

  // ---- decoding + conversion ----
  std::vector<TSeries> series = {{"media units, to 24-bit bitmap", {}},
                                 {"plain libavcodec + swscale, same threads", {}},
                                 {"plain libavcodec (automatic threads) + swscale", {}}};
  // Bodies and series belong together by index, and the ratios below pick them by position: 0 is
  // ours, 1 the same threads, 2 automatic threads. An insertion has to change all three places.
  std::vector<std::function<int(double&)>> bodies = {
      [&](double& s) { return OurLoop(path, threads, 1, s); },
      [&](double& s) { return PlainLoop(path, threads, s); },
      [&](double& s) { return PlainLoop(path, 0, s); }};
  // With one thread this would repeat the first case. Series 3 therefore exists only here, and the
  // ratio that uses it further down is guarded by the same test.
  if (threads > 1) {
    series.push_back({"media units, conversion in bands as well", {}});
    bodies.push_back([&](double& s) { return OurLoop(path, threads, threads, s); });
  }
  bool mismatch = false;
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < bodies.size(); ++k) {
      // With three bodies even rounds run 0, 1, 2 and odd rounds 2, 1, 0, so a steady drift of the
      // machine's speed does not favour one side.
      const size_t i = r % 2 == 0 ? k : bodies.size() - 1 - k;  // the order alternates
      const TRun run = InChild(bodies[i]);
      if (run.Seconds < 0) {
        std::fprintf(stderr, "%s failed\n", series[i].Name.c_str());
        return 1;
      }
      series[i].Values.push_back(run.Seconds);
      series[i].PeakKB = std::max(series[i].PeakKB, run.PeakKB);
      series[i].Frames = run.Frames;
    }
  }
  // Different frame counts mean the sides did not do the same work. The figures are still printed,
  // but the program ends with exit code 1.
  for (const TSeries& s : series) mismatch = mismatch || s.Frames != series[0].Frames;
  std::printf("decoding %d frames, decoder threads %d (frame + slice), %d rounds, %d processors\n", series[0].Frames,
              threads, rounds, GetProcessorCount());
  for (const TSeries& s : series) Print(s, 1000.0, "ms/frame", std::max(s.Frames, 1));
  // A ratio below 1 means that ours took less time.
  std::printf("  ours / same-thread anchor: min %.3f  median %.3f\n", MinOf(series[0]) / MinOf(series[1]),
              MedianOf(series[0]) / MedianOf(series[1]));
  std::printf("  ours / automatic-thread anchor: min %.3f  median %.3f\n", MinOf(series[0]) / MinOf(series[2]),
              MedianOf(series[0]) / MedianOf(series[2]));
  if (threads > 1)
    std::printf("  ours (banded conversion) / automatic-thread anchor: min %.3f  median %.3f\n",
                MinOf(series[3]) / MinOf(series[2]), MedianOf(series[3]) / MedianOf(series[2]));

  // ---- frame conversion alone: YUV 4:2:0 to 24-bit ----
  AVFrame* frame = FirstFrame(path);
  if (!frame) return 1;
  const int w = frame->width, h = frame->height;
  TRefPtr<TSysBitmap> bitmap = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, pfR8G8B8()));
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3 + 64);
  // The context is made once before the timing, so these rounds measure conversion only, whereas
  // in PlainLoop the first frame pays for the setup.
  SwsContext* sws = ff::sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_BGR24,
                                       SWS_BICUBIC, nullptr, nullptr, nullptr);
  static const int spaces[3] = {SWS_CS_ITU601, SWS_CS_ITU709, SWS_CS_BT2020};
  const int* table = ff::sws_getCoefficients(spaces[FrameColorStandard(frame)]);
  ff::sws_setColorspaceDetails(sws, table, FrameIsFullRange(frame, frame->format) ? 1 : 0, table, 1, 0, 1 << 16,
                               1 << 16);
  TFFConvertorCache convertor;
  const int reps = 50;
  // Gives the total time of reps calls, as one conversion alone is short to time. Print divides by
  // reps again: 0.1 s for 50 calls is 2 ms a frame.
  auto timed = [&](const std::function<void()>& f) {
    const Clock::time_point a = Clock::now();
    for (int i = 0; i < reps; ++i) f();
    return Seconds(a, Clock::now());
  };
  std::vector<TSeries> conv = {{"ours FrameToBitmap24, one thread", {}},
                               {"swscale to BGR24", {}},
                               {"libyuv I420ToRGB24", {}},
                               {"ours FrameToBitmap24, in bands", {}}};
  // Same order as conv. All four read the one decoded frame; the two anchors share the rgb buffer
  // and our two share the bitmap, which works because they run one after another.
  std::vector<std::function<void()>> convBodies = {
      [&] { FrameToBitmap24(bitmap.get(), frame, frame->format, convertor, 1); },
      [&] {
        uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {w * 3, 0, 0, 0};
        ff::sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstStride);
      },
      [&] {
        // Takes the three planes with a stride each and, unlike the swscale setup above, is given
        // no matrix or range. Only the times are compared, not the pixels.
        libyuv::I420ToRGB24(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1], frame->data[2],
                            frame->linesize[2], rgb.data(), w * 3, w, h);
      },
      [&] { FrameToBitmap24(bitmap.get(), frame, frame->format, convertor, threads > 1 ? threads : GetProcessorCount()); }};
  // At least 7 rounds here even when fewer were asked for: 5 becomes 7, while 10 stays 10.
  for (int r = 0; r < std::max(rounds, 7); ++r)
    for (size_t k = 0; k < convBodies.size(); ++k) {
      const size_t i = r % 2 == 0 ? k : convBodies.size() - 1 - k;
      conv[i].Values.push_back(timed(convBodies[i]));
    }
  std::printf("YUV 4:2:0 (%s) %dx%d to 24-bit, %d conversions a round\n",
              ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)), w, h, reps);
  for (const TSeries& s : conv) Print(s, 1000.0, "ms/frame", reps);
  std::printf("  ours / swscale: min %.3f  median %.3f\n", MinOf(conv[0]) / MinOf(conv[1]),
              MedianOf(conv[0]) / MedianOf(conv[1]));
  ff::sws_freeContext(sws);
  ff::av_frame_free(&frame);
  // The clip goes first, since rmdir removes only an empty folder.
  unlink(path.c_str());
  rmdir(folder);
  return mismatch ? 1 : 0;
}
