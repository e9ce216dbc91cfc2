/*
 * Keeps the root folder of the test program in one static, which SetTempRoot has to fill before
 * MakeTempDir builds on it. ExpectEndsWithin forks through a gtest death test: the child prepares
 * its message, arms SIGALRM, runs the body and turns the outcome into an exit code, of which only
 * 0 passes. The helpers that read and write files throw when a file cannot be opened.
 */
#include "tests/support/TestSupport.h"

#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {
std::string& RootVar() {
  static std::string root;
  return root;
}
// What the child says when its alarm rings; written by the signal handler,
// so prepared before.
char AlarmText[512];
size_t AlarmLength = 0;
constexpr int kHungExitCode = 124;

// Uses only write and _exit, which are async-signal-safe; formatting text here could deadlock on a
// lock that the interrupted body holds.
void OnAlarm(int) {
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, AlarmText, AlarmLength);
  _exit(kHungExitCode);
}

}  // namespace

namespace {

[[noreturn]] void RunInAlarmedChild(const std::string& name, const char* what, int seconds,
                                    const std::function<void()>& body) {
  std::snprintf(AlarmText, sizeof AlarmText, "%s: %s did not end within %d s\n", name.c_str(), what, seconds);
  AlarmLength = std::strlen(AlarmText);
  signal(SIGALRM, OnAlarm);
  alarm(static_cast<unsigned>(seconds));
  // The child starts with the test's record so far: only what fails from
  // here on is the body's.
  const bool failedBefore = ::testing::Test::HasFailure();
  body();
  alarm(0);
  // _Exit flushes no stdio buffers, so buffered output of the body would be lost without this.
  std::fflush(nullptr);
  // With a failure recorded before the fork the code is 0: the parent's test has failed by it
  // already.
  std::_Exit(!failedBefore && ::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace

void ExpectEndsWithin(int seconds, const char* what, const std::function<void()>& body) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("a test");
  EXPECT_EXIT(RunInAlarmedChild(name, what, seconds, body), ::testing::ExitedWithCode(0), "") << name << ": " << what;
}

void SetTempRoot(const std::string& root) { RootVar() = root; }

const std::string& TempRoot() { return RootVar(); }

std::string MakeTempDir(const std::string& hint) {
  static std::atomic<int> counter{0};
  // One counter serves all hints: "a" gives a-1, and "b" after it gives b-2.
  std::string dir = TempRoot() + "/" + hint + "-" + std::to_string(++counter);
  if (mkdir(dir.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + dir);
  return dir;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace testsupport
