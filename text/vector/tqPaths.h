// Paths of the vector layer: a flat list of points, each tagged with how it
// joins the previous one; the 3x3 matrix that places paths; builders of
// rectangle figures; the SVG path-data parser; and the evaluation and
// recursive flattening of quadratic and cubic Bezier pieces.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/text/tqUnicode.h"
#include "imaging/geometry/tqFloatTypes.h"

// Kind codes of a path item (the only values any producer writes).
enum : int32_t {
  pkMove = 0,       // starts a new figure; the previous one is closed implicitly
  pkLine = 1,       // straight segment to the point
  pkQuadratic = 2,  // control point; the next item is the end point
  pkCubic = 3,      // first control point; the next two are control 2 and end
  pkBreak = 9,      // no point; the next item must be a move
};

struct TPathItem {
  float X = 0;
  float Y = 0;
  int32_t Kind = pkMove;
};

using TPathItemArray = std::vector<TPathItem>;

// Items.size() is the capacity; Count the items in use.
struct TPath {
  TPathItemArray Items;
  int32_t Count = 0;
};

// Nine singles in row order, used with row vectors: (x, y) maps to
// (M0 x + M3 y + M6, M1 x + M4 y + M7). A product A.B applies A first.
struct TPathMatrix {
  float M[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// ---- building (each returns the index of the last item written) ----
// Appends an uninitialised slot: an array of length 0 gets 16 slots; with
// Count 0 and slots present the array is replaced by 16 fresh ones; a full
// array doubles.
int32_t AllocPathItem(TPath& Path);
int32_t AddPathItem(TPath& Path, float X, float Y, int32_t Kind);
// Closed rectangle: move (X, Y), lines clockwise on screen back to (X, Y).
int32_t AddRectPath(TPath& Path, float X, float Y, float W, float H);
// A ring of border width B: the outer figure clockwise, the inner one the
// other way round so that it is a hole under the non-zero rule.
int32_t AddFrameRectPath(TPath& Path, float X, float Y, float W, float H, float B);
// Rounded rectangle with quadratic corners (items kind 2, 2 per corner).
int32_t AddRoundRectPathQuad(TPath& Path, float X, float Y, float W, float H, float R);
// Rounded rectangle with cubic corners, K = 0.448 R (items kind 3, 3, 3).
int32_t AddRoundRectPath(TPath& Path, float X, float Y, float W, float H, float R);
// Bounds of the first figure (leading breaks skipped, up to the next break),
// control points included; (0, 0, 0, 0) for a path with no point.
TFloatRect GetPathBounds(const TPath& Path);

// ---- matrices ----
TPathMatrix TranslationMatrix(float Tx, float Ty);
TPathMatrix ScalingMatrix(float Sx, float Sy);
TPathMatrix MultiplyMatrix3(const TPathMatrix& A, const TPathMatrix& B);
TFloatPoint TransformFloatPointM(const TPathMatrix& M, float X, float Y);

// ---- SVG path data ----
// Appends the figures of Text to Path (which it does not clear). With
// ChainRelative > 0 every point of a relative curve is relative to the point
// read before it, else to the piece's start. 0 on success, else the 1-based
// position where parsing stopped; items appended before stay.
int32_t ParseSvgPath(const String& Text, TPath& Path, int32_t ChainRelative);
// One number at Pos (1-based, moved past the number, its trailing separators
// and at most one comma). On failure Pos is the position of the failure.
bool ParseSvgNumber(const String& Text, int32_t& Pos, float& Value);
bool ParseSvgPoint(const String& Text, int32_t& Pos, TFloatPoint& Point);
// The first position at or after Pos whose unit is not in the set (units of
// code 256 and above never are); Length + 1 at the end.
int32_t SkipCharsInSet(const String& Text, const TCharSet& CharSet, int32_t Pos);

// ---- curves ----
double QuadBezier(double P0, double P1, double P2, double T);
double CubicBezier(double P0, double P1, double P2, double P3, double T);

struct TCurveFlattener;
using TFlatTestFunc = bool (*)(const TFloatPoint& Mid, const TFloatPoint& A, const TFloatPoint& B, float Tolerance);
using TEmitPointFunc = void (*)(void* Context, const TFloatPoint& P);

// Kept on the caller's stack: the caller fills Points, Order and Emit.
struct TCurveFlattener {
  TFlatTestFunc FlatTest = nullptr;
  TEmitPointFunc Emit = nullptr;
  void* EmitContext = nullptr;
  float Tolerance = 0;
  TFloatPoint Points[4];
  int32_t Order = 0;  // points in use, 0 to 4
};

// Point at T of the flattener's piece: order 1 the first point, 2 the line,
// 3 the quadratic, 4 the cubic; (0, 0) for any other order.
TFloatPoint BezierSegmentPoint(const TCurveFlattener& Curve, float T);
// Both coordinate distances of A and B below Tolerance and Mid within 0.5 of
// their midpoint (strict; a NaN fails).
bool IsSegmentFlat(const TFloatPoint& Mid, const TFloatPoint& A, const TFloatPoint& B, float Tolerance);
void InitCurveFlattener(TCurveFlattener& Flattener, float Tolerance);
// Emits the end points of flat pieces from Points[0] (not emitted) to the
// last point; nothing when Order < 2. Recursion depth at most 32.
void FlattenCurve(TCurveFlattener& Flattener);
