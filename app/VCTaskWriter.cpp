/*
 * Creates new task folders and prepares single runs of stored tasks. WriteConversionTask checks
 * the request, builds one project of all files, makes the parameter string while that project is
 * on disk, and lets MakeTaskDataDocument turn string and project into the "TaskData" document.
 * Once the folder exists, each error return goes through Failed, which deletes it. PrepareTaskRun
 * later takes a loaded task, makes a work folder and fills it with the unit's project; the caller
 * ends a successful run with ReleaseTaskRun.
 */
#include "app/VCTaskWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "app/VCEncoderSettings.h"
#include "core/base/zqTypes.h"
#include "core/containers/tqStrings.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqTempFolders.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "export/form/EncoderParams.h"
#include "export/presets/tqVideoConverterBuilder.h"
#include "export/presets/tqVideoPreset.h"

// "|" separates the fields of the parameter string and "?" the entries of
// its project and output fields: a name holding one would reach the codec
// and option fields, or be cut.
String CheckParamName(const String& what, const String& name, bool questionMark) {
  const auto holds = [&](char16_t c) { return name.find(c) != String::npos; };
  // An empty result means the name is accepted, so callers test the text itself and pass it on as
  // the error.
  if (holds(u'|')) return what + u" " + name + u" holds \"|\", which the encoder parameter string cannot carry";
  if (questionMark && holds(u'?'))
    return what + u" " + name + u" holds \"?\", which the encoder parameter string cannot carry";
  return String();
}

namespace {

constexpr const char16_t* ProjectFileName = u"project.kiv";

bool IsRegularFile(const String& path) {
  struct stat st {};
  return ::stat(UnicodeToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int32_t SynchPos(const TIniFile* project, int32_t k) {
  // Position 0 is the start of the project and has no key of its own; returning 0 lets the first
  // file's length be computed like the others.
  if (k < 1) return 0;
  return TIniFile::ReadInteger(project, u"Times", u"opt_synchpos" + IntToStr(k), 0);
}

// The end of the whole project: the last of the consecutive positions.
int32_t ProjectEnd(const TIniFile* project) {
  // With positions 1 to 3 at 4000, 9000 and 15000, k stops at 3 and the end is 15000. Without
  // positions k stays 0 and so does the end.
  int32_t k = 0;
  while (TIniList::FindValue(TIniFile::FindSection(project, u"Times"), u"opt_synchpos" + IntToStr(k + 1))) ++k;
  return SynchPos(project, k);
}

TTaskWriteResult Failed(const String& error, const String& folder) {
  // An empty folder name means that nothing has been made yet. Otherwise the whole task folder
  // goes, with the project in it.
  if (!folder.empty()) DeleteFolderTree(folder);
  // A fresh result keeps Ok false and drops outputs the caller may already have collected.
  TTaskWriteResult r;
  r.Error = error;
  return r;
}

}  // namespace

std::vector<String> ConvertedOutputNames(const String& folder, const std::vector<String>& sources, const String& ext) {
  std::set<String> used;
  std::vector<String> names;
  for (const String& source : sources) {
    const String name = ExtractFileName(source);
    // The name is built in two steps: "clip.mov" becomes "clip.converted.mov", then the last
    // extension is exchanged, giving "clip.converted.mp4".
    const String converted = ChangeFileExt(name, u".converted" + ExtractFileExt(name));
    String out = IncludeTrailingPathDelimiter(folder) + ChangeFileExt(converted, ext.empty() ? String() : u"." + ext);
    const String base = ChangeFileExt(ExtractFileName(out), String()), outExt = ExtractFileExt(out);
    const String outFolder = ExtractFilePath(out, true);
    // Numbers go before the extension and start at 2. Sources a.mov, a.avi and a.mkv from three
    // folders give a.converted.mp4, a.converted2.mp4 and a.converted3.mp4. Only names of this call
    // are compared, not files on disk.
    for (int32_t k = 2; used.count(out); ++k) out = outFolder + base + IntToStr(k) + outExt;
    used.insert(out);
    names.push_back(out);
  }
  return names;
}

String ChosenOutputExt(const TEncoderOptionsValues& choices, const TIniFile* hdFile, const TIniFile* av1File) {
  // Format index 1 selects the AV1 settings and any other index the HD ones.
  return ReadEncoderMain(choices.FormatIdx == 1 ? av1File : hdFile, u"Ext", u"mp4");
}

TRefPtr<TIniFile> MakeTaskDataDocument(const TTaskDataFields& f, const TIniFile* project, std::vector<String>& outputs,
                                       String& error) {
  outputs.clear();
  error.clear();
  const std::vector<String> fields = SplitParamFields(f.Params);
  // This field is an output file or, for several files in mode 1, the folder of the outputs.
  const String field2 = fields.size() > 2 ? fields[2] : String();
  std::vector<int32_t> times;
  if (f.PresetMode == 0) {
    outputs.push_back(field2);
    times.push_back(ProjectEnd(project));
  } else if (f.Files.size() == 1) {
    outputs.push_back(field2);
    // With a single file its end position is also its length, as it starts at 0.
    times.push_back(std::max(0, SynchPos(project, 1)));
  } else {
    outputs = ConvertedOutputNames(field2, f.Files, f.OutputExt);
    for (size_t i = 0; i < f.Files.size(); ++i) {
      // A unit's length is the distance between neighbouring positions: 4000 and 9000 give 4000
      // and 5000. A missing position reads as 0 and could make the difference negative, hence the
      // lower bound.
      const int32_t t = SynchPos(project, static_cast<int32_t>(i + 1)) - SynchPos(project, static_cast<int32_t>(i));
      times.push_back(t < 0 ? 0 : t);
    }
  }
  // Converted names take over parts of the source names, which were checked for "|" only. A source
  // "what?.mov" passes that check and is refused here.
  for (const String& out : outputs) {
    error = CheckParamName(u"The output", out, true);
    if (!error.empty()) {
      outputs.clear();
      return nullptr;
    }
  }

  TRefPtr<TIniFile> task = MakeRef<TIniFile>();
  TIniFile* t = task.get();
  TIniList::WriteString(t, u"GUID", f.TaskId);
  TIniList::WriteString(t, u"PresetName", f.PresetName);
  TIniList::WriteString(t, u"PresetMode", IntToStr(f.PresetMode));
  TIniList::WriteString(t, u"GlobalAspect", f.GlobalAspect);
  for (size_t i = 0; i < f.Files.size(); ++i)
    TIniList::WriteString(t, u"item" + IntToStr(static_cast<int32_t>(i + 1)), f.Files[i]);
  // The key order differs by mode: output1 comes before Params when files are joined, while in
  // mode 1 Params comes first and is followed by output and time pairs.
  if (f.PresetMode == 0) {
    TIniList::WriteString(t, u"output1", outputs[0]);
    TIniList::WriteString(t, u"Params", f.Params);
    TIniList::WriteString(t, u"time1", IntToStr(times[0]));
  } else {
    TIniList::WriteString(t, u"Params", f.Params);
    for (size_t i = 0; i < outputs.size(); ++i) {
      const String n = IntToStr(static_cast<int32_t>(i + 1));
      TIniList::WriteString(t, u"output" + n, outputs[i]);
      TIniList::WriteString(t, u"time" + n, IntToStr(times[i]));
    }
  }
  // Sections follow all the plain keys, as a key written after a section heading would belong to
  // that section.
  for (size_t i = 0; i < f.Files.size(); ++i) {
    TIniList* section = TIniFile::GetOrAddSection(t, u"file" + IntToStr(static_cast<int32_t>(i + 1)));
    // A file without its own preset stores the values of the shared one. TTaskData::BuildProject
    // later loads this section into the file's clone of the preset.
    TKIVVideoPreset* own = i < f.FilePresets.size() && f.FilePresets[i] ? f.FilePresets[i] : f.Preset;
    if (section && own) own->SavePropValues(section);
  }
  return task;
}

TTaskWriteResult WriteConversionTask(const TTaskWriteRequest& rq) {
  if (!rq.Preset) return Failed(u"No preset was given for the task", String());
  if (rq.Files.empty()) return Failed(u"The task names no source file", String());
  if (rq.PresetMode > 1) return Failed(u"Unknown preset mode " + IntToStr(rq.PresetMode), String());
  // All names are checked before the folder is made, so these refusals leave nothing to remove.
  for (const String& file : rq.Files) {
    const String bad = CheckParamName(u"The source file", file, false);
    if (!bad.empty()) return Failed(bad, String());
    if (!IsRegularFile(file)) return Failed(u"The source file " + file + u" does not exist", String());
  }
  const String badOutput = CheckParamName(u"The output", rq.Output, true);
  if (!badOutput.empty()) return Failed(badOutput, String());

  TTaskWriteResult result;
  String id = NewGuidText();
  // Only the letters a to z are changed, so braces, digits and hyphens stay. The result is both
  // the folder name and the task's GUID key.
  for (char16_t& c : id)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  const String folder = IncludeTrailingPathDelimiter(rq.TaskListFolder) + id + u"/";
  const String project = folder + u"src.kiv";
  // The path contains the caller's task-list folder, so a "|" or "?" there would break the string
  // although every file name is fine.
  const String badProject = CheckParamName(u"The task's project", project, true);
  if (!badProject.empty()) return Failed(badProject, String());
  if (!ForceDirectories(folder)) return Failed(u"The task folder " + folder + u" cannot be made", String());

  // The project of all files, saved while the parameter string is made.
  TRefPtr<TStringList> files = MakeRef<TStringList>();
  for (size_t i = 0; i < rq.Files.size(); ++i)
    files->AddObject(rq.Files[i], i < rq.FilePresets.size() ? rq.FilePresets[i] : nullptr);
  TRefPtr<TIniFile> doc;
  {
    // The list gets all files in order, which makes position i + 1 in the project's "Times" the
    // end of file i.
    TRefPtr<TVideoConvertBuilder> builder = MakeRef<TVideoConvertBuilder>(files.get());
    doc = TRefPtr<TIniFile>::Adopt(builder->Build(rq.Preset, -1, INT32_MAX));
  }
  if (!doc || !doc->SaveToFile(project)) return Failed(u"The task's project cannot be built", folder);

  TRefPtr<TIniFile> hd = LoadEncoderSettings(rq.EncoderSettingsFolder, false);
  TRefPtr<TIniFile> av1 = LoadEncoderSettings(rq.EncoderSettingsFolder, true);
  TRefPtr<TIniFile> stored = MakeRef<TIniFile>();
  // A missing or unreadable choices file leaves an empty document, so the task can still be
  // written.
  if (rq.EncoderSettingsFile.empty() || !stored->LoadFromFile(rq.EncoderSettingsFile)) stored->Clear();
  TEncoderParamsInput in;
  in.Options = LoadEncoderOptions(stored.get(), hd.get(), av1.get());
  in.HdFile = hd.get();
  in.Av1File = av1.get();
  in.ProjectFile = project;
  in.OutputName = rq.Output;
  // This must agree with MakeTaskDataDocument, which treats field 2 as a folder under the same
  // condition: mode 1 with more than one file.
  in.FolderMode = rq.PresetMode == 1 && rq.Files.size() > 1;
  in.WorkPath = folder;  // a name inside the task folder is a placeholder
  in.DefaultOutputFolder = rq.DefaultOutputFolder;
  in.VendorPrefix = rq.VendorPrefix;
  in.HardwareTest = rq.HardwareTest;
  const String params = MakeEncoderParams(in);
  // The project file is needed only while the string is made. The unit times below come from doc
  // in memory, and each run builds a project of its own.
  ForceDeleteFile(project);

  String error;
  if (!CheckEncoderParams(params, error)) return Failed(error, folder);
  TTaskDataFields fields;
  fields.TaskId = id;
  fields.PresetName = rq.PresetName;
  fields.PresetMode = rq.PresetMode;
  fields.GlobalAspect = rq.GlobalAspect;
  fields.Files = rq.Files;
  fields.FilePresets = rq.FilePresets;
  fields.Preset = rq.Preset;
  fields.Params = params;
  fields.OutputExt = ChosenOutputExt(in.Options, hd.get(), av1.get());
  TRefPtr<TIniFile> task = MakeTaskDataDocument(fields, doc.get(), result.Outputs, error);
  if (!task) return Failed(error, folder);
  if (!task->SaveToFile(folder + TaskDataFileName))
    return Failed(u"The task file " + folder + TaskDataFileName + u" cannot be written", folder);

  // The choices made for this task are the next task's defaults.
  if (!rq.EncoderSettingsFile.empty()) {
    StoreEncoderOptions(stored.get(), in.Options);
    stored->SaveToFile(rq.EncoderSettingsFile);
  }
  // Existing outputs are only reported; the task still counts as written.
  for (const String& out : result.Outputs)
    if (FileExists(out)) result.ExistingOutputs.push_back(out);
  result.Ok = true;
  result.TaskName = id;
  result.TaskFolder = folder;
  result.Params = params;
  return result;
}

bool PrepareTaskRun(const TTaskData& task, int32_t k, TTaskRun& run, String& error) {
  // The run is emptied first, so after an early error it names no work folder and there is nothing
  // to release.
  run = TTaskRun();
  error.clear();
  const String stored = task.ParamsText();
  if (task.Params.empty() || stored.empty()) {
    error = u"The task " + task.Name + u" holds no encoder parameter string";
    return false;
  }
  if (!CheckEncoderParams(stored, error)) return false;
  if (k < 0 || k >= task.GetUnitCount()) {
    error = u"The task " + task.Name + u" has no unit " + IntToStr(k);
    return false;
  }
  // A unit without a stored output passes an empty name, which the check accepts.
  const String output = k < static_cast<int32_t>(task.Outputs.size()) ? task.Outputs[k] : String();
  const String bad = CheckParamName(u"The output", output, true);
  if (!bad.empty()) {
    error = bad;
    return false;
  }
  // An exception from making the folder is turned into the error text, so callers need to handle
  // only the false result.
  try {
    run.WorkFolder = CreateTempWorkFolder(true, false);
  } catch (const std::exception& e) {
    error = u"No work folder can be made: " + Utf8ToUnicode(e.what());
    return false;
  }
  run.ProjectFile = run.WorkFolder + ProjectFileName;
  if (!task.BuildProject(run.ProjectFile, k, error)) {
    // This empties run, but the reason stays in error, which is a separate string.
    ReleaseTaskRun(run);
    return false;
  }
  // This has to follow BuildProject, since the frame size is read from the project just saved.
  task.BuildEncoderParams(run.Params, run.ProjectFile, k);
  return true;
}

void ReleaseTaskRun(TTaskRun& run) {
  if (!run.WorkFolder.empty()) ReleaseTempWorkFolder(run.WorkFolder, nullptr);
  // With the folder name cleared, a second call removes nothing.
  run = TTaskRun();
}
