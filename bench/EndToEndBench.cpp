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
// Then the quality of both roads on four 4 s clips (testsrc2; a natural-
// looking one, noise over a moving gradient; and both through hue=s=0, so
// that colour drops out): our road with a video-only project (as
// scripts/convert.sh makes it) and the command line, same crf and preset,
// each against the source scaled the same way. Every file is decoded to RGB
// by its own tags (an untagged one as BT.709 when HD, else BT.601) for
// PSNR and SSIM; the neutral clips also give luma PSNR and the file sizes.
// Run from a Release build:
//   end_to_end_bench [rounds (default 5)] [work folder (default a new one in $TMPDIR)]
// E2E_QUALITY=0 leaves the quality part out.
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
#include <cmath>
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
  if (!cf::StartEncoder(encoder.get(), p))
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

// A video-only project of one slide showing the clip at its own size (as
// scripts/convert.sh writes it), encoded at the output size; the exit
// status.
int ConvertPlainRole(const std::string& clip, int clipW, int clipH, int ms, const std::string& task,
                     const std::string& output, const std::string& videoOptions) {
  static const char* argv[] = {"end_to_end_bench"};
  if (!InitEncoderRole(1, argv)) return 2;
  ForceDirectories(Utf8ToUnicode(task));
  const std::string project = task + "/src.kiv";
  cf::WriteBytes(project, "[Main]\nMinorVersion=34\nopt_scr_width=" + std::to_string(clipW) +
                              "\nopt_scr_height=" + std::to_string(clipH) +
                              "\n[Times]\nopt_slidescount=1\nopt_synchpos1=" + std::to_string(ms) +
                              "\n[Slide1]\nobject Container:Root\n  object Clip:Video\n    ImageIndex=1\n"
                              "    Duration=" + std::to_string(ms) + "\n    AutoRotate=1\n    FileName=" + clip +
                              "\n  end\nend\n");
  TEncoderParams p;
  ParseEncoderParams(Utf8ToUnicode(cf::ParamLine(project, output, kOutWidth, kOutHeight, videoOptions, kCrf)), p);
  auto encoder = MakeRef<TKivEncoder>();
  if (!cf::StartEncoder(encoder.get(), p))
    return 5;
  while (!encoder->IsFinished()) SysSleep(20);
  const bool ok = encoder->IsCompleted();
  encoder.reset();
  DoneEncoderRole();
  return ok ? 0 : 6;
}

// A command's standard output and error.
std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The number after a key in a text (NaN without it).
double NumberAfter(const std::string& text, const std::string& key) {
  const size_t at = text.rfind(key);
  return at == std::string::npos ? NAN : std::atof(text.c_str() + at + key.size());
}

// The scale filter's input options that decode a file by its tags: the
// matrix (untagged: BT.709 when HD, else BT.601) and the range.
std::string DecodeOptions(const std::string& path) {
  const std::string probe = Capture("ffprobe -v error -select_streams v:0 -show_entries "
                                    "stream=width,height,color_space,color_range,pix_fmt -of default=nw=1 '" +
                                    path + "'");
  auto value = [&](const std::string& key) {
    const size_t at = probe.find(key + "=");
    if (at == std::string::npos) return std::string();
    const size_t end = probe.find('\n', at);
    return probe.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
  };
  const std::string space = value("color_space");
  const bool hd = std::atoi(value("width").c_str()) >= 1280 || std::atoi(value("height").c_str()) >= 720;
  std::string matrix = hd ? "bt709" : "bt601";
  if (space == "bt709") matrix = "bt709";
  if (space == "smpte170m" || space == "bt470bg") matrix = "bt601";
  if (space == "bt2020nc") matrix = "bt2020";
  const bool full = value("color_range") == "pc" || value("pix_fmt").rfind("yuvj", 0) == 0;
  return "in_color_matrix=" + matrix + ":in_range=" + (full ? "pc" : "tv");
}

struct TQuality {
  double Psnr = NAN, Ssim = NAN, LumaPsnr = NAN;
  long Bytes = 0;
};

// A file against the source scaled to its size, both decoded to RGB by
// their own tags; luma PSNR of the planes as they are.
TQuality Quality(const std::string& file, const std::string& source) {
  TQuality q;
  const std::string size = std::to_string(kOutWidth) + ":" + std::to_string(kOutHeight);
  const std::string rgb = "[0:v]scale=" + DecodeOptions(file) + ",format=gbrp[a];[1:v]scale=" + size +
                          ":flags=bicubic:" + DecodeOptions(source) + ",format=gbrp[b];";
  const std::string psnr = Capture(std::string(cf::FfmpegProgram) + " -hide_banner -i '" + file + "' -i '" + source +
                                   "' -lavfi '" + rgb + "[a][b]psnr' -f null -");
  q.Psnr = NumberAfter(psnr, "average:");
  const std::string ssim = Capture(std::string(cf::FfmpegProgram) + " -hide_banner -i '" + file + "' -i '" + source +
                                   "' -lavfi '" + rgb + "[a][b]ssim' -f null -");
  q.Ssim = NumberAfter(ssim, "All:");
  const std::string luma = Capture(std::string(cf::FfmpegProgram) + " -hide_banner -i '" + file + "' -i '" + source +
                                   "' -lavfi '[1:v]scale=" + size + ":flags=bicubic[b];[0:v][b]psnr' -f null -");
  q.LumaPsnr = NumberAfter(luma, "PSNR y:");
  struct stat st {};
  if (stat(file.c_str(), &st) == 0) q.Bytes = static_cast<long>(st.st_size);
  return q;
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
  if (argc >= 9 && std::strcmp(argv[1], "--convert-plain") == 0)
    return ConvertPlainRole(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argv[6], argv[7],
                            argv[8]);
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

  const char* quality = std::getenv("E2E_QUALITY");
  if (quality && std::strcmp(quality, "0") == 0) return 0;
  // The sources: BT.709, tagged, nearly lossless, so that the roads' own
  // losses dominate.
  constexpr int kQualitySeconds = 4;
  const struct {
    const char* Name;
    std::string Graph;
  } clips[] = {
      {"testsrc2", "testsrc2=s=1920x1080:r=25"},
      {"gradient and noise", "gradients=s=1920x1080:r=25:speed=0.02:c0=0x2050c0:c1=0xe0a040:c2=0x30a050:"
                             "c3=0xc03060:nb_colors=4,noise=alls=12:allf=t"},
  };
  std::printf("quality, %d s clips of 1920 x 1080 into 1280 x 720, crf %d, x264 medium (ours \"-bf 3\"):\n",
              kQualitySeconds, kCrf);
  for (const auto& c : clips)
    for (const bool neutral : {false, true}) {
      const std::string name = std::string(c.Name) + (neutral ? ", hue=s=0" : "");
      const std::string stem = work + "/q-" + std::to_string(&c - clips) + (neutral ? "n" : "c");
      const std::string source = stem + "-source.mp4";
      const std::string filter = std::string(neutral ? "hue=s=0," : "") +
                                 "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p";
      if (!cf::Run({cf::FfmpegProgram, "-v", "error", "-y", "-f", "lavfi", "-i", c.Graph, "-t",
                    std::to_string(kQualitySeconds), "-vf", filter, "-c:v", "libx264", "-preset", "veryfast", "-crf",
                    "8", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range",
                    "tv", source}))
        return 1;
      const std::string oursOut = stem + "-ours.mp4", cliOut = stem + "-cli.mp4";
      const TRun o = RunChild({self, "--convert-plain", source, std::to_string(kWidth), std::to_string(kHeight),
                               std::to_string(kQualitySeconds * 1000), stem + "-task", oursOut,
                               "-preset medium -bf 3"});
      const TRun c2 = RunChild({cf::FfmpegProgram, "-v", "error", "-y", "-i", source, "-vf",
                                "scale=" + std::to_string(kOutWidth) + ":" + std::to_string(kOutHeight), "-c:v",
                                "libx264", "-preset", "medium", "-crf", std::to_string(kCrf), cliOut});
      if (!o.Ok || !c2.Ok) {
        std::printf("  %s: a conversion FAILED\n", name.c_str());
        return 1;
      }
      const TQuality a = Quality(oursOut, source), b = Quality(cliOut, source);
      std::printf("  %-28s RGB PSNR ours %.2f dB, ffmpeg %.2f dB (%+.2f) | SSIM ours %.4f, ffmpeg %.4f", name.c_str(),
                  a.Psnr, b.Psnr, a.Psnr - b.Psnr, a.Ssim, b.Ssim);
      if (neutral)
        std::printf(" | luma PSNR ours %.2f dB, ffmpeg %.2f dB (%+.2f) | size ours %ld kB, ffmpeg %ld kB (%.3f x)",
                    a.LumaPsnr, b.LumaPsnr, a.LumaPsnr - b.LumaPsnr, a.Bytes / 1024, b.Bytes / 1024,
                    b.Bytes ? static_cast<double>(a.Bytes) / static_cast<double>(b.Bytes) : 0.0);
      std::printf("\n");
      std::fflush(stdout);
    }
  return 0;
}
