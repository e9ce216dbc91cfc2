/*
 * Keeps non-empty rectangles in a vector whose size serves as capacity; Count marks the slots in
 * use, and hit tests scan those alone, up to the first match.
 */
#include "content/tqRectUtils.h"

int32_t TRectList::Add(const TRect& r) {
  if (r.Right <= r.Left || r.Bottom <= r.Top) return -1;
  if (size_t(Count) >= Items.size()) Items.resize(Items.empty() ? 4 : Items.size() * 2);
  Items[size_t(Count)] = r;
  return Count++;
}

bool TRectList::Contains(int32_t x, int32_t y) const {
  for (int32_t i = 0; i < Count; ++i) {
    const TRect& r = Items[size_t(i)];
    if (r.Left <= x && x < r.Right && r.Top <= y && y < r.Bottom) return true;
  }
  return false;
}

void TRectList::Clear() {
  Items.clear();
  Items.shrink_to_fit();
  Count = 0;
}
