#include "host/process/HostProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

bool HostSpawnProcess(const std::vector<std::string>& Argv, pid_t& Pid, int* Error) {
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
  if (WIFEXITED(status))
    ExitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    ExitCode = 128 + WTERMSIG(status);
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
