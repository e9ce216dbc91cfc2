#include "effects/ArrowGenerator.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr double Pi = 3.141592653589793;
// The soft field blends min and max of the two band values, and switches
// between them only within a tenth of a half turn either side of six
// o'clock, so that the wedge's two soft edges join smoothly where they
// meet.
constexpr double BlendStart = 2.827433388230814;  // 0.9 pi
constexpr double BlendEnd = 3.455751918948773;    // 1.1 pi
// Angles closer than this to 0, pi or 2 pi take the special rules.
constexpr double AngleSnap = 1e-6;
// Exactly pi makes the hand band's edge lines vertical (no crossing with
// the start band's edges); the nearest singles below pi keep the lines
// crossing, so the angle is drawn as the single with bits 40490FD6
// (3.1415915), with the rules for angles below pi.
const float JustBelowPi = std::bit_cast<float>(0x40490FD6u);
// A zero band would divide by zero in the soft field.
constexpr float ThinnestBand = 0.001f;

int32_t RoundIndex(double v) {
  const double r = std::nearbyint(v);  // ties to even
  if (!(r >= 0)) return 0;
  return r > 255 ? 255 : static_cast<int32_t>(r);
}

float Curve(double index) { return MaskCurve()[static_cast<size_t>(RoundIndex(index))]; }

TMaskVertex Lerp(const TMaskVertex& a, const TMaskVertex& b, float t) {
  return TMaskVertex{a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t, 0};
}

}  // namespace

const std::array<float, 256>& MaskCurve() {
  // Built once: the values never change, and the generators may be made on
  // two drawing threads at once.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 128; ++i) {
      t[static_cast<size_t>(i)] = static_cast<float>((i * i) >> 7);
      t[static_cast<size_t>(255 - i)] = 255 - t[static_cast<size_t>(i)];
    }
    return t;
  }();
  return table;
}

TArrow::TArrow(const TMaskRect& rect, float centerX, float centerY, float bandWidth)
    : Top(rect.Top),
      Height(rect.Height),
      Left(rect.Left),
      Width(rect.Width),
      CenterX(centerX),
      CenterY(centerY),
      BandWidth(bandWidth == 0 ? ThinnestBand : bandWidth) {}

void TArrow::Emit(const TMaskVertex& a, const TMaskVertex& b, const TMaskVertex& c) const {
  if (OnTriangle) OnTriangle(&a, &b, &c);
}

float TArrow::LineY(float e, float x) const { return CenterY + (e - (x - CenterX) * CosA) / SinA; }

void TArrow::AlphaAt(TMaskVertex& v) const {
  const float w = BandWidth, bottom = Top + Height;
  const float s = Curve(((v.X - CenterX) + w / 2) * 255 / w);
  const float xb = v.X - (bottom - v.Y) * TanAngle;
  const double a = Angle;
  const float h = a > Pi / 2 && a < 3 * Pi / 2 ? Curve((xb - EdgeX2) * 255 / (EdgeX1 - EdgeX2))
                                               : Curve((xb - EdgeX1) * 255 / (EdgeX2 - EdgeX1));
  const double lo = std::min(s, h), hi = std::max(s, h);
  double c;
  if (a >= BlendStart && a <= BlendEnd) {
    c = a < Pi ? lo : hi;
  } else if (a < BlendStart) {
    const double t = (BlendStart - a) / 0.9 / Pi;
    c = lo + t * t * (hi - 255);
  } else {
    const double t = (a - BlendEnd) / 0.9 / Pi;
    c = hi + t * t * lo;
  }
  c = std::clamp(c, 0.0, 255.0);
  v.Alpha = static_cast<float>(255 - c);
}

void TArrow::Generate(float angle) {
  Angle = angle;
  if (std::fabs(static_cast<double>(angle)) < AngleSnap) return;
  if (std::fabs(static_cast<double>(angle) - Pi) < AngleSnap) angle = JustBelowPi;
  Angle = angle;
  const float bottom = Top + Height, right = Left + Width;
  if (std::fabs(static_cast<double>(angle) - 2 * Pi) < AngleSnap) {
    const TMaskVertex tl{Left, Top, 0}, bl{Left, bottom, 0}, tr{right, Top, 0}, br{right, bottom, 0};
    Emit(tl, bl, tr);
    Emit(tr, bl, br);
    return;
  }
  const float w = BandWidth;
  CosA = std::cos(angle);
  SinA = std::sin(angle);
  TanAngle = std::tan(angle);
  const float crossing = CenterX + w * CosA / 2 - TanAngle * ((bottom - CenterY) - w * SinA / 2);
  const double a = angle;
  if (a < Pi / 2 || a > 3 * Pi / 2) {
    EdgeX1 = crossing;
    EdgeX2 = crossing - w / CosA;
  } else {
    EdgeX2 = crossing;
    EdgeX1 = crossing - w / CosA;
  }

  const bool pastHalf = a >= Pi;
  const float k = pastHalf ? 0.0f : 255.0f;  // the far side's constant alpha
  // Perpendicular offsets of the hand band's edges: the leading one lies
  // towards (cos a, sin a). The upper edge line is the trailing one below
  // half a turn and the leading one after.
  const float lead = w / 2, trail = -w / 2;
  const float up = pastHalf ? lead : trail, low = pastHalf ? trail : lead;
  const float xl = CenterX - w / 2, xr = CenterX + w / 2;
  // The hand side's start-band edge and rectangle side, and the others.
  const float handEdge = pastHalf ? xl : xr, handSide = pastHalf ? Left : right;
  const float farEdge = pastHalf ? xr : xl, farSide = pastHalf ? right : Left;

  float xs[11], es[11];
  xs[0] = xl;
  es[0] = lead;
  for (int i = 1; i < 10; ++i) {
    xs[i] = xs[i - 1] + w / 10;
    es[i] = es[i - 1] - w / 10;
  }
  xs[10] = xr;
  es[10] = trail;
  auto at = [&](float x, float e) { return TMaskVertex{x, LineY(e, x), 0}; };

  // The overlap of the two bands, halved along the diagonal from (leading,
  // right edge) to (trailing, left edge); each half is cut into strips
  // parallel to the diagonal, counted from the half's far corner.
  const TMaskVertex d0 = at(xr, lead), d1 = at(xl, trail);
  const TMaskVertex apex[2] = {at(xl, lead), at(xr, trail)};
  auto side = [&](const TMaskVertex& from, const TMaskVertex& to, int m) {
    // Ten equal steps from each end to the middle.
    const TMaskVertex mid = Lerp(from, to, 0.5f);
    return m <= 10 ? Lerp(from, mid, static_cast<float>(m) / 10) : Lerp(to, mid, static_cast<float>(20 - m) / 10);
  };

  for (int i = 0; i < 10; ++i) {
    for (const TMaskVertex& ap : apex) {
      const float f0 = static_cast<float>(i) / 10, f1 = static_cast<float>(i + 1) / 10;
      const TMaskVertex a0 = Lerp(ap, d0, f0), b0 = Lerp(ap, d1, f0);
      const TMaskVertex a1 = Lerp(ap, d0, f1), b1 = Lerp(ap, d1, f1);
      TMaskVertex p = side(a0, b0, 0), q = side(a1, b1, 0);
      AlphaAt(p), AlphaAt(q);
      for (int m = 1; m <= 20; ++m) {
        TMaskVertex pn = side(a0, b0, m), qn = side(a1, b1, m);
        AlphaAt(pn), AlphaAt(qn);
        Emit(p, pn, q);
        Emit(pn, qn, q);
        p = pn, q = qn;
      }
    }

    const float ga = Curve(static_cast<double>(static_cast<float>(10 - i) * 255 / 10));
    const float gb = Curve(static_cast<double>(static_cast<float>(9 - i) * 255 / 10));
    // The start band above the hand band. Where the edge line leaves the
    // rectangle's top inside the slice, the corner above goes to the cut
    // point, so the piece stays a proper triangle instead of folding over.
    {
      TMaskVertex tl{xs[i], Top, ga}, tr{xs[i + 1], Top, gb};
      TMaskVertex bl = at(xs[i], up), br = at(xs[i + 1], up);
      bl.Alpha = ga, br.Alpha = gb;
      if (br.Y <= Top) tr = br;
      if (bl.Y <= Top) tl = bl;
      Emit(tl, tr, bl);
      Emit(tr, br, bl);
    }
    // The start band below the hand band, likewise at the bottom.
    {
      TMaskVertex tl = at(xs[i], low), tr = at(xs[i + 1], low);
      TMaskVertex bl{xs[i], bottom, k}, br{xs[i + 1], bottom, k};
      tl.Alpha = tr.Alpha = k;
      if (tr.Y >= bottom) br = tr;
      if (tl.Y >= bottom) bl = tl;
      Emit(tl, tr, bl);
      Emit(tr, br, bl);
    }
    // The hand band beyond the start band, on the hand's side graded from
    // the leading to the trailing line, on the far side constant.
    {
      TMaskVertex a0 = at(handEdge, es[i]), a1 = at(handSide, es[i]);
      TMaskVertex b0 = at(handEdge, es[i + 1]), b1 = at(handSide, es[i + 1]);
      a0.Alpha = a1.Alpha = ga;
      b0.Alpha = b1.Alpha = gb;
      Emit(a0, a1, b0);
      Emit(a1, b1, b0);
    }
    {
      TMaskVertex a0 = at(farEdge, es[i]), a1 = at(farSide, es[i]);
      TMaskVertex b0 = at(farEdge, es[i + 1]), b1 = at(farSide, es[i + 1]);
      a0.Alpha = a1.Alpha = b0.Alpha = b1.Alpha = k;
      Emit(a0, a1, b0);
      Emit(a1, b1, b0);
    }
  }

  // The four regions outside both bands. Whether a region includes its
  // corner of the rectangle is tested on the hand's side; the region
  // opposite through the centre takes the same answer, which fits exactly
  // when the centre is the rectangle's centre.
  const bool upperMeetsSide = LineY(up, handSide) >= Top;
  const bool lowerMeetsSide = LineY(low, handSide) <= bottom;
  auto region = [&](float edgeX, float sideX, float rowY, float e, bool quad, float alpha) {
    const TMaskVertex s{edgeX, rowY, alpha}, c{sideX, rowY, alpha};
    TMaskVertex p = at(sideX, e), q = at(edgeX, e);
    p.Alpha = q.Alpha = alpha;
    if (quad) {
      Emit(s, c, q);
      Emit(c, p, q);
    } else {
      Emit(s, q, p);
    }
  };
  const float handTop = pastHalf ? 255.0f : 0.0f;
  region(handEdge, handSide, Top, up, upperMeetsSide, handTop);
  region(handEdge, handSide, bottom, low, lowerMeetsSide, k);
  region(farEdge, farSide, Top, up, lowerMeetsSide, k);
  region(farEdge, farSide, bottom, low, upperMeetsSide, k);
}
