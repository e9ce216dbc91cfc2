/*
 * Box arithmetic that writes into its first argument, and the copy step of the mouse record.
 */
#include "controls/tqDrawFrameUtils.h"

#include <algorithm>

namespace tqDrawFrameUtils {

bool IntersectRect(TRect& A, const TRect& B) {
  A = TRect{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right), std::min(A.Bottom, B.Bottom)};
  if (!IsRectEmpty(A)) return true;
  // Spans 0..10 and 20..30 would leave Left 20 and Right 10; one fixed value replaces such
  // leftovers.
  A = kInvertedEmptyRect;
  return false;
}

void OffsetRect(TRect& Result, const TRect& R, const TPoint& P) {
  Result = TRect{R.Left + P.X, R.Top + P.Y, R.Right + P.X, R.Bottom + P.Y};
}

void UnionRect(TRect& A, const TRect& B) {
  if (IsRectEmpty(B)) return;
  // An empty A must stay out of the bounding box, or its meaningless corners would stretch it.
  if (IsRectEmpty(A)) {
    A = B;
    return;
  }
  A = TRect{std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right), std::max(A.Bottom, B.Bottom)};
}

void TMouseData::Assign(const TMouseData& Other) {
  Kind = Other.Kind;
  State = Other.State;
  Button = Other.Button;
  Wheel = Other.Wheel;
  ScreenPos = Other.ScreenPos;
  HitCode = Other.HitCode;
  Captured = Other.Captured;
  CaptureButton = Other.CaptureButton;
  CaptureHitCode = Other.CaptureHitCode;
}

}  // namespace tqDrawFrameUtils
