// How long the converter window takes to come up, beside zenity's
// information dialog. The bench starts its own Xvfb and, on it, alternately
// "reeltune" with two short clips (made once with the ffmpeg command; none
// when it is missing) in a private home and data folder, and
// "zenity --info" (GTK, with NO_AT_BRIDGE=1). Both are timed the same way:
// from the spawn until the bench, watching the root window, sees the new
// top-level window mapped and its pixels on the screen no longer one plain
// colour. Then the child is stopped and the next one starts. Without zenity
// the bench says so, times the converter alone and gives no ratio.
//
//   converter_start_bench [runs] [--shots DIR]
//       runs of each, at least 5; with --shots, what the bench saw when it
//       stopped each side's first timed clock, as PPM files
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/XvfbServer.h"

// Last: it brings Xlib, whose macros would rename names of ours.
#include "bench/WindowStart.h"

using namespace windowstart;

namespace {

constexpr int kMinRuns = 5;

// Two clips of ffmpeg's test pictures in Folder; the names made.
std::vector<std::string> MakeClips(const std::string& Folder) {
  std::vector<std::string> made;
  const std::string ffmpeg = FindInPath("ffmpeg");
  if (ffmpeg.empty()) return made;
  const char* sources[][2] = {{"garden.mp4", "testsrc2=size=1280x720:rate=25"},
                              {"party.mkv", "smptehdbars=size=1920x1080:rate=30"}};
  for (const auto& s : sources) {
    const std::string out = Folder + "/" + s[0];
    // Arguments, not a shell line: the folder name is used as it stands.
    std::vector<std::string> args{ffmpeg, "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i", s[1], "-t", "2",
                                  "-c:v", "libx264", "-pix_fmt", "yuv420p", out};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, ffmpeg.c_str(), nullptr, nullptr, argv.data(), environ) != 0) continue;
    if (benchchild::Wait(pid, std::chrono::steady_clock::now()).Ok) made.push_back(out);
  }
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv, kMinRuns);
  testsupport::XvfbServer server;
  TWatcher watcher;
  if (!StartWatched(server, watcher, 1600, 1100)) return 1;
  char pattern[] = "/tmp/converter-start-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string work = pattern;
  const std::vector<std::string> clips = MakeClips(work);
  if (clips.empty()) std::printf("no ffmpeg command: the converter starts without files\n");

  // The program's data stays in the bench's folder; the look does not
  // depend on the machine's DPI.
  std::vector<std::string> env = ChildEnvironment(server.Display());
  std::erase_if(env, [](const std::string& v) {
    return v.rfind("HOME=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("XDG_DATA_HOME=", 0) == 0;
  });
  env.push_back("HOME=" + work);
  env.push_back("XDG_CONFIG_HOME=" + work + "/config");
  env.push_back("XDG_DATA_HOME=" + work + "/data");
  env.push_back("REELTUNE_DPI=96");

  TSide ours{"reeltune (converter)", "reeltune", {REELTUNE_PROGRAM}, {}, 0};
  ours.Args.insert(ours.Args.end(), clips.begin(), clips.end());
  const std::string zenity = FindInPath("zenity");
  TSide anchor{"zenity --info", "zenity", {zenity, "--info", "--text=The conversion has finished."}, {}, 0};
  std::vector<TSide*> sides{&ours};
  if (zenity.empty())
    std::printf("zenity is not installed (scripts/install-deps.sh installs it): no ratio\n");
  else
    sides.push_back(&anchor);
  // One untimed start of each first: the first run of the data folder
  // makes its files, and neither side pays for a cold page cache alone.
  for (TSide* side : sides) Run(watcher, side->Args, env);
  RunAlternating(watcher, sides, env, options);
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  PrintSummary(sides, options.Runs);
  if (!ours.Times.empty() && !anchor.Times.empty())
    std::printf("median ratio (reeltune / zenity): %.2f\n",
                benchchild::Median(ours.Times) / benchchild::Median(anchor.Times));
  return ours.Failures || anchor.Failures ? 1 : 0;
}
