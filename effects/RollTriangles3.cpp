/*
 * Turns one position of the roll line into shaded triangles of the flat page, and separately bends
 * flat points round the roll. SetPosition stores the position, derives the diagonal values and
 * runs the axis or diagonal strip cutter, which sends its triangles through OnTriangle; Map then
 * applies the formula chosen in the constructor. Both halves read the same Position, Radius and
 * MaxAngle. Radius, MaxAngle, Step, the shades and OnTriangle therefore have to be set before
 * SetPosition, and GetRange needs Radius as well.
 */
#include "effects/RollTriangles3.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr float HalfPi = 1.5707964f;
constexpr float MaxWrap = 4.712389f;  // 3 pi / 2
constexpr double MaxWrapTest = 4.71238898038469;
// Below this an angle's tangent argument counts as infinite.
constexpr double Tiny = 2.9411764705882355e-39;
// The square root of one half, which gives the diagonal directions unit length like the axis ones.
constexpr float Diagonal = 0.70710677f;
constexpr float FlatStrip = 50;

float Sgn(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }

// Whether a step from c to c + step crosses x coming from before it, along s.
bool Crosses(float c, float step, float x, float s) { return (c + step - x) * s > 0 && (c - x) * s < 0; }

}  // namespace

// A mode outside 1 to 8 leaves both directions 0. The axis form is then chosen, its strip loop
// ends at once because Sign is 0, and Map returns points where they are.
TRoller3::TRoller3(float left, float top, float right, float bottom, int32_t mode, bool spiral, float depth)
    : Spiral(spiral), Depth(depth) {
  static const float dirs[8][2] = {{1, 0},         {-1, 0},         {0, -1},         {0, 1},
                                   {Diagonal, Diagonal}, {Diagonal, -Diagonal}, {-Diagonal, Diagonal},
                                   {-Diagonal, -Diagonal}};
  if (mode >= 1 && mode <= 8) {
    DirX = dirs[mode - 1][0];
    DirY = dirs[mode - 1][1];
  }
  Width = right - left;
  Height = bottom - top;
  StartX = DirX < 0 ? right : left;
  EndX = DirX < 0 ? left : right;
  StartY = DirY < 0 ? bottom : top;
  EndY = DirY < 0 ? top : bottom;
  Sign = DirY == 0 ? DirX : DirY;
  // The routine is bound once here, so a later change to Spiral or to the direction fields does
  // not change what Map calls.
  if (IsDiagonal())
    MapProc = spiral ? &TRoller3::MapDiagonalSpiral : &TRoller3::MapDiagonal;
  else
    MapProc = spiral ? &TRoller3::MapAxisSpiral : &TRoller3::MapAxis;
}

// The range starts with the roll line before the start side, so that side is already 1 radian
// round the roll, or pi / 2 in the spiral form, unless MaxAngle is smaller. With StartX 0, DirX 1
// and Radius 40, A is -40, or about -62.8 for the spiral. At B no point of the page is past the
// line and it lies flat.
void TRoller3::GetRange(float& a, float& b) const {
  const float k = Spiral ? HalfPi : 1.0f;
  if (IsDiagonal()) {
    // Distances on the diagonal are x differences divided by DirX, so Radius * k is divided by the
    // root of 2 here to come out as Radius * k there. The second term moves from StartX to
    // DiagonalStart.
    a = StartX - (Radius * k / 1.41421356f + (Height - Width) / 2) * Sgn(DirX);
    b = EndX;
  } else if (DirY == 0) {
    a = StartX - Sgn(DirX) * Radius * k;
    b = EndX;
  } else {
    a = StartY - Sgn(DirY) * Radius * k;
    b = EndY;
  }
}

void TRoller3::ForEachCell(const TRollCellEvent& handler, int32_t columns, int32_t rows) const {
  if (!handler) return;
  for (int32_t i = 0; i < columns; ++i) {
    const int32_t c = DirX >= 0 ? i : columns - 1 - i;
    for (int32_t j = 0; j < rows; ++j) handler(c, DirY >= 0 ? j : rows - 1 - j);
  }
}

// Arc length over radius: 30 past the line on a radius of 20 is 1.5 radians. Past the end of the
// wrap the angle stays at MaxAngle, which is how Wrapped knows that the rest runs straight.
double TRoller3::RollAngle(double d) const {
  const double t = d / Radius;
  if (!(t > 0)) return 0;  // also a radius of 0 at the roll line
  return std::min(t, static_cast<double>(MaxAngle));
}

// Flat page gets ShadeMax and a page standing upright, at pi / 2, gets ShadeMin. With the default
// shades an angle of pi / 3 gives 127.5.
float TRoller3::ShadeAt(float c) const {
  const double d = IsDiagonal() ? (c - DiagPosition) / DirX : (c - Position) * Sign;
  const double theta = RollAngle(d);
  return static_cast<float>(ShadeMin + std::fabs(std::cos(theta)) * (ShadeMax - ShadeMin));
}

// The value that u in the diagonal mappings takes at the start corner, EndX - sx * (Width +
// Height) / 2. For a 300 by 100 page from x = 0 going right that is 300 - 200 = 100.
double TRoller3::DiagonalStart() const { return StartX - (Height - Width) * Sgn(DirX) / 2; }

// Finds where a line from a point above the middle of the page, |Height| / Depth high, touches the
// roll. If the roll line is still before the start side, x0 and y0 first move the base of the roll
// to allow for the turn made so far.
double TRoller3::TurnOverAngle() const {
  if (!Spiral) return HalfPi;
  const double R = Radius;
  double d0, x0, y0, b;
  if (IsDiagonal()) {
    const double a = DiagonalStart();
    d0 = (a - Position) / DirX;
    const double t = d0 / R;
    x0 = d0 > 0 ? (a + StartX) / 2 - std::sin(t) * DirX * R : DiagPosition;
    y0 = d0 > 0 ? std::cos(t) * R : R;
    b = (x0 - BreakW) / DirX;
  } else {
    const double a0 = DirY == 0 ? StartX : StartY, end = DirY == 0 ? EndX : EndY;
    d0 = (a0 - Position) * Sign;
    const double t = d0 / R;
    x0 = d0 > 0 ? a0 - std::sin(t) * Sign * R : Position;
    y0 = d0 > 0 ? std::cos(t) * R : R;
    b = (x0 - (a0 + end) / 2) * Sign;
  }
  const double A = std::fabs(Height) / Depth + R - y0;
  // With r = tan(theta / 2), the touching condition R + b * sin(theta) + (A - R) * cos(theta) = 0
  // becomes a quadratic whose roots are r1 and r2. D equals b^2 + (A - R)^2 - R^2, so it is
  // negative when the point lies inside the roll and no tangent exists. The negated test also
  // catches NaN.
  const double D = b * b - 2 * A * (R - A / 2);
  if (!(D >= 0)) return HalfPi;
  // Turns a root back into an angle between 0 and 2 pi: r = 1 gives pi / 2 and r = -1 gives 3 pi /
  // 2. The smaller angle is the tangent met first going round the roll.
  auto angle = [](double r) {
    return std::fabs(r) < Tiny ? std::numbers::pi / 2 : std::numbers::pi - 2 * std::atan(1 / r);
  };
  const double r1 = (std::sqrt(D) - b) / (2 * R - A), r2 = (-b - std::sqrt(D)) / (2 * R - A);
  const double phi = std::min(angle(r1), angle(r2));
  // A radius or depth of 0 leaves nothing to lift.
  return std::isfinite(phi) ? phi : HalfPi;
}

// Overwrites the field itself, so that Map later uses the same limited wrap as the strips.
void TRoller3::LimitMaxAngle() {
  if (MaxAngle > MaxWrapTest) MaxAngle = MaxWrap;
}

void TRoller3::SetPosition(float p) {
  Position = p;
  if (IsDiagonal()) {
    // BreakW and BreakH are the strip parameters at which a strip line reaches the far end of the
    // width and of the height: 150 and 50 for a 300 by 100 page from x = 0. They and DiagPosition
    // must be set before DiagonalStrips, which reads them directly and through ShadeAt and
    // TurnOverAngle.
    BreakW = StartX + Sgn(DirX) * Width / 2;
    BreakH = StartX + Sgn(DirX) * Height / 2;
    // Shifts the position from the mapping coordinate to the strip parameter, where the start
    // corner is at StartX: a position equal to DiagonalStart becomes StartX.
    DiagPosition = p - (std::fabs(Width) - std::fabs(Height)) * Sgn(DirX) / 2;
    DiagonalStrips();
  } else {
    Sign = DirY == 0 ? DirX : DirY;
    AxisStrips();
  }
}

void TRoller3::EmitStrip(const TPointInfo& p1, const TPointInfo& p2, const TPointInfo& q1, const TPointInfo& q2,
                         bool forward, bool back) const {
  if (!OnTriangle) return;
  // Both orders split the strip along the edge from q1 to p2 and differ only in winding.
  if (forward) {
    OnTriangle(p1, q1, p2, back);
    OnTriangle(q1, q2, p2, back);
  } else {
    OnTriangle(p1, p2, q1, back);
    OnTriangle(q1, p2, q2, back);
  }
}

void TRoller3::AxisStrips() {
  LimitMaxAngle();
  const bool horizontal = DirY == 0;
  const float a = horizontal ? StartX : StartY, b = horizontal ? EndX : EndY, s = Sign;
  const float phi = static_cast<float>(TurnOverAngle());
  // F is the line where the back comes into view and L the line where the wrap ends.
  const float F = Position + s * Radius * phi, L = Position + s * Radius * MaxAngle;
  const bool forward = DirY < 0 || DirX > 0;
  const float roll = static_cast<float>(std::max(Step, 1));
  auto line = [&](float c, TPointInfo& p1, TPointInfo& p2) {
    const float shade = ShadeAt(c);
    p1 = horizontal ? TPointInfo{c, StartY, shade} : TPointInfo{StartX, c, shade};
    p2 = horizontal ? TPointInfo{c, EndY, shade} : TPointInfo{EndX, c, shade};
  };
  float c = a;
  TPointInfo p1, p2, q1, q2;
  line(c, p1, p2);
  while ((c - b) * s < 0) {
    // A strip is wide only if all 50 pixels lie before the roll line or it starts past L. With
    // Position 100, Radius 20 and MaxAngle pi, the strips go 0 to 50, then in Step pixels to just
    // past 162.8, then by 50 again.
    const bool flat = (c + FlatStrip * s - Position) * s < 0 || (c - L) * s > 0;
    const float step = (flat ? FlatStrip : roll) * s;
    const bool back = (c - F) * s >= 0;
    // Cutting exactly at F keeps a strip from being half front and half back, since Back is one
    // flag for the whole strip. In the flat form with the numbers above, F is about 131.4.
    float next = Crosses(c, step, F, s) ? F : ((c + step - b) * s > 0 ? b : c + step);
    if (!((next - c) * s > 0)) next = b;  // no progress left in single precision
    line(next, q1, q2);
    EmitStrip(p1, p2, q1, q2, forward, back);
    p1 = q1;
    p2 = q2;
    c = next;
  }
}

void TRoller3::DiagonalStrips() {
  LimitMaxAngle();
  const float sx = Sgn(DirX), sy = Sgn(DirY);
  const float phi = static_cast<float>(TurnOverAngle());
  const float F = DiagPosition + DirX * Radius * phi, L = DiagPosition + DirX * Radius * MaxAngle;
  const float uEnd = StartX + sx * (Width + Height) / 2;
  // The parameters where the strip line passes a corner. A strip that ran across one would cut the
  // corner off, so the loop ends a strip on each.
  const float u1 = StartX + sx * std::min(Width, Height) / 2, u2 = StartX + sx * std::max(Width, Height) / 2;
  const bool forward = DirX * DirY <= 0;
  const float roll = static_cast<float>(std::max(Step, 1));
  // The strip line runs at 45 degrees between two sides of the page. On a 300 by 100 page from (0,
  // 0) going right and down, u = 20 joins (0, 40) to (40, 0), and u = 100, past BreakH, joins
  // (100, 100) to (200, 0).
  auto line = [&](float u, TPointInfo& p1, TPointInfo& p2) {
    const float shade = ShadeAt(u);
    if ((u - BreakH) * DirX <= 0)
      p1 = TPointInfo{StartX, StartY + 2 * std::fabs(u - StartX) * sy, shade};
    else
      p1 = TPointInfo{StartX + 2 * std::fabs(u - BreakH) * sx, EndY, shade};
    if ((u - BreakW) * DirX >= 0)
      p2 = TPointInfo{EndX, StartY + 2 * std::fabs(u - BreakW) * sy, shade};
    else
      p2 = TPointInfo{StartX + 2 * std::fabs(u - StartX) * sx, StartY, shade};
  };
  float u = StartX;
  TPointInfo p1, p2, q1, q2;
  line(u, p1, p2);
  while ((u - uEnd) * DirX < 0) {
    const bool flat = (u + FlatStrip * sx - DiagPosition) * DirX < 0 || (u - L) * DirX > 0;
    const float step = (flat ? FlatStrip : roll) * sx;
    const bool back = (u - F) * DirX >= 0;
    float next;
    if (Crosses(u, step, u1, DirX))
      next = u1;
    else if (Crosses(u, step, u2, DirX))
      next = u2;
    else if (Crosses(u, step, F, DirX))
      next = F;
    else
      next = (u + step - uEnd) * DirX > 0 ? uEnd : u + step;
    if (!((next - u) * DirX > 0)) next = uEnd;
    line(next, q1, q2);
    EmitStrip(p1, p2, q1, q2, forward, back);
    p1 = q1;
    p2 = q2;
    u = next;
  }
}

// The unrolled distance d past the base, wrapped round the roll by theta:
// on the roll while theta < MaxAngle, then straight on from where the wrap
// ends (folding back flat at theta = pi).
static double Wrapped(double R, double theta, double d) {
  // On the roll d equals theta * R and only the sine term is left. With R = 20, theta = pi and d =
  // 100, the result is -(100 - 62.8), so the point lies about 37.2 before the base.
  return R * std::sin(theta) - std::cos(std::numbers::pi - theta) * (d - theta * R);
}

T3DPoint TRoller3::MapAxis(const TPointInfo& pt) const {
  const bool horizontal = DirY == 0;
  const double c = horizontal ? pt.X : pt.Y, s = Sign;
  const double d = (c - Position) * s, theta = RollAngle(d);
  if (!(theta > 0)) return T3DPoint{pt.X, pt.Y, 0};
  const auto moved = static_cast<float>(Position + s * Wrapped(Radius, theta, d));
  return horizontal ? T3DPoint{moved, pt.Y, 0} : T3DPoint{pt.X, moved, 0};
}

namespace {

// The turn of the rolled part about the start side by the angle that the
// page before the start has already wrapped: (e, z1) from the start, in the
// rolling direction's units.
void TurnAboutStart(double e, double z1, double turn, double& along, double& lift) {
  // With no turn this gives back along = -e and lift = z1 for a z1 below 0: e = 3 and z1 = -4 give
  // rho = 5, along = -3 and lift = -4. Adding pi to a negative arctangent is what keeps both signs
  // right.
  const double rho = std::sqrt(z1 * z1 + e * e);
  double alpha = std::fabs(e) < Tiny ? std::numbers::pi / 2 : std::atan(z1 / e);
  if (alpha < 0) alpha += std::numbers::pi;
  const double beta = alpha + turn;
  along = std::cos(beta) * rho;
  lift = std::sin(beta) * -rho;
}

}  // namespace

T3DPoint TRoller3::MapAxisSpiral(const TPointInfo& pt) const {
  const bool horizontal = DirY == 0;
  const double c = horizontal ? pt.X : pt.Y, s = Sign, start = horizontal ? StartX : StartY, R = Radius;
  // While the roll line is before the start side there is no page at the line, so the wrap is
  // measured from the start side and the missing angle d0 / R is added as a turn below.
  const double d0 = (start - Position) * s, base = d0 > 0 ? start : Position;
  const double d = (c - base) * s, theta = RollAngle(d);
  if (!(theta > 0)) return T3DPoint{pt.X, pt.Y, 0};
  double moved = base + s * Wrapped(R, theta, d);
  double z = Depth * (1 - std::cos(theta)) * -R;
  // A z other than 0 implies a Depth other than 0, so the division below is defined. It takes
  // Depth out for the turn, which needs equal units both ways, and Depth is multiplied in again
  // afterwards.
  if (d0 > 0 && z != 0) {
    double along = 0, lift = 0;
    TurnAboutStart((start - moved) * s, z / Depth, d0 / R, along, lift);
    moved = start + s * along;
    z = Depth * lift;
  }
  const auto m = static_cast<float>(moved);
  return horizontal ? T3DPoint{m, pt.Y, static_cast<float>(z)} : T3DPoint{pt.X, m, static_cast<float>(z)};
}

T3DPoint TRoller3::MapDiagonal(const TPointInfo& pt) const {
  const double sx = Sgn(DirX), sy = Sgn(DirY);
  const double ax = std::fabs(pt.X - static_cast<double>(EndX)), ay = std::fabs(pt.Y - static_cast<double>(EndY));
  // u runs along the roll and w across it, both measured from the end corner. With the end at
  // (300, 100), the point (100, 40) has u = 170 and w = 70; only u is bent, and an unchanged u
  // leads back to (100, 40).
  const double u = EndX - sx * (ay + ax) / 2, w = (ax - ay) / 2;
  const double d = (u - Position) / DirX, theta = RollAngle(d);
  if (!(theta > 0)) return T3DPoint{pt.X, pt.Y, 0};
  const double u2 = Position + DirX * Wrapped(Radius, theta, d);
  return T3DPoint{static_cast<float>(u2 - sx * w), static_cast<float>(sy * w + EndY - std::fabs(EndX - u2) * sy), 0};
}

T3DPoint TRoller3::MapDiagonalSpiral(const TPointInfo& pt) const {
  const double sx = Sgn(DirX), sy = Sgn(DirY), R = Radius;
  const double ax = std::fabs(pt.X - static_cast<double>(EndX)), ay = std::fabs(pt.Y - static_cast<double>(EndY));
  const double u = EndX - sx * (ay + ax) / 2, w = (ax - ay) / 2;
  const double a = DiagonalStart();
  // As in MapAxisSpiral, but along u, with DiagonalStart in the place of the start side and
  // division by DirX turning x differences into distances.
  const double d0 = (a - Position) / DirX, base = d0 > 0 ? a : Position;
  const double d = (u - base) / DirX, theta = RollAngle(d);
  if (!(theta > 0)) return T3DPoint{pt.X, pt.Y, 0};
  double moved = base + DirX * Wrapped(R, theta, d);
  double z = Depth * (1 - std::cos(theta)) * -R;
  if (d0 > 0 && z != 0) {
    double along = 0, lift = 0;
    TurnAboutStart((a - moved) / DirX, z / Depth, d0 / R, along, lift);
    moved = a + DirX * along;
    z = Depth * lift;
  }
  return T3DPoint{static_cast<float>(moved - sx * w), static_cast<float>(sy * w + EndY - std::fabs(EndX - moved) * sy),
                  static_cast<float>(z)};
}
