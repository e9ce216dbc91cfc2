/*
 * Draws the clock, broom, roll, overturn and two-slide transitions on the tiles of a
 * TEffController. The clock and the broom turn progress into an angle and pass the triangles of a
 * mask generator, carried into DrawRect, to a tile set. The roll sorts the strips of its roller
 * into cells and maps them into 3D, while the overturn and the two slides work out the moved
 * corners of each cell directly. Generators are made on the first Draw and kept until Cleanup,
 * whereas the tile set, controller and current tile are held only while a frame is drawn.
 */
#include "effects3d/tqDrawFilter2.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace {

// A full turn in double precision: the frame's angle is worked out in
// double and only then rounded to single.
constexpr double FullTurn = 6.283185307179586;

// The initialiser runs top, height, left, width, unlike TRect's left, top, right, bottom.
TMaskRect MaskRectOf(const TRect& r) {
  return TMaskRect{static_cast<float>(r.Top), static_cast<float>(r.Height()), static_cast<float>(r.Left),
                   static_cast<float>(r.Width())};
}

// Carries a point from the rectangle the mask was made for to the one the
// filter draws in, about a pivot given as fractions of each.
struct TCarry {
  // C1 is the pivot in the source rectangle, C2 the pivot in the target, S the scale. From 0..100
  // to 200..400 with fx 0.5, C1x is 50, C2x 300 and Sx 2, so x 75 lands on 350.
  double C1x, C1y, C2x, C2y, Sx, Sy;
  TCarry(const TRect& from, const TRect& to, double fx, double fy) {
    const double w = from.Width(), h = from.Height();
    C1x = w * fx + from.Left, C1y = h * fy + from.Top;
    C2x = to.Width() * fx + to.Left, C2y = to.Height() * fy + to.Top;
    // An empty rectangle has nothing to carry from.
    Sx = w != 0 ? to.Width() / w : 0;
    Sy = h != 0 ? to.Height() / h : 0;
  }
  // x comes apart from the vertex so that the caller can mirror it first. The mask's alpha is
  // inverted: alpha 0 gives V 255.
  TPointInfo operator()(const TMaskVertex& v, float x) const {
    return TPointInfo{static_cast<float>(Sx * (x - C1x) + C2x), static_cast<float>(Sy * (v.Y - C1y) + C2y),
                      255 - v.Alpha};
  }
};

// One frame on the tile set, which the filter holds only during it.
void DrawFrame(TEffController* controller, const char16_t* what, TMultiTile*& tiles,
               const std::function<void()>& generate) {
  DrawTileSetFrame(controller, what, [&](TMultiTile* set) {
    tiles = set;
    // Clears the member however generate ends, so that a Triangle call outside a frame stops at
    // its nil test.
    struct TDone {
      TMultiTile*& T;
      ~TDone() { T = nullptr; }
    } done{tiles};
    generate();
  });
}

}  // namespace

void TClockEffect::Cleanup() {
  Arrow.reset();
  TDrawFilter::Cleanup();
}

void TClockEffect::Triangle(const TMaskVertex* a, const TMaskVertex* b, const TMaskVertex* c) {
  if (!Tiles) return;
  const TCarry carry(Rect, DrawRect, CenterX, CenterY);
  TPointInfo p[3];
  if (Mirror) {
    // Left + Right - x reflects about the vertical centre line: in a rectangle 0..100, x 30
    // becomes 70.
    const float axis = static_cast<float>(Rect.Left + Rect.Right);
    p[0] = carry(*a, axis - a->X), p[1] = carry(*b, axis - b->X), p[2] = carry(*c, axis - c->X);
  } else {
    // The reflection above already reverses the winding; here b and c are swapped instead, so both
    // branches hand over triangles of the same orientation.
    p[0] = carry(*a, a->X), p[1] = carry(*c, c->X), p[2] = carry(*b, b->X);
  }
  Tiles->DrawTriangle(p);
}

void TClockEffect::Draw(TEffController* controller) {
  if (!controller) return;
  // The rectangle, centre and smooth width enter the arrow once; changing them after the first
  // Draw does not reach it until Cleanup has dropped it.
  if (!Arrow) {
    const TMaskRect r = MaskRectOf(Rect);
    // The pivot is cut to a whole pixel: width 101, centre 0.5 and left 10 give 60.5, hence 60.
    const auto px = static_cast<float>(std::trunc(r.Width * CenterX + r.Left));
    const auto py = static_cast<float>(std::trunc(r.Height * CenterY + r.Top));
    Arrow = MakeRef<TArrow>(r, px, py, SmoothWidth);
    Arrow->OnTriangle = [this](const TMaskVertex* a, const TMaskVertex* b, const TMaskVertex* c) { Triangle(a, b, c); };
  }
  // When Time * InvDuration is 0.5 the angle is half a turn, about 3.14.
  const auto angle = static_cast<float>(Time * FullTurn * InvDuration);
  DrawFrame(controller, u"Drawing the clock transition", Tiles, [&] { Arrow->Generate(angle); });
}

// Directions above 8 are the first ones played backwards: 11 becomes direction 3 with Reverse set.
TBroomEffect::TBroomEffect(int32_t direction, float distance) : Distance(distance), Direction(direction) {
  Reverse = direction > 8;
  if (Reverse) Direction -= 8;
}

void TBroomEffect::Cleanup() {
  TDrawFilter::Cleanup();
  Broom.reset();
}

void TBroomEffect::Triangle(const TMaskVertex* a, const TMaskVertex* b, const TMaskVertex* c) {
  if (!Tiles || !Broom) return;
  const TCarry carry(Rect, DrawRect, Broom->PivotXRatio(), Broom->PivotYRatio());
  // The order a, c, b is that of the unmirrored clock, and the vertices keep their own x.
  const TPointInfo p[3] = {carry(*a, a->X), carry(*c, c->X), carry(*b, b->X)};
  Tiles->DrawTriangle(p);
}

void TBroomEffect::Draw(TEffController* controller) {
  if (!controller) return;
  if (!Broom) {
    Broom = CreateBroom(Direction, MaskRectOf(Rect), Distance, SmoothWidth);
    // Broom stays nil here, so each later Draw asks again and draws nothing.
    if (!Broom) return;  // no such direction
    Broom->OnTriangle = [this](const TMaskVertex* a, const TMaskVertex* b, const TMaskVertex* c) { Triangle(a, b, c); };
    float end;
    // The sweep's start and length are kept with the broom, so later frames need only progress to
    // find their angle.
    Broom->GetRange(AngleStart, end);
    AngleSpan = end - AngleStart;
  }
  auto p = static_cast<float>(Progress());
  // The same sweep run from its end: at progress 0.25 the angle is AngleStart plus 0.75 of the
  // span.
  if (Reverse) p = 1 - p;
  const float angle = AngleSpan * p + AngleStart;
  DrawFrame(controller, u"Drawing the broom transition", Tiles, [&] { Broom->Generate(angle); });
}

// ---- roll ----

namespace {

constexpr uint32_t OpaqueBlack = 0xFF000000u;

T3DPointInfo Point3D(const T3DPoint& p, float w) { return T3DPointInfo{p.X, p.Y, p.Z, w}; }

// The part of a tile inside a rectangle; empty when they do not meet.
TRect Meet(const TRect& a, const TRect& b) {
  // Nothing is clamped: 0..10 and 20..30 give 20..10, with Right below Left, which HasArea turns
  // down.
  return TRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
               std::min(a.Bottom, b.Bottom)};
}

bool HasArea(const TRect& r) { return r.Left < r.Right && r.Top < r.Bottom; }

}  // namespace

TRollEffect2::TRollEffect2(int32_t kind, int32_t direction) : Kind(kind), Direction(direction) {
  Reverse = direction > 4;
  // The slide image is drawn moved and bent: its edge pixels are sampled
  // from the side, so the drawer extends them as for the push.
  ExtendEdges = true;
}

void TRollEffect2::Cleanup() {
  Roller.reset();
  BackPieces.reset();
  FacePieces.reset();
  TDrawFilter::Cleanup();
}

// Gives 0 for an unknown kind or direction, on which Prepare fails and CreateTransitionEffect
// makes no filter. In both tables each mode stands once among the first four directions and once
// among the last four, which run backwards; for kind 14, directions 1 and 7 share mode 1.
int32_t TRollEffect2::RollerMode(int32_t kind, int32_t direction) {
  static const int32_t axis[8] = {1, 4, 2, 3, 2, 3, 1, 4};
  static const int32_t diagonal[8] = {5, 7, 8, 6, 8, 6, 5, 7};
  if (direction < 1 || direction > 8) return 0;
  if (kind == 14) return axis[direction - 1];
  if (kind == 15) return diagonal[direction - 1];
  return 0;
}

// The division is whole: radius 75 gives 7, and anything below 40 gives the minimum of 3.
int32_t TRollEffect2::StepForRadius(int32_t radius) { return radius >= 100 ? 8 : std::max(radius / 10, 3); }

// Scales each colour channel by shade / 256 and forces alpha to opaque. A channel of 200 at shade
// 128 gives 25600 >> 8 = 100, and even shade 255 takes 255 down to 254.
uint32_t TRollEffect2::ShadedColor(uint32_t color, float shade) {
  const auto s = static_cast<uint32_t>(std::clamp(std::nearbyint(shade), 0.0f, 255.0f));
  uint32_t r = OpaqueBlack;
  for (int32_t shift = 0; shift < 24; shift += 8) r |= ((((color >> shift) & 0xFFu) * s) >> 8) << shift;
  return r;
}

bool TRollEffect2::Prepare(TEffController* controller) {
  TRect area;
  controller->GetRect(area);
  // Cells, maps and roller are built from the area of the first successful call and reused; only
  // the strips in the cells change from frame to frame.
  if (!FacePieces) {
    // A column counts by its horizontal extent only and a row by its
    // vertical one, so that a first column or row outside the area does not
    // hide the others.
    std::vector<float> xs, ys;
    ColumnMap.clear();
    RowMap.clear();
    // Keeps one border more than there are columns. A new span overwrites the last border with its
    // own start, so tiles 0..256 and 255..400 give 0, 255, 400. The map turns a separator index
    // back into the controller's index.
    auto span = [](std::vector<int32_t>& map, std::vector<float>& borders, int32_t index, int32_t lo, int32_t hi) {
      if (!(lo < hi)) return;
      map.push_back(index);
      if (borders.empty()) borders.push_back(static_cast<float>(lo));
      borders.back() = static_cast<float>(lo);
      borders.push_back(static_cast<float>(hi));
    };
    // Row 0 speaks for all columns and column 0 for all rows; where that tile is missing, the
    // whole column or row is left out.
    for (int32_t i = 0; i < controller->ColumnCount; ++i)
      if (TEffTile* tile = controller->GetTile(i, 0))
        span(ColumnMap, xs, i, std::max(tile->Rect.Left, area.Left), std::min(tile->Rect.Right, area.Right));
    for (int32_t j = 0; j < controller->RowCount; ++j)
      if (TEffTile* tile = controller->GetTile(0, j))
        span(RowMap, ys, j, std::max(tile->Rect.Top, area.Top), std::min(tile->Rect.Bottom, area.Bottom));
    // FacePieces is still nil here, so the next frame tries again.
    if (ColumnMap.empty() || RowMap.empty()) return false;
    BackPieces = MakeRef<T2DSeparator>(xs, ys);
    FacePieces = MakeRef<T2DSeparator>(xs, ys);
  }
  if (!Roller) {
    const int32_t mode = RollerMode(Kind, Direction);
    if (mode == 0) return false;
    Roller = MakeRef<TRoller3>(static_cast<float>(area.Left), static_cast<float>(area.Top),
                               static_cast<float>(area.Right), static_cast<float>(area.Bottom), mode, Spiral, Depth);
    // Back triangles get b and c swapped, which reverses their winding, and go into a separator of
    // their own so that Draw can handle them in a second pass.
    Roller->OnTriangle = [this](const TPointInfo& a, const TPointInfo& b, const TPointInfo& c, bool back) {
      if (back) {
        const TPointInfo t[3] = {a, c, b};
        BackPieces->AddPolygon(t, 0, 2);
      } else {
        const TPointInfo t[3] = {a, b, c};
        FacePieces->AddPolygon(t, 0, 2);
      }
    };
    // FullTurn is the filter's own flag here; it hides the constant of the same name at the top.
    Roller->MaxAngle = FullTurn ? 6.2831855f : 3.1415927f;
    // The raised value is stored back, so that the roller's radius and its step are worked out
    // from the same number.
    Radius = std::max(Radius, 2);
    Roller->SetRadius(static_cast<float>(Radius));
    Roller->ShadeMax = 255.0f;
    Roller->ShadeMin = 50.0f;
    Roller->Step = StepForRadius(Radius);
    Roller->GetRange(RangeStart, RangeEnd);
    // With the ends swapped, Draw can use one formula for both ways.
    if (Reverse) std::swap(RangeStart, RangeEnd);
  }
  return true;
}

// Column and row are separator indices, counting only the columns and rows kept by Prepare; the
// maps lead to the controller's tile.
void TRollEffect2::DrawCell(T2DSeparator* pieces, int32_t column, int32_t row, bool back) {
  if (column < 0 || row < 0 || static_cast<size_t>(column) >= ColumnMap.size() ||
      static_cast<size_t>(row) >= RowMap.size())
    return;
  TEffTile* tile = Controller->GetTile(ColumnMap[static_cast<size_t>(column)], RowMap[static_cast<size_t>(row)]);
  if (!tile) return;
  // Faces always show the image; backs show it too unless ShadeBack asks for BackColor.
  const bool image = !back || !ShadeBack;
  tile->BeginDraw(image, image);
  const TCell& cell = pieces->GetCell(column, row);
  for (int32_t k = 0; k < cell.PolygonCount(); ++k) {
    const int32_t first = cell.PolygonStart(k), end = cell.PolygonEnd(k);
    // Cuts the polygon into a fan about its first point: five points give the triangles 0-1-2,
    // 0-2-3 and 0-3-4, and fewer than three give none.
    for (int32_t i = first + 2; i < end; ++i) {
      const TPointInfo src[3] = {cell.Points[static_cast<size_t>(first)], cell.Points[static_cast<size_t>(i - 1)],
                                 cell.Points[static_cast<size_t>(i)]};
      T3DPointInfo dst[3];
      // Only the destination is bent into 3D; src stays flat, as the place in the image. V travels
      // along as the fourth component.
      for (int32_t v = 0; v < 3; ++v) dst[v] = Point3D(Roller->Map(src[v]), src[v].V);
      if (image) {
        tile->DrawImageTriangle3D(src, dst);
      } else {
        // On a coloured back the V of each point serves as its shade, so the colour varies across
        // the triangle.
        const uint32_t colors[3] = {ShadedColor(BackColor, src[0].V), ShadedColor(BackColor, src[1].V),
                                    ShadedColor(BackColor, src[2].V)};
        tile->DrawColorTriangle3D(dst, colors);
      }
    }
  }
  tile->EndDraw();
}

void TRollEffect2::Draw(TEffController* controller) {
  if (!controller) return;
  Controller = controller;
  // Clears the pointer on the early return as well; DrawCell may rely on it only during this call.
  struct TDone {
    TEffController*& C;
    ~TDone() { C = nullptr; }
  } done{Controller};
  if (!Prepare(controller)) return;
  const double p = Progress();
  // Each frame cuts its own strips into the cells.
  FacePieces->Clear();
  BackPieces->Clear();
  // Position runs linearly between the ends: for 0 to 400 at progress 0.25 it is 100, and with the
  // ends swapped 300.
  Roller->SetPosition(static_cast<float>(RangeStart + (RangeEnd - RangeStart) * p));
  Roller->ForEachCell([this](int32_t c, int32_t r) { DrawCell(FacePieces.get(), c, r, false); },
                      FacePieces->ColumnCount, FacePieces->RowCount);
  // Backs follow in a second pass over the cells, so where a back and a face meet, the back is
  // drawn later.
  Roller->ForEachCell([this](int32_t c, int32_t r) { DrawCell(BackPieces.get(), c, r, true); },
                      BackPieces->ColumnCount, BackPieces->RowCount);
}

// ---- overturn and two slides ----

float OverturnEase(float x) { return x < 0.5f ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x); }

// Covers whole tiles, not just their part in the target. The two triangles of a tile share the
// diagonal from bottom left to top right.
void FillCellsBlack(TEffController* controller) {
  static const uint32_t black[3] = {OpaqueBlack, OpaqueBlack, OpaqueBlack};
  for (int32_t c = 0; c < controller->ColumnCount; ++c)
    for (int32_t r = 0; r < controller->RowCount; ++r) {
      TEffTile* tile = controller->GetTile(c, r);
      if (!tile) continue;
      const auto l = static_cast<float>(tile->Rect.Left), t = static_cast<float>(tile->Rect.Top);
      const auto rt = static_cast<float>(tile->Rect.Right), b = static_cast<float>(tile->Rect.Bottom);
      const TPointInfo first[3] = {{l, t, 255}, {rt, t, 255}, {l, b, 255}};
      const TPointInfo second[3] = {{l, b, 255}, {rt, t, 255}, {rt, b, 255}};
      tile->BeginDraw(false, false);
      tile->DrawColorTriangle(first, black);
      tile->DrawColorTriangle(second, black);
      tile->EndDraw();
    }
}

namespace {

// The rectangle the drawer made the filter for; the one it was set up with
// when the drawer gave none.
TRect TargetOf(const TDrawFilter& f) { return f.DrawRect.IsEmpty() ? f.Rect : f.DrawRect; }

// Every cell's part inside the target, with its tile, columns outer.
template <class F>
void ForEachTargetCell(TEffController* controller, const TRect& target, TEffTile*& current, F draw) {
  for (int32_t c = 0; c < controller->ColumnCount; ++c)
    for (int32_t r = 0; r < controller->RowCount; ++r) {
      TEffTile* tile = controller->GetTile(c, r);
      if (!tile) continue;
      const TRect m = Meet(tile->Rect, target);
      if (!HasArea(m)) continue;
      // Set only around the callback, and only for cells that share some area with the target.
      current = tile;
      draw(tile, m);
      current = nullptr;
    }
}

// The four corners of a cell as image points with one common V: the shade in the overturn, 255 in
// the two slides.
struct TCorners {
  TPointInfo TL, TR, BL, BR;
  TCorners(const TRect& r, float v)
      : TL{float(r.Left), float(r.Top), v},
        TR{float(r.Right), float(r.Top), v},
        BL{float(r.Left), float(r.Bottom), v},
        BR{float(r.Right), float(r.Bottom), v} {}
};

// The fourth component is 0 here, while the roll passes V in it.
T3DPointInfo At(double x, double y, double z) {
  return T3DPointInfo{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 0};
}

}  // namespace

// Centred turns are held as direction + 4, so 2 becomes 6; TurningQuad tells the two forms apart
// by Direction <= 4.
TOverturnEffect::TOverturnEffect(int32_t direction, float depth, bool centred, bool eased)
    : Direction(centred ? direction + 4 : direction), Eased(eased), Depth(depth) {
  ExtendEdges = true;  // the slide is drawn moved (see the roll)
}

double TOverturnEffect::Angle() const {
  // Easing slows both ends: progress 0.25 becomes 0.125, an angle of about 0.39, and 0.75 becomes
  // 0.875.
  if (Eased) return OverturnEase(static_cast<float>(Progress())) * 3.1415927f;
  return Time * 3.141592653589793 * InvDuration;
}

// 255 when the slide lies flat (theta 0 or pi), falling to 100 when it stands edge-on at pi / 2.
uint8_t TOverturnEffect::Shade(double theta) {
  return static_cast<uint8_t>(std::clamp(std::nearbyint(std::fabs(std::cos(theta)) * 155 + 100), 0.0, 255.0));
}

void TOverturnEffect::TurningQuad(const TRect& B, double theta, T3DPointInfo* Q) const {
  // Past the quarter turn cos is negative; k flips it back so that the quad keeps its left and
  // right, or top and bottom, and the image is not mirrored. The depth changes sides at the same
  // moment.
  const double k = std::fabs(theta) >= 1.5707964f ? -1 : 1;
  const bool swing = Direction <= 4;
  if (AboutVerticalLine()) {
    const double cx = (B.Left + B.Right) / 2.0, h = (B.Right - B.Left) / 2.0;
    const double dx = k * std::cos(theta) * h, dz = k * Depth * std::sin(theta) * h;
    // A swing keeps one edge at depth 0, a centred turn moves both edges in opposite ways. With h
    // 100, Depth 1 and theta pi / 6, dz is 50: the swing gives z1 0 and z2 100, the centred turn
    // -50 and 50.
    const double z1 = swing ? std::fabs(dz) - dz : -dz, z2 = swing ? std::fabs(dz) + dz : dz;
    // Draw relies on this order: right top, right bottom, left top, left bottom.
    Q[0] = At(cx + dx, B.Top, z1);
    Q[1] = At(cx + dx, B.Bottom, z1);
    Q[2] = At(cx - dx, B.Top, z2);
    Q[3] = At(cx - dx, B.Bottom, z2);
  } else {
    const double cy = (B.Top + B.Bottom) / 2.0, h = (B.Bottom - B.Top) / 2.0;
    const double dy = k * std::cos(theta) * h, dz = k * Depth * std::sin(theta) * h;
    const double z1 = swing ? std::fabs(dz) - dz : -dz, z2 = swing ? std::fabs(dz) + dz : dz;
    // Here the order is left bottom, left top, right bottom, right top, which the other branch of
    // Draw expects.
    Q[0] = At(B.Left, cy + dy, z1);
    Q[1] = At(B.Left, cy - dy, z2);
    Q[2] = At(B.Right, cy + dy, z1);
    Q[3] = At(B.Right, cy - dy, z2);
  }
}

void TOverturnEffect::Draw(TEffController* controller) {
  if (!controller) return;
  const double theta = Angle();
  TRect B;
  controller->GetBounds(B);
  FillCellsBlack(controller);
  // Comes after the fill, so empty bounds leave black cells, and it keeps bw and bh from being 0
  // as divisors.
  if (!HasArea(B)) return;
  T3DPointInfo Q[4];
  TurningQuad(B, theta, Q);
  const float shade = Shade(theta);
  const double bw = B.Right - B.Left, bh = B.Bottom - B.Top;
  const bool vertical = AboutVerticalLine();
  ForEachTargetCell(controller, TargetOf(*this), Tile, [&](TEffTile* tile, const TRect& r) {
    const TCorners s(r, shade);
    // The cell's edges as fractions of the bounds: in 0..400, a cell 100..200 has fl 0.25 and fr
    // 0.5. They pick the cell's share of the turned quad.
    const double fl = (r.Left - B.Left) / bw, fr = (r.Right - B.Left) / bw;
    const double ft = (r.Top - B.Top) / bh, fb = (r.Bottom - B.Top) / bh;
    tile->BeginDraw(true, true);
    if (vertical) {
      // S0 to S3 are right top, right bottom, left top and left bottom, matching the image corners
      // in a and b. Depth changes only along x, so S1 and S3 reuse that of S0 and S2.
      const T3DPointInfo S0 = At(Q[2].X + (Q[0].X - Q[2].X) * fr, Q[0].Y + (Q[1].Y - Q[0].Y) * ft,
                                 Q[2].Z + (Q[0].Z - Q[2].Z) * fr);
      const T3DPointInfo S1 = At(S0.X, Q[0].Y + (Q[1].Y - Q[0].Y) * fb, S0.Z);
      const T3DPointInfo S2 = At(Q[2].X + (Q[0].X - Q[2].X) * fl, S0.Y, Q[2].Z + (Q[0].Z - Q[2].Z) * fl);
      const T3DPointInfo S3 = At(S2.X, S1.Y, S2.Z);
      const TPointInfo a[3] = {s.TR, s.BR, s.TL}, b[3] = {s.TL, s.BR, s.BL};
      const T3DPointInfo da[3] = {S0, S1, S2}, db[3] = {S2, S1, S3};
      tile->DrawImageTriangle3D(a, da);
      tile->DrawImageTriangle3D(b, db);
    } else {
      // S0 to S3 are left bottom, left top, right bottom and right top; now depth changes only
      // along y.
      const T3DPointInfo S0 = At(Q[0].X + (Q[2].X - Q[0].X) * fl, Q[1].Y + (Q[0].Y - Q[1].Y) * fb,
                                 Q[1].Z + (Q[0].Z - Q[1].Z) * fb);
      const T3DPointInfo S1 = At(S0.X, Q[1].Y + (Q[0].Y - Q[1].Y) * ft, Q[1].Z + (Q[0].Z - Q[1].Z) * ft);
      const T3DPointInfo S2 = At(Q[0].X + (Q[2].X - Q[0].X) * fr, S0.Y, S0.Z);
      const T3DPointInfo S3 = At(S2.X, S1.Y, S1.Z);
      const TPointInfo a[3] = {s.BL, s.TL, s.BR}, b[3] = {s.BR, s.TL, s.TR};
      const T3DPointInfo da[3] = {S0, S1, S2}, db[3] = {S2, S1, S3};
      tile->DrawImageTriangle3D(a, da);
      tile->DrawImageTriangle3D(b, db);
    }
    tile->EndDraw();
  });
}

TTwoSlidesEffect::TTwoSlidesEffect(int32_t direction, float depth, float shift, float tiltDegrees)
    : Direction(direction),
      Depth(depth),
      Shift(shift),
      Tilt(static_cast<float>(tiltDegrees / 180.0 * 3.141592653589793)) {
  ExtendEdges = true;  // the slides are drawn moved (see the roll)
}

// Moves a point sideways by mx or my times Shift * sin(pi * t), which is 0 at t 0 and 1 and
// greatest half way: mx 800 with Shift 0.5 moves it 400 at t 0.5. Depth grows with t, and the tilt
// adds more with the distance from one side: for mx 800 nothing at x 800 and 800 * sin(t * Tilt)
// at x 0.
T3DPointInfo TTwoSlidesEffect::Transform(const TPointInfo& p, double t, float mx, float my, float height) const {
  const double tilt = std::sin(t * Tilt);
  double z = t * std::fabs(height) * Depth;
  if (mx > 0)
    z += (mx - p.X) * tilt;
  else if (mx < 0)
    z += p.X * tilt;
  else if (my > 0)
    z += (my - p.Y) * tilt;
  else if (my < 0)
    z += p.Y * tilt;
  const double shift = Shift * std::sin(3.141592653589793 * t);
  return At(p.X + mx * shift, p.Y + my * shift, z);
}

void TTwoSlidesEffect::Draw(TEffController* controller) {
  if (!controller) return;
  // The parity of the count tells the two slides apart, so Draw must be called in pairs, the odd
  // call first: it blackens the cells, and the even one draws over it.
  ++CallCount;
  const bool odd = (CallCount & 1) != 0;
  TRect B;
  controller->GetBounds(B);
  const double p = Progress();
  const double e = OverturnEase(static_cast<float>(p));
  if (odd) FillCellsBlack(controller);
  double t = e;
  float W = static_cast<float>(B.Right - B.Left), H = static_cast<float>(B.Bottom - B.Top);
  // Gives the odd call the larger t, hence the deeper slide, in both halves. At progress 0.25, e
  // is 0.125: the odd call gets t 0.875 and the reversed move, the even one 0.125. From the middle
  // on, the roles of e and 1 - e change over.
  if ((p >= 0.5) != odd) {
    t = 1 - e;
    W = -W;
    H = -H;
  }
  float mx = 0, my = 0;
  switch (Direction) {
    case 1: mx = W; break;
    case 2: mx = -W; break;
    case 3: my = H; break;
    case 4: my = -H; break;
    default: return;
  }
  // H may be negative by now; Transform takes its absolute value for the depth.
  auto place = [&](const TPointInfo& q) { return Transform(q, t, mx, my, H); };
  const TRect target = TargetOf(*this);
  ForEachTargetCell(controller, target, Tile, [&](TEffTile* tile, const TRect& r) {
    const TCorners s(r, 255);
    tile->BeginDraw(true, true);
    const TPointInfo a[3] = {s.TL, s.TR, s.BL}, b[3] = {s.BL, s.TR, s.BR};
    const T3DPointInfo da[3] = {place(s.TL), place(s.TR), place(s.BL)};
    const T3DPointInfo db[3] = {place(s.BL), place(s.TR), place(s.BR)};
    tile->DrawImageTriangle3D(a, da);
    tile->DrawImageTriangle3D(b, db);
    // Only sideways moves get a reflection; the zero test protects the division by bottom below.
    if (Direction <= 2 && target.Bottom != 0) {
      // The reflection: the lower two thirds of the cell mirrored below the
      // target, fading out downwards.
      const auto yr = static_cast<float>(target.Top + (target.Bottom - target.Top) * 0.33);
      const auto bottom = static_cast<float>(target.Bottom);
      auto source = [&](TPointInfo q) {
        // Corners above the one-third line are pulled down onto it, so a cell wholly above it
        // shrinks to triangles without area.
        q.Y = std::max(q.Y, yr);
        // For a target 0..600, V is 128 at the bottom edge, 0 at y 200 and just below 0 at the cut
        // line, 198.
        q.V = q.Y * 192 / bottom - 64;
        return q;
      };
      auto mirrored = [&](const TPointInfo& q) {
        // The point is moved first and mirrored afterwards, so the reflection follows the slide:
        // with bottom 600, a moved y of 500 becomes 700.
        T3DPointInfo d = place(q);
        d.Y = 2 * bottom - d.Y;
        return d;
      };
      const TPointInfo tl = source(s.TL), tr = source(s.TR), bl = source(s.BL), br = source(s.BR);
      // Mirroring reverses the winding, so the corners are listed the other way round than in a
      // and b.
      const TPointInfo ra[3] = {tl, bl, tr}, rb[3] = {bl, br, tr};
      const T3DPointInfo dra[3] = {mirrored(tl), mirrored(bl), mirrored(tr)};
      const T3DPointInfo drb[3] = {mirrored(bl), mirrored(br), mirrored(tr)};
      tile->DrawImageTriangle3D(ra, dra);
      tile->DrawImageTriangle3D(rb, drb);
    }
    tile->EndDraw();
  });
}

// Sets only the parameters of the effect itself; rectangles and timing are not filled in here. An
// unknown class gives nil.
TRefPtr<TDrawFilter> CreateTransitionEffect(const TExternalEffectArgs& args) {
  switch (args.Class) {
    case TExternalEffectArgs::Clock: return MakeRef<TClockEffect>(args.CX, args.CY, args.Flag);
    case TExternalEffectArgs::Broom: return MakeRef<TBroomEffect>(args.Direction, args.Length);
    case TExternalEffectArgs::Roll: {
      // Turned down here, since Prepare would fail on every frame of such a roll.
      if (TRollEffect2::RollerMode(args.Mode, args.Variant) == 0) return nullptr;
      auto f = MakeRef<TRollEffect2>(args.Mode, args.Variant);
      f->FullTurn = args.Pipe;
      f->Radius = args.RadiusPixels;
      f->ShadeBack = args.UseColour;
      f->BackColor = args.Colour;
      f->Spiral = args.UseVolume;
      f->Depth = args.Volume;
      return f;
    }
    case TExternalEffectArgs::Overturn:
      // The depth comes from Volume, as in the roll, while the two slides below take theirs from
      // Depth and their shift from Distance.
      return MakeRef<TOverturnEffect>(args.Direction, args.Volume, args.SpinCentre, args.NonLinearSpeed);
    case TExternalEffectArgs::TwoSlides:
      return MakeRef<TTwoSlidesEffect>(args.Direction, args.Depth, args.Distance, args.Angle);
  }
  return nullptr;
}
