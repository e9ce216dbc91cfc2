// Encoding speed of TFFEncoder against the ffmpeg command line on the same
// input: 250 raw 1920 x 1080 YUV 4:2:0 frames and 10 s of 16-bit stereo at
// 44,100 Hz, libx264 "-preset medium -crf 23" and AAC at 128 kbit/s into
// MP4, with the settings the encoder gives every H.264 stream (gop 250,
// keyint_min 25, no B-frames, BT.709 tags). The two run interleaved in the
// same process run; the wall times of every round and their minimum and
// median are printed. Run from a Release build:
//   encoder_bench [rounds (default 5)] [work folder (default a new one in $TMPDIR)]
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/io/zqFileStream.h"
#include "core/text/tqUnicode.h"
#include "export/encoder/FFMpegEncoder.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 250;
constexpr int kRate = 44100;
constexpr int kAudioSeconds = 10;

// A picture with detail and motion, so that the encoder has real work: two
// moving gradients, a drifting checker and a little deterministic noise.
void MakeFrame(std::vector<uint8_t>& f, int index) {
  uint8_t* y = f.data();
  uint8_t* u = y + kWidth * kHeight;
  uint8_t* v = u + kWidth * kHeight / 4;
  uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(index + 1);
  for (int r = 0; r < kHeight; ++r)
    for (int c = 0; c < kWidth; ++c) {
      seed = seed * 1664525u + 1013904223u;
      int val = ((c + 3 * index) ^ (r + 2 * index)) & 0xFF;
      if ((((c + 4 * index) / 64) + (r / 64)) & 1) val = 255 - val;
      val = (val * 3 + static_cast<int>((r * 255) / kHeight)) / 4 + static_cast<int>(seed >> 29) - 4;
      y[r * kWidth + c] = static_cast<uint8_t>(std::clamp(val, 16, 235));
    }
  for (int r = 0; r < kHeight / 2; ++r)
    for (int c = 0; c < kWidth / 2; ++c) {
      u[r * (kWidth / 2) + c] = static_cast<uint8_t>(128 + 60 * std::sin((c + index * 2) * 0.01));
      v[r * (kWidth / 2) + c] = static_cast<uint8_t>(128 + 60 * std::cos((r + index) * 0.013));
    }
}

bool WriteInputs(const std::string& dir) {
  FILE* fv = std::fopen((dir + "/video.yuv").c_str(), "wb");
  FILE* fa = std::fopen((dir + "/audio.pcm").c_str(), "wb");
  if (!fv || !fa) return false;
  std::vector<uint8_t> frame(kWidth * kHeight * 3 / 2);
  for (int i = 0; i < kFrames; ++i) {
    MakeFrame(frame, i);
    std::fwrite(frame.data(), 1, frame.size(), fv);
  }
  std::vector<int16_t> pcm(static_cast<size_t>(kRate) * kAudioSeconds * 2);
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    const double t = static_cast<double>(i) / kRate;
    pcm[2 * i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * t));
    pcm[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 660 * t));
  }
  std::fwrite(pcm.data(), 2, pcm.size(), fa);
  std::fclose(fv);
  std::fclose(fa);
  return true;
}

// User + system CPU seconds of this process or of its waited-for children.
double CpuSeconds(int who) {
  rusage u {};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// Ours: the frames and the sound read from the same files the command line
// reads, through the encoder's two callbacks.
double RunOurs(const std::string& dir, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  FILE* fv = std::fopen((dir + "/video.yuv").c_str(), "rb");
  FILE* fa = std::fopen((dir + "/audio.pcm").c_str(), "rb");
  const String out = Utf8ToUnicode(dir + "/ours.mp4");
  auto stream = TRefPtr<TFileStream>::Adopt(
      new TFileStream(out, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS));
  auto enc = MakeRef<TFFEncoder>();
  enc->VideoCodecName = u"libx264";
  enc->Width = kWidth;
  enc->Height = kHeight;
  enc->FrameRateNum = 25;
  enc->FrameRateDen = 1;
  enc->AudioCodecName = u"aac";
  enc->AudioSampleRate = kRate;
  enc->AudioBitRate = 128000;
  enc->InputSampleRate = kRate;
  enc->InputSampleFormat = AV_SAMPLE_FMT_S16;
  bool done = false;
  enc->FrameCallback = [&](TFFEncoder*, AVFrame* f, int32_t index) {
    if (index >= kFrames) {
      done = true;
      return false;
    }
    for (int p = 0; p < 3; ++p) {
      const int w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight;
      for (int r = 0; r < h; ++r)
        if (std::fread(f->data[p] + r * f->linesize[p], 1, static_cast<size_t>(w), fv) != static_cast<size_t>(w))
          return false;
    }
    return true;
  };
  enc->AudioCallback = [&](TFFEncoder*, void* buffer, int32_t count) {
    return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), fa));
  };
  const bool videoOnly = std::getenv("ENCODER_BENCH_VIDEO_ONLY") != nullptr;
  ok = enc->Open(stream.get(), out, u"-preset medium -crf 23", String(), videoOnly ? emVideoOnly : emVideoAudio, true);
  if (ok) {
    while (!done) enc->Encode();
    ok = enc->CloseFile(true);
  }
  enc.reset();
  stream.reset();
  std::fclose(fv);
  std::fclose(fa);
  return Seconds(start);
}

double RunCli(const std::string& dir, bool& ok) {
  const std::string cmd =
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 25 -i '" + dir +
      "/video.yuv' -f s16le -ar 44100 -ac 2 -i '" + dir +
      "/audio.pcm' -map 0:v" + std::string(std::getenv("ENCODER_BENCH_VIDEO_ONLY") ? "" : " -map 1:a") + " -c:v libx264 -preset medium -crf 23 -g 250 -keyint_min 25 -bf 0"
      " -color_range tv -color_primaries bt709 -color_trc bt709 -colorspace bt709" +
      std::string(std::getenv("ENCODER_BENCH_VIDEO_ONLY") ? " -an '" : " -c:a aac -b:a 128k '") +
      dir + "/cli.mp4'";
  const auto start = std::chrono::steady_clock::now();
  ok = std::system(cmd.c_str()) == 0;
  return Seconds(start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  DisableMemLeakReport = true;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string dir;
  if (argc > 2) {
    dir = argv[2];
  } else {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/encoder-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) return 2;
    dir = tmpl;
  }
  if (!LoadFFmpeg(0)) {
    std::fprintf(stderr, "FFmpeg libraries not found\n");
    return 2;
  }
  ff::av_log_set_level(AV_LOG_ERROR);
  if (FileSize(dir + "/video.yuv") != static_cast<long>(kWidth) * kHeight * 3 / 2 * kFrames) {
    std::printf("writing inputs to %s ...\n", dir.c_str());
    if (!WriteInputs(dir)) return 2;
  }
  std::vector<double> ours, cli;
  for (int r = 0; r < rounds; ++r) {
    bool okOurs = false, okCli = false;
    double cpuOurs = 0, cpuCli = 0;
    auto ourRun = [&] {
      const double c0 = CpuSeconds(RUSAGE_SELF);
      ours.push_back(RunOurs(dir, okOurs));
      cpuOurs = CpuSeconds(RUSAGE_SELF) - c0;
    };
    auto cliRun = [&] {
      const double c0 = CpuSeconds(RUSAGE_CHILDREN);
      cli.push_back(RunCli(dir, okCli));
      cpuCli = CpuSeconds(RUSAGE_CHILDREN) - c0;
    };
    // Alternate who goes first, so that neither always finds a warm cache.
    if (r % 2 == 0) {
      ourRun();
      cliRun();
    } else {
      cliRun();
      ourRun();
    }
    if (!okOurs || !okCli) {
      std::fprintf(stderr, "round %d failed (ours %d, cli %d)\n", r, okOurs, okCli);
      return 1;
    }
    std::printf("round %d: TFFEncoder %.3f s (cpu %.1f s), ffmpeg CLI %.3f s (cpu %.1f s)\n", r, ours.back(), cpuOurs,
                cli.back(), cpuCli);
    std::fflush(stdout);
  }
  const double minO = *std::min_element(ours.begin(), ours.end()), minC = *std::min_element(cli.begin(), cli.end());
  const double medO = Median(ours), medC = Median(cli);
  std::printf("TFFEncoder: min %.3f s, median %.3f s (%ld bytes)\n", minO, medO, FileSize(dir + "/ours.mp4"));
  std::printf("ffmpeg CLI: min %.3f s, median %.3f s (%ld bytes)\n", minC, medC, FileSize(dir + "/cli.mp4"));
  std::printf("ratio ours/cli: min %.3f, median %.3f (goal <= 1.05)\n", minO / minC, medO / medC);
  if (argc <= 2) {
    for (const char* f : {"/video.yuv", "/audio.pcm", "/ours.mp4", "/cli.mp4"}) std::remove((dir + f).c_str());
    rmdir(dir.c_str());
  }
  return 0;
}
