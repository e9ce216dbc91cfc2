// One conversion task: a folder named by the task id under the task-list
// folder, whose only lasting file "TaskData" holds the preset's name and
// mode, the source files with their option values, the outputs, the encoder
// parameter string and the state of each unit. The task list keeps one
// TTaskData per task; it builds each unit's project from it and completes
// the stored string for that run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "documents/ini/tqIni.h"

extern const char16_t* const TaskDataFileName;  // "TaskData"

// States of a unit and of a task.
enum : uint8_t { tsWaiting = 0, tsFinished = 1, tsFailed = 2 };

class TTaskData : public TRefObject {
 public:
  // The task in the folder (with or without its trailing "/"); loads
  // "TaskData". Presets are looked for in presetFolder, by default the
  // "PresetList" folder beside the program.
  explicit TTaskData(const String& taskFolder, const String& presetFolder = String());

  int32_t TimeElapsed = 0;
  double FPS = 0;
  String GlobalAspect;
  String Name;
  uint8_t PresetMode = 0;
  String PresetName;
  std::vector<String> Params;  // the stored string's fields
  std::vector<String> Items;   // source files
  std::vector<TRefPtr<TIniSection>> ItemSections;  // "file" + (k + 1), one per item
  std::vector<String> Outputs;
  // Each item's length in ms as the task gives it; negative where it gives
  // none, until GetItemTime asked the source.
  mutable std::vector<int32_t> ItemTimes;
  time_t FileTime = 0;  // last write of "TaskData"; 0 when unreadable

  const String& Folder() const { return Folder_; }
  String DataFile() const;
  // The stored string joined again.
  String ParamsText() const;

  void Load();
  // Rewrites "TaskData" from the fields (only keys the task keeps; through a
  // temporary file renamed over it). False when the file is gone or the
  // write fails.
  bool Save();
  int32_t GetItemCount() const { return static_cast<int32_t>(Items.size()); }
  String GetItemFile(int32_t k) const;
  int32_t GetUnitCount() const;
  uint8_t GetItemState(int32_t k) const;
  // Stores and saves a changed state; false when the save failed.
  bool SetItemState(int32_t k, uint8_t state);
  uint8_t GetState() const;
  // The task's length of item k, else (negative or absent) the source's, 0
  // when it cannot be read; -1 out of range. The source is opened only when
  // asked: listing the tasks, or starting one, needs no lengths.
  int32_t GetItemTime(int32_t k) const;
  bool UpdateFileTime();

  // Writes the project of unit k to projectFile (its folder is made). False
  // with the reason in error for a missing preset, a missing source file or
  // a unit out of range; nothing is written then.
  bool BuildProject(const String& projectFile, int32_t k, String& error) const;
  // The stored string with the project, unit k's output and the project's
  // frame size put in.
  void BuildEncoderParams(String& params, const String& projectFile, int32_t k) const;

 private:
  String Folder_;
  String PresetFolder_;
};
