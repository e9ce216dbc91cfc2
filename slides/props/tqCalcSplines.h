// The easing curve in the formula language: QSplineGraph(x, x1, y1, x2, y2) is
// the y at x of the cubic Bezier from (0, 0) to (1, 1) with control points
// (x1, y1) and (x2, y2). With constant control points (the usual case) a
// formula compiles to the one-argument TQSplineGraph_opt, whose curve and
// search cache belong to that compiled formula.
#pragma once

#include "slides/props/CurveLinearInterpolation.h"
#include "slides/props/tqCalcUtils.h"

// The registered, shared object: every call builds its own curve from its
// arguments, so formulas on several threads never share control points.
class TQSplineGraph : public TMathFunc {
 public:
  explicit TQSplineGraph(const String& name);
  void Calculate(TCalcStack& stack) override;
  bool Optimize(TCalcStack& constArgs, TRefPtr<TCalcFunc>& newFunc) override;
};

// One parameter (x); its own curve with its own search cache, so one
// compiled formula is evaluated by one thread at a time.
class TQSplineGraph_opt : public TCalcFunc {
 public:
  TQSplineGraph_opt(const String& name, TRefPtr<TCubicBezier> curve);
  TRefPtr<TCubicBezier> Curve;
  void Calculate(TCalcStack& stack) override;

 protected:
  void Cleanup() override;
};

// "QSplineGraph-opt(x1:y1;x2:y2)", each value with at most 5 decimals.
String SplineOptName(const TFloatPoint& p1, const TFloatPoint& p2);
