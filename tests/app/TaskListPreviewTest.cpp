// The task-list window on the headless window system with every service of
// a program role (the 3D device, FFmpeg): a finished task's output previews
// in the task panel, drawn into the window the form services made, and
// Space plays and pauses that preview.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/VCEncoderRole.h"
#include "app/tasklist/VCTaskListWindow.h"
#include "core/text/tqUnicode.h"
#include "host/window/HostWindow.h"
#include "tests/app/ConversionFixtures.h"
#include "tests/app/PreviewFixtures.h"
#include "tests/app/ProgramFixtures.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/TestSupport.h"

namespace {

namespace cf = conversionfixture;
namespace fs = std::filesystem;

String U(const std::string& s) { return Utf8ToUnicode(s); }

class TaskListPreview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const char* argv[] = {"app_tests"};
    Loaded = InitEncoderRole(1, argv);
    Clips = testsupport::MakeTempDir("tasklist-preview-clips");
    if (Loaded) Clip = cf::MakeToneClip(Clips, "done", 320, 180, 25, 25, true);
  }
  static void TearDownTestSuite() { DoneEncoderRole(); }

  void SetUp() override {
    if (!Loaded) GTEST_SKIP() << "no FFmpeg libraries";
    ASSERT_FALSE(Clip.empty());
    App = testsupport::FreshApplication();
    Data = testsupport::MakeTempDir("tasklist-preview");
    fs::create_directories(Data + "/TaksList");
  }
  void TearDown() override {
    Services.reset();
    Queue.reset();
  }
  // A finished task whose output is the clip, and a waiting one whose
  // source is missing (the queue is never ticked, so it stays waiting).
  void WriteTasks() {
    const std::string finished = Data + "/TaksList/" + programfix::TaskIdName(1);
    fs::create_directories(finished);
    programfix::WriteDatedFile(finished + "/TaskData",
                               "PresetMode=1\nFPS=50\nTimeElapsed=2000\nitem1=/clips/source.mp4\noutput1=" + Clip +
                                   "\n[file1]\nState=1\ntime=1000\n",
                               1);
    const std::string waiting = Data + "/TaksList/" + programfix::TaskIdName(2);
    fs::create_directories(waiting);
    programfix::WriteDatedFile(waiting + "/TaskData", "PresetMode=1\nitem1=/missing/clip.mp4\n[file1]\ntime=1000\n", 2);
    const std::string gone = Data + "/TaksList/" + programfix::TaskIdName(3);
    fs::create_directories(gone);
    programfix::WriteDatedFile(gone + "/TaskData",
                               "PresetMode=1\nitem1=/clips/other.mp4\noutput1=" + Data + "/deleted.mp4\n[file1]\nState=1\n", 3);
    testsupport::WriteFile(Data + "/TaskSettings.ini", "[Main]\nShowTasks=1\nActiveTask=" +
                                                           programfix::TaskIdName(1) + "\n");
  }
  void Open() {
    Queue = MakeRef<TTaskQueue>(U(Data));
    Services = TRefPtr<TFormServices>::Adopt(tasklist::OpenTaskListWindow(Queue.get(), Queue->TaskListFolder(), &Window));
    ASSERT_NE(nullptr, Window);
    Panel = Window->TaskPanel;
  }
  bool Pump(const std::function<bool()>& done) { return previewfix::Pump(App, Services.get(), done); }
  // The engine's view as the window shows it: more than one colour, and not
  // only the viewer's background and the slide's black.
  bool PreviewDrawn() {
    TFrameShowViewer* viewer = Panel->Viewer->GetViewer();
    if (!viewer->Engine() || viewer->Engine()->FramesDrawn() == 0) return false;
    const std::vector<uint32_t> px = previewfix::ViewerPixels(viewer);
    return std::any_of(px.begin(), px.end(), [](uint32_t p) { return p != 0xDCDCDCu && p != 0; });
  }
  bool SendKey(uint8_t kind, uint16_t key) {
    auto data = MakeRef<TKeyboardData>();
    data->Kind = kind;
    data->Key = key;
    Services->Control->DispatchKey(*data);
    return data->Handled;
  }
  bool SelectTask(int n) { return Window->TaskList->SelectByName(U(programfix::TaskIdName(n))); }

  static inline bool Loaded = false;
  static inline std::string Clips, Clip;
  TWinApplication* App = nullptr;
  std::string Data;
  TRefPtr<TTaskQueue> Queue;
  TRefPtr<TFormServices> Services;
  tasklist::TMainFrame* Window = nullptr;
  tasklist::TFrameTaskPanel* Panel = nullptr;
};

}  // namespace

TEST_F(TaskListPreview, AFinishedTasksOutputIsDrawnInTheWindowThePanelSitsIn) {
  WriteTasks();
  Open();
  ASSERT_EQ(programfix::TaskIdName(1), UnicodeToUtf8(Panel->ShownTask->Name));
  TVCViewerPanel* viewer = Panel->Viewer;
  EXPECT_TRUE(viewer->GetVisible());
  EXPECT_TRUE(viewer->HasProject());
  EXPECT_TRUE(viewer->IsPaused()) << "the preview opens paused";
  EXPECT_EQ(U(Clip), Panel->OutputCaption->Text);
  ASSERT_TRUE(Pump([&] { return viewer->TotalLength() > 0; }));
  EXPECT_EQ(1000, viewer->TotalLength());
  EXPECT_EQ(String(u"00:01"), viewer->TotalTimeCaption()->Text);
  // The viewer fills the panel above the caption, right of the list.
  const TRect view = viewer->GetViewer()->WindowRect();
  EXPECT_GT(view.Left, 200);
  EXPECT_GT(view.Width(), 300);
  EXPECT_GT(view.Height(), 200);
  // The paused first frame reaches the window's pixels.
  EXPECT_TRUE(Pump([&] { return PreviewDrawn(); })) << "the preview drew nothing into the window";

  // A waiting task, and a finished one whose output was deleted, hide the
  // preview (the latter would show the other task's video) and hold it
  // paused; back on the first it is shown again from its start.
  for (int other : {2, 3}) {
    viewer->SetPaused(false);
    ASSERT_TRUE(SelectTask(other));
    EXPECT_FALSE(viewer->GetVisible()) << other;
    EXPECT_TRUE(viewer->IsPaused()) << other;
    EXPECT_TRUE(viewer->GetViewer()->Paused()) << other;
  }
  EXPECT_EQ(U(Data + "/deleted.mp4"), Panel->OutputCaption->Text);
  EXPECT_TRUE(Panel->OutputCaption->GetVisible());
  ASSERT_TRUE(SelectTask(1));
  EXPECT_TRUE(viewer->GetVisible());
  EXPECT_EQ(0, viewer->CurrentPosition());
}

TEST_F(TaskListPreview, SpacePlaysAndPausesThePreviewOfAFinishedTaskOnly) {
  WriteTasks();
  Open();
  TVCViewerPanel* viewer = Panel->Viewer;
  ASSERT_TRUE(Pump([&] { return viewer->TotalLength() > 0; }));
  ASSERT_TRUE(viewer->IsPaused());
  // A key down of the same code is no typed Space.
  EXPECT_FALSE(SendKey(1, u' '));
  EXPECT_TRUE(viewer->IsPaused());
  EXPECT_TRUE(SendKey(2, u' '));
  EXPECT_FALSE(viewer->IsPaused());
  EXPECT_FALSE(viewer->GetViewer()->Paused());
  EXPECT_TRUE(SendKey(2, u' '));
  EXPECT_TRUE(viewer->IsPaused());
  EXPECT_TRUE(viewer->GetViewer()->Paused());
  // Played, the show runs to its end, where it pauses itself.
  EXPECT_TRUE(SendKey(2, u' '));
  EXPECT_TRUE(Pump([&] { return viewer->IsPaused(); }));
  EXPECT_EQ(1000, viewer->CurrentPosition());
  // Other characters are left to others.
  EXPECT_FALSE(SendKey(2, u'x'));
  EXPECT_TRUE(viewer->IsPaused());

  // With a waiting task selected, or a finished one without its output,
  // Space is not the window's.
  for (int other : {2, 3}) {
    ASSERT_TRUE(SelectTask(other));
    EXPECT_FALSE(SendKey(2, u' ')) << other;
    EXPECT_TRUE(viewer->IsPaused()) << other;
  }
}
