// A growable list of integer rectangles (the lines of a rendered text, for
// hit tests) and a reference-counted copy of one that a bitmap store can
// carry as a tag.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/tqRects.h"

struct TRectList {
  std::vector<TRect> Items;  // capacity 4 at the first add, then doubling
  int32_t Count = 0;

  // The index, or -1 for an empty rectangle (right not past left, or bottom
  // not past top), which is never added.
  int32_t Add(const TRect& Rect);
  // Left <= x < right and top <= y < bottom for some rectangle.
  bool Contains(int32_t X, int32_t Y) const;
  void Clear();
};

class TRectListWrapper : public TRefObject {
 public:
  explicit TRectListWrapper(const TRectList& List) : List(List) {}
  TRectList List;
};
