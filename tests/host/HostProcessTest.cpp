#include "host/process/HostProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/TestSupport.h"

namespace {

const std::string kProbe = REELTUNE_PROCESS_PROBE;

// The probe's report: its descriptor line and its arguments.
struct TReport {
  std::string Fds;
  std::vector<std::string> Args;
};

TReport ReadReport(const std::string& file) {
  TReport r;
  const std::string text = testsupport::ReadFile(file);
  const size_t eol = text.find('\n');
  if (eol == std::string::npos) return r;
  r.Fds = text.substr(0, eol);
  for (size_t at = eol + 1; at < text.size();) {
    const size_t end = text.find('\0', at);
    r.Args.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return r;
}

// Children of this process that have ended but were never waited for.
int ZombieChildren() {
  int zombies = 0;
  DIR* d = opendir("/proc");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // A process may end between the listing and the read: its file then
    // reads as an error, which says nothing about our children.
    std::string stat;
    try {
      std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
      stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;
    }
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 1));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && state == 'Z') ++zombies;
  }
  closedir(d);
  return zombies;
}

TEST(HostProcess, ArgumentsArriveExactlyAndOnlyTheStandardDescriptors) {
  const std::string out = testsupport::MakeTempDir("spawn") + "/report";
  // Descriptors that a careless open leaves inheritable.
  const int plain = open("/dev/null", O_RDONLY);
  int pipeFds[2] = {-1, -1};
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_GE(plain, 3);
  const std::vector<std::string> args = {"two words", "say \"hi\"", "back\\slash\\\"", "", "$(x);|&*"};
  std::vector<std::string> argv = {kProbe, out};
  argv.insert(argv.end(), args.begin(), args.end());
  int code = -1;
  EXPECT_TRUE(HostRunProcess(argv, true, &code));
  EXPECT_EQ(code, 0);
  close(plain);
  close(pipeFds[0]);
  close(pipeFds[1]);
  const TReport r = ReadReport(out);
  EXPECT_EQ(r.Fds, "fds: 0 1 2");
  EXPECT_EQ(r.Args, args);
}

TEST(HostProcess, WaitReturnsAfterTheEndWithTheExitCode) {
  const std::string out = testsupport::MakeTempDir("spawn") + "/report";
  const auto start = std::chrono::steady_clock::now();
  int code = -1;
  ASSERT_TRUE(HostRunProcess({kProbe, out, "-sleep", "200", "-exit", "3"}, true, &code));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(ReadReport(out).Fds, "fds: 0 1 2") << "the child had finished its work";
}

TEST(HostProcess, AnUnwaitedChildLeavesNoZombie) {
  const std::string out = testsupport::MakeTempDir("spawn") + "/report";
  int code = 7;
  ASSERT_TRUE(HostRunProcess({kProbe, out, "-exit", "5"}, false, &code));
  EXPECT_EQ(code, -1) << "not waited for: no exit code";
  // The child ends at once; its reaper must collect it.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gone = testsupport::FileExists(out) && ZombieChildren() == 0;
  }
  EXPECT_TRUE(gone);
}

TEST(HostProcess, WhatCannotStartIsRefused) {
  pid_t pid = 1;
  int error = 0;
  EXPECT_FALSE(HostSpawnProcess({}, pid, &error));
  EXPECT_EQ(pid, 0);
  EXPECT_FALSE(HostSpawnProcess({""}, pid, &error));
  EXPECT_FALSE(HostSpawnProcess({"/no/such/program"}, pid, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(HostRunProcess({"no-such-program-on-the-path"}, true));
  // A name without a folder is found along the path.
  int code = -1;
  EXPECT_TRUE(HostRunProcess({"true"}, true, &code));
  EXPECT_EQ(code, 0);
  // Waiting for what is not a child of ours fails instead of hanging.
  EXPECT_FALSE(HostWaitProcess(getpid(), code));
}

// Reads the pipe until its end, as a caller with a loop of its own would.
std::string ReadAll(int fd) {
  std::string text;
  for (;;) {
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, size_t(n));
    } else if (n == 0) {
      return text;
    } else if (errno == EAGAIN) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } else if (errno != EINTR) {
      return text + "<error>";
    }
  }
}

TEST(HostProcess, OutputComesThroughThePipeAndTheInputIsEmpty) {
  pid_t pid = 0;
  int fd = -1;
  // The child's input is /dev/null: cat ends at once; stderr is not read.
  ASSERT_TRUE(HostSpawnProcessOutput(
      {"sh", "-c", "printf 'a\\nb\\0c'; cat; echo noise >&2; exit 3"}, pid, fd));
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(ReadAll(fd), std::string("a\nb\0c", 5));
  close(fd);
  int code = -1, state = 0;
  for (int i = 0; i < 2000 && (state = HostTryWaitProcess(pid, code)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(state, 1);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(HostTryWaitProcess(pid, code), -1) << "reaped already";
  EXPECT_EQ(ZombieChildren(), 0);

  EXPECT_FALSE(HostSpawnProcessOutput({"/no/such/program"}, pid, fd));
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(pid, 0);
}

TEST(HostProcess, AChildStillRunningIsEndedOnRequest) {
  pid_t pid = 0;
  int fd = -1;
  ASSERT_TRUE(HostSpawnProcessOutput({"sleep", "30"}, pid, fd));
  int code = -1;
  EXPECT_EQ(HostTryWaitProcess(pid, code), 0);
  EXPECT_TRUE(HostTerminateProcess(pid));
  ASSERT_TRUE(HostWaitProcess(pid, code));
  EXPECT_EQ(code, 128 + SIGTERM);
  close(fd);
  EXPECT_FALSE(HostTerminateProcess(0));
}

TEST(HostProcess, ProgramsAreFoundAlongAbsolutePathEntriesOnly) {
  const std::string dir = testsupport::MakeTempDir("bin"), other = testsupport::MakeTempDir("other");
  testsupport::WriteFile(dir + "/tool", "#!/bin/sh\n");
  chmod((dir + "/tool").c_str(), 0755);
  testsupport::WriteFile(dir + "/plain", "not executable");
  mkdir((other + "/tool").c_str(), 0755);  // a folder of that name is no program
  const char* saved = std::getenv("PATH");
  const std::string keep = saved ? saved : "";
  struct Case {
    std::string path, name, found;
  };
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  const std::string cwd = here;
  for (const Case& c : {
           Case{other + ":" + dir, "tool", dir + "/tool"},
           Case{dir, "plain", ""},
           Case{dir, "missing", ""},
           Case{dir, "bin/tool", ""},  // a name with a folder is not looked up
           Case{"bin:.", "tool", ""},  // relative entries (here: where tool is) are passed over
       }) {
    setenv("PATH", c.path.c_str(), 1);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(HostFindProgram(c.name), c.found) << c.path << " " << c.name;
  }
  unsetenv("PATH");
  EXPECT_EQ(HostFindProgram("sh").rfind("/", 0), 0u) << "the standard folders without a PATH";
  setenv("PATH", keep.c_str(), 1);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

}  // namespace
