// libFuzzer target: window placement texts as settings files hold them.
// Besides not crashing: every field lies within its limits, the text written
// back from what was read reads the same again, and the bounds they give,
// kept on two monitors side by side, always meet one of their work areas.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "controls/tqFormServices.h"
#include "core/text/tqByteString.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  String text = fuzz::TextOf(Data, Size);
  const TFormPlacement p = ParseFormPlacement(text, 800, 600);
  if (p.DX < -kMaxPlacementOffset || p.DX > kMaxPlacementOffset || p.DY < -kMaxPlacementOffset ||
      p.DY > kMaxPlacementOffset)
    std::abort();
  if (p.Width < 1 || p.Width > kMaxPlacementSize || p.Height < 1 || p.Height > kMaxPlacementSize) std::abort();
  const TFormPlacement back = ParseFormPlacement(FormPlacementText(p), 1, 1);
  if (back.DX != p.DX || back.DY != p.DY || back.Width != p.Width || back.Height != p.Height ||
      back.Maximized != p.Maximized)
    std::abort();
  const std::vector<TRect> areas = {TRect{0, 0, 1920, 1040}, TRect{1920, 0, 3200, 984}};
  for (const TRect& reference : {TRect{0, 0, 1920, 1040}, TRect{-2000, -2000, 100, 50}}) {
    TRect bounds = PlacementBounds(p, reference);
    if (bounds.Width() != p.Width || bounds.Height() != p.Height) std::abort();
    KeepBoundsOnMonitors(bounds, areas, areas[0], false);
    TRect cut;
    if (!IntersectRect(cut, bounds, areas[0]) && !IntersectRect(cut, bounds, areas[1])) std::abort();
  }
  return 0;
}
