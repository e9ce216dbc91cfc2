// libFuzzer target: encoder option lines in command-line style, split into
// commands and parameters and written back as parameter texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text/tqUnicode.h"
#include "export/form/FFMpegOptionLines.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace optionlines;
  // The first byte picks the prefix character; the rest is the line, read
  // both as UTF-8 and as raw UTF-16 units.
  if (Size == 0) return 0;
  const char16_t prefix = Data[0] & 1 ? u'-' : static_cast<char16_t>(Data[0]);
  const std::string bytes(reinterpret_cast<const char*>(Data + 1), Size - 1);
  String units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  for (const String& text : {Utf8ToUnicode(bytes), units}) {
    auto line = MakeRef<TCommandLine>(text, prefix);
    size_t parts = 0;
    for (int32_t i = 0; i < line->GetCount(); ++i) {
      TCommand* c = line->GetCommand(i);
      (void)TCommand::GetName(c);
      (void)c->GetParamsText();
      if (c->Index != i) std::abort();
      parts += static_cast<size_t>(c->GetParamCount()) + 1;
    }
    // Every word is a command or a parameter; an unnamed first command adds
    // one part without a word.
    if (parts > line->Words().size() + 1) std::abort();
    for (const String& w : line->Words())
      if (w.empty()) std::abort();
  }
  return 0;
}
