// Soft drop shadows: the alpha of a bitmap, padded, blurred by scaling it
// down by the blur factor and up again with the cubic B-spline kernel, and
// reshaped by a contour curve on the way up. The blur costs work in
// proportion to the padded area whatever its size.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "effects/CurvesUnit.h"
#include "effects/Resample.h"

class TSysBitmap;

class TDropShadow : public TRefObject {
 public:
  explicit TDropShadow(TProgressCancelEvent OnProgress);

  // The reduced picture ("A8"), replaced by every render.
  TRefPtr<TSysBitmap> Small;
  // The reduction factor: the blur plus one.
  double Factor = 3.0;
  // The contour; preset index 0 ("Linear") and -1 (no curve) leave the
  // blurred alpha as it is.
  TCurvesData Curves;
  // The shadow alpha ("A8"), replaced by every render; nil when the last
  // render was refused.
  TRefPtr<TSysBitmap> Result;
  TProgressCancelEvent OnProgress;

  void SetBlur(double Blur);
  // The padding on every side for the current factor: Ceil(2.5 * Factor),
  // a factor of 0 or less (or NaN) counting as 1; -1 when it does not fit
  // in 32 bits.
  int32_t Margin() const;
  // Rebuilds Small and Result from the alpha of Src (1 byte per pixel, or
  // the fourth byte of 4; any other pixel size contributes nothing).
  // Answers false, with a line in the debug log and Small and Result
  // cleared, for a missing or empty source, a padded picture too large to
  // hold, or a stretch that was refused. A cancel through OnProgress answers
  // true with a partial Result.
  bool Render(TSysBitmap* Src);

  // The 4096-entry table that applies Curves to the 16-bit enlargement;
  // empty for the identity ("Linear" or no curve).
  std::vector<uint8_t> ContourTable();

 protected:
  void Cleanup() override;
};
