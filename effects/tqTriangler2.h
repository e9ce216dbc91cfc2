// Cuts convex polygons along vertical and horizontal grid lines, so that
// every piece lies in one cell; the third value of each point is
// interpolated at the cuts. The transition tile set uses it to hand each
// cell of a slide only the parts of the transition's triangles that fall on
// it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"

struct TPointInfo {
  float X = 0, Y = 0, V = 0;
};

// The point form of the 3D tile operations; the separator does not use it.
struct T3DPointInfo {
  float X = 0, Y = 0, Z = 0, W = 0;
};

inline void AssignXYZ(TPointInfo& p, float x, float y, float v) { p = TPointInfo{x, y, v}; }

// The pieces that fell in one cell. Polygon k is Points[Ends[k-1] ..
// Ends[k]-1] (from 0 for the first). Storage only grows, so that a frame's
// cutting allocates nothing once the arrays are large enough; clearing only
// sets the counts to 0.
struct TCell {
  std::vector<TPointInfo> Points;
  int32_t PointCount = 0;
  std::vector<int32_t> Ends;
  int32_t EndCount = 0;

  int32_t PolygonCount() const { return EndCount; }
  int32_t PolygonStart(int32_t k) const { return k == 0 ? 0 : Ends[static_cast<size_t>(k - 1)]; }
  int32_t PolygonEnd(int32_t k) const { return Ends[static_cast<size_t>(k)]; }
};

// Separates along one set of lines. A coordinate's position code is 2i+2
// strictly inside interval i (between line i and line i+1) and 2k+1 on line
// k: even codes are intervals, odd ones lines, 0 lies before the first line
// and 2*Count+2 after the last.
class TXSeparator : public TRefObject {
 public:
  // coords ascending; Count = coords - 1 intervals.
  explicit TXSeparator(const std::vector<float>& coords);

  std::vector<float> Borders;  // sentinel, the coordinates, sentinel
  std::vector<TCell> Cells;
  int32_t Count = 0;

  // Along x = line; closes one polygon in every cell that got points.
  void SplitByX(const TPointInfo* points, int32_t first, int32_t last);
  // Along y = line, without closing polygons.
  void SplitByY(const TPointInfo* points, int32_t first, int32_t last);
  void Clear();

 private:
  TPointInfo Cursor;
  int32_t CursorCode = 0;
  int32_t Emitted = 0;
  int32_t Interval = 0;  // where the search for the next point starts

  template <bool ByX>
  void Split(const TPointInfo* points, int32_t first, int32_t last);
  int32_t CodeOf(float c);
  template <bool ByX>
  void Add(const TPointInfo& p, int32_t code, bool closing);
  void Emit();
  void Append(int32_t interval);
};

class T2DSeparator : public TXSeparator {
 public:
  T2DSeparator(const std::vector<float>& xs, const std::vector<float>& ys);

  std::vector<TRefPtr<TXSeparator>> Rows;  // one per row, along the columns
  int32_t ColumnCount = 0, RowCount = 0;

  // One convex polygon into the cells; the pieces collect until Clear.
  void AddPolygon(const TPointInfo* points, int32_t first, int32_t last);
  // The pieces of one cell (valid until the next change).
  const TCell& GetCell(int32_t column, int32_t row) const;
  void Clear();

 protected:
  void Cleanup() override;
};
