// libFuzzer target: SVG path data through the parser (both relative modes)
// and on into the rasterizer: filled into a rectangle, stroked open and
// closed, and filled unscaled with both fill rules.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/tqPixelFormat.h"
#include "tests/fuzz/FuzzSupport.h"
#include "text/vector/tqRasterHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t mode = Data[0];
  ++Data;
  --Size;
  // Bytes as code units, or pairs as UTF-16 units to reach wide characters.
  String text;
  if (mode & 1) {
    for (size_t i = 0; i + 1 < Size; i += 2) text.push_back(static_cast<char16_t>(Data[i] | (Data[i + 1] << 8)));
  } else {
    for (size_t i = 0; i < Size; ++i) text.push_back(static_cast<char16_t>(Data[i]));
  }
  const int32_t chain = (mode >> 1) & 1;
  TPath path;
  const int32_t result = ParseSvgPath(text, path, chain);
  if (result < 0 || result > static_cast<int32_t>(text.size()) + 1) __builtin_trap();
  GetPathBounds(path);

  TRefPtr<TDirectBitmap> bitmap = TRefPtr<TDirectBitmap>::Adopt(new TDirectBitmap(24, 24, pfA8R8G8B8()));
  DrawSvgPathInRect(bitmap.get(), text, TRect{2, 2, 22, 22}, 0xFF336699u, chain);

  TRefPtr<TRasterHelper> helper = MakeRef<TRasterHelper>();
  helper->SetTarget(bitmap.get());
  if (mode & 4) {
    helper->SetTransform(ScalingMatrix(0.25f, 0.25f));
    helper->Clip = TRect{1, 1, 20, 20};
  }
  helper->FillPath(path, (mode & 8) != 0);
  helper->StrokePath(path, 1.0f + static_cast<float>(mode >> 4), (mode & 16) != 0);
  helper->ExtractTarget();
  return 0;
}
