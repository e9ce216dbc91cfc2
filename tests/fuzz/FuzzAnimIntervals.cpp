// libFuzzer target: the comma-separated frame intervals of image animations.
#include <cstddef>
#include <cstdint>

#include "core/text/tqUnicode.h"
#include "imaging/drawing/ImageAnimation.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // An empty input has no count byte to read, and Size - 1 below would wrap around.
  if (Size == 0) return 0;
  TImageAnimationParams params;
  // Signed, so bytes from 0x80 up try negative counts.
  params.Count = static_cast<int8_t>(Data[0]);
  const String text = Utf8ToUnicode(fuzz::Bytes(Data + 1, Size - 1));
  ParseAnimationIntervals(text, params);
  // Count, not the text, sets the list's length: byte 3 demands three intervals, byte 0xFF (-1)
  // none.
  if (params.Intervals.size() != static_cast<size_t>(params.Count < 0 ? 0 : params.Count)) __builtin_trap();
  TImageAnimationParams copy = params;
  if (!SameAnimationParams(params, copy)) __builtin_trap();
  return 0;
}
