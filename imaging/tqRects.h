// Integer points, sizes and rectangles of the raster layer. A rectangle is
// (Left, Top, Right, Bottom) with Right and Bottom exclusive.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TSize {
  int32_t Width = 0;
  int32_t Height = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TPoint Point(int32_t X, int32_t Y) { return TPoint{X, Y}; }
inline TSize Size(int32_t Width, int32_t Height) { return TSize{Width, Height}; }
inline TRect Rect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) { return TRect{Left, Top, Right, Bottom}; }
inline TRect RectOfSize(const TSize& S) { return TRect{0, 0, S.Width, S.Height}; }

// The largest size of a's aspect ratio inside b, the other side rounded
// (half to even); b itself when a has no area.
inline TSize FitSizeInto(const TSize& a, const TSize& b) {
  if (a.Width <= 0 || a.Height <= 0 || b.Height <= 0) return TSize{b.Width, b.Height};
  const double ra = static_cast<double>(a.Width) / a.Height, rb = static_cast<double>(b.Width) / b.Height;
  if (ra > rb)
    return TSize{b.Width, static_cast<int32_t>(std::nearbyint(static_cast<double>(a.Height) * b.Width / a.Width))};
  return TSize{static_cast<int32_t>(std::nearbyint(static_cast<double>(a.Width) * b.Height / a.Height)), b.Height};
}

// The common part of two rectangles; false (and an empty rectangle) when they
// do not overlap.
inline bool IntersectRect(TRect& Out, const TRect& A, const TRect& B) {
  Out = TRect{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
              std::min(A.Bottom, B.Bottom)};
  if (Out.IsEmpty()) {
    Out = TRect{};
    return false;
  }
  return true;
}
