// The queue of the task list without its window: the task folders of the
// task-list folder in list order, the window's settings file
// "TaskSettings.ini", and the run of one unit after the other on the
// user-interface thread, through the run preparation of the task folder and
// the encoder, whose progress is polled. The task-list window shows what the
// queue does; without a display the queue alone is the task list, which
// ends once no waiting task is left.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/VCTaskData.h"
#include "app/VCTaskWriter.h"
#include "core/base/SysObj.h"
#include "core/threads/tqEventUtils.h"
#include "core/threads/tqTimer2.h"
#include "documents/ini/tqIni.h"

class TKivEncoder;

extern const char16_t* const TaskSettingsFileName;  // "TaskSettings.ini"
extern const char16_t* const TaskEditLockName;      // "TaskEdit"

// "m:ss"-like texts of the status bar: the hours only above an hour, then
// minutes and seconds of at least two digits ("60:00" for 3600 s,
// "1:00:01" for 3601 s); FormatMs adds "." and three digits of ms.
String FormatSeconds(int64_t seconds);
String FormatMs(int64_t ms);

// Whether list a comes before b: failed before waiting before finished; of
// two waiting tasks one whose first unit is done first; else the older
// "TaskData" first.
bool TaskListsBefore(const TTaskData& a, const TTaskData& b);
// The names of the task folders: every real folder (a symbolic link is no
// task) that holds a regular "TaskData" file, in the folder's order.
std::vector<String> TaskFolderNames(const String& taskListFolder);
// The tasks of the task-list folder in list order: every real folder (a
// symbolic link is no task) that holds a "TaskData" file.
std::vector<TRefPtr<TTaskData>> LoadTaskFolder(const String& taskListFolder, const String& presetFolder = String());
// Whether another process holds the "TaskEdit" lock of the task folder: a
// task being edited is not started.
bool TaskEditLocked(const String& taskFolder);

// The settings the task list keeps in "TaskSettings.ini" (section "Main";
// known tasks as "item<n>" of section "TaskList").
struct TTaskSettings {
  String MainFormSizePos;
  int32_t TaskListWidth = 240;
  String ActiveTask;
  int32_t ShowTasks = 0;
  bool Paused = false;
  std::vector<String> KnownTasks;
};
// An unreadable or corrupt file gives the defaults.
TTaskSettings ReadTaskSettings(const TIniFile* document);
// Writes the settings into the document; "ShowTasks" is always written 0,
// "ActiveTask" only when one is given, and the task names of the list as
// "item1" ... (keys beyond them stay).
void WriteTaskSettings(TIniFile* document, const TTaskSettings& settings, const std::vector<String>& listed);

class TTaskQueue : public TRefObject {
 public:
  // dataFolder holds "TaskSettings.ini" and the task-list folder "TaksList".
  TTaskQueue(const String& dataFolder, const String& presetFolder = String());

  // Starts polling on the user-interface thread; the first step comes as
  // soon as that thread handles its events, not after a poll interval.
  void Start();
  // One step: polls the running unit, or looks at the folder and starts the
  // next waiting unit. Tests call it directly. Once started, the end of the
  // running unit's encoder and the end of a unit have a step taken at once.
  void Tick();
  // Stops the running unit; it stays waiting and runs again from its start.
  void Abandon();
  // From now on nothing starts (the window is closing): ticks do nothing.
  void Halt();
  bool Halted() const { return Halted_; }
  // Stops the task's unit when it runs, then deletes its folder with
  // everything in it (a symbolic link inside goes as a link; what it points
  // to stays). False when the name is no task name or the folder stays.
  bool RemoveTask(const String& taskName);
  // The command that edits a task: this program with "-TaskEdit" and the
  // name, as separate arguments (no shell reads the name).
  static std::vector<std::string> EditTaskCommand(const String& program, const String& taskName);
  // Starts the editor without waiting; false when it could not start.
  bool EditTask(const String& taskName);
  // Saves "TaskSettings.ini" (through a temporary file); false on failure.
  // The known tasks written are the given names (the window's list), else
  // the queue's own list.
  bool SaveSettings(const std::vector<String>* listed = nullptr);

  // Paused, no new unit starts (but for a task that arrives new); the
  // running unit waits meanwhile.
  void SetPaused(bool paused);
  // The next unit to start is one of this task when it has a waiting one
  // (the user pressed Start on it).
  void PreferTask(const String& taskName) { Preferred_ = taskName; }
  // Stops the running unit as the user's cancel: it is marked failed.
  void CancelRunning();
  // The settings as read at construction and saved at the end (the window
  // keeps its placement, the splitter and the shown task in them).
  TTaskSettings& Settings() { return Settings_; }
  TKivEncoder* RunningEncoder() const { return Encoder_.get(); }
  // The running unit's completed parameter string (empty when none runs).
  const String& RunningParams() const { return Run_.Params; }
  bool Paused() const { return Settings_.Paused; }
  bool Running() const { return static_cast<bool>(Encoder_); }
  const String& RunningName() const { return RunningName_; }
  // Whether a unit failed since the queue was made.
  bool AnyFailed() const { return AnyFailed_; }
  // The list as last seen, and why a task failed (empty when it did not).
  const std::vector<TRefPtr<TTaskData>>& Tasks() const { return Tasks_; }
  String FailReason(const String& taskName) const;
  String TaskListFolder() const;
  String SettingsFile() const;

  // No waiting task is left to start and nothing runs (called once per
  // such moment).
  std::function<void()> OnIdle;
  // A unit ended (finished or failed; not when it was stopped to stay
  // waiting).
  std::function<void(const String& taskName, bool success)> OnUnitDone;
  // A line for the user: a unit started, ended or failed.
  std::function<void(const String& line)> OnReport;
  // The running unit's progress, 0 to 100, at most every ProgressMs.
  std::function<void(const String& taskName, double percent)> OnProgress;
  uint32_t PollMs = 100;
  uint32_t ProgressMs = 400;

 protected:
  void Cleanup() override;

 private:
  void Refresh();
  TTaskData* PickNext();
  void StartUnit(TTaskData* task);
  void FinishUnit();
  void FailUnit(TTaskData* task, int32_t unit, const String& reason);
  void Report(const String& line);
  // Has a step taken on the user-interface thread as soon as it handles its
  // events (from any thread; nothing before Start or after Halt).
  void Wake();
  void OnWake(TRefObject* sender, uint32_t eventId, TEventParam param);
  // Hands the heap's free memory back to the system once after a unit.
  void TrimHeap();

  String DataFolder_;
  String PresetFolder_;
  TRefPtr<TIniFile> SettingsDoc_;
  TTaskSettings Settings_;
  std::set<String> Known_;
  std::vector<TRefPtr<TTaskData>> Tasks_;
  std::map<String, String> Reasons_;
  // Tasks whose "TaskData" could not be read, or whose failure could not be
  // saved: not tried again in this run.
  std::set<String> Broken_;
  TTimerLink Timer_;
  // The application's event that steps the queue; 0 before Start. The
  // handler goes with Halt, the id stays taken, so that a wake posted late
  // by an encoder's thread reaches nobody.
  uint32_t WakeId_ = 0;
  // The running unit.
  TRefPtr<TKivEncoder> Encoder_;
  TTaskRun Run_;
  String RunningName_;
  String Preferred_;
  int32_t RunningUnit_ = -1;
  String RunningOutput_;
  double RunningRate_ = 0;
  int64_t RunStartMs_ = 0;
  int64_t LastProgressMs_ = 0;
  bool AnyFailed_ = false;
  bool IdleSaid_ = false;
  bool Halted_ = false;
  bool TrimDue_ = false;
};
