// "Convert" in the converter window on the headless window system, with the
// encoder options dialog answered by the test: the task folder and its
// "TaskData" (keys in order, numbering without gaps when a listed file went
// away, the custom size), "src.kiv" only while the dialog is open, the
// stored choices only when confirmed, the task list started by an argument
// vector, a cancelled run leaving no folder; and the road back: a window
// opened on the task shows the same files and values, drops files that
// went away with a message, and a second Convert rewrites the same folder.
// The outputs and unit times of the task file are checked on their own with
// a table of projects.
#include <gtest/gtest.h>
#include <sys/stat.h>


#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/VCProgramData.h"
#include "app/VCTaskData.h"
#include "app/VCTaskWriter.h"
#include "app/VCTranslator.h"
#include "app/converter/KIVVideoConverterFrame.h"
#include "controls/tqDrawFormServices.h"
#include "core/io/zqFileUtils.h"
#include "core/system/zqCommandLine.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "documents/locale/tqLocal.h"
#include "export/form/EncoderParams.h"
#include "surfaces/hostDrawForm.h"
#include "tests/app/ConverterTestRole.h"
#include "tests/app/ProgramFixtures.h"
#include "tests/app/WhenShown.h"
#include "tests/export/PresetFixtures.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/TestSupport.h"
#include "widgets/tqFrameList.h"
#include "widgets/tqFrameMessageBox.h"

namespace {

using namespace videoconverter;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

// A parameter string of 23 fields whose output field is the given one.
String ParamsWithOutput(const std::string& output) {
  // Each field starts as "0", so the joined string has its full count of fields. The numbers below
  // are positions in that string, and field 2 is the one the task document takes its output from.
  std::vector<String> fields(EncoderParamFieldCount, u"0");
  fields[0] = u"/tasks/src.kiv";
  fields[2] = U(output);
  fields[11] = u"aac";
  fields[12] = u"libx264";
  return JoinParamFields(fields);
}

// The top-level keys of a settings text, in file order, up to its first
// section.
std::vector<std::string> TopKeys(const std::string& text) {
  // This reads the raw text instead of loading it as an ini document, because the tests check the
  // order in which the keys stand.
  std::vector<std::string> keys;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline ends at the end of the text. The next start is then one past
    // the size, which ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A search from the back limited to position 0 only asks whether the line starts with the
    // mark. Left in place, the UTF-8 byte order mark would become part of the first key, and
    // "GUID" would not match.
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    // The per-file sections such as [file1] repeat keys of their own, so reading stops at the
    // first one.
    if (!line.empty() && line[0] == '[') break;
    // The first equals sign divides key and value, so "output1=/out/a=b.mp4" still gives
    // "output1". Lines without one are passed over.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) keys.push_back(line.substr(0, eq));
  }
  return keys;
}

// ---- the task file of one confirmed run ----

TEST(TaskDataDocument, OutputsAndTimesOfEachMode) {
  // Mode 1 gives an output and a time for each file, mode 0 one output and one time for the joined
  // files. The count of expected outputs therefore follows the mode, not only the files.
  const struct Case {
    const char* what;
    uint8_t mode;
    std::vector<std::string> files;
    // Positions are running ends on the project's time line, not lengths. An empty list leaves the
    // project without these keys.
    std::vector<int> synchPos;  // opt_synchpos1, 2, ... of the project
    // With several files in mode 1 this is a folder, with or without a closing slash, and the
    // names are built from the sources and ext. With one file, or in mode 0, it is the complete
    // output name and ext is not used: "/out/chosen.mkv" stays mkv although ext is mp4.
    std::string field2, ext;
    // Built names are numbered from the second use of a base name, whatever folder or extension
    // the source had: /v/a.mov, /w/a.mov and /x/a.mkv give a.converted, a.converted2 and
    // a.converted3.
    std::vector<std::string> outputs;
    // In mode 1 a time is the distance from the position before: 4000 and 10000 give 4000 and
    // 6000. Going from 5000 back to 3000 gives 0, not -2000. In mode 0 it is the last position, so
    // 1000, 3000, 6000 give 6000.
    std::vector<std::string> times;
  } cases[] = {
      {"one per file, same base name", 1, {"/v/a.mov", "/v/a.avi"}, {4000, 10000}, "/out/", "mp4",
       {"/out/a.converted.mp4", "/out/a.converted2.mp4"}, {"4000", "6000"}},
      {"three of one base name", 1, {"/v/a.mov", "/w/a.mov", "/x/a.mkv"}, {1, 2, 3}, "/out", "mp4",
       {"/out/a.converted.mp4", "/out/a.converted2.mp4", "/out/a.converted3.mp4"}, {"1", "1", "1"}},
      {"the active file's extension", 1, {"/v/clip.mov", "/v/b.mp4"}, {5, 9}, "/out/", "mkv",
       {"/out/clip.converted.mkv", "/out/b.converted.mkv"}, {"5", "4"}},
      {"one file: the dialog's own name", 1, {"/v/a.mov"}, {7000}, "/out/chosen.mkv", "mp4",
       {"/out/chosen.mkv"}, {"7000"}},
      {"joined: the end of the whole project", 0, {"/v/a.mov", "/v/b.mov", "/v/c.mov"}, {1000, 3000, 6000},
       "/out/joined.mp4", "mp4", {"/out/joined.mp4"}, {"6000"}},
      {"joined without positions", 0, {"/v/a.mov"}, {}, "/out/joined.mp4", "mp4", {"/out/joined.mp4"}, {"0"}},
      {"a position going back counts 0", 1, {"/v/a.mov", "/v/b.mov"}, {5000, 3000}, "/out/", "mp4",
       {"/out/a.converted.mp4", "/out/b.converted.mp4"}, {"5000", "0"}},
      {"a missing position counts 0", 1, {"/v/a.mov", "/v/b.mov"}, {}, "/out/", "mp4",
       {"/out/a.converted.mp4", "/out/b.converted.mp4"}, {"0", "0"}},
  };
  const std::string dir = testsupport::MakeTempDir("taskdata");
  for (const Case& c : cases) {
    // Each case gets a new project, so positions of a longer case can't remain for a shorter one.
    // The keys count from 1 while the vector counts from 0.
    auto project = MakeRef<TIniFile>();
    for (size_t i = 0; i < c.synchPos.size(); ++i)
      TIniFile::WriteInteger(project.get(), u"Times", u"opt_synchpos" + IntToStr(static_cast<int32_t>(i + 1)),
                             c.synchPos[i]);
    TTaskDataFields f;
    f.TaskId = u"{00000000-0000-0000-0000-000000000001}";
    f.PresetName = u"Main";
    f.PresetMode = c.mode;
    f.GlobalAspect = u"1000x500";
    for (const std::string& file : c.files) f.Files.push_back(U(file));
    f.Params = ParamsWithOutput(c.field2);
    f.OutputExt = U(c.ext);
    std::vector<String> outputs;
    String error;
    TRefPtr<TIniFile> doc = MakeTaskDataDocument(f, project.get(), outputs, error);
    // The document comes back null on refusal, and the error text then says why.
    ASSERT_TRUE(doc) << c.what << ": " << A(error);
    std::vector<std::string> got;
    for (const String& o : outputs) got.push_back(A(o));
    EXPECT_EQ(got, c.outputs) << c.what;

    std::vector<std::string> expectedKeys{"GUID", "PresetName", "PresetMode", "GlobalAspect"};
    for (size_t i = 1; i <= c.files.size(); ++i) expectedKeys.push_back("item" + std::to_string(i));
    // Params changes its place with the mode: between output1 and time1 when joined, ahead of all
    // the output and time pairs otherwise. Two files in mode 1 end with Params, output1, time1,
    // output2, time2.
    if (c.mode == 0) {
      expectedKeys.insert(expectedKeys.end(), {"output1", "Params", "time1"});
    } else {
      expectedKeys.push_back("Params");
      for (size_t i = 1; i <= c.files.size(); ++i) {
        expectedKeys.push_back("output" + std::to_string(i));
        expectedKeys.push_back("time" + std::to_string(i));
      }
    }
    // The document goes through a real file because key order and section starts show only in the
    // written text. The next case overwrites the same file.
    ASSERT_TRUE(doc->SaveToFile(U(dir + "/TaskData")));
    const std::string text = ReadFile(dir + "/TaskData");
    EXPECT_EQ(TopKeys(text), expectedKeys) << c.what << "\n" << text;
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      const String n = IntToStr(static_cast<int32_t>(i + 1));
      // The default "-" equals no expected value, so a missing key fails here, even where the
      // expected time is "0".
      EXPECT_EQ(A(TIniList::ReadString(doc.get(), u"output" + n, u"-")), c.outputs[i]) << c.what;
      EXPECT_EQ(A(TIniList::ReadString(doc.get(), u"time" + n, u"-")), c.times[i]) << c.what;
    }
    EXPECT_EQ(A(TIniList::ReadString(doc.get(), u"GlobalAspect", u"-")), "1000x500");
  }
}

// Two files in mode 1 make the output names come from the sources, so the question mark of the
// first would enter an output path. A single file would take the dialog's name and never meet this
// case.
TEST(TaskDataDocument, AnOutputTheStringCannotCarryIsRefused) {
  TTaskDataFields f;
  f.PresetMode = 1;
  f.Files = {u"/v/a?b.mov", u"/v/c.mov"};
  f.Params = ParamsWithOutput("/out/");
  std::vector<String> outputs;
  String error;
  EXPECT_FALSE(MakeTaskDataDocument(f, nullptr, outputs, error));
  EXPECT_NE(A(error).find("?"), std::string::npos) << A(error);
  // The second file has an acceptable name, yet no part of the list is handed back: a refusal
  // covers the whole run.
  EXPECT_TRUE(outputs.empty());
}

// ---- the window ----

class ConverterTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    Program = testsupport::MakeTempDir("prog");
    Data = testsupport::MakeTempDir("data");
    Videos = testsupport::MakeTempDir("videos");
    // Both configuration folders lie in the temporary data folder, which is why the tests find the
    // task folders and EncoderSettings.ini under Data.
    WriteFile(Program + "/Settings.ini", "[Params]\nConfig=" + Data + "\nConfigCommon=" + Data + "/common\n");
    // The text of TaskFilesRemoved is what the edit test looks for in the message box. Change both
    // together.
    WriteFile(Program + "/English.ini", "[Common]\nProgName=Reeltune\n[Messages]\nTaskFilesRemoved=Files are gone\n");
    WriteFile(Program + "/encoder-hd.ini", "[main]\nCodecV=libx264\nCodecA=aac\nExt=mp4\n");
    fs::create_directories(Program + "/PresetList");
    presetfixtures::WritePackage(Program + "/PresetList/Main.kivvc");
    // Plain text is enough for a clip, since the callback given to the window in Open reports size
    // and length. The files only have to exist, and "gone.mov" is left out on purpose.
    for (const char* f : {"a.mov", "a.avi", "b.mp4"}) WriteFile(Videos + "/" + f, "not really a clip");
    Role = std::make_unique<converterfix::TConverterTestRole>(Program);
  }
  void TearDown() override {
    // The window goes before the role it runs under. Close does nothing when the test has already
    // closed its window.
    Close();
    // The hook is global and its lambda holds this fixture, so it must not outlive the test.
    MessageBoxShowHook() = nullptr;
    Role.reset();
  }
  // A window (on a stored task when named) whose dialog and program start
  // the test answers.
  void Open(const String& TaskName = String()) {
    Services = TRefPtr<TFormServices>::Adopt(GetFormServices(0, false));
    ASSERT_TRUE(Services && Services->Control);
    Services->SetBoundsRect(TRect{0, 0, 1400, 960});
    // The probe answers 320x240 with 300 frames for whatever file is asked about, so no decoder
    // has to read the text files.
    Frame = new TMainFrame(Services->Control, TaskName, [](const String&, TVideoParams& P) {
      P.Width = 320;
      P.Height = 240;
      P.FrameCount = 300;
      return true;
    });
    Frame->EncoderOptions = [this](const TEncoderOptionsRequest& R, String& Params) {
      ++Asked;
      // The request is copied, so the tests can check it after CreateTasks has returned.
      Request = R;
      // This has to be looked up while the dialog counts as open, because src.kiv is gone again
      // once CreateTasks returns.
      ProjectWhileAsked = fs::exists(A(R.ProjectFile));
      // The dialog stores its choices into the document on every close.
      TIniFile::WriteString(R.Settings, u"EncoderOptions_HD", u"QualityIdx", u"1");
      // The answer is filled in for a cancelled dialog too. Only the returned value tells the
      // window whether to go on.
      Params = Answer;
      return Confirm;
    };
    // The argument vector is recorded and success reported, so no second program runs during the
    // test.
    Frame->StartProgram = [this](const std::vector<std::string>& Argv) {
      Started.push_back(Argv);
      return true;
    };
    Services->Show();
  }
  // The frame stands on the control of the form services, so it is freed first. The pointer is
  // cleared before the free, which lets TearDown call this again. The fresh application keeps
  // messages of the closed window away from the next Open.
  void Close() {
    if (!Frame) return;
    TRefObject::Free(std::exchange(Frame, nullptr));
    Services.reset();
    testsupport::FreshApplication();
  }
  // The id comes from the open window, so this can't be called after Close. Tests that need the
  // folder later keep the id themselves. The spelling "TaksList" is the folder's real name on disk
  // and must stay as it is.
  std::string TaskFolder() { return Data + "/TaksList/" + A(Frame->GetTaskId()); }
  std::string TaskText() { return ReadFile(TaskFolder() + "/TaskData"); }
  std::string Value(TKIVVideoPreset* Preset, const char16_t* Path) {
    TVCPropItem* p = Preset ? Preset->FindPropByPath(Path) : nullptr;
    // A missing preset or property gives a text that no test expects, so the check fails with a
    // readable value instead of dereferencing null.
    return p ? A(p->GetValue()) : "<none>";
  }
  // Answers the next message boxes with their first button, recording
  // their texts.
  void AnswerMessages() {
    MessageBoxShowHook() = [this](TFrameMessageBox* Box) {
      std::string said;
      for (TFrameCaption* line : Box->Lines) said += A(line->Text) + " ";
      Messages.push_back(said);
      TFrameButton* ok = Box->Buttons.front();
      // The hook gets the box before it can be answered, so the click waits until the box is
      // shown.
      apptest::WhenShown(Box, Watch.get(), [ok] { ok->Click(); });
    };
  }

  std::string Program, Data, Videos;
  std::unique_ptr<converterfix::TConverterTestRole> Role;
  TRefPtr<TFormServices> Services;
  TMainFrame* Frame = nullptr;
  TRefPtr<apptest::TOnShown> Watch = MakeRef<apptest::TOnShown>();
  bool Confirm = true;
  String Answer;
  int32_t Asked = 0;
  TEncoderOptionsRequest Request;
  bool ProjectWhileAsked = false;
  std::vector<std::vector<std::string>> Started;
  std::vector<std::string> Messages;
};

TEST_F(ConverterTasks, AConfirmedConvertWritesTheTaskAndStartsTheTaskList) {
  Open();
  // The missing file stands in the middle, so a.avi must move up from third to second place in
  // item, output and time.
  Frame->AddFiles({U(Videos + "/a.mov"), U(Videos + "/gone.mov"), U(Videos + "/a.avi")});
  // The last entry is the custom size. It is chosen before the two edits are filled, and together
  // they give "1000x500".
  Frame->TopPanel->ShowAspect(Frame->TopPanel->AspectTexts.back());
  Frame->TopPanel->WidthEdit->SetText(u"1000");
  Frame->TopPanel->HeightEdit->SetText(u"500");
  ASSERT_EQ(A(Frame->GetGlobalAspect()), "1000x500");
  Answer = ParamsWithOutput(Data + "/out/");
  // The window has its task id from the start, so the folder's path is known before the run
  // creates it.
  const std::string folder = TaskFolder();
  Frame->CreateTasks();

  ASSERT_EQ(Asked, 1);
  EXPECT_TRUE(ProjectWhileAsked) << "the dialog reads the project from the task folder";
  EXPECT_EQ(A(Request.ProjectFile), folder + "/src.kiv");
  EXPECT_FALSE(fs::exists(folder + "/src.kiv")) << "the project goes once the dialog returned";
  EXPECT_FALSE(Request.SingleOutput);
  ASSERT_EQ(Request.Sources.size(), 2u) << "the file that went away is left out";
  TFrameCaption* status = Frame->BottomPanel->Status(u"Status_FileName");
  ASSERT_TRUE(status);
  EXPECT_NE(A(status->Text).find("gone.mov"), std::string::npos) << "the user sees which: " << A(status->Text);
  EXPECT_EQ(A(Request.DefaultOutputFolder), Videos + "/");

  const std::string text = TaskText();
  EXPECT_EQ(TopKeys(text), (std::vector<std::string>{"GUID", "PresetName", "PresetMode", "GlobalAspect", "item1",
                                                     "item2", "Params", "output1", "time1", "output2", "time2"}))
      << text;
  auto doc = MakeRef<TIniFile>();
  ASSERT_TRUE(doc->LoadFromFile(U(folder + "/TaskData")));
  EXPECT_EQ(A(TIniList::ReadString(doc.get(), u"GUID", u"")), A(Frame->GetTaskId()));
  EXPECT_EQ(A(TIniList::ReadString(doc.get(), u"PresetName", u"")), "Main") << "the package the task list loads";
  EXPECT_EQ(A(TIniList::ReadString(doc.get(), u"PresetMode", u"")), "1");
  EXPECT_EQ(A(TIniList::ReadString(doc.get(), u"GlobalAspect", u"")), "1000x500");
  EXPECT_EQ(A(TIniList::ReadString(doc.get(), u"item2", u"")), Videos + "/a.avi");
  EXPECT_EQ(A(TIniList::ReadString(doc.get(), u"output1", u"")), Data + "/out/a.converted.mp4");
  EXPECT_EQ(A(TIniList::ReadString(doc.get(), u"output2", u"")), Data + "/out/a.converted2.mp4");
  EXPECT_EQ(TIniList::ReadString(doc.get(), u"Params", u""), Answer);
  EXPECT_TRUE(TIniFile::FindSection(doc.get(), u"file1") && TIniFile::FindSection(doc.get(), u"file2"));
  EXPECT_FALSE(TIniFile::FindSection(doc.get(), u"file3"));
  // First and last find differ only if the size occurs at least twice. One place is the
  // GlobalAspect line, so another must lie among the files' values. If it were absent, both would
  // be npos and the check would fail.
  EXPECT_NE(text.find("1000x500"), text.rfind("1000x500")) << "each file's values carry the custom size";

  // The task list reads what was written.
  TRefPtr<TTaskData> task = MakeRef<TTaskData>(U(folder), U(Program + "/PresetList"));
  // Two files in mode 1 make two items and two units of work, read back by the class the task list
  // uses.
  EXPECT_EQ(task->GetItemCount(), 2);
  EXPECT_EQ(task->GetUnitCount(), 2);

  // The test's dialog wrote this choice into the settings document. It reaches the disk here
  // because the run was confirmed; the cancelled run below must leave no such file.
  EXPECT_NE(ReadFile(Data + "/EncoderSettings.ini").find("QualityIdx=1"), std::string::npos);
  ASSERT_EQ(Started.size(), 1u);
  EXPECT_EQ(Started[0], TMainFrame::TaskListCommand(ExeFileName()));
}

TEST_F(ConverterTasks, TheTaskListIsStartedByAnArgumentVector) {
  // A path the shell would split or expand stays one argument.
  const std::vector<std::string> argv = TMainFrame::TaskListCommand(u"/opt/my \"odd\" $(dir)/reeltune");
  EXPECT_EQ(argv, (std::vector<std::string>{"/opt/my \"odd\" $(dir)/reeltune", "-TaskListMode"}));
}

TEST_F(ConverterTasks, JoinedFilesGiveOneOutputAndOneTime) {
  Open();
  Frame->AddFiles({U(Videos + "/a.mov"), U(Videos + "/a.avi"), U(Videos + "/b.mp4")});
  // A new window starts in mode 1, as the confirmed run above shows, so joining has to be chosen.
  Frame->SetPresetMode(0);
  Answer = ParamsWithOutput(Data + "/joined.mp4");
  Frame->CreateTasks();
  ASSERT_EQ(Asked, 1);
  EXPECT_TRUE(Request.SingleOutput);
  // Source names serve to build one output name per file. A joined run has a single name from the
  // dialog and passes none.
  EXPECT_TRUE(Request.Sources.empty());
  const std::string text = TaskText();
  EXPECT_EQ(TopKeys(text), (std::vector<std::string>{"GUID", "PresetName", "PresetMode", "GlobalAspect", "item1",
                                                     "item2", "item3", "output1", "Params", "time1"}))
      << text;
  EXPECT_NE(text.find("output1=" + Data + "/joined.mp4"), std::string::npos) << text;
}

TEST_F(ConverterTasks, ACancelledConvertLeavesNoFolderAndStoresNoChoices) {
  Open();
  Frame->AddFiles({U(Videos + "/a.mov")});
  Confirm = false;
  Frame->CreateTasks();
  ASSERT_EQ(Asked, 1);
  EXPECT_TRUE(ProjectWhileAsked);
  // The folder did exist while the dialog was open, as it held src.kiv, so this shows that it was
  // removed again.
  EXPECT_FALSE(fs::exists(TaskFolder()));
  EXPECT_FALSE(fs::exists(Data + "/EncoderSettings.ini"));
  EXPECT_TRUE(Started.empty());
  // The window keeps its task id: a later Convert uses the same folder.
  const String id = Frame->GetTaskId();
  Confirm = true;
  Answer = ParamsWithOutput(Data + "/one.mp4");
  Frame->CreateTasks();
  EXPECT_EQ(Frame->GetTaskId(), id);
  EXPECT_TRUE(fs::exists(TaskFolder() + "/TaskData"));
  EXPECT_NE(TaskText().find("output1=" + Data + "/one.mp4"), std::string::npos) << "one file: the dialog's name";
}

// Convert, then a window on that task: the same files with their values;
// a file that went away is dropped with a message; a cancelled Convert
// keeps the task, a confirmed one rewrites the same folder.
TEST_F(ConverterTasks, ATaskOpenedForEditingShowsItsFilesAndIsRewrittenInPlace) {
  Open();
  Frame->AddFiles({U(Videos + "/a.mov"), U(Videos + "/a.avi"), U(Videos + "/b.mp4")});
  Frame->SetPresetMode(0);
  // PresetOf counts from 0, so these are the values of a.avi and b.mp4. Once a.mov is gone the two
  // files move to 0 and 1, and their values have to move with them.
  Frame->PresetOf(1)->FindPropByPath(u"Resolution")->SetValue(u"1280x720");
  Frame->PresetOf(2)->FindPropByPath(u"Title")->SetValue(u"Changed");
  Answer = ParamsWithOutput(Data + "/joined.mp4");
  Frame->CreateTasks();
  const String task = Frame->GetTaskId();
  ASSERT_TRUE(fs::exists(TaskFolder() + "/TaskData"));
  Close();

  fs::remove(Videos + "/a.mov");
  // The hook must be in place before Open, because the message about the removed file has already
  // come by the time Open returns.
  AnswerMessages();
  Open(task);
  EXPECT_TRUE(Frame->TaskEdit);
  EXPECT_EQ(Frame->GetTaskId(), task);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("Files are gone"), std::string::npos) << Messages[0];
  ASSERT_EQ(Frame->Files->GetCount(), 2);
  EXPECT_EQ(A(Frame->Files->Get(0)), Videos + "/a.avi");
  EXPECT_EQ(A(Frame->Files->Get(1)), Videos + "/b.mp4");
  EXPECT_EQ(Frame->PresetMode, 0);
  EXPECT_EQ(Value(Frame->PresetOf(0), u"Resolution"), "1280x720");
  // Title here and Resolution of the other file were never changed. They show that one file's edit
  // did not spill over to its neighbour.
  EXPECT_EQ(Value(Frame->PresetOf(0), u"Title"), "Hello");
  EXPECT_EQ(Value(Frame->PresetOf(1), u"Title"), "Changed");
  EXPECT_EQ(Value(Frame->PresetOf(1), u"Resolution"), "Auto");

  Confirm = false;
  // Cancelling removes the folder of a new task, but this one was stored before the window opened,
  // so it has to survive.
  Frame->CreateTasks();
  EXPECT_TRUE(fs::exists(TaskFolder() + "/TaskData")) << "a cancelled edit keeps the task";
  Confirm = true;
  Frame->CreateTasks();
  EXPECT_EQ(Frame->GetTaskId(), task);
  const std::string text = TaskText();
  EXPECT_NE(text.find("item2=" + Videos + "/b.mp4"), std::string::npos) << text;
  // The first run wrote three items. An item3 left here would mean the new task was merged into
  // the old file instead of replacing it.
  EXPECT_EQ(text.find("item3="), std::string::npos) << text;
  // A default directory_iterator is the end mark, so this only asks that the folder is not empty.
  // The count below then shows that there is exactly one task.
  EXPECT_EQ(fs::directory_iterator(Data + "/TaksList") != fs::directory_iterator(), true);
  size_t folders = 0;
  for (const auto& e : fs::directory_iterator(Data + "/TaksList")) folders += e.is_directory();
  EXPECT_EQ(folders, 1u) << "no second task";
}

// The edited task keeps the frame size it was written with: the top bar
// shows it again, and a Convert without touching it writes it once more.
TEST_F(ConverterTasks, ATaskOpenedForEditingShowsItsFrameSizeAndKeepsIt) {
  const struct {
    size_t choice;  // in the bar's list; the last is "Custom"
    // A text here only switches the custom path on. The numbers typed below are fixed, so a row
    // with another size needs those lines changed too.
    const char* custom;
    std::string aspect;
  } cases[] = {{3, "", "1280x720"}, {8, "1000x500", "1000x500"}, {0, "", "Auto"}};
  for (const auto& c : cases) {
    Open();
    Frame->AddFiles({U(Videos + "/a.mov")});
    Frame->TopPanel->ShowAspect(Frame->TopPanel->AspectTexts[c.choice]);
    if (*c.custom) {
      Frame->TopPanel->WidthEdit->SetText(u"1000");
      Frame->TopPanel->HeightEdit->SetText(u"500");
    }
    Answer = ParamsWithOutput(Data + "/out/");
    Frame->CreateTasks();
    const String task = Frame->GetTaskId();
    Close();

    Open(task);
    EXPECT_EQ(A(Frame->GetGlobalAspect()), c.aspect);
    // The size alone is not enough: a stored 1000x500 must bring back the custom entry, while
    // 1280x720 and Auto must return as entries of the list.
    EXPECT_EQ(Frame->TopPanel->CustomChosen(), *c.custom != 0) << c.aspect;
    Frame->CreateTasks();
    EXPECT_NE(TaskText().find("GlobalAspect=" + c.aspect), std::string::npos) << TaskText();
    Close();
    // The window is closed by now, so the path is built from the kept id. Removing the folder lets
    // the next case start without a stored task.
    fs::remove_all(Data + "/TaksList/" + A(task));
  }
}

TEST_F(ConverterTasks, NamesThatAreNoStoredTaskOpenAnEmptyWindow) {
  // This folder has a proper task name but no TaskData in it, which is not enough to count as a
  // stored task.
  fs::create_directories(Data + "/TaksList/{00000000-0000-0000-0000-000000000002}");
  fs::create_directories(Data + "/secret");
  // Seen from TaksList, "../secret" leads to this readable task file, whose clip exists. An empty
  // list therefore shows that the name itself was refused, not that there was nothing to load.
  WriteFile(Data + "/secret/TaskData", "PresetName=Main\nitem1=" + Videos + "/a.mov\n");
  for (const char* name : {"{00000000-0000-0000-0000-000000000002}", "../secret", "{00000000-0000-0000-0000-000000000003}"}) {
    Open(U(name));
    EXPECT_FALSE(Frame->TaskEdit) << name;
    EXPECT_EQ(Frame->Files->GetCount(), 0) << name;
    // The window takes a new id instead of the refused name, so a later Convert can't write to the
    // folder that name points to.
    EXPECT_NE(A(Frame->GetTaskId()), name) << name;
    Close();
  }
}

// What the task file holds is outside input: damage opens the window with
// what is left, and a cancelled Convert of that window never deletes the
// task.
TEST_F(ConverterTasks, ADamagedTaskOpensWithWhatIsLeftAndIsKept) {
  const struct {
    const char* what;
    // The garbage text is built with an explicit length because it holds a zero byte, which would
    // otherwise end the string early.
    std::string text;  // empty: a FIFO in place of the file
    // The files that must still be listed: a missing or unknown preset, or a mode that is no
    // number, costs none of them.
    int32_t files;
  } cases[] = {
      {"garbage", std::string("\xff\xfe\x00[file1\n=\x01item1", 15), 0},
      {"no preset named", "item1=" + Videos + "/a.mov\nitem2=" + Videos + "/b.mp4\n", 2},
      {"an unknown preset and mode", "PresetName=Gone\nPresetMode=x\nitem1=" + Videos + "/a.mov\n", 1},
      {"a FIFO", "", 0},
  };
  int n = 10;
  for (const auto& c : cases) {
    // Each case gets its own id, counting from 11, because the folders stay on disk after their
    // case.
    const String task = U(programfix::TaskIdName(++n));
    const std::string folder = Data + "/TaksList/" + A(task);
    fs::create_directories(folder);
    if (c.text.empty())
      ASSERT_EQ(mkfifo((folder + "/TaskData").c_str(), 0600), 0);
    else
      WriteFile(folder + "/TaskData", c.text);
    Open(task);
    // Even with nothing readable the window stays bound to the task, unlike the folder without
    // TaskData in the test above.
    EXPECT_TRUE(Frame->TaskEdit) << c.what;
    EXPECT_EQ(Frame->Files->GetCount(), c.files) << c.what;
    EXPECT_TRUE(Frame->Preset) << c.what << ": the window keeps a preset";
    Confirm = false;
    Frame->CreateTasks();
    EXPECT_TRUE(fs::exists(folder)) << c.what;
    Close();
  }
}

}  // namespace
