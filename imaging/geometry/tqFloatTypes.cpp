/*
 * Arithmetic on single-precision points, rectangles and 2D or 3D frames. A frame is set up by its
 * Init function, which stores the origin, the axes and, when the axes are independent, the inverse
 * of their determinant. Mapping from frame to world uses only origin and axes; mapping back solves
 * for the coordinates by Cramer's rule and needs that inverse. One near-zero test guards both the
 * frame setup and the functions that rescale a vector, which return a vector too short to measure
 * unchanged.
 */
#include "imaging/geometry/tqFloatTypes.h"

#include <bit>
#include <cmath>

namespace {
// 1/3.4e38: below this a squared length or determinant counts as zero.
constexpr double ZeroThreshold = 1.0 / 3.4e38;
}  // namespace

// Left exceeds Right and Top exceeds Bottom, so IsEmptyFloatRect holds for it; IntersectFloatRect
// returns it when nothing overlaps. The initialisers are constant expressions, so it is ready
// before any dynamic initialisation runs.
const TFloatRect InvertedEmptyFloatRect{std::bit_cast<float>(0x7F7FC99Eu), std::bit_cast<float>(0x7F7FC99Eu),
                                        std::bit_cast<float>(0x00000001u), std::bit_cast<float>(0x00000001u)};

TFloatRect FloatRect(float Left, float Top, float Right, float Bottom) { return TFloatRect{Left, Top, Right, Bottom}; }

TFloatRect FloatBounds(float X, float Y, float Width, float Height) { return TFloatRect{X, Y, X + Width, Y + Height}; }

// A float holds integers exactly only up to 2^24, so larger coordinates are rounded: 16777217
// becomes 16777216.
TFloatRect RectToFloatRect(const TRect& R) {
  return TFloatRect{static_cast<float>(R.Left), static_cast<float>(R.Top), static_cast<float>(R.Right),
                    static_cast<float>(R.Bottom)};
}

TFloatRect SizeToFloatRect(const TSize& S) {
  return TFloatRect{0, 0, static_cast<float>(S.Width), static_cast<float>(S.Height)};
}

TFloatPoint FloatPoint(float X, float Y) { return TFloatPoint{X, Y}; }

TFloatPoint PointToFloatPoint(const TPoint& P) { return TFloatPoint{static_cast<float>(P.X), static_cast<float>(P.Y)}; }

T3DPoint Make3DPoint(float X, float Y, float Z) { return T3DPoint{X, Y, Z}; }

T3DPoint FloatPointTo3DPoint(const TFloatPoint& P, float Z) { return T3DPoint{P.X, P.Y, Z}; }

TFloatPoint RectCenterFloat(const TRect& R) {
  // The sums in 64 bits: two large coordinates must not overflow.
  const int64_t sx = int64_t(R.Left) + R.Right;
  const int64_t sy = int64_t(R.Top) + R.Bottom;
  // The sum is exact in double, so rounding happens once, in the cast; edges 3 and 4 give 3.5.
  return TFloatPoint{static_cast<float>(double(sx) * 0.5), static_cast<float>(double(sy) * 0.5)};
}

float MinFloat(float A, float B) { return B > A ? A : B; }
float MaxFloat(float A, float B) { return B < A ? A : B; }
// Min is tested first, which matters when the limits are crossed: X = 5 with Min 10 and Max 0
// gives 10.
float ClampFloat(float X, float Min, float Max) {
  if (Min > X) return Min;
  if (Max < X) return Max;
  return X;
}

TFloatPoint OffsetFloatPoint(const TFloatPoint& P, float dx, float dy) { return TFloatPoint{P.X + dx, P.Y + dy}; }
TFloatPoint AddFloatPoint(const TFloatPoint& A, const TFloatPoint& B) { return TFloatPoint{A.X + B.X, A.Y + B.Y}; }
T3DPoint Add3DPoint(const T3DPoint& A, const T3DPoint& B) { return T3DPoint{A.X + B.X, A.Y + B.Y, A.Z + B.Z}; }
T3DPoint Add3DPoints(const T3DPoint& A, const T3DPoint& B) { return Add3DPoint(A, B); }
TFloatPoint FloatPointDelta(const TFloatPoint& A, const TFloatPoint& B) { return TFloatPoint{B.X - A.X, B.Y - A.Y}; }
T3DPoint Sub3DPoint(const T3DPoint& A, const T3DPoint& B) { return T3DPoint{B.X - A.X, B.Y - A.Y, B.Z - A.Z}; }
TFloatPoint ScaleFloatPoint(const TFloatPoint& P, float k) { return TFloatPoint{P.X * k, P.Y * k}; }
T3DPoint Scale3DPoint(const T3DPoint& P, float k) { return T3DPoint{P.X * k, P.Y * k, P.Z * k}; }

TFloatPoint CombineFloatPoints(const TFloatPoint& A, const TFloatPoint& B, float ka, float kb) {
  return TFloatPoint{A.X * ka + B.X * kb, A.Y * ka + B.Y * kb};
}

T3DPoint Combine3DPoints(const T3DPoint& A, const T3DPoint& B, float ka, float kb) {
  return T3DPoint{A.X * ka + B.X * kb, A.Y * ka + B.Y * kb, A.Z * ka + B.Z * kb};
}

T3DPoint Combine3DPoints3(const T3DPoint& A, const T3DPoint& B, const T3DPoint& C, float ka, float kb, float kc) {
  return T3DPoint{A.X * ka + B.X * kb + C.X * kc, A.Y * ka + B.Y * kb + C.Y * kc, A.Z * ka + B.Z * kb + C.Z * kc};
}

float DotFloatPoint(const TFloatPoint& A, const TFloatPoint& B) { return A.X * B.X + A.Y * B.Y; }

// The X axis crossed with the Y axis gives +Z. Swapping the operands flips the sign, and the 3D
// frame determinant relies on this order.
T3DPoint Cross3D(const T3DPoint& A, const T3DPoint& B) {
  return T3DPoint{A.Y * B.Z - B.Y * A.Z, A.Z * B.X - B.Z * A.X, A.X * B.Y - B.X * A.Y};
}

// Gives (Y, -X), so (1, 0) turns into (0, -1). RotateFloatPointPlus90 gives (-Y, X) and undoes it
// bit for bit.
TFloatPoint RotateFloatPointMinus90(const TFloatPoint& P) {
  // The sign goes by its bit, so a zero turns into -0 and back exactly.
  return TFloatPoint{P.Y, std::bit_cast<float>(std::bit_cast<uint32_t>(P.X) ^ 0x80000000u)};
}

TFloatPoint RotateFloatPointPlus90(const TFloatPoint& P) {
  return TFloatPoint{std::bit_cast<float>(std::bit_cast<uint32_t>(P.Y) ^ 0x80000000u), P.X};
}

// Exact comparison without tolerance: 0 equals -0, and a point holding a NaN does not equal even
// itself.
bool SameFloatPoint(const TFloatPoint& A, const TFloatPoint& B) { return A.X == B.X && A.Y == B.Y; }

float Distance3D(const T3DPoint& A, const T3DPoint& B) {
  const float dx = B.X - A.X, dy = B.Y - A.Y, dz = B.Z - A.Z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The threshold is about 2.9e-39. Applied to a squared length, it treats vectors shorter than
// about 5.4e-20 as zero.
bool IsNotZero(double X) { return X < -ZeroThreshold || X > ZeroThreshold; }

// X must be positive. The shift halves the exponent and the subtraction negates it, which gives a
// first guess that each Newton step refines. For X = 4 the guess is about 0.4831, then 0.4992,
// then 0.499998, against an exact 0.5.
float FastInvSqrt(float X) {
  const uint32_t i = std::bit_cast<uint32_t>(X);
  float y = std::bit_cast<float>(0x5F375A86u - (i >> 1));
  y = y * (1.5f - 0.5f * X * y * y);
  y = y * (1.5f - 0.5f * X * y * y);
  return y;
}

// (3, 4) with L = 10 has a squared length of 25, so k is about 0.2 * 10 = 2 and the result about
// (6, 8). A negative L reverses the direction. A near-zero vector has no direction and comes back
// unchanged, not with length L.
TFloatPoint SetFloatPointLength(const TFloatPoint& P, float L) {
  const float sq = P.X * P.X + P.Y * P.Y;
  if (!IsNotZero(sq)) return P;
  const float k = FastInvSqrt(sq) * L;
  return TFloatPoint{P.X * k, P.Y * k};
}

// The length comes out close to 1 rather than exactly 1, because the inverse root is approximate.
T3DPoint Normalize3D(const T3DPoint& P) {
  const float sq = P.X * P.X + P.Y * P.Y + P.Z * P.Z;
  if (!IsNotZero(sq)) return P;
  const float k = FastInvSqrt(sq);
  return T3DPoint{P.X * k, P.Y * k, P.Z * k};
}

// Scales so that the larger component becomes 1 or -1, without a square root: (3, -6) gives (0.5,
// -1). The Euclidean length is then between 1 and about 1.414.
TFloatPoint NormalizeByMaxAxis(const TFloatPoint& P) {
  const float ax = std::fabs(P.X), ay = std::fabs(P.Y);
  const float m = ay > ax ? ay : ax;
  if (!IsNotZero(m)) return P;
  const float k = 1.0f / m;
  return TFloatPoint{P.X * k, P.Y * k};
}

// Each edge is rounded to float on its own, so at large coordinates the width or height can change
// slightly. The result is true in every case.
bool OffsetFloatRect(TFloatRect& R, float dx, float dy) {
  R.Left = static_cast<float>(double(R.Left) + dx);
  R.Right = static_cast<float>(double(R.Right) + dx);
  R.Top = static_cast<float>(double(R.Top) + dy);
  R.Bottom = static_cast<float>(double(R.Bottom) + dy);
  return true;
}

bool IntersectFloatRect(TFloatRect& Result, const TFloatRect& A, const TFloatRect& B) {
  // Working on a copy lets Result be the same object as A or B, since it is written only after
  // both have been read.
  TFloatRect r = A;
  if (B.Left > r.Left) r.Left = B.Left;
  if (B.Top > r.Top) r.Top = B.Top;
  if (B.Right < r.Right) r.Right = B.Right;
  if (B.Bottom < r.Bottom) r.Bottom = B.Bottom;
  // Rectangles that merely touch do not intersect: 0..10 and 10..20 leave Left = Right = 10, which
  // counts as empty.
  if (IsEmptyFloatRect(r)) {
    Result = InvertedEmptyFloatRect;
    return false;
  }
  Result = r;
  return true;
}

bool IsEmptyFloatRect(const TFloatRect& R) { return R.Right <= R.Left || R.Bottom <= R.Top; }

bool SameFloatRect(const TFloatRect& A, const TFloatRect& B) {
  return A.Left == B.Left && A.Top == B.Top && A.Right == B.Right && A.Bottom == B.Bottom;
}

float FloatRectWidth(const TFloatRect& R) { return R.Right - R.Left; }
float FloatRectHeight(const TFloatRect& R) { return R.Bottom - R.Top; }

// The determinant is the signed area spanned by the axes: U = (2, 0) and V = (0, 4) give 8 and
// InvDet 0.125. Parallel or zero axes return false with InvDet 0; the origin and axes are stored
// all the same.
bool InitFloatFrame2D(TFloatFrame2D& F, const TFloatPoint& Origin, const TFloatPoint& U, const TFloatPoint& V) {
  F.Origin = Origin;
  F.AxisU = U;
  F.AxisV = V;
  const float d = U.X * V.Y - V.X * U.Y;
  if (IsNotZero(d)) {
    F.InvDet = 1.0 / double(d);
    return true;
  }
  F.InvDet = 0;
  return false;
}

TFloatPoint FrameToWorld2D(const TFloatFrame2D& F, const TFloatPoint& UV) {
  return TFloatPoint{F.Origin.X + (F.AxisU.X * UV.X + F.AxisV.X * UV.Y),
                     F.Origin.Y + (F.AxisU.Y * UV.X + F.AxisV.Y * UV.Y)};
}

// Each numerator is the determinant with one axis replaced by the offset from the origin. With
// origin (0, 0), U = (2, 0) and V = (0, 4), the point (6, 8) gives nu = 24 and nv = 16, which
// times 0.125 is (3, 2).
TFloatPoint WorldToFrame2D(const TFloatFrame2D& F, const TFloatPoint& P) {
  const float dx = P.X - F.Origin.X, dy = P.Y - F.Origin.Y;
  const float nu = dx * F.AxisV.Y - dy * F.AxisV.X;
  const float nv = dy * F.AxisU.X - dx * F.AxisU.Y;
  return TFloatPoint{static_cast<float>(double(nu) * F.InvDet), static_cast<float>(double(nv) * F.InvDet)};
}

namespace {
float Dot3(const T3DPoint& A, const T3DPoint& B) { return A.X * B.X + A.Y * B.Y + A.Z * B.Z; }
}  // namespace

bool InitFloatFrame3D(TFloatFrame3D& F, const T3DPoint& Origin, const T3DPoint& U, const T3DPoint& V,
                      const T3DPoint& W) {
  F.Origin = Origin;
  F.AxisU = U;
  F.AxisV = V;
  F.AxisW = W;
  // The signed volume spanned by the axes, near zero when they lie in one plane. InvDet is set
  // only when the volume passes the test, so mapping back to frame coordinates is meaningful only
  // after a true result.
  const float d = Dot3(U, Cross3D(V, W));
  if (IsNotZero(d)) {
    F.InvDet = 1.0 / double(d);
    return true;
  }
  return false;
}

// InvDet is left out because it follows from the axes that are compared.
bool SameFloatFrame3D(const TFloatFrame3D& A, const TFloatFrame3D& B) {
  auto same = [](const T3DPoint& a, const T3DPoint& b) { return a.X == b.X && a.Y == b.Y && a.Z == b.Z; };
  return same(A.Origin, B.Origin) && same(A.AxisU, B.AxisU) && same(A.AxisV, B.AxisV) && same(A.AxisW, B.AxisW);
}

// Maps a direction or offset, so the origin is not added; FrameToWorld3D adds it for positions.
T3DPoint FrameVectorToWorld3D(const TFloatFrame3D& F, const T3DPoint& ABC) {
  return Combine3DPoints3(F.AxisU, F.AxisV, F.AxisW, ABC.X, ABC.Y, ABC.Z);
}

T3DPoint FrameToWorld3D(const TFloatFrame3D& F, const T3DPoint& ABC) {
  return Add3DPoint(F.Origin, FrameVectorToWorld3D(F, ABC));
}

// Puts the offset d in place of U, V and W in turn in the determinant U . (V x W). The order of
// the factors must match InitFloatFrame3D, or the signs come out wrong.
T3DPoint WorldToFrame3D(const TFloatFrame3D& F, const T3DPoint& P) {
  const T3DPoint d{P.X - F.Origin.X, P.Y - F.Origin.Y, P.Z - F.Origin.Z};
  const float a = Dot3(d, Cross3D(F.AxisV, F.AxisW));
  const float b = Dot3(F.AxisU, Cross3D(d, F.AxisW));
  const float c = Dot3(F.AxisU, Cross3D(F.AxisV, d));
  return T3DPoint{static_cast<float>(double(a) * F.InvDet), static_cast<float>(double(b) * F.InvDet),
                  static_cast<float>(double(c) * F.InvDet)};
}

T3DPoint WorldToFrame3DScaled(const TFloatFrame3D& F, const T3DPoint& P, float s) {
  // The point is (P.X, P.Y, P.Z / s). Rather than divide P.Z, the z difference
  // is formed scaled by s (P.Z - Origin.Z * s) and every term without it is
  // scaled by s too; the sum is divided by s at the end.
  const T3DPoint& U = F.AxisU;
  const T3DPoint& V = F.AxisV;
  const T3DPoint& W = F.AxisW;
  const float dx = P.X - F.Origin.X, dy = P.Y - F.Origin.Y;
  const float dzs = P.Z - F.Origin.Z * s;
  // a = d . (V x W)
  const float a = dx * (V.Y * W.Z - W.Y * V.Z) * s + dy * (V.Z * W.X - W.Z * V.X) * s + dzs * (V.X * W.Y - W.X * V.Y);
  // b = U . (d x W), d x W = (dy*Wz - Wy*dz, dz*Wx - Wz*dx, dx*Wy - Wx*dy)
  const float b = U.X * (dy * W.Z * s - W.Y * dzs) + U.Y * (dzs * W.X - W.Z * dx * s) + U.Z * (dx * W.Y - W.X * dy) * s;
  // c = U . (V x d), V x d = (Vy*dz - dy*Vz, Vz*dx - dz*Vx, Vx*dy - dx*Vy)
  const float c = U.X * (V.Y * dzs - dy * V.Z * s) + U.Y * (V.Z * dx * s - dzs * V.X) + U.Z * (V.X * dy - dx * V.Y) * s;
  // s must not be zero, as this is the one division by it. With unit axes, origin 0, P.Z = 6 and s
  // = 2, the sum for c is 6 and the result 3, the same as mapping z = 6 / 2.
  auto finish = [&](float sum) { return static_cast<float>(double(sum) * F.InvDet / double(s)); };
  return T3DPoint{finish(a), finish(b), finish(c)};
}
