// Software drawing of a source bitmap through an affine placement (an origin
// and two axes). The destination is cut into cells of CellWidth x BandHeight
// pixels grouped in bands; only cells the placed image touches are kept, and
// each is classed (1 border: needs bounds tests; 2 inner and 3 third class:
// wholly inside a source rectangle the drawer names) and handed to the span
// routine of its class. TAffineDrawer holds that machinery, TImageDrawer adds
// the source; the concrete sampling lives in TBilinearDrawer.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/SysBitmap.h"
#include "imaging/geometry/tqFloatTypes.h"
#include "imaging/tqRects.h"

// A 16.16 fixed-point pair.
struct TFixedPair {
  int32_t X = 0;
  int32_t Y = 0;
};

// round(65536 x - 0.5), ties to even, saturated to the int32 range (NaN 0).
int32_t AffineFloatToFixed(float x);
TFixedPair AffineFloatPointToFixed(const TFloatPoint& P);

// One cell.
struct TMarker {
  int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;  // destination rectangle, clipped
  TFloatPoint SrcPos;                      // source position of pixel (X0, Y0)
  TFixedPair SrcFixed;
  int32_t Kind = 0;  // 1 border, 2 inner, 3 third class; 0 or less skipped
};

// One band of cells.
struct TMarkerLine {
  int32_t FirstCell = 0;  // counted in cells from x = 0
  int32_t CellCount = 0;
  std::vector<TMarker> Cells;
};

using TMarkers = std::vector<TMarkerLine>;

class TAffineDrawer : public TRefObject {
 public:
  using TSpanProc = std::function<void(const TMarker& Cell, TSysBitmap* Dest)>;

  TAffineDrawer(int32_t CellWidth, int32_t BandHeight);

  TSize SourceSize;
  int32_t Alpha = 255;
  TFloatFrame2D Frame;
  int32_t CellWidth = 8;
  int32_t BandHeight = 8;
  double InvCellWidth = 0.125;
  TRect SourceRect, InnerRect, ThirdRect;
  TRect Clip;
  int32_t FirstBand = 0;
  int32_t BandCount = 0;
  TMarkers Bands;
  bool Prepared = false;
  TFixedPair StepX, StepY;
  TSpanProc SpanProc1, SpanProc2, SpanProc3;
  TRect Bounds;

  // Sets the rectangles and span routines for the source; false when the
  // source cannot be drawn.
  virtual bool Setup() = 0;
  // Calls the span routine of every kept cell (cells are clipped to Dest).
  virtual void Draw(TSysBitmap* Dest);
  // The placement: source (0, 0) goes to Origin, one source step in x to
  // AxisU and in y to AxisV; Clip bounds the destination area.
  void Prepare(const TRect& ClipRect, const TFloatPoint& Origin, const TFloatPoint& AxisU, const TFloatPoint& AxisV);

 private:
  bool FrameValid_ = false;
  bool FrameSet_ = false;
  void MapRectCorners(const TRect& R, float Shift, TFloatPoint Corners[4]) const;
  void BuildBandCells(TMarkerLine& Line, int32_t Band, int32_t FromCell, int32_t ToCell);
  void MarkClassCells(const TRect& R, int32_t Kind);
};

class TImageDrawer : public TAffineDrawer {
 public:
  using TAffineDrawer::TAffineDrawer;

  TSysBitmap* Source = nullptr;
  bool OwnsSource = false;

  virtual void SetSource(TSysBitmap* Bitmap, bool Owns);

 protected:
  void Cleanup() override;
};
