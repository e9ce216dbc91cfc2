// Placement of slide objects: the fitting factor against the owner, the 3D
// frame in slide coordinates, the rectangle around the pivot, the visible
// part of the source picture, side visibility, hit testing along the
// viewer's ray and the measuring of the largest on-screen size.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render3d/screen/Dev3DApp2.h"
#include "slides/objects/tqKivObjectBase.h"

namespace {

// Exact comparison of origin and axes, without a tolerance. The negated test makes a NaN component
// count as a difference, so UpdateTransform then reports movement.
bool SameFrame(const TFloatFrame3D& a, const TFloatFrame3D& b) {
  const float fa[12] = {a.Origin.X, a.Origin.Y, a.Origin.Z, a.AxisU.X, a.AxisU.Y, a.AxisU.Z,
                        a.AxisV.X,  a.AxisV.Y,  a.AxisV.Z,  a.AxisW.X, a.AxisW.Y, a.AxisW.Z};
  const float fb[12] = {b.Origin.X, b.Origin.Y, b.Origin.Z, b.AxisU.X, b.AxisU.Y, b.AxisU.Z,
                        b.AxisV.X,  b.AxisV.Y,  b.AxisV.Z,  b.AxisW.X, b.AxisW.Y, b.AxisW.Z};
  for (int i = 0; i < 12; ++i)
    if (!(fa[i] == fb[i])) return false;
  return true;
}

bool SameRect(const TFloatRect& a, const TFloatRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// A vector shorter than 1e-6 normalises to a fixed unit vector.
T3DPoint Unit(const T3DPoint& p, const T3DPoint& fallback) {
  const double l = std::sqrt(static_cast<double>(p.X) * p.X + static_cast<double>(p.Y) * p.Y +
                             static_cast<double>(p.Z) * p.Z);
  if (!(l >= 1e-6)) return fallback;
  return T3DPoint{static_cast<float>(p.X / l), static_cast<float>(p.Y / l), static_cast<float>(p.Z / l)};
}

}  // namespace

// For a parent of 800x600 and an object of 400x400, fmPlaceInto gives min(2, 1.5) = 1.5, so the
// whole object fits. The other modes give 1 / min(0.5, 0.667) = 2, the larger of the two side
// ratios, so the object covers the parent.
double TKivObject::FitFactor(uint8_t fitMode, const TFloatPoint& p, const TFloatPoint& s) {
  // r(a, b) = min(a.w / b.w, a.h / b.h), 0 when b has a side of 0.
  auto ratio = [](const TFloatPoint& a, const TFloatPoint& b) -> double {
    if (b.X == 0 || b.Y == 0) return 0;
    return std::min(static_cast<double>(a.X) / b.X, static_cast<double>(a.Y) / b.Y);
  };
  if (fitMode == fmPlaceInto) return ratio(p, s);
  // "Cover" and "None": 1 / r(Size, P). A zero side anywhere gives 0 (the
  // object is not drawn), never an infinite scale.
  if (s.X == 0 || s.Y == 0 || p.X == 0 || p.Y == 0) return 0;
  const double r = ratio(s, p);
  return r > 0 && std::isfinite(r) ? 1 / r : 0;
}

double TKivObject::ComputeFitFactor(const TFloatPoint& parent) { return FitFactor(FitMode, parent, Size); }

// Reads Owner->Matrix, so the owner must have been computed first; UpdateTransform keeps that
// order by going from parent to child.
void TKivObject::ComputeTransform() {
  PrepareFit();
  const TFloatPoint P = GetParentSize();
  const double F = ComputeFitFactor(P);
  // The scales are percentages: a scale of 50 with a fit factor of 2 gives an effective scale of
  // 1.
  EffScaleX = GetScaleX() * F * 0.01;
  EffScaleY = GetScaleY() * F * 0.01;
  const double a = GetAngleX() * M_PI / 180, b = GetAngleY() * M_PI / 180, c = GetAngle() * M_PI / 180;
  RotSinX = std::sin(a), RotCosX = std::cos(a);
  RotSinY = std::sin(b), RotCosY = std::cos(b);
  RotSin = std::sin(c), RotCos = std::cos(c);
  const double sa = RotSinX, ca = RotCosX, sb = RotSinY, cb = RotCosY, sc = RotSin, cc = RotCos;
  const double SX = EffScaleX, SY = EffScaleY;
  // The rows are the object's U, V and W axes in its owner's space. With all angles 0 they are
  // (SX,0,0), (0,SY,0) and (0,0,SY), so depth takes the vertical scale. With only c at 90 degrees,
  // U becomes (0,SX,0) and points down the slide.
  const double m[3][3] = {
      {SX * cb * cc, SX * cb * sc, SX * sb},
      {SY * (sa * sb * cc - ca * sc), SY * (ca * cc + sa * sb * sc), -SY * sa * cb},
      {-SY * (sa * sc + ca * sb * cc), SY * (sa * cc - ca * sb * sc), SY * ca * cb},
  };
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double v = m[i][j];
      // The object's own turn and scale apply first and the owner's after them. As the owner's
      // matrix already includes its own ancestors, one multiplication covers the whole chain.
      if (Owner) v = m[i][0] * Owner->Matrix[0][j] + m[i][1] * Owner->Matrix[1][j] + m[i][2] * Owner->Matrix[2][j];
      Matrix[i][j] = static_cast<float>(v);
    }
  const T3DPoint U{Matrix[0][0], Matrix[0][1], Matrix[0][2]};
  const T3DPoint V{Matrix[1][0], Matrix[1][1], Matrix[1][2]};
  const T3DPoint W{Matrix[2][0], Matrix[2][1], Matrix[2][2]};
  T3DPoint pos;
  if (PosMode == pmAbsolute) {
    pos = T3DPoint{GetPosition().X, GetPosition().Y, 0};
  } else {
    // The position is a percentage of half the parent's size: 100 in a parent 800 wide gives 400.
    pos = T3DPoint{static_cast<float>(GetPosition().X * P.X * 0.005), static_cast<float>(GetPosition().Y * P.Y * 0.005),
                   0};
  }
  // Depth is relative to the parent's height in both position modes.
  pos.Z = static_cast<float>(GetPosZ() * P.Y / 200.0);
  const T3DPoint origin = FrameToWorld3D(GetParentFrame(), pos);
  TFloatFrame3D f;
  FrameValid = InitFloatFrame3D(f, origin, U, V, W);
  // The axes are kept even when the frame is rejected, because GetCorners and the comparison in
  // UpdateTransform still read them. HitTest must look at FrameValid before it uses InvDet.
  if (!FrameValid) {
    f.Origin = origin, f.AxisU = U, f.AxisV = V, f.AxisW = W;
    f.InvDet = 0;
  }
  Frame = f;
  const double w = Size.X, h = Size.Y;
  // Origin is the rectangle's top left corner measured from the pivot. For a width of 200, a
  // centre of 0 gives -100 (pivot in the middle), 100 gives -200 (right edge) and -100 gives 0
  // (left edge).
  Origin = TFloatPoint{static_cast<float>(-w * GetCenter().X * 0.005 - w * 0.5),
                       static_cast<float>(-h * GetCenter().Y * 0.005 - h * 0.5)};
  ChooseTextureLevel();
  UpdatePictureFraming();
}

void TKivObject::UpdatePictureFraming() {
  if (!Props) return;
  const TKivObjectType k = Props->Kind;
  if (k != pot_StaticImage && k != pot_AniImage && k != pot_Video) return;
  TBorderParams e = BorderRequested;
  // Zoom or offset can switch EnableAspect on further down, so an aspect that was not requested is
  // zeroed here to keep it out of the crop.
  if (!BorderRequested.EnableAspect) e.Aspect = 0;
  const double zoom = GetFrameS() * 0.01;
  // The visible share is the inverse of the zoom: a frame scale of 200 shows 50 percent of the
  // picture. A scale of 0 falls back to the full picture instead of dividing by zero.
  e.VisiblePercent = zoom != 0 ? static_cast<float>(100 / zoom) : 100.0f;
  e.Offset = TFloatPoint{GetFrameX(), GetFrameY()};
  e.EnableAspect = (BorderRequested.EnableAspect || e.VisiblePercent != 100 || e.Offset.X != 0 || e.Offset.Y != 0) ? 1 : 0;
  BorderEffective = e;
  const TSize s = GetImageSize();
  float b = 0;
  ComputeBorderCrop(SourceRect, e, s.Width, s.Height, 1, b);
  // The border b lies on both sides, hence twice in each dimension.
  FramedSize = TFloatPoint{FloatRectWidth(SourceRect) + 2 * b, FloatRectHeight(SourceRect) + 2 * b};
}

void TKivObject::UpdateTransform(bool withChildren) {
  // The old frame and origin must be saved before ComputeTransform overwrites them, or movement
  // could not be detected.
  const TFloatFrame3D before = Frame;
  const TFloatPoint originBefore = Origin;
  ComputeTransform();
  // IsVisibleSide reads the frame just computed. A hidden owner hides its whole subtree, which
  // relies on the owner's flag being settled before its children are updated.
  Hidden = (ChildInvis && !IsVisibleSide()) || (Owner && Owner->Hidden);
  // Moved is only ever raised here, so a change noticed by an earlier update is not lost when a
  // later one finds nothing new.
  Moved = Moved || GetOpacity() != CachedOpacity || GetBlur() != CachedBlur ||
          (ComparesSourceRect() && !SameRect(SourceRect, CachedSourceRect)) || ColorStateChanged() ||
          !SameFrame(before, Frame) || Origin.X != originBefore.X || Origin.Y != originBefore.Y;
  if (withChildren)
    for (const auto& c : Children)
      if (c) c->UpdateTransform(true);
}

// Corners and sides -------------------------------------------------------------------------------------

void TKivObject::GetCorners(T3DPoint corners[4], float e) {
  const float w = Size.X, h = Size.Y;
  // The order is top left, top right, bottom right, bottom left in the object's own coordinates.
  // Measure pairs the corners into edges by these indices.
  const TFloatPoint local[4] = {{Origin.X, Origin.Y}, {Origin.X + w, Origin.Y}, {Origin.X + w, Origin.Y + h},
                                {Origin.X, Origin.Y + h}};
  for (int i = 0; i < 4; ++i) corners[i] = FrameToWorld3D(Frame, T3DPoint{local[i].X, local[i].Y, 0});
  if (e == 0) return;
  // Unit axes make e a distance in slide units, whatever the object's scale. The fallbacks still
  // give a direction when an axis has been scaled down to nothing.
  const T3DPoint u = Unit(Frame.AxisU, T3DPoint{1, 0, 0}), v = Unit(Frame.AxisV, T3DPoint{0, 1, 0});
  const float su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
  for (int i = 0; i < 4; ++i)
    corners[i] = Combine3DPoints3(corners[i], u, v, 1, su[i] * e, sv[i] * e);
}

void TKivObject::ProjectCorners(TFloatPoint points[4], float e) {
  T3DPoint c[4];
  GetCorners(c, e);
  TKivSlideBase* root = GetRootSlide();
  const T3DPoint eye = root ? root->GetViewPoint() : T3DPoint{0, 0, -1};
  for (int i = 0; i < 4; ++i) points[i] = ProjectToScreenPlane(c[i], eye, DepthFactor);
}

bool TKivObject::IsVisibleSide() {
  TKivSlideBase* root = GetRootSlide();
  if (!root) return true;
  // The screen's test names the side by a y-up view: in slide coordinates
  // (y down, z away from the viewer) its "back" is the side an unturned
  // object shows, so the viewer sees the back when the test answers false.
  const bool seesBack = !IsBackFacing(Frame, root->GetViewPoint());
  return seesBack ? !HideBack : !HideFront;
}

// Hit testing -------------------------------------------------------------------------------------------

bool TKivObject::HitTest(const TFloatPoint& point, float& u, float& v) {
  TKivSlideBase* root = GetRootSlide();
  TFloatFrame3D f = Frame;
  // Without a valid frame the object can be hit only if QueryHost agrees. The substitute InvDet
  // goes into the local copy f, and Frame stays as it was. For a root of 800x600 at scale 100, d
  // is 480000 and InvDet about 2.08.
  if (!FrameValid) {
    if (!QueryHost()) {
      u = v = 0;
      return false;
    }
    const double rw = root ? root->GetBaseSize().X : 0, rh = root ? root->GetBaseSize().Y : 0;
    const double sx = root ? root->GetScaleX() : 100, sy = root ? root->GetScaleY() : 100;
    const double d = (sx * rw / 100 * rh) * sy / 100;
    f.InvDet = d != 0 ? 1e6 / d : 1e6;
  }
  const T3DPoint eye = root ? root->GetViewPoint() : T3DPoint{point.X, point.Y, -1};
  // The ray from the eye through the point is cut with the object's plane, and the result is then
  // expressed in frame coordinates, where the object is an upright rectangle from Origin to Origin
  // + Size. The caller receives u and v on a miss too.
  const T3DPoint p = UnprojectToFramePlane(point, f, eye, DepthFactor);
  const T3DPoint q = WorldToFrame3DScaled(f, p, static_cast<float>(DepthFactor));
  u = q.X, v = q.Y;
  return Origin.X <= u && u <= Origin.X + Size.X && Origin.Y <= v && v <= Origin.Y + Size.Y;
}

TKivObject* TKivObject::FindObjectAt(float x, float y, TFloatPoint& local, const TKivObjectFilter& filter) {
  // Children are asked before their parent and the last one first, so a later sibling wins where
  // two overlap. A child can be found outside its parent's rectangle, and a filter that refuses
  // the parent does not exclude its children. The output local is written only on a hit.
  for (auto it = Children.rbegin(); it != Children.rend(); ++it)
    if (*it)
      if (TKivObject* found = (*it)->FindObjectAt(x, y, local, filter)) return found;
  float u, v;
  if (HitTest(TFloatPoint{x, y}, u, v) && (!filter || filter(this))) {
    local = TFloatPoint{u, v};
    return this;
  }
  return nullptr;
}

TKivObject* TKivObject::HitTestEx(float x, float y, TFloatPoint& local, bool deep) {
  if (deep) return FindObjectAt(x, y, local, nullptr);
  float u, v;
  const bool hit = HitTest(TFloatPoint{x, y}, u, v);
  // Unlike the deep search, this stores the coordinates even on a miss.
  local = TFloatPoint{u, v};
  return hit ? this : nullptr;
}

// Measuring ---------------------------------------------------------------------------------------------

void TKivObject::ResetMeasure() {
  MeasuredWidth = MeasuredHeight = 0;
  // A large start value lets the first measured corner replace it. ResetMeasure comes first,
  // Measure then accumulates maxima over any number of placements, and FinishMeasure evaluates
  // them.
  NearestDepth = 1e6;
  for (const auto& c : Children)
    if (c) c->ResetMeasure();
}

void TKivObject::Measure() {
  T3DPoint c[4];
  GetCorners(c, 0);
  const double s = GetFrameS() * 0.01;
  // Opposite edges can differ in length, so the longer one counts.
  const double W = s * std::max(Distance3D(c[2], c[3]), Distance3D(c[0], c[1]));
  const double H = s * std::max(Distance3D(c[1], c[2]), Distance3D(c[0], c[3]));
  if (W > MeasuredWidth) {
    MeasuredWidth = W;
    // The fraction belongs to the placement with the largest size, so it changes only together
    // with the maximum. Using floor keeps it from 0 up to 1 for negative positions too: -2.25
    // gives 0.75.
    NeededFraction.X = c[0].X - std::floor(c[0].X);
  }
  if (H > MeasuredHeight) {
    MeasuredHeight = H;
    NeededFraction.Y = c[0].Y - std::floor(c[0].Y);
  }
  for (const auto& p : c) NearestDepth = std::min(NearestDepth, static_cast<double>(p.Z));
  for (const auto& ch : Children)
    if (ch) ch->Measure();
}

void TKivObject::FinishMeasure(bool check, bool force) {
  TKivSlideBase* root = GetRootSlide();
  const double D = (root ? root->GetViewPoint().Z : -1) / DepthFactor;
  // Perspective magnification at the nearest measured depth: with the eye at D = -1000, a depth of
  // -500 gives 1 / (1 - 0.5) = 2 and a depth of 0 gives 1. A corner level with the eye or behind
  // it takes the fixed factor 10.
  const double mag = D < NearestDepth ? 1 / (1 - NearestDepth / D) : 10;
  const TFloatPoint n{static_cast<float>(MeasuredWidth * mag), static_cast<float>(MeasuredHeight * mag)};
  bool changed = false;
  // Must run before NeededSize is overwritten, as it compares against the previous result.
  if (check && !force)
    changed = std::fabs(n.X - NeededSize.X) > 1e-6 || std::fabs(n.Y - NeededSize.Y) > 1e-6;
  NeededSize = n;
  const bool R = force || changed;
  if (R && Props && (Props->Kind == pot_Text || Props->Kind == pot_RichText)) InvalidatePicture();
  // R is passed on as force, so a size change here also invalidates the text pictures of all
  // descendants.
  for (const auto& c : Children)
    if (c) c->FinishMeasure(check, R);
}
