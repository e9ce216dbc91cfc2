/*
 * Splits a command line into arguments, starts the program with them and keeps a list of command
 * lines to start at the end of the program. RunProcess hands SplitCommandLine's result, as UTF-8,
 * to the host; RunExitCommands sends each kept line through RunProcess. The list is shared between
 * threads and guarded by its lock.
 */
#include "platform/win32/winExec.h"

#include <mutex>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "host/process/HostProcess.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

struct TExitCommands {
  std::mutex Lock;
  std::vector<String> Lines;
};

TExitCommands& ExitCommands() {
  // Never destroyed: the end of the program may run after static objects go.
  static TExitCommands* commands = new TExitCommands;
  return *commands;
}

}  // namespace

std::vector<String> SplitCommandLine(const String& s) {
  std::vector<String> args;
  const size_t n = s.size();
  size_t i = 0;
  while (i < n && IsBlank(s[i])) ++i;
  if (i >= n) return args;
  // The program name: quotes group and vanish, backslashes are path
  // characters.
  String program;
  for (bool quoted = false; i < n; ++i) {
    const char16_t c = s[i];
    if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted && IsBlank(c)) {
      break;
    } else {
      program += c;
    }
  }
  args.push_back(std::move(program));
  for (;;) {
    while (i < n && IsBlank(s[i])) ++i;
    if (i >= n) break;
    String arg;
    bool quoted = false;
    while (i < n) {
      const char16_t c = s[i];
      if (c == u'\\') {
        size_t k = i;
        while (k < n && s[k] == u'\\') ++k;
        const size_t count = k - i;
        if (k < n && s[k] == u'"') {
          // Three backslashes and a quote give one backslash and a literal quote; two and a quote
          // give one backslash, and the quote stays at k to open or close a group in the next
          // round.
          arg.append(count / 2, u'\\');
          if (count % 2) {
            arg += u'"';
            ++k;
          }
        } else {
          arg.append(count, u'\\');
        }
        i = k;
      } else if (c == u'"') {
        if (quoted && i + 1 < n && s[i + 1] == u'"') {
          // Two quotes inside quotes: one literal quote, still quoted.
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (!quoted && IsBlank(c)) {
        break;
      } else {
        arg += c;
        ++i;
      }
    }
    // Added even when empty, so a bare pair of quotes passes an empty argument.
    args.push_back(std::move(arg));
  }
  return args;
}

bool RunProcess(const String& commandLine, bool wait, uint8_t /*show*/, int32_t* exitCode) {
  // Set first, so that each early return leaves -1.
  if (exitCode) *exitCode = -1;
  if (commandLine.empty() || commandLine.size() > kMaxCommandLine) return false;
  const std::vector<String> args = SplitCommandLine(commandLine);
  if (args.empty()) return false;
  std::vector<std::string> argv;
  argv.reserve(args.size());
  for (const String& a : args) argv.push_back(UnicodeToUtf8(a));
  int code = -1;
  if (!HostRunProcess(argv, wait, &code)) return false;
  if (exitCode && wait) *exitCode = code;
  return true;
}

std::vector<String> ExitCommandLines() {
  TExitCommands& c = ExitCommands();
  std::lock_guard<std::mutex> g(c.Lock);
  return c.Lines;
}

void AddExitCommandLine(const String& commandLine) {
  TExitCommands& c = ExitCommands();
  std::lock_guard<std::mutex> g(c.Lock);
  c.Lines.push_back(commandLine);
}

void RunExitCommands() {
  // Walks a copy, so the lock is free while processes start and AddExitCommandLine can be called
  // meanwhile; a line added then is not started by this loop. The list itself stays, and a second
  // call starts the lines again.
  for (const String& line : ExitCommandLines()) {
    try {
      RunProcess(line, false, smDefault);
    } catch (...) {
      LogSwallowedException(u"Starting an exit command line", u"the next exit command line is started all the same");
    }
  }
}

void DoneExecUnit() {
  RunExitCommands();
  TExitCommands& c = ExitCommands();
  std::lock_guard<std::mutex> g(c.Lock);
  c.Lines.clear();
}
