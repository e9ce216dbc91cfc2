#include "host/process/HostProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace {

// Undoes the file actions whatever way the spawn goes.
struct TFileActions {
  posix_spawn_file_actions_t Actions;
  bool Ok;
  TFileActions() : Ok(posix_spawn_file_actions_init(&Actions) == 0) {}
  ~TFileActions() {
    if (Ok) posix_spawn_file_actions_destroy(&Actions);
  }
};

// The spawn of both forms; Output, when given, is the pipe end that becomes
// the child's standard output (and /dev/null its input and diagnostics).
bool Spawn(const std::vector<std::string>& Argv, pid_t& Pid, int* Error, const int* Output) {
  Pid = 0;
  auto fail = [&](int code) {
    if (Error) *Error = code;
    return false;
  };
  if (Argv.empty() || Argv[0].empty()) return fail(ENOENT);
  std::vector<char*> args;
  args.reserve(Argv.size() + 1);
  for (const auto& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  TFileActions files;
  if (!files.Ok) return fail(ENOMEM);
  if (Output) {
    int r = posix_spawn_file_actions_adddup2(&files.Actions, *Output, 1);
    if (r == 0) r = posix_spawn_file_actions_addopen(&files.Actions, 0, "/dev/null", O_RDONLY, 0);
    if (r == 0) r = posix_spawn_file_actions_addopen(&files.Actions, 2, "/dev/null", O_WRONLY, 0);
    if (r != 0) return fail(r);
  }
  // Descriptors opened without O_CLOEXEC (by us or a library) would reach
  // the child; it gets the standard three only.
  const int closed = posix_spawn_file_actions_addclosefrom_np(&files.Actions, 3);
  if (closed != 0) return fail(closed);
  const bool search = Argv[0].find('/') == std::string::npos;
  pid_t pid = 0;
  const int r = search ? posix_spawnp(&pid, Argv[0].c_str(), &files.Actions, nullptr, args.data(), environ)
                       : posix_spawn(&pid, Argv[0].c_str(), &files.Actions, nullptr, args.data(), environ);
  if (r != 0) return fail(r);
  Pid = pid;
  if (Error) *Error = 0;
  return true;
}

// How waitpid's status becomes the exit code callers see.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string HostFindProgram(const std::string& Name) {
  if (Name.empty() || Name.find('/') != std::string::npos) return {};
  const char* env = std::getenv("PATH");
  const std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = path.find(':', start);
    const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + "/" + Name;
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

bool HostSpawnProcess(const std::vector<std::string>& Argv, pid_t& Pid, int* Error) {
  return Spawn(Argv, Pid, Error, nullptr);
}

bool HostSpawnProcessOutput(const std::vector<std::string>& Argv, pid_t& Pid, int& OutputFd, int* Error) {
  Pid = 0;
  OutputFd = -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (Error) *Error = errno;
    return false;
  }
  // The write end reaches the child through dup2 (which clears close-on-exec
  // on the copy); ours goes at once, so the read end sees the end of the
  // output when the child (and whatever it started) is done.
  const bool ok = Spawn(Argv, Pid, Error, &fds[1]);
  close(fds[1]);
  if (!ok) {
    close(fds[0]);
    return false;
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  OutputFd = fds[0];
  return true;
}

int HostTryWaitProcess(pid_t Pid, int& ExitCode) {
  ExitCode = -1;
  if (Pid <= 0) return -1;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(Pid, &status, WNOHANG);
    if (r == 0) return 0;
    if (r == Pid) break;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
  ExitCode = ExitCodeOf(status);
  return 1;
}

bool HostTerminateProcess(pid_t Pid) { return Pid > 0 && kill(Pid, SIGTERM) == 0; }

bool HostWaitProcess(pid_t Pid, int& ExitCode) {
  ExitCode = -1;
  if (Pid <= 0) return false;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(Pid, &status, 0);
    if (r == Pid) break;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
  ExitCode = ExitCodeOf(status);
  return true;
}

void HostReapProcess(pid_t Pid) {
  if (Pid <= 0) return;
  // One small thread per such child: it sleeps in waitpid until the child
  // ends. The children started this way are few (other roles of the
  // program, the desktop's opener).
  std::thread([Pid] {
    int code = 0;
    HostWaitProcess(Pid, code);
  }).detach();
}

bool HostRunProcess(const std::vector<std::string>& Argv, bool Wait, int* ExitCode) {
  if (ExitCode) *ExitCode = -1;
  pid_t pid = 0;
  if (!HostSpawnProcess(Argv, pid)) return false;
  if (!Wait) {
    HostReapProcess(pid);
    return true;
  }
  int code = -1;
  HostWaitProcess(pid, code);
  if (ExitCode) *ExitCode = code;
  return true;
}
