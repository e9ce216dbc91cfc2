/*
 * Halves a parameter interval around x until it is short and straight enough, then reads y off its
 * chord. SearchY does this afresh for BezierGetY and GetY, while GetYCached keeps the chain of
 * nested intervals and resumes from the deepest one that still contains x. Both fill their steps
 * through FillStep and stop by CurveStepIsFinal. The chain is tied to the curve it was built from,
 * so Init must run again after the points or the range change.
 */
#include "slides/props/CurveLinearInterpolation.h"

namespace {

// Bounds the search when the deviation never gets small enough. With the default limits the range
// 0..1 needs at least 10 halvings, as 1/1024 is the first length below 0.001.
constexpr int32_t kMaxHalvings = 30;

template <class PointFn>
void FillStep(TCurveStep& s, double ta, double tb, PointFn&& point) {
  s.TA = ta;
  s.TB = tb;
  s.TMid = (ta + tb) * 0.5;
  s.PA = point(ta);
  s.PB = point(tb);
  const TFloatPoint m = point(s.TMid);
  s.XMid = m.X;
  // Worked out in single precision, as the points are singles.
  const float cx = (s.PA.X + s.PB.X) * 0.5f, cy = (s.PA.Y + s.PB.Y) * 0.5f;
  const float dx = m.X - cx, dy = m.Y - cy;
  // Left squared to save a root, so MaxDeviation is a squared distance too: 1e-9 allows about
  // 0.00003.
  s.Deviation = dx * dx + dy * dy;
}

template <class PointFn>
double SearchY(const TCurveLimits& limits, double x, PointFn&& point) {
  TCurveStep s;
  FillStep(s, limits.T0, limits.T1, point);
  for (int32_t i = 0; i < kMaxHalvings; ++i) {
    if (CurveStepIsFinal(s, limits.MinStep, limits.MaxDeviation)) break;
    const double ta = s.TA, tb = s.TB, tm = s.TMid;
    if (x < s.XMid)
      FillStep(s, ta, tm, point);
    else
      FillStep(s, tm, tb, point);
  }
  return CurveChordValue(s, x);
}

}  // namespace

TFloatPoint TBezierPoints::At(double t) const {
  const double u = 1 - t;
  auto axis = [&](double p0, double p1, double p2, double p3) {
    // The Bernstein form with u factored out step by step. For values 0, 0, 1, 1 at t = 0.5 it
    // gives 0.75 * 0.5 + 0.125 = 0.5.
    return ((p0 * u + 3 * t * p1) * u + 3 * t * t * p2) * u + p3 * t * t * t;
  };
  TFloatPoint r;
  r.X = static_cast<float>(axis(P0.X, P1.X, P2.X, P3.X));
  r.Y = static_cast<float>(axis(P0.Y, P1.Y, P2.Y, P3.Y));
  return r;
}

double CurveChordValue(const TCurveStep& step, double x) {
  const double w = static_cast<double>(step.PB.X) - step.PA.X;
  if (w == 0) return step.PA.Y;
  return step.PA.Y + (x - step.PA.X) * (static_cast<double>(step.PB.Y) - step.PA.Y) / w;
}

bool CurveStepIsFinal(const TCurveStep& step, double minStep, double maxDeviation) {
  return step.TB - step.TA <= minStep && step.Deviation <= maxDeviation;
}

double BezierGetY(const TBezierPoints& curve, const TCurveLimits& limits, double x) {
  return SearchY(limits, x, [&](double t) { return curve.At(t); });
}

void TCurveInterpolator::Init(double t0, double t1, double minStep, double maxDeviation) {
  T0 = t0;
  T1 = t1;
  MinStep = minStep;
  MaxDeviation = maxDeviation;
  Steps.clear();
  Depth = 0;
}

void TCurveInterpolator::MakeStep(TCurveStep& step, double ta, double tb) {
  FillStep(step, ta, tb, [this](double t) { return GetPoint(t); });
}

double TCurveInterpolator::GetY(double x) {
  TCurveLimits limits{T0, T1, MinStep, MaxDeviation};
  return SearchY(limits, x, [this](double t) { return GetPoint(t); });
}

double TCurveInterpolator::GetYCached(double x) {
  if (Steps.empty()) {
    Steps.resize(12);
    Depth = 0;
    MakeStep(Steps[0], T0, T1);
  } else {
    // Climbs to the nearest enclosing interval. Steps[0] is kept even when x lies outside it, so
    // the descent then follows the outermost halves.
    while (Depth > 0) {
      const TCurveStep& s = Steps[static_cast<size_t>(Depth)];
      if (s.PA.X <= x && x <= s.PB.X) break;
      --Depth;
    }
  }
  while (Depth < kMaxHalvings && !CurveStepIsFinal(Steps[static_cast<size_t>(Depth)], MinStep, MaxDeviation)) {
    // Resizing may move the elements, so the current step is copied only after it.
    if (static_cast<size_t>(Depth + 1) >= Steps.size()) Steps.resize(Steps.size() * 2);
    const TCurveStep s = Steps[static_cast<size_t>(Depth)];
    if (x >= s.XMid)
      MakeStep(Steps[static_cast<size_t>(Depth + 1)], s.TMid, s.TB);
    else
      MakeStep(Steps[static_cast<size_t>(Depth + 1)], s.TA, s.TMid);
    ++Depth;
  }
  return CurveChordValue(Steps[static_cast<size_t>(Depth)], x);
}

TCubicBezier::TCubicBezier() { Init(0, 1, 0.001, 1e-9); }

TFloatPoint TCubicBezier::GetPoint(double t) { return Points.At(t); }
