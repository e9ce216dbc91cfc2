// What the app tests share to start the real programs and to lay out task
// folders by hand: a child started with exactly the environment given (its
// output into a log), its exit code, a file dated a number of seconds into
// the tests' fixed time, and task-id names made from a number.
#pragma once

#include <fcntl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace programfix {

// The child's standard output and error go to the log; inChild runs in
// the child just before the program replaces it (limits, capabilities).
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& log,
                   const std::function<void()>& inChild = {}) {
  std::vector<std::string> all = args, environment = env;
  std::vector<char*> argv, envp;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || dup2(fd, 2) < 0 || dup2(fd, 1) < 0) _exit(121);
  if (inChild) inChild();
  execve(argv[0], argv.data(), envp.data());
  _exit(122);
}

// The exit code, 128 + the signal for a killed child, -1 when it cannot
// be waited for.
inline int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Writes the file and dates its last write seconds after a fixed moment, so
// that tasks order by age the same on every run.
inline void WriteDatedFile(const std::string& file, const std::string& text, time_t seconds) {
  testsupport::WriteFile(file, text);
  const timeval times[2] = {{1700000000 + seconds, 0}, {1700000000 + seconds, 0}};
  utimes(file.c_str(), times);
}

// "{00000000-0000-0000-0000-00000000000n}": a name the task list takes.
inline std::string TaskIdName(int n) {
  char text[64];
  std::snprintf(text, sizeof text, "{00000000-0000-0000-0000-%012d}", n);
  return text;
}

}  // namespace programfix
