/*
 * Turns line figures into edges and the edges into rows of pixel coverage. MoveTo and LineTo store
 * edges in sub-units; Render has the outline closed and sorted by Prepare, then walks down the
 * sub-scanlines with a list of the edges being crossed. On each one the crossings are put in x
 * order and AddCrossing adds the filled stretches between them to Coverage. After 16 sub-scanlines
 * FlushRow reports the pixel row through OnSpan and zeroes the cells used, which the next row
 * relies on.
 */
#include "text/vector/tqRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

int32_t FixedCoord(float v) {
  const float p = v * 16.0f;  // exact: a power of two
  if (std::isnan(p)) return 0;
  // The range is symmetric, without -2147483648, so that a result can be negated. The upper test
  // uses 2^31 because a float cannot hold 2147483647 exactly.
  if (p < -2147483648.0f) return -2147483647;
  if (p >= 2147483648.0f) return 2147483647;
  const double r = std::nearbyint(static_cast<double>(p));
  if (r < -2147483647.0) return -2147483647;
  if (r > 2147483647.0) return 2147483647;
  return static_cast<int32_t>(r);
}

int32_t Saturate32(int64_t v) {
  if (v < -2147483647) return -2147483647;
  if (v > 2147483647) return 2147483647;
  return static_cast<int32_t>(v);
}

// Crossing of an edge with sub-scanline y, sampled at the sub-scanline's
// centre; false when the edge does not cross it.
inline bool EdgeXAt(const TOutlineItem& e, int32_t y, int32_t& x) {
  const int64_t d = static_cast<int64_t>(y) - e.Y;
  // The lower end is exclusive: an edge with Y = 4 and Height 16 covers sub-scanlines 4 to 19. Two
  // edges meeting at a vertex on the way down are therefore never both counted on one
  // sub-scanline.
  if (d < 0 || d >= std::llabs(static_cast<int64_t>(e.Height))) return false;
  // With X = 0 and a slope of 2, the fourth sub-scanline (d = 3) is crossed at 3.5 * 2 = 7.
  const float prod = (static_cast<float>(d) + 0.5f) * e.Slope;
  double r = std::nearbyint(static_cast<double>(prod));
  if (!(r > -4.0e18)) r = -4.0e18;  // NaN included
  if (r > 4.0e18) r = 4.0e18;
  const int64_t sum = static_cast<int64_t>(e.X) + static_cast<int64_t>(r);
  if (sum < -2147483646)
    x = -2147483647;
  else if (sum >= 2147483647)
    x = 2147483647;
  else
    x = static_cast<int32_t>(sum);
  return true;
}

inline int32_t Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

TFixedPoint16 ToFixed(const TFloatPoint& P) { return TFixedPoint16{FixedCoord(P.X), FixedCoord(P.Y)}; }

// ---------------------------------------------------------------------------
// TOutline

TOutline::TOutline() { Reset(); }

void TOutline::Reset() {
  Count = 0;
  // With no figure open, the next MoveTo adds no closing edge and Prepare has nothing to do. Items
  // keeps its memory for the next use.
  Closed = true;
}

void TOutline::MoveTo(const TFloatPoint& P) {
  // Has to run before StartPoint changes, as it draws back to the old start.
  if (!Closed) LineTo(StartPoint);
  StartPoint = P;
  CurrentPoint = ToFixed(P);
  Closed = false;
}

void TOutline::LineTo(const TFloatPoint& P) { AddEdge(ToFixed(P)); }

// An edge is stored from its upper end and its direction survives in the sign of Height. Drawn
// from (10, 20) to (30, 4), it becomes X = 30, Y = 4, Height = -16 and Slope = (10 - 30) / 16 =
// -1.25.
void TOutline::AddEdge(const TFixedPoint16& B) {
  const TFixedPoint16 A = CurrentPoint;
  CurrentPoint = B;
  // Differences in 64 bits: two saturated ends are 2^32 apart.
  const int64_t dy = static_cast<int64_t>(B.Y) - A.Y;
  if (dy == 0) return;  // horizontal edges carry no crossings
  if (static_cast<size_t>(Count) >= Items.size()) Items.resize(Items.empty() ? 16 : Items.size() * 2);
  TOutlineItem& e = Items[static_cast<size_t>(Count++)];
  if (dy > 0) {
    e.X = A.X;
    e.Y = A.Y;
    e.Height = Saturate32(dy);
    e.Slope = static_cast<float>(static_cast<double>(static_cast<int64_t>(B.X) - A.X) / static_cast<double>(dy));
  } else {
    e.X = B.X;
    e.Y = B.Y;
    e.Height = Saturate32(dy);
    e.Slope = static_cast<float>(static_cast<double>(static_cast<int64_t>(A.X) - B.X) / static_cast<double>(-dy));
  }
}

void TOutline::Prepare() {
  // Rendering the same outline again finds it closed and uses the existing SortIndex.
  if (Closed) return;
  LineTo(StartPoint);
  if (SortIndex.size() < static_cast<size_t>(Count)) SortIndex.resize(static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) SortIndex[static_cast<size_t>(i)] = i;
  // By upper end, ties by index: a total order, so any correct sort gives
  // the same result. (The core's general range sort partitions the right part
  // without a depth limit and goes quadratic on the rise-then-fall orders that
  // strokes produce.)
  const TOutlineItem* items = Items.data();
  std::sort(SortIndex.begin(), SortIndex.begin() + Count,
            [items](int32_t a, int32_t b) { return items[a].Y != items[b].Y ? items[a].Y < items[b].Y : a < b; });
  Closed = true;
}

// ---------------------------------------------------------------------------
// TRasterizer

TRasterizer::TRasterizer() {
  // The crossings are compared by sign, not by their 32-bit difference: two
  // saturated crossings are farther apart than an int32 can hold.
  MakeSortMethods(
      SortMethods,
      [this](int32_t a, int32_t b) {
        if (a == b) return 0;
        return Sign(static_cast<int64_t>(ActiveX[static_cast<size_t>(a)]) - ActiveX[static_cast<size_t>(b)]);
      },
      [this](int32_t a, int32_t b) {
        std::swap(ActiveEdges[static_cast<size_t>(a)], ActiveEdges[static_cast<size_t>(b)]);
        std::swap(ActiveX[static_cast<size_t>(a)], ActiveX[static_cast<size_t>(b)]);
      });
}

void TRasterizer::SortActive() {
  // The crossing order decides nothing beyond the position: crossings at one
  // x only add up their windings, so an unstable sort is as good as any.
  const size_t n = static_cast<size_t>(ActiveCount);
  if (SortBuffer.size() < n) SortBuffer.resize(std::max(n, SortBuffer.size() * 2));
  for (size_t i = 0; i < n; ++i) SortBuffer[i] = {ActiveX[i], ActiveEdges[i]};
  std::sort(SortBuffer.begin(), SortBuffer.begin() + static_cast<std::ptrdiff_t>(n),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < n; ++i) {
    ActiveX[i] = SortBuffer[i].first;
    ActiveEdges[i] = SortBuffer[i].second;
  }
}

// ActiveEdges and ActiveX grow together; the x of the new entry is filled in by Render's sweep.
void TRasterizer::AppendActive(int32_t Edge) {
  if (static_cast<size_t>(ActiveCount) >= ActiveEdges.size()) {
    const size_t n = ActiveEdges.empty() ? 16 : ActiveEdges.size() * 2;
    ActiveEdges.resize(n);
    ActiveX.resize(n);
  }
  ActiveEdges[static_cast<size_t>(ActiveCount)] = Edge;
  ++ActiveCount;
}

// Fills the stretch from SpanX up to this crossing if the winding before it counts as inside, then
// applies Dir. Crossings must arrive in ascending x. Those left of 0 add no coverage but still
// change the winding.
bool TRasterizer::AddCrossing(int32_t X, int32_t Dir, int32_t& StartDir) {
  const int32_t Xc = std::min(X, Width16);
  if (Winding == 0) StartDir = Dir;
  if (Xc > SpanX) {
    // StartDir is the direction of the crossing that left winding 0, so the product is the
    // winding's magnitude. A mask of -1 accepts every non-zero value, a mask of 1 only odd ones.
    if (((Winding * StartDir) & FillMask) > 0) {
      const int32_t first = SpanX / 16, f = SpanX % 16;
      const int32_t last = (Xc - 1) / 16, l = (Xc - 1) % 16;
      uint16_t* c = Coverage.data();
      // From SpanX = 20 to Xc = 50, cell 1 gets 12, cell 2 gets 16 and cell 3 gets 2, together 30
      // sub-units. Stretches on one sub-scanline do not overlap, so a cell gains at most 16 there
      // and 256 in a pixel row.
      if (first == last) {
        c[first] = static_cast<uint16_t>(c[first] + (l - f + 1));
      } else {
        c[first] = static_cast<uint16_t>(c[first] + (16 - f));
        for (int32_t i = first + 1; i < last; ++i) c[i] = static_cast<uint16_t>(c[i] + 16);
        c[last] = static_cast<uint16_t>(c[last] + (l + 1));
      }
      MinCell = std::min(MinCell, first);
      MaxCell = std::max(MaxCell, last);
    }
    SpanX = Xc;
  }
  Winding += Dir;
  // From the right border on, further crossings cannot add coverage, so the caller stops.
  return X < Width16;
}

void TRasterizer::FlushRow(int32_t Row) {
  uint16_t* c = Coverage.data();
  int32_t x = MinCell;
  while (x <= MaxCell) {
    if (c[x] == 0) {
      ++x;
      continue;
    }
    int32_t x2 = x;
    while (x2 < MaxCell && c[x2 + 1] != 0) ++x2;
    Outline->OnSpan(Outline, Row, x, x2, c, static_cast<int32_t>(Coverage.size()));
    std::fill(c + x, c + x2 + 1, uint16_t(0));
    x = x2 + 1;
  }
  MinCell = INT32_MAX;
  MaxCell = 0;
}

void TRasterizer::Render(TOutline* O, int32_t Width, int32_t Height) {
  Outline = O;
  if (!O || !O->OnSpan || O->Count == 0) return;
  // Beyond 2^27 pixels the sub-unit extent no longer fits 32 bits.
  if (Width < 1 || Height < 1 || Width > (1 << 27) || Height > (1 << 27)) return;
  O->Prepare();
  if (O->Count == 0) return;
  FillMask = O->EvenOdd ? 1 : -1;
  ActiveCount = 0;
  Width16 = Width * 16;
  const int32_t yEnd = Height * 16;
  if (Coverage.empty()) {
    Coverage.assign(static_cast<size_t>(Width), 0);
  } else if (Coverage.size() < static_cast<size_t>(Width)) {
    size_t n = Coverage.size();
    while (n < static_cast<size_t>(Width)) n *= 2;
    Coverage.assign(n, 0);
  }
  const TOutlineItem* items = O->Items.data();
  const int32_t* order = O->SortIndex.data();
  int32_t next = 0;
  // Rows above the first edge are skipped. Edges that begin above 0 are still taken in, and
  // EdgeXAt works out where they are by then.
  int32_t y = std::max(items[order[0]].Y, 0);
  MinCell = INT32_MAX;
  MaxCell = 0;
  bool leftEarly = false;
  while (y < yEnd) {
    while (next < O->Count && items[order[next]].Y <= y) AppendActive(order[next++]);
    int32_t keep = 0, inversions = 0;
    int32_t maxX = INT32_MIN;
    for (int32_t i = 0; i < ActiveCount; ++i) {
      const int32_t e = ActiveEdges[static_cast<size_t>(i)];
      int32_t x;
      // As y only grows, an active edge that is no longer crossed has ended and is dropped for
      // good.
      if (!EdgeXAt(items[e], y, x)) continue;
      if (keep > 0 && x < maxX) ++inversions;
      if (x > maxX) maxX = x;
      ActiveEdges[static_cast<size_t>(keep)] = e;
      ActiveX[static_cast<size_t>(keep)] = x;
      ++keep;
    }
    ActiveCount = keep;
    if (ActiveCount > 0) {
      // The list keeps the order of the previous sub-scanline, so it is mostly nearly sorted and a
      // few swaps in place will do; greater disorder goes to the full sort.
      if (inversions > 4)
        SortActive();
      else if (inversions > 0)
        ShakerSortRange(SortMethods, 0, ActiveCount - 1);
      SpanX = 0;
      Winding = 0;
      int32_t startDir = 0;
      for (int32_t i = 0; i < ActiveCount; ++i) {
        const int32_t dir = items[ActiveEdges[static_cast<size_t>(i)]].Height < 0 ? -1 : 1;
        if (!AddCrossing(ActiveX[static_cast<size_t>(i)], dir, startDir)) break;
      }
    } else if (next >= O->Count) {
      leftEarly = true;
      break;
    }
    ++y;
    // y already points at the next sub-scanline: reaching 32 completes pixel row 1. As yEnd is a
    // multiple of 16, a sweep that runs to the end has flushed its last row.
    if ((y & 15) == 0 && MinCell != INT32_MAX) FlushRow((y - 1) / 16);
  }
  // When the edges run out within a pixel row, its partial coverage is still pending: stopping at
  // y = 20 flushes row 1.
  if (leftEarly && MinCell != INT32_MAX) FlushRow(y / 16);
}
