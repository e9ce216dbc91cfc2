/*
 * Turns values and messages into text lines and hands them to replaceable outputs. The typed Add
 * variants build one text and end in the virtual Add, so a descendant that overrides Add governs
 * them too. The process-wide log sits in a holder that is never deleted, and the reports of
 * swallowed exceptions and missing files go through it. Debug output takes a separate path, to a
 * sink or standard error, under its own mutex.
 */
#include "core/log/tqLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/text/tqUnicode.h"
#include "core/time/zqClock.h"
#include "core/base/zqTypes.h"

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

std::atomic<TThreadIdFunc> ThreadIdHook{&CurrentThreadId};

namespace {

String Join(const std::vector<String>& parts) {
  String out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += u", ";
    out += parts[i];
  }
  return out;
}

// Start the log time while the program loads.
[[maybe_unused]] const int64_t LogStartReading = LogStartMs();

}  // namespace

int64_t LogStartMs() {
  // The first call fixes the start, even one made while another unit's statics are still being set
  // up.
  static const int64_t start = GetClockMs();
  return start;
}

// Unsigned subtraction stays right when the low 32 bits wrap: start 0xFFFFFFF0 and clock
// 0x00000010 give 32.
uint32_t GetLogMs() { return static_cast<uint32_t>(GetClockMs()) - static_cast<uint32_t>(LogStartMs()); }

// ---------------------------------------------------------------------------
// TLog

TLog::TLog() {
  // The lambda holds this, so a copy of Output must not be called after the log is gone. WriteText
  // is looked up at each call, which lets a descendant's override take effect although the base
  // constructor sets this.
  Output = [this](const String& line) { WriteText(line); };
}

void TLog::WriteText(const String&) {}

String TLog::FormatLine(const String& text) const {
  if (!ShowThreadId && !ShowTime) return Prefix + text;
  String header;
  // Read once, so that the null test and the call below see the same function even if another
  // thread changes the hook.
  TThreadIdFunc idFunc = ThreadIdHook.load();
  if (ShowThreadId && idFunc) header += u"#" + IntToHex(idFunc(), 4) + u" ";
  // With only the time shown, prefix "A: ", 250 ms and text "go" give "A: [250] go".
  if (ShowTime) header += u"[" + Int64ToStr(GetLogMs()) + u"] ";
  return Prefix + header + text;
}

void TLog::Add(const String& text) {
  String line = FormatLine(text);
  if (Output) Output(line);
}

void TLog::AddInt(const String& text, int32_t value, const String& suffix) { Add(text + IntToStr(value) + suffix); }

void TLog::AddFloat(const String& text, double value, const String& suffix) {
  Add(text + FloatToStrTrimmed(value, 16) + suffix);
}

void TLog::AddFloatList(const String& text, const std::vector<double>& values, const String& suffix) {
  std::vector<String> parts;
  for (double v : values) parts.push_back(FloatToStrTrimmed(v, 16));
  Add(text + Join(parts) + suffix);
}

void TLog::AddBool(const String& text, bool value, const String& suffix) {
  Add(text + (value ? u"True" : u"False") + suffix);
}

void TLog::AddIntList(const String& text, const std::vector<int64_t>& values, const String& suffix) {
  std::vector<String> parts;
  // Going through uint32_t drops the high half: 4294967301 is logged as 5 and 4294967295 as -1.
  for (int64_t v : values) parts.push_back(IntToStr(static_cast<int32_t>(static_cast<uint32_t>(v))));
  Add(text + Join(parts) + suffix);
}

void TLog::AddIntPair(const String& text, int32_t a, int32_t b, const String& suffix) {
  AddIntList(text, {a, b}, suffix);
}

void TLog::StartTiming(uint32_t& start) { start = static_cast<uint32_t>(GetClockMs()); }

void TLog::AddElapsed(const String& text, uint32_t start, const String& suffix) {
  // The difference survives one wrap of the clock's low 32 bits, but reads as negative from 2^31
  // ms (about 24.8 days) on.
  int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(GetClockMs()) - start);
  Add(text + IntToStr(elapsed) + suffix);
}

// ---------------------------------------------------------------------------
// The debug log

namespace {

struct DebugLogHolder {
  TLog* Log = new TDumpLog();
};

// The debug unit's end frees the log. The holder itself stays: code that
// runs later in the exit (a thread left running, a late clean-up) still asks
// for the log and gets a new discarding one, which is never freed.
struct DebugLogAtExit {
  DebugLogHolder* Holder;
  ~DebugLogAtExit() { TRefObject::Free(std::exchange(Holder->Log, nullptr)); }
};

DebugLogHolder& DebugLogState() {
  static DebugLogHolder* holder = new DebugLogHolder;
  static DebugLogAtExit atExit{holder};
  return *holder;
}

}  // namespace

TLog* GetDebugLog() {
  DebugLogHolder& h = DebugLogState();
  // Null here means that the exit clean-up has already run.
  if (!h.Log) h.Log = new TDumpLog();
  return h.Log;
}

void SetDebugLog(TLog* log) {
  DebugLogHolder& h = DebugLogState();
  // Without this test the log would be freed below while still installed.
  if (log == h.Log) return;
  if (!log) {
    SetDefaultDebugLog();
    return;
  }
  TLog* old = h.Log;
  // The new log is in place before the old one is freed, so code run by that release gets a live
  // log.
  h.Log = log;
  TRefObject::Free(old);
}

void SetDefaultDebugLog() {
  DebugLogHolder& h = DebugLogState();
  TLog* old = h.Log;
  h.Log = new TDumpLog();
  TRefObject::Free(old);
}

// ---------------------------------------------------------------------------
// Debug output

String DebugOutputText(const String& message, int32_t code, const String& extra) {
  String text = message;
  // Codes such as 0 and -1 are printed; only the lowest int32_t value is left out.
  if (code != kNoDebugCode) text += IntToStr(code);
  return text + extra;
}

namespace {

bool DebugOutputEnabledByEnvironment() {
  const char* v = std::getenv("REELTUNE_DEBUG_OUTPUT");
  // Only the exact text "0" switches it off; "00" or "false" count as on.
  return v && *v && std::strcmp(v, "0") != 0;
}

void WriteToStdErr(const String& text) {
  std::string bytes = UnicodeToUtf8(text) + "\n";
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // A write may take only part of the bytes, so the loop goes on from where it stopped.
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;  // nowhere to report a failing standard error
    p += n;
    left -= static_cast<size_t>(n);
  }
}

struct DebugSinkState {
  std::mutex Lock;
  std::function<void(const String&)> Sink;
  bool ToStdErr = DebugOutputEnabledByEnvironment();
};

DebugSinkState& DebugSink() {
  static DebugSinkState state;
  return state;
}

}  // namespace

void SetDebugOutputSink(std::function<void(const String&)> sink) {
  DebugSinkState& s = DebugSink();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Sink = std::move(sink);
}

void DebugOutput(const String& message, int32_t code, const String& extra) {
  String text = DebugOutputText(message, code, extra);
  DebugSinkState& s = DebugSink();
  // The lock is held while the sink runs, which keeps texts from mixing; a sink must therefore not
  // call DebugOutput or SetDebugOutputSink, as the mutex is not recursive.
  std::lock_guard<std::mutex> guard(s.Lock);
  if (s.Sink)
    s.Sink(text);
  else if (s.ToStdErr)
    WriteToStdErr(text);
}

String CurrentExceptionText() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return u"no exception";
  try {
    // Rethrowing is the way to reach the exception's type; both handlers below return, so it does
    // not leave this function.
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return Utf8ToUnicode(std::string(e.what()));
  } catch (...) {
    // Only names what the caller's handler swallowed; the caller logs it.
    return u"an exception of unknown type";
  }
}

void LogSwallowedException(const String& what, const String& instead) {
  GetDebugLog()->Add(what + u" failed: " + CurrentExceptionText() + u"; " + instead);
}

namespace {

struct MissingFileState {
  std::mutex Lock;
  TMissingFileHandler Handler;
};

MissingFileState& MissingFiles() {
  static MissingFileState* state = new MissingFileState;  // used until the process ends
  return *state;
}

}  // namespace

void SetMissingFileHandler(TMissingFileHandler handler) {
  MissingFileState& m = MissingFiles();
  std::lock_guard<std::mutex> g(m.Lock);
  m.Handler = std::move(handler);
}

void ReportMissingFile(const String& kind, const String& fileName, const String& reason, bool opened) {
  GetDebugLog()->Add((opened ? u"Unreadable " : u"Missing ") + kind + u" " + fileName + u": " + reason);
  TMissingFileHandler handler;
  {
    MissingFileState& m = MissingFiles();
    std::lock_guard<std::mutex> g(m.Lock);
    // Copied so that the handler runs without the lock and may itself report a file or install
    // another handler. A handler just replaced can still get a call already under way.
    handler = m.Handler;
  }
  if (handler) handler(kind, fileName, reason, opened);
}
