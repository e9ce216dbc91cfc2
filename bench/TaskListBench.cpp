// The task list's road against the command line: 20 short generated clips
// (2 s, 640 x 360, 25 fps, a stereo tone) written as 20 tasks by
// reeltune-task and run back to back by one "reeltune -TaskListMode"
// without a display, against 20 ffmpeg command lines doing the same
// conversion (H.264 with x264 "medium", three B-frames, crf 23; AAC
// 128 kbit/s at 44,100 Hz; the clip's own size and rate), one after the
// other. Both sides alternate which goes first, round by round. The task
// list's resident memory is read after each task (when it reports the
// unit finished) to see that it stays flat.
// Run from a Release build:
//   task_list_bench [rounds (default 5)] [work folder (default a new one in $TMPDIR)]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ChildRuns.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int Tasks = 20;

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int outFd) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("REELTUNE_DISPLAY=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argv, envp;
  std::vector<std::string> a = args;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool RunQuiet(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  return benchchild::Wait(Spawn(args, env, -1), std::chrono::steady_clock::now()).Ok;
}

long RssKb(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
  std::fclose(f);
  return kb;
}

struct TListRun {
  benchchild::TRun Run;
  std::vector<long> RssAfter;  // after each finished task
};

// Writes the 20 tasks into a new data folder (not timed: that is the
// converter's part), then times the task list that runs them.
TListRun RunTaskList(const std::string& work, const std::vector<std::string>& clips, int round) {
  const std::string data = work + "/data" + std::to_string(round);
  fs::remove_all(data);
  const std::string out = work + "/ours" + std::to_string(round);
  fs::create_directories(out);
  const std::vector<std::string> env{"XDG_CONFIG_HOME=" + data, "REELTUNE_DISPLAY=headless"};
  for (size_t i = 0; i < clips.size(); ++i)
    if (!RunQuiet({REELTUNE_TASK_PROGRAM, clips[i], out + "/" + std::to_string(i) + ".mp4", "23"}, env))
      std::fprintf(stderr, "cannot write task %zu\n", i);
  int pipeFd[2];
  TListRun r;
  if (pipe(pipeFd) != 0) return r;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = Spawn({REELTUNE_PROGRAM, "-TaskListMode"}, env, pipeFd[1]);
  close(pipeFd[1]);
  FILE* in = fdopen(pipeFd[0], "r");
  char line[4096];
  while (in && std::fgets(line, sizeof line, in))
    if (std::strstr(line, " finished in ")) r.RssAfter.push_back(RssKb(pid));
  r.Run = benchchild::Wait(pid, t0);
  if (in) std::fclose(in);
  return r;
}

benchchild::TRun RunCommandLines(const std::string& work, const std::vector<std::string>& clips, int round) {
  const std::string out = work + "/ffmpeg" + std::to_string(round);
  fs::create_directories(out);
  benchchild::TRun total;
  total.Ok = true;
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < clips.size(); ++i) {
    const benchchild::TRun r = benchchild::Wait(
        Spawn({"/usr/bin/ffmpeg", "-y", "-v", "error", "-i", clips[i], "-c:v", "libx264", "-preset", "medium", "-bf",
               "3", "-crf", "23", "-c:a", "aac", "-b:a", "128k", "-ar", "44100", out + "/" + std::to_string(i) + ".mp4"},
              {}, -1),
        std::chrono::steady_clock::now());
    total.Ok = total.Ok && r.Ok;
    total.CpuS += r.CpuS;
    total.PeakRssKb = std::max(total.PeakRssKb, r.PeakRssKb);
  }
  total.WallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return total;
}

double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string work;
  if (argc > 2) {
    work = argv[2];
    fs::create_directories(work);
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/task-list-bench.XXXXXX";
    if (!mkdtemp(pattern.data())) return 1;
    work = pattern;
  }
  std::vector<std::string> clips;
  for (int i = 0; i < Tasks; ++i) {
    const std::string clip = work + "/clip" + std::to_string(i) + ".mp4";
    // A different picture and tone per clip, so no run meets a cached one.
    if (!fs::exists(clip) &&
        !RunQuiet({"/usr/bin/ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                   "testsrc2=size=640x360:rate=25:duration=2,hue=h=" + std::to_string(i * 17), "-f", "lavfi", "-i",
                   "sine=frequency=" + std::to_string(300 + 20 * i) + ":duration=2:sample_rate=44100", "-ac", "2",
                   "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-c:a", "aac", "-shortest", clip})) {
      std::fprintf(stderr, "cannot make %s\n", clip.c_str());
      return 1;
    }
    clips.push_back(clip);
  }
  std::printf("task_list_bench: %d tasks of 2 s 640 x 360, %d rounds, work folder %s\n", Tasks, rounds, work.c_str());
  std::vector<double> ours, theirs, rssRatio;
  for (int r = 0; r < rounds; ++r) {
    TListRun list;
    benchchild::TRun command;
    if (r % 2 == 0) {
      list = RunTaskList(work, clips, r);
      command = RunCommandLines(work, clips, r);
    } else {
      command = RunCommandLines(work, clips, r);
      list = RunTaskList(work, clips, r);
    }
    ours.push_back(list.Run.WallS);
    theirs.push_back(command.WallS);
    const long after2 = list.RssAfter.size() >= 2 ? list.RssAfter[1] : 0;
    const long after20 = list.RssAfter.size() >= Tasks ? list.RssAfter[Tasks - 1] : 0;
    if (after2 > 0) rssRatio.push_back(static_cast<double>(after20) / after2);
    std::printf("round %d%s: task list %.2f s (%s, %zu tasks reported, rss after task 2 %ld MB, after task 20 %ld MB, "
                "peak %ld MB) | ffmpeg x%d %.2f s (%s)\n",
                r + 1, r % 2 ? " (ffmpeg first)" : "", list.Run.WallS, list.Run.Ok ? "ok" : "FAILED",
                list.RssAfter.size(), after2 / 1024, after20 / 1024, list.Run.PeakRssKb / 1024, Tasks, command.WallS,
                command.Ok ? "ok" : "FAILED");
    std::fflush(stdout);
  }
  std::printf("wall  task list min %.2f s median %.2f s | ffmpeg min %.2f s median %.2f s | ratio of minima %.3f, of "
              "medians %.3f\n",
              Min(ours), benchchild::Median(ours), Min(theirs), benchchild::Median(theirs), Min(ours) / Min(theirs),
              benchchild::Median(ours) / benchchild::Median(theirs));
  std::printf("rss   after task 20 / after task 2: median %.3f, max %.3f\n", benchchild::Median(rssRatio),
              rssRatio.empty() ? 0 : *std::max_element(rssRatio.begin(), rssRatio.end()));
  return 0;
}
