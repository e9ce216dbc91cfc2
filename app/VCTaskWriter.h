// Writing a new conversion task without a window: the project of the
// chosen files is built, the encoder parameter string is made from the
// stored encoder choices, and the task folder "<task list>/<task id>/" gets
// its "TaskData". Also the preparation of one run of a stored task: a new
// private work folder, the unit's project in it and the completed string.
#pragma once

#include <cstdint>
#include <vector>

#include "app/VCEncoderParams.h"
#include "app/VCTaskData.h"
#include "core/base/SysObj.h"

class TIniFile;
class TKIVVideoPreset;

struct TTaskWriteRequest {
  String TaskListFolder;          // the task folders' parent
  TKIVVideoPreset* Preset = nullptr;
  String PresetName;              // the package the preset came from
  uint8_t PresetMode = 1;         // 0 join the files, 1 one output per file
  String GlobalAspect = u"Auto";
  std::vector<String> Files;      // full names of the sources, in order
  // Each file's own preset copy whose values are stored in its section;
  // missing or null entries store the preset's values.
  std::vector<TKIVVideoPreset*> FilePresets;
  String EncoderSettingsFolder;   // holds "encoder-hd.ini" and "encoder-av1.ini"
  String EncoderSettingsFile;     // "EncoderSettings.ini": the stored choices (may be missing)
  // Mode 0, or mode 1 with one file: the output file; else the output folder.
  String Output;
  String DefaultOutputFolder;
  std::optional<String> VendorPrefix;  // detected when not given
  THardwareTest HardwareTest = RunHardwareTest;
};

struct TTaskWriteResult {
  bool Ok = false;
  String Error;
  String TaskName;                // "{XXXXXXXX-...}"
  String TaskFolder;              // with a trailing "/"
  String Params;
  std::vector<String> Outputs;
  // Outputs that already exist on disk, for one question before a run.
  std::vector<String> ExistingOutputs;
};

// Empty when the name can travel in the encoder parameter string; else the
// reason, naming what it is ("output folder") and the name: "|" never, "?"
// not where questionMark says so (the project and output fields are lists
// separated by "?").
String CheckParamName(const String& what, const String& name, bool questionMark);

// What a task's "TaskData" is made of.
struct TTaskDataFields {
  String TaskId;
  String PresetName;
  uint8_t PresetMode = 1;         // 0 join the files, 1 one output per file
  String GlobalAspect = u"Auto";
  std::vector<String> Files;      // full names of the sources, in order
  std::vector<TKIVVideoPreset*> FilePresets;  // as TTaskWriteRequest's
  TKIVVideoPreset* Preset = nullptr;
  String Params;                  // the encoder parameter string
  String OutputExt = u"mp4";      // of the names made for mode 1, no dot
};

// One output per source in a folder: "clip.mov" gives "clip.converted.<ext>";
// a name an earlier source already got is numbered ("a.converted2.mp4"), so
// no two units of one task write one file.
std::vector<String> ConvertedOutputNames(const String& folder, const std::vector<String>& sources, const String& ext);

// The output extension ("Ext", no dot) of the encoder settings file the
// choices make active.
String ChosenOutputExt(const TEncoderOptionsValues& choices, const TIniFile* hdFile, const TIniFile* av1File);

// The "TaskData" document of a task: its keys in the order the task list
// and the task editor read them, then one section of option values per
// file. Outputs gets the units' outputs: field 2 of the string for mode 0
// and for one file, else the converted names in the folder field 2 names.
// The unit times come from the project's "Times". Nil with the reason in
// error when an output could not travel in the string.
TRefPtr<TIniFile> MakeTaskDataDocument(const TTaskDataFields& fields, const TIniFile* project,
                                       std::vector<String>& outputs, String& error);

// Writes a new task folder with its "TaskData". Nothing is left behind on
// an error: no folder, no project.
TTaskWriteResult WriteConversionTask(const TTaskWriteRequest& request);

// What one run of a unit needs.
struct TTaskRun {
  String WorkFolder;   // private to this process, with a trailing "/"
  String ProjectFile;  // WorkFolder + "project.kiv"
  String Params;       // the stored string completed for this run
};
// Checks the stored string, builds unit k's project in a new work folder
// and completes the string. False with a reason in error (the work folder
// is then released again).
bool PrepareTaskRun(const TTaskData& task, int32_t k, TTaskRun& run, String& error);
// Removes the run's work folder.
void ReleaseTaskRun(TTaskRun& run);
