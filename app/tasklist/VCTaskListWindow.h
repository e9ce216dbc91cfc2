// The task-list window: the task list on the left, on the right the task
// panel with the shown task (while its unit runs, the encoder's progress
// view over the queue's encoder; when a task has finished, a preview of its
// output that Space plays and pauses, the output's name and a status bar
// with the conversion time and speed),
// and the buttons Start, Play, Show in folder, Pause and Stop. The window
// sits on the task queue, which runs the units; it shows what the queue
// does, pauses and resumes it, restarts finished tasks and removes or edits
// tasks. It keeps its placement, the list's width and the shown task in
// "TaskSettings.ini" through the queue's settings.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/VCEncoderFormView.h"
#include "app/VCTaskData.h"
#include "app/VCViewerPanel.h"
#include "app/tasklist/VCTaskList.h"
#include "app/tasklist/VCTaskQueue.h"
#include "controls/tqCommFrameControls.h"
#include "controls/tqFormServices.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqKIVDialogTheme.h"
#include "controls/tqStdFrameControls.h"
#include "core/threads/tqTimer2.h"
#include "widgets/tqFrameToolBar.h"

namespace tasklist {

// The question before a finished task runs again over its existing outputs:
// the message, a blank line, then up to five file names one a line, and
// "..." when there are more (else no line break after the last name).
String OverwriteQuestion(const std::vector<String>& existingOutputs);

// A message box: the icon kind (siQuestion, siInformation), the text, the
// caption and the buttons; answers the button's index or closeResult.
using TAskFunc = std::function<int32_t(int32_t icon, const String& text, const String& caption,
                                       const std::vector<String>& buttons, int32_t defaultIndex, int32_t closeResult)>;

class TFrameTaskPanel : public TFrameControl {
 public:
  TFrameTaskPanel(TDrawFrame* AFrame, TTaskQueue* AQueue);

  TRefPtr<TTaskQueue> Queue;
  // Where the encoder's progress view goes while a unit of the shown task
  // runs.
  TFramePanel* FormHost = nullptr;
  // The preview of a finished task's first output.
  TVCViewerPanel* Viewer = nullptr;
  // The progress view of the running unit while it is the shown task's: it
  // reads the queue's encoder and never starts or stops one itself.
  TFrameEncoderFormView* EncoderForm = nullptr;
  TFrameCaption* OutputCaption = nullptr;
  TFramePanel* StatusBar = nullptr;
  TToolBarHelper_StatusBar* StatusHelper = nullptr;  // a tag of the status bar
  TFramePanel* ButtonBar = nullptr;
  TFrameButton* StartButton = nullptr;
  TFrameButton* PlayButton = nullptr;
  TFrameButton* ExplorerButton = nullptr;
  TFrameButton* PauseButton = nullptr;
  TFrameButton* StopButton = nullptr;
  TFrameButton* CloseButton = nullptr;  // stays hidden
  TRefPtr<TTaskData> ShownTask;
  TAskFunc Ask;
  // After the user's Start: a task the queue was told to run now.
  std::function<void(TFrameTaskPanel*)> OnStarted;
  std::function<void(TFrameTaskPanel*)> OnPausedChanged;

  void SetTask(TTaskData* task);
  // The progress view shows while the shown task's unit runs and goes
  // otherwise.
  void SyncEncoderForm();
  // Start pressed on the shown task: asks before overwriting the outputs
  // of a finished task, sets its units waiting and has the queue run it
  // next (a unit of another task that runs is stopped and stays waiting).
  // False when nothing was started.
  bool StartShownTask();
  void SetPaused(bool paused);
  bool IsPaused() const { return Queue && Queue->Paused(); }
  void UpdateButtons();
  void ShowTaskResult();
  void Layout();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;
  bool PtInControl(int32_t, int32_t) override { return false; }

 protected:
  void Cleanup() override;

 private:
  TFrameButton* MakeButton(const char16_t* name, const String& caption);
  void SetPauseCaption();
  void PlayOrShow(bool play);
  bool ShownIsRunning() const;
};

class TMainFrame : public TFormComponent {
 public:
  // The window's content on the owner (the top control of a form), over
  // the queue; the queue's settings place the window.
  TMainFrame(TFrameControl* AOwner, TTaskQueue* AQueue, const String& ATaskListFolder);

  TRefPtr<TTaskQueue> Queue;
  String TaskListFolder;
  TFramePanel* LeftPanel = nullptr;
  TRefPtr<TVCTaskList> TaskList;
  TFrameTaskPanel* TaskPanel = nullptr;
  TSplitterPanel* Splitter = nullptr;
  // Asked when the window is to close; the default ends the program.
  std::function<void()> OnClosed;
  uint32_t PollMs = 250;

  void LoadSettings();
  // Into the queue's settings, then saved.
  void SaveSettings();
  // The folder or the queue changed: the list follows, the running task
  // is selected and shown.
  void OnFolderChanged();
  void OnTaskDone(const String& taskName);
  void ShowSelectedTask();
  TTaskData* GetTaskByName(const String& name);
  void EditTask(TFrameTaskListItem* item);
  void RemoveTask(TFrameTaskListItem* item);
  // Whether the window may close: while a unit runs the user is asked; a
  // confirmed close stops it (it stays waiting for the next start).
  bool CloseQuery();
  // One look at the folder and the queue (the timer's work).
  void Poll();

  // Space that no control took: plays or pauses the preview of the
  // selected finished task.
  void HandleKey(TKeyboardData& Key);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;

 protected:
  void Cleanup() override;

 private:
  std::vector<TTaskFileStamp> FolderState();
  void Repaint();
  void SelectFirstWaiting(const String& otherwise);
  TFrameControl* KeyRoot_ = nullptr;  // the window's root, not counted
  TTimerLink Timer_;
  std::vector<TTaskFileStamp> SeenFolder_;
  std::vector<String> SeenNames_;
  String SeenRunning_;
  bool SeenPaused_ = false;
  bool Closing_ = false;
};

// The task-list window on new form services, shown; nil without form
// services. The window's close ends the application.
TFormServices* OpenTaskListWindow(TTaskQueue* queue, const String& taskListFolder, TMainFrame** frame = nullptr);

// The task-list window of the process, nil when there is none (or it went).
TMainFrame* GetTaskListWindow();

}  // namespace tasklist
