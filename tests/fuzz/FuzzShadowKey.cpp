// libFuzzer target: the shadow key. The bytes are read as the fields of a
// "Shadow: " key; the parsed parameters must give a key that parses back to
// itself, and the size reduction and the fixed-area scaling must end with
// sizes in their bounds whatever the numbers. Small rectangle shadows are
// also rendered (blur, contour and all), so that any blur size, contour
// index and padding the key gives is drawn or refused, never overrun.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/text/tqUnicode.h"
#include "content/tqShadowGenerator2.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const String key = u"Shadow: " + Utf8ToUnicode(fuzz::Bytes(Data, Size));
  TShadowParams p;
  ParseShadowKey(key, p);
  const String again = GetShadowKey(p);
  TShadowParams q;
  ParseShadowKey(again, q);
  if (GetShadowKey(q) != again) __builtin_trap();
  if (q.PictureName != p.PictureName) __builtin_trap();

  float w = p.ShapeRect.Right - p.ShapeRect.Left + 2 * p.Inset.X;
  float h = p.ShapeRect.Bottom - p.ShapeRect.Top + 2 * p.Inset.Y;
  int32_t n = 0;
  const int32_t f = ReduceShadowSize(w, h, n);
  if (f < 1 || n < 0) __builtin_trap();
  if (std::isfinite(w) && std::isfinite(h) && w > 1 && h > 1 && (double(w) * h > 700000 || w > 10000 || h > 10000))
    __builtin_trap();
  ScaleShadowToArea(q);
  GetShadowKey(q);

  // Rendering costs the padded area: only shapes that reduce to a few
  // thousand pixels with a blur of at most 64 (or not a number) are drawn.
  if (std::isfinite(w) && std::isfinite(h) && double(w) * h <= 4096 && w <= 256 && h <= 256 &&
      !(std::fabs(p.BlurSize) > 64)) {
    p.SetImageName(kNoShadowImage);
    TKivShadowGenerator g(nullptr);
    if (TImagePtr shadow = g.MakeShadow(p, nullptr)) {
      if (shadow->Width() <= 0 || shadow->Height() <= 0) __builtin_trap();
    }
  }
  return 0;
}
