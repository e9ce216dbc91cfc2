// libFuzzer target: the converter's "ShortCut.ini" as the user may have left
// it. Whatever it holds, the actions set is made with every command, every
// shortcut kept has a key and the full modifier mask, and a press of it runs
// a command through the set's shortcut table.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/converter/VCConverterActions.h"
#include "core/text/tqUnicode.h"

namespace {

// One file, rewritten for every input, in memory where the system has it,
// and removed when the run ends.
struct TInputFile {
  std::string Path;
  TInputFile() {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    Path = std::string(base) + "/fuzz-converter-shortcuts-" + std::to_string(getpid()) + ".ini";
  }
  ~TInputFile() { unlink(Path.c_str()); }
};

const std::string& InputPath() {
  static const TInputFile file;
  return file.Path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FILE* f = std::fopen(InputPath().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(Data, 1, Size, f);
  std::fclose(f);
  auto set = TRefPtr<TActionsSet>::Adopt(videoconverter::CreateConverterActions(Utf8ToUnicode(InputPath())));
  if (!set || !set->FindAction(videoconverter::cmdContextInfo) || !set->FindAction(videoconverter::cmdHelp))
    __builtin_trap();
  bool ran = false;
  set->SetHandlers([&](TActionsSet*, TAction*) { ran = true; }, nullptr);
  for (TAction* a = set->Head; a; a = a->Next)
    for (const TShortcut& s : a->Shortcuts) {
      if (s.Key == 0 || s.Mask != 15 || (s.Modifiers & ~15) != 0) __builtin_trap();
      ran = false;
      if (!set->HandleKey(s.Key, s.Modifiers) || !ran) __builtin_trap();
    }
  return 0;
}
