// The task list's queue: the time texts, the list order, the settings file,
// and the real program started without a display as a new user starts it:
// tasks written by reeltune-task, then "reeltune -TaskListMode", which runs
// what waits and ends. Faults: unreadable task files and sources, a held
// editor lock, a full disk (a small file-size limit in the child) and a
// killed run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/capability.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/VCEncoderRole.h"
#include "app/VCTaskData.h"
#include "app/tasklist/VCTaskQueue.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "export/encoder/KivVideoEncoder.h"
#include "platform/tqApplication.h"
#include "tests/app/ConversionFixtures.h"
#include "tests/app/ProgramFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

namespace cf = conversionfixture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// String takes the u"" literals used below, while the tests and their files work in UTF-8
// std::string. U goes into the program's type and A comes back, so values can be compared and
// printed as plain text.
String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

TEST(TaskTimeTexts, MinutesAlwaysHoursOnlyAboveAnHour) {
  // The first two rows mark the switch: 3600000 ms is exactly an hour and stays 60:00.000, and
  // 3601000 ms, one second more, becomes 1:00:01.000. Below that, 65432 ms is 65 s and 432 ms, so
  // 01:05.432. Minutes and seconds are padded to two digits and milliseconds to three, but the
  // hour is not padded.
  const struct {
    int64_t ms;
    const char* text;
  } ms[] = {{3600000, "60:00.000"}, {3601000, "1:00:01.000"}, {65432, "01:05.432"}, {0, "00:00.000"},
            {7, "00:00.007"},       {59999, "00:59.999"},     {36000000, "10:00:00.000"}};
  for (const auto& c : ms) EXPECT_EQ(A(FormatMs(c.ms)), c.text) << c.ms;
  // The same switch for whole seconds: 3600 stays in minutes and 3601 gains an hour.
  const struct {
    int64_t s;
    const char* text;
  } seconds[] = {{3600, "60:00"}, {3601, "1:00:01"}, {61, "01:01"}, {0, "00:00"}};
  for (const auto& c : seconds) EXPECT_EQ(A(FormatSeconds(c.s)), c.text) << c.s;
}

class TaskFolderList : public ::testing::Test {
 protected:
  void SetUp() override { Root = testsupport::MakeTempDir("tasklist"); }
  // A task folder with its file written mtime seconds after the epoch of
  // the test.
  void Task(const std::string& name, const std::string& text, time_t mtime) {
    fs::create_directories(Root + "/" + name);
    // The tests pass small numbers such as 1, 5 and 9, because only which file is older matters to
    // the order.
    programfix::WriteDatedFile(Root + "/" + name + "/TaskData", text, mtime);
  }
  // Keeps the order LoadTaskFolder returns, so comparing the result checks the sorting as well as
  // which folders were taken.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& t : LoadTaskFolder(U(Root))) names.push_back(A(t->Name));
    return names;
  }
  std::string Root;
};

// The times work against the state on purpose. "finished" is the oldest (1) and still comes last,
// "failed" (8) comes first, and "partly-done" (9) goes ahead of "waiting-old" (2) because one of
// its two items is done. Age decides only between the two untouched tasks, 2 before 5.
TEST_F(TaskFolderList, FailedWaitingFinishedThenPartlyDoneThenOlderFirst) {
  const std::string two = "PresetMode=1\nitem1=/a\nitem2=/b\n";
  Task("finished", "PresetMode=1\nitem1=/a\n[file1]\nState=1\n", 1);
  Task("waiting-new", "PresetMode=1\nitem1=/a\n", 5);
  Task("waiting-old", "PresetMode=1\nitem1=/a\n", 2);
  // Two items but a state for the first alone, so the task still waits with one unit left.
  Task("partly-done", two + "[file1]\nState=1\n", 9);
  Task("failed", two + "[file1]\nState=1\n[file2]\nState=2\n", 8);
  // Not tasks: a folder without "TaskData", a link to a task folder.
  fs::create_directories(Root + "/no-task-file");
  // The link leads to a folder with a good TaskData, so it would be listed as a sixth name if
  // links were followed.
  fs::create_directory_symlink(Root + "/finished", Root + "/linked");
  EXPECT_EQ(Names(), (std::vector<std::string>{"failed", "partly-done", "waiting-old", "waiting-new", "finished"}));
}

TEST_F(TaskFolderList, AnEmptyOrMissingFolderListsNothing) {
  // Root exists here but holds no folders; the next check names a path that does not exist, which
  // must give an empty list as well, not an error.
  EXPECT_TRUE(Names().empty());
  EXPECT_TRUE(LoadTaskFolder(U(Root + "/missing")).empty());
}

TEST(TaskSettingsFile, DefaultsForBadFilesAndWhatASaveWrites) {
  const std::string dir = testsupport::MakeTempDir("tasksettings");
  const std::string file = dir + "/TaskSettings.ini";
  // The binary text needs its length of 5, because it starts with a zero byte and would otherwise
  // be taken as empty. "cut" stops in the middle of a key, and "not numbers" has complete keys
  // whose values do not parse.
  const struct {
    const char* what;
    std::string text;
  } bad[] = {{"missing", ""}, {"binary", std::string("\0\xff\xfe[\x01", 5)}, {"cut", "[Main]\nShowTasks=1\nPau"},
             {"not numbers", "[Main]\nPaused=x\nTaskListWidth=wide\n"}};
  for (const auto& c : bad) {
    // Chosen by the first letter: "missing" is the one row starting with m, and it removes the
    // file instead of writing it. A new row starting with m would lose its text.
    if (*c.what == 'm')
      std::remove(file.c_str());
    else
      testsupport::WriteFile(file, c.text);
    // Each row gets a new queue, made after the file is in place, so no value from the row before
    // can pass for a default.
    auto queue = MakeRef<TTaskQueue>(U(dir));
    EXPECT_EQ(queue->Paused(), false) << c.what;
  }
  testsupport::WriteFile(file, "[Main]\nShowTasks=1\nPaused=1\n[TaskList]\nitem1=a\nitem2=\nitem3=c\nitem5=e\n");
  {
    TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
    ASSERT_TRUE(doc->LoadFromFile(U(file)));
    const TTaskSettings s = ReadTaskSettings(doc.get());
    EXPECT_TRUE(s.Paused);
    EXPECT_EQ(s.ShowTasks, 1);
    // item1 and item3 give "a" and "c", the empty item2 is passed over, and the missing item4 ends
    // the reading before item5.
    ASSERT_EQ(s.KnownTasks.size(), 2u);  // empty names skipped, the list ends at the first gap
    EXPECT_EQ(A(s.KnownTasks[1]), "c");
    // The names saved are those in the last argument, not s.KnownTasks, so item1 turns from "a"
    // into "x".
    WriteTaskSettings(doc.get(), s, {u"x"});
    // ShowTasks was read as 1 and is saved as 0. The default of -1 tells a written 0 from a key
    // that is gone.
    EXPECT_EQ(TIniFile::ReadInteger(doc.get(), u"Main", u"ShowTasks", -1), 0);
    EXPECT_EQ(A(TIniFile::ReadString(doc.get(), u"TaskList", u"item1", u"")), "x");
    EXPECT_EQ(A(TIniFile::ReadString(doc.get(), u"TaskList", u"item3", u"")), "c");  // beyond the list: kept
  }
}

// ---- the real program ----

struct TLimits {
  // Counts for each file by itself, not for their sum, so a small task file can still be saved
  // when a large output cannot.
  long FileSize = 0;        // bytes, 0: none
  // Without this a test run as root could open a file of mode 0, and the "Permission denied" case
  // would not arise.
  bool NoDacRead = false;   // root reads every file otherwise
};

// The clips are made once for the suite, while each test gets its own Home. The child finds its
// settings, data and temporary files below that Home through its environment, so tests do not see
// each other's tasks. The usual path is WriteTask, then RunList, then checks on the files left
// behind and on the program's messages.
class HeadlessTaskList : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Clips = testsupport::MakeTempDir("tasklist-clips");
    // 50 frames at 25 a second make 2 s, enough for a quick run. The long clip's 300 frames make
    // 12 s, which leaves time to act while it is being encoded.
    ClipA = cf::MakeToneClip(Clips, "a", 640, 360, 50, 25);
    ClipLong = cf::MakeToneClip(Clips, "long", 640, 360, 300, 25, true);
  }
  void SetUp() override {
    // The skip returns before Home is set, and the test body does not run.
    if (ClipA.empty() || ClipLong.empty()) GTEST_SKIP() << "no clips";
    Home = testsupport::MakeTempDir("tasklist-home");
    // Has to agree with the XDG_CONFIG_HOME that Start passes: the tests read and write here what
    // the child keeps there.
    Data = Home + "/.config/Reeltune";
    Out = Home + "/out";
    fs::create_directories(Out);
  }

  static std::string Program(const char* name) {
    const std::string main = REELTUNE_PROGRAM;
    // Keeps the folder with its slash and puts the other name behind it: "/b/reeltune" gives
    // "/b/reeltune-task". Without a slash rfind returns npos, adding 1 wraps to 0, and the bare
    // name is left.
    return main.substr(0, main.rfind('/') + 1) + name;
  }

  pid_t Start(const std::vector<std::string>& args, const std::string& errFile, const TLimits& limits = {}) {
    std::vector<std::string> env{"HOME=" + Home, "XDG_CONFIG_HOME=" + Home + "/.config",
                                 "XDG_DATA_HOME=" + Home + "/.local/share", "REELTUNE_DISPLAY=headless",
                                 "PATH=/usr/bin:/bin", "TMPDIR=" + Home};
    // Passed on by name, since the list above holds none of the test run's other variables.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
    // The limits are captured by value and set in the child, so the test process can go on writing
    // files of any size. Ignored signals and resource limits outlast exec and so reach the real
    // program.
    return programfix::Spawn(args, env, errFile, [limits] {
      if (limits.FileSize > 0) {
        // A full disk: writes beyond the limit fail with EFBIG once the
        // signal that would end the process is ignored.
        signal(SIGXFSZ, SIG_IGN);
        rlimit r{static_cast<rlim_t>(limits.FileSize), static_cast<rlim_t>(limits.FileSize)};
        setrlimit(RLIMIT_FSIZE, &r);
      }
      if (limits.NoDacRead) {
        // The bounding set takes effect at exec, when root's capabilities are worked out anew
        // without these two. An ordinary user cannot drop them, but is held by the mode bits
        // anyway.
        prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
        prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
      }
    });
  }
  static int Wait(pid_t pid) { return programfix::WaitExit(pid); }

  // Writes a task as convert.sh does; its folder.
  std::string WriteTask(const std::string& clip, const std::string& output, const std::vector<std::string>& size = {}) {
    std::vector<std::string> args{Program("reeltune-task"), clip, output, "23"};
    args.insert(args.end(), size.begin(), size.end());
    const std::string log = Home + "/write.txt";
    EXPECT_EQ(Wait(Start(args, log)), 0) << testsupport::ReadFile(log);
    std::string name = testsupport::ReadFile(log);
    const size_t brace = name.find('{');
    // The tool prints the name of the folder it made. A name is 38 characters long: 36 of
    // hexadecimal digits and hyphens, and the two braces.
    name = brace == std::string::npos ? std::string() : name.substr(brace, 38);
    return Data + "/TaksList/" + name;
  }

  struct TRun {
    int Code = -1;
    std::string Err;
  };
  // Blocks until the program ends by itself. A test that holds an editor lock or wants to kill the
  // run must use Start instead, because the list goes on waiting for a held task.
  TRun RunList(const TLimits& limits = {}) {
    const std::string log = Home + "/list.txt";
    TRun r;
    r.Code = Wait(Start({REELTUNE_PROGRAM, "-TaskListMode"}, log, limits));
    r.Err = testsupport::ReadFile(log);
    return r;
  }

  // Returns the bare values, separated by commas, such as "h264,1280,720", with the line end and a
  // trailing comma cut off. A missing or broken file gives an empty string, as the error text is
  // thrown away. The file name stands in single quotes, so it may hold spaces but no single quote.
  static std::string Probe(const std::string& file, const std::string& entries, const std::string& stream) {
    std::string cmd = "ffprobe -v error -select_streams " + stream + " -show_entries " + entries +
                      " -of csv=p=0 '" + file + "' 2>/dev/null";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
      char buf[256];
      while (fgets(buf, sizeof buf, f)) out += buf;
      pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
    return out;
  }

  // Loads the task from disk on each call, so it shows what another process has saved by then.
  static TRefPtr<TTaskData> Read(const std::string& folder) { return MakeRef<TTaskData>(U(folder)); }
  static bool Exists(const std::string& f) { return testsupport::FileExists(f); }
  // Asks the program's own function for the name an output has while it is being written, so the
  // tests look for the same file as the encoder.
  static std::string Partial(const std::string& output) { return A(PartialOutputFileName(U(output))); }

  static inline std::string Clips, ClipA, ClipLong;
  std::string Home, Data, Out;
};

TEST_F(HeadlessTaskList, RunsAWrittenTaskAndEnds) {
  const std::string output = Out + "/a 720p.mp4";
  const std::string task = WriteTask(ClipA, output, {"1280", "720"});
  const TRun r = RunList();
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(Probe(output, "stream=codec_name,width,height", "v:0"), "h264,1280,720");
  EXPECT_EQ(Probe(output, "stream=codec_name", "a:0"), "aac");
  // 50 frames at 25 a second are 2.0 s; anything from 1.85 to 2.15 passes.
  EXPECT_NEAR(std::atof(Probe(output, "format=duration", "v:0").c_str()), 2.0, 0.15);
  const std::string saved = testsupport::ReadFile(task + "/TaskData");
  const size_t file1 = saved.find("[file1]");
  ASSERT_NE(file1, std::string::npos) << saved;
  // Searched from "[file1]" on, so a State key in an earlier section cannot satisfy the check.
  EXPECT_NE(saved.find("State=1", file1), std::string::npos) << saved;
  auto done = Read(task);
  EXPECT_EQ(done->GetState(), tsFinished);
  EXPECT_GT(done->FPS, 0);
  EXPECT_GT(done->TimeElapsed, 0);
  EXPECT_FALSE(Exists(Data + "/task.run"));
  EXPECT_FALSE(Exists(Partial(output)));
  const std::string settings = testsupport::ReadFile(Data + "/TaskSettings.ini");
  EXPECT_NE(settings.find("item1=" + task.substr(task.rfind('/') + 1)), std::string::npos) << settings;
  // A second start finds nothing waiting and ends at once, the output kept.
  EXPECT_EQ(RunList().Code, 0);
  EXPECT_EQ(Probe(output, "stream=width", "v:0"), "1280");
}

TEST_F(HeadlessTaskList, BadTasksFailWithAReasonAndTheOthersStillRun) {
  const std::string good = Out + "/good.mp4";
  WriteTask(ClipA, good);
  // A task file of garbage, one of nothing, a deleted source and one that
  // exists but cannot be read.
  fs::create_directories(Data + "/TaksList/{00000000-0000-0000-0000-00000000000A}");
  // The length of 14 keeps the zero byte in the third place and all that follows it.
  testsupport::WriteFile(Data + "/TaksList/{00000000-0000-0000-0000-00000000000A}/TaskData",
                         std::string("\xff\xfe\0garbage[[[\x01", 14));
  fs::create_directories(Data + "/TaksList/{00000000-0000-0000-0000-00000000000B}");
  testsupport::WriteFile(Data + "/TaksList/{00000000-0000-0000-0000-00000000000B}/TaskData", "");
  const std::string gone = Home + "/gone.mp4", locked = Home + "/locked.mp4";
  fs::copy_file(ClipA, gone);
  fs::copy_file(ClipA, locked);
  const std::string goneTask = WriteTask(gone, Out + "/gone.out.mp4");
  const std::string lockedTask = WriteTask(locked, Out + "/locked.out.mp4");
  // The sources are spoilt only after both tasks are written, so reeltune-task succeeds and the
  // failure comes up in the list's run.
  fs::remove(gone);
  chmod(locked.c_str(), 0);
  TLimits limits;
  limits.NoDacRead = true;
  const TRun r = RunList(limits);
  // One failed task is enough for exit code 1, even though the good task was converted in the same
  // run.
  EXPECT_EQ(r.Code, 1) << r.Err;
  EXPECT_EQ(Probe(good, "stream=codec_name", "v:0"), "h264") << r.Err;
  EXPECT_EQ(Read(goneTask)->GetState(), tsFailed);
  EXPECT_EQ(Read(lockedTask)->GetState(), tsFailed);
  EXPECT_NE(r.Err.find("cannot read the source file " + gone + ": No such file or directory"), std::string::npos)
      << r.Err;
  EXPECT_NE(r.Err.find("cannot read the source file " + locked + ": Permission denied"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("{00000000-0000-0000-0000-00000000000A} failed: its task file"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("{00000000-0000-0000-0000-00000000000B} failed: its task file"), std::string::npos) << r.Err;
  EXPECT_FALSE(Exists(Out + "/gone.out.mp4"));
  EXPECT_FALSE(Exists(Out + "/locked.out.mp4"));
  // A corrupt settings file reads as the defaults: a new task runs.
  fs::remove_all(Data + "/TaksList/{00000000-0000-0000-0000-00000000000A}");
  fs::remove_all(Data + "/TaksList/{00000000-0000-0000-0000-00000000000B}");
  // The length of 15 keeps the two leading zero bytes. The text ends in "Paused=" with no value,
  // which must count as not paused or the new task would not start.
  testsupport::WriteFile(Data + "/TaskSettings.ini", std::string("\0\0[Main\nPaused=", 15));
  WriteTask(ClipA, Out + "/after.mp4");
  EXPECT_EQ(RunList().Code, 0);
  EXPECT_TRUE(Exists(Out + "/after.mp4"));
}

TEST_F(HeadlessTaskList, ATaskHeldByItsEditorWaitsUntilTheEditorEnds) {
  const std::string edited = Out + "/edited.mp4", other = Out + "/other.mp4";
  const std::string task = WriteTask(ClipA, edited);
  WriteTask(ClipA, other);
  // O_CLOEXEC matters: a flock belongs to the open file, so a copy of the descriptor inherited by
  // the list would keep the lock after the close below, and the task would go on waiting.
  const int lock = open((task + "/TaskEdit").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const std::string log = Home + "/list.txt";
  const pid_t list = Start({REELTUNE_PROGRAM, "-TaskListMode"}, log);
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!Exists(other) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  // An output gets its final name when it is complete, so its existence means the other task's
  // encoding is over.
  ASSERT_TRUE(Exists(other)) << testsupport::ReadFile(log);
  // The other task is done; the edited one has not started while held.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Read(task)->GetState(), tsWaiting);
  EXPECT_FALSE(Exists(edited));
  EXPECT_FALSE(Exists(Partial(edited)));
  EXPECT_EQ(kill(list, 0), 0) << "the list ended while a task waited";
  // This is the only descriptor, so closing it drops the lock, as the end of an editor process
  // would. The running list must notice by itself, convert the task and then end with 0.
  close(lock);
  EXPECT_EQ(Wait(list), 0) << testsupport::ReadFile(log);
  EXPECT_EQ(Read(task)->GetState(), tsFinished);
  EXPECT_TRUE(Exists(edited));
}

TEST_F(HeadlessTaskList, AFullDiskFailsTheUnitAndKeepsTheLastGoodFiles) {
  // At 16000 bytes the video is cut off but the task file can be saved with its failure. At 100
  // bytes the task file cannot be written either, so the failure shows in the exit code and the
  // messages alone.
  const struct {
    const char* what;
    long limit;
    bool stateSaved;  // the small task file still fits
  } cases[] = {{"the output does not fit", 16000, true}, {"nothing fits", 100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string output = Out + "/full" + std::to_string(c.limit) + ".mp4";
    const std::string task = WriteTask(ClipA, output, {"1280", "720"});
    // Written between the task and the run, so the file has known contents that the second case
    // can compare byte by byte.
    testsupport::WriteFile(Data + "/TaskSettings.ini", "[Main]\nPaused=0\nTaskListWidth=300\n");
    const std::string settingsBefore = testsupport::ReadFile(Data + "/TaskSettings.ini");
    const std::string dataBefore = testsupport::ReadFile(task + "/TaskData");
    TLimits limits;
    limits.FileSize = c.limit;
    const TRun r = RunList(limits);
    EXPECT_EQ(r.Code, 1) << r.Err;
    EXPECT_FALSE(Exists(output));
    EXPECT_FALSE(Exists(Partial(output)));
    EXPECT_NE(r.Err.find("failed"), std::string::npos) << r.Err;
    if (c.stateSaved) {
      EXPECT_EQ(Read(task)->GetState(), tsFailed);
      EXPECT_NE(r.Err.find("disk full while writing " + output), std::string::npos) << r.Err;
    } else {
      // A save that does not fit must leave the old file whole, not cut it to 100 bytes. The task
      // therefore still reads as it did before the run.
      EXPECT_EQ(testsupport::ReadFile(task + "/TaskData"), dataBefore);
      EXPECT_EQ(testsupport::ReadFile(Data + "/TaskSettings.ini"), settingsBefore);
    }
    // Leaves the next case with its own task alone, so its exit code and messages come from that
    // one.
    fs::remove_all(task);
  }
}

TEST_F(HeadlessTaskList, AKilledRunLeavesNoFinishedLookingOutputAndRunsAgain) {
  const std::string output = Out + "/killed.mp4";
  const std::string task = WriteTask(ClipLong, output, {"1280", "720"});
  const std::string log = Home + "/list.txt";
  const pid_t list = Start({REELTUNE_PROGRAM, "-TaskListMode"}, log);
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // Gives 0 while the partial file does not exist, which covers both the time before encoding
  // starts and the time after the file has been renamed or removed.
  auto size = [&] {
    struct stat st {};
    return stat(Partial(output).c_str(), &st) == 0 ? st.st_size : 0;
  };
  while (size() < 20000 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // The loop waits for 20000 bytes so that the kill lands in the middle of the encoding. A size of
  // 0 here means that the encoding did not start in time or was already over.
  ASSERT_GT(size(), 0) << testsupport::ReadFile(log);
  // SIGKILL cannot be caught, so the program gets no chance to tidy up or save a state.
  ASSERT_EQ(kill(list, SIGKILL), 0);
  // The exit code is of no interest here, but the process must be gone before its files are
  // examined.
  Wait(list);
  EXPECT_FALSE(Exists(output));
  // The broken run has left no state in the task file, and that is what lets the next run take the
  // task up again.
  EXPECT_EQ(Read(task)->GetState(), tsWaiting);
  ASSERT_EQ(LoadTaskFolder(U(Data + "/TaksList")).size(), 1u);
  const TRun again = RunList();
  EXPECT_EQ(again.Code, 0) << again.Err;
  EXPECT_EQ(Read(task)->GetState(), tsFinished);
  // All 300 frames show that the clip was encoded from its start, not continued from the partial
  // file.
  EXPECT_EQ(Probe(output, "stream=width,height,nb_frames", "v:0"), "1280,720,300");
  EXPECT_FALSE(Exists(Partial(output)));
}

// The queue in this process, stepped by hand, while its unit runs.
class TaskQueueRun : public HeadlessTaskList {
 protected:
  static void SetUpTestSuite() {
    // The clips are statics of the base class, so this suite makes a new set and stores it in the
    // same variables.
    HeadlessTaskList::SetUpTestSuite();
    // Static, so the pointers handed to InitEncoderRole stay valid after this function returns.
    static const char* argv[] = {"app_tests"};
    Loaded = InitEncoderRole(1, argv);
  }
  static void TearDownTestSuite() { DoneEncoderRole(); }
  void SetUp() override {
    HeadlessTaskList::SetUp();
    if (!Loaded) GTEST_SKIP() << "no FFmpeg";
  }
  // Steps the queue until the condition holds (a generous deadline).
  bool StepUntil(TTaskQueue* queue, const std::function<bool()>& done) {
    // The condition is tested before each step, so no step follows once it holds. It also wins
    // over a failure: waiting for the queue to stop running returns true for a failed unit too,
    // and callers must check the task's state afterwards. A failure while the condition is still
    // false ends the wait at once.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline || queue->AnyFailed()) return false;
      queue->Tick();
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // Works on the same Data folder that WriteTask fills through reeltune-task, so those tasks show
  // up in this process's queue.
  TRefPtr<TTaskQueue> NewQueue() { return MakeRef<TTaskQueue>(U(Data), U(Program("PresetList"))); }
  static inline bool Loaded = false;
};

TEST_F(TaskQueueRun, AnEditWhileTheUnitRunsIsKeptWhenItsStateIsSaved) {
  const std::string output = Out + "/edited-while-running.mp4";
  const std::string task = WriteTask(ClipLong, output, {"640", "360"});
  auto queue = NewQueue();
  ASSERT_TRUE(StepUntil(queue.get(), [&] { return queue->Running(); }));
  // Another process (an editor) saves the task meanwhile, as it saves:
  // a new file renamed over the old one.
  std::string text = testsupport::ReadFile(task + "/TaskData");
  const size_t file1 = text.find("[file1]");
  ASSERT_NE(file1, std::string::npos);
  // "[file1]" has 7 characters, so the note becomes the first line of that section. The queue
  // saves the unit's state in the same section, so writing back its older copy would lose the
  // note.
  text.insert(file1 + 7, "\r\nNote=kept");
  testsupport::WriteFile(task + "/TaskData.new", text);
  // The rename swaps the file in one step, so the queue reads either the old text or the new one,
  // not a half-written file.
  ASSERT_EQ(std::rename((task + "/TaskData.new").c_str(), (task + "/TaskData").c_str()), 0);
  ASSERT_TRUE(StepUntil(queue.get(), [&] { return !queue->Running(); }));
  const std::string saved = testsupport::ReadFile(task + "/TaskData");
  EXPECT_NE(saved.find("Note=kept"), std::string::npos) << saved;
  EXPECT_EQ(Read(task)->GetState(), tsFinished);
  EXPECT_TRUE(Exists(output));
}

TEST_F(TaskQueueRun, RemovingTheRunningTaskStopsItAndDeletesOnlyItsFolder) {
  const std::string output = Out + "/removed.mp4";
  const std::string task = WriteTask(ClipLong, output, {"1280", "720"});
  const std::string outside = Home + "/outside.txt";
  testsupport::WriteFile(outside, "not the task's");
  fs::create_symlink(outside, task + "/link");
  // This link leads to Home, which holds the task list and the output folder. A removal that
  // followed it would delete far more than the task.
  fs::create_directory_symlink(Home, task + "/home");
  auto queue = NewQueue();
  ASSERT_TRUE(StepUntil(queue.get(), [&] { return queue->Running(); }));
  const String name = U(task.substr(task.rfind('/') + 1));
  // A name that leads out of the list folder is refused, and the running task is left alone.
  EXPECT_FALSE(queue->RemoveTask(u"../" + name));
  EXPECT_TRUE(queue->RemoveTask(name));
  // Checked without a Tick in between: RemoveTask must have stopped the unit by the time it
  // returns.
  EXPECT_FALSE(queue->Running());
  EXPECT_FALSE(fs::exists(task));
  EXPECT_EQ(testsupport::ReadFile(outside), "not the task's");
  EXPECT_FALSE(Exists(output));
  EXPECT_FALSE(Exists(Partial(output)));
  // One more step shows that the removed task is not started again from what the queue remembers.
  queue->Tick();
  EXPECT_FALSE(queue->Running());
}

// Started, the queue is stepped by the application's events, not only by
// its poll: with a poll far longer than the test, the waiting task starts
// with the first events handled, and each unit is finished, the next one
// started and the list found idle because the encoder's end woke it.
TEST_F(TaskQueueRun, TheStartAndTheEncodersEndStepTheQueueWithoutItsPoll) {
  TApplication* app = Application();
  ASSERT_NE(app, nullptr);
  const std::string first = Out + "/first.mp4", second = Out + "/second.mp4";
  const std::string a = WriteTask(ClipA, first, {"640", "360"});
  const std::string b = WriteTask(ClipA, second, {"640", "360"});
  auto queue = NewQueue();
  // An hour, against a deadline of two minutes below, so no step in this test can come from the
  // poll.
  queue->PollMs = 3600 * 1000;
  std::vector<std::string> done;
  bool idle = false;
  // Both handlers are set before Start, so no finished unit can go unrecorded.
  queue->OnUnitDone = [&](const String& name, bool ok) { done.push_back(A(name) + (ok ? " ok" : " failed")); };
  queue->OnIdle = [&] { idle = true; };
  queue->Start();
  EXPECT_FALSE(queue->Running());  // the step comes from the event queue, not from inside Start
  app->HandleMessages();
  EXPECT_TRUE(queue->Running());
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // Tick is not called here; handling the application's events has to carry the queue through both
  // tasks. The wait has a limit so that the deadline is checked even when no event comes.
  while (!idle && std::chrono::steady_clock::now() < deadline) {
    app->WaitForMessages(50);
    app->HandleMessages();
  }
  EXPECT_TRUE(idle);
  EXPECT_FALSE(queue->Running());
  const std::string nameA = a.substr(a.rfind('/') + 1), nameB = b.substr(b.rfind('/') + 1);
  // Two entries, with both names found among them, mean that each unit reported exactly once.
  // Which task came first is left open.
  EXPECT_EQ(done.size(), 2u);
  for (const std::string& name : {nameA, nameB})
    EXPECT_NE(std::find(done.begin(), done.end(), name + " ok"), done.end()) << name;
  EXPECT_EQ(Read(a)->GetState(), tsFinished);
  EXPECT_EQ(Read(b)->GetState(), tsFinished);
  EXPECT_TRUE(Exists(first));
  EXPECT_TRUE(Exists(second));
}

TEST(TaskEditCommand, TheNameIsOneArgumentAndNoShellReadsIt) {
  // The result is a list of arguments, so the path with a space stays one element and needs no
  // quotes.
  EXPECT_EQ(TTaskQueue::EditTaskCommand(u"/opt/a b/reeltune", u"{0123ABCD-89AB-CDEF-0123-456789ABCDEF}"),
            (std::vector<std::string>{"/opt/a b/reeltune", "-TaskEdit", "{0123ABCD-89AB-CDEF-0123-456789ABCDEF}"}));
  // The new-task button: the converter opens empty.
  EXPECT_EQ(TTaskQueue::EditTaskCommand(u"/opt/reeltune", u""), (std::vector<std::string>{"/opt/reeltune"}));
}

}  // namespace
