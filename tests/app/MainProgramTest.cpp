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
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <thread>
#include <vector>

#include "app/VCMainProgram.h"
#include "tests/app/ProgramChild.h"
#include "tests/app/ProgramOnX.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XvfbServer.h"

namespace {

using namespace std::chrono_literals;
using namespace programchild;
using namespace programonx;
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

  // A folder with what a new user starts the converter with: two clips
  // ("a.mp4", "b.mkv") and a text file ("notes.txt"); empty, with the
  // reason as a failure, when the clips cannot be made.
  static std::string CommandLineFiles() {
    if (!mediafixtures::EnsureFFmpeg()) {
      ADD_FAILURE() << "no FFmpeg libraries for the clips";
      return std::string();
    }
    const std::string folder = testsupport::MakeTempDir("clips");
    std::string writeError;
    mediafixtures::TClipParams p;
    const bool a = mediafixtures::WriteClip(folder + "/a.mp4", p, writeError);
    p.Muxer = "matroska";
    if (!a || !mediafixtures::WriteClip(folder + "/b.mkv", p, writeError)) {
      ADD_FAILURE() << writeError;
      return std::string();
    }
    testsupport::WriteFile(folder + "/notes.txt", "not a video\n");
    return folder;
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


// A new user starts the converter with two clips and a text file on a
// display of its own: the window opens with the two clips listed (the
// picture is compared with the committed one), its preview pane shows the
// first clip, and closing it writes the placement into "MainSettings.ini".
TEST_F(MainProgramTest, TheConverterListsTheVideoFilesOfItsCommandLine) {
  testsupport::XvfbServer own;
  std::string error;
  if (!own.Start(1600, 1100, 24, error)) GTEST_SKIP() << error;
  const std::string folder = CommandLineFiles();
  ASSERT_FALSE(folder.empty());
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
  // The preview plays the first clip, so the pane right of the splitter,
  // above the file strip, is left out of the picture.
  const auto withoutPreview = [](testsupport::TPicture p) {
    for (int y = 58; y < p.Height - 242; ++y)
      for (int x = 562; x < p.Width; ++x)
        p.Pixels[static_cast<size_t>(y) * static_cast<size_t>(p.Width) + static_cast<size_t>(x)] = 0;
    return p;
  };
  WaitFor(
      [&] {
        if (!w) w = FindProgramWindow(d);
        if (!w) return false;
        before = withoutPreview(GrabWindow(d, w));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        shot = withoutPreview(GrabWindow(d, w));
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
  // Left out of the picture, the pane is still not empty: above its
  // control bar the viewer shows the first clip on the show's screen, not
  // only its own background (the preview comes once it is built and drawn).
  const auto paneShowsPicture = [](const testsupport::TPicture& p) {
    const int left = 572, right = p.Width - 10, top = 68, bottom = p.Height - 242 - 40 - 10;
    if (right <= left || bottom <= top) return false;
    const uint32_t background = p.Pixels[static_cast<size_t>(top) * static_cast<size_t>(p.Width) + left];
    size_t all = 0, differing = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x, ++all)
        if (p.Pixels[static_cast<size_t>(y) * static_cast<size_t>(p.Width) + static_cast<size_t>(x)] != background)
          ++differing;
    return differing * 100 >= all;
  };
  testsupport::TPicture pane;
  EXPECT_TRUE(WaitFor([&] { return paneShowsPicture(pane = GrabWindow(d, w)); }, kStartDeadline))
      << "the preview pane stays empty";
  // The window manager's close: the program ends and keeps its placement.
  CloseWindow(d, w);
  ASSERT_TRUE(program->Wait(kEndDeadline)) << program->Output();
  EXPECT_EQ(0, program->Code) << program->Output();
  XCloseDisplay(d);
  const std::string settings = testsupport::ReadFile(DataFolder + "/MainSettings.ini");
  EXPECT_NE(settings.find("MainFormSizePos="), std::string::npos) << settings;
  EXPECT_NE(settings.find("PreviewHeight="), std::string::npos) << settings;
}

// The program's folder of a test: the program linked in (so that its own
// folder is this one) beside copies of what travels with it, and more
// language files; empty when the program cannot be linked or copied.
std::string ProgramFolderWith(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path program(REELTUNE_PROGRAM);
  const fs::path shipped = program.parent_path();
  std::error_code ec;
  const fs::path linked = fs::path(folder) / program.filename();
  fs::create_hard_link(program, linked, ec);
  if (ec) fs::copy_file(program, linked, ec);
  if (ec) return std::string();
  for (const char* name : {"Settings.ini", "English.ini", "encoder-hd.ini", "encoder-av1.ini", "videofilters.ini"})
    if (fs::exists(shipped / name)) fs::copy_file(shipped / name, fs::path(folder) / name, ec);
  if (fs::exists(shipped / "PresetList")) fs::copy(shipped / "PresetList", fs::path(folder) / "PresetList", fs::copy_options::recursive, ec);
  for (const auto& [name, text] : files) testsupport::WriteFile(folder + "/" + name, text);
  return linked.string();
}

// The processes running that program file, by their /proc entries.
std::vector<pid_t> ProcessesOf(const std::string& program) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    if (fs::read_symlink(it->path() / "exe", linkError) == fs::path(program)) found.push_back(std::stoi(name));
  }
  return found;
}

// Where the menu bar's "Settings" is, right of "File", at 96 dpi.
constexpr int kSettingsX = 66;

// A user with the light appearance and a second language, on a display of
// their own, with real input: a click selects the second file, the Settings
// menu changes the language (the caption follows at once) and then the
// appearance; the restart it asks for is accepted with Return, and a new
// process of the same program opens with the same arguments in the dark
// colours. Closing that one keeps the placement.
TEST_F(MainProgramTest, LanguageAndAppearanceChosenWithRealInput) {
  testsupport::XvfbServer own;
  std::string error;
  if (!own.Start(1600, 1100, 24, error)) GTEST_SKIP() << error;
  Display* d = XOpenDisplay(own.Display().c_str());
  ASSERT_NE(d, nullptr);
  int event = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &errorBase, &major, &minor)) {
    XCloseDisplay(d);
    GTEST_SKIP() << "the X server has no XTest";
  }
  const std::string folder = CommandLineFiles();
  ASSERT_FALSE(folder.empty());
  const std::string program =
      ProgramFolderWith(testsupport::MakeTempDir("program"), {{"German.ini", "[Common]\nProgName=Reeltune Deutsch\n"}});
  ASSERT_FALSE(program.empty());
  // The restarted process is no child of the test: a step that fails
  // leaves none running.
  struct TEndAll {
    std::string Program;
    ~TEndAll() {
      for (pid_t pid : ProcessesOf(Program)) kill(pid, SIGKILL);
    }
  } endAll{program};
  fs::create_directories(DataFolder);
  testsupport::WriteFile(DataFolder + "/ozr.ini", "[Main]\nDarkMode=0\n");
  const std::vector<std::string> args{folder + "/a.mp4", folder + "/b.mkv", folder + "/notes.txt"};
  auto first = Start(program, args, {"DISPLAY=" + own.Display(), "REELTUNE_DPI=96"});

  Window w = 0;
  testsupport::TPicture shot;
  ASSERT_TRUE(WaitFor([&] { return (w || (w = FindProgramWindow(d))) && Settled(d, w, shot); }, kStartDeadline))
      << first->Output();
  EXPECT_GT(BackgroundLevel(shot), 128) << "the light appearance";
  EXPECT_EQ("Reeltune", WindowTitle(d, w));

  // The file list is the thumbnail strip above the tool and status bars:
  // the first file's cell is current (framed), the second's plain; a point
  // in each cell's margin beside its picture tells them apart. Until its
  // thumbnail arrives a cell shows a larger shadowed placeholder over that
  // margin, and a loaded machine can hold the window still that long, so
  // both pictures are awaited first (the two clips look alike).
  const int firstX = 12, secondX = 206, cellY = shot.Height - 160;
  ASSERT_TRUE(WaitFor(
      [&] {
        return Settled(d, w, shot) &&
               shot.Pixels[size_t(cellY) * shot.Width + firstX + 80] ==
                   shot.Pixels[size_t(cellY) * shot.Width + secondX + 80];
      },
      kStartDeadline))
      << "both thumbnails arrive";
  const uint32_t currentRow = shot.Pixels[size_t(cellY) * shot.Width + firstX];
  const uint32_t otherRow = shot.Pixels[size_t(cellY) * shot.Width + secondX];
  ASSERT_NE(currentRow, otherRow);
  ClickAt(d, w, secondX + 80, cellY);
  EXPECT_TRUE(WaitFor(
      [&] {
        shot = GrabWindow(d, w);
        // The second cell takes the frame, the first turns plain.
        return !shot.Pixels.empty() && shot.Pixels[size_t(cellY) * shot.Width + secondX] != otherRow &&
               shot.Pixels[size_t(cellY) * shot.Width + firstX] == otherRow;
      },
      kEndDeadline))
      << "the click moves the selection to the second file";

  // The menus come and go while the test looks at the windows: one gone
  // between the listing and the look is no error.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // Settings > Language > the last one (German); the caption changes with no
  // restart. Each menu is awaited before the keys that drive it: on a loaded
  // machine a key before its menu is up goes to the window.
  ClickAt(d, w, kSettingsX, 10);
  ASSERT_TRUE(WaitFor([&] { return !TopLevelWindows(d, true).empty(); }, kEndDeadline)) << "no Settings menu";
  PressKeys(d, {XK_Down, XK_Right});
  ASSERT_TRUE(WaitFor([&] { return TopLevelWindows(d, true).size() >= 2; }, kEndDeadline)) << "no Language menu";
  PressKeys(d, {XK_Up, XK_Return});
  EXPECT_TRUE(WaitFor([&] { return WindowTitle(d, w) == "Reeltune Deutsch"; }, kEndDeadline)) << WindowTitle(d, w);
  EXPECT_EQ(std::vector<pid_t>{first->Pid}, ProcessesOf(program));

  // Settings (the bar's second entry, reached from the first: the German
  // file has no menu texts, so the bar shows wider keys now) > Appearance
  // (the last entry) > Dark (its first), and Return on the question
  // restarts.
  // The question's Return waits for its box: the window's preview may be
  // playing, and a key before the box is up goes to the disabled window.
  // Each menu is awaited before the keys that drive it.
  ClickAt(d, w, 15, 10);
  ASSERT_TRUE(WaitFor([&] { return !TopLevelWindows(d, true).empty(); }, kEndDeadline)) << "no File menu";
  PressKeys(d, {XK_Right, XK_Up, XK_Right});
  ASSERT_TRUE(WaitFor([&] { return TopLevelWindows(d, true).size() >= 2; }, kEndDeadline)) << "no Appearance menu";
  PressKeys(d, {XK_Return});
  Window question = 0;
  testsupport::TPicture box;
  ASSERT_TRUE(WaitFor(
      [&] {
        question = 0;
        for (Window t : TopLevelWindows(d, false))
          if (t != w) question = t;
        return question && Settled(d, question, box);
      },
      kEndDeadline))
      << "no question before the restart";
  PressKey(d, XK_Return);
  ASSERT_TRUE(first->Wait(kEndDeadline)) << first->Output();
  EXPECT_EQ(0, first->Code) << first->Output();
  pid_t second = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<pid_t> running = ProcessesOf(program);
        second = running.size() == 1 ? running.front() : 0;
        return second != 0;
      },
      kStartDeadline));
  std::string cmdline = testsupport::ReadFile("/proc/" + std::to_string(second) + "/cmdline");
  for (char& ch : cmdline)
    if (ch == '\0') ch = ' ';
  EXPECT_EQ("/proc/self/exe " + args[0] + " " + args[1] + " " + args[2] + " ", cmdline);
  w = 0;
  EXPECT_TRUE(WaitFor([&] { return (w || (w = FindProgramWindow(d))) && Settled(d, w, shot); }, kStartDeadline));
  EXPECT_LT(BackgroundLevel(shot), 96) << "the dark appearance";
  EXPECT_EQ("Reeltune Deutsch", WindowTitle(d, w)) << "the language stays";

  CloseWindow(d, w);
  EXPECT_TRUE(WaitFor([&] { return ProcessesOf(program).empty(); }, kEndDeadline));
  XCloseDisplay(d);
  const std::string settings = testsupport::ReadFile(DataFolder + "/MainSettings.ini");
  EXPECT_NE(settings.find("MainFormSizePos="), std::string::npos) << settings;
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
