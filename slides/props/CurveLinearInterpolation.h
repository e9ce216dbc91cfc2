// Which y belongs to a given x on a parametric curve known only as a function
// of its parameter t: the parameter range is bisected until an interval is
// short and straight, and y is read off that interval's chord. The cubic
// Bezier easing curve is the one concrete curve.
//
// Both searches assume that x grows with t over the curve (true for easing
// curves whose control points have x in [0, 1]); an x outside the curve's x
// range gets the value of the outermost chord, extended.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/zqTypes.h"

struct TCurveStep {
  double TA = 0, TB = 0, TMid = 0;
  double XMid = 0;
  double Deviation = 0;  // squared distance of the mid point from the chord's middle
  TFloatPoint PA, PB;
};
using TCurveStepArray = std::vector<TCurveStep>;

// The bisection limits shared by every curve.
struct TCurveLimits {
  double T0 = 0, T1 = 1;
  double MinStep = 0.001;
  double MaxDeviation = 1e-9;
};

// The cubic Bezier from P0 over the control points P1, P2 to P3, as a plain
// value: each component in double precision, stored as a single.
struct TBezierPoints {
  TFloatPoint P0, P1, P2, P3;
  TFloatPoint At(double t) const;
};

// The uncached search over any point function (a value, no allocation): used
// where a curve lives only for one call.
double BezierGetY(const TBezierPoints& curve, const TCurveLimits& limits, double x);

class TCurveInterpolator : public TRefObject {
 public:
  double T0 = 0, T1 = 1;
  double MinStep = 0.001;
  double MaxDeviation = 1e-9;
  TCurveStepArray Steps;  // the cached chain of nested intervals, Steps[0] = (T0, T1)
  int32_t Depth = 0;

  virtual TFloatPoint GetPoint(double t) = 0;

  void Init(double t0, double t1, double minStep, double maxDeviation);
  // A fresh bisection.
  double GetY(double x);
  // Reuses the chain of the previous call: nearby x (successive frames) cost
  // a few containment tests. One thread at a time.
  double GetYCached(double x);

 protected:
  void MakeStep(TCurveStep& step, double ta, double tb);
};

class TCubicBezier : public TCurveInterpolator {
 public:
  // T range 0..1, MinStep 0.001, MaxDeviation 1e-9, all points (0, 0).
  TCubicBezier();
  TBezierPoints Points;
  TFloatPoint GetPoint(double t) override;
};

// The y of an interval at x, read off its chord (its first y for a vertical
// chord).
double CurveChordValue(const TCurveStep& step, double x);
bool CurveStepIsFinal(const TCurveStep& step, double minStep, double maxDeviation);
