// The main program's roles as processes: the task list's lock "task.run",
// the task editor's "TaskEdit", SIGTERM, a killed owner, the exit codes and
// the restart. The windows open on an X server of the test's own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/VCMainProgram.h"
#include "tests/app/ProgramChild.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XvfbServer.h"

namespace {

using namespace std::chrono_literals;
using namespace programchild;
namespace fs = std::filesystem;

class MainProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::SuiteXvfb::Start(640, 480, 24);
    Server = testsupport::SuiteXvfb::Server();
    ServerError = testsupport::SuiteXvfb::Error();
  }
  static void TearDownTestSuite() {
    testsupport::SuiteXvfb::Stop();
    Server = nullptr;
  }
  void SetUp() override {
    if (!Server) GTEST_SKIP() << ServerError;
    Home = testsupport::MakeTempDir("home");
    DataFolder = Home + "/.config/Reeltune";
  }

  std::unique_ptr<TChild> Start(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = extraEnv;
    env.push_back("REELTUNE_DEBUG_OUTPUT=1");
    return StartProgram(program, args, Home, Server->Display(), Home + "/out" + std::to_string(++Started) + ".txt", env);
  }
  std::unique_ptr<TChild> Reeltune(const std::vector<std::string>& args) { return Start(REELTUNE_PROGRAM, args); }

  // The role announces the program name on the debug output once its
  // window is open.
  static bool RoleStarted(const TChild& child) {
    const std::string out = "\n" + child.Output();
    return out.find("\nReeltune\n") != std::string::npos;
  }

  // Another process holds the lock of that file.
  static bool LockHeld(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
  }

  // Every file below the folder named name.
  static std::vector<std::string> FilesNamed(const std::string& folder, const std::string& name) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->path().filename() == name) found.push_back(it->path().string());
    return found;
  }

  static testsupport::XvfbServer* Server;
  static std::string ServerError;
  std::string Home, DataFolder;
  int Started = 0;
};

testsupport::XvfbServer* MainProgramTest::Server = nullptr;
std::string MainProgramTest::ServerError;

TEST_F(MainProgramTest, ASecondTaskListEndsAtOnceAndTheLockGoesWithTheFirst) {
  const std::string lock = DataFolder + "/task.run";
  auto first = Reeltune({"-TaskListMode"});
  ASSERT_TRUE(WaitFor([&] { return RoleStarted(*first); }, kStartDeadline)) << first->Output();
  EXPECT_EQ("test", testsupport::ReadFile(lock));
  EXPECT_TRUE(LockHeld(lock));

  const auto before = std::chrono::steady_clock::now();
  auto second = Reeltune({"-TaskListMode"});
  ASSERT_TRUE(second->Wait(kEndDeadline));
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(0, second->Code) << second->Output();
  EXPECT_FALSE(RoleStarted(*second)) << second->Output();  // no window
  // Only start-up work: no window, no message loop. The limit leaves room for
  // a loaded machine; the report carries the time seen.
  EXPECT_LT(took, 20s);
  RecordProperty("second_task_list_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ("test", testsupport::ReadFile(lock));  // the first one's lock stays

  ASSERT_EQ(0, kill(first->Pid, SIGTERM));
  ASSERT_TRUE(first->Wait(kEndDeadline));
  EXPECT_EQ(0, first->Code) << first->Output();
  EXPECT_FALSE(testsupport::FileExists(lock));
}

TEST_F(MainProgramTest, AKilledTaskListLeavesNoLockBehind) {
  const std::string lock = DataFolder + "/task.run";
  auto killed = Reeltune({"-TaskListMode"});
  ASSERT_TRUE(WaitFor([&] { return RoleStarted(*killed); }, kStartDeadline)) << killed->Output();
  ASSERT_EQ(0, kill(killed->Pid, SIGKILL));
  ASSERT_TRUE(killed->Wait(kEndDeadline));
  // The file is left, but nobody holds it.
  EXPECT_FALSE(LockHeld(lock));
  auto next = Reeltune({"-TaskListMode"});
  ASSERT_TRUE(WaitFor([&] { return RoleStarted(*next); }, kStartDeadline)) << next->Output();
  EXPECT_TRUE(LockHeld(lock));
  ASSERT_EQ(0, kill(next->Pid, SIGINT));
  ASSERT_TRUE(next->Wait(kEndDeadline));
  EXPECT_EQ(0, next->Code);
  EXPECT_FALSE(testsupport::FileExists(lock));
}

TEST_F(MainProgramTest, TheTaskEditorLocksOnlyARealTaskFolder) {
  const std::string tasks = DataFolder + "/TaksList";
  const std::string id = "{0123ABCD-89ab-CDEF-0123-456789ABCDEF}";
  fs::create_directories(tasks + "/" + id);
  fs::create_directories(tasks + "/a/b");
  {
    auto editor = Reeltune({"-TaskEdit", id});
    ASSERT_TRUE(WaitFor([&] { return RoleStarted(*editor); }, kStartDeadline)) << editor->Output();
    const std::string lock = tasks + "/" + id + "/TaskEdit";
    EXPECT_EQ("test", testsupport::ReadFile(lock));
    auto second = Reeltune({"-TaskEdit", id});
    ASSERT_TRUE(second->Wait(kEndDeadline));
    EXPECT_EQ(0, second->Code);
    EXPECT_FALSE(RoleStarted(*second));
    ASSERT_EQ(0, kill(editor->Pid, SIGTERM));
    ASSERT_TRUE(editor->Wait(kEndDeadline));
    EXPECT_EQ(0, editor->Code);
    EXPECT_FALSE(testsupport::FileExists(lock));
  }
  // Names that are no task open the window without a task and lock nothing
  // anywhere.
  for (const std::string name : {"../..", "a/b", "", "{00000000-0000-0000-0000-000000000000}", "..", "/tmp"}) {
    auto editor = Reeltune({"-TaskEdit", name});
    ASSERT_TRUE(WaitFor([&] { return RoleStarted(*editor); }, kStartDeadline)) << name << editor->Output();
    EXPECT_EQ(std::vector<std::string>{}, FilesNamed(Home, "TaskEdit")) << name;
    EXPECT_FALSE(testsupport::FileExists("/TaskEdit")) << name;
    ASSERT_EQ(0, kill(editor->Pid, SIGTERM));
    ASSERT_TRUE(editor->Wait(kEndDeadline));
    EXPECT_EQ(0, editor->Code) << name;
  }
}

TEST_F(MainProgramTest, RolesThatCannotStartSaySoAndEndWithZero) {
  testsupport::WriteFile(Home + "/plain", "a file where the configuration folder should be");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* said;
  } cases[] = {
      {{}, {"REELTUNE_DISPLAY=headless"}, "no display"},
      {{"clip.mp4"}, {"REELTUNE_DISPLAY=headless"}, "no display"},
      {{"-TaskEdit", "{0123ABCD-89ab-CDEF-0123-456789ABCDEF}"}, {"REELTUNE_DISPLAY=headless"}, "no display"},
      {{"-TaskListMode"}, {"XDG_CONFIG_HOME=" + Home + "/plain"}, "cannot create the data folder"},
      {{}, {"XDG_CONFIG_HOME=" + Home + "/plain"}, "cannot create the data folder"},
  };
  for (const auto& c : cases) {
    auto child = Start(REELTUNE_PROGRAM, c.args, c.env);
    ASSERT_TRUE(child->Wait(kEndDeadline)) << c.said;
    EXPECT_EQ(0, child->Code) << c.said;
    EXPECT_NE(std::string::npos, child->Output().find(c.said)) << child->Output();
    EXPECT_FALSE(RoleStarted(*child)) << c.said;
  }
  EXPECT_EQ(std::vector<std::string>{}, FilesNamed(Home, "task.run"));
  // Without a display the task list still runs, its window kept in memory,
  // as long as a task waits: here one held by its editor.
  const std::string task = DataFolder + "/TaksList/{0123ABCD-89AB-CDEF-0123-456789ABCDEF}";
  fs::create_directories(task);
  testsupport::WriteFile(task + "/TaskData", "PresetMode=1\nitem1=/nowhere/a.mp4\nParams=x|0|/nowhere/a.out.mp4\n");
  const int editor = open((task + "/TaskEdit").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(editor, 0);
  ASSERT_EQ(0, flock(editor, LOCK_EX));
  auto headless = Start(REELTUNE_PROGRAM, {"-TaskListMode"}, {"REELTUNE_DISPLAY=headless"});
  ASSERT_TRUE(WaitFor([&] { return RoleStarted(*headless); }, kStartDeadline)) << headless->Output();
  EXPECT_EQ("test", testsupport::ReadFile(DataFolder + "/task.run"));
  ASSERT_EQ(0, kill(headless->Pid, SIGTERM));
  ASSERT_TRUE(headless->Wait(kEndDeadline));
  EXPECT_EQ(0, headless->Code);
  close(editor);
  // With nothing waiting it ends by itself, its lock gone.
  fs::remove_all(task);
  auto idle = Start(REELTUNE_PROGRAM, {"-TaskListMode"}, {"REELTUNE_DISPLAY=headless"});
  ASSERT_TRUE(idle->Wait(kEndDeadline)) << idle->Output();
  EXPECT_EQ(0, idle->Code) << idle->Output();
  EXPECT_TRUE(RoleStarted(*idle));
  EXPECT_FALSE(testsupport::FileExists(DataFolder + "/task.run"));
}

TEST_F(MainProgramTest, ExitCodesOfAnEscapedExceptionAndOfAHangingShutdown) {
  const struct {
    const char* mode;
    int code;
  } cases[] = {
      {"throw", kExitUnhandledException},
      {"hang", kExitWatchdog},   // the shutdown after the loop hangs
      {"stuck", kExitWatchdog},  // termination began, the loop never returns
  };
  for (const auto& c : cases) {
    auto probe = Start(REELTUNE_MAIN_PROBE, {c.mode, "-TaskListMode"}, {"REELTUNE_DISPLAY=headless"});
    ASSERT_TRUE(probe->Wait(kEndDeadline)) << c.mode;
    EXPECT_EQ(c.code, probe->Code) << c.mode << "\n" << probe->Output();
  }
}

TEST_F(MainProgramTest, ARestartStartsTheProgramAgainWithAllItsArguments) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* cmdline;
  } cases[] = {
      {{"-TaskListMode"}, {"REELTUNE_DISPLAY=headless"}, "/proc/self/exe -TaskListMode "},
      // The converter window on the suite's display: every file comes back.
      {{"a.mp4", "b.mkv"}, {}, "/proc/self/exe a.mp4 b.mkv "},
  };
  for (const auto& c : cases) {
    if (c.env.empty() && !Server) GTEST_SKIP() << ServerError;
    const std::string pidFile = Home + "/restarted.pid";
    std::remove(pidFile.c_str());
    std::vector<std::string> args{"restart"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env = c.env;
    env.push_back("REELTUNE_PROBE_PIDFILE=" + pidFile);
    auto probe = Start(REELTUNE_MAIN_PROBE, args, env);
    ASSERT_TRUE(probe->Wait(kEndDeadline)) << c.cmdline;
    EXPECT_EQ(0, probe->Code) << probe->Output();
    // The new process is the same program, started without a shell, with the
    // same arguments.
    std::string cmdline;
    pid_t pid = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
          if (!testsupport::FileExists(pidFile) || testsupport::ReadFile(pidFile).empty()) return false;
          pid = static_cast<pid_t>(std::stol(testsupport::ReadFile(pidFile)));
          cmdline = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
          return !cmdline.empty();
        },
        kStartDeadline));
    for (char& ch : cmdline)
      if (ch == '\0') ch = ' ';
    EXPECT_EQ(c.cmdline, cmdline);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), fs::path(REELTUNE_MAIN_PROBE));
    ASSERT_EQ(0, kill(pid, SIGTERM));
    EXPECT_TRUE(WaitFor([&] { return kill(pid, 0) != 0; }, kEndDeadline));
  }
}


// The top-level window of another process on a display: the largest mapped
// child of the root (the program's only window there); 0 for none.
Window FindProgramWindow(Display* D) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window best = 0;
  int64_t bestArea = 0;
  if (!XQueryTree(D, DefaultRootWindow(D), &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(D, children[i], &a) || a.map_state != IsViewable || a.override_redirect) continue;
    const int64_t area = int64_t(a.width) * a.height;
    if (area > bestArea) {
      bestArea = area;
      best = children[i];
    }
  }
  if (children) XFree(children);
  return best;
}

// The window's pixels as 0x00RRGGBB rows; empty when it cannot be read.
testsupport::TPicture GrabWindow(Display* D, Window W) {
  testsupport::TPicture p;
  XWindowAttributes a;
  if (!XGetWindowAttributes(D, W, &a)) return p;
  XImage* image = XGetImage(D, W, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return p;
  p.Width = a.width;
  p.Height = a.height;
  p.Pixels.resize(size_t(p.Width) * p.Height);
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x) p.Pixels[size_t(y) * p.Width + x] = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
  XDestroyImage(image);
  return p;
}

bool Blank(const testsupport::TPicture& P) {
  if (P.Pixels.empty()) return true;
  for (uint32_t v : P.Pixels)
    if (v != P.Pixels.front()) return false;
  return true;
}

// A new user starts the converter with two clips and a text file on a
// display of its own: the window opens with the two clips listed (the
// picture is compared with the committed one), and closing it writes the
// placement into "MainSettings.ini".
TEST_F(MainProgramTest, TheConverterListsTheVideoFilesOfItsCommandLine) {
  testsupport::XvfbServer own;
  std::string error;
  if (!own.Start(1600, 1100, 24, error)) GTEST_SKIP() << error;
  ASSERT_TRUE(mediafixtures::EnsureFFmpeg());
  const std::string folder = testsupport::MakeTempDir("clips");
  std::string writeError;
  mediafixtures::TClipParams p;
  ASSERT_TRUE(mediafixtures::WriteClip(folder + "/a.mp4", p, writeError)) << writeError;
  p.Muxer = "matroska";
  ASSERT_TRUE(mediafixtures::WriteClip(folder + "/b.mkv", p, writeError)) << writeError;
  testsupport::WriteFile(folder + "/notes.txt", "not a video\n");
  // The look does not depend on the desktop's theme or the machine's DPI.
  auto program = Start(REELTUNE_PROGRAM, {folder + "/a.mp4", folder + "/b.mkv", folder + "/notes.txt"},
                       {"DISPLAY=" + own.Display(), "REELTUNE_DPI=96"});
  Display* d = XOpenDisplay(own.Display().c_str());
  ASSERT_NE(d, nullptr);
  Window w = 0;
  testsupport::TPicture shot, before;
  testsupport::TGoldenResult golden;
  // Painted once two grabs a moment apart are the same and not blank; the
  // status bar's parameters come when the media worker answered, so a
  // picture that differs is taken again until the deadline.
  WaitFor(
      [&] {
        if (!w) w = FindProgramWindow(d);
        if (!w) return false;
        before = GrabWindow(d, w);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        shot = GrabWindow(d, w);
        if (Blank(shot) || shot.Pixels != before.Pixels) return false;
        golden = testsupport::CompareWithGolden("converter_window", shot, 24);
        return golden.Outcome != testsupport::TGoldenOutcome::Differs;
      },
      kStartDeadline);
  ASSERT_NE(w, 0u) << program->Output();
  EXPECT_GE(shot.Width, 800);
  EXPECT_GE(shot.Height, 600);
  if (golden.Outcome == testsupport::TGoldenOutcome::Written) {
    ADD_FAILURE() << golden.Message;
  } else {
    EXPECT_EQ(golden.Outcome, testsupport::TGoldenOutcome::Match) << golden.Message;
  }
  // The window manager's close: the program ends and keeps its placement.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
  ASSERT_TRUE(program->Wait(kEndDeadline)) << program->Output();
  EXPECT_EQ(0, program->Code) << program->Output();
  XCloseDisplay(d);
  const std::string settings = testsupport::ReadFile(DataFolder + "/MainSettings.ini");
  EXPECT_NE(settings.find("MainFormSizePos="), std::string::npos) << settings;
  EXPECT_NE(settings.find("PreviewHeight="), std::string::npos) << settings;
}

TEST(TaskIdNames, OnlyTheTaskIdFormNamesATask) {
  const struct {
    const char16_t* name;
    bool task;
  } cases[] = {
      {u"{0123ABCD-89ab-CDEF-0123-456789ABCDEF}", true},
      {u"", false},
      {u"..", false},
      {u"../..", false},
      {u"a/b", false},
      {u"{0123ABCD-89ab-CDEF-0123-456789ABCDEG}", false},
      {u"{0123ABCD-89ab-CDEF-0123-456789ABCDE}", false},
      {u"{0123ABCD-89ab-CDEF-0123-456789ABCDEF}/..", false},
      {u"{0123ABCD/89ab-CDEF-0123-456789ABCDEF}", false},
      {u"0123ABCD-89ab-CDEF-0123-456789ABCDEF12", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.task, IsTaskIdName(c.name)) << std::u16string(c.name).size();
}

}  // namespace
