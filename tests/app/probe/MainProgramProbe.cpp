// The main program with test steps, for the exit-code and restart tests:
//   main_program_probe throw <role...>    an exception outside the role guard
//   main_program_probe hang <role...>     a shutdown that hangs (watchdog 300 ms)
//   main_program_probe stuck <role...>    termination begins, the loop never runs
//   main_program_probe restart <role...>  asks for a restart once started
//   main_program_probe <role...>          the plain main program
// A started role writes the process id to $REELTUNE_PROBE_PIDFILE.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/VCMainProgram.h"
#include "app/VCProgramData.h"
#include "core/time/zqClock.h"
#include "platform/tqApplication.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libx264.so\n";
}

namespace {

// Short, so that the test does not wait the program's 15 seconds.
constexpr uint32_t kProbeWatchdogMs = 300;
constexpr uint32_t kForeverMs = 600000;

void WritePid() {
  if (const char* file = std::getenv("REELTUNE_PROBE_PIDFILE")) {
    if (std::FILE* f = std::fopen(file, "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(getpid()));
      std::fclose(f);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  TMainProgramOptions options;
  options.AfterStart = WritePid;
  bool known = true;
  if (mode == "throw") {
    options.BeforeRole = [] { throw std::runtime_error("probe"); };
  } else if (mode == "hang") {
    options.WatchdogMs = kProbeWatchdogMs;
    options.AfterStart = [] { Application()->Terminate(); };
    options.AfterLoop = [] { SleepMs(kForeverMs); };
  } else if (mode == "stuck") {
    options.WatchdogMs = kProbeWatchdogMs;
    options.AfterStart = [] {
      Application()->Terminate();
      SleepMs(kForeverMs);
    };
  } else if (mode == "restart") {
    options.AfterStart = [] {
      GetProgramData()->RestartRequested = true;
      Application()->Terminate();
    };
  } else {
    known = false;
  }
  if (!known) return RunMainProgram(argc, argv, options);
  // The program's own name first, then the role's arguments.
  std::vector<const char*> args{argv[0]};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  return RunMainProgram(static_cast<int>(args.size()) - 1, args.data(), options);
}
