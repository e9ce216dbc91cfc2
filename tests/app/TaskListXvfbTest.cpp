// The real program's task-list window on a private X server, driven with
// real input (XTest) and the window manager's close message: tasks finished,
// waiting and failed are listed failed, waiting, finished; a task written
// while the window runs paused starts by itself and ends the pause; a click
// on Pause pauses it again and lands in "TaskSettings.ini" after the close;
// closing while a unit encodes asks, and once confirmed the program ends
// with 0 and the unit is still waiting. And the whole road from the
// converter window's Convert through the task list, and back for editing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/app/ConversionFixtures.h"
#include "tests/app/ProgramFixtures.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XvfbServer.h"
// Xlib last: its macros clash with the toolkit's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

namespace cf = conversionfixture;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: the machine runs many sanitized builds at once.
constexpr auto kDeadline = 60s;
const char* const kTitle = "Reeltune: Task list";

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = kDeadline) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

std::string Name(int n) { return programfix::TaskIdName(n); }

// The viewable top-level windows with their names.
std::vector<std::pair<Window, std::string>> TopWindows(Display* d) {
  std::vector<std::pair<Window, std::string>> found;
  std::function<void(Window)> walk = [&](Window w) {
    char* n = nullptr;
    if (XFetchName(d, w, &n) && n) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) found.emplace_back(w, n);
      XFree(n);
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) walk(children[i]);
      if (children) XFree(children);
    }
  };
  XSync(d, False);
  walk(DefaultRootWindow(d));
  return found;
}

Window FindWindow(Display* d, const std::function<bool(const std::string&)>& match) {
  for (const auto& [w, name] : TopWindows(d))
    if (match(name)) return w;
  return 0;
}

testsupport::TPicture Grab(Display* d, Window w) {
  testsupport::TPicture p;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) return p;
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!image) return p;
  p.Width = a.width;
  p.Height = a.height;
  p.Pixels.resize(static_cast<size_t>(p.Width) * static_cast<size_t>(p.Height));
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x)
      p.Pixels[static_cast<size_t>(y) * static_cast<size_t>(p.Width) + static_cast<size_t>(x)] =
          static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
  XDestroyImage(image);
  return p;
}

// Waits until the window's picture is painted (not one colour) and holds
// still between two looks a pause apart; the last look in last.
bool WaitPaintedAndStill(Display* d, Window w, testsupport::TPicture& last, std::chrono::milliseconds pause) {
  last = testsupport::TPicture();
  return WaitFor([&] {
    testsupport::TPicture now = Grab(d, w);
    const bool painted = !now.Pixels.empty() && std::any_of(now.Pixels.begin(), now.Pixels.end(),
                                                             [&](uint32_t p) { return p != now.Pixels[0]; });
    const bool still = painted && now.Pixels == last.Pixels;
    last = std::move(now);
    if (!still) std::this_thread::sleep_for(pause);
    return still;
  });
}

void ClickAt(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XSync(d, False);
  std::this_thread::sleep_for(100ms);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);
}

void PressKey(Display* d, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(d, sym);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  XSync(d, False);
}

void SendClose(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
}

class TaskListOnXServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::SuiteXvfb::Start(1280, 800, 24);
    Clips = testsupport::MakeTempDir("tasklist-x-clips");
    // Long enough that the unit still encodes when the test closes the
    // window (it is paused first, which holds it).
    ClipLong = cf::MakeToneClip(Clips, "long", 640, 360, 750, 25, true);
  }
  static void TearDownTestSuite() { testsupport::SuiteXvfb::Stop(); }
  void SetUp() override {
    if (!testsupport::SuiteXvfb::Server()) GTEST_SKIP() << testsupport::SuiteXvfb::Error();
    if (ClipLong.empty()) GTEST_SKIP() << "no clip";
    Home = testsupport::MakeTempDir("tasklist-x-home");
    Data = Home + "/.config/Reeltune";
    Out = Home + "/out";
    fs::create_directories(Data + "/TaksList");
    fs::create_directories(Out);
    Dpy = XOpenDisplay(testsupport::SuiteXvfb::Server()->Display().c_str());
    ASSERT_NE(nullptr, Dpy);
    // The program's windows, popups and dialogs come and go while the test
    // walks the window tree: one that went between the listing and the look
    // is no error (the default handler would end the test process).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // The pointer away from the window: no hover looks in the pictures.
    XTestFakeMotionEvent(Dpy, -1, 1279, 799, 0);
    XSync(Dpy, False);
  }
  void TearDown() override {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      Wait();
    }
    if (Dpy) XCloseDisplay(Dpy);
  }
  static std::string Program(const char* name) {
    const std::string main = REELTUNE_PROGRAM;
    return main.substr(0, main.rfind('/') + 1) + name;
  }
  pid_t Spawn(const std::vector<std::string>& args, const std::string& log, bool display) {
    std::vector<std::string> env{"HOME=" + Home, "XDG_CONFIG_HOME=" + Home + "/.config",
                                 "XDG_DATA_HOME=" + Home + "/.local/share", "PATH=/usr/bin:/bin", "TMPDIR=" + Home};
    if (display)
      env.push_back("DISPLAY=" + testsupport::SuiteXvfb::Server()->Display());
    else
      env.push_back("REELTUNE_DISPLAY=headless");
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
    return programfix::Spawn(args, env, log);
  }
  int Wait() { return programfix::WaitExit(std::exchange(Pid, 0)); }
  bool Ended(int& code) {
    int status = 0;
    if (waitpid(Pid, &status, WNOHANG) != Pid) return false;
    Pid = 0;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  // A task as the converter writes it; its folder's name.
  std::string WriteTask(const std::string& output) {
    const std::string log = Home + "/write.txt";
    const pid_t writer = Spawn({Program("reeltune-task"), ClipLong, output, "23", "640", "360"}, log, false);
    EXPECT_EQ(0, programfix::WaitExit(writer)) << testsupport::ReadFile(log);
    const std::string text = testsupport::ReadFile(log);
    const size_t brace = text.find('{');
    return brace == std::string::npos ? std::string() : text.substr(brace, 38);
  }
  // A task by hand, its file dated mtime seconds into the test's time.
  void HandTask(const std::string& name, const std::string& text, time_t mtime) {
    fs::create_directories(Data + "/TaksList/" + name);
    programfix::WriteDatedFile(Data + "/TaksList/" + name + "/TaskData", text, mtime);
  }
  std::string Log() const { return testsupport::FileExists(Home + "/list.txt") ? testsupport::ReadFile(Home + "/list.txt") : ""; }

  static inline std::string Clips, ClipLong;
  std::string Home, Data, Out;
  Display* Dpy = nullptr;
  pid_t Pid = 0;
};

}  // namespace

TEST_F(TaskListOnXServer, ListsRunsANewTaskWhilePausedPausesAndClosesDuringEncoding) {
  // Known to the window from its last run: a finished, a waiting (one
  // whose source is gone: it would fail when it ran) and a failed task;
  // the window was left paused and showing the finished tasks.
  HandTask(Name(1), "PresetMode=1\nitem1=/clips/holiday.mp4\noutput1=" + Out + "/holiday.mp4\n[file1]\nState=1\ntime=12000\n", 1);
  HandTask(Name(2), "PresetMode=1\nitem1=/clips/party.mp4\nitem2=/clips/beach.mp4\n[file1]\ntime=5000\n[file2]\ntime=5000\n", 2);
  HandTask(Name(3), "PresetMode=1\nitem1=/clips/broken.mp4\n[file1]\nState=2\n", 3);
  testsupport::WriteFile(Data + "/TaskSettings.ini", "[Main]\nPaused=1\nShowTasks=1\n[TaskList]\nitem1=" + Name(1) +
                                                        "\nitem2=" + Name(2) + "\nitem3=" + Name(3) + "\n");
  Pid = Spawn({REELTUNE_PROGRAM, "-TaskListMode"}, Home + "/list.txt", true);
  Window main = 0;
  ASSERT_TRUE(WaitFor([&] { return (main = FindWindow(Dpy, [](const std::string& n) { return n == kTitle; })) != 0; }))
      << Log();

  // Failed, waiting, finished; paused, so the waiting one stays. The
  // window is compared once it is painted and holds still.
  testsupport::TPicture last;
  {
    ASSERT_TRUE(WaitPaintedAndStill(Dpy, main, last, 300ms)) << Log();
    const auto end = Clock::now() + kDeadline;
    testsupport::TGoldenResult r = testsupport::CompareWithGolden("tasklist_paused", Grab(Dpy, main), 2);
    while (r.Outcome == testsupport::TGoldenOutcome::Differs && Clock::now() < end) {
      std::this_thread::sleep_for(200ms);
      r = testsupport::CompareWithGolden("tasklist_paused", Grab(Dpy, main), 2);
    }
    EXPECT_NE(testsupport::TGoldenOutcome::Written, r.Outcome) << r.Message;
    EXPECT_EQ(testsupport::TGoldenOutcome::Match, r.Outcome) << r.Message;
  }
  EXPECT_EQ(std::string::npos, Log().find("started")) << Log();

  // A task written now starts although the window is paused.
  const std::string output = Out + "/new.mp4";
  const std::string fresh = WriteTask(output);
  ASSERT_FALSE(fresh.empty());
  ASSERT_TRUE(WaitFor([&] { return Log().find("task " + fresh + ": unit 1 of 1 started") != std::string::npos; }))
      << Log();
  EXPECT_EQ(std::string::npos, Log().find("task " + Name(2))) << "the known waiting task stays: " << Log();

  // A real click on Pause: the button sits left of Stop at the bottom right
  // of the task panel (buttons 125 wide, gaps 10 and 20, bar 48 high). It
  // shows once the window has seen the start; the click is taken once its
  // caption changed.
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(Dpy, main, &a));
  int wx = 0, wy = 0;
  Window child = 0;
  XTranslateCoordinates(Dpy, main, DefaultRootWindow(Dpy), 0, 0, &wx, &wy, &child);
  const int left = a.width - 20 - 125 - 10 - 125, top = a.height - 48;
  auto button = [&](const testsupport::TPicture& p) {
    std::vector<uint32_t> r;
    for (int y = top; y < a.height && y < p.Height; ++y)
      for (int x = left; x < left + 125 && x < p.Width; ++x)
        r.push_back(p.Pixels[static_cast<size_t>(y) * static_cast<size_t>(p.Width) + static_cast<size_t>(x)]);
    return r;
  };
  const std::vector<uint32_t> none = button(last);
  std::vector<uint32_t> shown;
  ASSERT_TRUE(WaitFor([&] {
    shown = button(Grab(Dpy, main));
    return shown != none;
  })) << "no Pause button: " << Log();
  // The running unit's progress view fills the panel above the buttons: its
  // preview of the frames being encoded is no flat background.
  EXPECT_TRUE(WaitFor([&] {
    const testsupport::TPicture p = Grab(Dpy, main);
    if (p.Width < a.width || p.Height < a.height) return false;
    const uint32_t first = p.Pixels[static_cast<size_t>(100) * static_cast<size_t>(p.Width) + 300];
    for (int y = 100; y < a.height - 200; y += 7)
      for (int x = 300; x < a.width - 50; x += 7)
        if (p.Pixels[static_cast<size_t>(y) * static_cast<size_t>(p.Width) + static_cast<size_t>(x)] != first) return true;
    return false;
  })) << "no progress view: " << Log();
  std::this_thread::sleep_for(300ms);
  shown = button(Grab(Dpy, main));
  ClickAt(Dpy, wx + left + 125 / 2, wy + top + 24);
  XTestFakeMotionEvent(Dpy, -1, 1279, 799, 0);
  XSync(Dpy, False);
  std::this_thread::sleep_for(300ms);  // the hover look goes
  EXPECT_TRUE(WaitFor([&] { return button(Grab(Dpy, main)) != shown; })) << "the caption stays: " << Log();

  // The window manager's close while the unit encodes: the question, then
  // Enter on its default answer (stop).
  SendClose(Dpy, main);
  Window question = 0;
  ASSERT_TRUE(WaitFor([&] {
    return (question = FindWindow(Dpy, [](const std::string& n) { return n != kTitle && !n.empty(); })) != 0;
  })) << Log();
  int code = -1;
  EXPECT_FALSE(Ended(code)) << "the window asks before it closes";
  XSetInputFocus(Dpy, question, RevertToParent, CurrentTime);
  XSync(Dpy, False);
  std::this_thread::sleep_for(300ms);
  PressKey(Dpy, XK_Return);
  ASSERT_TRUE(WaitFor([&] { return Ended(code); })) << Log();
  EXPECT_EQ(0, code) << Log();

  // The unit stays waiting, nothing under the output's name, the pause kept.
  const std::string saved = testsupport::ReadFile(Data + "/TaksList/" + fresh + "/TaskData");
  EXPECT_EQ(std::string::npos, saved.find("State=")) << saved;
  EXPECT_FALSE(testsupport::FileExists(output));
  const std::string settings = testsupport::ReadFile(Data + "/TaskSettings.ini");
  EXPECT_NE(std::string::npos, settings.find("Paused=1")) << settings;
  // The list's order as saved: failed, waiting (older first), finished.
  const size_t i1 = settings.find("item1=" + Name(3)), i2 = settings.find("item2=" + Name(2)),
               i3 = settings.find("item3=" + fresh), i4 = settings.find("item4=" + Name(1));
  EXPECT_TRUE(i1 != std::string::npos && i2 != std::string::npos && i3 != std::string::npos && i4 != std::string::npos)
      << settings;
  EXPECT_EQ(std::string::npos, Log().find("failed")) << Log();
  RecordProperty("log", Log());
}

TEST_F(TaskListOnXServer, TheEraserOfTheRunningTaskStopsItAndDeletesItsFolder) {
  const std::string output = Out + "/removed.mp4";
  const std::string task = WriteTask(output);
  ASSERT_FALSE(task.empty());
  Pid = Spawn({REELTUNE_PROGRAM, "-TaskListMode"}, Home + "/list.txt", true);
  Window main = 0;
  ASSERT_TRUE(WaitFor([&] { return (main = FindWindow(Dpy, [](const std::string& n) { return n == kTitle; })) != 0; }))
      << Log();
  ASSERT_TRUE(WaitFor([&] { return Log().find("task " + task + ": unit 1 of 1 started") != std::string::npos; }))
      << Log();
  // The only item lies below the 40-high new-task bar; its eraser (a
  // 16-pixel picture in a 24-pixel button) sits 3 in from its top right.
  int wx = 0, wy = 0;
  Window child = 0;
  XTranslateCoordinates(Dpy, main, DefaultRootWindow(Dpy), 0, 0, &wx, &wy, &child);
  ClickAt(Dpy, wx + 240 - 3 - 12, wy + 40 + 3 + 12);
  XTestFakeMotionEvent(Dpy, -1, 1279, 799, 0);
  XSync(Dpy, False);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(Data + "/TaksList/" + task); })) << Log();
  EXPECT_NE(std::string::npos, Log().find("unit 1 stopped")) << Log();
  int code = -1;
  EXPECT_FALSE(Ended(code)) << "the window stays: " << Log();
  EXPECT_FALSE(testsupport::FileExists(output));
  for (const auto& entry : fs::directory_iterator(Out)) ADD_FAILURE() << "left behind: " << entry.path();
  // Nothing runs now: the close does not ask.
  SendClose(Dpy, main);
  ASSERT_TRUE(WaitFor([&] { return Ended(code); })) << Log();
  EXPECT_EQ(0, code) << Log();
}

namespace {

// The task-list processes of the program that run with this home folder
// (started by another process of the program, so no child of the test).
std::vector<pid_t> TaskListProcesses(const std::string& home) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline, environ;
    try {
      cmdline = testsupport::ReadFile(entry.path().string() + "/cmdline");
      environ = testsupport::ReadFile(entry.path().string() + "/environ");
    } catch (...) {
      continue;
    }
    const std::string wanted = std::string(REELTUNE_PROGRAM) + '\0' + "-TaskListMode" + '\0';
    if (cmdline == wanted && environ.find(std::string("HOME=") + home + '\0') != std::string::npos)
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

}  // namespace

// The converter window opens at its default size, which needs a larger
// screen; the clip is a short one.
class ConvertOnXServer : public TaskListOnXServer {
 protected:
  static void SetUpTestSuite() {
    testsupport::SuiteXvfb::Start(1600, 1100, 24);
    Clips = testsupport::MakeTempDir("convert-x-clips");
    ClipLong = cf::MakeToneClip(Clips, "clip", 320, 240, 50, 25);
  }
  // The task lists started by the program are no children of the test.
  void TearDown() override {
    for (pid_t pid : TaskListProcesses(Home)) kill(pid, SIGKILL);
    TaskListOnXServer::TearDown();
  }
  // The clip where a user keeps videos; its path.
  std::string UserClip() {
    const std::string videos = Home + "/videos";
    fs::create_directories(videos);
    fs::copy_file(ClipLong, videos + "/clip.mp4");
    return videos + "/clip.mp4";
  }
  // Convert, the tool bar's second button at the bottom left of the window
  // at (x, y) of the given height, then Enter on the encoder options (OK is
  // their default button); false when the options never show.
  bool ConvertAndConfirm(int x, int y, int height) {
    ClickAt(Dpy, x + 160, y + height - 46);
    Window dialog = 0;
    if (!WaitFor([&] { return (dialog = FindWindow(Dpy, [](const std::string& n) { return n == "Video options"; })) != 0; }))
      return false;
    std::this_thread::sleep_for(500ms);
    XSetInputFocus(Dpy, dialog, RevertToParent, CurrentTime);
    XSync(Dpy, False);
    std::this_thread::sleep_for(300ms);
    PressKey(Dpy, XK_Return);
    return true;
  }
  // The converter shown and still; its window and place on the screen.
  bool ConverterShown() {
    if (!WaitFor([&] { return (Main = FindWindow(Dpy, [](const std::string& n) { return n == "Reeltune"; })) != 0; }))
      return false;
    testsupport::TPicture last;
    if (!WaitPaintedAndStill(Dpy, DefaultRootWindow(Dpy), last, 500ms) || !XGetWindowAttributes(Dpy, Main, &MainAt))
      return false;
    Window child = 0;
    XTranslateCoordinates(Dpy, Main, DefaultRootWindow(Dpy), 0, 0, &Wx, &Wy, &child);
    return true;
  }
  // The converter's preview pane holds the clip's picture and the window
  // holds still again (the preview played the clip through): typing starts
  // on a window that is done with its start.
  bool PreviewPlayed() {
    const auto paneShowsPicture = [](const testsupport::TPicture& p) {
      const int left = 572, right = p.Width - 10, top = 68, bottom = p.Height - 292;
      if (right <= left || bottom <= top) return false;
      const uint32_t corner = p.Pixels[size_t(top) * size_t(p.Width) + size_t(left)];
      for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
          if (p.Pixels[size_t(y) * size_t(p.Width) + size_t(x)] != corner) return true;
      return false;
    };
    testsupport::TPicture last;
    return WaitFor([&] { return paneShowsPicture(Grab(Dpy, Main)); }) &&
           WaitPaintedAndStill(Dpy, Main, last, 1000ms);
  }
  // The keyboard to the converter, as a click on it would give it.
  void FocusConverter() {
    XSetInputFocus(Dpy, Main, RevertToParent, CurrentTime);
    XSync(Dpy, False);
    std::this_thread::sleep_for(200ms);
  }
  // A click into the edit at (x, y) of the converter, its text wiped with
  // the keyboard and the given one typed, then Enter; each key is given a
  // moment, as the program reads them from its queue.
  void TypeInto(int x, int y, const std::string& text) {
    ClickAt(Dpy, Wx + x, Wy + y);
    std::this_thread::sleep_for(300ms);
    PressKey(Dpy, XK_End);
    for (int i = 0; i < 12; ++i) PressKey(Dpy, XK_BackSpace);
    for (char c : text) {
      std::this_thread::sleep_for(50ms);
      PressKey(Dpy, c == '.' ? XK_period : XK_0 + (c - '0'));
    }
    PressKey(Dpy, XK_Return);
    std::this_thread::sleep_for(300ms);
  }
  // The only task folder, and its output.
  bool OnlyTask(std::string& folder, std::string& output) {
    std::vector<std::string> tasks;
    for (const auto& e : fs::directory_iterator(Data + "/TaksList")) tasks.push_back(e.path().string());
    if (tasks.size() != 1) return false;
    folder = tasks[0];
    const std::string written = testsupport::ReadFile(folder + "/TaskData");
    const size_t at = written.find("output1=");
    if (at == std::string::npos) return false;
    output = written.substr(at + 8, written.find('\n', at) - at - 8);
    if (!output.empty() && output.back() == '\r') output.pop_back();
    return true;
  }
  // The keys in the order the task list and older tasks expect.
  static void ExpectKeyOrder(const std::string& written, const std::string& aspect) {
    size_t from = 0;
    for (const std::string& key : std::vector<std::string>{"GUID=", "PresetName=", "PresetMode=", "GlobalAspect=" + aspect,
                                                           "item1=", "Params=", "output1=", "time1=", "[file1]"}) {
      const size_t at = written.find(key, from);
      ASSERT_NE(at, std::string::npos) << key << " after the keys before it: " << written;
      from = at;
    }
  }
  bool TaskFinished(const std::string& folder) {
    return WaitFor([&] { return testsupport::ReadFile(folder + "/TaskData").find("State=1") != std::string::npos; }, 180s);
  }
  // The task list's pencil on its only item (24-pixel buttons 3 apart, left
  // of the eraser, below the 40-high new-task bar): the editor starts.
  void EditFromTheList(Window list) {
    int lx = 0, ly = 0;
    Window child = 0;
    XTranslateCoordinates(Dpy, list, DefaultRootWindow(Dpy), 0, 0, &lx, &ly, &child);
    ClickAt(Dpy, lx + 240 - 3 - 24 - 3 - 12, ly + 40 + 3 + 12);
    XTestFakeMotionEvent(Dpy, -1, 1599, 1099, 0);
    XSync(Dpy, False);
  }
  // The converter's Convert and OK: it ends with 0 and leaves one task;
  // that task's folder and output.
  void ConvertNewTask(std::string& task, std::string& output, const std::function<std::string()>& log) {
    ASSERT_TRUE(ConvertAndConfirm(Wx, Wy, MainAt.height)) << log();
    int code = -1;
    ASSERT_TRUE(WaitFor([&] { return Ended(code); })) << "the converter closes: " << log();
    EXPECT_EQ(0, code) << log();
    ASSERT_TRUE(OnlyTask(task, output));
  }
  // The editor's Convert and OK: it closes (it is no child of the test, its
  // window tells), the task's own folder is rewritten with the key, no
  // second one is made, and the task list runs it again into its output.
  void ConvertEditedTaskAndRunItAgain(const std::string& task, const std::string& output, const std::string& key) {
    ASSERT_TRUE(ConvertAndConfirm(Wx, Wy, MainAt.height));
    ASSERT_TRUE(WaitFor([&] { return FindWindow(Dpy, [](const std::string& n) { return n == "Reeltune"; }) == 0; }))
        << "the editor closes";
    std::string again, sameOutput;
    ASSERT_TRUE(OnlyTask(again, sameOutput)) << "the same folder, no second task";
    EXPECT_EQ(again, task);
    EXPECT_EQ(sameOutput, output);
    EXPECT_NE(testsupport::ReadFile(task + "/TaskData").find(key), std::string::npos)
        << testsupport::ReadFile(task + "/TaskData");
    ASSERT_TRUE(WaitFor([&] { return testsupport::FileExists(output) && testsupport::ReadFile(task + "/TaskData").find("State=1") != std::string::npos; }, 180s))
        << testsupport::ReadFile(task + "/TaskData");
  }

  Window Main = 0;
  XWindowAttributes MainAt{};
  int Wx = 0, Wy = 0;
};

// A new user's first conversion: the program opened on a clip, a real
// click on Convert, Enter on the encoder options; the converter closes, the
// task list it started shows its window, runs the task to its end and
// writes a video of the clip's length. Then the task is edited ("-TaskEdit")
// and converted again: the same folder, run once more.
TEST_F(ConvertOnXServer, ConvertInTheConverterWindowRunsTheTaskInTheTaskList) {
  const std::string clip = UserClip();
  const std::string log = Home + "/converter.txt";
  auto converterLog = [&] { return testsupport::FileExists(log) ? testsupport::ReadFile(log) : std::string(); };
  Pid = Spawn({REELTUNE_PROGRAM, clip}, log, true);
  Window main = 0;
  ASSERT_TRUE(WaitFor([&] { return (main = FindWindow(Dpy, [](const std::string& n) { return n == "Reeltune"; })) != 0; }))
      << converterLog();
  // Painted and holding still: the file list and its options are in place.
  // The screen's picture: the window may reach beyond the screen, where it
  // cannot be read.
  testsupport::TPicture last;
  ASSERT_TRUE(WaitPaintedAndStill(Dpy, DefaultRootWindow(Dpy), last, 500ms)) << converterLog();

  // Convert: the tool bar's second button at the window's bottom left.
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(Dpy, main, &a));
  int wx = 0, wy = 0;
  Window child = 0;
  XTranslateCoordinates(Dpy, main, DefaultRootWindow(Dpy), 0, 0, &wx, &wy, &child);
  ASSERT_LE(wy + a.height, DisplayHeight(Dpy, DefaultScreen(Dpy))) << "the tool bar is on the screen";
  ASSERT_TRUE(ConvertAndConfirm(wx, wy, a.height)) << converterLog();

  int code = -1;
  ASSERT_TRUE(WaitFor([&] { return Ended(code); })) << "the converter closes: " << converterLog();
  EXPECT_EQ(0, code) << converterLog();
  std::vector<std::string> tasks;
  for (const auto& e : fs::directory_iterator(Data + "/TaksList")) tasks.push_back(e.path().string());
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_FALSE(fs::exists(tasks[0] + "/src.kiv"));
  const std::string written = testsupport::ReadFile(tasks[0] + "/TaskData");
  EXPECT_NE(written.find("item1=" + clip), std::string::npos) << written;
  const size_t at = written.find("output1=");
  ASSERT_NE(at, std::string::npos) << written;
  std::string output = written.substr(at + 8, written.find('\n', at) - at - 8);
  if (!output.empty() && output.back() == '\r') output.pop_back();
  EXPECT_NE(output, clip) << "the source is never the output";

  // The task list the converter started: its window, then the task done.
  Window list = 0;
  ASSERT_TRUE(WaitFor([&] { return (list = FindWindow(Dpy, [](const std::string& n) { return n == kTitle; })) != 0; }))
      << converterLog();
  ASSERT_TRUE(WaitFor(
      [&] { return testsupport::ReadFile(tasks[0] + "/TaskData").find("State=1") != std::string::npos; }, 180s))
      << testsupport::ReadFile(tasks[0] + "/TaskData");
  ASSERT_TRUE(testsupport::FileExists(output)) << output;
  EXPECT_EQ(cf::Probe(output, "stream=codec_name,width,height", "v:0"), "h264,320,240");
  const double seconds = std::atof(cf::Probe(output, "format=duration", "v:0").c_str());
  EXPECT_NEAR(seconds, 2.0, 0.1) << output;

  // Nothing runs now: the close ends the task list.
  SendClose(Dpy, list);
  ASSERT_TRUE(WaitFor([&] { return TaskListProcesses(Home).empty(); })) << "the task list ends";

  // The task edited: the converter on it holds its lock and lists its
  // file; Convert rewrites the same folder as a waiting task, and the task
  // list runs it again.
  fs::remove(output);
  const std::string id = fs::path(tasks[0]).filename().string();
  const std::string editLog = Home + "/editor.txt";
  auto editorLog = [&] { return testsupport::FileExists(editLog) ? testsupport::ReadFile(editLog) : std::string(); };
  Pid = Spawn({REELTUNE_PROGRAM, "-TaskEdit", id}, editLog, true);
  ASSERT_TRUE(WaitFor([&] { return (main = FindWindow(Dpy, [](const std::string& n) { return n == "Reeltune"; })) != 0; }))
      << editorLog();
  EXPECT_TRUE(testsupport::FileExists(tasks[0] + "/TaskEdit")) << "the editor's lock";
  ASSERT_TRUE(WaitPaintedAndStill(Dpy, DefaultRootWindow(Dpy), last, 500ms)) << editorLog();
  ASSERT_TRUE(XGetWindowAttributes(Dpy, main, &a));
  XTranslateCoordinates(Dpy, main, DefaultRootWindow(Dpy), 0, 0, &wx, &wy, &child);
  ASSERT_TRUE(ConvertAndConfirm(wx, wy, a.height)) << "Convert is enabled: the task's file is listed. " << editorLog();
  ASSERT_TRUE(WaitFor([&] { return Ended(code); })) << "the editor closes: " << editorLog();
  EXPECT_EQ(0, code) << editorLog();
  std::vector<std::string> after;
  for (const auto& e : fs::directory_iterator(Data + "/TaksList")) after.push_back(e.path().string());
  EXPECT_EQ(after, tasks) << "the same folder, no second task";
  ASSERT_TRUE(WaitFor([&] { return testsupport::FileExists(output) && testsupport::ReadFile(tasks[0] + "/TaskData").find("State=1") != std::string::npos; }, 180s))
      << testsupport::ReadFile(tasks[0] + "/TaskData");
  EXPECT_NEAR(std::atof(cf::Probe(output, "format=duration", "v:0").c_str()), 2.0, 0.1) << output;
  ASSERT_TRUE(WaitFor([&] { return (list = FindWindow(Dpy, [](const std::string& n) { return n == kTitle; })) != 0; }));
  SendClose(Dpy, list);
  EXPECT_TRUE(WaitFor([&] { return TaskListProcesses(Home).empty(); })) << "the task list ends";
}

TEST_F(TaskListOnXServer, AFinishedTasksOutputPreviewsInThePanelAndSpacePlaysAndPausesIt) {
  // The finished task's output is the long clip, so that it still plays
  // while the test looks.
  HandTask(Name(1), "PresetMode=1\nFPS=48.5\nTimeElapsed=2000\nitem1=/clips/holiday.mp4\noutput1=" + ClipLong +
                        "\n[file1]\nState=1\ntime=30000\n", 1);
  testsupport::WriteFile(Data + "/TaskSettings.ini", "[Main]\nShowTasks=1\nActiveTask=" + Name(1) + "\n");
  Pid = Spawn({REELTUNE_PROGRAM, "-TaskListMode"}, Home + "/list.txt", true);
  Window main = 0;
  ASSERT_TRUE(WaitFor([&] { return (main = FindWindow(Dpy, [](const std::string& n) { return n == kTitle; })) != 0; }))
      << Log();
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(Dpy, main, &a));
  // The preview fills the task panel right of the list (240 and the
  // splitter) above its bar, the output's name and the status bar.
  const int left = 260, top = 20, right = a.width - 20, bottom = a.height - 48 - 23 - 10 - 30 - 40 - 10;
  auto view = [&](const testsupport::TPicture& p) {
    std::vector<uint32_t> r;
    for (int y = top; y < bottom && y < p.Height; y += 2)
      for (int x = left; x < right && x < p.Width; x += 2)
        r.push_back(p.Pixels[static_cast<size_t>(y) * static_cast<size_t>(p.Width) + static_cast<size_t>(x)]);
    return r;
  };
  auto busy = [](const std::vector<uint32_t>& r) {
    return !r.empty() && std::any_of(r.begin(), r.end(), [&](uint32_t p) { return p != r[0]; });
  };
  // The paused first frame shows, and the window holds still.
  testsupport::TPicture last;
  ASSERT_TRUE(WaitFor([&] {
    testsupport::TPicture now = Grab(Dpy, main);
    const bool still = busy(view(now)) && now.Pixels == last.Pixels;
    last = std::move(now);
    if (!still) std::this_thread::sleep_for(300ms);
    return still;
  })) << "no preview in the task panel: " << Log();
  {
    // The output's name holds the test's own temporary folder: its line is
    // left out of the comparison.
    auto masked = [&](testsupport::TPicture p) {
      const int statusTop = p.Height - 48 - 23;
      for (int y = std::max(0, statusTop - 10 - 24); y < statusTop - 10; ++y)
        for (int x = 245; x < p.Width; ++x) p.Pixels[static_cast<size_t>(y) * static_cast<size_t>(p.Width) + static_cast<size_t>(x)] = 0;
      return p;
    };
    // The engine may draw the first frame more than once while its slide
    // settles: the picture is taken again until it matches or time is up.
    const auto end = Clock::now() + kDeadline;
    testsupport::TGoldenResult r = testsupport::CompareWithGolden("tasklist_preview", masked(last), 2);
    while (r.Outcome == testsupport::TGoldenOutcome::Differs && Clock::now() < end) {
      std::this_thread::sleep_for(200ms);
      last = Grab(Dpy, main);
      r = testsupport::CompareWithGolden("tasklist_preview", masked(last), 2);
    }
    EXPECT_NE(testsupport::TGoldenOutcome::Written, r.Outcome) << r.Message;
    EXPECT_EQ(testsupport::TGoldenOutcome::Match, r.Outcome) << r.Message;
  }

  // Space on the window plays: the frames change. Space again pauses: the
  // picture holds.
  const std::vector<uint32_t> paused = view(last);
  XSetInputFocus(Dpy, main, RevertToParent, CurrentTime);
  XSync(Dpy, False);
  std::this_thread::sleep_for(300ms);
  PressKey(Dpy, XK_space);
  EXPECT_TRUE(WaitFor([&] { return view(Grab(Dpy, main)) != paused; })) << "Space did not play: " << Log();
  PressKey(Dpy, XK_space);
  std::vector<uint32_t> before;
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<uint32_t> now = view(Grab(Dpy, main));
    const bool held = now == before;
    before = now;
    if (!held) std::this_thread::sleep_for(500ms);
    return held;
  })) << "Space did not pause: " << Log();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(before, view(Grab(Dpy, main))) << "the paused preview moved on";
  EXPECT_NE(paused, before) << "the pause came before any frame was played";

  // Nothing runs: the close does not ask.
  SendClose(Dpy, main);
  int code = -1;
  ASSERT_TRUE(WaitFor([&] { return Ended(code); })) << Log();
  EXPECT_EQ(0, code) << Log();
}

namespace {

// A popup of the program (a combo's list): a viewable override-redirect
// top-level window without a name, at least min high (not the shadow
// window around it). Its bounds on the screen.
bool FindPopup(Display* d, int min, XRectangle& at) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  XSync(d, False);
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned int i = count; i-- > 0 && !found;) {
    XWindowAttributes a{};
    char* n = nullptr;
    const bool named = XFetchName(d, children[i], &n) && n;
    if (n) XFree(n);
    if (named || !XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || !a.override_redirect ||
        a.height < min)
      continue;
    at = XRectangle{static_cast<short>(a.x), static_cast<short>(a.y), static_cast<unsigned short>(a.width),
                    static_cast<unsigned short>(a.height)};
    found = true;
  }
  if (children) XFree(children);
  return found;
}

// The output's frame size and length in seconds.
std::pair<std::string, double> Probed(const std::string& output) {
  return {cf::Probe(output, "stream=width,height", "v:0"),
          std::atof(cf::Probe(output, "format=duration", "v:0").c_str())};
}

}  // namespace

// The window's own output size: the top bar's "Resolution" list (nine sizes,
// "Auto" first) set with real input before Convert reaches the task and the
// video it writes; the task list's pencil opens the task again, another size
// clicked in the list and Convert rewrite its folder, and the task runs once
// more at that size.
TEST_F(ConvertOnXServer, TheResolutionChosenInTheWindowSizesTheOutputAndAnEditFromTheTaskListChangesIt) {
  const std::string clip = UserClip();
  std::string log;
  auto programLog = [&] { return testsupport::FileExists(log) ? testsupport::ReadFile(log) : std::string(); };
  // The size list opened with a click on its button beside the
  // "Resolution" caption, and moved the given rows down from the shown one.
  auto chooseSize = [&](int row) {
    ClickAt(Dpy, Wx + 320, Wy + 40);
    XRectangle popup{};
    if (!WaitFor([&] { return FindPopup(Dpy, 100, popup); })) return false;
    // The open list has the keyboard: down from the shown size, Enter.
    std::this_thread::sleep_for(300ms);
    FocusConverter();
    for (int i = 0; i < row; ++i) PressKey(Dpy, XK_Down);
    PressKey(Dpy, XK_Return);
    return WaitFor([&] { return !FindPopup(Dpy, 100, popup); });
  };
  // The same list, its row (of the nine, from the top) clicked: the pick
  // closes it.
  auto clickSize = [&](int row) {
    ClickAt(Dpy, Wx + 320, Wy + 40);
    XRectangle popup{};
    if (!WaitFor([&] { return FindPopup(Dpy, 100, popup); })) return false;
    std::this_thread::sleep_for(300ms);
    ClickAt(Dpy, popup.x + popup.width / 2, popup.y + (2 * row + 1) * popup.height / 18);
    return WaitFor([&] { return !FindPopup(Dpy, 100, popup); });
  };

  log = Home + "/converter.txt";
  Pid = Spawn({REELTUNE_PROGRAM, clip}, log, true);
  ASSERT_TRUE(ConverterShown()) << programLog();
  ASSERT_TRUE(chooseSize(1)) << "800x600: " << programLog();
  std::string task, output;
  ConvertNewTask(task, output, programLog);
  if (HasFatalFailure()) return;
  ExpectKeyOrder(testsupport::ReadFile(task + "/TaskData"), "800x600");

  Window list = 0;
  ASSERT_TRUE(WaitFor([&] { return (list = FindWindow(Dpy, [](const std::string& n) { return n == kTitle; })) != 0; }));
  ASSERT_TRUE(TaskFinished(task)) << testsupport::ReadFile(task + "/TaskData");
  auto [size, seconds] = Probed(output);
  EXPECT_EQ(size, "800,600");
  EXPECT_NEAR(seconds, 2.0, 0.04) << "the clip's length, within a frame";

  // The pencil starts the editor on the task.
  fs::remove(output);
  EditFromTheList(list);
  // Started by the task list, not by the test: found by its window.
  ASSERT_TRUE(WaitFor([&] { return testsupport::FileExists(task + "/TaskEdit"); })) << "the editor's lock";
  ASSERT_TRUE(ConverterShown());
  ASSERT_TRUE(clickSize(3)) << "1280x720, the fourth row, clicked";
  ConvertEditedTaskAndRunItAgain(task, output, "GlobalAspect=1280x720");
  if (HasFatalFailure()) return;
  std::tie(size, seconds) = Probed(output);
  EXPECT_EQ(size, "1280,720");
  EXPECT_NEAR(seconds, 2.0, 0.04);
  SendClose(Dpy, list);
  EXPECT_TRUE(WaitFor([&] { return TaskListProcesses(Home).empty(); })) << "the task list ends";
}

// A user's own size and part of a 5 s clip, typed into the options the
// shipped preset offers (the frame size, the trim range's start and
// length) before Convert: the task carries them, and the task list writes
// 2 s of 240 x 180 from the clip's second 1 on. The task opened again from
// the list keeps them; a shorter length typed there and Convert rewrite the
// folder, and the task runs again to the new length.
TEST_F(ConvertOnXServer, TheSizeAndTrimTypedIntoTheOptionsShapeTheOutputAndAnEditFromTheListChangesThem) {
  fs::create_directories(Home + "/videos");
  const std::string clip = cf::MakeToneClip(Home + "/videos", "five", 320, 240, 125, 25);
  ASSERT_FALSE(clip.empty());
  std::string log;
  auto programLog = [&] { return testsupport::FileExists(log) ? testsupport::ReadFile(log) : std::string(); };
  // Places in the window of its default size: the options' frame size
  // edits and the time edits below the trim bar.
  const int widthX = 290, heightX = 375, sizeY = 117, timeX = 300, startY = 222, lengthY = 253;

  log = Home + "/converter.txt";
  Pid = Spawn({REELTUNE_PROGRAM, clip}, log, true);
  ASSERT_TRUE(ConverterShown()) << programLog();
  ASSERT_TRUE(PreviewPlayed()) << programLog();
  FocusConverter();
  TypeInto(widthX, sizeY, "240");
  TypeInto(heightX, sizeY, "180");
  TypeInto(timeX, startY, "1.0");
  TypeInto(timeX, lengthY, "2.0");
  std::string task, output;
  ConvertNewTask(task, output, programLog);
  if (HasFatalFailure()) return;
  const std::string written = testsupport::ReadFile(task + "/TaskData");
  ExpectKeyOrder(written, "Auto");
  EXPECT_NE(written.find("time1=2000"), std::string::npos) << written;
  const size_t file1 = written.find("[file1]");
  for (const char* value : {"value=240x180", "value=1000", "value=2000", "value=3000"})
    EXPECT_NE(written.find(value, file1), std::string::npos) << value << " in " << written;

  Window list = 0;
  ASSERT_TRUE(WaitFor([&] { return (list = FindWindow(Dpy, [](const std::string& n) { return n == kTitle; })) != 0; }));
  ASSERT_TRUE(TaskFinished(task)) << testsupport::ReadFile(task + "/TaskData");
  // The part and its first frame: the clip's frame 25, at 1 s.
  auto firstFrameIndex = [&] {
    const auto frames = cf::DecodeRgbFrames(output, 240, 180);
    return frames.empty() ? -1 : mediafixtures::IndexOfLuma(cf::BlockLuma(frames.front(), 240, 4, 4, 8));
  };
  auto [size, seconds] = Probed(output);
  EXPECT_EQ(size, "240,180");
  EXPECT_NEAR(seconds, 2.0, 0.04) << "the typed length, within a frame";
  EXPECT_EQ(firstFrameIndex(), 25);

  fs::remove(output);
  EditFromTheList(list);
  ASSERT_TRUE(WaitFor([&] { return testsupport::FileExists(task + "/TaskEdit"); })) << "the editor's lock";
  ASSERT_TRUE(ConverterShown());
  ASSERT_TRUE(PreviewPlayed());
  FocusConverter();
  TypeInto(timeX, lengthY, "1.0");
  ConvertEditedTaskAndRunItAgain(task, output, "time1=1000");
  if (HasFatalFailure()) return;
  std::tie(size, seconds) = Probed(output);
  EXPECT_EQ(size, "240,180") << "the stored size came back with the task";
  EXPECT_NEAR(seconds, 1.0, 0.04);
  EXPECT_EQ(firstFrameIndex(), 25) << "and the stored start";
  SendClose(Dpy, list);
  EXPECT_TRUE(WaitFor([&] { return TaskListProcesses(Home).empty(); })) << "the task list ends";
}
