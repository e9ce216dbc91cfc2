/*
 * Turns an object's animation settings into usable values: interval text becomes one entry per
 * frame, records are compared for changes, and a frame's grid position becomes a rectangle in the
 * atlas.
 */
#include "imaging/drawing/ImageAnimation.h"

#include <algorithm>
#include <bit>

#include "core/text/tqByteString.h"

const TImageAnimationParams& DefaultAnimationParams() {
  static const TImageAnimationParams defaults;
  return defaults;
}

void ParseAnimationIntervals(const String& Text, TImageAnimationParams& Params) {
  const int32_t count = std::max(Params.Count, 0);
  Params.Intervals.assign(static_cast<size_t>(count), 0);
  TCommaList list;
  list.InitStr(Text, ',');
  const int32_t n = list.GetCount();
  if (n == 0) {
    std::fill(Params.Intervals.begin(), Params.Intervals.end(), 100);
    return;
  }
  // Fields beyond the frame count are ignored, and the last field fills the rest: "5,7" with Count
  // 4 gives 5, 7, 7, 7.
  const int32_t read = std::min(n, count);
  for (int32_t i = 0; i < read; ++i) Params.Intervals[static_cast<size_t>(i)] = list.GetInt(i, 0);
  for (int32_t i = n; i < count; ++i)
    Params.Intervals[static_cast<size_t>(i)] = Params.Intervals[static_cast<size_t>(n - 1)];
}

bool SameIntervalArrays(const std::vector<int32_t>& A, const std::vector<int32_t>& B) { return A == B; }

bool SameAnimationParams(const TImageAnimationParams& A, const TImageAnimationParams& B) {
  // Comparing Offset as bits lets a NaN equal itself, so it does not look like a change on every
  // comparison; 0.0 and -0.0 differ.
  return A.Enabled == B.Enabled && A.Columns == B.Columns && A.Rows == B.Rows && A.Count == B.Count &&
         A.RepCount == B.RepCount && std::bit_cast<uint64_t>(A.Offset) == std::bit_cast<uint64_t>(B.Offset) &&
         SameIntervalArrays(A.Intervals, B.Intervals);
}

void AtlasCellRect(TFloatRect& R, int32_t AtlasWidth, int32_t AtlasHeight, int32_t Columns, int32_t Rows,
                   int32_t Column, int32_t Row) {
  // Floating-point division: a zero grid gives infinities, never a trap.
  const double cw = static_cast<double>(AtlasWidth) / Columns, ch = static_cast<double>(AtlasHeight) / Rows;
  // A cell's right edge is computed like its neighbour's left edge, so adjacent cells share
  // exactly the same boundary.
  R.Left = static_cast<float>(Column * cw);
  R.Top = static_cast<float>(Row * ch);
  R.Right = static_cast<float>((Column + 1.0) * cw);
  R.Bottom = static_cast<float>((Row + 1.0) * ch);
}
