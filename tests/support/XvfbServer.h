// A private X server for tests that need a display: starts Xvfb on a free
// display number (the server picks it, -displayfd) and stops it at the end.
// Header-only so that only the programs that use it link nothing more.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class XvfbServer {
 public:
  // The Xvfb program from PATH; empty when it is not installed.
  static std::string FindProgram() {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= all.size()) {
      size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      std::string candidate = all.substr(start, end - start) + "/Xvfb";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
    return {};
  }

  // Starts the server with one screen of that size and depth; Error tells
  // why when it returns false.
  bool Start(int Width, int Height, int Depth, std::string& Error) {
    const std::string program = FindProgram();
    if (program.empty()) {
      Error = "Xvfb is not installed";
      return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      Error = "no pipe";
      return false;
    }
    const std::string screen = std::to_string(Width) + "x" + std::to_string(Height) + "x" + std::to_string(Depth);
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args{program, "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid_ = 0;
      Error = "Xvfb did not start";
      return false;
    }
    // The number arrives followed by a newline once the server accepts
    // connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      Error = "Xvfb gave no display number";
      Stop();
      return false;
    }
    display_ = ":" + number;
    return true;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    pid_ = 0;
  }

  ~XvfbServer() { Stop(); }

  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

// One server for a whole test suite: SetUpTestSuite starts it,
// TearDownTestSuite stops it; tests skip with Error() when none runs.
class SuiteXvfb {
 public:
  static void Start(int Width, int Height, int Depth) {
    Server() = new XvfbServer;
    if (!Server()->Start(Width, Height, Depth, Error())) Stop();
  }
  static void Stop() {
    delete Server();
    Server() = nullptr;
  }
  static XvfbServer*& Server() {
    static XvfbServer* server = nullptr;
    return server;
  }
  static std::string& Error() {
    static std::string error;
    return error;
  }
};

}  // namespace testsupport

// Starts Server for the test and opens the window system on it, or skips the
// test where no X server can run here. For a test body (it may return).
#define XVFB_OR_SKIP(Server, Width, Height)                                                        \
  do {                                                                                             \
    std::string xvfbError_;                                                                        \
    if (!(Server).Start(Width, Height, 24, xvfbError_)) GTEST_SKIP() << "no X server for this test: " << xvfbError_; \
    ASSERT_TRUE(HostOpenX11Display((Server).Display()));                                           \
  } while (0)
