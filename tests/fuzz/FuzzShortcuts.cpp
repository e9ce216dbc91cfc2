// libFuzzer target: shortcut texts and key names as stored settings hold
// them, and command lines split into arguments. Besides not crashing: a
// valid shortcut names a key from 1 to 255 with the mask of text, and
// writing it and reading it back gives the same shortcut; a name read as a
// key gives that key back from its display name; the input as a command
// line splits into arguments none of which is longer than the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/text/tqByteString.h"
#include "platform/tqKeys.h"
#include "platform/win32/winExec.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  String text = fuzz::TextOf(Data, Size);
  TShortcut s;
  if (ParseShortcut(text, s)) {
    if (s.Key < 1 || s.Key > 255 || s.Mask != 15 || s.Modifiers > 15) std::abort();
    TShortcut back;
    if (!ParseShortcut(ShortcutToText(s), back) || back.Key != s.Key || back.Modifiers != s.Modifiers) std::abort();
  } else if (s.Key != 0) {
    std::abort();
  }
  const uint16_t key = KeyFromName(text);
  if (key > 255) std::abort();
  if (key != 0 && KeyFromName(KeyName(key, false)) != key) std::abort();
  for (const String& arg : SplitCommandLine(text))
    if (arg.size() > text.size()) std::abort();
  return 0;
}
