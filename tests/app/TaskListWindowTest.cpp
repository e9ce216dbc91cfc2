// The task-list window on the headless window system over a real queue:
// the question before a finished task runs again, what Start does to its
// units, the list following the folder and the queue, pause and a task that
// arrives while paused, the buttons by the shown task's state, removing a
// task and the settings the window leaves in "TaskSettings.ini".
#include <gtest/gtest.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/tasklist/VCTaskListWindow.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "host/window/HostWindow.h"
#include "tests/app/ProgramFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/ToolkitScope.h"

namespace {

namespace fs = std::filesystem;

// Toolkit strings are compared as UTF-8 std::string in these tests, so expected values can be
// plain literals and failures print readably.
String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

// The outputs go in with full paths but only file names are expected back. Six outputs give five
// names, each followed by a break, and then the dots; exactly five give neither dots nor a break
// after the last name.
TEST(TaskOverwriteQuestion, FiveNamesAtMostThenDotsElseNoTrailingBreak) {
  const std::string head = "?Output video file already exists. Do you want to overwrite this file(-s)?\r\n\r\n";
  const struct {
    int count;
    std::string tail;
  } cases[] = {
      {6, "o1.mp4\r\no2.mp4\r\no3.mp4\r\no4.mp4\r\no5.mp4\r\n..."},
      {5, "o1.mp4\r\no2.mp4\r\no3.mp4\r\no4.mp4\r\no5.mp4"},
      {3, "o1.mp4\r\no2.mp4\r\no3.mp4"},
      {1, "o1.mp4"},
  };
  for (const auto& c : cases) {
    std::vector<String> outputs;
    for (int i = 1; i <= c.count; ++i) outputs.push_back(U("/videos/out/o" + std::to_string(i) + ".mp4"));
    EXPECT_EQ(head + c.tail, A(tasklist::OverwriteQuestion(outputs))) << c.count << " outputs";
  }
}

// Each test writes its tasks and settings into Data first and then calls Open(), which builds the
// queue and the window on that folder. From there Queue->Tick() runs tasks and Window->Poll()
// brings the window up to date, so a test can look at the state between the two. Results are read
// back from the window and, through States() and Setting(), from the files on disk.
class TaskListWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    HostUseHeadless();
    Toolkit = std::make_unique<widgetfix::TToolkitScope>();
    Data = testsupport::MakeTempDir("tasklist-window");
    // The spelling has to match the folder the queue works with, as Open() hands the window
    // Queue->TaskListFolder() and not this path.
    Tasks = Data + "/TaksList";
    Outputs = Data + "/out";
    fs::create_directories(Tasks);
    fs::create_directories(Outputs);
  }
  // The window goes first, while the queue, the toolkit and the fixture members that its Ask
  // callback writes to still exist.
  void TearDown() override {
    Services.reset();
    Queue.reset();
    Toolkit.reset();
  }
  static std::string Name(int n) { return programfix::TaskIdName(n); }
  // A task of units over missing sources (each run fails at once), its file
  // dated mtime seconds into the test's time.
  std::string Task(int n, const std::string& states, time_t mtime = 0, int units = 1) {
    std::string text = "PresetMode=1\n";
    // Unit k of task n reads /missing/clip<n>-<k>.mp4 and writes t<n>-<k>.mp4 under Outputs. A
    // test that wants an output to exist already must create it under exactly that name, such as
    // t1-5.mp4.
    for (int k = 1; k <= units; ++k)
      text += "item" + std::to_string(k) + "=/missing/clip" + std::to_string(n) + "-" + std::to_string(k) + ".mp4\n" +
              "output" + std::to_string(k) + "=" + Outputs + "/t" + std::to_string(n) + "-" + std::to_string(k) + ".mp4\n";
    // Character k-1 of states belongs to unit k: '1' is finished, '2' is failed. Units beyond the
    // end of the string get no State line and count as waiting, so "" makes a wholly waiting task.
    for (int k = 1; k <= units; ++k)
      text += "[file" + std::to_string(k) + "]\ntime=1000\n" +
              (k <= static_cast<int>(states.size()) ? std::string("State=") + states[size_t(k - 1)] + "\n" : "");
    const std::string folder = Tasks + "/" + Name(n);
    fs::create_directories(folder);
    programfix::WriteDatedFile(folder + "/TaskData", text, mtime);
    return folder;
  }
  void Open() {
    Queue = MakeRef<TTaskQueue>(U(Data));
    tasklist::TMainFrame* frame = nullptr;
    Services = TRefPtr<TFormServices>::Adopt(tasklist::OpenTaskListWindow(Queue.get(), Queue->TaskListFolder(), &frame));
    ASSERT_NE(nullptr, frame);
    Window = frame;
    Panel = frame->TaskPanel;
    Panel->Ask = [this](int32_t, const String& text, const String&, const std::vector<String>& buttons, int32_t,
                        int32_t) {
      Asked.push_back(A(text));
      Buttons = buttons;
      return Answer;
    };
  }
  // Names come in list order, so comparing the result checks the sorting as well as the contents.
  std::vector<std::string> Listed(bool visibleOnly = true) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < Window->TaskList->Count(); ++i)
      if (!visibleOnly || Window->TaskList->Item(i)->GetVisible()) names.push_back(A(Window->TaskList->Item(i)->TaskName));
    return names;
  }
  // The folder is loaded into a new TTaskData each time, so this shows what was saved and not what
  // the window holds. The result has one digit per unit: "02" would be a waiting unit and then a
  // failed one.
  std::string States(const std::string& folder) {
    TRefPtr<TTaskData> t = MakeRef<TTaskData>(U(folder));
    std::string s;
    for (int32_t k = 0; k < t->GetUnitCount(); ++k) s += static_cast<char>('0' + t->GetItemState(k));
    return s;
  }
  std::string Setting(const char* section, const char* key) {
    TRefPtr<TIniFile> ini = MakeRef<TIniFile>();
    ini->LoadFromFile(U(Data + "/TaskSettings.ini"));
    return A(TIniFile::ReadString(ini.get(), U(section), U(key), u"<none>"));
  }

  std::unique_ptr<widgetfix::TToolkitScope> Toolkit;
  std::string Data, Tasks, Outputs;
  TRefPtr<TTaskQueue> Queue;
  TRefPtr<TFormServices> Services;
  tasklist::TMainFrame* Window = nullptr;
  tasklist::TFrameTaskPanel* Panel = nullptr;
  std::vector<std::string> Asked;
  std::vector<String> Buttons;
  // The index of the pressed button: 0 continues, 1 cancels. With the default, a question leaves
  // the task alone unless the test chooses otherwise.
  int32_t Answer = 1;
};

}  // namespace

TEST_F(TaskListWindow, ListsFailedWaitingFinishedAndFollowsTheFolder) {
  testsupport::WriteFile(Data + "/TaskSettings.ini", "[Main]\nShowTasks=1\n");
  Task(1, "1", 1);
  Task(2, "", 2);
  Task(3, "2", 3);
  Open();
  // Failed comes first, then waiting, then finished, which here is the reverse of the order in
  // which the tasks were written.
  EXPECT_EQ(Listed(), (std::vector<std::string>{Name(3), Name(2), Name(1)}));
  EXPECT_EQ(Name(3), A(Panel->ShownTask->Name)) << "the first item is shown";
  // A task arrives, another goes: the next look at the folder shows it.
  Task(4, "1", 4);
  fs::remove_all(Tasks + "/" + Name(3));
  Window->Poll();
  EXPECT_EQ(Listed(), (std::vector<std::string>{Name(2), Name(1), Name(4)}));
  // The queue's runs show: task 2 fails (its source is missing).
  Queue->Tick();
  // The run has already changed the file; the list item is checked only after this look.
  Window->Poll();
  EXPECT_EQ("2", States(Tasks + "/" + Name(2)));
  EXPECT_EQ("Skipped", A(Window->TaskList->Item(0)->Progress->LabelText()));
}

TEST_F(TaskListWindow, ButtonsFollowTheShownTasksState) {
  testsupport::WriteFile(Data + "/TaskSettings.ini", "[Main]\nShowTasks=1\n");
  Task(1, "1", 1);
  Task(2, "", 2);
  Task(3, "2", 3);
  Open();
  // play covers both the Play and the Explorer button, and result the status bar: just the
  // finished task 1 has them. Stop and Pause stay hidden in every case because nothing is running.
  const struct {
    int task;
    bool startEnabled, play, stop, pause, result;
  } cases[] = {
      {1, true, true, false, false, true},
      {2, true, false, false, false, false},
      {3, true, false, false, false, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Window->TaskList->SelectByName(U(Name(c.task))));
    ASSERT_EQ(Name(c.task), A(Panel->ShownTask->Name));
    EXPECT_EQ(c.startEnabled, Panel->StartButton->GetEnabled()) << c.task;
    EXPECT_EQ(c.play, Panel->PlayButton->GetVisible()) << c.task;
    EXPECT_EQ(c.play, Panel->ExplorerButton->GetVisible()) << c.task;
    EXPECT_EQ(c.stop, Panel->StopButton->GetVisible()) << c.task;
    EXPECT_EQ(c.pause, Panel->PauseButton->GetVisible()) << c.task;
    EXPECT_EQ(c.result, Panel->StatusBar->GetVisible()) << c.task;
    EXPECT_FALSE(Panel->Viewer->GetVisible()) << c.task << ": no output to preview";
    EXPECT_EQ(!c.result && c.task == 2, Panel->FormHost->GetVisible()) << c.task;
  }
  EXPECT_FALSE(Panel->CloseButton->GetVisible());
  // The finished task's status: no time or speed was stored.
  ASSERT_TRUE(Window->TaskList->SelectByName(U(Name(1))));
  // FindControl is asked by name and the cast checks the type, so a control of another kind ends
  // the test here instead of failing on Text.
  auto* time = dynamic_cast<TFrameCaption*>(Panel->StatusHelper->FindControl(u"TimeElapsed"));
  ASSERT_NE(nullptr, time);
  EXPECT_EQ("?Convert time?: ?Unknown?", A(time->Text));
}

TEST_F(TaskListWindow, StartOnAFinishedTaskAsksOverItsOutputsAndCancelChangesNothing) {
  const std::string folder = Task(1, "111111", 1, 6);
  for (int k = 1; k <= 6; ++k) testsupport::WriteFile(Outputs + "/t1-" + std::to_string(k) + ".mp4", "old");
  Open();
  ASSERT_EQ(Name(1), A(Panel->ShownTask->Name));
  // The whole file is kept, so that any rewrite on Cancel shows, not just a changed state.
  const std::string before = testsupport::ReadFile(folder + "/TaskData");
  Answer = 1;  // Cancel
  EXPECT_FALSE(Panel->StartShownTask());
  ASSERT_EQ(1u, Asked.size());
  EXPECT_NE(std::string::npos, Asked[0].find("t1-5.mp4\r\n...")) << Asked[0];
  EXPECT_EQ(std::string::npos, Asked[0].find("t1-6.mp4"));
  ASSERT_EQ(2u, Buttons.size());
  EXPECT_EQ(before, testsupport::ReadFile(folder + "/TaskData")) << "Cancel leaves the task as it was";
  EXPECT_FALSE(Queue->Running());
  // Three outputs left: three names, no trailing break; Continue reruns.
  for (int k = 4; k <= 6; ++k) fs::remove(Outputs + "/t1-" + std::to_string(k) + ".mp4");
  Answer = 0;
  Panel->StartShownTask();
  ASSERT_EQ(2u, Asked.size());
  // "t1-3.mp4" is 8 characters long; finding it in the last 8 proves that neither a break nor dots
  // follow.
  EXPECT_EQ("t1-3.mp4", Asked[1].substr(Asked[1].size() - 8)) << Asked[1];
  // The sources are missing, so a unit that ran again can no longer be finished; a '1' left over
  // would be a unit the restart skipped.
  EXPECT_EQ(std::string::npos, States(folder).find('1')) << "every unit ran again: " << States(folder);
}

// The units are marked finished but their output files were never created, so there is nothing to
// overwrite.
TEST_F(TaskListWindow, StartOnAFinishedTaskWithoutOutputsRerunsAtOnceWithoutAQuestion) {
  const std::string folder = Task(1, "11", 1, 2);
  Open();
  Panel->StartShownTask();
  EXPECT_TRUE(Asked.empty());
  EXPECT_EQ(std::string::npos, States(folder).find('1')) << States(folder);
}

TEST_F(TaskListWindow, PausedKnownTasksWaitAndANewTaskStartsAndEndsThePause) {
  // The [TaskList] entry is what makes task 1 known to the window; task 2, written later, is not
  // in it and so counts as new.
  testsupport::WriteFile(Data + "/TaskSettings.ini", "[Main]\nPaused=1\n[TaskList]\nitem1=" + Name(1) + "\n");
  const std::string known = Task(1, "", 1);
  Open();
  EXPECT_TRUE(Panel->IsPaused());
  EXPECT_EQ("?Resume?", A(Panel->PauseButton->GetCaptionControl()->Text));
  EXPECT_EQ("Paused", A(Window->TaskList->Item(0)->Progress->LabelText()));
  Queue->Tick();
  EXPECT_EQ("0", States(known)) << "a known task does not start while paused";
  const std::string fresh = Task(2, "", 2);
  Queue->Tick();  // tries the new task (it fails: no source) and ends the pause
  Window->Poll();
  EXPECT_FALSE(Panel->IsPaused());
  EXPECT_EQ("?Pause?", A(Panel->PauseButton->GetCaptionControl()->Text));
  EXPECT_EQ("2", States(fresh));
  // The pause the user sets lands in the file.
  Panel->SetPaused(true);
  Window->SaveSettings();
  EXPECT_EQ("1", Setting("Main", "Paused"));
  // The settings file never held these two keys, so the values saved are the window's defaults.
  EXPECT_EQ("0", Setting("Main", "ShowTasks"));
  EXPECT_EQ("240", Setting("Main", "TaskListWidth"));
}

TEST_F(TaskListWindow, RemovingATaskDeletesItsFolderAndShowsTheNext) {
  Task(1, "2", 1);
  Task(2, "", 2);
  Open();
  ASSERT_EQ(Listed(), (std::vector<std::string>{Name(1), Name(2)}));
  // Item 0 is task 1, since failed tasks sort before waiting ones.
  Window->RemoveTask(Window->TaskList->Item(0));
  EXPECT_FALSE(fs::exists(Tasks + "/" + Name(1)));
  EXPECT_EQ(Listed(), (std::vector<std::string>{Name(2)}));
  EXPECT_EQ(Name(2), A(Panel->ShownTask->Name));
  Window->SaveSettings();
  // The saved list is numbered anew from item1, so task 2 moves up into the removed task's place.
  EXPECT_EQ(Name(2), Setting("TaskList", "item1"));
  EXPECT_EQ(Name(2), Setting("Main", "ActiveTask"));
}

TEST_F(TaskListWindow, AfterTheCloseNothingStartsAnyMore) {
  const std::string waiting = Task(1, "", 1);
  Open();
  // Without this check a pause could be the reason the task stays waiting, and not the close.
  ASSERT_FALSE(Panel->IsPaused());
  bool closed = false;
  Window->OnClosed = [&] { closed = true; };
  EXPECT_TRUE(Window->CloseQuery());
  EXPECT_TRUE(closed);
  EXPECT_TRUE(Asked.empty()) << "nothing ran: no question";
  // The program's loop may still turn before it ends.
  Queue->Tick();
  // A start would show as "2", because the missing source makes the unit fail at once.
  EXPECT_EQ("0", States(waiting)) << "a task started (and failed) after the close";
}
