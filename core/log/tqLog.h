// The line log: each line may carry the writing thread's id and the
// milliseconds since the log unit started, gets the log's prefix and goes to a
// replaceable output. The process-wide debug log discards everything unless a
// program or test installs another log.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"

// Where finished lines go. No line end is added; the output decides.
using TLogOutput = std::function<void(const String&)>;

class TLog : public TRefObject {
 public:
  // Output starts as the log's own WriteText.
  TLog();

  TLogOutput Output;
  String Prefix;
  bool ShowThreadId = false;
  bool ShowTime = false;

  // Default output target; does nothing here, descendants write the lines.
  virtual void WriteText(const String& text);
  // Formats one line and passes it to Output.
  virtual void Add(const String& text);

  void AddInt(const String& text, int32_t value, const String& suffix = String());
  void AddFloat(const String& text, double value, const String& suffix = String());
  void AddFloatList(const String& text, const std::vector<double>& values, const String& suffix = String());
  void AddBool(const String& text, bool value, const String& suffix = String());
  // Each element is logged as the signed value of its low 32 bits.
  void AddIntList(const String& text, const std::vector<int64_t>& values, const String& suffix = String());
  void AddIntPair(const String& text, int32_t a, int32_t b, const String& suffix = String());
  // Start mark for AddElapsed: the low 32 bits of the clock.
  static void StartTiming(uint32_t& start);
  // Text + the signed 32-bit milliseconds since start + suffix.
  void AddElapsed(const String& text, uint32_t start, const String& suffix = String());

  // The line Add would output, without outputting it.
  String FormatLine(const String& text) const;
};

// The log that discards everything: lines are neither formatted nor output.
class TDumpLog : public TLog {
 public:
  void Add(const String&) override {}
};

// Gives the current thread's id; no id is shown while it is null.
using TThreadIdFunc = uint32_t (*)();
// Set to CurrentThreadId from the start.
extern std::atomic<TThreadIdFunc> ThreadIdHook;
// The kernel's id of the calling thread.
uint32_t CurrentThreadId();

// The clock reading when the log unit started.
int64_t LogStartMs();
// Low 32 bits of the clock minus LogStartMs.
uint32_t GetLogMs();

// The process-wide debug log: a TDumpLog unless replaced. The debug log is
// replaced only at start-up (or in tests); these calls are not synchronised.
TLog* GetDebugLog();
// Takes over the caller's reference of a new log, which replaces the current
// one (that one is freed). No effect when log is the current one; null
// installs a new TDumpLog.
void SetDebugLog(TLog* log);
void SetDefaultDebugLog();

// The code that stands for "no code" in DebugOutput.
constexpr int32_t kNoDebugCode = static_cast<int32_t>(0x80000000u);
// Message + decimal code (unless kNoDebugCode) + extra.
String DebugOutputText(const String& message, int32_t code, const String& extra);
// Sends DebugOutputText to the debug output; does not go through the log.
void DebugOutput(const String& message, int32_t code = kNoDebugCode, const String& extra = String());

// Where DebugOutput sends its text. By default the text goes, as UTF-8 with a
// line end, to standard error when the environment variable
// REELTUNE_DEBUG_OUTPUT is set to anything but "" or "0" at start, and is
// discarded otherwise. A set function replaces that (empty restores it).
void SetDebugOutputSink(std::function<void(const String&)> sink);

// For a catch-all handler that does not rethrow: logs "<what> failed:
// <exception text>; <instead>" on the debug log, so that no failure
// disappears without a line. Call it inside the handler.
void LogSwallowedException(const String& what, const String& instead);
// The text of the exception being handled: a std::exception's message, "an
// exception of unknown type", or "no exception" outside a handler.
String CurrentExceptionText();

// Files a task names that could not be opened, or opened but could not be
// read to their end, where the task goes on without them (a placeholder
// picture, the last frame or silence takes their place): what kind of file
// ("clip", "picture", "sound"), its name, why, and whether it opened. Each
// report goes to the debug log and to the handler a program role installs to
// tell its user; the handler may be called on any thread.
using TMissingFileHandler =
    std::function<void(const String& kind, const String& fileName, const String& reason, bool opened)>;
void SetMissingFileHandler(TMissingFileHandler handler);
void ReportMissingFile(const String& kind, const String& fileName, const String& reason, bool opened = false);
