// The geometry of a page that lies rolled up at one edge of a rectangle and
// unrolls across it (played backwards, it rolls up). The roller cuts the
// flat page into strips across the rolling direction, 50 pixels wide where
// the page lies flat and Step pixels wide on the roll, hands them out as
// triangles whose third value is a shade, and maps any flat point to its
// place on the rolled page (with a depth in the spiral form, where the page
// also lifts off towards the viewer). Four axis directions (modes 1-4) and
// four diagonals (5-8).
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "effects/tqTriangler2.h"
#include "imaging/geometry/tqFloatTypes.h"

// Three corners of a strip triangle; Back is set from the turn-over line
// on, where the viewer sees the back of the page.
using TRollTriangleEvent = std::function<void(const TPointInfo& A, const TPointInfo& B, const TPointInfo& C, bool Back)>;
using TRollCellEvent = std::function<void(int32_t Column, int32_t Row)>;

class TRoller3 : public TRefObject {
 public:
  TRoller3(float Left, float Top, float Right, float Bottom, int32_t Mode, bool Spiral, float Depth);

  float DirX = 0, DirY = 0;
  float Position = 0;  // P, the roll line
  float StartX = 0, StartY = 0;  // the sides where the page lies rolled at the start
  float Width = 0, Height = 0;
  float EndX = 0, EndY = 0;
  float BreakW = 0, BreakH = 0;  // diagonal form
  float DiagPosition = 0;        // P' of the diagonal form
  float Sign = 0;                // axis form: DirX or DirY
  float Radius = 0;
  bool Spiral = false;
  float Depth = 1;
  float MaxAngle = 0;  // how far the page wraps round the roll, at most 3 pi / 2
  float ShadeMax = 255, ShadeMin = 0;
  int32_t Step = 1;  // strip width on the roll; below 1 counts as 1
  TRollTriangleEvent OnTriangle;

  bool IsDiagonal() const { return DirX != 0 && DirY != 0; }
  void SetRadius(float R) { Radius = R; }
  // The positions from which and to which P runs.
  void GetRange(float& A, float& B) const;
  // Stores P and emits the strips for it through OnTriangle.
  void SetPosition(float P);
  // Every cell, columns outer and rows inner, each from the side where the
  // roll starts.
  void ForEachCell(const TRollCellEvent& Handler, int32_t ColumnCount, int32_t RowCount) const;
  // The flat point's place on the rolled page, by the routine the mode and
  // form chose.
  T3DPoint Map(const TPointInfo& Point) const { return (this->*MapProc)(Point); }

  T3DPoint MapAxis(const TPointInfo& Point) const;
  T3DPoint MapAxisSpiral(const TPointInfo& Point) const;
  T3DPoint MapDiagonal(const TPointInfo& Point) const;
  T3DPoint MapDiagonalSpiral(const TPointInfo& Point) const;

  // The angle round the roll beyond which the back of the page is seen
  // (pi / 2 unless the spiral lifts the page) for the current position.
  double TurnOverAngle() const;
  // The shade at axis coordinate C (axis form) or strip parameter U
  // (diagonal form) for the current position.
  float ShadeAt(float C) const;

 private:
  T3DPoint (TRoller3::*MapProc)(const TPointInfo&) const = &TRoller3::MapAxis;
  void AxisStrips();
  void DiagonalStrips();
  // The two triangles of the strip from line (p1, p2) to line (q1, q2), in
  // the winding of the direction.
  void EmitStrip(const TPointInfo& p1, const TPointInfo& p2, const TPointInfo& q1, const TPointInfo& q2, bool Forward,
                 bool Back) const;
  void LimitMaxAngle();
  // The angle on the roll of a point at distance D past the roll line.
  double RollAngle(double D) const;
  // The start of the diagonal form's mapping coordinate.
  double DiagonalStart() const;
};
