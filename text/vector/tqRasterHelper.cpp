/*
 * Draws vector paths and simple rectangles into pixels. FillPath takes path points through Map and
 * ClampPathPoint, breaks curves into line points and passes these through an Emit callback either
 * straight to Outline or, for a stroke, into StrokePoints, which FlushStroke turns into polygons.
 * Rasterizer then sweeps the outline and calls back through OnSpan into RenderSpan, which blends
 * the covered pixels into Target. StrokePath shares this route by setting StrokeMode for one call.
 * A gradient needs its stops and line set and Build called before ColorAt reads the table.
 */
#include "text/vector/tqRasterHelper.h"

#include <algorithm>
#include <cmath>

#include "imaging/tqImage.h"
#include "imaging/tqPixelFormat.h"

namespace {

// In the outline's units of 1/16 pixel this is 2^30, which still fits an int32.
constexpr float ClampLimit = 67108864.0f;  // 2^26

// Round to nearest, ties to even; NaN and values beyond the int32 range give
// the nearer limit (NaN gives 0).
int32_t RoundToInt(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::nearbyint(v);
  // The limits are tested on the double, because casting a value outside the int32 range is
  // undefined.
  if (r <= -2147483648.0) return INT32_MIN;
  if (r >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// Only the low eight bits of A survive the shift, so A has to be within 0..255; 256 would come out
// as alpha 0.
TFColorA WithAlpha(TFColorA C, uint32_t A) { return (C & 0x00FFFFFFu) | (A << 24); }

bool IsTarget32(TDirectBitmap* B) {
  return B && B->PixelFormat == pfA8R8G8B8() && B->Rows32.size() == static_cast<size_t>(B->Height);
}

}  // namespace

TFloatPoint ClampPathPoint(const TFloatPoint& P) {
  TFloatPoint r = P;
  if (std::fabs(r.X) > ClampLimit) r.X = r.X > 0 ? ClampLimit : -ClampLimit;
  if (std::fabs(r.Y) > ClampLimit) r.Y = r.Y > 0 ? ClampLimit : -ClampLimit;
  return r;
}

// ---------------------------------------------------------------------------
// TLinearGradient

int32_t TLinearGradient::AddStop(float Position, TFColorA AColor) {
  // Items is a buffer that may be longer than the list; only the first Count entries are stops.
  TGradientList& s = Stops;
  int32_t index = 0;
  while (index < s.Count && s.Items[static_cast<size_t>(index)].Position <= Position) ++index;
  if (static_cast<size_t>(s.Count) >= s.Items.size()) s.Items.resize(s.Items.empty() ? 4 : s.Items.size() * 2);
  // Moved from the back so that no stop is overwritten before it is copied. With stops at 0, 0.5
  // and 1, adding another at 0.5 gives index 2 and moves only the last.
  for (int32_t i = s.Count; i > index; --i) s.Items[static_cast<size_t>(i)] = s.Items[static_cast<size_t>(i - 1)];
  s.Items[static_cast<size_t>(index)] = TGradientItem{Position, AColor};
  ++s.Count;
  return index;
}

void TLinearGradient::SetLine(const TFloatPoint& P1, const TFloatPoint& P2) {
  // One step along U is 1/1024 of the line, so a point's coordinate along U is at once its index
  // into Table.
  const TFloatPoint U{(P2.X - P1.X) / 1024.0f, (P2.Y - P1.Y) / 1024.0f};
  InitFloatFrame2D(Frame, P1, U, RotateFloatPointMinus90(U));
}

void TLinearGradient::Build(float Opacity) {
  auto scaled = [Opacity](TFColorA c) {
    // Ties go to even: alpha 255 at opacity 0.5 is 127.5 and becomes 128.
    const int32_t a = RoundToInt(static_cast<double>(static_cast<float>(AlphaOf(c)) * Opacity));
    return WithAlpha(c, static_cast<uint32_t>(std::clamp(a, 0, 255)));
  };
  if (Stops.Count <= 1) {
    const TFColorA c = scaled(Stops.Count == 0 ? 0xFF000000u : Stops.Items[0].Color);
    Table.fill(c);
    return;
  }
  for (int32_t i = 1; i < Stops.Count; ++i) {
    const TGradientItem& p = Stops.Items[static_cast<size_t>(i - 1)];
    const TGradientItem& q = Stops.Items[static_cast<size_t>(i)];
    const TFColorA c0 = scaled(p.Color), c1 = scaled(q.Color);
    // Table index of the first stop; n is the distance to the next one. Positions 0.25 and 0.5
    // give a = 256 and n = 256.
    const int32_t a = RoundToInt(static_cast<double>(p.Position * 1024.0f));
    const int64_t n = static_cast<int64_t>(RoundToInt(static_cast<double>(q.Position * 1024.0f))) - a;
    // Positions outside 0..1 would index past the table: only entries inside
    // it are written.
    if (n == 0) {
      // Two stops at one position make a hard edge: the later colour replaces the entry on which
      // the segment before them ended.
      if (a >= 0 && a < TableSize) Table[static_cast<size_t>(a)] = c1;
      continue;
    }
    if (n < 0) continue;
    const double step = 256.0 / static_cast<double>(n);
    // A segment that starts before the table is entered part way and keeps its weights: from -0.5
    // to 0.5, a is -512, n is 1024, step is 0.25 and k starts at 512, so entry 0 gets weight 128.
    const int64_t k0 = std::max<int64_t>(0, -static_cast<int64_t>(a));
    const int64_t k1 = std::min<int64_t>(n, TableSize - 1 - static_cast<int64_t>(a));
    for (int64_t k = k0; k <= k1; ++k)
      Table[static_cast<size_t>(a + k)] = BlendFColorA(c0, c1, RoundToInt(static_cast<double>(k) * step));
  }
}

TFColorA TLinearGradient::ColorAt(const TFloatPoint& P) const {
  const float dx = P.X - Frame.Origin.X, dy = P.Y - Frame.Origin.Y;
  // The cross product with AxisV drops the part of the offset that runs along AxisV; scaled by
  // InvDet, the rest is the coordinate along AxisU. On a line from (0, 0) to (512, 0) the point
  // (128, 7) gives entry 256.
  const float proj = dx * Frame.AxisV.Y - dy * Frame.AxisV.X;
  const int32_t t = std::clamp(RoundToInt(static_cast<double>(proj) * Frame.InvDet), 0, TableSize - 1);
  return Table[static_cast<size_t>(t)];
}

// ---------------------------------------------------------------------------
// TRasterHelper

TRasterHelper::TRasterHelper() {
  Rasterizer = MakeRef<TRasterizer>();
  Outline = MakeRef<TOutline>();
  Outline->OnSpan = [this](TOutline* Sender, int32_t Y, int32_t X1, int32_t X2, const uint16_t* Coverage,
                           int32_t CoverageLength) { RenderSpan(Sender, Y, X1, X2, Coverage, CoverageLength); };
  ResetTransform();
}

void TRasterHelper::Cleanup() {
  // Outline is reference counted and may be held elsewhere; the callback captures this, so it must
  // not outlive the helper.
  if (Outline) Outline->OnSpan = nullptr;
  Outline.reset();
  Rasterizer.reset();
  TRefObject::Cleanup();
}

void TRasterHelper::ResetTransform() {
  Matrix = TPathMatrix{};
  Transform = nullptr;
}

void TRasterHelper::SetTransform(const TPathMatrix& M) {
  Matrix = M;
  // The lambda reads Matrix at each call, so a later change to the member takes effect without
  // setting the transform again.
  Transform = [this](const TFloatPoint& P) { return TransformFloatPointM(Matrix, P.X, P.Y); };
}

void TRasterHelper::NewFilledTarget(int32_t W, int32_t H, TFColorA C) {
  if (W < 1 || H < 1) return;
  Target = new TDirectBitmap(W, H, pfA8R8G8B8());
  Target->FillRect(TRect{0, 0, W, H}, C);
}

void TRasterHelper::NewTarget(int32_t W, int32_t H) { NewFilledTarget(W, H, ClearAlpha(Color)); }

// Leaves Target null, so FillPath returns false until another target is set.
TDirectBitmap* TRasterHelper::ExtractTarget() { return std::exchange(Target, nullptr); }

namespace {

// A curve whose control points all lie on one side outside the drawn area
// (widened by Margin) is replaced by a line to its end point: the line stays
// in the same half-plane, which holds no pixel centre, so the winding of every
// drawn pixel is the same, and no segments are made that nobody sees. Curves
// far larger than any bitmap (points reach +-2^26 after clamping) would
// flatten into tens of millions of segments: they are split in halves until
// each half is either outside or small. Visible curves up to this extent take
// the ordinary flattening unchanged.
constexpr double HugeCurveExtent = 8192.0;

struct TVisibleArea {
  double Left, Top, Right, Bottom;
};

// Order counts the control points: 3 for a quadratic, 4 for a cubic. A curve lies within the box
// around its control points, so testing that box is enough to know that a piece is outside.
void FlattenPiece(TCurveFlattener& F, const double (*P)[2], int32_t Order, const TVisibleArea& A, int32_t Depth) {
  double l = P[0][0], r = l, t = P[0][1], b = t;
  for (int32_t i = 1; i < Order; ++i) {
    l = std::min(l, P[i][0]);
    r = std::max(r, P[i][0]);
    t = std::min(t, P[i][1]);
    b = std::max(b, P[i][1]);
  }
  const TFloatPoint end{static_cast<float>(P[Order - 1][0]), static_cast<float>(P[Order - 1][1])};
  if (r < A.Left || l > A.Right || b < A.Top || t > A.Bottom) {
    F.Emit(F.EmitContext, end);
    return;
  }
  // The negated comparison also sends a NaN extent to the flattener instead of splitting it, and
  // Depth bounds the recursion.
  if (!(std::max(r - l, b - t) > HugeCurveExtent) || Depth >= 64) {
    for (int32_t i = 0; i < Order; ++i)
      F.Points[i] = TFloatPoint{static_cast<float>(P[i][0]), static_cast<float>(P[i][1])};
    F.Order = Order;
    FlattenCurve(F);
    return;
  }
  // de Casteljau at one half.
  double L[4][2], R[4][2], w[4][2];
  for (int32_t i = 0; i < Order; ++i) {
    w[i][0] = P[i][0];
    w[i][1] = P[i][1];
  }
  // Each round halves the distances between neighbours in w; its first point goes to L, its last
  // to R. For x = 0, 8, 8 the rounds are (0, 8, 8), (4, 8) and (6), so L is 0, 4, 6 and R is 6, 8,
  // 8, joined at 6.
  for (int32_t k = 0; k < Order; ++k) {
    L[k][0] = w[0][0];
    L[k][1] = w[0][1];
    R[Order - 1 - k][0] = w[Order - 1 - k][0];
    R[Order - 1 - k][1] = w[Order - 1 - k][1];
    for (int32_t i = 0; i + 1 < Order - k; ++i) {
      w[i][0] = (w[i][0] + w[i + 1][0]) * 0.5;
      w[i][1] = (w[i][1] + w[i + 1][1]) * 0.5;
    }
  }
  // The left half goes first so that the points come out in the order of the curve.
  FlattenPiece(F, L, Order, A, Depth + 1);
  FlattenPiece(F, R, Order, A, Depth + 1);
}

}  // namespace

void TRasterHelper::FlattenVisible(TCurveFlattener& F, float Margin) {
  double P[4][2];
  for (int32_t i = 0; i < F.Order; ++i) {
    P[i][0] = F.Points[i].X;
    P[i][1] = F.Points[i].Y;
  }
  // Clip.Right and Clip.Bottom are INT32_MAX by default, which leaves the bitmap's size as the
  // limit. Target must be set; FillPath checks it beforehand.
  const double W = std::min(Clip.Right, Target->Width), H = std::min(Clip.Bottom, Target->Height);
  const TVisibleArea area{std::max<double>(Clip.Left, 0) - Margin, std::max<double>(Clip.Top, 0) - Margin, W + Margin,
                          H + Margin};
  FlattenPiece(F, P, F.Order, area, 0);
}

TFloatPoint TRasterHelper::Map(const TPathItem& Item) const {
  const TFloatPoint p{Item.X, Item.Y};
  return Transform ? Transform(p) : p;
}

void TRasterHelper::EmitLine(void* Context, const TFloatPoint& P) {
  static_cast<TRasterHelper*>(Context)->Outline->LineTo(P);
}

void TRasterHelper::EmitStroke(void* Context, const TFloatPoint& P) {
  static_cast<TRasterHelper*>(Context)->AddStrokePoint(P);
}

void TRasterHelper::AddStrokePoint(const TFloatPoint& P) {
  if (static_cast<size_t>(StrokeCount) >= StrokePoints.size())
    StrokePoints.resize(StrokePoints.empty() ? 64 : StrokePoints.size() * 2);
  StrokePoints[static_cast<size_t>(StrokeCount++)] = P;
}

// Turns the collected centre line into an outline: forwards along one side at half the pen width,
// then back along the other. With a width of 4, the line from (0, 0) to (10, 0) gives (0, -2),
// (10, -2), (10, 2), (0, 2).
void TRasterHelper::FlushStroke() {
  const int32_t n = StrokeCount;
  StrokeCount = 0;
  if (n < 2) return;
  const float h = PenWidth * 0.5f;
  const TFloatPoint* pts = StrokePoints.data();
  auto normal = [h](const TFloatPoint& A, const TFloatPoint& B) {
    return SetFloatPointLength(TFloatPoint{B.Y - A.Y, A.X - B.X}, h);
  };
  TOutline& o = *Outline;
  for (int32_t i = 1; i < n; ++i) {
    const TFloatPoint &A = pts[i - 1], &B = pts[i];
    const TFloatPoint N = normal(A, B);
    if (i == 1)
      o.MoveTo(TFloatPoint{A.X + N.X, A.Y + N.Y});
    else
      o.LineTo(TFloatPoint{A.X + N.X, A.Y + N.Y});
    // Each segment adds both of its offset ends, so a corner is bridged by a straight edge between
    // neighbouring offsets.
    o.LineTo(TFloatPoint{B.X + N.X, B.Y + N.Y});
  }
  for (int32_t i = n - 1; i >= 1; --i) {
    const TFloatPoint &A = pts[i], &B = pts[i - 1];
    const TFloatPoint N = normal(A, B);
    // A closed stroke begins a second figure here, and MoveTo closes the first. The two rings run
    // in opposite directions, so under the non-zero rule their windings cancel inside the inner
    // ring and only the band is filled.
    if (i == n - 1 && StrokeMode == 1)
      o.MoveTo(TFloatPoint{A.X + N.X, A.Y + N.Y});
    else
      o.LineTo(TFloatPoint{A.X + N.X, A.Y + N.Y});
    o.LineTo(TFloatPoint{B.X + N.X, B.Y + N.Y});
  }
}

bool TRasterHelper::FillPath(const TPath& Path, bool EvenOdd) {
  // Without a 32-bit target there is nothing to draw into.
  if (!IsTarget32(Target)) return false;
  Outline->Reset();
  TCurveFlattener fl;
  InitCurveFlattener(fl, 2.0f);
  fl.EmitContext = this;
  const bool stroke = StrokeMode != 0;
  if (stroke) {
    // A pen this thin draws nothing but counts as success.
    if (PenWidth < 0.0001f) return true;
    StrokeCount = 0;
    fl.Emit = EmitStroke;
    // A stroke's band can overlap itself where the line crosses itself; even-odd would leave holes
    // there.
    Outline->EvenOdd = false;
  } else {
    fl.Emit = EmitLine;
    Outline->EvenOdd = EvenOdd;
  }
  const int32_t count = std::min<int32_t>(Path.Count, static_cast<int32_t>(Path.Items.size()));
  // A stroke reaches half the pen width to each side, so the full width covers its band with room
  // to spare.
  const float margin = (stroke ? PenWidth : 0.0f) + 2.0f;
  const TPathItem* items = Path.Items.data();
  TFloatPoint current{0, 0};
  bool moveExpected = true;
  for (int32_t i = 0; i < count; ++i) {
    const TPathItem& item = items[i];
    // This exit can leave edges in Outline, but Render is not reached and the next call starts
    // with Reset.
    if (moveExpected && item.Kind != pkMove) {
      StrokeCount = 0;
      return false;
    }
    TFloatPoint P = current;
    // A break has no point of its own and keeps the current one. Clamping comes after the
    // transform, which could otherwise push a point out of range again.
    if (item.Kind != pkBreak) P = ClampPathPoint(Map(item));
    switch (item.Kind) {
      case pkMove:
        moveExpected = false;
        if (stroke) {
          // A move ends the figure collected so far, which has to be flushed before the first
          // point of the new one is stored.
          FlushStroke();
          AddStrokePoint(P);
        } else {
          Outline->MoveTo(P);
        }
        break;
      case pkLine:
        if (stroke)
          AddStrokePoint(P);
        else
          Outline->LineTo(P);
        break;
      case pkQuadratic:
        // A quadratic takes two items, the control point here and the end point next; count - i is
        // how many are left, this one included.
        if (count - i < 2) {
          StrokeCount = 0;
          return false;
        }
        fl.Points[0] = current;
        fl.Points[1] = P;
        fl.Points[2] = ClampPathPoint(Map(items[i + 1]));
        fl.Order = 3;
        FlattenVisible(fl, margin);
        P = fl.Points[2];
        i += 1;
        break;
      case pkCubic:
        if (count - i < 3) {
          StrokeCount = 0;
          return false;
        }
        fl.Points[0] = current;
        fl.Points[1] = P;
        fl.Points[2] = ClampPathPoint(Map(items[i + 1]));
        fl.Points[3] = ClampPathPoint(Map(items[i + 2]));
        fl.Order = 4;
        FlattenVisible(fl, margin);
        P = fl.Points[3];
        i += 2;
        break;
      case pkBreak:
        moveExpected = true;
        break;
      default:
        break;  // draws nothing; its point becomes the current point
    }
    current = P;
  }
  // The last figure has no move after it that would flush it.
  if (stroke) FlushStroke();
  // Only the right and bottom limits go to the rasterizer; RenderSpan applies Clip.Left and
  // Clip.Top.
  const int32_t W = std::min(Clip.Right, Target->Width), H = std::min(Clip.Bottom, Target->Height);
  if (W >= 1 && H >= 1) Rasterizer->Render(Outline.get(), W, H);
  return true;
}

bool TRasterHelper::StrokePath(const TPath& Path, float Width, bool Closed) {
  PenWidth = Width;
  StrokeMode = Closed ? 1 : 2;
  bool ok = false;
  // StrokeMode has to be 0 again on every way out, or the next FillPath would draw a stroke.
  try {
    ok = FillPath(Path, false);
  } catch (...) {
    StrokeMode = 0;
    throw;
  }
  StrokeMode = 0;
  return ok;
}

void TRasterHelper::RenderSpan(TOutline*, int32_t Y, int32_t X1, int32_t X2, const uint16_t* Coverage,
                               int32_t CoverageLength) {
  if (Y < Clip.Top || !Target || Y < 0 || Y >= Target->Height) return;
  X1 = std::max({X1, Clip.Left, 0});
  X2 = std::min({X2, Target->Width - 1, CoverageLength - 1});
  uint32_t* row = Target->Rows32[static_cast<size_t>(Y)].data();
  if (!Gradient) {
    for (int32_t x = X1; x <= X2; ++x) {
      const uint32_t c = Coverage[x];
      if (c == 0) continue;
      // Coverage 256 is a fully covered pixel and keeps the colour's own alpha. Otherwise alpha
      // shrinks in proportion: 255 at coverage 128 gives 32640 >> 8 = 127.
      if (c == 256)
        BlendPixelOver(row[x], Color);
      else
        BlendPixelOver(row[x], WithAlpha(Color, (AlphaOf(Color) * c) >> 8));
    }
    return;
  }
  const float fy = static_cast<float>(Y);
  for (int32_t x = X1; x <= X2; ++x) {
    const uint32_t c = Coverage[x];
    if (c == 0) continue;
    TFColorA C = Gradient->ColorAt(TFloatPoint{static_cast<float>(x), fy});
    if (c != 256) C = WithAlpha(C, (c * AlphaOf(C)) >> 8);
    BlendPixelOver(row[x], C);
  }
}

// ---------------------------------------------------------------------------
// SVG path data into bitmaps

bool DrawSvgPathInRect(TDirectBitmap* Bitmap, const String& Text, const TRect& Rect, TFColorA AColor,
                       int32_t ChainRelative) {
  if (!IsTarget32(Bitmap)) return false;
  if (Rect.Right <= Rect.Left || Rect.Bottom <= Rect.Top || Rect.Left < 0 || Rect.Top < 0 ||
      Rect.Right > Bitmap->Width || Rect.Bottom > Bitmap->Height)
    return false;
  TPath path;
  if (ParseSvgPath(Text, path, ChainRelative) != 0) return false;
  const TFloatRect b = GetPathBounds(path);
  const float w = b.Right - b.Left, h = b.Bottom - b.Top;
  // Both sides are divisors below; the negated form also turns away NaN.
  if (!(w > 0) || !(h > 0)) return false;
  // Moves the bounds to the origin, scales them, then moves them to Rect's corner. With bounds
  // from 10 to 30, Rect.Left = 5 and a width of 40, x = 20 becomes 10, then 20, then 25.
  TPathMatrix m =
      MultiplyMatrix3(TranslationMatrix(-b.Left, -b.Top),
                      ScalingMatrix(static_cast<float>(Rect.Width()) / w, static_cast<float>(Rect.Height()) / h));
  if (Rect.Left > 0 || Rect.Top > 0)
    m = MultiplyMatrix3(m, TranslationMatrix(static_cast<float>(Rect.Left), static_cast<float>(Rect.Top)));
  TRefPtr<TRasterHelper> helper = MakeRef<TRasterHelper>();
  helper->Color = AColor;
  helper->SetTarget(Bitmap);
  helper->SetTransform(m);
  helper->FillPath(path, false);
  helper->ExtractTarget();
  return true;
}

TImage* RenderSvgPathImage(const String& Text, int32_t W, int32_t H, TFColorA AColor, int32_t ChainRelative) {
  if (W < 1 || H < 1) return nullptr;
  TDirectBitmap* bitmap = new TDirectBitmap(W, H, pfA8R8G8B8());
  DrawSvgPathInRect(bitmap, Text, TRect{0, 0, W, H}, AColor, ChainRelative);
  return CreateImageFromBitmap(bitmap, true, String());
}

// ---------------------------------------------------------------------------
// Rectangle painters

void FillRectClipped(TDirectBitmap* Bitmap, int32_t L, int32_t T, int32_t R, int32_t B, TFColorA AColor,
                     const TRect& AClip) {
  if (!Bitmap) return;
  TRect r;
  if (IntersectRect(r, TRect{L, T, R, B}, AClip)) Bitmap->FillRect(r, AColor);
}

void DrawBevelFrame(TDirectBitmap* Bitmap, const TRect& R, TFColorA LightColor, TFColorA DarkColor,
                    const TRect& AClip) {
  // The light lines stop one pixel short, so the top right and bottom left corners belong to the
  // dark lines.
  FillRectClipped(Bitmap, R.Left, R.Top, R.Left + 1, R.Bottom - 1, LightColor, AClip);
  FillRectClipped(Bitmap, R.Left, R.Top, R.Right - 1, R.Top + 1, LightColor, AClip);
  FillRectClipped(Bitmap, R.Right - 1, R.Top, R.Right, R.Bottom, DarkColor, AClip);
  FillRectClipped(Bitmap, R.Left, R.Bottom - 1, R.Right, R.Bottom, DarkColor, AClip);
}

void FillGradientRect(TDirectBitmap* Bitmap, const TRect& R, const TRect& AClip, TFColorA Color1, TFColorA Color2) {
  if (!Bitmap || R.Bottom == R.Top) return;
  TRect v;
  if (!IntersectRect(v, R, AClip) || !IntersectRect(v, v, RectOfSize(Bitmap->GetSize()))) return;
  const double H = static_cast<double>(R.Bottom) - R.Top;
  // Rows clipped off at the top still count, so a partial repaint keeps its place in the gradient.
  const double d = static_cast<double>(v.Top) - R.Top;
  int64_t start[4], step[4];
  for (int c = 0; c < 4; ++c) {
    const double c1 = (Color1 >> (8 * c)) & 0xFF, c2 = (Color2 >> (8 * c)) & 0xFF;
    // Channels are stepped in 16.16 fixed point. From 0 to 200 over 100 rows, step is 2 * 65536,
    // and with 10 rows clipped off start is 20 * 65536. Color2 itself would fall on row R.Bottom,
    // which is exclusive.
    start[c] = static_cast<int64_t>(std::nearbyint((c1 + (c2 - c1) * d / H) * 65536.0));
    step[c] = static_cast<int64_t>(std::nearbyint((c2 - c1) / H * 65536.0));
  }
  const int32_t bpp = Bitmap->BytesPerPixel();
  for (int32_t y = v.Top; y < v.Bottom; ++y) {
    uint8_t ch[4];
    for (int c = 0; c < 4; ++c) {
      // The rounding error of step adds up from row to row and can carry a channel slightly out of
      // its range.
      ch[c] = static_cast<uint8_t>(std::clamp<int64_t>(start[c] / 65536, 0, 255));
      start[c] += step[c];
    }
    const size_t row = static_cast<size_t>(y);
    if (Bitmap->PixelFormat == pfA8R8G8B8() && bpp == 4) {
      const uint32_t px = ch[0] | (uint32_t(ch[1]) << 8) | (uint32_t(ch[2]) << 16) | (uint32_t(ch[3]) << 24);
      std::fill(Bitmap->Rows32[row].begin() + v.Left, Bitmap->Rows32[row].begin() + v.Right, px);
    } else if (Bitmap->PixelFormat == pfR8G8B8() && bpp == 3) {
      std::fill(Bitmap->Rows24[row].begin() + v.Left, Bitmap->Rows24[row].begin() + v.Right,
                TFColor{ch[0], ch[1], ch[2]});
    } else {
      Bitmap->FillRect(TRect{v.Left, y, v.Right, y + 1}, MakeFColorA(ch[2], ch[1], ch[0], ch[3]));
    }
  }
}
