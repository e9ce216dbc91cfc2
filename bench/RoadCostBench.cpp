// What a conversion costs on our road beside the ffmpeg command line, as a
// user runs both: scripts/convert.sh (the program's encoder role, built in
// this build folder) against
//   ffmpeg -i IN -vf scale=W:H -c:v libx264 -preset medium -crf 23 -c:a aac OUT
// with the same x264 settings, alternating in the same run. Each conversion
// is a child process; wait4 gives its wall time, user + system CPU time
// (with its own waited children) and peak resident set.
//
// Jobs (generated once into the work folder, kept for later runs):
//   t1080   testsrc2 1920 x 1080, 10 s  -> 1280 x 720
//   noisy   the same with strong moving noise (x264 dominates)
//   t1080l  testsrc2 1920 x 1080, 60 s  -> 1280 x 720
//   t2160   testsrc2 3840 x 2160, 5 s   -> 1920 x 1080
//
// Run from a Release build:
//   road_cost_bench [--runs N (5)] [--jobs t1080,noisy,t1080l,t2160] [--seconds S]
//                   [--pin 0-3] [--load] [--warmup 0|1] [--work DIR] [--old BUILD]
// --pin runs both sides (and the load) on those processors only, as a small
// machine would; --load keeps a second conversion (the command line on the
// noisy clip, in a loop) running beside both sides for the whole run;
// --seconds shortens every job (the 60 s job stays 6 times the 10 s one).
// --old names a second build folder (of an older checkout, say) whose
// programs run the same conversions as a third side, in turn with the other
// two, so that a change is measured against the old road in the same run.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ChildRuns.h"

#ifndef REELTUNE_SOURCE_DIR
#error "REELTUNE_SOURCE_DIR names the source tree (scripts/convert.sh)"
#endif

namespace {

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

struct TJob {
  std::string Name;
  const char* Title;
  int Width, Height, Seconds, OutWidth, OutHeight;
  bool Noisy;
};

const TJob kJobs[] = {
    {"t1080", "testsrc2 1080p 10 s -> 720p", 1920, 1080, 10, 1280, 720, false},
    {"noisy", "noisy 1080p 10 s -> 720p", 1920, 1080, 10, 1280, 720, true},
    {"t1080l", "testsrc2 1080p 60 s -> 720p", 1920, 1080, 60, 1280, 720, false},
    {"t2160", "testsrc2 2160p 5 s -> 1080p", 3840, 2160, 5, 1920, 1080, false},
};

using benchchild::Median;
using benchchild::TRun;

cpu_set_t PinSet;
bool Pinned = false;

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool quiet,
            bool ownGroup = false) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);  // else the child's freopen writes our buffered lines again
  const pid_t pid = fork();
  if (pid == 0) {
    if (ownGroup) setpgid(0, 0);
    if (Pinned && sched_setaffinity(0, sizeof PinSet, &PinSet) != 0) _exit(126);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    // The conversions' own progress and statistics would hide the table.
    if (quiet) {
      if (FILE* f = std::freopen("/dev/null", "w", stdout)) (void)f;
      if (FILE* f = std::freopen("/dev/null", "w", stderr)) (void)f;
    }
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

TRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  const auto t0 = std::chrono::steady_clock::now();
  return benchchild::Wait(Spawn(argv, env, true), t0);
}

bool Exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// The job's clip: testsrc2 (with noise for the noisy job) in H.264 with a
// 440 Hz tone as AAC, 25 frames a second.
std::string MakeClip(const std::string& work, const TJob& job, int seconds) {
  const std::string path = work + "/" + job.Name + "-" + std::to_string(seconds) + "s.mp4";
  if (Exists(path)) return path;
  std::string video = "testsrc2=size=" + std::to_string(job.Width) + "x" + std::to_string(job.Height) +
                      ":rate=25:duration=" + std::to_string(seconds);
  if (job.Noisy) video += ",noise=alls=40:allf=t+u";
  video += ",format=yuv420p";
  const std::string tmp = path + ".part.mp4";
  std::fprintf(stderr, "making %s\n", path.c_str());
  const TRun r = RunChild({kFfmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", video, "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-c:v",
                           "libx264", "-preset", "veryfast", "-crf", "18", "-g", "50", "-c:a", "aac", "-b:a", "160k",
                           "-shortest", tmp});
  if (!r.Ok || rename(tmp.c_str(), path.c_str()) != 0) return std::string();
  return path;
}

std::string SelfDir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  std::string s(buf);
  return s.substr(0, s.rfind('/'));
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

bool ParsePin(const std::string& text) {
  CPU_ZERO(&PinSet);
  std::stringstream ss(text);
  std::string part;
  int count = 0;
  while (std::getline(ss, part, ',')) {
    const size_t dash = part.find('-');
    const int lo = std::atoi(part.substr(0, dash).c_str());
    const int hi = dash == std::string::npos ? lo : std::atoi(part.substr(dash + 1).c_str());
    if (lo < 0 || hi < lo || hi >= CPU_SETSIZE) return false;
    for (int c = lo; c <= hi; ++c, ++count) CPU_SET(c, &PinSet);
  }
  return count > 0;
}

struct TSide {
  std::vector<double> Wall, Cpu, Rss;
  void Add(const TRun& r) {
    Wall.push_back(r.WallS);
    Cpu.push_back(r.CpuS);
    Rss.push_back(static_cast<double>(r.PeakRssKb) / 1024.0);
  }
};

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

struct TRatios {
  double Wall, Cpu, Rss;
};

// One row of the table: a side beside the command line, min/median of each
// figure and the ratios of the medians, which it answers.
TRatios PrintRow(const char* label, const TSide& side, const TSide& cli) {
  const TRatios r{Median(side.Wall) / Median(cli.Wall), Median(side.Cpu) / Median(cli.Cpu),
                  Median(side.Rss) / Median(cli.Rss)};
  std::printf("%-30s | %5.2f/%5.2f | %5.2f/%5.2f | %5.1f/%5.1f | %5.1f/%5.1f | %4.0f/%4.0f | %4.0f/%4.0f | %.3f %.3f %.3f\n",
              label, Min(side.Wall), Median(side.Wall), Min(cli.Wall), Median(cli.Wall), Min(side.Cpu),
              Median(side.Cpu), Min(cli.Cpu), Median(cli.Cpu), Min(side.Rss), Median(side.Rss), Min(cli.Rss),
              Median(cli.Rss), r.Wall, r.Cpu, r.Rss);
  return r;
}
}  // namespace

int main(int argc, char** argv) {
  int runs = 5, warmup = 1, seconds = 0;
  bool load = false;
  std::string jobsText = "t1080,noisy,t1080l,t2160", pinText;
  std::string work, oldBuild;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--runs") runs = std::max(1, std::atoi(next().c_str()));
    else if (a == "--jobs") jobsText = next();
    else if (a == "--seconds") seconds = std::max(1, std::atoi(next().c_str()));
    else if (a == "--pin") pinText = next();
    else if (a == "--load") load = true;
    else if (a == "--warmup") warmup = std::atoi(next().c_str());
    else if (a == "--work") work = next();
    else if (a == "--old") oldBuild = next();
    else {
      std::fprintf(stderr, "unknown option %s (see the head of bench/RoadCostBench.cpp)\n", a.c_str());
      return 2;
    }
  }
  if (!pinText.empty() && !(Pinned = ParsePin(pinText))) {
    std::fprintf(stderr, "--pin: a list of processors like 0-3 or 0,2,4,6\n");
    return 2;
  }
  if (work.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    work = std::string(tmp && *tmp ? tmp : "/tmp") + "/reeltune-road-bench";
  }
  mkdir(work.c_str(), 0700);
  const std::string buildDir = SelfDir() + "/..";
  const std::string convert = std::string(REELTUNE_SOURCE_DIR) + "/scripts/convert.sh";
  if (access((buildDir + "/app/reeltune").c_str(), X_OK) != 0) {
    std::fprintf(stderr, "no program at %s/app/reeltune: build the reeltune target\n", buildDir.c_str());
    return 1;
  }
  if (!oldBuild.empty() && access((oldBuild + "/app/reeltune").c_str(), X_OK) != 0) {
    std::fprintf(stderr, "--old: no program at %s/app/reeltune\n", oldBuild.c_str());
    return 2;
  }

  std::vector<const TJob*> jobs;
  {
    std::stringstream ss(jobsText);
    std::string name;
    while (std::getline(ss, name, ',')) {
      const TJob* found = nullptr;
      for (const TJob& j : kJobs)
        if (j.Name == name) found = &j;
      if (!found) {
        std::fprintf(stderr, "unknown job %s\n", name.c_str());
        return 2;
      }
      jobs.push_back(found);
    }
  }
  auto jobSeconds = [&](const TJob& j) {
    return seconds > 0 ? (j.Seconds == 60 ? 6 * seconds : std::min(seconds, j.Seconds)) : j.Seconds;
  };

  std::printf("cores %ld, runs %d, pinned %s, load %s, load average at start %s\n", sysconf(_SC_NPROCESSORS_ONLN),
              runs, Pinned ? pinText.c_str() : "no", load ? "a second conversion" : "none", LoadAverage().c_str());
  std::fflush(stdout);

  // The load: the command line converting the noisy clip again and again.
  pid_t loader = -1;
  if (load) {
    const std::string clip = MakeClip(work, kJobs[1], 10);
    if (clip.empty()) return 1;
    const std::string script = "while :; do " + std::string(kFfmpeg) + " -v error -y -i '" + clip +
                               "' -vf scale=1280:720 -c:v libx264 -preset medium -crf 23 -c:a aac -f mp4 "
                               "/dev/null || exit 1; done";
    loader = Spawn({"/bin/sh", "-c", script}, {}, true, true);
    if (loader > 0) setpgid(loader, loader);  // the child does it too; whichever comes first
  }

  struct TResult {
    const TJob* Job;
    int Seconds;
    TSide Ours, Cli, Old;
  };
  std::vector<TResult> results;
  bool failed = false;
  for (const TJob* job : jobs) {
    const int s = jobSeconds(*job);
    const std::string clip = MakeClip(work, *job, s);
    if (clip.empty()) {
      failed = true;
      break;
    }
    TResult res{job, s, {}, {}, {}};
    const std::string w = std::to_string(job->OutWidth), h = std::to_string(job->OutHeight);
    auto ours = [&] {
      return RunChild({"/bin/bash", convert, clip, work + "/ours.mp4", w, h, "23"}, {"BUILD_DIR=" + buildDir});
    };
    auto old = [&] {
      return RunChild({"/bin/bash", convert, clip, work + "/old.mp4", w, h, "23"}, {"BUILD_DIR=" + oldBuild});
    };
    auto cli = [&] {
      return RunChild({kFfmpeg, "-v", "error", "-y", "-i", clip, "-vf", "scale=" + w + ":" + h, "-c:v", "libx264",
                       "-preset", "medium", "-crf", "23", "-c:a", "aac", work + "/cli.mp4"});
    };
    std::printf("%s (%d s)\n", job->Title, s);
    const bool withOld = !oldBuild.empty();
    for (int i = 0; i < warmup; ++i) {
      ours();
      cli();
      if (withOld) old();
    }
    for (int r = 0; r < runs && !failed; ++r) {
      TRun o, c, d;
      if (withOld) {
        // Each side goes first, second and third in turn.
        for (int k = 0; k < 3; ++k) {
          switch ((r + k) % 3) {
            case 0: o = ours(); break;
            case 1: c = cli(); break;
            default: d = old(); break;
          }
        }
      } else if (r % 2 == 0) {
        o = ours();
        c = cli();
      } else {
        c = cli();
        o = ours();
      }
      std::printf("  run %d: ours %.2f s wall, %.2f s cpu, %.0f MiB | ffmpeg %.2f s wall, %.2f s cpu, %.0f MiB",
                  r + 1, o.WallS, o.CpuS, o.PeakRssKb / 1024.0, c.WallS, c.CpuS, c.PeakRssKb / 1024.0);
      if (withOld) std::printf(" | old %.2f s wall, %.2f s cpu, %.0f MiB", d.WallS, d.CpuS, d.PeakRssKb / 1024.0);
      std::printf("%s\n", o.Ok && c.Ok && (!withOld || d.Ok) ? "" : " (FAILED)");
      std::fflush(stdout);
      if (!o.Ok || !c.Ok || (withOld && !d.Ok)) failed = true;
      res.Ours.Add(o);
      res.Cli.Add(c);
      if (withOld) res.Old.Add(d);
    }
    if (failed) break;
    // The machine is shared: the load beside each job tells a slow run from a busy one.
    std::printf("  load average after the job %s\n", LoadAverage().c_str());
    results.push_back(std::move(res));
  }
  if (loader > 0) {
    kill(-loader, SIGTERM);
    waitpid(loader, nullptr, 0);
  }
  if (failed) {
    std::fprintf(stderr, "a conversion failed\n");
    return 1;
  }

  std::printf("\nload average at the end %s\n", LoadAverage().c_str());
  std::printf("%-30s | %-28s | %-28s | %-24s | ratios of medians (wall cpu rss)\n", "job (min / median)",
              "wall ours | ffmpeg (s)", "cpu ours | ffmpeg (s)", "peak RSS (MiB)");
  const double wallGoal = load || Pinned ? 1.15 : 1.0;
  bool met = true;
  for (const TResult& r : results) {
    const TRatios ours = PrintRow(r.Job->Title, r.Ours, r.Cli);
    met = met && ours.Cpu <= 1.15 && ours.Wall <= wallGoal && ours.Rss <= 1.2;
    if (!r.Old.Wall.empty()) PrintRow("  old build | ffmpeg", r.Old, r.Cli);
  }
  std::printf("goals (cpu <= 1.15 x, wall <= %.2f x, peak RSS <= 1.2 x): %s\n", wallGoal, met ? "met" : "MISSED");
  // Cost grows with length: the long job against the short one of the same clip.
  const TResult *shortJob = nullptr, *longJob = nullptr;
  for (const TResult& r : results) {
    if (r.Job->Name == "t1080") shortJob = &r;
    if (r.Job->Name == "t1080l") longJob = &r;
  }
  if (shortJob && longJob) {
    const double k = static_cast<double>(longJob->Seconds) / shortJob->Seconds;
    const double cpu = Median(longJob->Ours.Cpu) / Median(shortJob->Ours.Cpu);
    const double rss = Median(longJob->Ours.Rss) / Median(shortJob->Ours.Rss);
    std::printf("length: the long job takes %.2f x the short job's cpu (%.0f x as long; goal within 10 %%: %s), "
                "peak RSS %.3f x (goal within 5 %%: %s)\n",
                cpu, k, std::abs(cpu / k - 1) <= 0.10 ? "met" : "MISSED", rss,
                std::abs(rss - 1) <= 0.05 ? "met" : "MISSED");
    // The command line's own growth, for telling our road's share from what
    // a longer clip costs anyway.
    std::printf("length, ffmpeg: %.2f x the short job's cpu, peak RSS %.3f x\n",
                Median(longJob->Cli.Cpu) / Median(shortJob->Cli.Cpu),
                Median(longJob->Cli.Rss) / Median(shortJob->Cli.Rss));
  }
  return 0;
}
