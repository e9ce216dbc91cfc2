// The list box and the message box tried as a user would: a program with
// drawn windows (tests/widgets/probe) runs on a private X server and is
// driven with real X input through XTest: a click selects an item, Page
// Down moves a page, Enter opens the message box, a click on its second
// button answers it. The program's own words say what happened; the
// windows are read back from the server and compared with golden pictures
// in both themes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/GoldenImage.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/controls/XServerFixtures.h"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "tests/widgets/XTestInput.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Generous: the machine may be loaded and the program runs under the
// sanitizers.
constexpr auto kDeadline = std::chrono::seconds(30);

class TProbe {
 public:
  bool Start(const std::string& Display, bool Dark, std::string& Error) {
    int fds[2];
    if (pipe(fds) != 0) {
      Error = "no pipe";
      return false;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    env.push_back("DISPLAY=" + Display);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = REELTUNE_WIDGETS_PROBE, dark = "--dark";
    std::vector<char*> argv{program.data()};
    if (Dark) argv.push_back(dark.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = posix_spawn(&Pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    Out = fds[0];
    if (rc != 0) {
      Pid = 0;
      Error = "the probe did not start";
      return false;
    }
    return true;
  }
  // The next line that starts with the word, skipping others; empty at the
  // deadline or the end of the output.
  std::string WaitFor(const std::string& Word) {
    const auto end = Clock::now() + kDeadline;
    for (;;) {
      const size_t nl = Buffer.find('\n');
      if (nl != std::string::npos) {
        std::string line = Buffer.substr(0, nl);
        Buffer.erase(0, nl + 1);
        Lines.push_back(line);
        if (line.rfind(Word, 0) == 0) return line;
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return {};
      pollfd p{Out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return {};
      char chunk[256];
      const ssize_t n = read(Out, chunk, sizeof chunk);
      if (n <= 0) return {};
      Buffer.append(chunk, static_cast<size_t>(n));
    }
  }
  // The exit code, or -1 when it did not end in time.
  int Wait() {
    const auto end = Clock::now() + kDeadline;
    while (Pid > 0 && Clock::now() < end) {
      int status = 0;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  ~TProbe() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    if (Out >= 0) close(Out);
  }
  std::vector<std::string> Lines;

 private:
  pid_t Pid = 0;
  int Out = -1;
  std::string Buffer;
};

// The viewable top-level window of that name, waited for.
Window WaitForWindow(Display* D, const std::string& Name) {
  const auto end = Clock::now() + kDeadline;
  while (Clock::now() < end) {
    XSync(D, False);
    if (Window w = xfix::FindByName(D, DefaultRootWindow(D), Name)) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(D, w, &a) && a.map_state == IsViewable) return w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

testsupport::TPicture Grab(Display* D, Window W) {
  testsupport::TPicture p;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(D, W, &a)) return p;
  XImage* image = XGetImage(D, W, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return p;
  p.Width = a.width;
  p.Height = a.height;
  p.Pixels.resize(static_cast<size_t>(p.Width) * p.Height);
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x)
      p.Pixels[static_cast<size_t>(y) * p.Width + x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
  XDestroyImage(image);
  return p;
}

// The window compared with the golden picture until it matches or the
// deadline passes (the program paints when it gets to it), then reported.
void ExpectWindowMatches(const std::string& Name, Display* D, Window W) {
  const auto end = Clock::now() + kDeadline;
  testsupport::TGoldenResult r = testsupport::CompareWithGolden(Name, Grab(D, W), 2);
  while (r.Outcome == testsupport::TGoldenOutcome::Differs && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    r = testsupport::CompareWithGolden(Name, Grab(D, W), 2);
  }
  if (r.Outcome == testsupport::TGoldenOutcome::Written) {
    ADD_FAILURE() << r.Message;
    return;
  }
  EXPECT_EQ(testsupport::TGoldenOutcome::Match, r.Outcome) << Name << ": " << r.Message;
}

// Where the window's client area starts on the screen.
void Origin(Display* D, Window W, int& X, int& Y) {
  Window child = 0;
  XTranslateCoordinates(D, W, DefaultRootWindow(D), 0, 0, &X, &Y, &child);
}

void ClickAt(Display* D, int X, int Y) {
  XTestFakeMotionEvent(D, -1, X, Y, 0);
  XTestFakeButtonEvent(D, 1, True, 0);
  XTestFakeButtonEvent(D, 1, False, 0);
  XSync(D, False);
}

using xinput::Key;

std::vector<int> Numbers(const std::string& Line) {
  std::istringstream in(Line);
  std::string word;
  in >> word;
  std::vector<int> out;
  int v = 0;
  while (in >> v) out.push_back(v);
  return out;
}

class WidgetsXTest : public testing::TestWithParam<bool> {};

}  // namespace

TEST_P(WidgetsXTest, AClickPageDownAndTheMessageBoxThroughRealInput) {
  const bool dark = GetParam();
  const std::string theme = dark ? "Dark" : "Light";
  testsupport::XvfbServer server;
  std::string error;
  if (!server.Start(640, 480, 24, error)) GTEST_SKIP() << "no X server for this test: " << error;
  Display* d = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(nullptr, d);
  int event = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &errorBase, &major, &minor)) {
    XCloseDisplay(d);
    GTEST_SKIP() << "the X server has no XTest";
  }
  {
    TProbe probe;
    ASSERT_TRUE(probe.Start(server.Display(), dark, error)) << error;
    const std::vector<int> ready = Numbers(probe.WaitFor("ready"));
    ASSERT_EQ(2u, ready.size()) << "the probe never got ready";
    const int item = ready[0], view = ready[1];
    ASSERT_GT(item, 0);
    const Window list = WaitForWindow(d, "ListProbe");
    ASSERT_NE(0u, list);
    int x = 0, y = 0;
    Origin(d, list, x, y);

    // A click on the third item selects it.
    ClickAt(d, x + 40, y + 2 * item + item / 2);
    EXPECT_EQ("selected 2", probe.WaitFor("selected"));
    // Page Down: the last item wholly in the view.
    Key(d, XK_Next);
    EXPECT_EQ("selected " + std::to_string(view / item - 1), probe.WaitFor("selected"));
    ExpectWindowMatches("ProbeList" + theme, d, list);

    // Enter asks; the second button answers.
    Key(d, XK_Return);
    const std::vector<int> second = Numbers(probe.WaitFor("button 1"));
    ASSERT_EQ(5u, second.size());
    ASSERT_EQ("box", probe.WaitFor("box"));
    const Window box = WaitForWindow(d, "Question");
    ASSERT_NE(0u, box);
    ExpectWindowMatches("ProbeMessageBox" + theme, d, box);
    int bx = 0, by = 0;
    Origin(d, box, bx, by);
    ClickAt(d, bx + second[1] + second[3] / 2, by + second[2] + second[4] / 2);
    EXPECT_EQ("answer 1", probe.WaitFor("answer"));
    EXPECT_EQ(0, probe.Wait());
  }
  XCloseDisplay(d);
}

INSTANTIATE_TEST_SUITE_P(Themes, WidgetsXTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Dark" : "Light"; });
