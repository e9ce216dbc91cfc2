// Single-precision geometry that the drawing code passes around: 2D and 3D
// points, float rectangles, and 2D/3D frames (an origin with axes) mapping
// between world and frame coordinates. Plain values and free functions:
// nothing allocates, nothing throws.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/zqTypes.h"  // TFloatPoint, shared with the fixed-point routines
#include "imaging/tqRects.h"

struct T3DPoint {
  float X = 0;
  float Y = 0;
  float Z = 0;
};

using TDynFloatPointArray = std::vector<TFloatPoint>;

// Empty when Right <= Left or Bottom <= Top.
struct TFloatRect {
  float Left = 0;
  float Top = 0;
  float Right = 0;
  float Bottom = 0;
};

// Frame point (u, v) is world point Origin + AxisU*u + AxisV*v.
struct TFloatFrame2D {
  TFloatPoint Origin;
  TFloatPoint AxisU;
  TFloatPoint AxisV;
  double InvDet = 0;
};

// Frame point (a, b, c) is Origin + AxisU*a + AxisV*b + AxisW*c.
struct TFloatFrame3D {
  T3DPoint Origin;
  T3DPoint AxisU;
  T3DPoint AxisV;
  T3DPoint AxisW;
  double InvDet = 0;
};

inline constexpr TFloatPoint ZeroFloatPoint{0, 0};
// The identity axes of image placements.
inline constexpr TFloatPoint UnitAxisU{1, 0};
inline constexpr TFloatPoint UnitAxisV{0, 1};
// An empty rectangle that any union replaces: Left and Top the single nearest
// to 3.4e38, Right and Bottom the smallest positive single.
extern const TFloatRect InvertedEmptyFloatRect;

// Construction and conversion.
TFloatRect FloatRect(float Left, float Top, float Right, float Bottom);
TFloatRect FloatBounds(float X, float Y, float Width, float Height);
TFloatRect RectToFloatRect(const TRect& R);
TFloatRect SizeToFloatRect(const TSize& S);
TFloatPoint FloatPoint(float X, float Y);
TFloatPoint PointToFloatPoint(const TPoint& P);
T3DPoint Make3DPoint(float X, float Y, float Z);
T3DPoint FloatPointTo3DPoint(const TFloatPoint& P, float Z);
TFloatPoint RectCenterFloat(const TRect& R);

// Scalars. A NaN never wins a comparison: MinFloat and MaxFloat give B and
// ClampFloat gives X when a NaN is involved.
float MinFloat(float A, float B);
float MaxFloat(float A, float B);
float ClampFloat(float X, float Min, float Max);

// Points and vectors.
TFloatPoint OffsetFloatPoint(const TFloatPoint& P, float dx, float dy);
TFloatPoint AddFloatPoint(const TFloatPoint& A, const TFloatPoint& B);
T3DPoint Add3DPoint(const T3DPoint& A, const T3DPoint& B);
T3DPoint Add3DPoints(const T3DPoint& A, const T3DPoint& B);
// B - A: the vector from A to B.
TFloatPoint FloatPointDelta(const TFloatPoint& A, const TFloatPoint& B);
T3DPoint Sub3DPoint(const T3DPoint& A, const T3DPoint& B);
TFloatPoint ScaleFloatPoint(const TFloatPoint& P, float k);
T3DPoint Scale3DPoint(const T3DPoint& P, float k);
TFloatPoint CombineFloatPoints(const TFloatPoint& A, const TFloatPoint& B, float ka, float kb);
T3DPoint Combine3DPoints(const T3DPoint& A, const T3DPoint& B, float ka, float kb);
T3DPoint Combine3DPoints3(const T3DPoint& A, const T3DPoint& B, const T3DPoint& C, float ka, float kb, float kc);
float DotFloatPoint(const TFloatPoint& A, const TFloatPoint& B);
T3DPoint Cross3D(const T3DPoint& A, const T3DPoint& B);
TFloatPoint RotateFloatPointMinus90(const TFloatPoint& P);
TFloatPoint RotateFloatPointPlus90(const TFloatPoint& P);
bool SameFloatPoint(const TFloatPoint& A, const TFloatPoint& B);
float Distance3D(const T3DPoint& A, const T3DPoint& B);
// True when X lies outside +-1/3.4e38 (compared in double); NaN gives false.
bool IsNotZero(double X);
// Approximate 1/sqrt(X): the bit-pattern estimate and two Newton steps.
float FastInvSqrt(float X);
TFloatPoint SetFloatPointLength(const TFloatPoint& P, float L);
T3DPoint Normalize3D(const T3DPoint& P);
TFloatPoint NormalizeByMaxAxis(const TFloatPoint& P);

// Rectangles.
bool OffsetFloatRect(TFloatRect& R, float dx, float dy);
bool IntersectFloatRect(TFloatRect& Result, const TFloatRect& A, const TFloatRect& B);
bool IsEmptyFloatRect(const TFloatRect& R);
bool SameFloatRect(const TFloatRect& A, const TFloatRect& B);
float FloatRectWidth(const TFloatRect& R);
float FloatRectHeight(const TFloatRect& R);

// Frames.
bool InitFloatFrame2D(TFloatFrame2D& F, const TFloatPoint& Origin, const TFloatPoint& U, const TFloatPoint& V);
TFloatPoint FrameToWorld2D(const TFloatFrame2D& F, const TFloatPoint& UV);
TFloatPoint WorldToFrame2D(const TFloatFrame2D& F, const TFloatPoint& P);
bool InitFloatFrame3D(TFloatFrame3D& F, const T3DPoint& Origin, const T3DPoint& U, const T3DPoint& V, const T3DPoint& W);
bool SameFloatFrame3D(const TFloatFrame3D& A, const TFloatFrame3D& B);
T3DPoint FrameVectorToWorld3D(const TFloatFrame3D& F, const T3DPoint& ABC);
T3DPoint FrameToWorld3D(const TFloatFrame3D& F, const T3DPoint& ABC);
T3DPoint WorldToFrame3D(const TFloatFrame3D& F, const T3DPoint& P);
// Frame coordinates of (P.X, P.Y, P.Z / s), computed without dividing P.Z.
T3DPoint WorldToFrame3DScaled(const TFloatFrame3D& F, const T3DPoint& P, float s);
