/*
 * Keeps one process-wide copy of the command line and parses it into switches with their values.
 * An argument vector, handed to InitCommandLine or else read from /proc/self/cmdline on the first
 * accessor call, is joined into one text, which is then split again and filed into the list and
 * the store. The accessors at the end share one state, filled under a lock, and hand out
 * references or pointers into it. InitCommandLine refills that state even when it is ready, so it
 * belongs before the first accessor call.
 */
#include "core/system/zqCommandLine.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "core/text/tqUnicode.h"
#include "core/io/winFileAPI.h"

namespace {

bool IsBlank(char16_t c) { return c <= 0x20; }

struct CommandLineState {
  std::mutex Lock;
  bool Ready = false;
  String Exe;
  String Text;
  TRefPtr<TStringList> Params;
  TRefPtr<TCommandsStorage> Store;

  // Caller holds Lock.
  void Fill(const std::vector<String>& args) {
    Exe = FileAPIClass().GetModuleFileName(nullptr);
    Text = JoinCommandLine(args);
    Params = MakeRef<TStringList>();
    Store = MakeRef<TCommandsStorage>(251);
    ParseCommandLineSwitches(Text, Params.get(), Store.get());
    Ready = true;
  }
};

CommandLineState& State() {
  static CommandLineState state;
  return state;
}

// The argument vector of the running process.
std::vector<String> ProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<String> args;
  size_t start = 0;
  // Each entry ends with a zero byte, so two in a row keep an empty argument, and the zero after
  // the last entry adds none. An unreadable file yields no arguments.
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.push_back(PathFromOS(bytes.substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

CommandLineState& ReadyState() {
  CommandLineState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  if (!s.Ready) s.Fill(ProcessArguments());
  return s;
}

}  // namespace

String TCommand::Value(int32_t index) const {
  auto* item = ItemAs<TCommandItem>(index);
  return item ? item->Text : String();
}

TKeyItem* TCommandsStorage::CreateKeyItem(THashItem* bucket, const String& key) { return new TCommand(bucket, key); }

TCommand* TCommandsStorage::GetCommand(const String& name) {
  TKeyItem* item = nullptr;
  return Find(name, item) ? static_cast<TCommand*>(item) : nullptr;
}

void TCommandsStorage::Cleanup() {
  Clear(true);
  THashList::Cleanup();
}

String UnquoteArg(const String& text, int32_t start, int32_t count) {
  const int64_t length = static_cast<int64_t>(text.size());
  // Computed in 64 bits and before first is raised to 0, so a start below 1 shortens the range:
  // start 0 with count 3 covers two characters.
  int64_t first = static_cast<int64_t>(start) - 1;
  int64_t end = first + count;
  if (first < 0) first = 0;
  if (end > length) end = length;
  String result;
  for (int64_t i = first; i < end; ++i)
    if (text[static_cast<size_t>(i)] != u'"') result += text[static_cast<size_t>(i)];
  return result;
}

void SplitCommandLine(const String& text, TStringList* list) {
  if (!list) return;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    while (i < n && IsBlank(text[i])) ++i;
    if (i >= n) break;
    const size_t start = i;
    bool quoted = false;
    // A quote may stand inside an argument: x"a b"c becomes xa bc. An unclosed quote runs to the
    // end of the text.
    while (i < n && (quoted || !IsBlank(text[i]))) {
      if (text[i] == u'"') quoted = !quoted;
      ++i;
    }
    list->Add(UnquoteArg(text, static_cast<int32_t>(start + 1), static_cast<int32_t>(i - start)));
  }
}

void ParseCommandLineSwitches(const String& text, TStringList* list, TCommandsStorage* store) {
  if (!list || !store) return;
  // Only the arguments appended by this call are filed, not items the list already held.
  const int32_t first = list->GetCount();
  SplitCommandLine(text, list);
  String current;
  for (int32_t i = first; i < list->GetCount(); ++i) {
    const String arg = list->Get(i);
    // Quotes are gone by now, so a quoted "-x" is a switch too. The line prog a -X b c files prog
    // and a under the empty name, b and c under x.
    if (!arg.empty() && arg[0] == u'-') {
      current = LowerCaseRange(arg, 2, static_cast<int32_t>(arg.size()) - 1);
      store->Get(current);  // the switch exists even when no value follows
    } else {
      store->Get(current)->Add(new TCommandItem(arg));
    }
  }
}

String JoinCommandLine(const std::vector<String>& args) {
  String line;
  for (const String& arg : args) {
    if (!line.empty()) line += u' ';
    bool needsQuotes = arg.empty();
    for (char16_t c : arg) needsQuotes = needsQuotes || IsBlank(c) || c == u'"';
    if (!needsQuotes) {
      line += arg;
      continue;
    }
    line += u'"';
    for (char16_t c : arg)
      if (c != u'"') line += c;
    line += u'"';
  }
  return line;
}

void InitCommandLine(int argc, const char* const* argv) {
  std::vector<String> args;
  for (int i = 0; i < argc && argv && argv[i]; ++i) args.push_back(PathFromOS(argv[i]));
  CommandLineState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  s.Fill(args);
}

const String& ExeName() { return ReadyState().Exe; }
const String& CommandLineText() { return ReadyState().Text; }
TStringList* ParamList() { return ReadyState().Params.get(); }
TCommandsStorage* Switches() { return ReadyState().Store.get(); }
