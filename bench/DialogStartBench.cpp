// How long a drawn question dialog takes to come up, beside zenity's
// question dialog. The bench starts its own Xvfb and, on it, alternately
// this program as the dialog (a dialog form with a caption, OK and Cancel)
// and "zenity --question" (GTK, with NO_AT_BRIDGE=1 so that neither waits
// for an accessibility bus). Both are timed the same way: from the spawn
// until the bench, watching the root window, sees a new top-level window
// mapped and its pixels on the screen no longer one plain colour. Then the
// child is stopped and the next one starts.
//
//   dialog_start_bench [runs] [--shots DIR]
//       the comparison (runs of each, at least 5); with --shots, what the
//       bench saw when it stopped each side's first timed clock, as PPM files
//   dialog_start_bench --dialog    the dialog itself (what the bench starts)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ChildRuns.h"
#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqFrameDialogForm.h"
#include "controls/tqStyledControls.h"
#include "host/window/HostWindow.h"
#include "platform/win32/winApplication.h"
#include "surfaces/hostDrawForm.h"
#include "tests/support/XvfbServer.h"
#include "text/fonts/ftTextElement.h"

// Xlib last: its macros would rename names of ours.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

constexpr int kMinRuns = 5;
// A child that shows nothing within this long counts as failed.
constexpr double kGiveUpMs = 20000;
constexpr char kQuestion[] = "Are you sure you want to proceed?";

// ---- the dialog, in the child ----

int RunDialog() {
  if (HostChooseDisplay() != HostDisplayKind::X11) {
    std::fprintf(stderr, "dialog: no display\n");
    return 1;
  }
  InstallFontServices();
  InstallHostDrawSurfaceHook();
  InstallDrawFormServices();
  InitWinApplicationUnit();
  CreateApplication();
  InstallStyledControls();
  TFormServices* services = GetFormServices(3, false);
  if (!services) return 1;
  services->SetCaption(u"Question");
  auto* dialog = new TFrameDialogForm(services->Control);
  TButtonsPanel* row = dialog->GetButtonsPanel();
  row->AddButton(u"OK", kDialogOkName, nullptr);
  row->AddButton(u"Cancel", kDialogCancelName, nullptr);
  TFramePanel* content = dialog->GetClientPanel();
  TFrameCaption* text = CreateFrameCaption(content->CreateChildFrame(), u"");
  text->SetBoundsRect(TRect{text->ScaleX(16), text->ScaleY(16), text->ScaleX(344), text->ScaleY(40)});
  text->SetText(u"Are you sure you want to proceed?");
  dialog->SetClientSize(dialog->ScaleX(360), dialog->ScaleY(56));
  services->CenterOnWorkArea();
  services->Show();
  Application()->Run();
  return 0;
}

// ---- the bench ----

double Ms(std::chrono::steady_clock::time_point From) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - From).count();
}

std::string FindInPath(const std::string& Name) {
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

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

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

double Run(TWatcher& W, const std::vector<std::string>& Args, const std::vector<std::string>& Env,
           const std::string& Shot = {}) {
  std::vector<char*> argv, envp;
  std::vector<std::string> args = Args, env = Env;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--dialog") == 0) return RunDialog();
  int runs = kMinRuns;
  std::string shots;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc)
      shots = argv[++i];
    else
      runs = std::max(kMinRuns, std::atoi(argv[i]));
  }
  const std::string zenity = FindInPath("zenity");
  if (zenity.empty()) {
    std::fprintf(stderr, "zenity is not installed (scripts/install-deps.sh installs it)\n");
    return 1;
  }
  testsupport::XvfbServer server;
  std::string error;
  if (!server.Start(1280, 800, 24, error)) {
    std::fprintf(stderr, "no X server: %s\n", error.c_str());
    return 1;
  }
  TWatcher watcher;
  if (!watcher.Open(server.Display())) {
    std::fprintf(stderr, "cannot watch %s\n", server.Display().c_str());
    return 1;
  }
  // The children see the bench's server only, and GTK no accessibility bus.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 || v.rfind("NO_AT_BRIDGE=", 0) == 0 ||
        v.rfind("GDK_BACKEND=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back("DISPLAY=" + server.Display());
  env.push_back("NO_AT_BRIDGE=1");
  env.push_back("GDK_BACKEND=x11");

  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  TSide ours{"drawn dialog", "drawn", {self, "--dialog"}, {}, 0};
  TSide anchor{"zenity --question", "zenity", {zenity, "--question", std::string("--text=") + kQuestion}, {}, 0};
  // One untimed start of each first, so that neither pays for a cold page
  // cache alone.
  Run(watcher, ours.Args, env);
  Run(watcher, anchor.Args, env);
  for (int i = 0; i < runs; ++i)
    for (TSide* side : {&ours, &anchor}) {
      const std::string shot = shots.empty() || i > 0 ? std::string() : shots + "/" + side->ShotName + ".ppm";
      const double ms = Run(watcher, side->Args, env, shot);
      if (ms < 0)
        ++side->Failures;
      else
        side->Times.push_back(ms);
      std::printf("run %d %-18s %s\n", i + 1, side->Name, ms < 0 ? "failed" : (std::to_string(ms) + " ms").c_str());
    }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("\nfrom spawn to a mapped, painted window, %d runs each, alternating (load %.2f %.2f %.2f, %ld cores)\n",
              runs, load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
  for (TSide* side : {&ours, &anchor}) {
    if (side->Times.empty()) {
      std::printf("%-18s  no successful run\n", side->Name);
      continue;
    }
    std::printf("%-18s  min %8.1f ms  median %8.1f ms  (%d failed)\n", side->Name,
                *std::min_element(side->Times.begin(), side->Times.end()), benchchild::Median(side->Times),
                side->Failures);
  }
  if (!ours.Times.empty() && !anchor.Times.empty())
    std::printf("median ratio (drawn / zenity): %.2f\n",
                benchchild::Median(ours.Times) / benchchild::Median(anchor.Times));
  return ours.Failures || anchor.Failures ? 1 : 0;
}
