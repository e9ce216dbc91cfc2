// The mask of a clock-hand wipe over a rectangle: the wedge swept by a hand
// that turns clockwise about a centre from twelve o'clock, with a soft edge
// of a given width along both sides. The mask is handed out as triangles
// whose vertices carry a position and an alpha: 255 where the hand has not
// passed yet, 0 where it has.
//
// Angles are radians clockwise from straight up, y growing downwards: the
// hand points along (sin a, -cos a).
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"

struct TMaskVertex {
  float X = 0, Y = 0, Alpha = 0;
};

// The vertices are valid only during the call.
using TMaskTriangleEvent = std::function<void(const TMaskVertex* a, const TMaskVertex* b, const TMaskVertex* c)>;

// The vertical pair first, as the mask generators take it.
struct TMaskRect {
  float Top = 0, Height = 0, Left = 0, Width = 0;
};

// The S-curve of the soft edges: T[i] = i*i shr 7 below 128, T[255-i] =
// 255 - T[i] above.
const std::array<float, 256>& MaskCurve();

class TArrow : public TRefObject {
 public:
  // A band width of exactly 0 becomes 0.001: a hard edge whose alpha
  // indexes stay finite.
  TArrow(const TMaskRect& rect, float centerX, float centerY, float bandWidth);

  float Top = 0, Height = 0, Left = 0, Width = 0;
  float CenterX = 0, CenterY = 0;
  float BandWidth = 0;
  float Angle = 0;
  float TanAngle = 0;
  // Where the hand band's edge lines cross the bottom line.
  float EdgeX1 = 0, EdgeX2 = 0;
  TMaskTriangleEvent OnTriangle;

  // Emits the mask for an angle in 0 .. 2 pi, synchronously: nothing near
  // 0, the whole rectangle swept near 2 pi, otherwise 884 to 888
  // triangles that cover the rectangle once when the centre is its centre.
  void Generate(float angle);
  // The soft field near the centre, from the vertex's position.
  void AlphaAt(TMaskVertex& vertex) const;

 private:
  float CosA = 0, SinA = 1;
  // y of the hand line at perpendicular offset e (towards (cos a, sin a))
  // where it crosses x.
  float LineY(float e, float x) const;
  void Emit(const TMaskVertex& a, const TMaskVertex& b, const TMaskVertex& c) const;
};
