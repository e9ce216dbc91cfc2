// Adding 1,000 short clips to the running converter window the way a user
// does it, dropping them from a file manager, beside the ffmpeg command line
// making one 160 x 120 frame of each of the same files, one after another.
//
// The bench starts its own Xvfb, makes the clips once in one temporary
// folder (one ffmpeg run cutting a test picture into pieces of 0.4 s, each
// beginning with a key frame), then alternately, at least 5 times:
// - starts "reeltune" without files in a private home and data folder,
//   asking for its loop turns (REELTUNE_BENCH_LOOP) and its debug output
//   (REELTUNE_DEBUG_OUTPUT) on standard error; once its window is painted,
//   the bench drops all files on it over XDND, as a file manager does, and
//   notes when the drop was answered and when the program's standard error
//   says that the cells on screen show their thumbnails and that all are
//   made; then it ends the program (SIGTERM) and reads the loop's report:
//   the longest turn that began after the drag did;
// - runs "ffmpeg -i <file> -frames:v 1 -s 160x120 <bmp>" for every file in
//   turn, timed as a whole.
// The goals: no loop turn over 50 ms, and all thumbnails made in at most the
// anchor's time. The folder is deleted at the end.
//
//   thumbnail_strip_bench [runs] [--files N] [--turns MS]
//
// --turns MS also lists, for every run, the turns after the drag of at least
// MS milliseconds with their start after the drag's, to tell which stage of
// the work a long turn belongs to.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/ChildRuns.h"
#include "tests/support/XvfbServer.h"

// Last: they bring Xlib, whose macros would rename names of ours.
#include "bench/WindowStart.h"
#include "tests/support/XHelperClient.h"

using namespace windowstart;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMinRuns = 5;
constexpr int kDefaultFiles = 1000;
constexpr double kClipSeconds = 0.4;  // 10 frames at 25 per second, one key frame each
constexpr double kLongestTurnGoalMs = 50;
// The program lists turns of at least this many milliseconds (with their
// start); shorter ones only count for its longest.
constexpr const char* kListedTurnMs = "2";
// Generous: 1,000 thumbnails at no less than 100 ms a post take 100 s.
constexpr double kAllMadeDeadlineS = 900;

double MsOf(Clock::time_point T) { return std::chrono::duration<double, std::milli>(T.time_since_epoch()).count(); }

// The clips clip0000.mp4 ... in the folder, cut from one test picture by one
// ffmpeg run; the names, or none when fewer than Count came out.
std::vector<std::string> MakeClips(const std::string& Ffmpeg, const std::string& Folder, int Count,
                                   const std::vector<std::string>& Env) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", Count * kClipSeconds + kClipSeconds / 2);
  char segment[32];
  std::snprintf(segment, sizeof segment, "%.2f", kClipSeconds);
  const pid_t pid =
      Spawn({Ffmpeg, "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t",
             seconds, "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "10", "-keyint_min", "10",
             "-sc_threshold", "0", "-f", "segment", "-segment_time", segment, "-reset_timestamps", "1",
             "-segment_format", "mp4", Folder + "/clip%04d.mp4"},
            Env, -1);
  if (!benchchild::Wait(pid, Clock::now()).Ok) return {};
  std::vector<std::string> clips;
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/clip%04d.mp4", i);
    const std::string path = Folder + name;
    if (!std::filesystem::exists(path)) break;
    if (i < Count)
      clips.push_back(path);
    else
      std::filesystem::remove(path);
  }
  if (static_cast<int>(clips.size()) < Count) return {};
  return clips;
}

// "file://" URIs, percent-encoded where a path byte is not plain.
std::string UriList(const std::vector<std::string>& Files) {
  std::string list;
  for (const std::string& f : Files) {
    list += "file://";
    for (unsigned char c : f) {
      if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
        list += static_cast<char>(c);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        list += hex;
      }
    }
    list += "\r\n";
  }
  return list;
}

// The child's standard error, line by line, each line with the time it came.
class TLineReader {
 public:
  explicit TLineReader(int Fd) : Fd_(Fd), Thread_([this] { Read(); }) {}
  ~TLineReader() {
    if (Thread_.joinable()) Thread_.join();
    close(Fd_);
  }
  // The time of the first line holding Text, waiting until the deadline;
  // false when none came.
  bool WaitFor(const std::string& Text, Clock::time_point Deadline, Clock::time_point& At) {
    while (Clock::now() < Deadline) {
      {
        std::lock_guard<std::mutex> g(Lock_);
        for (const auto& [when, line] : Lines_)
          if (line.find(Text) != std::string::npos) {
            At = when;
            return true;
          }
        if (Ended_) return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // After the child ended: every line.
  std::vector<std::string> All() {
    if (Thread_.joinable()) Thread_.join();
    std::vector<std::string> out;
    for (const auto& l : Lines_) out.push_back(l.second);
    return out;
  }

 private:
  void Read() {
    std::string partial;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(Fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      const Clock::time_point now = Clock::now();
      partial.append(buffer, static_cast<size_t>(n));
      std::lock_guard<std::mutex> g(Lock_);
      for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
        Lines_.emplace_back(now, partial.substr(0, end));
        partial.erase(0, end + 1);
      }
    }
    std::lock_guard<std::mutex> g(Lock_);
    if (!partial.empty()) Lines_.emplace_back(Clock::now(), partial);
    Ended_ = true;
  }
  int Fd_;
  std::mutex Lock_;
  std::vector<std::pair<Clock::time_point, std::string>> Lines_;
  bool Ended_ = false;
  std::thread Thread_;
};

struct TOurs {
  bool Ok = false;
  double DropMs = 0;     // from the drag's start until the drop was answered
  double VisibleMs = 0;  // ... until the cells on screen showed their thumbnails
  double AllMs = 0;      // ... until every thumbnail was made
  double LongestTurnMs = 0;       // of the turns that began after the drag began
  double LongestStartTurnMs = 0;  // of the whole run, start-up included
  std::vector<std::pair<double, double>> Turns;  // after the drag: length, start after the drag's (ms)
  std::string Why;
};

TOurs RunOurs(TWatcher& Watcher, const std::string& Display, const std::vector<std::string>& Env,
              const std::string& UriData, int Count) {
  TOurs r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    r.Why = "no pipe";
    return r;
  }
  const Clock::time_point spawned = Clock::now();
  const pid_t pid = Spawn({REELTUNE_PROGRAM}, Env, fds[1]);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    r.Why = "cannot start " REELTUNE_PROGRAM;
    return r;
  }
  TLineReader lines(fds[0]);
  const Window w = Watcher.WaitMapped(spawned);
  bool painted = false;
  while (w && Ms(spawned) < kGiveUpMs && !(painted = Watcher.Painted(w, {}))) usleep(1000);
  XWindowAttributes a{};
  if (!painted || !XGetWindowAttributes(Watcher.Dpy, w, &a)) {
    r.Why = "no painted window";
  } else {
    // Settled: what start-up left posted is done before the drag.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    testsupport::XHelperClient source;
    if (!source.Open(Display)) {
      r.Why = "the drag source cannot open the display";
    } else {
      const int x = a.x + a.width / 2, y = a.y + a.height / 2;
      Clock::time_point begun;
      testsupport::XHelperClient* s = &source;
      const auto dropped = s->Run([s, &UriData, x, y, &begun] {
                              const Window target = s->FindDropWindow();
                              begun = Clock::now();
                              if (!target) return testsupport::XHelperClient::DropResult{};
                              return s->Drag(target, {{"text/uri-list", UriData}}, x, y, "XdndActionCopy");
                            }).get();
      const Clock::time_point answered = Clock::now();
      Clock::time_point visible, all;
      const Clock::time_point deadline = begun + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(kAllMadeDeadlineS));
      if (!dropped.FinishedSeen || !dropped.Succeeded) {
        r.Why = "the drop was not taken";
      } else if (!lines.WaitFor("Thumbnails: the cells on screen show theirs", deadline, visible)) {
        r.Why = "no line for the cells on screen";
      } else if (!lines.WaitFor("Thumbnails: all " + std::to_string(Count) + " made", deadline, all)) {
        r.Why = "no line for all thumbnails";
      } else {
        r.Ok = true;
        r.DropMs = std::chrono::duration<double, std::milli>(answered - begun).count();
        r.VisibleMs = std::chrono::duration<double, std::milli>(visible - begun).count();
        r.AllMs = std::chrono::duration<double, std::milli>(all - begun).count();
      }
      // The loop's turns that began after the drag did.
      kill(pid, SIGTERM);
      benchchild::Wait(pid, spawned);
      bool reported = false;
      for (const std::string& line : lines.All()) {
        double ms = 0, at = 0;
        unsigned long long turns = 0;
        if (std::sscanf(line.c_str(), "loop turns: %llu, longest %lf ms at %lf ms", &turns, &ms, &at) == 3) {
          reported = true;
          r.LongestStartTurnMs = ms;
          if (at >= MsOf(begun)) r.LongestTurnMs = std::max(r.LongestTurnMs, ms);
        } else if (std::sscanf(line.c_str(), "loop turn: %lf ms at %lf ms", &ms, &at) == 2 && at >= MsOf(begun)) {
          r.LongestTurnMs = std::max(r.LongestTurnMs, ms);
          r.Turns.emplace_back(ms, at - MsOf(begun));
        }
      }
      if (!reported && r.Ok) {
        r.Ok = false;
        r.Why = "the program wrote no loop report";
      }
      Watcher.Drain();
      return r;
    }
  }
  kill(pid, SIGTERM);
  benchchild::Wait(pid, spawned);
  Watcher.Drain();
  return r;
}

// ffmpeg making one 160 x 120 frame of every file in turn; the wall time in
// ms, negative when one failed.
double RunAnchor(const std::string& Ffmpeg, const std::vector<std::string>& Files, const std::string& Out,
                 const std::vector<std::string>& Env) {
  const Clock::time_point t0 = Clock::now();
  for (const std::string& f : Files) {
    const pid_t pid = Spawn({Ffmpeg, "-loglevel", "error", "-nostdin", "-y", "-i", f, "-frames:v", "1", "-s",
                             "160x120", "-f", "image2", "-update", "1", Out},
                            Env, -1);
    if (!benchchild::Wait(pid, t0).Ok) return -1;
  }
  return Ms(t0);
}

void PrintSeries(const char* Name, const std::vector<double>& V) {
  if (V.empty()) {
    std::printf("  %-44s no successful run\n", Name);
    return;
  }
  std::printf("  %-44s min %9.1f ms  median %9.1f ms\n", Name, *std::min_element(V.begin(), V.end()),
              benchchild::Median(V));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = kMinRuns, count = kDefaultFiles;
  double listTurnsMs = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--files" && i + 1 < argc)
      count = std::max(1, std::atoi(argv[++i]));
    else if (std::string(argv[i]) == "--turns" && i + 1 < argc)
      listTurnsMs = std::atof(argv[++i]);
    else
      runs = std::max(kMinRuns, std::atoi(argv[i]));
  }
  const std::string ffmpeg = FindInPath("ffmpeg");
  if (ffmpeg.empty()) {
    std::fprintf(stderr, "the ffmpeg command is missing (scripts/install-deps.sh installs it)\n");
    return 1;
  }
  testsupport::XvfbServer server;
  TWatcher watcher;
  if (!StartWatched(server, watcher, 1600, 1100)) return 1;
  char pattern[] = "/tmp/thumbnail-strip-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string work = pattern;
  std::filesystem::create_directories(work + "/clips");

  std::vector<std::string> env = ChildEnvironment(server.Display());
  std::erase_if(env, [](const std::string& v) {
    return v.rfind("HOME=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("XDG_DATA_HOME=", 0) == 0 ||
           v.rfind("REELTUNE_", 0) == 0;
  });
  env.push_back("HOME=" + work);
  env.push_back("XDG_CONFIG_HOME=" + work + "/config");
  env.push_back("XDG_DATA_HOME=" + work + "/data");
  env.push_back("REELTUNE_DPI=96");
  std::vector<std::string> ourEnv = env;
  ourEnv.push_back(std::string("REELTUNE_BENCH_LOOP=") + kListedTurnMs);
  ourEnv.push_back("REELTUNE_DEBUG_OUTPUT=1");

  int status = 0;
  const std::vector<std::string> clips = MakeClips(ffmpeg, work + "/clips", count, env);
  if (clips.empty()) {
    std::fprintf(stderr, "ffmpeg did not make %d clips\n", count);
    status = 1;
  } else {
    double load0[3] = {0, 0, 0};
    getloadavg(load0, 3);
    const std::string uris = UriList(clips);
    std::vector<double> drop, visible, all, turn, startTurn, anchor;
    int failures = 0;
    // One untimed run of each first: the data folder makes its files, and
    // the clips are in the page cache for both sides.
    RunOurs(watcher, server.Display(), ourEnv, uris, count);
    RunAnchor(ffmpeg, clips, work + "/anchor.bmp", env);
    for (int i = 0; i < runs; ++i) {
      const TOurs o = RunOurs(watcher, server.Display(), ourEnv, uris, count);
      if (o.Ok) {
        drop.push_back(o.DropMs);
        visible.push_back(o.VisibleMs);
        all.push_back(o.AllMs);
        turn.push_back(o.LongestTurnMs);
        startTurn.push_back(o.LongestStartTurnMs);
        std::printf("run %d reeltune: drop answered %.1f ms, on-screen thumbnails %.1f ms, all %.1f ms, "
                    "longest loop turn %.2f ms (%.2f ms with start-up)\n",
                    i + 1, o.DropMs, o.VisibleMs, o.AllMs, o.LongestTurnMs, o.LongestStartTurnMs);
        if (listTurnsMs >= 0)
          for (const auto& [ms, after] : o.Turns)
            if (ms >= listTurnsMs) std::printf("  turn %.2f ms at %.1f ms after the drag began\n", ms, after);
      } else {
        ++failures;
        std::printf("run %d reeltune: failed: %s\n", i + 1, o.Why.c_str());
      }
      const double a = RunAnchor(ffmpeg, clips, work + "/anchor.bmp", env);
      if (a >= 0)
        anchor.push_back(a);
      else
        ++failures;
      std::printf("run %d ffmpeg:   %s\n", i + 1, a < 0 ? "failed" : (std::to_string(a) + " ms").c_str());
      std::fflush(stdout);
    }
    double load1[3] = {0, 0, 0};
    getloadavg(load1, 3);
    std::printf("\n%d files of %.1f s (640 x 360, H.264) dropped on the converter window, %d runs, alternating "
                "with the anchor (load %.2f %.2f %.2f before, %.2f %.2f %.2f after, %ld cores)\n",
                count, kClipSeconds, runs, load0[0], load0[1], load0[2], load1[0], load1[1], load1[2],
                sysconf(_SC_NPROCESSORS_ONLN));
    PrintSeries("reeltune: drop answered", drop);
    PrintSeries("reeltune: thumbnails on screen", visible);
    PrintSeries("reeltune: all thumbnails made", all);
    PrintSeries("reeltune: longest loop turn after the drag", turn);
    PrintSeries("reeltune: longest loop turn, start-up included", startTurn);
    PrintSeries("ffmpeg: one 160 x 120 frame of each file", anchor);
    if (!all.empty() && !anchor.empty()) {
      const double worstTurn = *std::max_element(turn.begin(), turn.end());
      std::printf("median ratio (all thumbnails / ffmpeg): %.2f\n",
                  benchchild::Median(all) / benchchild::Median(anchor));
      std::printf("goal: no loop turn over %.0f ms: %s (worst %.2f ms)\n", kLongestTurnGoalMs,
                  worstTurn <= kLongestTurnGoalMs ? "met" : "missed", worstTurn);
      std::printf("goal: all thumbnails within the anchor's time: %s\n",
                  benchchild::Median(all) <= benchchild::Median(anchor) ? "met" : "missed");
    }
    if (failures) status = 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  return status;
}
