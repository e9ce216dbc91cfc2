// The converter window's road to the task list: "Convert" turns the listed
// files, the preset and each file's option values into one task folder
// under the task list's folder, the task list is started on it, and a
// window opened on a stored task ("-TaskEdit") reads that folder back.
#include "app/VCMainProgram.h"
#include "app/VCProgramData.h"
#include "app/VCEncoderSettings.h"
#include "app/VCTaskData.h"
#include "app/VCTaskWriter.h"
#include "app/VCViewerPanel.h"
#include "app/converter/KIVVideoConverterFrame.h"
#include "app/converter/KivEncoderOptionsFrame.h"
#include "core/base/zqTypes.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/locale/tqLocal.h"
#include "host/process/HostProcess.h"
#include "widgets/tqFrameMessageBox.h"

namespace videoconverter {

namespace {

String Tr(const String& Section, const String& Key, const String& Def) { return TranslateText(Section, Key, Def); }

// The form result of a window closed after a confirmed "Convert".
constexpr int32_t kClosedWithTask = 1;

}  // namespace

std::vector<std::string> TMainFrame::TaskListCommand(const String& Program) {
  return {UnicodeToUtf8(Program), "-TaskListMode"};
}

String TMainFrame::GetTaskId() {
  if (TaskId.empty()) TaskId = NewGuidText();
  return TaskId;
}

bool TMainFrame::RunTaskList() {
  // An argument vector, no shell: the program's path is passed as it is,
  // whatever it holds. A task list that already runs keeps its lock; the
  // new one ends at once and the running one finds the task in its folder.
  const std::vector<std::string> argv = TaskListCommand(ExeFileName());
  const bool started = StartProgram ? StartProgram(argv) : HostRunProcess(argv, false);
  if (!started) GetDebugLog()->Add(u"Converter: the task list could not be started");
  return started;
}

void TMainFrame::Inform(const String& Text, bool Error) {
  TVCProgramData* data = GetProgramData();
  TIconImage icon;
  LoadMessageIcon(icon, Error ? siError : siInformation);
  ShowMessageBox(FormServices, Text, data ? data->GetDisplayName() : String(), {Tr(u"Common", u"BtnOK", u"OK")}, icon,
                 0, 0);
  TRefObject::Free(icon.Image);
}

void TMainFrame::CreateTasks() {
  if (Viewer) Viewer->SetPaused(true);
  TVCProgramData* data = GetProgramData();
  if (!data) return;
  const String taskFolder = data->GetTaskListFolder() + GetTaskId() + u"/";
  const String projectFile = taskFolder + u"src.kiv";
  bool confirmed = false;

  auto files = MakeRef<TStringList>();
  const int32_t n = CollectFiles(files.get());
  // A listed file that went away is left out; the user learns which.
  String skipped;
  for (int32_t i = 0; i < Files->GetCount(); ++i)
    if (files->IndexOf(Files->Get(i)) < 0) skipped += (skipped.empty() ? u"" : u", ") + ExtractFileName(Files->Get(i));
  if (n > 0 && !skipped.empty())
    BottomPanel->SetStatus(u"Status_FileName",
                           Tr(u"Messages", u"FilesSkipped", u"Left out (no longer on disk):") + u" " + skipped, 0);

  if (n == 0) {
    if (Files->GetCount() > 0)
      Inform(Tr(u"Messages", u"NoFilesToConvert", u"None of the listed files exists any more; nothing was converted."),
             false);
  } else if (!Preset) {
    Inform(Tr(u"Messages", u"NoPresetLoaded", u"No preset could be loaded; nothing can be converted."), true);
  } else if (PresetMode <= 1) {
    TTaskDataFields fields;
    fields.TaskId = GetTaskId();
    // The task list loads the package by this name.
    fields.PresetName = Preset->GetName();
    for (const TPresetListEntry& e : PresetList.Entries)
      if (e.DisplayName == SelectedPresetText()) fields.PresetName = e.Name;
    fields.PresetMode = static_cast<uint8_t>(PresetMode);
    fields.GlobalAspect = GetGlobalAspect();
    fields.Preset = Preset.get();
    for (int32_t i = 0; i < n; ++i) {
      fields.Files.push_back(files->Get(i));
      fields.FilePresets.push_back(dynamic_cast<TKIVVideoPreset*>(files->GetObject(i)));
    }
    ForceDirectories(taskFolder);
    const String settingsFile = IncludeTrailingPathDelimiter(data->DataFolder) + u"EncoderSettings.ini";
    auto encoderSettings = MakeRef<TIniFile>();
    if (!encoderSettings->LoadFromFile(settingsFile)) encoderSettings->Clear();
    TRefPtr<TIniFile> project;
    {
      TRefPtr<TVideoConvertBuilder> builder = MakeRef<TVideoConvertBuilder>(files.get());
      project = TRefPtr<TIniFile>::Adopt(builder->Build(Preset.get(), -1, INT32_MAX));
    }
    if (!data->DocumentsFolder.empty()) ForceDirectories(data->DocumentsFolder);
    // The dialog proposes its output name from the project's name.
    if (project) TIniFile::WriteString(project.get(), u"Main", u"projectname", ExtractFileName(files->Get(0)));
    if (!project || !project->SaveToFile(projectFile)) {
      Inform(Tr(u"Messages", u"ProjectNotWritten", u"The conversion project cannot be written to:") + u"\r" +
                 taskFolder,
             true);
    } else {
      TEncoderOptionsRequest r;
      r.Owner = FormServices;
      r.ProjectFile = projectFile;
      r.DefaultOutputFolder = IncludeTrailingPathDelimiter(ExtractFilePath(files->Get(0), true));
      r.EncoderSettingsFolder = IncludeTrailingPathDelimiter(data->ProgramFolder);
      // An output proposed inside the task folder would go with it.
      r.WorkPath = taskFolder;
      r.MessageCaption = data->GetDisplayName();
      r.MotionBlurAllowed = true;
      r.Project = project.get();
      r.Settings = encoderSettings.get();
      // A folder is asked for only when several outputs are made.
      r.SingleOutput = PresetMode == 0 || n == 1;
      if (PresetMode == 1)
        for (int32_t i = 0; i < n; ++i) r.Sources.push_back(files->Get(i));
      String params;
      confirmed = EncoderOptions ? EncoderOptions(r, params) : ShowEncoderOptions(r, params);
      ForceDeleteFile(projectFile);
      if (confirmed) {
        TRefPtr<TIniFile> hd = LoadEncoderSettings(r.EncoderSettingsFolder, false);
        TRefPtr<TIniFile> av1 = LoadEncoderSettings(r.EncoderSettingsFolder, true);
        fields.Params = params;
        fields.OutputExt = ChosenOutputExt(LoadEncoderOptions(encoderSettings.get(), hd.get(), av1.get()), hd.get(),
                                           av1.get());
        std::vector<String> outputs;
        String error;
        TRefPtr<TIniFile> taskData = MakeTaskDataDocument(fields, project.get(), outputs, error);
        // The stored choices are saved first: the task list may read them
        // as soon as "TaskData" is complete.
        if (taskData && !encoderSettings->SaveToFile(settingsFile))
          GetDebugLog()->Add(u"Converter: cannot write " + settingsFile);
        if (!taskData) {
          confirmed = false;
          Inform(error, true);
        } else if (!taskData->SaveToFile(taskFolder + TaskDataFileName)) {
          confirmed = false;
          Inform(Tr(u"Messages", u"TaskNotWritten", u"The task cannot be written to:") + u"\r" + taskFolder, true);
        }
      }
    }
  }

  if (confirmed) {
    RunTaskList();
    if (FormServices) FormServices->Close(kClosedWithTask);
  } else if (!TaskEdit && DirectoryExists(taskFolder)) {
    DeleteFolderTree(taskFolder);
  }
}

// The task's frame size back in the top bar: otherwise the editor shows
// "Auto" and a Convert of the edit drops the size the task was made with.
// A size of no listed entry is a custom one; an empty or unreadable value
// keeps what the bar shows.
void TMainFrame::ShowStoredAspect(const String& Value) {
  if (Value.empty() || TopPanel->AspectTexts.empty()) return;
  const auto& values = BuiltInAspectList();
  for (size_t i = 0; i < values.size() && i < TopPanel->AspectTexts.size(); ++i)
    if (SameTextIgnoreCase(values[i], Value) && !SameTextIgnoreCase(values[i], u"Custom")) {
      TopPanel->ShowAspect(TopPanel->AspectTexts[i]);
      TopPanel->Layout();
      return;
    }
  const size_t x = Value.find(u'x');
  if (x == String::npos || x == 0 || x + 1 >= Value.size() ||
      Value.find_first_not_of(u"0123456789", x + 1) != String::npos ||
      Value.substr(0, x).find_first_not_of(u"0123456789") != String::npos)
    return;
  TopPanel->WidthEdit->SetText(Value.substr(0, x));
  TopPanel->HeightEdit->SetText(Value.substr(x + 1));
  TopPanel->ShowAspect(TopPanel->AspectTexts.back());
  TopPanel->Layout();
}

void TMainFrame::OpenTask(const String& TaskName) {
  TVCProgramData* data = GetProgramData();
  // Only a task-id name: anything else could step out of the task list.
  if (!data || !IsTaskIdName(TaskName)) return;
  const String folder = data->GetTaskListFolder() + TaskName + u"/";
  if (!FileExists(folder + TaskDataFileName)) return;
  TaskId = TaskName;
  // From here "Convert" rewrites this folder; a cancelled one never deletes
  // it, also when what it holds could not be read.
  TaskEdit = true;
  // Read as the task list reads it (only a regular file, any damage giving
  // an empty or shorter task).
  TRefPtr<TTaskData> task = MakeRef<TTaskData>(folder);

  ++UpdateCount;
  while (Files->GetCount() > 0) ReleaseEntry(Files->GetCount() - 1);
  // The name is the package's; a task of an older writer may name the
  // preset's shown text instead. A package that is gone keeps the preset
  // the window has, so the files still open with their values.
  const TPresetListEntry* entry = nullptr;
  for (const TPresetListEntry& e : PresetList.Entries)
    if (!entry && SameTextIgnoreCase(e.Name, task->PresetName)) entry = &e;
  for (const TPresetListEntry& e : PresetList.Entries)
    if (!entry && SameTextIgnoreCase(e.DisplayName, task->PresetName)) entry = &e;
  if (entry && SelectPreset(entry->DisplayName)) LoadPreset(entry->Name);
  else
    GetDebugLog()->Add(u"Converter: the preset " + task->PresetName + u" of the task " + TaskName + u" is not listed");
  SetPresetMode(task->PresetMode);
  ShowStoredAspect(task->GlobalAspect);
  if (TopPanel->UnitCheck) TopPanel->UnitCheck->SetChecked(task->PresetMode == 0);

  for (int32_t k = 0; k < task->GetItemCount(); ++k) {
    const String file = task->GetItemFile(k);
    if (!FileExists(file) || !Preset) continue;
    TKIVVideoPreset* copy = Preset->Clone();
    if (!copy) continue;
    copy->LoadPropValues(task->ItemSections[static_cast<size_t>(k)].get(), true);
    Files->AddObject(file, copy);
  }
  --UpdateCount;
  ListChanged();
  if (Files->GetCount() < task->GetItemCount())
    Inform(Tr(u"Messages", u"TaskFilesRemoved", u"?TaskFilesRemoved?"), false);
}

}  // namespace videoconverter
