// libFuzzer target: the preset-mask key. The bytes are read as the fields of
// a "PresetedMask:" key; the key made of the parsed record must parse back
// to itself, and the mask is rendered at a small size (every kind, whatever
// its numbers).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/text/tqUnicode.h"
#include "content/tqMaskGenerator.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const String key = u"PresetedMask:" + Utf8ToUnicode(fuzz::Bytes(Data, Size));
  TPresetMaskParams p;
  ParsePresetMaskKey(p, key);
  if (p.Kind > 5) __builtin_trap();
  const String again = MakePresetMaskKey(p);
  TPresetMaskParams q;
  ParsePresetMaskKey(q, again);
  if (MakePresetMaskKey(q) != again) __builtin_trap();

  const TSize s = ClampPresetMaskSize(p.Width, p.Height);
  if (s.Width < 1 || s.Height < 1 || s.Width > 16384 || s.Height > 16384 ||
      int64_t(s.Width) * s.Height > (int64_t(1) << 26))
    __builtin_trap();
  p.Width = std::clamp(p.Width, -4, 40);
  p.Height = std::clamp(p.Height, -4, 40);
  TKivMaskGenerator g(nullptr);
  TImagePtr image = g.Generate(p);
  if (!image) __builtin_trap();
  return 0;
}
