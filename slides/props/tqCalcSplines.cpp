/*
 * Evaluates a Bezier easing curve for formulas, either by building the curve from five stacked
 * arguments on each call or, when the four control values are constant, through a one-argument
 * object that keeps the prepared curve.
 */
#include "slides/props/tqCalcSplines.h"

TQSplineGraph::TQSplineGraph(const String& name) : TMathFunc(name, 5, true) {}

void TQSplineGraph::Calculate(TCalcStack& stack) {
  TBezierPoints curve;
  curve.P3 = TFloatPoint{1, 1};
  // The last argument lies on top, so the points come off in reverse, P2 before P1, which leaves x
  // as Top.
  curve.P2 = stack.PopPoint();
  curve.P1 = stack.PopPoint();
  stack.Top = BezierGetY(curve, TCurveLimits{}, stack.Top);
}

bool TQSplineGraph::Optimize(TCalcStack& constArgs, TRefPtr<TCalcFunc>& newFunc) {
  newFunc.reset();
  if (constArgs.Count < 4) return false;
  TRefPtr<TCubicBezier> curve = MakeRef<TCubicBezier>();
  curve->Points.P3 = TFloatPoint{1, 1};
  curve->Points.P2 = constArgs.PopPoint();
  curve->Points.P1 = constArgs.PopPoint();
  // The name reads the points, so it is built before the curve is moved away.
  const String name = SplineOptName(curve->Points.P1, curve->Points.P2);
  newFunc = MakeRef<TQSplineGraph_opt>(name, std::move(curve));
  return true;
}

TQSplineGraph_opt::TQSplineGraph_opt(const String& name, TRefPtr<TCubicBezier> curve)
    : TCalcFunc(name, 1, true), Curve(std::move(curve)) {}

void TQSplineGraph_opt::Calculate(TCalcStack& stack) { stack.Top = Curve->GetYCached(stack.Top); }

void TQSplineGraph_opt::Cleanup() {
  Curve.reset();
  TCalcFunc::Cleanup();
}

String SplineOptName(const TFloatPoint& p1, const TFloatPoint& p2) {
  auto text = [](const TFloatPoint& p) { return FloatToStrTrimmed(p.X, 5) + u":" + FloatToStrTrimmed(p.Y, 5); };
  return u"QSplineGraph-opt(" + text(p1) + u";" + text(p2) + u")";
}
