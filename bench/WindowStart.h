// What the start-up benchmarks of windowed programs share: a watcher of
// an X server's root window that sees a child's top-level window mapped and
// its pixels on the screen no longer one plain colour, and one timed start
// of a child measured that way (from the spawn; the child is then stopped).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ChildRuns.h"
#include "tests/support/XvfbServer.h"

// Xlib last: its macros would rename names of the includer's headers,
// which therefore come before this one.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace windowstart {

// A child that shows nothing within this long counts as failed.
constexpr double kGiveUpMs = 20000;

inline double Ms(std::chrono::steady_clock::time_point From) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - From).count();
}

inline std::string FindInPath(const std::string& Name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= all.size();) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    const std::string candidate = all.substr(start, end - start) + "/" + Name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

inline int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

struct TWatcher {
  Display* Dpy = nullptr;
  Window Root = 0;

  bool Open(const std::string& Name) {
    Dpy = XOpenDisplay(Name.c_str());
    if (!Dpy) return false;
    XSetErrorHandler(IgnoreXErrors);
    Root = DefaultRootWindow(Dpy);
    XSelectInput(Dpy, Root, SubstructureNotifyMask);
    XSync(Dpy, False);
    return true;
  }
  ~TWatcher() {
    if (Dpy) XCloseDisplay(Dpy);
  }

  // The next mapped top-level window that shows output, or 0 by the deadline.
  Window WaitMapped(std::chrono::steady_clock::time_point T0) {
    while (Ms(T0) < kGiveUpMs) {
      while (XPending(Dpy) > 0) {
        XEvent e;
        XNextEvent(Dpy, &e);
        if (e.type != MapNotify || e.xmap.event != Root) continue;
        XWindowAttributes a{};
        if (XGetWindowAttributes(Dpy, e.xmap.window, &a) && a.c_class == InputOutput && a.width > 1 && a.height > 1)
          return e.xmap.window;
      }
      pollfd p{ConnectionNumber(Dpy), POLLIN, 0};
      poll(&p, 1, 5);
    }
    return 0;
  }

  // Whether the window's rectangle on the screen holds more than one colour;
  // when it does and Shot names a file, the rectangle is written there.
  bool Painted(Window W, const std::string& Shot) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(Dpy, W, &a) || a.map_state != IsViewable) return false;
    const int sw = DisplayWidth(Dpy, DefaultScreen(Dpy)), sh = DisplayHeight(Dpy, DefaultScreen(Dpy));
    const int x0 = std::max(a.x, 0), y0 = std::max(a.y, 0);
    const int x1 = std::min(a.x + a.width, sw), y1 = std::min(a.y + a.height, sh);
    if (x1 <= x0 || y1 <= y0) return false;
    XImage* image = XGetImage(Dpy, Root, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool varied = false;
    for (int y = 0; y < y1 - y0 && !varied; ++y)
      for (int x = 0; x < x1 - x0; ++x)
        if (XGetPixel(image, x, y) != first) {
          varied = true;
          break;
        }
    if (varied && !Shot.empty()) WritePpm(Shot, image, x1 - x0, y1 - y0);
    XDestroyImage(image);
    return varied;
  }

  static void WritePpm(const std::string& Path, XImage* Image, int W, int H) {
    FILE* f = std::fopen(Path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const unsigned long p = XGetPixel(Image, x, y);
        const unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
        std::fwrite(rgb, 1, 3, f);
      }
    std::fclose(f);
  }

  // Waits until no top-level window of an ended child is left mapped.
  void Drain() {
    const auto t0 = std::chrono::steady_clock::now();
    while (Ms(t0) < 2000) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      int viewable = 0;
      if (XQueryTree(Dpy, Root, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i) {
          XWindowAttributes a{};
          if (XGetWindowAttributes(Dpy, children[i], &a) && a.map_state == IsViewable && a.c_class == InputOutput)
            ++viewable;
        }
        if (children) XFree(children);
      }
      while (XPending(Dpy) > 0) {
        XEvent e;
        XNextEvent(Dpy, &e);
      }
      if (viewable == 0) return;
      usleep(2000);
    }
  }
};

struct TSide {
  const char* Name;
  const char* ShotName;
  std::vector<std::string> Args;
  std::vector<double> Times;
  int Failures = 0;
};

// Starts a child with exactly that environment, its standard input and
// output on /dev/null and its standard error there too, or on the
// descriptor given; -1 when it cannot start.
inline pid_t Spawn(const std::vector<std::string>& Args, const std::vector<std::string>& Env, int StdErr = -1) {
  std::vector<char*> argv, envp;
  std::vector<std::string> args = Args, env = Env;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (StdErr >= 0)
    posix_spawn_file_actions_adddup2(&actions, StdErr, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

inline double Run(TWatcher& W, const std::vector<std::string>& Args, const std::vector<std::string>& Env,
           const std::string& Shot = {}) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = Spawn(Args, Env);
  if (pid < 0) return -1;
  double result = -1;
  if (Window w = W.WaitMapped(t0)) {
    while (Ms(t0) < kGiveUpMs) {
      if (W.Painted(w, Shot)) {
        result = Ms(t0);
        break;
      }
      usleep(500);
    }
  }
  kill(pid, SIGTERM);
  benchchild::Wait(pid, t0);
  W.Drain();
  return result;
}

// The environment of the children: this one's, with only the bench's own
// server as display and no accessibility bus for GTK.
inline std::vector<std::string> ChildEnvironment(const std::string& Display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 || v.rfind("NO_AT_BRIDGE=", 0) == 0 ||
        v.rfind("GDK_BACKEND=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back("DISPLAY=" + Display);
  env.push_back("NO_AT_BRIDGE=1");
  env.push_back("GDK_BACKEND=x11");
  return env;
}

// The command line of a bench: [runs] (at least MinRuns) [--shots DIR].
struct TOptions {
  int Runs = 0;
  std::string Shots;  // where the first timed run of each side leaves its picture
};
inline TOptions ParseOptions(int Argc, char** Argv, int MinRuns) {
  TOptions o;
  o.Runs = MinRuns;
  for (int i = 1; i < Argc; ++i) {
    if (std::string(Argv[i]) == "--shots" && i + 1 < Argc)
      o.Shots = Argv[++i];
    else
      o.Runs = std::max(MinRuns, std::atoi(Argv[i]));
  }
  return o;
}

// Starts the bench's own server and watches it; false, said on standard
// error, when either fails.
inline bool StartWatched(testsupport::XvfbServer& Server, TWatcher& Watcher, int Width, int Height) {
  std::string error;
  if (!Server.Start(Width, Height, 24, error)) {
    std::fprintf(stderr, "no X server: %s\n", error.c_str());
    return false;
  }
  if (!Watcher.Open(Server.Display())) {
    std::fprintf(stderr, "cannot watch %s\n", Server.Display().c_str());
    return false;
  }
  return true;
}

// The timed runs, the sides alternating, each run's time printed.
inline void RunAlternating(TWatcher& Watcher, const std::vector<TSide*>& Sides, const std::vector<std::string>& Env,
                           const TOptions& Options) {
  for (int i = 0; i < Options.Runs; ++i)
    for (TSide* side : Sides) {
      const std::string shot =
          Options.Shots.empty() || i > 0 ? std::string() : Options.Shots + "/" + side->ShotName + ".ppm";
      const double ms = Run(Watcher, side->Args, Env, shot);
      if (ms < 0)
        ++side->Failures;
      else
        side->Times.push_back(ms);
      std::printf("run %d %-22s %s\n", i + 1, side->Name, ms < 0 ? "failed" : (std::to_string(ms) + " ms").c_str());
    }
}

// The machine's load, then the min and median of each side.
inline void PrintSummary(const std::vector<TSide*>& Sides, int Runs) {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("\nfrom spawn to a mapped, painted window, %d runs each, alternating (load %.2f %.2f %.2f, %ld cores)\n",
              Runs, load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
  for (const TSide* side : Sides) {
    if (side->Times.empty()) {
      std::printf("%-22s  no successful run\n", side->Name);
      continue;
    }
    std::printf("%-22s  min %8.1f ms  median %8.1f ms  (%d failed)\n", side->Name,
                *std::min_element(side->Times.begin(), side->Times.end()), benchchild::Median(side->Times),
                side->Failures);
  }
}

}  // namespace windowstart
