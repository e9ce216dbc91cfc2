// A whole conversion through our road beside the ffmpeg command line doing
// the plain conversion of the same clip, in the same run and alternating:
// a generated 10 s 1920 x 1080 25 fps clip with a stereo tone becomes a
// 1280 x 720 H.264 (x264 "medium", crf 23) and AAC MP4. Our road is the
// encoder role: the preset package and the conversion builder make the
// project in a task folder, Encode2 renders it (project opener, show source,
// slide producer, video object, draw proxy, CPU device, audio track list)
// and encodes it. Each conversion runs in a child process of its own, so
// that wall time and peak resident memory (wait4) compare like for like.
// Two pairs are measured, each ours against the command line with the same
// x264 settings: the goal pair, where the preset's video options add "-bf 3"
// (x264's medium preset has three B-frames, which the command line keeps,
// while the encoder's set-up turns them off unless the options ask for
// them), and, for information, the encoder's default (no B-frames) against
// the command line with "-bf 0". The order of the four alternates by round.
// Run from a Release build:
//   end_to_end_bench [rounds (default 5)] [work folder (default a new one in $TMPDIR)]
// The child role (used by the bench itself):
//   end_to_end_bench --convert <clip> <package folder> <task folder> <output> [frames read ahead [video options]]
// (frames read ahead -1: the encoder's default; 0 the frame callback reads
// the render pool itself).
// Where the road waits: REELTUNE_ROAD_TRACE=<file> on a --convert child
// writes the stage timestamps of every frame (export/encoder/RoadTrace.h);
// E2E_PHASES=1 prints the child's set-up phases to stderr, and at the end
// the CPU device's draws and the pixels the video row path shaded.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/VCEncoderRole.h"
#include "bench/ChildRuns.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "export/encoder/KivVideoEncoder.h"
#include "export/form/EncoderParams.h"
#include "export/presets/tqVideoConverterBuilder.h"
#include "export/presets/tqVideoPreset.h"
#include "host/d3d11/HostD3D11Raster.h"
#include "host/d3d11/HostD3D11VideoFast.h"
#include "tests/app/ConversionFixtures.h"

namespace cf = conversionfixture;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kRate = 25, kSeconds = 10;
constexpr int kOutWidth = 1280, kOutHeight = 720;
constexpr int kCrf = 23;

// Builds the project of the package's preset over the clip, saves it as the
// task's "src.kiv" and encodes it; the process's exit status.
int ConvertRole(const std::string& clip, const std::string& presets, const std::string& task,
                const std::string& output, int readAhead, const std::string& videoOptions) {
  static const char* argv[] = {"end_to_end_bench"};
  const auto t0 = std::chrono::steady_clock::now();
  auto at = [&](const char* what) {
    if (std::getenv("E2E_PHASES"))
      std::fprintf(stderr, "phase %s %.3f\n", what,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  };
  if (!InitEncoderRole(1, argv)) {
    std::fprintf(stderr, "FFmpeg could not be loaded\n");
    return 2;
  }
  at("init");
  TPresetList list = ListVideoPresets(Utf8ToUnicode(presets));
  if (list.Entries.empty()) return 3;
  auto preset = TRefPtr<TKIVVideoPreset>::Adopt(LoadPresetPackage(list.Entries[0].Name, Utf8ToUnicode(presets)));
  if (!preset) return 3;
  auto files = MakeRef<TStringList>();
  files->Add(Utf8ToUnicode(clip));
  auto builder = MakeRef<TVideoConvertBuilder>(files.get());
  TRefPtr<TIniFile> project = TRefPtr<TIniFile>::Adopt(builder->Build(preset.get(), -1, INT32_MAX));
  if (!project) return 4;
  at("built");
  ForceDirectories(Utf8ToUnicode(task));
  if (!project->SaveToFile(Utf8ToUnicode(task + "/src.kiv"))) return 4;
  project.reset();
  TEncoderParams p;
  ParseEncoderParams(Utf8ToUnicode(cf::ParamLine(task + "/src.kiv", output, kOutWidth, kOutHeight,
                                                 videoOptions, kCrf)),
                     p);
  auto encoder = MakeRef<TKivEncoder>();
  if (readAhead >= 0) encoder->ReadAheadDepth = readAhead;
  if (!encoder->Encode2(p.ProjectFiles, p.OutputFiles, p.VideoCodec, p.AudioCodec, p.VideoOptions,
                        p.QualityTemplate, TSize{p.FrameWidth, p.FrameHeight}, p.VideoRate, p.RateNumerator,
                        p.RateDenominator, p.AudioBitRate, p.AudioSampleRate, p.LengthLimit, p.Flags & epQualityMode,
                        p.Flags & epLossless, p.Flags & epInterlaced, p.Flags & epFieldOrder,
                        p.Flags & epLineAveraging, p.Flags & epFill, p.Flags & epColorCorrection, false))
    return 5;
  at("encode2");
  while (!encoder->IsFinished()) SysSleep(20);
  at("finished");
  if (std::getenv("E2E_PHASES")) {
    const D3D11RasterStatistics s = GetD3D11RasterStatistics();
    std::fprintf(stderr, "device: %lld draws (%lld parallel), %lld pixels, %lld by the video row path\n",
                 static_cast<long long>(s.Draws), static_cast<long long>(s.ParallelDraws),
                 static_cast<long long>(s.Pixels), static_cast<long long>(GetD3D11VideoRowPixels()));
  }
  const bool ok = encoder->IsCompleted();
  encoder.reset();
  DoneEncoderRole();
  at("done");
  return ok ? 0 : 6;
}

using benchchild::TRun;

// Runs a child to its end; wall time and its peak resident set.
TRun RunChild(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  return benchchild::Wait(pid, t0);
}

template <class T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string SelfPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  buf[n] = '\0';
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::strcmp(argv[1], "--convert") == 0)
    return ConvertRole(argv[2], argv[3], argv[4], argv[5], argc >= 7 ? std::atoi(argv[6]) : -1,
                       argc >= 8 ? argv[7] : "-preset medium");

  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string work;
  if (argc > 2) {
    work = argv[2];
    mkdir(work.c_str(), 0700);
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/reeltune-e2e-bench-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return 1;
    work = buf.data();
  }
  std::printf("work folder %s\n", work.c_str());
  const std::string clip = cf::MakeToneClip(work, "clip1080", kWidth, kHeight, kSeconds * kRate, kRate, true);
  if (clip.empty()) return 1;
  const std::string logo = work + "/logo.png";
  cf::WriteBytes(logo, cf::TwoColourPng(64, 32));
  const std::string presets = work + "/presets";
  mkdir(presets.c_str(), 0700);
  cf::WritePresetPackage(presets + "/bench.kivvc", logo, std::string());
  const std::string self = SelfPath();

  // One side of a pair: its runs.
  struct TSide {
    std::vector<double> Wall, Cpu;
    std::vector<long> Rss;
    void Add(const TRun& r) {
      Wall.push_back(r.WallS);
      Cpu.push_back(r.CpuS);
      Rss.push_back(r.PeakRssKb);
    }
  };
  TSide ours, cli, ours0, cli0;
  auto line = [](const char* name, const TRun& r) {
    std::printf(" | %s %.2f s (cpu %.1f s) %ld MB%s", name, r.WallS, r.CpuS, r.PeakRssKb / 1024,
                r.Ok ? "" : " (FAILED)");
  };
  for (int r = 0; r < rounds; ++r) {
    const std::string task = work + "/task" + std::to_string(r);
    const std::string cliOut = work + "/cli" + std::to_string(r) + ".mp4";
    auto runOurs = [&](const std::string& folder, const char* options) {
      return RunChild({self, "--convert", clip, presets, folder, folder + "/ours.mp4", "-1", options});
    };
    auto runCli = [&](bool bframes) {
      std::vector<std::string> args = {cf::FfmpegProgram, "-v", "error", "-y", "-i", clip, "-vf", "scale=1280:720",
                                       "-c:v", "libx264", "-preset", "medium", "-crf", "23"};
      if (!bframes) args.insert(args.end(), {"-bf", "0"});
      args.insert(args.end(), {"-c:a", "aac", cliOut});
      return RunChild(args);
    };
    TRun o, c, o0, c0;
    if (r % 2 == 0) {
      o = runOurs(task, "-preset medium -bf 3");
      c = runCli(true);
      o0 = runOurs(task + "d", "-preset medium");
      c0 = runCli(false);
    } else {
      c0 = runCli(false);
      o0 = runOurs(task + "d", "-preset medium");
      c = runCli(true);
      o = runOurs(task, "-preset medium -bf 3");
    }
    std::printf("round %d", r + 1);
    line("ours", o);
    line("ffmpeg", c);
    line("ours, no B-frames", o0);
    line("ffmpeg -bf 0", c0);
    std::printf("\n");
    std::fflush(stdout);
    if (!o.Ok || !c.Ok || !o0.Ok || !c0.Ok) return 1;
    ours.Add(o);
    cli.Add(c);
    ours0.Add(o0);
    cli0.Add(c0);
  }
  auto minOf = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  auto pair = [&](const char* title, const TSide& a, const TSide& b) {
    const double aw = Median(a.Wall), bw = Median(b.Wall);
    const long ar = Median(a.Rss), br = Median(b.Rss);
    std::printf("%s\n", title);
    std::printf("  wall ours min %.2f s median %.2f s | ffmpeg min %.2f s median %.2f s | ratio of minima %.3f, of "
                "medians %.3f\n",
                minOf(a.Wall), aw, minOf(b.Wall), bw, minOf(a.Wall) / minOf(b.Wall), aw / bw);
    std::printf("  rss  ours median %ld MB | ffmpeg median %ld MB | ratio of medians %.3f\n", ar / 1024, br / 1024,
                static_cast<double>(ar) / static_cast<double>(br));
    std::printf("  cpu  ours median %.1f s | ffmpeg median %.1f s | ratio %.3f (for information)\n", Median(a.Cpu),
                Median(b.Cpu), Median(a.Cpu) / Median(b.Cpu));
    std::printf("  goals: wall <= 1.05 x %s, peak RSS <= 1.5 x %s\n", aw <= 1.05 * bw ? "met" : "MISSED",
                ar <= 1.5 * br ? "met" : "MISSED");
  };
  pair("x264 medium as the command line has it (ours with \"-bf 3\" in the preset's options):", ours, cli);
  pair("without B-frames (the encoder's default; the command line with \"-bf 0\"), for information:", ours0, cli0);
  return 0;
}
