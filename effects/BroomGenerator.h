// The mask of a broom wipe over a rectangle: a straight edge turning about a
// pivot outside the rectangle (beside the middle of a side or beyond a
// corner) sweeps once across it, with a soft edge. Like the clock hand's
// mask it is handed out as triangles with an alpha per vertex: 0 at angles
// below the current one (swept), 255 beyond the soft band.
#pragma once

#include "effects/ArrowGenerator.h"

class TBroom : public TRefObject {
 public:
  float Top = 0, Height = 0, Left = 0, Width = 0;
  float PivotX = 0, PivotY = 0;
  float BandAngle = 0;  // the soft edge's width as seen from the pivot
  float Angle = 0;
  // The edge enters the rectangle's first corner at StartAngle + BandAngle
  // and leaves the last one at EndAngle.
  float StartAngle = 0, EndAngle = 0;
  float Distance = 0;
  TMaskTriangleEvent OnTriangle;

  void GetRange(float& startAngle, float& endAngle) const;
  float PivotXRatio() const { return PivotX / Width; }
  float PivotYRatio() const { return PivotY / Height; }
  // Emits the mask for an angle: a fan about the pivot, in fine steps over
  // the soft band and coarse ones elsewhere.
  void Generate(float angle);

 protected:
  TBroom(const TMaskRect& rect, float distance);
  // Band angle, range and pivot; d is the distance at which the band width
  // is measured.
  void Place(double pivotX, double pivotY, double d, float bandWidth, double start, double end);
  // Step angles below half a turn count a whole turn more (the downward
  // broom sweeps across straight up).
  bool WrapsBelowHalfTurn = false;
};

// Directions 1 to 8 of the broom transition, in this order.
class TBroomUp : public TBroom {
 public:
  TBroomUp(const TMaskRect& rect, float distance, float bandWidth);
};
class TBroomRight : public TBroom {
 public:
  TBroomRight(const TMaskRect& rect, float distance, float bandWidth);
};
class TBroomDown : public TBroom {
 public:
  TBroomDown(const TMaskRect& rect, float distance, float bandWidth);
};
class TBroomLeft : public TBroom {
 public:
  TBroomLeft(const TMaskRect& rect, float distance, float bandWidth);
};
class TBroomUpRight : public TBroom {
 public:
  TBroomUpRight(const TMaskRect& rect, float distance, float bandWidth);
};
class TBroomDownRight : public TBroom {
 public:
  TBroomDownRight(const TMaskRect& rect, float distance, float bandWidth);
};
class TBroomDownLeft : public TBroom {
 public:
  TBroomDownLeft(const TMaskRect& rect, float distance, float bandWidth);
};
class TBroomUpLeft : public TBroom {
 public:
  TBroomUpLeft(const TMaskRect& rect, float distance, float bandWidth);
};

// The broom of a direction 1 to 8 (up, right, down, left, up right, down
// right, down left, up left); nil for another direction.
TRefPtr<TBroom> CreateBroom(int32_t direction, const TMaskRect& rect, float distance, float bandWidth);
