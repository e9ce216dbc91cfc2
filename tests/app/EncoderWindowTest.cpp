// "reeltune -encoder" on an X server of the test's own: the progress form
// opens as a window of its own; the window manager's close message in the
// middle of the encode asks, and once the question is answered the encode
// stops, the program ends with its failure code and nothing stays under the
// output's name.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/VCEncoderTask.h"
#include "core/text/tqUnicode.h"
#include "export/encoder/KivVideoEncoder.h"
#include "tests/app/ConversionFixtures.h"
#include "tests/app/ProgramChild.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace cf = conversionfixture;

namespace {

using namespace std::chrono_literals;
using namespace programchild;

// The encoder under the sanitizers on a loaded machine: generous.
constexpr auto kDeadline = 90s;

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
    Child.reset();
    if (Dpy) XCloseDisplay(Dpy);
  }
  void Start(const std::string& line) {
    Child = StartProgram(REELTUNE_PROGRAM, {"-encoder", line}, Home, Server->Display(), Home + "/out.txt");
  }
  bool Ended() { return Child->Wait(0s); }
  std::string Output() const { return Child->Output(); }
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
  std::string Home;
  Display* Dpy = nullptr;
  std::unique_ptr<TChild> Child;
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
    return !windows.empty() || Ended();
  }, kDeadline)) << Output();
  ASSERT_EQ(1u, windows.size()) << Output();
  const Window form = windows[0];
  // Encoding has begun: its partial file is there, the output is not.
  ASSERT_TRUE(WaitFor([&] { return testsupport::FileExists(partial); }, kDeadline)) << Output();
  EXPECT_FALSE(testsupport::FileExists(output));

  SendDeleteWindow(Dpy, form);
  // The form asks whether to stop; the box's first button, the default,
  // says yes.
  Window box = 0;
  ASSERT_TRUE(WaitFor([&] {
    for (Window w : MappedWindows(Dpy))
      if (w != form) box = w;
    return box != 0;
  }, kDeadline)) << Output();
  EXPECT_FALSE(Ended()) << "the program waits for the answer";
  PressReturn(box);

  ASSERT_TRUE(Child->Wait(kDeadline)) << Output();
  EXPECT_EQ(EncoderExitFailed, Child->Code) << Output();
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
  }, kDeadline)) << Output();
  // The output appears once complete; the window shows the result until
  // the user closes it.
  ASSERT_TRUE(WaitFor([&] { return testsupport::FileExists(output); }, kDeadline)) << Output();
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(Ended()) << "the window stays after the run";
  SendDeleteWindow(Dpy, windows[0]);
  ASSERT_TRUE(Child->Wait(kDeadline)) << Output();
  EXPECT_EQ(EncoderExitOk, Child->Code) << Output();
  EXPECT_TRUE(testsupport::FileExists(output));
  EXPECT_NE(std::string::npos, Output().find("done " + project)) << Output();
}

TEST_F(EncoderWindow, AnUnusableLineIsRefusedBeforeAnyWindow) {
  Start("only|a|few|fields");
  ASSERT_TRUE(Child->Wait(kDeadline)) << Output();
  EXPECT_EQ(EncoderExitBadUsage, Child->Code) << Output();
  EXPECT_NE(std::string::npos, Output().find("error: ")) << Output();
  EXPECT_TRUE(MappedWindows(Dpy).empty());
}

}  // namespace
