// The main program: one executable plays every role, chosen by the first
// argument:
//   -TaskListMode            the task list (holds "task.run" in the data folder)
//   -TaskEdit <task id>      the converter window on one task (holds
//                            "TaskEdit" in that task's folder)
//   -encoder "<line>"        the encoder without its window (its own exit codes)
//   anything else or nothing the converter window with the video files named
//
// Exit codes: 0 on an ordinary end, also when a role could not start (a second
// task list, no display, no data folder; the reason goes to standard error);
// 217 when an exception reaches the top; 1 when the shutdown is still running
// 15 seconds after termination began (the exit watchdog). SIGTERM and SIGINT
// end the program as closing its window does.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"

// The exit watchdog: armed once, when the application begins to terminate or
// when the object goes; the process then ends with exit code 1 unless it
// ended before the time-out.
class TTerminateHelper : public TRefObject {
 public:
  explicit TTerminateHelper(uint32_t timeoutMs);
  void StartWatchdog();
  bool Armed() const { return Armed_; }

 protected:
  void Cleanup() override;

 private:
  uint32_t TimeoutMs_;
  bool Armed_ = false;
};

constexpr int kExitUnhandledException = 217;
constexpr int kExitWatchdog = 1;
constexpr uint32_t kWatchdogTimeoutMs = 15000;

// What tests change of the main program (a helper program of the tests runs
// it with a short watchdog and steps that throw or hang).
struct TMainProgramOptions {
  uint32_t WatchdogMs = kWatchdogTimeoutMs;
  // Just before the role starts, outside its guard.
  std::function<void()> BeforeRole;
  // After the role started, before the message loop.
  std::function<void()> AfterStart;
  // After the message loop, while the watchdog runs.
  std::function<void()> AfterLoop;
};

int MainProgram(int argc, const char* const* argv);
int RunMainProgram(int argc, const char* const* argv, const TMainProgramOptions& options);

// The task names "-TaskEdit" takes: one name of the task-id form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hexadecimal digits), nothing
// that could step out of the task-list folder.
bool IsTaskIdName(const String& name);
