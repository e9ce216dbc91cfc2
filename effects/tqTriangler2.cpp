/*
 * Cutting takes two passes over the same polygon walk. T2DSeparator splits by y into one strip per
 * row, held in its own Cells, then feeds each strip to that row's TXSeparator, which splits by x
 * and closes the piece in every column reached. Points carry position codes, and the lines between
 * two successive codes supply the cuts. Strips are dropped after each polygon, while the column
 * pieces collect until Clear.
 */
#include "effects/tqTriangler2.h"

#include <algorithm>

namespace {

// Beyond any coordinate a slide uses: the interval search stops at them.
constexpr float LowSentinel = -3.4e38f, HighSentinel = 3.4e38f;

template <bool ByX>
float AxisOf(const TPointInfo& p) {
  return ByX ? p.X : p.Y;
}
template <bool ByX>
float OtherOf(const TPointInfo& p) {
  return ByX ? p.Y : p.X;
}

}  // namespace

TXSeparator::TXSeparator(const std::vector<float>& coords) {
  // An empty list must give 0, not -1, because Count sizes Cells below; a single coordinate gives
  // no interval either.
  Count = coords.empty() ? 0 : static_cast<int32_t>(coords.size()) - 1;
  Borders.reserve(coords.size() + 2);
  Borders.push_back(LowSentinel);
  Borders.insert(Borders.end(), coords.begin(), coords.end());
  Borders.push_back(HighSentinel);
  Cells.resize(static_cast<size_t>(Count));
}

void TXSeparator::Clear() {
  for (TCell& c : Cells) c.PointCount = c.EndCount = 0;
}

void TXSeparator::Append(int32_t interval) {
  if (interval < 0 || interval >= Count) return;  // beyond the outer lines
  TCell& c = Cells[static_cast<size_t>(interval)];
  if (static_cast<size_t>(c.PointCount) >= c.Points.size()) c.Points.resize(c.Points.empty() ? 32 : c.Points.size() * 2);
  c.Points[static_cast<size_t>(c.PointCount++)] = Cursor;
}

void TXSeparator::Emit() {
  if (CursorCode & 1) {
    // On a line: the point belongs to both neighbouring intervals.
    Append((CursorCode - 1 - 2) / 2);
    Append((CursorCode + 1 - 2) / 2);
  } else {
    Append((CursorCode - 2) / 2);
  }
  ++Emitted;
}

int32_t TXSeparator::CodeOf(float c) {
  // Interval i runs from Borders[i+1] to Borders[i+2]; -1 and Count are the
  // open ends. The search moves from the previous point's interval.
  int32_t i = Interval;
  while (i > -1 && Borders[static_cast<size_t>(i + 1)] > c) --i;
  while (i < Count && Borders[static_cast<size_t>(i + 2)] < c) ++i;
  Interval = i;
  if (c == Borders[static_cast<size_t>(i + 1)]) return 2 * i + 1;
  if (c == Borders[static_cast<size_t>(i + 2)]) return 2 * i + 3;
  return 2 * i + 2;
}

template <bool ByX>
void TXSeparator::Add(const TPointInfo& p, int32_t code, bool closing) {
  if (Emitted != 0 && code != CursorCode) {
    const int32_t d = code > CursorCode ? 1 : -1;
    int32_t from = CursorCode, to = code;
    if (from & 1) from += d;
    if (to & 1) to -= d;
    if (from != to) {
      // Copies, because the loop overwrites Cursor. Base is the lower end in both directions, so
      // triangles sharing an edge compute the same cuts whichever way they run along it.
      const TPointInfo base = d > 0 ? Cursor : p, target = d > 0 ? p : Cursor;
      const double h = static_cast<double>(AxisOf<ByX>(target)) - AxisOf<ByX>(base);
      const double factor = h > 0 ? 1 / h : h;
      const double otherSlope = (static_cast<double>(OtherOf<ByX>(target)) - OtherOf<ByX>(base)) * factor;
      const double vSlope = (static_cast<double>(target.V) - base.V) * factor;
      int32_t at = from;
      do {
        at += d;
        const float line = Borders[static_cast<size_t>((at + 1) / 2)];
        const double run = static_cast<double>(line) - AxisOf<ByX>(base);
        const auto other = static_cast<float>(OtherOf<ByX>(base) + run * otherSlope);
        Cursor = ByX ? TPointInfo{line, other, 0} : TPointInfo{other, line, 0};
        Cursor.V = static_cast<float>(base.V + run * vSlope);
        CursorCode = at;
        Emit();
        at += d;
      } while (at != to);
    }
  }
  // The first point was emitted at the start; the closing call adds only the cuts on the last
  // edge.
  if (closing) return;
  Cursor = p;
  CursorCode = code;
  Emit();
}

template <bool ByX>
void TXSeparator::Split(const TPointInfo* points, int32_t first, int32_t last) {
  Emitted = 0;
  Interval = Count / 2;
  if (!points || last < first || Count <= 0) return;
  int32_t firstCode = 0;
  for (int32_t k = first; k <= last; ++k) {
    const int32_t code = CodeOf(AxisOf<ByX>(points[k]));
    if (k == first) firstCode = code;
    Add<ByX>(points[k], code, false);
  }
  Add<ByX>(points[first], firstCode, true);
}

void TXSeparator::SplitByX(const TPointInfo* points, int32_t first, int32_t last) {
  Split<true>(points, first, last);
  for (TCell& c : Cells) {
    const int32_t lastEnd = c.EndCount > 0 ? c.Ends[static_cast<size_t>(c.EndCount - 1)] : 0;
    if (lastEnd >= c.PointCount) continue;
    if (static_cast<size_t>(c.EndCount) >= c.Ends.size()) c.Ends.resize(c.Ends.empty() ? 8 : c.Ends.size() * 2);
    c.Ends[static_cast<size_t>(c.EndCount++)] = c.PointCount;
  }
}

void TXSeparator::SplitByY(const TPointInfo* points, int32_t first, int32_t last) { Split<false>(points, first, last); }

T2DSeparator::T2DSeparator(const std::vector<float>& xs, const std::vector<float>& ys) : TXSeparator(ys) {
  ColumnCount = xs.empty() ? 0 : static_cast<int32_t>(xs.size()) - 1;
  RowCount = Count;
  Rows.reserve(static_cast<size_t>(RowCount));
  for (int32_t r = 0; r < RowCount; ++r) Rows.push_back(MakeRef<TXSeparator>(xs));
}

void T2DSeparator::AddPolygon(const TPointInfo* points, int32_t first, int32_t last) {
  SplitByY(points, first, last);
  for (int32_t r = 0; r < RowCount; ++r) {
    const TCell& c = Cells[static_cast<size_t>(r)];
    if (c.PointCount > 0) Rows[static_cast<size_t>(r)]->SplitByX(c.Points.data(), 0, c.PointCount - 1);
  }
  // The qualified call empties just the row strips; T2DSeparator::Clear would drop the collected
  // pieces and leave these strips to mix with the next polygon.
  TXSeparator::Clear();
}

const TCell& T2DSeparator::GetCell(int32_t column, int32_t row) const {
  return Rows[static_cast<size_t>(row)]->Cells[static_cast<size_t>(column)];
}

void T2DSeparator::Clear() {
  for (auto& r : Rows) r->Clear();
}

void T2DSeparator::Cleanup() {
  Rows.clear();
  TXSeparator::Cleanup();
}
