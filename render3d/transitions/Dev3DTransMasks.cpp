/*
 * Turns elapsed time into triangles whose vertices carry an alpha or a moved position, and hands
 * them to a controller's tiles. Setup fixes the rectangle, duration and edge width, SetTime clamps
 * the clock, and Draw works from the resulting progress. For the shape masks, Prepare finds how
 * far the shape must grow, Draw turns progress into a radius, DrawBands cuts the soft edge into
 * rings, DrawRing gives each ring its shape and EmitTriangle maps it onto DrawRect. Setup leaves
 * DrawRect alone, so masks and mosaic need it filled before Draw. The mosaic compares stored cell
 * thresholds with the clock, and the slide filter shifts the picture tile by tile.
 */
#include "render3d/transitions/Dev3DTransMasks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/tqRandom.h"

// Base -------------------------------------------------------------------------------------------------

void TDrawFilter::Setup(const TRect& rect, float duration, float smoothWidth) {
  Rect = rect;
  SmoothWidth = smoothWidth;
  // A duration that is not a number counts as none.
  Duration = duration == duration ? duration : 0;
  // A zero or vanishingly small duration gets an inverse of 0 instead of infinity, so Progress
  // stays 0 and such a filter remains at its start.
  InvDuration = std::fabs(Duration) <= 1 / std::numeric_limits<float>::max() ? 0 : 1.0 / Duration;
  Time = 0;
}

void TDrawFilter::SetTime(float time) {
  // A negative duration gives an upper limit of 0, so the time can never leave the range from 0 to
  // Duration.
  const float top = Duration > 0 ? Duration : 0;
  Time = time > 0 ? std::min(time, top) : 0;  // NaN gives 0
}

void TAlphaFilter::Draw(TEffController* controller) {
  if (!controller) return;
  // Uniform alpha proportional to time: halfway through, all six vertices carry 127.5.
  const float a = static_cast<float>(std::clamp(255 * Progress(), 0.0, 255.0));
  TMultiTile* set = controller->GetMultiTile();
  set->BeginDraw(true, false);
  const float l = static_cast<float>(DrawRect.Left), t = static_cast<float>(DrawRect.Top);
  const float r = static_cast<float>(DrawRect.Right), b = static_cast<float>(DrawRect.Bottom);
  const TPointInfo one[3] = {{l, t, a}, {r, t, a}, {l, b, a}};
  const TPointInfo two[3] = {{r, b, a}, {l, b, a}, {r, t, a}};
  set->DrawTriangle(one);
  set->DrawTriangle(two);
  set->EndDraw();
}

// The S-curve ------------------------------------------------------------------------------------------

float BandRadius[15];
float BandAlpha[15];

// Two parabolas joined at 127.5, flat at both ends: 0 gives 0, 255 gives 255, and the middle gives
// about 128. The input is not clamped, so callers keep it within 0 to 255.
double EaseByte(float x) {
  if (x < 127.5f) return static_cast<double>(x * x) / 128;
  const float d = 255 - x;
  return 255 - static_cast<double>(d * d) / 128;
}

void InitEaseTables() {
  // Fourteen equal steps of about 18.2 cover 0 to 255, so entry 0 is the inner border of the soft
  // edge and entry 14 the outer one.
  const float step = 255.0f / 14;
  for (int i = 0; i < 15; ++i) {
    BandRadius[i] = static_cast<float>(i) * step;
    BandAlpha[i] = static_cast<float>(EaseByte(BandRadius[i]));
  }
}

namespace {
// The tables are plain globals that start as zeros; constructing this object fills them during
// static initialisation, without an explicit call.
struct TEaseInit {
  TEaseInit() { InitEaseTables(); }
} EaseInit;
}  // namespace

// Shape masks ------------------------------------------------------------------------------------------

void TCommonFilter::Setup(const TRect& rect, float duration, float smoothWidth) {
  // The order matters: Center is computed from the Rect stored by the base, and Prepare reads both
  // Center and SmoothWidth. CX and CY are fractions of the rectangle and may lie outside 0 to 1,
  // which puts the centre outside it.
  TDrawFilter::Setup(rect, duration, smoothWidth);
  Center = TFloatPoint{static_cast<float>(Rect.Left + Rect.Width() * static_cast<double>(CX)),
                       static_cast<float>(Rect.Top + Rect.Height() * static_cast<double>(CY))};
  Prepare();
}

void TCommonFilter::Draw(TEffController* controller) {
  if (!controller) return;
  TMultiTile* set = controller->GetMultiTile();
  // Set anew at each Draw because it captures this call's multi tile. The Z of a mask point is its
  // alpha, not a depth.
  OnTriangles = [set](const T3DPoint* p, int32_t high) {
    TPointInfo q[3];
    for (int32_t i = 0; i <= high && i < 3; ++i) q[i] = TPointInfo{p[i].X, p[i].Y, p[i].Z};
    set->AddPolygon(q, std::min<int32_t>(high + 1, 3));
  };
  // The Prepare methods add SmoothWidth to MaxRadius, so at full progress the inner border r -
  // SmoothWidth has reached the farthest point and the soft edge has left the picture. Reverse
  // runs the radius from MaxRadius down to 0, while the inside keeps alpha 255.
  float r = static_cast<float>(MaxRadius * Progress());
  if (Reverse) r = MaxRadius - r;
  set->BeginDraw(true, false);
  DrawBands(r - SmoothWidth, r);
  set->EndDraw();
}

void TCommonFilter::DrawBands(float r0, float r1) {
  if (r1 <= 0) return;
  // The solid core. Its band number -1 is odd, so its outer vertices line up with the inner ones
  // of the first soft ring, number 0.
  if (r0 > 0) DrawRing(0, r0, 255, 255, -1);
  float p, q;
  if (r0 < 0) {
    p = 0;
    // The soft edge began before the centre, so the curve is entered part way. With r0 = -50 and
    // r1 = 50 the centre sits at 127.5 on the curve, q is about 128 and the centre's alpha about
    // 127. The divisor is positive because r1 > 0 > r0.
    q = static_cast<float>(EaseByte(-r0 * 255 / (r1 - r0)));
  } else {
    p = r0;
    q = 0;
  }
  int32_t k = 0;
  for (int i = 1; i <= 14; ++i) {
    const float r = BandRadius[i] * (r1 - r0) / 255 + r0;
    const float a = BandAlpha[i];
    // Steps no wider than 2 units are merged into the next ring, but step 14 always closes the
    // edge at r1. With r0 at 0 or more and an edge 21 wide, each step is 1.5, so every second one
    // draws: seven rings of 3. Rings ending before the centre or starting past MaxRadius are
    // dropped; k counts drawn rings only, which keeps their parity alternating.
    if ((i == 14 || r - p > 2.0f) && r > 0 && p < MaxRadius) {
      DrawRing(p, r, 255 - q, 255 - a, k++);
      p = r;
      q = a;
    }
  }
}

// Scales about the centre, separately in x and y, so a circle becomes an ellipse when the two
// rectangles differ in proportion. With Rect 0 to 100, DrawRect 0 to 200 and CX 0.5, x = 75 maps
// to 100 + 25 * 2 = 150. A Rect of zero width or height collapses onto the centre instead of
// dividing by zero. The points are copies, so callers may reuse theirs.
void TCommonFilter::EmitTriangle(T3DPoint a, T3DPoint b, T3DPoint c) {
  if (!OnTriangles) return;
  const double rw = Rect.Width(), rh = Rect.Height(), dw = DrawRect.Width(), dh = DrawRect.Height();
  const double ox = DrawRect.Left + dw * CX, oy = DrawRect.Top + dh * CY;
  auto map = [&](T3DPoint& v) {
    v.X = static_cast<float>(ox + (v.X - Center.X) * (rw != 0 ? dw / rw : 0));
    v.Y = static_cast<float>(oy + (v.Y - Center.Y) * (rh != 0 ? dh / rh : 0));
  };
  map(a), map(b), map(c);
  const T3DPoint t[3] = {a, b, c};
  OnTriangles(t, 2);
}

void TCommonFilter::AddRect(float x1, float y1, float x2, float y2, float aTL, float aTR, float aBR, float aBL) {
  const T3DPoint tl{x1, y1, aTL}, tr{x2, y1, aTR}, br{x2, y2, aBR}, bl{x1, y2, aBL};
  EmitTriangle(tl, tr, bl);
  EmitTriangle(tr, br, bl);
}

// The corners must follow one another round the quad, because it is split along the diagonal from
// p2 to p4; a crossed order would leave part of it uncovered.
void TCommonFilter::AddQuad(const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3, const T3DPoint& p4) {
  EmitTriangle(p1, p2, p4);
  EmitTriangle(p2, p3, p4);
}

float DistanceToRect(const TFloatPoint& p, const TRect& r) {
  auto dist = [&](float x, float y) { return std::hypot(p.X - x, p.Y - y); };
  const float l = static_cast<float>(r.Left), t = static_cast<float>(r.Top);
  const float rt = static_cast<float>(r.Right), b = static_cast<float>(r.Bottom);
  if (p.X < l) {
    if (p.Y < t) return dist(l, t);
    if (p.Y > b) return dist(l, b);
    return l - p.X;
  }
  if (p.X > rt) {
    if (p.Y < t) return dist(rt, t);
    if (p.Y > b) return dist(rt, b);
    return p.X - rt;
  }
  // Here x is within the rectangle's span, so only the vertical gap counts; inside, both
  // differences are negative or zero and the result is 0.
  return std::max({0.0f, p.Y - b, t - p.Y});
}

void TCircleFilter::Prepare() {
  MaxDist = 0;
  for (const TFloatPoint c : {TFloatPoint{static_cast<float>(Rect.Left), static_cast<float>(Rect.Top)},
                              TFloatPoint{static_cast<float>(Rect.Right), static_cast<float>(Rect.Top)},
                              TFloatPoint{static_cast<float>(Rect.Left), static_cast<float>(Rect.Bottom)},
                              TFloatPoint{static_cast<float>(Rect.Right), static_cast<float>(Rect.Bottom)}})
    MaxDist = std::max(MaxDist, std::hypot(c.X - Center.X, c.Y - Center.Y));
  // With the centre outside, radii are counted from the nearest point of the rectangle, so no time
  // passes before the circle touches it. For a 100 by 100 square and a centre 50 to its left at
  // mid-height, MinRadius is 50 and MaxDist about 158, leaving about 108 plus the soft edge to
  // travel.
  MinRadius = DistanceToRect(Center, Rect);
  MaxRadius = MaxDist - MinRadius + SmoothWidth;
  // The visible arc is then a small part of a large circle, so finer segments keep it smooth.
  if (MinRadius > 0) Segments = 256;
}

void TCircleFilter::DrawRing(float ri, float ro, float ai, float ao, int32_t band) {
  ri += MinRadius;
  ro += MinRadius;
  const double d = 2 * M_PI / Segments;
  // Vertices on each border are 2d apart, and the two borders are shifted by d against each other.
  // Swapping the shift with the band's parity puts one ring's outer vertices exactly on the next
  // ring's inner ones, which avoids cracks.
  const double innerStart = (band & 1) ? d : 0, outerStart = (band & 1) ? 0 : d;
  double ia = innerStart, oa = outerStart;
  auto at = [&](float r, double a, float alpha) {
    return T3DPoint{static_cast<float>(Center.X + r * std::cos(a)), static_cast<float>(Center.Y + r * std::sin(a)),
                    alpha};
  };
  // Odd steps advance along the inner border and even steps along the outer one, so the triangles
  // interlock into a closed strip.
  for (int32_t j = 1; j <= Segments; ++j) {
    const bool last = j == Segments;
    if (j & 1) {
      if (ri <= 0) continue;  // a fan around the centre: the inner angle stays
      double next = ia + 2 * d;
      // The last step returns to the exact starting angle, since accumulated rounding could
      // otherwise leave a sliver open.
      if (last || next >= innerStart + 2 * M_PI - 1e-9) next = innerStart;
      EmitTriangle(at(ri, ia, ai), at(ro, oa, ao), at(ri, next, ai));
      ia = next;
    } else {
      double next = oa + 2 * d;
      if (last || next >= outerStart + 2 * M_PI - 1e-9) next = outerStart;
      EmitTriangle(at(ri, ia, ai), at(ro, oa, ao), at(ro, next, ao));
      oa = next;
    }
  }
}

void THLines::Prepare() {
  // The bars must reach the farther side edge; from a centre at a quarter of a 400 wide rectangle
  // that is 300, plus the soft edge.
  MaxRadius = std::max(std::fabs(Center.X - Rect.Right), std::fabs(Center.X - Rect.Left)) + SmoothWidth;
}

void THLines::DrawRing(float ri, float ro, float ai, float ao, int32_t) {
  const float cx = Center.X, t = static_cast<float>(Rect.Top), b = static_cast<float>(Rect.Bottom);
  // The two bars mirror each other: the inner alpha lies on the side facing the centre line in
  // both.
  AddRect(cx - ro, t, cx - ri, b, ao, ai, ai, ao);
  AddRect(cx + ri, t, cx + ro, b, ai, ao, ao, ai);
}

void TVLines::Prepare() {
  MaxRadius = std::max(std::fabs(Center.Y - Rect.Bottom), std::fabs(Center.Y - Rect.Top)) + SmoothWidth;
}

void TVLines::DrawRing(float ri, float ro, float ai, float ao, int32_t) {
  const float cy = Center.Y, l = static_cast<float>(Rect.Left), r = static_cast<float>(Rect.Right);
  AddRect(l, cy - ro, r, cy - ri, ao, ao, ai, ai);
  AddRect(l, cy + ri, r, cy + ro, ai, ai, ao, ao);
}

TRefPtr<TDiagLines> TDiagLines::CreateForEffect(int32_t count, int32_t direction) {
  // Count 8 opens a slanted band from the middle line to both sides, or closes it for directions 1
  // and 3. Any other count sweeps from one side only. Directions above 2 lean the line the other
  // way.
  if (count == 8) {
    auto f = MakeRef<TDiagLines>(1, direction > 2);
    f->Reverse = direction == 1 || direction == 3;
    return f;
  }
  return MakeRef<TDiagLines>((direction == 1 || direction == 3) ? 0 : 2, direction > 2);
}

void TDiagLines::Prepare() {
  const int32_t w = Rect.Width(), h = Rect.Height();
  // The line's x at the top and bottom edges, relative to Rect.Left; the difference of h makes it
  // 45 degrees. For 160 by 90, mode 0 runs from 0 to -90 and must travel 250 sideways to pass the
  // bottom right corner, while mode 1 runs from 125 to 35, through the middle.
  TopX = Mode == 0 ? 0 : Mode == 1 ? static_cast<float>((w + h) / 2) : static_cast<float>(w + h);
  BottomX = TopX - static_cast<float>(h);
  MaxRadius = Mode == 1 ? TopX + SmoothWidth : static_cast<float>(w + h) + SmoothWidth;
  if (Mirror) std::swap(TopX, BottomX);
}

void TDiagLines::DrawRing(float ri, float ro, float ai, float ao, int32_t) {
  const float l = static_cast<float>(Rect.Left), t = static_cast<float>(Rect.Top), b = static_cast<float>(Rect.Bottom);
  if (Mode != 2)
    AddQuad({l + TopX + ri, t, ai}, {l + TopX + ro, t, ao}, {l + BottomX + ro, b, ao}, {l + BottomX + ri, b, ai});
  if (Mode != 0)
    AddQuad({l + TopX - ro, t, ao}, {l + TopX - ri, t, ai}, {l + BottomX - ri, b, ai}, {l + BottomX - ro, b, ao});
}

void TRhombFilter::Prepare() {
  const float l = static_cast<float>(Rect.Left), t = static_cast<float>(Rect.Top);
  const float r = static_cast<float>(Rect.Right), b = static_cast<float>(Rect.Bottom);
  const float w = r - l, h = b - t, cx = Center.X, cy = Center.Y;
  // Radii are the sum of horizontal and vertical distance, which is constant along a rhomb's side.
  // This value covers a centre outside on both axes: the nearest corner is taken off by Offset,
  // leaving width plus height to travel.
  MaxRadius = w + h + SmoothWidth;
  const bool inX = cx >= l && cx <= r, inY = cy >= t && cy <= b;
  if (inX && inY) {
    Offset = 0;
    MaxRadius = std::max(cx - l, r - cx) + std::max(cy - t, b - cy) + SmoothWidth;
  } else if (inY) {
    Offset = cx < l ? l - cx : cx - r;
    MaxRadius = std::max(cy - t, b - cy) + w + SmoothWidth;
  } else if (inX) {
    Offset = cy < t ? t - cy : cy - b;
    MaxRadius = std::max(cx - l, r - cx) + h + SmoothWidth;
  } else {
    Offset = (cx < l ? l - cx : cx - r) + (cy < t ? t - cy : cy - b);
  }
}

void TRhombFilter::DrawRing(float ri, float ro, float ai, float ao, int32_t) {
  ri += Offset;
  ro += Offset;
  const float cx = Center.X, cy = Center.Y;
  const int sx[4] = {1, -1, -1, 1}, sy[4] = {-1, -1, 1, 1};
  for (int q = 0; q < 4; ++q) {
    // From the horizontal tip to the vertical tip of this quarter.
    AddQuad({cx + sx[q] * ri, cy, ai}, {cx, cy + sy[q] * ri, ai}, {cx, cy + sy[q] * ro, ao},
            {cx + sx[q] * ro, cy, ao});
  }
}

void TSquareFilter::Prepare() {
  const float l = static_cast<float>(Rect.Left), t = static_cast<float>(Rect.Top);
  const float r = static_cast<float>(Rect.Right), b = static_cast<float>(Rect.Bottom);
  const float cx = Center.X, cy = Center.Y;
  // Distances are counted in horizontal units, with vertical ones scaled by width over height. At
  // 160 by 90, 45 down from the middle counts as 80, so the shape reaches all four sides together.
  Aspect = Rect.Height() != 0 ? static_cast<double>(Rect.Width()) / Rect.Height() : 1;
  MaxRadius = static_cast<float>(Rect.Width()) + SmoothWidth;
  if (cx < l || cx > r) {
    const float hd = cx < l ? l - cx : cx - r;
    if (cy < t)
      Offset = static_cast<float>(std::min((t - cy) * Aspect, static_cast<double>(hd)));
    else if (cy > b)
      Offset = static_cast<float>(std::min((cy - b) * Aspect, static_cast<double>(hd)));
    else
      Offset = hd;
  } else if (cy < t || cy > b) {
    Offset = static_cast<float>(cy < t ? (t - cy) * Aspect : (cy - b) * Aspect);
  } else {
    Offset = 0;
    MaxRadius = static_cast<float>(std::max({static_cast<double>(cx - l), static_cast<double>(r - cx),
                                             (b - cy) * Aspect, (cy - t) * Aspect})) +
                SmoothWidth;
  }
  // Inverted only after the distances above are done: DrawRing needs height over width to turn a
  // horizontal radius into a vertical one, 80 back into 45.
  Aspect = Aspect != 0 ? 1 / Aspect : 1;
}

void TSquareFilter::DrawRing(float ri, float ro, float ai, float ao, int32_t) {
  ri += Offset;
  ro += Offset;
  const float yi = static_cast<float>(ri * Aspect), yo = static_cast<float>(ro * Aspect);
  const float cx = Center.X, cy = Center.Y;
  // Top, bottom, left and right trapezia that meet along the diagonals, so neighbours share their
  // corner vertices and alphas.
  AddQuad({cx - ro, cy - yo, ao}, {cx + ro, cy - yo, ao}, {cx + ri, cy - yi, ai}, {cx - ri, cy - yi, ai});
  AddQuad({cx - ri, cy + yi, ai}, {cx + ri, cy + yi, ai}, {cx + ro, cy + yo, ao}, {cx - ro, cy + yo, ao});
  AddQuad({cx - ro, cy - yo, ao}, {cx - ri, cy - yi, ai}, {cx - ri, cy + yi, ai}, {cx - ro, cy + yo, ao});
  AddQuad({cx + ri, cy - yi, ai}, {cx + ro, cy - yo, ao}, {cx + ro, cy + yo, ao}, {cx + ri, cy + yi, ai});
}

// Mosaic -----------------------------------------------------------------------------------------------

void TRandomFilter::Setup(const TRect& rect, float duration, float smoothWidth) {
  TDrawFilter::Setup(rect, duration, smoothWidth);
  const int32_t s = TruncToInt(Spread * 100.0);
  // Counts come from the project: kept to a grid a picture can show.
  const int32_t cols = std::clamp(Cols, 0, MaxMosaicCells), rows = std::clamp(Rows, 0, MaxMosaicCells);
  Cells.assign(static_cast<size_t>(cols), std::vector<int32_t>(static_cast<size_t>(rows), 0));
  // The global generator keeps its state per thread: the preview and the
  // export may set up filters at once.
  SetRandomSeed(static_cast<uint32_t>(Seed));
  // The seed and this row-by-row order together fix the pattern; swapping the loops would change
  // the picture for an existing seed. With a Spread of 0 all thresholds are 0 and the cells fade
  // in together.
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c)
      Cells[static_cast<size_t>(c)][static_cast<size_t>(r)] = TruncToInt(RandomFloat() * static_cast<double>(s));
}

void TRandomFilter::Draw(TEffController* controller) {
  if (!controller) return;
  // Runs from -256, where no cell shows yet, to Spread * 100, where each has reached 255. With
  // Spread 2 at half time t is -28, so a cell with threshold 100 has d = 128 and alpha 127, and
  // one with threshold 0 has alpha 227.
  const int32_t t = TruncToInt((Spread * 100.0 + 256) * Progress() - 256);
  TMultiTile* set = controller->GetMultiTile();
  set->BeginDraw(true, false);
  // The size comes from Cells, not from Cols and Rows, because Setup may have clamped the grid;
  // before Setup it is empty and no cell is drawn.
  const int32_t cols = static_cast<int32_t>(Cells.size());
  const int32_t rows = cols > 0 ? static_cast<int32_t>(Cells[0].size()) : 0;
  if (cols > 0 && rows > 0) {
    const double cw = static_cast<double>(DrawRect.Width()) / cols, ch = static_cast<double>(DrawRect.Height()) / rows;
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) {
        const int64_t d = static_cast<int64_t>(Cells[static_cast<size_t>(c)][static_cast<size_t>(r)]) - t;
        if (d >= 255) continue;
        const float a = d < 0 ? 255.0f : static_cast<float>(255 - d);
        // Edges are computed from the cell index rather than by adding rounded widths, so a cell's
        // right edge equals its neighbour's left edge.
        const float x0 = static_cast<float>(DrawRect.Left + c * cw), y0 = static_cast<float>(DrawRect.Top + r * ch);
        const float x1 = static_cast<float>(DrawRect.Left + (c + 1) * cw);
        const float y1 = static_cast<float>(DrawRect.Top + (r + 1) * ch);
        const TPointInfo quad[4] = {{x0, y0, a}, {x1, y0, a}, {x1, y1, a}, {x0, y1, a}};
        set->AddPolygon(quad, 4);
      }
  }
  set->EndDraw();
}

// Movers -----------------------------------------------------------------------------------------------

void TSlideFilter::Draw(TEffController* controller) {
  if (!controller) return;
  TRect clip;
  // Unlike the masks, the slide works from the controller's rectangle and ignores Rect and
  // DrawRect.
  controller->GetRect(clip);
  const float w = static_cast<float>(clip.Width()), h = static_cast<float>(clip.Height());
  const float p = static_cast<float>(Progress());
  float dx = 0, dy = 0;
  switch (Direction) {
    // The offset shrinks to 0 as the picture arrives: at a width of 800 and a quarter of the time,
    // direction 1 gives -600. An unknown direction leaves the picture in place.
    case 1: dx = w * p - w; break;
    case 2: dx = w - w * p; break;
    case 3: dy = h * p - h; break;
    case 4: dy = h - h * p; break;
    default: break;
  }
  for (int32_t r = 0; r < controller->RowCount; ++r)
    for (int32_t c = 0; c < controller->ColumnCount; ++c) {
      TEffTile* tile = controller->GetTile(c, r);
      if (!tile) continue;
      TRect part;
      if (!IntersectRect(part, tile->Rect, clip)) continue;
      const float l = static_cast<float>(part.Left), t = static_cast<float>(part.Top);
      const float rt = static_cast<float>(part.Right), b = static_cast<float>(part.Bottom);
      const TPointInfo tl{l, t, 255}, tr{rt, t, 255}, bl{l, b, 255}, br{rt, b, 255};
      // Only the target points are shifted and the source points stay, so the picture itself
      // travels instead of being uncovered in place.
      auto moved = [&](const TPointInfo& v) { return TPointInfo{v.X + dx, v.Y + dy, 0}; };
      tile->BeginDraw(true, false);
      const TPointInfo tex1[3] = {tl, tr, bl}, pos1[3] = {moved(tl), moved(tr), moved(bl)};
      const TPointInfo tex2[3] = {br, bl, tr}, pos2[3] = {moved(br), moved(bl), moved(tr)};
      tile->DrawImageTriangle(tex1, pos1);
      tile->DrawImageTriangle(tex2, pos2);
      tile->EndDraw();
    }
}

// Gives the matching position of the other picture in a push. Entering from the left at a quarter
// of 800, a picture sits at -600 and covers 0 to 200; turned round it is at three quarters from
// the right, offset 200, and covers 200 to 800, so the two adjoin. The filter itself is changed,
// and a second call turns it back.
void ReverseSlideFilter(TSlideFilter* filter) {
  if (!filter) return;
  filter->Time = filter->Duration - filter->Time;
  switch (filter->Direction) {
    case 1: filter->Direction = 2; break;
    case 2: filter->Direction = 1; break;
    case 3: filter->Direction = 4; break;
    case 4: filter->Direction = 3; break;
    default: break;
  }
}
