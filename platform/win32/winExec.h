// Starting other processes from a complete command line, and the command
// lines started when the program ends.
//
// There is no shell: a command line is split into arguments by the rules the
// program's command lines are written in (whitespace separates; double quotes
// group; backslashes are literal unless they come before a quote, where each
// pair gives one backslash and an odd one makes the quote literal; the
// program name takes quotes but no backslash rules), and the program is
// started with exactly those arguments. Nothing in a command line can run a
// second command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"

// How the started program shows its first window. The window system here has
// no such start-up hint: the mode is accepted and has no effect.
enum : uint8_t { smDefault = 0, smHidden = 1, smMaximized = 2, smMinimized = 3 };

// The longest command line that is started, in UTF-16 units.
inline constexpr size_t kMaxCommandLine = 32768;

// The arguments of a command line, the program first; empty for a line that
// holds only whitespace.
std::vector<String> SplitCommandLine(const String& commandLine);

// Starts the command line's program; with wait, returns only after it ended.
// True when the process was created (an empty line, one longer than
// kMaxCommandLine or a program that cannot start give false and start
// nothing). A waiting caller that passes exitCode gets the process's exit
// status there (-1 when it was not waited for or not started), so that it
// can tell a failing tool from a working one.
bool RunProcess(const String& commandLine, bool wait = false, uint8_t show = smDefault, int32_t* exitCode = nullptr);

// The command lines started when the program ends, in order (a copy).
std::vector<String> ExitCommandLines();
// Appends a command line to be started when the program ends (any thread).
void AddExitCommandLine(const String& commandLine);
// Starts every exit command line without waiting; one that cannot start (or
// fails in any other way) does not keep the later ones from starting.
void RunExitCommands();
// The end of the program: runs the exit command lines, then forgets them.
void DoneExecUnit();
