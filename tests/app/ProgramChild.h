// The real program started by a test in a home of its own on a given X
// display, its standard output and error in a log file, and waited for with
// generous deadlines (the machine may be loaded and the program runs under
// the sanitizers).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

extern char** environ;

namespace programchild {

using namespace std::chrono_literals;

inline constexpr auto kStartDeadline = 60s;
inline constexpr auto kEndDeadline = 30s;

inline bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// One started program: its standard output and error go to a file.
struct TChild {
  pid_t Pid = 0;
  std::string Log;
  int Code = -1;
  bool Ended = false;

  // Waits up to the deadline; true when it ended (Code: exit status, or
  // 128 + signal).
  bool Wait(std::chrono::seconds deadline) {
    if (Ended) return true;
    const bool ended = WaitFor(
        [&] {
          int status = 0;
          if (waitpid(Pid, &status, WNOHANG) != Pid) return false;
          Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          Ended = true;
          return true;
        },
        deadline);
    return ended;
  }
  std::string Output() const { return testsupport::FileExists(Log) ? testsupport::ReadFile(Log) : std::string(); }
  ~TChild() {
    if (Pid > 0 && !Ended) {
      kill(Pid, SIGKILL);
      Wait(kEndDeadline);
    }
  }
};

// Starts the program with the arguments. The environment is the test's
// without its home, XDG folders, display and program switches; extraEnv
// comes first (the first of two equal names wins), then the home's folders
// and the display.
inline std::unique_ptr<TChild> StartProgram(const std::string& program, const std::vector<std::string>& args,
                                            const std::string& home, const std::string& display,
                                            const std::string& log, const std::vector<std::string>& extraEnv = {}) {
  auto child = std::make_unique<TChild>();
  child->Log = log;
  std::vector<std::string> env;
  auto replaced = [](const std::string& entry) {
    for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "DISPLAY=", "REELTUNE_"})
      if (entry.rfind(name, 0) == 0) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!replaced(*e)) env.push_back(*e);
  for (const auto& e : extraEnv) env.push_back(e);
  env.push_back("HOME=" + home);
  env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
  env.push_back("XDG_DATA_HOME=" + home + "/.local/share");
  env.push_back("DISPLAY=" + display);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, child->Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  EXPECT_EQ(0, posix_spawn(&child->Pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()));
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

}  // namespace programchild
