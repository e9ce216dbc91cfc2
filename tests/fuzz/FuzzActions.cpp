// libFuzzer target: action texts of slide objects. Besides not crashing, the
// parsed record must stay within the command table: a known kind, an
// argument cut from the text itself, none for plain commands.
#include <cstddef>
#include <cstdint>

#include "core/text/tqByteString.h"
#include "slides/show/tqKivActions.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  String text = fuzz::TextOf(Data, Size);
  int32_t code = -1;
  String argument;
  ParseActionText(text, code, argument);
  if (code < acNone || code > acChangePrinter) __builtin_trap();
  if (!argument.empty() && text.find(argument) == String::npos) __builtin_trap();
  TKivActionInfo info;
  TKivActionInfo::Parse(info, text);
  if (info.Kind < akNone || info.Kind > akChangePrinter) __builtin_trap();
  if (info.Kind == akNone && !(info == EmptyActionInfo())) __builtin_trap();
  if (info.Kind != akGotoSlide && info.Index != 0) __builtin_trap();
  return 0;
}
