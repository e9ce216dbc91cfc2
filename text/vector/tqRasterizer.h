// Scanline rasterizer: TOutline collects polygons as edges in 1/16 pixel;
// TRasterizer sweeps them one sub-scanline at a time, accumulates the
// coverage of a 16 x 16 sub-sample grid per pixel (0..256) in one row of
// cells and hands every finished pixel row to the span receiver as runs of
// covered pixels. Colours and bitmaps belong to the receiver.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/base/SysObj.h"
#include "core/containers/tqSort.h"
#include "imaging/geometry/tqFloatTypes.h"

// One edge, upper end first, in sub-units (1/16 pixel).
struct TOutlineItem {
  int32_t X = 0;
  int32_t Y = 0;
  // Sub-scanlines spanned: positive when drawn downward, negative upward.
  int32_t Height = 0;
  // Change of x per sub-scanline.
  float Slope = 0;
};

using TDynOutlineItemArray = std::vector<TOutlineItem>;

class TOutline;

// The span receiver: the sender, the pixel row, the inclusive run X1..X2 and
// the whole coverage row (indexed by pixel x, CoverageLength cells).
using TSpanEvent = std::function<void(TOutline* Sender, int32_t Y, int32_t X1, int32_t X2, const uint16_t* Coverage,
                                      int32_t CoverageLength)>;

struct TFixedPoint16 {
  int32_t X = 0;
  int32_t Y = 0;
};

// Pixels to sub-units: round(v * 16), ties to even, saturated to
// +-2147483647; a NaN gives 0.
TFixedPoint16 ToFixed(const TFloatPoint& P);

class TOutline : public TRefObject {
 public:
  TOutline();

  TDynOutlineItemArray Items;
  int32_t Count = 0;
  bool Closed = true;
  TFloatPoint StartPoint;
  TFixedPoint16 CurrentPoint;
  std::vector<int32_t> SortIndex;
  bool EvenOdd = false;
  TSpanEvent OnSpan;

  void Reset();
  // Closes an open figure back to its start, then starts a new one at P.
  void MoveTo(const TFloatPoint& P);
  // The edge from the current point to P (horizontal edges are dropped).
  void LineTo(const TFloatPoint& P);
  // Closes an open figure and sorts the edges by upper end (ties by index);
  // nothing when already closed.
  void Prepare();

 private:
  void AddEdge(const TFixedPoint16& B);
};

class TRasterizer : public TRefObject {
 public:
  TRasterizer();

  TOutline* Outline = nullptr;  // the outline being rendered, not owned
  std::vector<int32_t> ActiveEdges;
  std::vector<int32_t> ActiveX;
  int32_t ActiveCount = 0;
  TSortMethods SortMethods;
  int32_t FillMask = -1;
  std::vector<uint16_t> Coverage;
  int32_t Width16 = 0;
  int32_t SpanX = 0;
  int32_t Winding = 0;
  int32_t MinCell = INT32_MAX;
  int32_t MaxCell = 0;

  // Sweeps the outline within [0, Width) x [0, Height) and calls its OnSpan
  // for every run of covered pixels, row by row from the top.
  void Render(TOutline* Outline, int32_t Width, int32_t Height);

 private:
  bool AddCrossing(int32_t X, int32_t Dir, int32_t& StartDir);
  void FlushRow(int32_t Row);
  void AppendActive(int32_t Edge);
  void SortActive();
  std::vector<std::pair<int32_t, int32_t>> SortBuffer;  // (x, edge), reused
};
