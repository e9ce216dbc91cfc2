// libFuzzer target: display matrices as streams carry them (nine 32-bit
// fixed-point numbers of side data, any values a damaged or hostile file
// holds) read as a turn and a mirror.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "media/ffmpeg/FFMpegDll2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  int32_t matrix[9] = {};
  std::memcpy(matrix, Data, std::min(Size, sizeof matrix));
  int32_t rotation = -1;
  bool mirrored = true;
  DisplayOrientationOf(matrix, rotation, mirrored);
  // Whatever the numbers, a turn of whole degrees below a full one.
  if (rotation < 0 || rotation >= 360) __builtin_trap();
  return 0;
}
