/*
 * Places a rectangle inside an area from percent positions, one axis at a time. TextCommentAnchor
 * turns an alignment and margin into a position and anchor, and PlaceAnchoredRect hands each axis
 * of these to PlaceAxis. The sums run in 64 bits and are narrowed last.
 */
#include "content/KivTextTypes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Rounded to the nearest (ties to even), kept within 32 bits.
int64_t RoundEven(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int64_t>(std::nearbyint(std::clamp(v, -4e18, 4e18)));
}

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// One axis: the rectangle's start and end.
void PlaceAxis(int32_t lo, int32_t hi, float position, float anchor, int32_t size, int32_t& start, int32_t& end) {
  // Maps -100..100 onto lo..hi. For 0..200, position -90 gives point 10; with anchor -100 and size
  // 50 the result is 10..60.
  const int64_t point = RoundEven((double(hi) - lo) * (double(position) / 100 + 1) * 0.5) + lo;
  const int64_t s = point - RoundEven((double(anchor) + 100) * size / 200);
  start = Clamp32(s);
  // Taken from s, not rounded separately, so the size survives: size 51 centred on 100 gives
  // 74..125. Only clamping at the 32-bit limits can shorten it.
  end = Clamp32(s + size);
}

}  // namespace

void TextCommentAnchor(int32_t align, float m, TFloatPoint& pos, TFloatPoint& anchor) {
  switch (align) {
    case tca_LeftTop: pos = {m - 100, m - 100}, anchor = {-100, -100}; break;
    case tca_Top: pos = {0, m - 100}, anchor = {0, -100}; break;
    case tca_RightTop: pos = {100 - m, m - 100}, anchor = {100, -100}; break;
    case tca_Right: pos = {100 - m, 0}, anchor = {100, 0}; break;
    case tca_RightBottom: pos = {100 - m, 100 - m}, anchor = {100, 100}; break;
    case tca_Bottom: pos = {0, 100 - m}, anchor = {0, 100}; break;
    case tca_LeftBottom: pos = {m - 100, 100 - m}, anchor = {-100, 100}; break;
    case tca_Left: pos = {m - 100, 0}, anchor = {-100, 0}; break;
    default: pos = {0, 0}, anchor = {0, 0}; break;
  }
}

// The bounds go to PlaceAxis by value, so r may be the same object as area.
void PlaceAnchoredRect(TRect& r, const TFloatPoint& pos, const TFloatPoint& anchor, const TRect& area, int32_t w,
                       int32_t h) {
  PlaceAxis(area.Left, area.Right, pos.X, anchor.X, w, r.Left, r.Right);
  PlaceAxis(area.Top, area.Bottom, pos.Y, anchor.Y, h, r.Top, r.Bottom);
}
