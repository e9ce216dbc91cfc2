#include "app/tasklist/VCTaskQueue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "app/VCEncoderTask.h"
#include "app/VCMainProgram.h"
#include "core/base/zqTypes.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "core/time/zqClock.h"
#include "export/encoder/KivVideoEncoder.h"
#include "export/form/EncoderParams.h"
#include "host/process/HostProcess.h"
#include "platform/tqApplication.h"

const char16_t* const TaskSettingsFileName = u"TaskSettings.ini";
const char16_t* const TaskEditLockName = u"TaskEdit";

namespace {

String TwoDigits(int64_t v) { return v < 10 ? u"0" + Int64ToStr(v) : Int64ToStr(v); }

int StateRank(uint8_t state) { return state == tsFailed ? 0 : state == tsWaiting ? 1 : 2; }

String SystemReason(int error) { return Utf8ToUnicode(std::strerror(error)); }

// Why a source of the unit cannot be read, or empty. Opened as the
// encoder will open it: a file that exists but is not readable would
// otherwise become a placeholder picture in a "finished" output.
String UnreadableSource(const TTaskData& task, int32_t unit) {
  for (int32_t i = 0; i < task.GetItemCount(); ++i) {
    if (task.PresetMode != 0 && i != unit) continue;
    const std::string name = UnicodeToUtf8(task.GetItemFile(i));
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return u"cannot read the source file " + task.GetItemFile(i) + u": " + SystemReason(errno);
    ::close(fd);
  }
  return String();
}

int32_t FirstWaitingUnit(const TTaskData& task) {
  for (int32_t k = 0; k < task.GetUnitCount(); ++k)
    if (task.GetItemState(k) == tsWaiting) return k;
  return -1;
}

}  // namespace

String FormatSeconds(int64_t s) {
  String text;
  if (s > 3600) {
    text = Int64ToStr(s / 3600) + u":";
    s %= 3600;
  }
  return text + TwoDigits(s / 60) + u":" + TwoDigits(s % 60);
}

String FormatMs(int64_t ms) {
  const int64_t rest = ms % 1000;
  return FormatSeconds(ms / 1000) + u"." + (rest < 10 ? u"00" : rest < 100 ? u"0" : u"") + Int64ToStr(rest);
}

bool TaskListsBefore(const TTaskData& a, const TTaskData& b) {
  const int ra = StateRank(a.GetState()), rb = StateRank(b.GetState());
  if (ra != rb) return ra < rb;
  if (a.GetState() == tsWaiting) {
    const bool pa = a.GetItemState(0) == tsFinished, pb = b.GetItemState(0) == tsFinished;
    if (pa != pb) return pa;
  }
  return a.FileTime < b.FileTime;
}

std::vector<String> TaskFolderNames(const String& taskListFolder) {
  namespace fs = std::filesystem;
  std::vector<String> names;
  std::error_code ec;
  const fs::path root(UnicodeToUtf8(ExcludeTrailingPathDelimiter(taskListFolder)));
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!fs::is_directory(it->symlink_status(sec))) continue;
    struct stat st {};
    const std::string data = (it->path() / UnicodeToUtf8(TaskDataFileName)).string();
    if (::lstat(data.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(Utf8ToUnicode(it->path().filename().string()));
  }
  return names;
}

std::vector<TRefPtr<TTaskData>> LoadTaskFolder(const String& taskListFolder, const String& presetFolder) {
  std::vector<TRefPtr<TTaskData>> tasks;
  const String root = IncludeTrailingPathDelimiter(taskListFolder);
  for (const String& name : TaskFolderNames(taskListFolder))
    tasks.push_back(MakeRef<TTaskData>(root + name, presetFolder));
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const TRefPtr<TTaskData>& a, const TRefPtr<TTaskData>& b) { return TaskListsBefore(*a, *b); });
  return tasks;
}

bool TaskEditLocked(const String& taskFolder) {
  const std::string name = UnicodeToUtf8(IncludeTrailingPathDelimiter(taskFolder) + TaskEditLockName);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // a shared lock of ours goes with the descriptor
  return held;
}

TTaskSettings ReadTaskSettings(const TIniFile* d) {
  TTaskSettings s;
  s.MainFormSizePos = TIniFile::ReadString(d, u"Main", u"MainFormSizePos", String());
  s.TaskListWidth = TIniFile::ReadInteger(d, u"Main", u"TaskListWidth", 240);
  s.ActiveTask = TIniFile::ReadString(d, u"Main", u"ActiveTask", String());
  s.ShowTasks = TIniFile::ReadInteger(d, u"Main", u"ShowTasks", 0);
  s.Paused = TIniFile::ReadBool(d, u"Main", u"Paused", false);
  for (int32_t n = 1;; ++n) {
    const TIniItem* item = TIniList::FindIndexedValue(TIniFile::FindSection(d, u"TaskList"), u"item", n);
    if (!item) break;
    const String name = TIniItem::GetString(item);
    if (!name.empty()) s.KnownTasks.push_back(name);
  }
  return s;
}

void WriteTaskSettings(TIniFile* d, const TTaskSettings& s, const std::vector<String>& listed) {
  if (!s.MainFormSizePos.empty()) TIniFile::WriteString(d, u"Main", u"MainFormSizePos", s.MainFormSizePos);
  TIniFile::WriteInteger(d, u"Main", u"TaskListWidth", s.TaskListWidth);
  TIniFile::WriteInteger(d, u"Main", u"ShowTasks", 0);
  TIniFile::WriteBool(d, u"Main", u"Paused", s.Paused);
  if (!s.ActiveTask.empty()) TIniFile::WriteString(d, u"Main", u"ActiveTask", s.ActiveTask);
  for (size_t n = 0; n < listed.size(); ++n)
    TIniFile::WriteString(d, u"TaskList", u"item" + IntToStr(static_cast<int32_t>(n + 1)), listed[n]);
}

TTaskQueue::TTaskQueue(const String& dataFolder, const String& presetFolder)
    : DataFolder_(IncludeTrailingPathDelimiter(dataFolder)), PresetFolder_(presetFolder) {
  SettingsDoc_ = MakeRef<TIniFile>();
  struct stat st {};
  // Only a regular file is read (a FIFO would block); a corrupt one reads
  // as far as it makes sense, an unreadable one as empty.
  if (::stat(UnicodeToUtf8(SettingsFile()).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      !SettingsDoc_->LoadFromFile(SettingsFile()))
    SettingsDoc_->Clear();
  Settings_ = ReadTaskSettings(SettingsDoc_.get());
  Known_.insert(Settings_.KnownTasks.begin(), Settings_.KnownTasks.end());
}

String TTaskQueue::TaskListFolder() const { return DataFolder_ + u"TaksList/"; }
String TTaskQueue::SettingsFile() const { return DataFolder_ + TaskSettingsFileName; }

String TTaskQueue::FailReason(const String& taskName) const {
  const auto it = Reasons_.find(taskName);
  return it == Reasons_.end() ? String() : it->second;
}

void TTaskQueue::Start() {
  ForceDirectories(TaskListFolder());
  Timer_.SetOnTimer([this](TTimerEvent*) { Tick(); });
  Timer_.SetInterval(PollMs);
  Timer_.SetEnabled(true);
  // The poll watches the folder; a task waiting at the start is not left
  // waiting for its first interval.
  if (TApplication* app = Application(); app && WakeId_ == 0 && !Halted_)
    WakeId_ = app->RegisterHandler(TEventMethod(this, &TTaskQueue::OnWake));
  Wake();
}

void TTaskQueue::Wake() {
  if (WakeId_ == 0 || Halted_) return;
  if (TApplication* app = Application()) app->TryPostEvent(WakeId_, nullptr);
}

void TTaskQueue::OnWake(TRefObject*, uint32_t, TEventParam) { Tick(); }

void TTaskQueue::Report(const String& line) {
  GetDebugLog()->Add(u"Task list: " + line);
  if (OnReport) OnReport(line);
}

void TTaskQueue::Refresh() { Tasks_ = LoadTaskFolder(TaskListFolder(), PresetFolder_); }

TTaskData* TTaskQueue::PickNext() {
  if (!Preferred_.empty()) {
    const String preferred = std::exchange(Preferred_, String());
    for (const TRefPtr<TTaskData>& task : Tasks_) {
      if (task->Name != preferred) continue;
      Known_.insert(task->Name);
      if (!Broken_.count(task->Name) && FirstWaitingUnit(*task) >= 0 && !TaskEditLocked(task->Folder()))
        return task.get();
    }
  }
  TTaskData* next = nullptr;
  for (const TRefPtr<TTaskData>& task : Tasks_) {
    const bool known = Known_.count(task->Name) != 0;
    Known_.insert(task->Name);
    if (next || Broken_.count(task->Name) || task->GetState() != tsWaiting || FirstWaitingUnit(*task) < 0) continue;
    // A paused list starts only a task that arrived since; that start ends
    // the pause.
    if (Settings_.Paused && known) continue;
    if (TaskEditLocked(task->Folder())) continue;
    next = task.get();
  }
  if (next && Settings_.Paused) Settings_.Paused = false;
  return next;
}

void TTaskQueue::Halt() {
  Halted_ = true;
  Timer_.SetEnabled(false);
  if (WakeId_ != 0)
    if (TApplication* app = Application()) app->RemoveHandler(WakeId_, TEventMethod(this, &TTaskQueue::OnWake));
}

void TTaskQueue::Tick() {
  if (Halted_) return;
  if (Encoder_) {
    if (Encoder_->IsFinished()) {
      FinishUnit();
      // The next unit starts (or the list ends) now, not a poll later.
      Wake();
    } else if (OnProgress && GetClockMs() - LastProgressMs_ >= ProgressMs) {
      LastProgressMs_ = GetClockMs();
      OnProgress(RunningName_, Encoder_->GetProgress());
    }
    return;
  }
  Refresh();
  if (TTaskData* next = PickNext()) {
    IdleSaid_ = false;
    TrimHeap();
    StartUnit(next);
    return;
  }
  // A task being edited comes back when its editor ends: the list waits.
  bool edited = false;
  for (const TRefPtr<TTaskData>& task : Tasks_)
    if (!Settings_.Paused && !Broken_.count(task->Name) && task->GetState() == tsWaiting &&
        TaskEditLocked(task->Folder())) {
      edited = true;
      break;
    }
  if (!edited && !IdleSaid_ && OnIdle) {
    IdleSaid_ = true;
    OnIdle();
  }
  // A list that ends now hands its memory back by ending.
  const TApplication* app = Application();
  if (!app || !app->Terminating()) TrimHeap();
}

void TTaskQueue::TrimHeap() {
  if (!TrimDue_) return;
  TrimDue_ = false;
  malloc_trim(0);
}

void TTaskQueue::SetPaused(bool paused) {
  Settings_.Paused = paused;
  if (Encoder_) Encoder_->SetPaused(paused);
}

void TTaskQueue::CancelRunning() {
  if (!Encoder_) return;
  const String name = RunningName_;
  const int32_t k = RunningUnit_;
  Encoder_->SetPaused(false);
  Abandon();
  auto it = std::find_if(Tasks_.begin(), Tasks_.end(), [&](const TRefPtr<TTaskData>& t) { return t->Name == name; });
  if (it != Tasks_.end() && FileExists((*it)->DataFile())) FailUnit(it->get(), k, u"stopped by the user");
}

void TTaskQueue::FailUnit(TTaskData* task, int32_t unit, const String& reason) {
  AnyFailed_ = true;
  Reasons_[task->Name] = reason;
  Report(u"task " + task->Name + u" failed: " + reason);
  // The file may have changed since it was read (an editor saved it):
  // the state goes into what is on disk now.
  task->Load();
  if (unit >= 0 && !task->SetItemState(unit, tsFailed)) {
    // Still waiting on disk (a full disk): not tried again in this run,
    // else the list would go round the same failure.
    Broken_.insert(task->Name);
    Report(u"task " + task->Name + u": its state cannot be saved in " + task->DataFile());
  }
  if (OnUnitDone) OnUnitDone(task->Name, false);
}

void TTaskQueue::StartUnit(TTaskData* task) {
  task->Load();
  const int32_t k = FirstWaitingUnit(*task);
  if (task->Params.empty() && task->Items.empty()) {
    // Corrupt or unreadable: nothing to mark in it; it is skipped from now.
    const String reason = u"its task file " + task->DataFile() + u" cannot be read";
    Reasons_[task->Name] = reason;
    Broken_.insert(task->Name);
    AnyFailed_ = true;
    Report(u"task " + task->Name + u" failed: " + reason);
    Wake();
    return;
  }
  if (k < 0) return;
  String error = UnreadableSource(*task, k);
  TTaskRun run;
  if (error.empty()) PrepareTaskRun(*task, k, run, error);
  TEncoderParams p;
  std::vector<String> outputs;
  if (error.empty()) {
    ParseEncoderParams(run.Params, p);
    outputs = SplitParamList(p.OutputFiles);
    error = CheckEncoderRunParams(p);
    if (error.empty() && outputs.size() != 1) error = u"the unit's parameter string names no single output";
  }
  TRefPtr<TKivEncoder> encoder;
  if (error.empty()) {
    encoder = MakeRef<TKivEncoder>();
    // The encoder's thread ends once the output is closed: the unit is
    // finished then, not at the next poll. The wake is posted after the
    // thread let go of the encoder, so the finish frees it here.
    if (WakeId_ != 0)
      encoder->OnWorkerDone = [id = WakeId_] {
        if (TApplication* app = Application()) app->TryPostEvent(id, nullptr);
      };
    if (!StartEncoderRun(*encoder, p, run.ProjectFile, outputs[0])) {
      error = encoder->GetErrorText();
      if (error.empty()) error = u"the encoder did not start";
      encoder.reset();
    }
  }
  if (!error.empty()) {
    ReleaseTaskRun(run);
    FailUnit(task, k, error);
    // The next waiting task is tried at once.
    Wake();
    return;
  }
  Encoder_ = encoder;
  Run_ = run;
  RunningName_ = task->Name;
  RunningUnit_ = k;
  RunningOutput_ = outputs[0];
  RunningRate_ = p.RateDenominator > 0 ? static_cast<double>(p.RateNumerator) / p.RateDenominator : 0;
  RunStartMs_ = LastProgressMs_ = GetClockMs();
  Settings_.ActiveTask = task->Name;
  Report(u"task " + task->Name + u": unit " + IntToStr(k + 1) + u" of " + IntToStr(task->GetUnitCount()) +
         u" started, " + RunningOutput_);
}

void TTaskQueue::FinishUnit() {
  const bool ok = Encoder_->IsCompleted();
  String error = ok ? String() : Encoder_->GetErrorText();
  uint32_t elapsed = Encoder_->GetElapsedMs();
  if (elapsed == 0) elapsed = static_cast<uint32_t>(std::max<int64_t>(1, GetClockMs() - RunStartMs_));
  Encoder_.reset();
  ReleaseTaskRun(Run_);
  // The encoder's threads leave their freed frame buffers in their own heap
  // arenas; handed back before the next unit or while the list waits, the
  // list's memory stays that of one unit (see TrimHeap).
  TrimDue_ = true;
  const String name = RunningName_;
  const int32_t k = RunningUnit_;
  const String output = RunningOutput_;
  RunningName_.clear();
  RunningUnit_ = -1;
  // A failed run leaves nothing beside the output (the encoder removes its
  // partial file; this is for a run that could not).
  if (!ok) ForceDeleteFile(PartialOutputFileName(output));
  auto it = std::find_if(Tasks_.begin(), Tasks_.end(), [&](const TRefPtr<TTaskData>& t) { return t->Name == name; });
  if (it == Tasks_.end() || !FileExists((*it)->DataFile())) {
    // Removed while it ran.
    Report(u"task " + name + u" is gone");
    return;
  }
  TTaskData* task = it->get();
  if (!ok) {
    FailUnit(task, k, error.empty() ? String(u"the conversion failed") : error);
    return;
  }
  task->Load();
  task->TimeElapsed = static_cast<int32_t>(elapsed);
  const int32_t length = task->GetItemTime(k);
  const double frames = length > 0 && RunningRate_ > 0 ? length * RunningRate_ / 1000.0 : 0;
  task->FPS = frames > 0 ? frames * 1000.0 / elapsed : 0;
  // SetItemState saves the new times with the state.
  if (!task->SetItemState(k, tsFinished) || task->GetItemState(k) != tsFinished)
    Report(u"task " + name + u": its state cannot be saved in " + task->DataFile());
  Report(u"task " + name + u": unit " + IntToStr(k + 1) + u" finished in " + FormatMs(elapsed) + u", " + output);
  if (OnUnitDone) OnUnitDone(name, true);
}

void TTaskQueue::Abandon() {
  if (!Encoder_) return;
  Encoder_->Stop();
  Encoder_->WaitForEnd();
  const String output = RunningOutput_;
  Encoder_.reset();
  ReleaseTaskRun(Run_);
  ForceDeleteFile(PartialOutputFileName(output));
  Report(u"task " + RunningName_ + u": unit " + IntToStr(RunningUnit_ + 1) + u" stopped; it stays waiting");
  RunningName_.clear();
  RunningUnit_ = -1;
}

bool TTaskQueue::RemoveTask(const String& taskName) {
  // Only a task-id name: anything else could step out of the folder.
  if (!IsTaskIdName(taskName)) return false;
  Known_.erase(taskName);
  if (Encoder_ && RunningName_ == taskName) Abandon();
  const String folder = TaskListFolder() + taskName;
  if (DirectoryExists(folder)) DeleteFolderTree(folder);
  Tasks_.erase(std::remove_if(Tasks_.begin(), Tasks_.end(),
                              [&](const TRefPtr<TTaskData>& t) { return t->Name == taskName; }),
               Tasks_.end());
  return !DirectoryExists(folder);
}

std::vector<std::string> TTaskQueue::EditTaskCommand(const String& program, const String& taskName) {
  std::vector<std::string> argv{UnicodeToUtf8(program)};
  if (!taskName.empty()) {
    argv.push_back("-TaskEdit");
    argv.push_back(UnicodeToUtf8(taskName));
  }
  return argv;
}

bool TTaskQueue::EditTask(const String& taskName) {
  return HostRunProcess(EditTaskCommand(ExeFileName(), taskName), false);
}

bool TTaskQueue::SaveSettings(const std::vector<String>* given) {
  std::vector<String> listed;
  if (given)
    listed = *given;
  else
    for (const TRefPtr<TTaskData>& task : Tasks_) listed.push_back(task->Name);
  WriteTaskSettings(SettingsDoc_.get(), Settings_, listed);
  ForceDirectories(DataFolder_);
  return SettingsDoc_->SaveToFile(SettingsFile());
}

void TTaskQueue::Cleanup() {
  Halt();
  Timer_.Done();
  Abandon();
  SaveSettings();
  TRefObject::Cleanup();
}
