// Conversion tasks: "TaskData" as the task list reads and rewrites it, the
// writer of new tasks, and a whole task from generated clips through the
// shipped preset package, the stored string and the encoder into files that
// ffprobe reads back. Bad task files and names end in clear errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "app/VCEncoderRole.h"
#include "app/VCEncoderSettings.h"
#include "app/VCEncoderTask.h"
#include "app/VCTaskData.h"
#include "app/VCTaskWriter.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "export/form/EncoderParams.h"
#include "export/presets/tqVideoPreset.h"
#include "tests/app/ConversionFixtures.h"
#include "tests/support/TestSupport.h"

namespace cf = conversionfixture;

namespace {

// SetUp of TaskRoad writes this text as encoder-hd.ini. The h264 and aac that ExpectVideo wants,
// and the .mp4 names of the outputs, go with CodecV, CodecA and Ext here, so a change to one side
// needs the other.
const char* const WriterHdIni =
    "[main]\nCodecV=libx264\nCodecA=aac\nVidCmdLine=-preset veryfast\nQualityRange=34,20\nExt=mp4\n"
    "FPS=24,25,30\n[Defaults]\nSampleRate=44100\n";

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

// The folder's names, sorted, for "nothing else was touched".
std::string Listing(const std::string& dir) {
  std::string out;
  // The path goes between single quotes for the shell, so it must not contain one itself. Names
  // are listed down through subfolders and with dot files, but without sizes or contents. A folder
  // that doesn't exist gives an empty string, because the error text is dropped.
  const std::string cmd = "ls -AR '" + dir + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  // A line longer than the buffer arrives in several pieces; since each piece is appended as it
  // comes, the text is still whole.
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

using cf::Probe;

std::string ProgramFolder() {
#ifdef REELTUNE_PROGRAM
  // The macro holds the program's path and the text before its last slash is kept:
  // "/build/bin/app" would give "/build/bin". Without the macro the result is empty, TaskRoad
  // looks for its package in "/PresetList", and its tests are skipped if none is there.
  const std::string p = REELTUNE_PROGRAM;
  return p.substr(0, p.rfind('/'));
#else
  return std::string();
#endif
}

class TaskDataFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own folder. The last part of the path matters, because the task takes its
    // Name from it and the tests compare that with "{TASK}".
    Folder = testsupport::MakeTempDir("task") + "/{TASK}";
    ForceDirectories(U(Folder));
  }
  void Write(const std::string& text) { testsupport::WriteFile(Folder + "/TaskData", text); }
  std::string Folder;
};

TEST_F(TaskDataFile, KeysReadWithTheirDefaults) {
  // The output is the third field of Params, counted between bars: "p|0|o.mp4|" gives "o.mp4",
  // while "a|b" has no third field and gives an empty name. An output1 key wins over that field.
  // For the mode, "x" and 256 both read as 1; 256 has a zero low byte, so a value cut to eight
  // bits before the test would wrongly read as 0.
  struct Case {
    const char* text;
    int mode;
    const char* preset;
    const char* output;
  } cases[] = {
      {"", 0, "Default", ""},
      {"PresetMode=x\nParams=p|0|o.mp4|\n", 1, "Default", "o.mp4"},
      {"PresetMode=1\nPresetName=Main\nParams=p|0|o.mp4\noutput1=own.mp4\nitem1=/none\n", 1, "Main", "own.mp4"},
      {"Params=a|b\n", 0, "Default", ""},
      {"PresetMode=256\n", 1, "Default", ""},
  };
  for (const Case& c : cases) {
    Write(c.text);
    auto task = MakeRef<TTaskData>(U(Folder));
    EXPECT_EQ(task->PresetMode, c.mode) << c.text;
    EXPECT_EQ(A(task->PresetName), c.preset) << c.text;
    // Even an empty file must give one output entry, with an empty name. The check stops the test
    // here because the next line reads index 0.
    ASSERT_EQ(task->Outputs.size(), 1u) << c.text;
    EXPECT_EQ(A(task->Outputs[0]), c.output) << c.text;
    EXPECT_EQ(A(task->Name), "{TASK}");
  }
}

TEST_F(TaskDataFile, UnitStatesMakeTheTaskState) {
  // In mode 1 each item is a unit: one failed unit makes the task failed even beside a waiting
  // one, and finished needs all units finished. In mode 0 the three items are a single unit, so
  // only [file1] counts and "1", "0", "2" is a finished task.
  struct Case {
    int mode;
    const char* states[3];
    int units;
    int state;
  } cases[] = {
      {1, {"1", "0", "2"}, 3, tsFailed},  {1, {"1", "1", "1"}, 3, tsFinished}, {1, {"1", "0", "0"}, 3, tsWaiting},
      {1, {"1", "", "x"}, 3, tsWaiting},  {0, {"1", "0", "2"}, 1, tsFinished}, {0, {"", "", ""}, 1, tsWaiting},
  };
  for (const Case& c : cases) {
    std::string text = "PresetMode=" + std::to_string(c.mode) + "\nitem1=/a\nitem2=/b\nitem3=/c\n";
    // An empty state writes no State line at all, so the table covers a missing key as well as an
    // unreadable one ("x"). Both read as waiting.
    for (int k = 0; k < 3; ++k)
      text += "[file" + std::to_string(k + 1) + "]\ntime=5\n" + (*c.states[k] ? std::string("State=") + c.states[k] + "\n" : "");
    Write(text);
    auto task = MakeRef<TTaskData>(U(Folder));
    EXPECT_EQ(task->GetUnitCount(), c.units) << c.mode;
    EXPECT_EQ(task->GetState(), c.state) << c.mode << c.states[0] << c.states[1] << c.states[2];
  }
}

TEST_F(TaskDataFile, TimesAndASaveThatKeepsTheSections) {
  // The times stand in two places on purpose. GetItemTime must take the 1500 from [file1] and not
  // time1=100, and for the second item, whose section has no time, it must turn to the source file
  // and not to time2=200.
  Write("GUID={TASK}\nPresetName=Main\nPresetMode=1\nGlobalAspect=1280x720\nitem1=/gone/a.mov\nitem2=/gone/b.mov\n"
        "Params=p|0|o\noutput1=/o/a.mp4\ntime1=100\noutput2=/o/b.mp4\ntime2=200\n"
        "[file1]\ntime=1500\nobject Size:propitem\n  value=720p\nend\n[file2]\n");
  auto task = MakeRef<TTaskData>(U(Folder));
  EXPECT_EQ(task->GetItemTime(0), 1500);
  EXPECT_EQ(task->GetItemTime(1), 0);  // negative or absent: the source's, 0 when unreadable
  EXPECT_EQ(task->GetItemTime(-1), -1);
  EXPECT_EQ(task->GetItemTime(2), -1);
  // These two are only set in memory. SetItemState is the call that writes the file, and it
  // carries them along with the new state, as the text read back below shows.
  task->FPS = 24.5;
  task->TimeElapsed = 1234;
  ASSERT_TRUE(task->SetItemState(1, tsFinished));
  const std::string saved = testsupport::ReadFile(Folder + "/TaskData");
  // A save drops the GUID and the numbered time keys, but keeps GlobalAspect and the property
  // blocks inside the file sections, which the task needs again when its project is built.
  EXPECT_EQ(saved.find("GUID"), std::string::npos);
  EXPECT_EQ(saved.find("time1"), std::string::npos);
  EXPECT_NE(saved.find("GlobalAspect=1280x720"), std::string::npos);
  EXPECT_NE(saved.find("FPS=24.5"), std::string::npos);
  EXPECT_NE(saved.find("[file1]"), std::string::npos);
  EXPECT_NE(saved.find("value=720p"), std::string::npos);
  // If "item2=" were missing, find would return npos, the largest value, and the comparison would
  // fail as well.
  EXPECT_LT(saved.find("item2="), saved.find("[file1]"));  // keys before sections
  // A second object reads the file afresh, so the checks below see what reached the disk and not
  // what the first object still holds.
  auto again = MakeRef<TTaskData>(U(Folder));
  EXPECT_EQ(again->GetItemState(1), tsFinished);
  EXPECT_EQ(again->GetItemState(0), tsWaiting);
  EXPECT_EQ(A(again->Outputs[1]), "/o/b.mp4");
  EXPECT_EQ(again->TimeElapsed, 1234);
  // No temporary file is left beside it.
  EXPECT_EQ(Listing(Folder).find(".tmp"), std::string::npos);

  // A task file that disappeared is not written again.
  std::remove((Folder + "/TaskData").c_str());
  // The task object is still complete in memory here, yet saving must report false and must not
  // bring the deleted file back.
  EXPECT_FALSE(again->SetItemState(0, tsFailed));
  EXPECT_FALSE(FileExists(U(Folder + "/TaskData")));
}

TEST_F(TaskDataFile, BadTaskFilesGiveClearErrorsAndTouchNothing) {
  // The fixed seed makes the noise the same on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // Each text breaks at another point: 29 bars make thirty empty fields, and the truncated text
  // ends inside the word Params, so that key is absent. The "no params" case names the TaskData
  // file itself as its source, because that file exists and the case then differs from the deleted
  // source.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"random bytes", noise},
      {"truncated mid-key", "PresetMode=1\nPresetName=Main\nitem1=/x/a.mov\nPara"},
      {"thirty fields", "PresetMode=1\nitem1=/x/a.mov\nParams=" + std::string(29, '|') + "\n"},
      {"deleted source", "PresetMode=1\nitem1=" + Folder + "/deleted.mov\nParams=p|0|o.mp4\n"},
      {"no params", "PresetMode=1\nitem1=" + Folder + "/TaskData\n"},
  };
  for (const Case& c : cases) {
    Write(c.text);
    // Taken after the file is written and before the task is read, so that reading and preparing
    // are both covered. The listing shows only names, which is why the contents are compared
    // separately at the end of the loop.
    const std::string before = Listing(Folder);
    auto task = MakeRef<TTaskData>(U(Folder));
    TTaskRun run;
    String error;
    EXPECT_FALSE(PrepareTaskRun(*task, 0, run, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_TRUE(run.WorkFolder.empty()) << c.what;
    EXPECT_EQ(Listing(Folder), before) << c.what;
    EXPECT_EQ(testsupport::ReadFile(Folder + "/TaskData"), c.text) << c.what;
  }
}

// The whole road: clips, the writer, the task list's reading and run
// preparation, and the encoder, with the shipped preset package.
class TaskRoad : public ::testing::Test {
 protected:
  // Runs once for all TaskRoad tests, since making the clips needs the encoder libraries. An early
  // return leaves Ready false, and SetUp then skips each test instead of letting it fail on
  // missing clips.
  static void SetUpTestSuite() {
    static const char* argv[] = {"app_tests"};
    Loaded = InitEncoderRole(1, argv);
    Root = testsupport::MakeTempDir("task-road");
    if (!Loaded) return;
    // The third name carries spaces, single quotes and two-byte UTF-8 letters through the whole
    // road, from the stored string to the output file's name.
    for (const char* name : {"a", "b", "a clip 'quoted' \xC3\xA9t\xC3\xA9"}) {
      // 50 frames at 25 per second make a clip of 2 seconds. ExpectVideo and the trim cases count
      // on these numbers.
      const std::string clip = cf::MakeToneClip(Root, name, 320, 240, 50, 25);
      if (clip.empty()) return;
    }
    // The same clip under the names of two containers.
    std::rename((Root + "/a.mp4").c_str(), (Root + "/a.mov").c_str());
    // The copy comes after the rename, as it reads the new name. Both files now share the stem
    // "a", which makes their converted names clash in OneOutputPerFileWithConvertedNames.
    cf::Run({"/bin/cp", Root + "/a.mov", Root + "/a.avi"});
    Ready = true;
  }
  static void TearDownTestSuite() { DoneEncoderRole(); }

  void SetUp() override {
    // The skip returns from SetUp at once and the test's body is not run, so no test meets a null
    // Preset.
    if (!Ready) GTEST_SKIP() << "no clips";
    PresetFolder = ProgramFolder() + "/PresetList";
    if (!FileExists(U(PresetFolder + "/Main.kivvc"))) GTEST_SKIP() << "no shipped preset package";
    Settings = Root + "/settings";
    ForceDirectories(U(Settings));
    testsupport::WriteFile(Settings + "/encoder-hd.ini", WriterHdIni);
    // Root belongs to the whole suite, so files that earlier tests encoded are still in this
    // folder. A new test should use an output name of its own, or it will find that file already
    // there.
    Out = Root + "/out";
    ForceDirectories(U(Out));
    Preset = TRefPtr<TKIVVideoPreset>::Adopt(LoadPresetPackage(u"Main", U(PresetFolder)));
    ASSERT_TRUE(Preset);
  }

  // In mode 0 the output is the path of one file, in mode 1 it is the folder that receives one
  // file per source. The request holds a plain pointer to Preset, which the fixture keeps alive
  // for the length of the test.
  TTaskWriteRequest Request(uint8_t mode, const std::vector<std::string>& files, const std::string& output) {
    TTaskWriteRequest rq;
    // NamesTheStringCannotCarryAreRefused lists this folder under the same spelling. If the two
    // differed, its listings would be empty before and after, and would agree without proving
    // anything.
    rq.TaskListFolder = U(Root + "/TaksList");
    rq.Preset = Preset.get();
    rq.PresetName = Preset->GetName();
    rq.PresetMode = mode;
    for (const auto& f : files) rq.Files.push_back(U(f));
    rq.EncoderSettingsFolder = U(Settings);
    rq.EncoderSettingsFile = U(Settings + "/EncoderSettings.ini");
    rq.Output = U(output);
    rq.VendorPrefix = String();
    rq.HardwareTest = nullptr;
    return rq;
  }

  // Runs every unit of the written task as the task list does.
  void RunTask(const TTaskWriteResult& written, int width = 320, int height = 240) {
    auto task = MakeRef<TTaskData>(written.TaskFolder, U(PresetFolder));
    for (int32_t k = 0; k < task->GetUnitCount(); ++k) {
      // The order in this loop matters: the encoder works from the string and project file that
      // PrepareTaskRun made, so the run is released only after the encoder has returned, and the
      // state is stored last.
      TTaskRun run;
      String error;
      // A failed ASSERT leaves only this helper, not the test that called it, so checks after
      // RunTask still run and may report further errors.
      ASSERT_TRUE(PrepareTaskRun(*task, k, run, error)) << A(error);
      EXPECT_EQ(A(ExtractFileName(run.ProjectFile)), "project.kiv");
      TEncoderParams p;
      // The stored string is parsed on its own to show that the frame size is already right in it,
      // before the encoder makes use of it.
      ParseEncoderParams(run.Params, p);
      EXPECT_EQ(p.FrameWidth, width);
      EXPECT_EQ(p.FrameHeight, height);
      EXPECT_EQ(RunEncoderTask(run.Params, nullptr), EncoderExitOk) << A(run.Params);
      ReleaseTaskRun(run);
      EXPECT_TRUE(task->SetItemState(k, tsFinished));
    }
    // No slash is added, because the writer returns the task folder with its separator at the end.
    const std::string saved = testsupport::ReadFile(A(written.TaskFolder) + "TaskData");
    const size_t file1 = saved.find("[file1]");
    ASSERT_NE(file1, std::string::npos);
    // Both searches begin at [file1]. Equal positions mean that the first State after it is 1, and
    // not that of a later unit. With no State at all both would be npos and equal too, which the
    // next line rules out.
    EXPECT_EQ(saved.find("State=1", file1), saved.find("State=", file1));  // the first unit's state, on disk
    EXPECT_NE(saved.find("State=1", file1), std::string::npos);
    auto again = MakeRef<TTaskData>(written.TaskFolder, U(PresetFolder));
    EXPECT_EQ(again->GetItemState(0), tsFinished);
    EXPECT_EQ(again->GetState(), tsFinished);
  }

  void ExpectVideo(const std::string& file) {
    EXPECT_EQ(Probe(file, "stream=codec_name,width,height,nb_read_frames", "v:0"), "h264,320,240,50") << file;
    EXPECT_EQ(Probe(file, "stream=codec_name", "a:0"), "aac") << file;
    // When the probe gives no number, atof returns 0 and the check below fails. The duration may
    // be off by 0.15 s, a little under four frames, but the frame count above must match exactly.
    const double seconds = std::atof(Probe(file, "format=duration", "v:0").c_str());
    EXPECT_NEAR(seconds, 2.0, 0.15) << file;
  }

  static inline bool Loaded = false, Ready = false;
  static inline std::string Root;
  std::string PresetFolder, Settings, Out;
  TRefPtr<TKIVVideoPreset> Preset;
};

TEST_F(TaskRoad, OneJoinedFileBecomesOneVideo) {
  const std::string source = Root + "/b.mp4";
  // The request asks for a .mov file; the writer replaces the extension and plans joined.mp4.
  const TTaskWriteResult w = WriteConversionTask(Request(0, {source}, Out + "/joined.mov"));
  ASSERT_TRUE(w.Ok) << A(w.Error);
  EXPECT_EQ(A(w.TaskName).size(), 38u);
  // find_first_of takes its argument as a set of letters, so a single lower-case a to f in the
  // name is enough to fail.
  EXPECT_EQ(A(w.TaskName).find_first_of("abcdef"), std::string::npos);
  ASSERT_EQ(w.Outputs.size(), 1u);
  EXPECT_EQ(A(w.Outputs[0]), Out + "/joined.mp4");
  EXPECT_FALSE(FileExists(w.TaskFolder + u"src.kiv"));
  const std::string data = testsupport::ReadFile(A(w.TaskFolder) + "TaskData");
  // These comparisons fix the order of the keys. A key that is missing on the left side gives npos
  // and fails, so they also show that GUID, item1, output1, Params and time1 were written.
  EXPECT_LT(data.find("GUID="), data.find("PresetName=Main"));
  EXPECT_LT(data.find("item1="), data.find("output1="));
  EXPECT_LT(data.find("output1="), data.find("Params="));
  EXPECT_LT(data.find("Params="), data.find("time1="));
  EXPECT_LT(data.find("time1="), data.find("[file1]"));
  EXPECT_NE(data.find("object Resolution:"), std::string::npos);  // the file's option values
  RunTask(w);
  ExpectVideo(Out + "/joined.mp4");
  // A second task names the same output: the caller is told it exists.
  const TTaskWriteResult second = WriteConversionTask(Request(0, {source}, Out + "/joined.mov"));
  ASSERT_TRUE(second.Ok);
  // This works only after RunTask, when the first task's video is on the disk. An existing output
  // is no error: the writer succeeds, names the file here and leaves the decision to the caller.
  ASSERT_EQ(second.ExistingOutputs.size(), 1u);
  EXPECT_NE(second.TaskName, w.TaskName);
}

TEST_F(TaskRoad, OneOutputPerFileWithConvertedNames) {
  const TTaskWriteResult w =
      WriteConversionTask(Request(1, {Root + "/a.mov", Root + "/a.avi", Root + "/a clip 'quoted' \xC3\xA9t\xC3\xA9.mp4"}, Out));
  ASSERT_TRUE(w.Ok) << A(w.Error);
  ASSERT_EQ(w.Outputs.size(), 3u);
  EXPECT_EQ(A(w.Outputs[0]), Out + "/a.converted.mp4");
  // No video has been encoded yet, so the 2 does not come from a file on the disk. It comes from
  // the clash inside the request, where a.mov and a.avi would both become a.converted.mp4.
  EXPECT_EQ(A(w.Outputs[1]), Out + "/a.converted2.mp4");
  EXPECT_EQ(A(w.Outputs[2]), Out + "/a clip 'quoted' \xC3\xA9t\xC3\xA9.converted.mp4");
  RunTask(w);
  for (const String& out : w.Outputs) ExpectVideo(A(out));
}

// The project the task list builds from a stored task: the file's trim
// and size values of the shipped preset reach the clip and the show's
// length; a task written before the preset had them converts the whole
// file at the source's size.
TEST_F(TaskRoad, TheStoredTrimAndSizeOfTheShippedPresetShapeTheProject) {
  const std::string source = Root + "/b.mp4";
  // Builds the nested block in which a task file stores a trim, with both values in milliseconds.
  auto trim = [](const char* start, const char* length) {
    return std::string("object Trim:propitem\n  object Start:time\n    value=") + start +
           "\n  end\n  object Length:time\n    value=" + length + "\n  end\nend\n";
  };
  struct Case {
    const char* what;
    std::string file1;
    const char* start;  // the clip's "StartVideoTime"
    int64_t length;     // "opt_synchpos1"
    int32_t width, height;
  } cases[] = {
      {"an older task: a size choice only", "object Resolution:enum\n  value=Auto\nend\n", "0", 2000, 320, 240},
      {"no values at all", "", "0", 2000, 320, 240},
      {"a part in the middle", trim("500", "1000") + "object Resolution:Resolution\n  value=160x120\nend\n", "500",
       1000, 160, 120},
      {"a length past the end", trim("1500", "2000"), "1500", 500, 320, 240},
  };
  const std::string folder = Root + "/stored/{TASK}";
  ForceDirectories(U(folder));
  // All cases use one folder, and each overwrites the TaskData and project.kiv of the one before.
  // The clip is 2000 ms long, so a start of 1500 leaves 500 ms and the stored length of 2000 is
  // cut to that. A size of "Auto" keeps the source's 320 x 240.
  for (const Case& c : cases) {
    testsupport::WriteFile(folder + "/TaskData", "PresetName=Main\nPresetMode=0\nitem1=" + source + "\n[file1]\n" + c.file1);
    auto task = MakeRef<TTaskData>(U(folder), U(PresetFolder));
    String error;
    ASSERT_TRUE(task->BuildProject(U(folder + "/project.kiv"), 0, error)) << c.what << ": " << A(error);
    auto project = MakeRef<TIniFile>();
    ASSERT_TRUE(project->LoadFromFile(U(folder + "/project.kiv"))) << c.what;
    // No case expects -1, so a key missing from the project fails here instead of passing as some
    // default.
    EXPECT_EQ(TIniFile::ReadInteger(project.get(), u"Times", u"opt_synchpos1", -1), c.length) << c.what;
    EXPECT_EQ(TIniFile::ReadInteger(project.get(), u"Main", u"opt_scr_width", -1), c.width) << c.what;
    EXPECT_EQ(TIniFile::ReadInteger(project.get(), u"Main", u"opt_scr_height", -1), c.height) << c.what;
    TIniList* container = TIniList::FindObject(TIniFile::FindSection(project.get(), u"Slide1"), u"Container");
    // The clip lies inside the container. When the container is missing the lookup is left out,
    // and the check below reports the case by its name.
    TIniList* clip = container ? TIniList::FindObject(container, u"Clip") : nullptr;
    ASSERT_NE(clip, nullptr) << c.what;
    EXPECT_EQ(A(TIniList::ReadString(clip, u"StartVideoTime", String())), c.start) << c.what;
  }
}

// The whole road with a part of the file: start 520 ms and 1,000 ms long at
// 160 x 120 give 25 frames of that size, the clip's frames 13 to 37.
TEST_F(TaskRoad, ATrimmedFileBecomesAVideoOfThatPartAtTheChosenSize) {
  // The values are set on a clone, so Preset, which the request also carries as the task's preset,
  // stays as it was loaded.
  TRefPtr<TKIVVideoPreset> own = TRefPtr<TKIVVideoPreset>::Adopt(Preset->Clone());
  // The first pair is spelled out to give the list its element type, which the braced pairs after
  // it take over. A colon in a path leads into a nested property.
  for (const auto& [path, value] : {std::pair{u"Trim:Start", u"520"}, {u"Trim:Length", u"1000"}, {u"Resolution", u"160x120"}}) {
    TVCPropItem* item = own->FindPropByPath(path);
    ASSERT_NE(item, nullptr) << A(path);
    item->SetValue(value);
  }
  TTaskWriteRequest rq = Request(0, {Root + "/b.mp4"}, Out + "/part.mp4");
  // One entry for the one source file. It is a plain pointer, so own must live until the writer
  // has returned.
  rq.FilePresets = {own.get()};
  const TTaskWriteResult w = WriteConversionTask(rq);
  ASSERT_TRUE(w.Ok) << A(w.Error);
  const std::string data = testsupport::ReadFile(A(w.TaskFolder) + "TaskData");
  // The stored time is the length of the chosen part, not the 2000 ms of the source.
  EXPECT_NE(data.find("time1=1000"), std::string::npos) << data;
  RunTask(w, 160, 120);
  const std::string output = Out + "/part.mp4";
  EXPECT_EQ(Probe(output, "stream=width,height,nb_read_frames", "v:0"), "160,120,25") << output;
  // The tolerance is a single frame, 40 ms at 25 frames per second.
  EXPECT_NEAR(std::atof(Probe(output, "format=duration", "v:0").c_str()), 1.0, 0.04) << output;
  const auto frames = cf::DecodeRgbFrames(output, 160, 120);
  ASSERT_EQ(frames.size(), 25u);
  // The brightness of a block in the picture tells which source frame it was. At 40 ms a frame,
  // 520 ms is frame 13, and 25 frames from there end at 13 + 25 - 1 = 37.
  EXPECT_EQ(mediafixtures::IndexOfLuma(cf::BlockLuma(frames.front(), 160, 4, 4, 8)), 13);
  EXPECT_EQ(mediafixtures::IndexOfLuma(cf::BlockLuma(frames.back(), 160, 4, 4, 8)), 37);
}

TEST_F(TaskRoad, NamesTheStringCannotCarryAreRefused) {
  const std::string bar = Root + "/a|b.mov";
  // The file really exists, so this source can only be refused for its name. A bar separates the
  // fields of the stored string and would split such a path in two.
  testsupport::WriteFile(bar, "x");
  struct Case {
    const char* what;
    TTaskWriteRequest rq;
  } cases[] = {
      {"source with a bar", Request(1, {bar}, Out)},
      {"output with a bar", Request(0, {Root + "/b.mp4"}, Out + "/x|y.mp4")},
      {"output with a question mark", Request(0, {Root + "/b.mp4"}, Out + "/x?.mp4")},
      {"missing source", Request(1, {Root + "/missing.mov"}, Out)},
      {"no files", Request(1, {}, Out)},
      {"unknown mode", Request(7, {Root + "/b.mp4"}, Out)},
  };
  // Building the requests writes nothing, so this is the state before the first refusal. Each
  // refused request must leave it as it is, with no half-made task folder.
  const std::string before = Listing(Root + "/TaksList");
  for (Case& c : cases) {
    const TTaskWriteResult w = WriteConversionTask(c.rq);
    EXPECT_FALSE(w.Ok) << c.what;
    EXPECT_FALSE(w.Error.empty()) << c.what;
    EXPECT_EQ(Listing(Root + "/TaksList"), before) << c.what;
  }
}

}  // namespace
