// Stand-in for process creation: a program is started from an argument
// array, never through a shell. The child gets the caller's environment and
// current folder, and only the descriptors 0 to 2: nothing else the program
// has open (sockets, files, the window system's connection, pipes of other
// children) leaks into it.
//
// Every child is either waited for by its starter or handed to the reaper,
// so that none stays a zombie. All calls are thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The full path of an executable file of that name along $PATH as it is now
// ("/usr/local/bin:/usr/bin:/bin" when unset); relative entries, the
// current folder among them, are passed over. Empty when there is none.
std::string HostFindProgram(const std::string& Name);
// Starts argv[0] with argv. A name without "/" is looked for along $PATH, as
// the shell would. False (and Pid 0) when argv is empty or the program
// cannot be started; Error then holds the errno value.
bool HostSpawnProcess(const std::vector<std::string>& Argv, pid_t& Pid, int* Error = nullptr);
// Waits for the child to end, through interruptions by signals. ExitCode is
// its exit status, or 128 plus the signal that ended it. False when the pid
// is not a child of ours (or was waited for already).
bool HostWaitProcess(pid_t Pid, int& ExitCode);
// Nobody waits for this child: it is reaped when it ends.
void HostReapProcess(pid_t Pid);
// Starts the program with its standard output going into a pipe whose read
// end (non-blocking, closed on exec) is handed back in OutputFd; the child
// reads its input from /dev/null and its diagnostics go to /dev/null. The
// caller closes OutputFd and waits for the child. False (Pid 0, OutputFd -1)
// as HostSpawnProcess.
bool HostSpawnProcessOutput(const std::vector<std::string>& Argv, pid_t& Pid, int& OutputFd, int* Error = nullptr);
// Without waiting: 1 when the child has ended (ExitCode as HostWaitProcess;
// it is reaped), 0 while it runs, -1 when the pid is not a child of ours.
int HostTryWaitProcess(pid_t Pid, int& ExitCode);
// Asks the child to end (SIGTERM); false when there is no such process.
bool HostTerminateProcess(pid_t Pid);
// Starts the program; with Wait, returns after it ended with its exit code
// in ExitCode (when given), otherwise it is reaped later. True when it was
// started.
bool HostRunProcess(const std::vector<std::string>& Argv, bool Wait, int* ExitCode = nullptr);
