/*
 * Draws a bitmap through an affine transform with bilinear filtering. SetupAffine turns the frame
 * into four edges and a bounding box, and DrawAffine needs that result for a source of the same
 * size. For each destination row, AffineRowSpan gives a column range, and pixel centres in it are
 * mapped back to source coordinates. Samples with all four neighbours inside the source run
 * through a Span instance chosen once per call; those at the border go singly through EdgeSample,
 * which clamps the neighbours.
 */
#include "widgets/tqAffineImageDraw.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

struct TFix16 {
  int32_t X = 0;
  int32_t Y = 0;
};

// Rounds to the nearest 1/65536, so 1.5 becomes 98304, and saturates instead of overflowing. The
// first test is negated so that a NaN fails it too and becomes the minimum. Both saturated values
// have integer parts that DrawAffine rejects as outside the source.
int32_t ToFixed(float v) {
  const double f = std::floor(double(v) * 65536.0 + 0.5);
  if (!(f > double(std::numeric_limits<int32_t>::min()))) return std::numeric_limits<int32_t>::min();
  if (f >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(f);
}

TFix16 ToFixed(const TFloatPoint& P) { return TFix16{ToFixed(P.X), ToFixed(P.Y)}; }

// The integer part of a 16.16 coordinate read as unsigned 16 bits, so that
// negative positions compare as large ones.
inline uint32_t UPart(int32_t v) { return static_cast<uint16_t>(v >> 16); }

inline uint32_t Ch(uint32_t p, int shift) { return (p >> shift) & 0xFFu; }
// The clamps keep a channel from carrying into its neighbour. A premultiplied blue of 200 with
// alpha 100 over 255 gives 154 + 200 = 354, which is stored as 255.
inline uint32_t Pack(uint32_t b, uint32_t g, uint32_t r, uint32_t a) {
  return std::min(b, 255u) | (std::min(g, 255u) << 8) | (std::min(r, 255u) << 16) | (std::min(a, 255u) << 24);
}

struct TWeights {
  uint32_t W00, W01, W10, W11;
};

// The four weights add up to exactly 65536, because the rounding of w11 is taken out of its
// neighbours. Halfway in both directions each is 16384. The product of two 16-bit fractions still
// fits in 32 unsigned bits.
inline TWeights Weights(const TFix16& s) {
  const uint32_t fx = static_cast<uint32_t>(s.X) & 0xFFFFu, fy = static_cast<uint32_t>(s.Y) & 0xFFFFu;
  const uint32_t w11 = (fx * fy) >> 16;
  return TWeights{65536u - fx - fy + w11, fx - w11, fy - w11, w11};
}

// Weighted sums (scaled by 65536) of the four neighbours' channels.
struct TSums {
  // Each sum is at most 255 * 65536, so multiplying it by an opacity or alpha of up to 255 still
  // fits in 32 bits. WritePixel relies on this.
  uint32_t B = 0, G = 0, R = 0, A = 0;
};

// The source has no alpha channel, so the alpha sum is fixed at full coverage.
inline TSums Sum24(const TFColor& p00, const TFColor& p01, const TFColor& p10, const TFColor& p11,
                   const TWeights& w) {
  return TSums{p00.B * w.W00 + p01.B * w.W01 + p10.B * w.W10 + p11.B * w.W11,
               p00.G * w.W00 + p01.G * w.W01 + p10.G * w.W10 + p11.G * w.W11,
               p00.R * w.W00 + p01.R * w.W01 + p10.R * w.W10 + p11.R * w.W11, 255u << 16};
}

inline uint32_t Sum1(uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, int shift, const TWeights& w) {
  return Ch(p00, shift) * w.W00 + Ch(p01, shift) * w.W01 + Ch(p10, shift) * w.W10 + Ch(p11, shift) * w.W11;
}

inline TSums Sum32(uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, const TWeights& w) {
  return TSums{Sum1(p00, p01, p10, p11, 0, w), Sum1(p00, p01, p10, p11, 8, w), Sum1(p00, p01, p10, p11, 16, w),
               Sum1(p00, p01, p10, p11, 24, w)};
}

// The order of the values is the row order of kSpans in DrawAffine, so the two have to change
// together.
enum class TKind { Copy24, Premul, Straight };

struct TContext {
  TSysBitmap* Source = nullptr;
  TFix16 Step;
  // The last valid column and row, width and height less one. An integer position below them has a
  // right and a lower neighbour in the source.
  uint32_t MaxX = 0, MaxY = 0;
  uint32_t Opacity = 255;
};

// Writes one interior pixel from the sums; Opaque is Opacity == 255.
template <TKind Kind, bool Opaque>
inline void WritePixel(uint32_t& d, const TSums& s, uint32_t o) {
  if constexpr (Kind == TKind::Copy24) {
    if constexpr (Opaque)
      d = Pack(s.B >> 16, s.G >> 16, s.R >> 16, 255);
    else
      d = Pack((s.B * o) >> 24, (s.G * o) >> 24, (s.R * o) >> 24, o);
  } else {
    const uint32_t a = s.A >> 16;
    // A fully transparent sample leaves the destination pixel as it was.
    if (a == 0) return;
    if constexpr (Opaque) {
      if constexpr (Kind == TKind::Premul) {
        const uint32_t b = s.B >> 16, g = s.G >> 16, r = s.R >> 16;
        if (a == 255) {
          d = Pack(b, g, r, 255);
        } else {
          // The colour already contains its alpha, so only the destination is scaled. With alpha
          // 128, blue 64 and a destination of 200, the result is (200 * 127 >> 8) + 64 = 163.
          const uint32_t k = 255 - a;
          d = Pack(((Ch(d, 0) * k) >> 8) + b, ((Ch(d, 8) * k) >> 8) + g, ((Ch(d, 16) * k) >> 8) + r,
                   ((Ch(d, 24) * k) >> 8) + a);
        }
      } else {
        const uint32_t b = (s.B * a) >> 24, g = (s.G * a) >> 24, r = (s.R * a) >> 24;
        if (a == 255) {
          d = Pack(b, g, r, 255);
        } else {
          // Here the colour was first multiplied by alpha, and the destination gets the remaining
          // share in 1/65536. At alpha 128 that share is 32768, so 200 over 200 gives 100 + 100 =
          // 200.
          const uint32_t inv = 65536 - 256 * a;
          d = Pack(((Ch(d, 0) * inv) >> 16) + b, ((Ch(d, 8) * inv) >> 16) + g, ((Ch(d, 16) * inv) >> 16) + r,
                   ((Ch(d, 24) * inv) >> 16) + a);
        }
      }
    } else {
      // k is the effective alpha and inv the destination's share. With alpha and opacity both 128,
      // k is 64 and inv 49152, so a straight 200 over 200 gives 150 + 50. Full alpha is handled
      // apart so that k is exactly the opacity.
      const uint32_t k = a == 255 ? o : (a * o) >> 8;
      const uint32_t inv = a == 255 ? 65536 - 256 * o : 65536 - a * o;
      // Straight colours still need alpha and opacity, premultiplied ones just the opacity.
      const uint32_t m = Kind == TKind::Straight ? k : o;
      d = Pack(((Ch(d, 0) * inv) >> 16) + ((s.B * m) >> 24), ((Ch(d, 8) * inv) >> 16) + ((s.G * m) >> 24),
               ((Ch(d, 16) * inv) >> 16) + ((s.R * m) >> 24), ((Ch(d, 24) * inv) >> 16) + k);
    }
  }
}

// An interior run from s: every sample's four neighbours lie inside the
// source, so nothing is bounds-checked. Returns the pixels written (at least 1).
template <TKind Kind, bool Opaque>
int32_t Span(const TContext& c, TFix16 s, uint32_t* d, int32_t n) {
  // The first pixel is written untested, so the caller must have checked that s is interior. That
  // guarantees progress of at least one pixel per call.
  int32_t written = 0;
  for (;;) {
    const uint32_t x = UPart(s.X), y = UPart(s.Y);
    const TWeights w = Weights(s);
    TSums sums;
    if constexpr (Kind == TKind::Copy24) {
      const TFColor* r0 = c.Source->Row24(static_cast<int32_t>(y)) + x;
      const TFColor* r1 = c.Source->Row24(static_cast<int32_t>(y + 1)) + x;
      sums = Sum24(r0[0], r0[1], r1[0], r1[1], w);
    } else {
      const uint32_t* r0 = c.Source->Row32(static_cast<int32_t>(y)) + x;
      const uint32_t* r1 = c.Source->Row32(static_cast<int32_t>(y + 1)) + x;
      sums = Sum32(r0[0], r0[1], r1[0], r1[1], w);
    }
    WritePixel<Kind, Opaque>(d[written], sums, c.Opacity);
    ++written;
    if (written >= n) break;
    const TFix16 next{s.X + c.Step.X, s.Y + c.Step.Y};
    // Negative positions read as large unsigned values, so a single comparison per axis catches
    // leaving on either side.
    if (UPart(next.X) >= c.MaxX || UPart(next.Y) >= c.MaxY) break;
    s = next;
  }
  return written;
}

using TSpanFunc = int32_t (*)(const TContext&, TFix16, uint32_t*, int32_t);

// One sample with its neighbours clamped into the source, as a premultiplied
// BGRA pixel (opacity applied).
uint32_t EdgeSample(const TContext& c, TKind kind, const TFix16& s) {
  // The signed cast brings back the -1 that a sample in the outer half of the first pixel has.
  int32_t x0 = static_cast<int16_t>(s.X >> 16), y0 = static_cast<int16_t>(s.Y >> 16);
  const int32_t maxX = static_cast<int32_t>(c.MaxX), maxY = static_cast<int32_t>(c.MaxY);
  int32_t x1 = x0 + 1, y1 = y0 + 1;
  // Both neighbours become the border pixel, so their weights combine on it and the border colour
  // is continued outwards.
  if (x0 < 0) x0 = x1 = 0;
  if (y0 < 0) y0 = y1 = 0;
  x1 = std::min(x1, maxX);
  y1 = std::min(y1, maxY);
  x0 = std::min(x0, maxX);
  y0 = std::min(y0, maxY);
  const TWeights w = Weights(s);
  const uint64_t o = c.Opacity;
  const bool opaque = o == 255;
  const auto scale = [&](uint64_t sum) -> uint32_t {
    return static_cast<uint32_t>(opaque ? sum >> 16 : (sum * o) >> 24);
  };
  if (kind == TKind::Copy24) {
    const TFColor* r0 = c.Source->Row24(y0);
    const TFColor* r1 = c.Source->Row24(y1);
    const TSums t = Sum24(r0[x0], r0[x1], r1[x0], r1[x1], w);
    return Pack(scale(t.B), scale(t.G), scale(t.R), opaque ? 255 : static_cast<uint32_t>(o));
  }
  const uint32_t p00 = c.Source->Row32(y0)[x0], p01 = c.Source->Row32(y0)[x1];
  const uint32_t p10 = c.Source->Row32(y1)[x0], p11 = c.Source->Row32(y1)[x1];
  const TSums t = Sum32(p00, p01, p10, p11, w);
  if (kind == TKind::Premul) return Pack(scale(t.B), scale(t.G), scale(t.R), scale(t.A));
  // Straight colours are weighted by their own alpha as well.
  const auto colour = [&](int shift) -> uint32_t {
    // The products of colour, alpha and weight are formed in 64 bits, and the shift by 8 takes the
    // alpha factor out again so that scale sees the usual range.
    const uint64_t top = (uint64_t(Ch(p00, shift)) * Ch(p00, 24) * w.W00 + uint64_t(Ch(p01, shift)) * Ch(p01, 24) * w.W01) >> 8;
    const uint64_t bottom =
        (uint64_t(Ch(p10, shift)) * Ch(p10, 24) * w.W10 + uint64_t(Ch(p11, shift)) * Ch(p11, 24) * w.W11) >> 8;
    return scale(top + bottom);
  };
  return Pack(colour(0), colour(8), colour(16), scale(t.A));
}

void DrawEdgePixel(uint32_t& d, uint32_t p, uint32_t opacity) {
  const uint32_t a = Ch(p, 24);
  if (a == 0) return;
  const uint32_t inv = 65536 - a * opacity;
  d = Pack(Ch(p, 0) + ((Ch(d, 0) * inv) >> 16), Ch(p, 8) + ((Ch(d, 8) * inv) >> 16),
           Ch(p, 16) + ((Ch(d, 16) * inv) >> 16), a);
}

void SetupEdge(TAffineEdge& e, const TFloatPoint& p1, const TFloatPoint& p2) {
  e.Top = p1.Y < p2.Y ? p1 : p2;
  // Slope is the change in X per row. A horizontal edge gets 0, which avoids a division by zero.
  e.Slope = p1.Y == p2.Y ? 0.0f : (p2.X - p1.X) / (p2.Y - p1.Y);
  // Floor and ceiling make half-open pixel bounds: an edge from X 2.3 to 5.0 has MinX 2 and MaxX
  // 5, covering columns 2 to 4.
  e.MinX = static_cast<int32_t>(std::floor(std::min(p1.X, p2.X)));
  e.MaxX = static_cast<int32_t>(std::ceil(std::max(p1.X, p2.X)));
  e.MinY = static_cast<int32_t>(std::floor(std::min(p1.Y, p2.Y)));
  e.MaxY = static_cast<int32_t>(std::ceil(std::max(p1.Y, p2.Y)));
}

}  // namespace

bool SetupAffine(TAffineParams& Params, int32_t SourceWidth, int32_t SourceHeight, const TFloatPoint& Origin,
                 const TFloatPoint& AxisU, const TFloatPoint& AxisV) {
  TFloatFrame2D frame;
  // The frame is built in a local and copied only after the checks, so a failure leaves Params
  // unchanged.
  if (!InitFloatFrame2D(frame, Origin, AxisU, AxisV)) return false;
  // Corners far outside any bitmap would overflow the integer bounds.
  const float w = float(SourceWidth), h = float(SourceHeight);
  // Frame coordinates are source pixels, and the corners go round the outline so that each edge
  // joins one to the next, the last closing back to the first.
  const TFloatPoint corners[4] = {FrameToWorld2D(frame, TFloatPoint{0, 0}), FrameToWorld2D(frame, TFloatPoint{w, 0}),
                                  FrameToWorld2D(frame, TFloatPoint{w, h}), FrameToWorld2D(frame, TFloatPoint{0, h})};
  for (const TFloatPoint& p : corners)
    if (!(std::fabs(p.X) < 1e9f && std::fabs(p.Y) < 1e9f)) return false;
  Params.SourceWidth = SourceWidth;
  Params.SourceHeight = SourceHeight;
  Params.Frame = frame;
  for (int i = 0; i < 4; ++i) SetupEdge(Params.Edges[i], corners[i], corners[(i + 1) % 4]);
  TRect b{Params.Edges[0].MinX, Params.Edges[0].MinY, Params.Edges[0].MaxX, Params.Edges[0].MaxY};
  for (const TAffineEdge& e : Params.Edges) {
    b.Left = std::min(b.Left, e.MinX);
    b.Top = std::min(b.Top, e.MinY);
    b.Right = std::max(b.Right, e.MaxX);
    b.Bottom = std::max(b.Bottom, e.MaxY);
  }
  Params.Bounds = b;
  return true;
}

// X0 and X1 are both inclusive and are written only when the result is true. The range covers each
// column an edge touches within the row, so it can include pixels whose centres lie outside the
// image; DrawAffine drops those.
bool AffineRowSpan(const TAffineParams& Params, int32_t Y, int32_t& X0, int32_t& X1) {
  if (!(Params.Bounds.Top < Y + 1 && Y < Params.Bounds.Bottom)) return false;
  bool found = false;
  const float y = float(Y);
  for (const TAffineEdge& e : Params.Edges) {
    if (!(Y < e.MaxY && e.MinY < Y + 1)) continue;
    const float xa = (y - e.Top.Y) * e.Slope + e.Top.X;
    const float xb = (y + 1 - e.Top.Y) * e.Slope + e.Top.X;
    // The edge is extended over the full row height, which can overshoot its ends, so it is held
    // to its own bounds. From (0, 0.5) to (10, 1) the slope is 20; row 0 gives -10 to 10, cut to
    // columns 0 to 9.
    const int32_t left = std::max(static_cast<int32_t>(std::floor(std::min(xa, xb))), e.MinX);
    const int32_t right = std::min(static_cast<int32_t>(std::ceil(std::max(xa, xb))) - 1, e.MaxX - 1);
    if (!found) {
      X0 = left;
      X1 = right;
      found = true;
    } else {
      X0 = std::min(X0, left);
      X1 = std::max(X1, right);
    }
  }
  return found;
}

void DrawAffine(const TAffineParams& Params, TSysBitmap* Dest, TSysBitmap* Source, const TRect& ClipRect,
                int32_t Opacity) {
  if (Opacity <= 0 || !Dest || !Source || !Dest->PixelFormat || !Source->PixelFormat) return;
  // The edges were computed for one source size, so a bitmap of another size is refused, as is a
  // frame with no inverse.
  if (Params.Frame.InvDet == 0 || Source->Width != Params.SourceWidth || Source->Height != Params.SourceHeight)
    return;
  // Positions keep 16 integer bits, and UPart turns negative ones into 32768 or more. Sizes up to
  // 32767 keep those apart from valid columns and rows.
  if (Source->Width <= 0 || Source->Height <= 0 || Source->Width > 32767 || Source->Height > 32767) return;
  if (Dest->PixelFormat->BytesPerPixel != 4) return;
  const TPixelFormat* sf = Source->PixelFormat;
  const uint32_t o = static_cast<uint32_t>(std::min(Opacity, 255));
  TKind kind;
  if (sf->BytesPerPixel == 3 && sf->HasColor && !sf->HasAlpha)
    kind = TKind::Copy24;
  else if (sf->BytesPerPixel == 4 && sf->HasAlpha)
    kind = sf->Premultiplied ? TKind::Premul : TKind::Straight;
  else
    return;
  static constexpr TSpanFunc kSpans[3][2] = {{Span<TKind::Copy24, false>, Span<TKind::Copy24, true>},
                                             {Span<TKind::Premul, false>, Span<TKind::Premul, true>},
                                             {Span<TKind::Straight, false>, Span<TKind::Straight, true>}};
  const TSpanFunc span = kSpans[static_cast<int>(kind)][o == 255 ? 1 : 0];

  TContext c;
  c.Source = Source;
  c.MaxX = static_cast<uint32_t>(Source->Width - 1);
  c.MaxY = static_cast<uint32_t>(Source->Height - 1);
  c.Opacity = o;
  const TFloatFrame2D& f = Params.Frame;
  // Origin maps to zero, so the point one pixel to its right maps to the source distance per
  // destination column. At double size that is 0.5, or 32768.
  c.Step = ToFixed(WorldToFrame2D(f, TFloatPoint{f.Origin.X + 1, f.Origin.Y}));

  // Never write outside the destination, whatever the clip says.
  const int32_t clipLeft = std::max(ClipRect.Left, 0), clipTop = std::max(ClipRect.Top, 0);
  const int32_t clipRight = std::min(ClipRect.Right, Dest->Width), clipBottom = std::min(ClipRect.Bottom, Dest->Height);
  const uint32_t w = static_cast<uint32_t>(Source->Width), h = static_cast<uint32_t>(Source->Height);
  const int32_t yEnd = std::min(Params.Bounds.Bottom, clipBottom);
  for (int32_t y = std::max(Params.Bounds.Top, clipTop); y < yEnd; ++y) {
    int32_t x0 = 0, x1 = 0;
    if (!AffineRowSpan(Params, y, x0, x1)) continue;
    x0 = std::max(x0, clipLeft);
    x1 = std::min(x1, clipRight - 1);
    uint32_t* row = Dest->Row32(y);
    while (x0 <= x1) {
      // Each run starts from a freshly mapped position, so the rounding error of Step builds up
      // only within a run.
      TFix16 s = ToFixed(WorldToFrame2D(f, TFloatPoint{float(x0) + 0.5f, float(y) + 0.5f}));
      if (UPart(s.X) >= w || UPart(s.Y) >= h) {
        ++x0;
        continue;
      }
      // Sample at source pixel centres.
      s.X -= 0x8000;
      s.Y -= 0x8000;
      // A source one pixel wide or high has a maximum of 0 and never passes this test, so all its
      // samples take the edge path.
      if (UPart(s.X) < c.MaxX && UPart(s.Y) < c.MaxY) {
        x0 += span(c, s, row + x0, x1 - x0 + 1);
      } else {
        DrawEdgePixel(row[x0], EdgeSample(c, kind, s), o);
        ++x0;
      }
    }
  }
}
