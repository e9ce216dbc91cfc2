#include "app/VCMainProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "app/VCEncoderRole.h"
#include "app/VCEncoderTask.h"
#include "app/VCFormSeam.h"
#include "app/VCLockFile.h"
#include "app/ProgramTypes.h"
#include "app/VCProgramData.h"
#include "app/converter/KIVVideoConverterFrame.h"
#include "app/tasklist/VCTaskListWindow.h"
#include "app/tasklist/VCTaskQueue.h"
#include "controls/tqFormServices.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/system/zqCommandLine.h"
#include "core/text/tqUnicode.h"
#include "core/time/zqClock.h"
#include "host/process/HostProcess.h"
#include "platform/tqApplication.h"
#include "platform/tqForms.h"
#include "stills/VideoPreviewOverlay.h"

namespace {

// The system timer resolution the program asks for while it runs.
constexpr uint32_t kTimerResolutionMs = 1;

// Ends the process at once: no destructors, no leak report, nothing that a
// broken state could hang in.
[[noreturn]] void EndProcessNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// An exception that leaves a thread of ours unhandled ends the program as
// quietly as one that reaches main.
[[noreturn]] void SilentTerminate() { EndProcessNow(kExitUnhandledException); }

// SIGTERM and SIGINT reach the application as a request to terminate: the
// handler only writes a byte to a pipe (all it may do), a thread of ours
// reads it and asks the application, which may be done from any thread.
class TSignalTerminator {
 public:
  void Start() {
    if (::pipe2(Pipe_, O_CLOEXEC) != 0) return;
    WriteFd().store(Pipe_[1]);
    struct sigaction action {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &OldTerm_);
    sigaction(SIGINT, &action, &OldInt_);
    Reader_ = std::thread([fd = Pipe_[0]] {
      char byte = 0;
      for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == 0) break;  // closed, or the stop byte
        if (TApplication* app = Application()) app->Terminate();
      }
    });
  }
  void Stop() {
    if (!Reader_.joinable()) return;
    sigaction(SIGTERM, &OldTerm_, nullptr);
    sigaction(SIGINT, &OldInt_, nullptr);
    WriteFd().store(-1);
    const char stop = 0;
    while (::write(Pipe_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    Reader_.join();
    ::close(Pipe_[0]);
    ::close(Pipe_[1]);
  }
  ~TSignalTerminator() { Stop(); }

 private:
  static std::atomic<int>& WriteFd() {
    static std::atomic<int> fd{-1};
    return fd;
  }
  static void Handler(int) {
    const int saved = errno;
    const int fd = WriteFd().load();
    const char byte = 1;
    if (fd >= 0) [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    errno = saved;
  }
  int Pipe_[2] = {-1, -1};
  std::thread Reader_;
  struct sigaction OldTerm_ {}, OldInt_ {};
};

// The state of one run of the main program.
struct TMainState {
  bool Started = false;
  TLockFile Lock;
  TRefPtr<TTqForm> Form;
  String FirstArgument;
  // Every argument after the program's name, for a restart.
  std::vector<std::string> Arguments;
  String TaskName;  // of "-TaskEdit", when it names a task
  TRefPtr<TTaskQueue> Queue;  // the task list's
  TRefPtr<TFormServices> Window;  // the task list's window, with a display
  TRefPtr<TFormServices> Converter;  // the converter window's form
};

void SayOnStandardError(const String& text) { std::fprintf(stderr, "reeltune: %s\n", UnicodeToUtf8(text).c_str()); }

String Argument(int32_t index) {
  TStringList* params = ParamList();
  return params && index < params->GetCount() ? params->Get(index) : String();
}

// The roles with windows need a display; without one the converter cannot
// work, the task list still can (its window is then kept in memory only).
bool DisplayForConverter() {
  if (RoleHasDisplay()) return true;
  SayOnStandardError(u"no display: the converter window cannot open (set DISPLAY)");
  return false;
}

bool OpenMainForm(TMainState& state, const String& caption) {
  state.Form = TRefPtr<TTqForm>::Adopt(MainFormFactory()(caption));
  return static_cast<bool>(state.Form);
}

// "-TaskListMode": the task list, once per user.
void StartTaskListRole(TMainState& state) {
  OverlayPreviewHook = nullptr;
  const String lock = IncludeTrailingPathDelimiter(GetProgramData()->DataFolder) + u"task.run";
  if (!state.Lock.Acquire(lock)) {
    // Another task list runs and finds new tasks by itself.
    if (state.Lock.Error() != EWOULDBLOCK)
      SayOnStandardError(u"cannot create " + lock + u": " + Utf8ToUnicode(std::strerror(state.Lock.Error())));
    return;
  }
  // The queue runs the waiting tasks one unit after the other. Without a
  // display nobody could add or look at tasks: the list ends once no
  // waiting task is left. With one the window shows the queue.
  state.Queue = MakeRef<TTaskQueue>(GetProgramData()->DataFolder);
  if (RoleHasDisplay()) {
    state.Window = TRefPtr<TFormServices>::Adopt(
        tasklist::OpenTaskListWindow(state.Queue.get(), state.Queue->TaskListFolder()));
    if (!state.Window) return;
  } else {
    if (!OpenMainForm(state, GetProgramData()->GetProgName())) return;
    state.Queue->OnIdle = [] {
      if (TApplication* app = Application()) app->Terminate();
    };
  }
  state.Queue->OnReport = [](const String& line) { SayOnStandardError(line); };
  state.Queue->Start();
  state.Started = true;
}

// "-TaskEdit <task>" and the default role: the converter window.
void StartConverterRole(TMainState& state, bool taskEdit) {
  OverlayPreviewHook = nullptr;
  if (!DisplayForConverter()) return;
  TRefPtr<TStringList> files;
  if (taskEdit) {
    const String name = Argument(2);
    const String folder = GetProgramData()->GetTaskListFolder() + name;
    if (IsTaskIdName(name) && DirectoryExists(folder)) {
      const String lock = IncludeTrailingPathDelimiter(folder) + u"TaskEdit";
      if (!state.Lock.Acquire(lock)) {
        if (state.Lock.Error() != EWOULDBLOCK)
          SayOnStandardError(u"cannot create " + lock + u": " + Utf8ToUnicode(std::strerror(state.Lock.Error())));
        return;
      }
      state.TaskName = name;
    } else if (!name.empty()) {
      GetDebugLog()->Add(u"Main program: no task " + name + u"; the converter opens without a task");
    }
  } else if (!state.FirstArgument.empty()) {
    files = MakeRef<TStringList>();
    for (int32_t i = 1; i < ParamList()->GetCount(); ++i) files->Add(ParamList()->Get(i));
    FilterVideoFiles(files.get());
  }
  state.Converter = TRefPtr<TFormServices>::Adopt(videoconverter::OpenConverterWindow(state.TaskName, files.get()));
  if (!state.Converter) return;
  // The settings store is made now, on this thread, with the window up: a
  // first run offers an older version's settings then, not whenever (and
  // on whichever thread) project code first asks for it. Once its settings
  // are loaded (after an import, when the dialog closed) the program data
  // reads the options again, so that the window's own saves keep them.
  GetVCKivProgram([] {
    if (TVCProgramData* data = GetProgramData()) data->LoadOptions();
  });
  state.Started = true;
}

// Runs a role inside its guard: an exception ends the role without a
// window (the lock taken so far goes at shutdown).
template <class Body>
void Guarded(TMainState& state, const char16_t* role, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.Started = false;
    LogSwallowedException(role, u"the role ends without a window");
    SayOnStandardError(String(role) + u" could not start: " + Utf8ToUnicode(e.what()));
  }
}

void Restart(const TMainState& state) {
  std::vector<std::string> argv{"/proc/self/exe"};
  // With all its arguments: a converter started with several files lists
  // them all again, not only the first.
  argv.insert(argv.end(), state.Arguments.begin(), state.Arguments.end());
  pid_t pid = 0;
  int error = 0;
  if (HostSpawnProcess(argv, pid, &error))
    HostReapProcess(pid);
  else
    SayOnStandardError(u"cannot start again: " + Utf8ToUnicode(std::strerror(error)));
}

int MainSteps(int argc, const char* const* argv, const TMainProgramOptions& options) {
  const std::string first = argc > 1 && argv[1] ? argv[1] : "";
  if (first == "-encoder") return EncoderRoleMain(argc, argv);

  TMainState state;
  if (!InitRoleUnits(argc, argv, false))
    GetDebugLog()->Add(u"Main program: the FFmpeg libraries could not be loaded");
  state.FirstArgument = Utf8ToUnicode(first);
  for (int i = 1; i < argc; ++i) state.Arguments.push_back(argv[i] ? argv[i] : "");
  TVCProgramData* data = GetProgramData();
  SetFormsDarkMode(TIniFile::ReadBool(data->Options.get(), u"Main", u"DarkMode", true));

  const bool dataFolder = ForceDirectories(data->DataFolder);
  if (!dataFolder) SayOnStandardError(u"cannot create the data folder " + data->DataFolder);
  TRefPtr<TTerminateHelper> watchdog = MakeRef<TTerminateHelper>(options.WatchdogMs);
  BeginTimerResolution(kTimerResolutionMs);
  TSignalTerminator signals;
  signals.Start();

  if (options.BeforeRole) options.BeforeRole();
  if (dataFolder) {
    if (first == "-TaskListMode")
      Guarded(state, u"Task list", [&] { StartTaskListRole(state); });
    else if (first == "-TaskEdit")
      Guarded(state, u"Task editor", [&] { StartConverterRole(state, true); });
    else
      Guarded(state, u"Converter", [&] { StartConverterRole(state, false); });
  }

  if (state.Started) {
    const String name = data->GetProgName();
    DebugOutput(name);
    Application()->SetTitle(name);
    if (options.AfterStart) options.AfterStart();
    Application()->Run();
    EndTimerResolution(kTimerResolutionMs);
  }
  watchdog = nullptr;  // arms the watchdog when termination did not
  if (options.AfterLoop) options.AfterLoop();

  // A unit still running is stopped (it stays waiting) and the list's
  // settings are saved while the lock is held.
  // Only the list without a window tells a failed unit by its exit code:
  // the window showed it.
  const bool unitFailed = state.Queue && !state.Window && state.Queue->AnyFailed();
  // The window's placement is read while the window still stands.
  if (tasklist::TMainFrame* frame = tasklist::GetTaskListWindow()) frame->SaveSettings();
  state.Window = nullptr;
  state.Queue = nullptr;
  state.Converter = nullptr;
  state.Form = nullptr;
  state.Lock.Release();
  signals.Stop();
  const bool restart = data->RestartRequested;
  DoneEncoderRole();
  if (restart) Restart(state);
  DoneProgramData();
  return unitFailed ? EncoderExitFailed : 0;
}

}  // namespace

TTerminateHelper::TTerminateHelper(uint32_t timeoutMs) : TimeoutMs_(timeoutMs) {
  if (TApplication* app = Application()) app->OnTerminate = [this](TRefObject*) { StartWatchdog(); };
}

void TTerminateHelper::StartWatchdog() {
  if (Armed_) return;
  Armed_ = true;
  std::thread([ms = TimeoutMs_] {
    SleepMs(ms);
    EndProcessNow(kExitWatchdog);
  }).detach();
}

void TTerminateHelper::Cleanup() {
  StartWatchdog();
  if (TApplication* app = Application()) app->OnTerminate = nullptr;
  TRefObject::Cleanup();
}

bool IsTaskIdName(const String& name) {
  // {8-4-4-4-12}
  static const int groups[] = {8, 4, 4, 4, 12};
  if (name.size() != 38 || name.front() != u'{' || name.back() != u'}') return false;
  size_t at = 1;
  for (size_t g = 0; g < 5; ++g) {
    for (int i = 0; i < groups[g]; ++i, ++at) {
      const char16_t c = name[at];
      if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    }
    if (g < 4 && name[at++] != u'-') return false;
  }
  return at == 37;
}

int RunMainProgram(int argc, const char* const* argv, const TMainProgramOptions& options) {
  // The program's leak report is off; a developer asks for it by naming
  // its file.
  DisableMemLeakReport = !std::getenv("REELTUNE_LEAK_REPORT");
  std::set_terminate(SilentTerminate);
  try {
    return MainSteps(argc, argv, options);
  } catch (const std::exception& e) {
    LogSwallowedException(u"Main program", u"an exception reached the top: the program ends with 217");
  } catch (...) {
    LogSwallowedException(u"Main program", u"an exception reached the top: the program ends with 217");
  }
  EndProcessNow(kExitUnhandledException);
}

int MainProgram(int argc, const char* const* argv) { return RunMainProgram(argc, argv, TMainProgramOptions()); }
