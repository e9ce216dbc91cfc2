#include "effects3d/tqDrawFilter2.h"

#include <cmath>
#include <functional>

namespace {

// A full turn in double precision: the frame's angle is worked out in
// double and only then rounded to single.
constexpr double FullTurn = 6.283185307179586;

TMaskRect MaskRectOf(const TRect& r) {
  return TMaskRect{static_cast<float>(r.Top), static_cast<float>(r.Height()), static_cast<float>(r.Left),
                   static_cast<float>(r.Width())};
}

// Carries a point from the rectangle the mask was made for to the one the
// filter draws in, about a pivot given as fractions of each.
struct TCarry {
  double C1x, C1y, C2x, C2y, Sx, Sy;
  TCarry(const TRect& from, const TRect& to, double fx, double fy) {
    const double w = from.Width(), h = from.Height();
    C1x = w * fx + from.Left, C1y = h * fy + from.Top;
    C2x = to.Width() * fx + to.Left, C2y = to.Height() * fy + to.Top;
    // An empty rectangle has nothing to carry from.
    Sx = w != 0 ? to.Width() / w : 0;
    Sy = h != 0 ? to.Height() / h : 0;
  }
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
    const float axis = static_cast<float>(Rect.Left + Rect.Right);
    p[0] = carry(*a, axis - a->X), p[1] = carry(*b, axis - b->X), p[2] = carry(*c, axis - c->X);
  } else {
    p[0] = carry(*a, a->X), p[1] = carry(*c, c->X), p[2] = carry(*b, b->X);
  }
  Tiles->DrawTriangle(p);
}

void TClockEffect::Draw(TEffController* controller) {
  if (!controller) return;
  if (!Arrow) {
    const TMaskRect r = MaskRectOf(Rect);
    const auto px = static_cast<float>(std::trunc(r.Width * CenterX + r.Left));
    const auto py = static_cast<float>(std::trunc(r.Height * CenterY + r.Top));
    Arrow = MakeRef<TArrow>(r, px, py, SmoothWidth);
    Arrow->OnTriangle = [this](const TMaskVertex* a, const TMaskVertex* b, const TMaskVertex* c) { Triangle(a, b, c); };
  }
  const auto angle = static_cast<float>(Time * FullTurn * InvDuration);
  DrawFrame(controller, u"Drawing the clock transition", Tiles, [&] { Arrow->Generate(angle); });
}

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
  const TPointInfo p[3] = {carry(*a, a->X), carry(*c, c->X), carry(*b, b->X)};
  Tiles->DrawTriangle(p);
}

void TBroomEffect::Draw(TEffController* controller) {
  if (!controller) return;
  if (!Broom) {
    Broom = CreateBroom(Direction, MaskRectOf(Rect), Distance, SmoothWidth);
    if (!Broom) return;  // no such direction
    Broom->OnTriangle = [this](const TMaskVertex* a, const TMaskVertex* b, const TMaskVertex* c) { Triangle(a, b, c); };
    float end;
    Broom->GetRange(AngleStart, end);
    AngleSpan = end - AngleStart;
  }
  auto p = static_cast<float>(Progress());
  if (Reverse) p = 1 - p;
  const float angle = AngleSpan * p + AngleStart;
  DrawFrame(controller, u"Drawing the broom transition", Tiles, [&] { Broom->Generate(angle); });
}

TRefPtr<TDrawFilter> CreateClockOrBroomEffect(const TExternalEffectArgs& args) {
  switch (args.Class) {
    case TExternalEffectArgs::Clock: return MakeRef<TClockEffect>(args.CX, args.CY, args.Flag);
    case TExternalEffectArgs::Broom: return MakeRef<TBroomEffect>(args.Direction, args.Length);
    default: return nullptr;
  }
}
