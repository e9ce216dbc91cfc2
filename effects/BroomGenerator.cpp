/*
 * Turns a sweep angle into a triangle fan whose vertices carry the wipe's alpha. A direction's
 * constructor works out the pivot, the angles of the outermost corners and the distance to the
 * rectangle's centre, and Place derives the soft band and the sweep range from them. Generate
 * reads that stored geometry, changes only Angle and reports to OnTriangle, which has to be set
 * beforehand.
 */
#include "effects/BroomGenerator.h"

#include <cmath>

namespace {

constexpr double Pi = 3.141592653589793;
// The fan's step: a thousandth of a turn, as a single (2 pi / 1000 rounded
// to single precision), so that step k lies at exactly k times it.
constexpr float FanStep = 0.0062831854f;
constexpr int FanSteps = 1000;
// Away from the soft band the fan takes ten steps at a time.
constexpr int CoarseStep = 10;

}  // namespace

TBroom::TBroom(const TMaskRect& rect, float distance)
    : Top(rect.Top), Height(rect.Height), Left(rect.Left), Width(rect.Width), Distance(distance) {}

// Taking the band off the start puts it wholly before the first corner: at StartAngle the
// rectangle is untouched, at EndAngle fully swept. A band of 20 measured at d = 50 gives 2 *
// atan(10 / 50), about 0.395 radians.
void TBroom::Place(double pivotX, double pivotY, double d, float bandWidth, double start, double end) {
  PivotX = static_cast<float>(pivotX);
  PivotY = static_cast<float>(pivotY);
  const double band = 2 * std::atan((bandWidth / 2.0) / d);
  BandAngle = static_cast<float>(band);
  StartAngle = static_cast<float>(start - band);
  EndAngle = static_cast<float>(end);
}

void TBroom::GetRange(float& startAngle, float& endAngle) const {
  startAngle = StartAngle;
  endAngle = EndAngle;
}

void TBroom::Generate(float angle) {
  Angle = angle;
  const float length = Width + Height + Distance;  // reaches past the rectangle
  float theta[FanSteps + 1], alpha[FanSteps + 1];
  for (int k = 0; k <= FanSteps; ++k) {
    float t = static_cast<float>(k) * FanStep;
    // Without this the downward broom, while still left of straight up, would take the steps right
    // of it as swept. The jump it makes in the step angles points straight down, away from the
    // rectangle above the pivot.
    if (WrapsBelowHalfTurn && t < Pi) t = static_cast<float>(t + 2 * Pi);
    theta[k] = t;
    if (t < angle) {
      alpha[k] = 0;
    } else if (t >= angle + BandAngle) {
      alpha[k] = 255;
    } else {
      // A quarter of the way into the band gives 63.75, rounded to 64, where the curve reads 32.
      const double index = std::nearbyint((t - angle) * 255 / BandAngle);
      alpha[k] = MaskCurve()[static_cast<size_t>(!(index >= 0) ? 0 : index > 255 ? 255 : index)];
    }
  }
  auto at = [&](int j) {
    const float a = static_cast<float>(j) * FanStep;  // positions use the unwrapped angle
    return TMaskVertex{PivotX + std::sin(a) * length, PivotY - std::cos(a) * length, alpha[j]};
  };
  for (int k = 0; k < FanSteps;) {
    int s = CoarseStep;
    // Fine steps begin up to ten steps before the soft edge, so that a coarse triangle does not
    // reach into it.
    if (angle <= theta[k] + CoarseStep * FanStep && theta[k] <= angle + BandAngle) s = 1;
    // Fine steps can leave k off the multiples of ten: from 995 the last step is cut to 5 to stay
    // inside the arrays.
    if (k + s > FanSteps) s = FanSteps - k;
    const TMaskVertex far = at(k + s), near = at(k);
    const TMaskVertex pivot{PivotX, PivotY, (far.Alpha + near.Alpha) / 2};
    if (OnTriangle) OnTriangle(&pivot, &far, &near);
    k += s;
  }
}

namespace {
// R is the pivot's distance outside the rectangle; the right edge is Rt.
struct TSides {
  double L, T, W, H, R, B, Rt;
  TSides(const TBroom& b)
      : L(b.Left), T(b.Top), W(b.Width), H(b.Height), R(b.Distance), B(b.Top + b.Height), Rt(b.Left + b.Width) {}
  double Corner() const { return std::sqrt((W / 2 + R) * (W / 2 + R) + (H / 2 + R) * (H / 2 + R)); }
};
}  // namespace

// For W = 200 and R = 100, a is pi / 4, so the sweep runs from the top right corner at 3 pi / 4 to
// the top left one at 5 pi / 4.
TBroomUp::TBroomUp(const TMaskRect& rect, float distance, float bandWidth) : TBroom(rect, distance) {
  const TSides s(*this);
  const double a = std::atan(2 * s.R / s.W);
  Place(s.L + s.W / 2, s.T - s.R, s.H / 2 + s.R, bandWidth, a + Pi / 2, 3 * Pi / 2 - a);
}

TBroomRight::TBroomRight(const TMaskRect& rect, float distance, float bandWidth) : TBroom(rect, distance) {
  const TSides s(*this);
  const double a = std::atan(2 * s.R / s.H);
  Place(s.Rt + s.R, s.T + s.H / 2, s.W / 2 + s.R, bandWidth, a + Pi, 2 * Pi - a);
}

TBroomDown::TBroomDown(const TMaskRect& rect, float distance, float bandWidth) : TBroom(rect, distance) {
  const TSides s(*this);
  const double a = std::atan(2 * s.R / s.W);
  Place(s.L + s.W / 2, s.B + s.R, s.H / 2 + s.R, bandWidth, a + 3 * Pi / 2, 5 * Pi / 2 - a);
  WrapsBelowHalfTurn = true;
}

TBroomLeft::TBroomLeft(const TMaskRect& rect, float distance, float bandWidth) : TBroom(rect, distance) {
  const TSides s(*this);
  const double a = std::atan(2 * s.R / s.H);
  Place(s.L - s.R, s.T + s.H / 2, s.W / 2 + s.R, bandWidth, a, Pi - a);
}

TBroomUpRight::TBroomUpRight(const TMaskRect& rect, float distance, float bandWidth) : TBroom(rect, distance) {
  const TSides s(*this);
  // With R = 0 the sweep is the full quarter from pi to 3 pi / 2; a larger R narrows it at both
  // ends.
  Place(s.Rt + s.R, s.T - s.R, s.Corner(), bandWidth, std::atan(s.R / (s.H + s.R)) + Pi,
        3 * Pi / 2 - std::atan(s.R / (s.W + s.R)));
}

TBroomDownRight::TBroomDownRight(const TMaskRect& rect, float distance, float bandWidth) : TBroom(rect, distance) {
  const TSides s(*this);
  Place(s.Rt + s.R, s.B + s.R, s.Corner(), bandWidth, std::atan(s.R / (s.W + s.R)) + 3 * Pi / 2,
        2 * Pi - std::atan(s.R / (s.H + s.R)));
}

TBroomDownLeft::TBroomDownLeft(const TMaskRect& rect, float distance, float bandWidth) : TBroom(rect, distance) {
  const TSides s(*this);
  Place(s.L - s.R, s.B + s.R, s.Corner(), bandWidth, std::atan(s.R / (s.H + s.R)),
        Pi / 2 - std::atan(s.R / (s.W + s.R)));
}

TBroomUpLeft::TBroomUpLeft(const TMaskRect& rect, float distance, float bandWidth) : TBroom(rect, distance) {
  const TSides s(*this);
  Place(s.L - s.R, s.T - s.R, s.Corner(), bandWidth, std::atan(s.R / (s.W + s.R)) + Pi / 2,
        Pi - std::atan(s.R / (s.H + s.R)));
}

TRefPtr<TBroom> CreateBroom(int32_t direction, const TMaskRect& r, float distance, float band) {
  switch (direction) {
    case 1: return MakeRef<TBroomUp>(r, distance, band);
    case 2: return MakeRef<TBroomRight>(r, distance, band);
    case 3: return MakeRef<TBroomDown>(r, distance, band);
    case 4: return MakeRef<TBroomLeft>(r, distance, band);
    case 5: return MakeRef<TBroomUpRight>(r, distance, band);
    case 6: return MakeRef<TBroomDownRight>(r, distance, band);
    case 7: return MakeRef<TBroomDownLeft>(r, distance, band);
    case 8: return MakeRef<TBroomUpLeft>(r, distance, band);
    default: return nullptr;
  }
}
