/*
 * Cuts the destination area of an affinely placed image into cells and passes each one to a span
 * routine. Prepare inverts the placement, asks Setup for the source rectangles and routines, then
 * builds for each band the cells the outline touches and raises those wholly inside a named
 * rectangle to class 2 or 3. Draw trims the cells to the destination and calls the routine of
 * their class. Both work on the same reused band buffers, where BandCount and CellCount, not the
 * vector sizes, tell what is valid. After SetSource the bands are empty until Prepare runs again.
 */
#include "imaging/drawing/SysAffineDrawer.h"

#include <algorithm>
#include <cmath>

namespace {

// Float to int32 with the given rounding; saturated, NaN 0.
template <class Round>
int32_t ToInt(double v, Round round) {
  // Converting a NaN or an out-of-range double to an integer is undefined in C++, so these cases
  // are settled before the cast.
  if (std::isnan(v)) return 0;
  const double r = round(v);
  if (r <= -2147483648.0) return INT32_MIN;
  if (r >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

int32_t TruncInt(double v) {
  return ToInt(v, [](double x) { return std::trunc(x); });
}
int32_t CeilInt(double v) {
  return ToInt(v, [](double x) { return std::ceil(x); });
}

bool SamePoint(const TFloatPoint& A, const TFloatPoint& B) { return A.X == B.X && A.Y == B.Y; }

// The x-range of an edge within a band; 0 when the edge does not reach the
// band or its segment is empty, else 1 for an edge going down, 2 going up, 3
// horizontal.
int32_t EdgeBandIntersect(const TFloatPoint& P0, const TFloatPoint& P1, float yTop, float yBottom, float& Lo,
                          float& Hi) {
  const float minY = std::min(P0.Y, P1.Y), maxY = std::max(P0.Y, P1.Y);
  // Written as a negated condition so that NaN coordinates fail it and count as not reaching the
  // band.
  if (!(minY <= yBottom && maxY >= yTop)) return 0;
  const float dx = P1.X - P0.X, dy = P1.Y - P0.Y;
  const float minX = std::min(P0.X, P1.X), maxX = std::max(P0.X, P1.X);
  // An edge parallel to an axis must reach into the band's interior. For a band from 8 to 16, a
  // horizontal edge at y = 8 gives 0, so a rectangle that starts exactly on the band's top does
  // not spoil that band for MarkClassCells.
  if (dx == 0 || dy == 0) {
    if (!(yBottom > minY && maxY > yTop)) return 0;
    Lo = minX;
    Hi = maxX;
  } else {
    // The edge's line is cut with the band's top and bottom, then limited to the edge's own ends.
    // An edge from (0, 0) to (16, 32) in the band 8 to 16 gives Lo 4 and Hi 8.
    float a = static_cast<float>((static_cast<double>(yTop) - P0.Y) * dx / dy + P0.X);
    float b = static_cast<float>((static_cast<double>(yBottom) - P0.Y) * dx / dy + P0.X);
    if (b < a) std::swap(a, b);
    Lo = std::max(a, minX);
    Hi = std::min(b, maxX);
    if (!(Lo <= Hi)) return 0;
  }
  if (dy > 0) return 1;
  if (dy < 0) return 2;
  return 3;
}

// Keeps the low 32 bits, the same result that repeated wrapping 32-bit additions would reach.
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

int32_t AffineFloatToFixed(float x) {
  // For x = 1.5 this is 98303.5, and the tie goes to the even 98304; x = 0 gives -0.5 and rounds
  // to 0.
  const float v = 65536.0f * x - 0.5f;
  return ToInt(static_cast<double>(v), [](double d) { return std::nearbyint(d); });
}

TFixedPair AffineFloatPointToFixed(const TFloatPoint& P) {
  return TFixedPair{AffineFloatToFixed(P.X), AffineFloatToFixed(P.Y)};
}

// Sizes are raised to at least 1 because both are divisors. InvCellWidth is derived here only, so
// a later change of CellWidth has to update it too.
TAffineDrawer::TAffineDrawer(int32_t ACellWidth, int32_t ABandHeight)
    : CellWidth(std::max(ACellWidth, 1)), BandHeight(std::max(ABandHeight, 1)) {
  InvCellWidth = 1.0 / CellWidth;
}

// Corners come out in the order top left, top right, bottom right, bottom left. MarkClassCells
// depends on this: in an unmirrored placement the right side then runs down and the left side up.
void TAffineDrawer::MapRectCorners(const TRect& R, float Shift, TFloatPoint C[4]) const {
  const float xs[4] = {float(R.Left), float(R.Right), float(R.Right), float(R.Left)};
  const float ys[4] = {float(R.Top), float(R.Top), float(R.Bottom), float(R.Bottom)};
  const TFloatPoint& O = Frame.Origin;
  const TFloatPoint& U = Frame.AxisU;
  const TFloatPoint& V = Frame.AxisV;
  for (int i = 0; i < 4; ++i) {
    const float x = xs[i] + Shift, y = ys[i] + Shift;
    C[i] = TFloatPoint{O.X + U.X * x + V.X * y, O.Y + U.Y * x + V.Y * y};
  }
}

void TAffineDrawer::BuildBandCells(TMarkerLine& Line, int32_t Band, int32_t FromCell, int32_t ToCell) {
  Line.FirstCell = FromCell;
  Line.CellCount = std::max(0, ToCell - FromCell);
  if (Line.Cells.size() < static_cast<size_t>(Line.CellCount)) Line.Cells.resize(static_cast<size_t>(Line.CellCount));
  const int64_t bandTop = static_cast<int64_t>(Band) * BandHeight;
  for (int32_t j = 0; j < Line.CellCount; ++j) {
    TMarker& m = Line.Cells[static_cast<size_t>(j)];
    const int64_t x = static_cast<int64_t>(FromCell + j) * CellWidth;
    m.X0 = static_cast<int32_t>(std::max<int64_t>(Clip.Left, x));
    m.X1 = static_cast<int32_t>(std::min<int64_t>(Clip.Right, x + CellWidth));
    m.Y0 = static_cast<int32_t>(std::max<int64_t>(Clip.Top, bandTop));
    m.Y1 = static_cast<int32_t>(std::min<int64_t>(Clip.Bottom, bandTop + BandHeight));
    // The destination pixel's centre is taken back to the source and shifted by half, so that
    // whole numbers fall on source pixel centres. At double size, pixel 0 gives 0.5 / 2 - 0.5 =
    // -0.25, which is why border cells need clamping.
    const TFloatPoint f = WorldToFrame2D(Frame, TFloatPoint{m.X0 + 0.5f, m.Y0 + 0.5f});
    m.SrcPos = TFloatPoint{f.X - 0.5f, f.Y - 0.5f};
    m.SrcFixed = AffineFloatPointToFixed(m.SrcPos);
    // Each cell starts as border, the class that tests its bounds; MarkClassCells raises it only
    // where that is proven unnecessary.
    m.Kind = 1;
  }
}

void TAffineDrawer::MarkClassCells(const TRect& R, int32_t Kind) {
  TFloatPoint c[4];
  // The half-pixel shift makes the outline run through source pixel centres, matching the
  // positions at which samples are taken.
  MapRectCorners(R, 0.5f, c);
  for (int32_t k = 0; k < BandCount; ++k) {
    TMarkerLine& line = Bands[static_cast<size_t>(k)];
    if (line.CellCount <= 0) continue;
    const float yTop = static_cast<float>(static_cast<int64_t>(FirstBand + k) * BandHeight);
    const float yBottom = yTop + static_cast<float>(BandHeight);
    double lo = -2147483648.0, hi = 2147483648.0;
    bool flag = false;
    for (int e = 0; e < 4; ++e) {
      float sLo = 0, sHi = 0;
      const int32_t r = EdgeBandIntersect(c[e], c[(e + 1) % 4], yTop, yBottom, sLo, sHi);
      if (r == 1) {
        // Within the band, downward edges limit the inside on the right and upward edges on the
        // left, each by its innermost x. In a mirrored placement the two swap, lo is not below hi,
        // and the cells stay border cells.
        hi = std::min<double>(hi, sLo);
      } else if (r == 2) {
        lo = std::max<double>(lo, sHi);
        flag = true;
      } else if (r == 3) {
        // A horizontal edge inside the band means that part of the band's height lies outside the
        // rectangle, so no cell of the band qualifies.
        flag = false;
        break;
      }
    }
    if (!flag || !(lo < hi)) continue;
    // Rounding goes inward, so only whole cells count: lo 10 and hi 50 with 8-pixel cells mark
    // cells 2 to 5, x 16 to 48.
    const int32_t from = std::max(CeilInt(lo * InvCellWidth), line.FirstCell);
    const int32_t to = std::min(TruncInt(hi * InvCellWidth), line.FirstCell + line.CellCount);
    for (int32_t i = from; i < to; ++i) line.Cells[static_cast<size_t>(i - line.FirstCell)].Kind = Kind;
  }
}

void TAffineDrawer::Prepare(const TRect& ClipRect, const TFloatPoint& O, const TFloatPoint& U, const TFloatPoint& V) {
  // Cleared first, so that after any early return below Draw does nothing.
  Prepared = false;
  // The frame is computed again only when the placement changes; a failed result is remembered in
  // FrameValid_ as well.
  if (!FrameSet_ || !SamePoint(O, Frame.Origin) || !SamePoint(U, Frame.AxisU) || !SamePoint(V, Frame.AxisV)) {
    FrameValid_ = InitFloatFrame2D(Frame, O, U, V);
    FrameSet_ = true;
  }
  if (!FrameValid_) {
    BandCount = 0;
    return;
  }
  // The origin maps to source (0, 0), so the point one pixel beside it maps straight to the source
  // step per destination pixel. With AxisU (2, 0) and AxisV (0, 2), StepX.X is 32768, half a
  // source pixel.
  StepX = AffineFloatPointToFixed(WorldToFrame2D(Frame, TFloatPoint{O.X + 1, O.Y}));
  StepY = AffineFloatPointToFixed(WorldToFrame2D(Frame, TFloatPoint{O.X, O.Y + 1}));
  // Setup has to run before SourceRect, InnerRect and ThirdRect are read below.
  if (!Setup()) {
    BandCount = 0;
    return;
  }
  // The image covers its source pixels' areas: source edge x maps to
  // O + U x, so the bounds start at the corners themselves. (Pixel centres,
  // shifted by half a pixel, serve the class rectangles below.)
  TFloatPoint c[4];
  MapRectCorners(SourceRect, 0.0f, c);
  float minX = c[0].X, maxX = c[0].X, minY = c[0].Y, maxY = c[0].Y;
  for (int i = 1; i < 4; ++i) {
    minX = std::min(minX, c[i].X);
    maxX = std::max(maxX, c[i].X);
    minY = std::min(minY, c[i].Y);
    maxY = std::max(maxY, c[i].Y);
  }
  Bounds = TRect{TruncInt(minX), TruncInt(minY), CeilInt(maxX), CeilInt(maxY)};
  Clip = TRect{std::max(ClipRect.Left, Bounds.Left), std::max(ClipRect.Top, Bounds.Top),
               std::min(Bounds.Right, ClipRect.Right), std::min(Bounds.Bottom, ClipRect.Bottom)};
  if (Clip.IsEmpty()) {
    BandCount = 0;
    return;
  }
  FirstBand = Clip.Top / BandHeight;
  // Clip.Bottom is exclusive. Rows 5 to 20 with bands of 8 use bands 0 to 19 / 8 = 2, three in
  // all.
  const int32_t last = (Clip.Bottom - 1) / BandHeight;
  if (last < FirstBand) {
    BandCount = 0;
    return;
  }
  BandCount = last - FirstBand + 1;
  if (Bands.size() < static_cast<size_t>(BandCount)) Bands.resize(static_cast<size_t>(BandCount));
  static const int order[4][2] = {{3, 0}, {0, 1}, {1, 2}, {2, 3}};
  for (int32_t k = 0; k < BandCount; ++k) {
    const int32_t b = FirstBand + k;
    const float yTop = static_cast<float>(static_cast<int64_t>(b) * BandHeight);
    const float yBottom = yTop + static_cast<float>(BandHeight);
    float lo = 0, hi = 0;
    bool any = false;
    // The outline is convex, so the joined x-ranges of its edges within the band give the image's
    // whole extent there.
    for (const auto& e : order) {
      float sLo = 0, sHi = 0;
      if (EdgeBandIntersect(c[e[0]], c[e[1]], yTop, yBottom, sLo, sHi) == 0) continue;
      lo = any ? std::min(lo, sLo) : sLo;
      hi = any ? std::max(hi, sHi) : sHi;
      any = true;
    }
    TMarkerLine& line = Bands[static_cast<size_t>(k)];
    lo = std::max(lo, static_cast<float>(Clip.Left));
    hi = std::min(hi, static_cast<float>(Clip.Right));
    if (!any || !(lo <= hi)) {
      line.FirstCell = 0;
      line.CellCount = 0;
      continue;
    }
    // Rounding goes outward here, the opposite of MarkClassCells: lo 10 and hi 50 keep cells 1 to
    // 6, so partly covered cells are drawn too.
    BuildBandCells(line, b, TruncInt(lo * InvCellWidth), CeilInt(hi * InvCellWidth));
  }
  // The order matters: a cell inside both rectangles ends as class 3.
  if (!InnerRect.IsEmpty()) MarkClassCells(InnerRect, 2);
  if (!ThirdRect.IsEmpty()) MarkClassCells(ThirdRect, 3);
  Prepared = true;
}

void TAffineDrawer::Draw(TSysBitmap* Dest) {
  if (!Prepared || !Dest) return;
  for (int32_t k = 0; k < BandCount; ++k) {
    // The routines get copies of the cells, so they cannot change the bands.
    const TMarkerLine& line = Bands[static_cast<size_t>(k)];
    const int32_t count = line.CellCount;
    for (int32_t j = 0; j < count; ++j) {
      TMarker m = line.Cells[static_cast<size_t>(j)];
      const TSpanProc* proc = m.Kind == 1 ? &SpanProc1 : m.Kind == 2 ? &SpanProc2 : m.Kind == 3 ? &SpanProc3 : nullptr;
      if (!proc || !*proc) continue;
      // A clip reaching past the destination must not write outside it: the
      // cell is cut and its start position moved along.
      if (m.X0 < 0) {
        // The product is formed in 64 bits and then wrapped, so the start equals the one reached
        // by stepping. With X0 = -3 and a step of 65536, SrcFixed.X moves on by 196608.
        const int64_t d = -static_cast<int64_t>(m.X0);
        m.SrcFixed.X = Wrap32(m.SrcFixed.X + d * StepX.X);
        m.SrcFixed.Y = Wrap32(m.SrcFixed.Y + d * StepX.Y);
        m.X0 = 0;
      }
      if (m.Y0 < 0) {
        const int64_t d = -static_cast<int64_t>(m.Y0);
        m.SrcFixed.X = Wrap32(m.SrcFixed.X + d * StepY.X);
        m.SrcFixed.Y = Wrap32(m.SrcFixed.Y + d * StepY.Y);
        m.Y0 = 0;
      }
      // Cutting on the right or bottom leaves the first pixel in place, so the start position
      // needs no change.
      m.X1 = std::min(m.X1, Dest->Width);
      m.Y1 = std::min(m.Y1, Dest->Height);
      if (m.X1 <= m.X0 || m.Y1 <= m.Y0) continue;
      (*proc)(m, Dest);
    }
  }
}

void TImageDrawer::SetSource(TSysBitmap* Bitmap, bool Owns) {
  // Passing the same bitmap again does not free it; only the ownership flag is replaced.
  if (Source && OwnsSource && Source != Bitmap) TRefObject::Free(Source);
  Source = Bitmap;
  OwnsSource = Owns;
  // The old cells hold positions in the previous source, so they are dropped.
  BandCount = 0;
  SourceSize = Bitmap ? Bitmap->GetSize() : TSize{};
  Setup();
}

void TImageDrawer::Cleanup() {
  if (OwnsSource) TRefObject::Free(Source);
  Source = nullptr;
  OwnsSource = false;
  TAffineDrawer::Cleanup();
}
