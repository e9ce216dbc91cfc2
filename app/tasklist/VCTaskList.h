// The left side of the task-list window: the tasks of the task-list folder
// as a list box of items (the first source file's name, how many files
// follow, a small progress bar with the task's state, and buttons to edit
// and remove the task), a "New Task" button above the list and a link below
// it that shows or hides the finished tasks. The list follows the folder
// when asked (Refresh); an item reloads its task only when "TaskData"
// changed on disk.
//
// User-interface thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>

#include "app/VCTaskData.h"
#include "controls/tqCommFrameControls.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqStdFrameControls.h"
#include "widgets/tqFrameListBox.h"
#include "widgets/tqFrameSmallProgress.h"

class TVCTaskList;
class TFrameImage;

// Events the task items fire to the task list (parameter 0).
enum : uint32_t { kTaskItemEdit = 4196, kTaskItemRemove = 4211 };

// What identifies one version of "TaskData" on disk: a rewrite through a
// temporary file changes the inode, an edit in place the time or size.
struct TTaskFileStamp {
  bool Valid = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  timespec Modified{};
  bool operator==(const TTaskFileStamp& o) const;
  bool operator!=(const TTaskFileStamp& o) const { return !(*this == o); }
};
TTaskFileStamp ReadTaskFileStamp(const String& file);

class TFrameTaskListItem : public TFrameListItem {
 public:
  TFrameTaskListItem(TFrameList* AList, int32_t AIndex, const String& ATaskListFolder, const String& ATaskName);

  String TaskName;
  TRefPtr<TTaskData> Task;
  TFrameCaption* NameCaption = nullptr;
  TFrameCaption* MoreFilesCaption = nullptr;  // only with more than one unit
  TFrameSmallProgress* Progress = nullptr;
  TFrameSpeedButton* EditButton = nullptr;
  TFrameSpeedButton* RemoveButton = nullptr;
  std::function<bool()> IsPaused;
  TTaskFileStamp Stamp;  // of the "TaskData" the task was read from

  // A new task from the folder; the contents are filled when it could be
  // read.
  void Reload();
  // Whether "TaskData" changed since it was read (or cannot be read now).
  bool IsModified();
  // The bar shows the state of the task.
  void UpdateContents();
  // The share of the task done, with the running unit at percent.
  void SetProgress(double percent);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;
  int32_t GetHeight(int32_t ForWidth) override;

 protected:
  void Cleanup() override;

 private:
  void Layout();
  TFrameSpeedButton* MakeButton(int32_t icon, const char16_t* name);
  String Folder;
};

class TFrameShowHideTaskControl : public TFramePanel {
 public:
  explicit TFrameShowHideTaskControl(TDrawFrame* AFrame);

  bool ShowFinished = false;
  TFrameCaption* Link = nullptr;

  // Stores the value, sets the link's text and fires Changed (1).
  void SetShowFinished(bool Value);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void Resize() override;
  int32_t GetWidth() override;
};

class TVCTaskList : public TEventHandler {
 public:
  // The controls on the host panel, for the tasks of the folder.
  TVCTaskList(TFrameControl* AHost, const String& ATaskListFolder);

  TFrameControl* Host = nullptr;
  String TaskListFolder;
  TFrameListBox* ListBox = nullptr;
  TFrameButton* NewTaskButton = nullptr;
  TFrameShowHideTaskControl* ShowHide = nullptr;
  std::function<void(TFrameTaskListItem*)> OnEditTask;
  std::function<void(TFrameTaskListItem*)> OnRemoveTask;
  std::function<bool()> IsPaused;

  TFrameList* List() const { return ListBox ? ListBox->List : nullptr; }
  int32_t Count() const;
  TFrameTaskListItem* Item(int32_t index) const;
  TFrameTaskListItem* SelectedItem() const;
  // Brings the items in line with the folder, keeps the selection, sorts.
  void Refresh();
  // Reloads the item (found by its name when none is given) when forced or
  // when its "TaskData" changed.
  void RefreshItem(const String& taskName, TFrameTaskListItem* item, bool force);
  bool SelectByName(const String& name);
  TTaskData* GetSelectedTask() const;
  // Finished tasks show only while ShowFinished; the others always.
  void ApplyFinishedFilter();
  void Layout();
  // The show/hide link right below the last visible item.
  void PlaceShowHide();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;

 private:
  TFrameTaskListItem* CreateItem(const String& name);
  void Sort();
};
