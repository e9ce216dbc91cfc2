// The task list's controls on a drawn tree: the order of the items, what
// each item's bar says in each state, the finished filter and its link,
// the selection kept over a refresh, items following the folder, and the
// item buttons' pictures.
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>

#include "app/tasklist/VCTaskIcons.h"
#include "app/tasklist/VCTaskList.h"
#include "core/text/tqUnicode.h"
#include "tests/app/ProgramFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/WidgetFixtures.h"

namespace {

namespace fs = std::filesystem;

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

// Both texts end with a line break because the tests append "[file1]" sections directly to them.
const std::string kOne = "PresetMode=1\nitem1=/clips/one.mp4\n";
// Despite its name this task has three items, and in mode 1 that makes three units. The "and 2
// file(-s)" text and the 10, 30 and 60 s example depend on this.
const std::string kTwo = "PresetMode=1\nitem1=/clips/first.mp4\nitem2=/clips/second.mp4\nitem3=/clips/third.mp4\n";

class TaskListItems : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = testsupport::MakeTempDir("tasklist-items");
    Host = new TFramePanel(T.Top->CreateChildFrame());
    // The layout checks use these numbers: the strip with the link must end at a height of 400.
    Host->SetSize(300, 400);
  }
  // The list is built on Host and asks the fixture for Paused, so it is dropped while both still
  // stand.
  void TearDown() override { List.reset(); }
  // A task folder whose file was written mtime seconds into the test's time.
  void Task(const std::string& name, const std::string& text, time_t mtime) {
    fs::create_directories(Root + "/" + name);
    // The date is part of the test data, since the list sorts waiting tasks by it, the oldest
    // first.
    programfix::WriteDatedFile(Root + "/" + name + "/TaskData", text, mtime);
  }
  // Call this after the task folders are written, because the first Refresh reads them. IsPaused
  // is set before that, so the items can already ask for it. It reads the member at each call, so
  // a test can change Paused later and call UpdateContents.
  void Make() {
    List = MakeRef<TVCTaskList>(Host, U(Root));
    List->IsPaused = [this] { return Paused; };
    List->Refresh();
  }
  // Gives the names in the list's own order. Hidden items still count as items, and only
  // visibleOnly leaves them out.
  std::vector<std::string> Names(bool visibleOnly = false) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < List->Count(); ++i)
      if (!visibleOnly || List->Item(i)->GetVisible()) names.push_back(A(List->Item(i)->TaskName));
    return names;
  }
  // Returns null for an unknown name. Look an item up again after a Refresh, as the item of a task
  // that is gone does not stay in the list.
  TFrameTaskListItem* Named(const std::string& name) {
    for (int32_t i = 0; i < List->Count(); ++i)
      if (A(List->Item(i)->TaskName) == name) return List->Item(i);
    return nullptr;
  }

  widgetfix::TStyledTree T;
  std::string Root;
  TFramePanel* Host = nullptr;
  TRefPtr<TVCTaskList> List;
  bool Paused = false;
};

}  // namespace

TEST_F(TaskListItems, AnEmptyFolderListsNothingButShowsTheButtonAndTheLink) {
  Make();
  EXPECT_EQ(0, List->Count());
  ASSERT_NE(nullptr, List->NewTaskButton);
  EXPECT_TRUE(List->NewTaskButton->GetVisible());
  EXPECT_EQ("?New Task?", A(List->NewTaskButton->GetCaptionControl()->Text));
  // With no finished task the filter starts off;
  // HidingFinishedTasksKeepsTheOthersAndTheLinkFollows shows that one finished task is enough to
  // start it on.
  EXPECT_FALSE(List->ShowHide->ShowFinished);
  EXPECT_EQ("?Show Finished?", A(List->ShowHide->Link->Text));
  EXPECT_EQ(nullptr, List->GetSelectedTask());
}

TEST_F(TaskListItems, FailedWaitingFinishedAndAPartlyDoneTaskFirstAmongTheWaiting) {
  Task("finished", kOne + "[file1]\nState=1\n", 1);
  Task("waiting-old", kOne, 2);
  Task("waiting-new", kOne, 5);
  Task("partly-done", kTwo + "[file1]\nState=1\n", 9);
  Task("failed", kTwo + "[file1]\nState=2\n", 8);
  // A folder without a TaskData file gets no item, so this name must not turn up below.
  fs::create_directories(Root + "/no-task-file");
  Make();
  // The dates run against the expected order on purpose. Partly-done has the latest date of all,
  // 9, yet stands before the waiting tasks of 2 and 5, and failed with 8 comes before them all.
  // Only the two untouched tasks are ordered by date.
  EXPECT_EQ(Names(), (std::vector<std::string>{"failed", "partly-done", "waiting-old", "waiting-new", "finished"}));
  EXPECT_EQ("failed", A(List->SelectedItem()->TaskName)) << "nothing was selected: the first item";
  // The show/hide link sits right below the last item, but never below the
  // list box's view: five items are taller than the view here.
  TFrameTaskListItem* last = List->Item(List->Count() - 1);
  // The item lies deeper in the tree than the link, so its lower edge goes through screen
  // coordinates to become comparable with positions in Host.
  const TPoint bottom = Host->ScreenToClientPt(last->ClientToScreen(0, last->Height));
  const int32_t viewBottom = List->ListBox->GetPosition().Y + List->ListBox->Height;
  // This makes sure that the items really are taller than the view. Otherwise the next line would
  // test the case of a short list.
  ASSERT_GT(bottom.Y, viewBottom);
  EXPECT_EQ(viewBottom, List->ShowHide->GetPosition().Y);
  EXPECT_EQ(400, List->ShowHide->GetPosition().Y + List->ShowHide->Height) << "the strip ends with the host";
  fs::remove_all(Root + "/finished");
  fs::remove_all(Root + "/waiting-new");
  fs::remove_all(Root + "/waiting-old");
  List->Refresh();
  // The item held before was that of "finished", whose folder is now gone, so the last one is
  // fetched again.
  last = List->Item(List->Count() - 1);
  const TPoint shorter = Host->ScreenToClientPt(last->ClientToScreen(0, last->Height));
  ASSERT_LT(shorter.Y, viewBottom);
  EXPECT_EQ(shorter.Y, List->ShowHide->GetPosition().Y) << "a short list: right below its last item";
}

TEST_F(TaskListItems, EachStateHasItsTextOnTheBar) {
  Task("a-failed", kOne + "[file1]\nState=2\n", 1);
  Task("b-finished", kOne + "[file1]\nState=1\n", 2);
  Task("c-waiting", kTwo, 3);
  Make();
  // Pausing changes only the waiting task's text, from "Wait" to "Paused". Failed and finished
  // tasks keep theirs, and the percentage stays the same in each case.
  const struct {
    const char* task;
    bool paused;
    const char* text;
    float percent;
  } cases[] = {
      {"a-failed", false, "Skipped", 0},   {"b-finished", false, "Finished", 100},
      {"c-waiting", false, "Wait", 0},     {"c-waiting", true, "Paused", 0},
      {"a-failed", true, "Skipped", 0},    {"b-finished", true, "Finished", 100},
  };
  for (const auto& c : cases) {
    Paused = c.paused;
    TFrameTaskListItem* item = Named(c.task);
    ASSERT_NE(nullptr, item) << c.task;
    // Changing Paused alone does not alter the bar; the item asks IsPaused again when its contents
    // are updated.
    item->UpdateContents();
    EXPECT_EQ(c.text, A(item->Progress->LabelText())) << c.task << " paused " << c.paused;
    EXPECT_FLOAT_EQ(c.percent, item->Progress->Percent) << c.task;
  }
  // The names and the count of further files.
  EXPECT_EQ("one.mp4", A(Named("a-failed")->NameCaption->Text));
  EXPECT_EQ(nullptr, Named("a-failed")->MoreFilesCaption) << "one unit: no second line";
  ASSERT_NE(nullptr, Named("c-waiting")->MoreFilesCaption);
  // The first of the three files is named in the first line, which leaves two to count.
  EXPECT_EQ("and 2 file(-s)", A(Named("c-waiting")->MoreFilesCaption->Text));
  EXPECT_GT(Named("c-waiting")->Height, Named("a-failed")->Height) << "the second line makes the item taller";
}

TEST_F(TaskListItems, PausedKeepsTheProgressShownAndTheRunningUnitCountsByItsLength) {
  // Three units of 10, 30 and 60 s; the first is done, the second at half.
  Task("running", kTwo + "[file1]\nState=1\ntime=10000\n[file2]\ntime=30000\n[file3]\ntime=60000\n", 1);
  Make();
  TFrameTaskListItem* item = Named("running");
  ASSERT_NE(nullptr, item);
  // The 50 is the percentage of the running unit, the first one not yet done. Weighted by length,
  // the task stands at (10 + 30 / 2) / 100 = 25 percent; counting the three units alike would give
  // 50.
  item->SetProgress(50);
  EXPECT_NEAR(25.0, item->Progress->Percent, 0.01) << "(10 + 15) of 100 s";
  EXPECT_NE("Wait", A(item->Progress->LabelText())) << "the percentage replaces the state's text";
  Paused = true;
  // Updating sets the text for the state again but must not put the percentage back to the 0 of a
  // task that has not begun.
  item->UpdateContents();
  EXPECT_NEAR(25.0, item->Progress->Percent, 0.01) << "a paused task keeps its bar";
  EXPECT_EQ("Paused", A(item->Progress->LabelText()));
}

TEST_F(TaskListItems, HidingFinishedTasksKeepsTheOthersAndTheLinkFollows) {
  Task("a-failed", kOne + "[file1]\nState=2\n", 1);
  Task("b-waiting", kOne, 2);
  Task("c-finished", kOne + "[file1]\nState=1\n", 3);
  Make();
  EXPECT_TRUE(List->ShowHide->ShowFinished) << "a finished task is in view";
  EXPECT_EQ("?Hide Finished?", A(List->ShowHide->Link->Text));
  const int32_t linkBefore = List->ShowHide->GetPosition().Y;
  // This only hides the finished item. It stays in the list, which is why the click further down
  // brings back all three names without a Refresh.
  List->ShowHide->SetShowFinished(false);
  EXPECT_EQ(Names(true), (std::vector<std::string>{"a-failed", "b-waiting"}));
  EXPECT_EQ("?Show Finished?", A(List->ShowHide->Link->Text));
  EXPECT_LT(List->ShowHide->GetPosition().Y, linkBefore) << "the link moves up below the last visible item";
  // A press on the strip shows them again.
  const TPoint at = List->ShowHide->ClientToScreen(2, 2);
  // Click expects positions relative to the top frame, so the frame's own place on the screen is
  // subtracted.
  const TPoint origin = T.Top->ClientToScreen(0, 0);
  // The point is near the strip's corner, so the strip itself must react and not just the link's
  // text.
  T.Click(at.X - origin.X, at.Y - origin.Y);
  EXPECT_TRUE(List->ShowHide->ShowFinished);
  EXPECT_EQ(Names(true).size(), 3u);
}

TEST_F(TaskListItems, ARefreshKeepsTheSelectionReloadsChangedTasksAndDropsGoneOnes) {
  Task("a", kOne, 1);
  Task("b", kOne, 2);
  Task("c", kOne, 3);
  Make();
  ASSERT_TRUE(List->SelectByName(U("b")));
  EXPECT_FALSE(List->SelectByName(U("none")));
  TFrameTaskListItem* a = Named("a");
  // The address is kept to tell later whether the task object is still the same one or was
  // replaced by a new reading.
  TTaskData* aTask = a->Task.get();
  EXPECT_FALSE(a->IsModified());
  // b finishes (a rewrite through a new file), c goes, d arrives.
  testsupport::WriteFile(Root + "/b/TaskData.new", kOne + "[file1]\nState=1\n");
  // The rename puts a complete new file in place of the old one, and with it a new date, which
  // lets the list notice the change.
  fs::rename(Root + "/b/TaskData.new", Root + "/b/TaskData");
  fs::remove_all(Root + "/c");
  Task("d", kOne, 4);
  List->Refresh();
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "d", "b"})) << "b is finished now";
  EXPECT_EQ("b", A(List->SelectedItem()->TaskName)) << "the selection follows the task";
  EXPECT_EQ(aTask, Named("a")->Task.get()) << "an unchanged task is not read again";
  EXPECT_EQ(tsFinished, Named("b")->Task->GetState());
  // The selected task's folder goes: the item at its index is selected.
  fs::remove_all(Root + "/b");
  // b stood last, at index 2. With two items left that index is past the end, so the selection
  // falls on the last one, d.
  List->Refresh();
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ("d", A(List->SelectedItem()->TaskName));
}

TEST_F(TaskListItems, AnUnreadableTaskFileGivesAnItemWithoutContents) {
  // The length is given because the text starts with a zero byte; without it the string would end
  // there and the file would be empty.
  Task("bad", std::string("\0\0\xff[", 4), 1);
  Make();
  // The task still gets its item, so a broken file stays visible in the list instead of vanishing
  // from it.
  ASSERT_EQ(1, List->Count());
  EXPECT_EQ("", A(List->Item(0)->NameCaption->Text));
}

TEST_F(TaskListItems, TheItemButtonsFireEditAndRemoveToTheListsCallbacks) {
  Task("a", kOne, 1);
  Make();
  std::vector<std::string> calls;
  // Both callbacks write into the local vector by reference, so they must not be called once the
  // test's body has ended.
  List->OnEditTask = [&](TFrameTaskListItem* i) { calls.push_back("edit " + A(i->TaskName)); };
  List->OnRemoveTask = [&](TFrameTaskListItem* i) { calls.push_back("remove " + A(i->TaskName)); };
  TFrameTaskListItem* item = List->Item(0);
  const TPoint origin = T.Top->ClientToScreen(0, 0);
  // The buttons are cast to their common base so that the braced list has one element type. They
  // are clicked from left to right, which gives the order of the calls.
  for (TFrameControl* b : {static_cast<TFrameControl*>(item->EditButton), static_cast<TFrameControl*>(item->RemoveButton)}) {
    const TPoint at = b->ClientToScreen(b->Width / 2, b->Height / 2);
    T.Click(at.X - origin.X, at.Y - origin.Y);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"edit a", "remove a"}));
  EXPECT_LT(item->EditButton->GetPosition().X, item->RemoveButton->GetPosition().X);
  EXPECT_EQ(item->Width - 3, item->RemoveButton->GetPosition().X + item->RemoveButton->Width);
}

TEST(TaskIcons, FourSizesByScaleDrawnAndInvertedForTheDarkTheme) {
  const struct {
    double scale;
    int32_t side;
  } sizes[] = {{1.0, 16}, {1.24, 16}, {1.25, 20}, {1.5, 24}, {1.99, 24}, {2.0, 32}, {3.0, 32}};
  // The side steps up only when a scale is reached: 1.24 still gives 16 and 1.25 gives 20, while
  // 1.99 stays at 24. Above 2.0 it remains at 32.
  for (const auto& s : sizes) EXPECT_EQ(s.side, TaskIconSide(s.scale)) << s.scale;
  for (TTaskIcon icon : {TTaskIcon::Pencil, TTaskIcon::Eraser}) {
    TRefPtr<TDirectBitmap> light = TRefPtr<TDirectBitmap>::Adopt(DrawTaskIconBitmap(icon, 32));
    // The icon is drawn a second time because InvertIconColors changes the bitmap in place, and
    // the loop needs the untouched picture beside it.
    TRefPtr<TDirectBitmap> dark = TRefPtr<TDirectBitmap>::Adopt(DrawTaskIconBitmap(icon, 32));
    InvertIconColors(dark.get());
    int32_t opaque = 0, clear = 0;
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) {
        const uint32_t l = light->Rows32[size_t(y)][size_t(x)], d = dark->Rows32[size_t(y)][size_t(x)];
        // Alpha is the top byte of a pixel. Half-transparent pixels are in neither count, so the
        // two need not add up to 1024.
        opaque += (l >> 24) == 255;
        clear += (l >> 24) == 0;
        EXPECT_EQ(l >> 24, d >> 24) << "alpha is kept";
        // Subtracting the whole colour inverts each channel by itself, as no channel can borrow
        // from the next: 0x102030 becomes 0xEFDFCF. This must hold for fully transparent pixels
        // too.
        EXPECT_EQ(0xFFFFFFu - (l & 0xFFFFFFu), d & 0xFFFFFFu);
      }
    EXPECT_GT(opaque, 32 * 32 / 8) << "a picture, not a speck";
    EXPECT_GT(clear, 32 * 32 / 4) << "on transparency";
  }
}
