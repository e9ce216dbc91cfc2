// "reeltune -encoder" on an X server of the test's own: the progress form
// opens as a window of its own; the window manager's close message in the
// middle of the encode asks, and once the question is answered the encode
// stops, the program ends with its failure code and nothing stays under the
// output's name.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/VCEncoderTask.h"
#include "core/text/tqUnicode.h"
#include "export/encoder/KivVideoEncoder.h"
#include "tests/app/ConversionFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace cf = conversionfixture;

namespace {

using namespace std::chrono_literals;

// Generous: the machine may be loaded and the program runs under the
// sanitizers.
constexpr auto kDeadline = 90s;

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds deadline = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// The mapped top-level windows of the server, oldest first.
std::vector<Window> MappedWindows(Display* d) {
  std::vector<Window> found;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return found;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && !a.override_redirect)
      found.push_back(children[i]);
  }
  if (children) XFree(children);
  return found;
}

// What a window manager sends when the user closes a window.
void SendDeleteWindow(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

class EncoderWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::SuiteXvfb::Start(800, 600, 24);
    Server = testsupport::SuiteXvfb::Server();
    ServerError = testsupport::SuiteXvfb::Error();
  }
  static void TearDownTestSuite() {
    testsupport::SuiteXvfb::Stop();
    Server = nullptr;
  }
  void SetUp() override {
    if (!Server) GTEST_SKIP() << ServerError;
    Home = testsupport::MakeTempDir("encoder-window");
    Dpy = XOpenDisplay(Server->Display().c_str());
    ASSERT_NE(nullptr, Dpy);
  }
  void TearDown() override {
    if (Pid > 0 && !Ended) {
      kill(Pid, SIGKILL);
      Wait(10s);
    }
    if (Dpy) XCloseDisplay(Dpy);
  }

  void Start(const std::string& line) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "DISPLAY=", "REELTUNE_"})
        replaced = replaced || entry.rfind(name, 0) == 0;
      if (!replaced) env.push_back(entry);
    }
    env.push_back("HOME=" + Home);
    env.push_back("XDG_CONFIG_HOME=" + Home + "/.config");
    env.push_back("XDG_DATA_HOME=" + Home + "/.local/share");
    env.push_back("DISPLAY=" + Server->Display());
    Log = Home + "/out.txt";
    std::vector<std::string> all{REELTUNE_PROGRAM, "-encoder", line};
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ASSERT_EQ(0, posix_spawn(&Pid, REELTUNE_PROGRAM, &actions, nullptr, argv.data(), envp.data()));
    posix_spawn_file_actions_destroy(&actions);
  }
  bool Wait(std::chrono::seconds deadline = kDeadline) {
    return WaitFor(
        [&] {
          int status = 0;
          if (waitpid(Pid, &status, WNOHANG) != Pid) return false;
          Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          Ended = true;
          return true;
        },
        deadline);
  }
  std::string Output() const { return testsupport::FileExists(Log) ? testsupport::ReadFile(Log) : std::string(); }
  void PressReturn(Window w) {
    XSetInputFocus(Dpy, w, RevertToParent, CurrentTime);
    XSync(Dpy, False);
    const KeyCode code = XKeysymToKeycode(Dpy, XK_Return);
    XTestFakeKeyEvent(Dpy, code, True, 0);
    XTestFakeKeyEvent(Dpy, code, False, 0);
    XFlush(Dpy);
  }

  static inline testsupport::XvfbServer* Server = nullptr;
  static inline std::string ServerError;
  std::string Home, Log;
  Display* Dpy = nullptr;
  pid_t Pid = 0;
  int Code = -1;
  bool Ended = false;
};

TEST_F(EncoderWindow, ClosingTheWindowMidEncodeAsksThenStopsAndLeavesNoOutput) {
  // A minute of show over a one-second clip, at a small size: long enough
  // to be still encoding when the window is closed.
  const std::string clip = cf::MakeToneClip(Home, "clip", 160, 90, 25, 25);
  ASSERT_FALSE(clip.empty());
  const std::string project = Home + "/long.kiv";
  testsupport::WriteFile(project,
                         "[Main]\nMinorVersion=34\nopt_scr_width=160\nopt_scr_height=90\n"
                         "[Times]\nopt_slidescount=1\nopt_synchpos1=60000\n"
                         "[Slide1]\nobject Container:Root\n  object Clip:Video\n    ImageIndex=1\n"
                         "    Duration=60000\n    FileName=" + clip + "\n  end\nend\n");
  const std::string output = Home + "/long.mp4";
  const std::string partial = UnicodeToUtf8(PartialOutputFileName(Utf8ToUnicode(output)));
  Start(cf::ParamLine(project, output, 160, 90, "-preset ultrafast"));

  std::vector<Window> windows;
  ASSERT_TRUE(WaitFor([&] {
    windows = MappedWindows(Dpy);
    return !windows.empty() || (waitpid(Pid, nullptr, WNOHANG) == Pid && (Ended = true));
  })) << Output();
  ASSERT_EQ(1u, windows.size()) << Output();
  const Window form = windows[0];
  // Encoding has begun: its partial file is there, the output is not.
  ASSERT_TRUE(WaitFor([&] { return testsupport::FileExists(partial); })) << Output();
  EXPECT_FALSE(testsupport::FileExists(output));

  SendDeleteWindow(Dpy, form);
  // The form asks whether to stop; the box's first button, the default,
  // says yes.
  Window box = 0;
  ASSERT_TRUE(WaitFor([&] {
    for (Window w : MappedWindows(Dpy))
      if (w != form) box = w;
    return box != 0;
  })) << Output();
  EXPECT_FALSE(Ended) << "the program waits for the answer";
  PressReturn(box);

  ASSERT_TRUE(Wait()) << Output();
  EXPECT_EQ(EncoderExitFailed, Code) << Output();
  EXPECT_FALSE(testsupport::FileExists(output)) << "a stopped encode leaves nothing under the output's name";
  EXPECT_FALSE(testsupport::FileExists(partial)) << "nor its partial file";
  EXPECT_NE(std::string::npos, Output().find("error: the conversion did not finish")) << Output();
}

TEST_F(EncoderWindow, AFinishedEncodeStaysOpenAndClosesWithoutAQuestion) {
  const std::string clip = cf::MakeToneClip(Home, "clip", 160, 90, 25, 25);
  ASSERT_FALSE(clip.empty());
  const std::string project = Home + "/short.kiv";
  testsupport::WriteFile(project,
                         "[Main]\nMinorVersion=34\nopt_scr_width=160\nopt_scr_height=90\n"
                         "[Times]\nopt_slidescount=1\nopt_synchpos1=1000\n"
                         "[Slide1]\nobject Container:Root\n  object Clip:Video\n    ImageIndex=1\n"
                         "    Duration=1000\n    FileName=" + clip + "\n  end\nend\n");
  const std::string output = Home + "/short.mp4";
  Start(cf::ParamLine(project, output, 160, 90, "-preset ultrafast"));
  std::vector<Window> windows;
  ASSERT_TRUE(WaitFor([&] {
    windows = MappedWindows(Dpy);
    return !windows.empty();
  })) << Output();
  // The output appears once complete; the window shows the result until
  // the user closes it.
  ASSERT_TRUE(WaitFor([&] { return testsupport::FileExists(output); })) << Output();
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(Ended);
  EXPECT_EQ(0, waitpid(Pid, nullptr, WNOHANG)) << "the window stays after the run";
  SendDeleteWindow(Dpy, windows[0]);
  ASSERT_TRUE(Wait()) << Output();
  EXPECT_EQ(EncoderExitOk, Code) << Output();
  EXPECT_TRUE(testsupport::FileExists(output));
  EXPECT_NE(std::string::npos, Output().find("done " + project)) << Output();
}

TEST_F(EncoderWindow, AnUnusableLineIsRefusedBeforeAnyWindow) {
  Start("only|a|few|fields");
  ASSERT_TRUE(Wait()) << Output();
  EXPECT_EQ(EncoderExitBadUsage, Code) << Output();
  EXPECT_NE(std::string::npos, Output().find("error: ")) << Output();
  EXPECT_TRUE(MappedWindows(Dpy).empty());
}

}  // namespace
