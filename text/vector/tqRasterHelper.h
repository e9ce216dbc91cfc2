// Filling and stroking paths into 32-bit bitmaps: TRasterHelper transforms
// and clamps the points of a path, flattens its curves, feeds an outline and
// renders it, compositing every covered pixel with a plain colour or a linear
// gradient (coverage as alpha). Around it: drawing SVG path data scaled into a
// rectangle, and three rectangle painters working on a TDirectBitmap.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/geometry/tqFloatTypes.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqColors.h"
#include "text/vector/tqPaths.h"
#include "text/vector/tqRasterizer.h"

class TImage;

struct TGradientItem {
  float Position = 0;  // fraction 0..1 along the gradient line
  TFColorA Color = 0;
};

using TGradientItemArray = std::vector<TGradientItem>;

struct TGradientList {
  TGradientItemArray Items;  // grows to 4 entries, then doubles
  int32_t Count = 0;
};

class TLinearGradient : public TRefObject {
 public:
  static constexpr int32_t TableSize = 1025;

  // Origin at the line's start, AxisU = (end - start) / 1024, AxisV = AxisU
  // rotated by -90 degrees.
  TFloatFrame2D Frame;
  std::array<TFColorA, TableSize> Table{};
  TGradientList Stops;  // sorted by position

  // Inserted after every stop at or before the position; returns its index.
  int32_t AddStop(float Position, TFColorA Color);
  // A degenerate line (P1 = P2) makes every lookup give entry 0.
  void SetLine(const TFloatPoint& P1, const TFloatPoint& P2);
  // Fills the table; every colour's alpha is first scaled by Opacity.
  void Build(float Opacity);
  // The table entry for a pixel point.
  TFColorA ColorAt(const TFloatPoint& P) const;
};

// Each coordinate beyond +-2^26 is replaced by +-2^26; others (NaN too) pass.
TFloatPoint ClampPathPoint(const TFloatPoint& P);

class TRasterHelper : public TRefObject {
 public:
  TRasterHelper();

  TRefPtr<TRasterizer> Rasterizer;
  TRefPtr<TOutline> Outline;
  // An "A8R8G8B8" TDirectBitmap, never owned: whoever creates or sets it takes
  // it back with ExtractTarget.
  TDirectBitmap* Target = nullptr;
  TPathMatrix Matrix;
  int32_t StrokeMode = 0;  // 0 fill, 1 closed stroke, 2 open stroke
  int32_t StrokeCount = 0;
  std::vector<TFloatPoint> StrokePoints;
  float PenWidth = 0;
  TFColorA Color = 0xFFFFFFFFu;
  TLinearGradient* Gradient = nullptr;  // not owned; replaces Color when set
  // Applied to every path point; empty means the identity.
  std::function<TFloatPoint(const TFloatPoint&)> Transform;
  TRect Clip{0, 0, INT32_MAX, INT32_MAX};

  void ResetTransform();
  void SetTransform(const TPathMatrix& M);
  // A new W x H "A8R8G8B8" target filled with C (nothing when a side < 1).
  // A target held before is not freed: it is the caller's.
  void NewFilledTarget(int32_t W, int32_t H, TFColorA C);
  void NewTarget(int32_t W, int32_t H);
  void SetTarget(TDirectBitmap* B) { Target = B; }
  TDirectBitmap* ExtractTarget();

  // False when there is no target, when the path does not start with a move
  // (also after a break) or a curve lacks its points; nothing is drawn then.
  bool FillPath(const TPath& Path, bool EvenOdd);
  bool StrokePath(const TPath& Path, float Width, bool Closed);
  void RenderSpan(TOutline* Sender, int32_t Y, int32_t X1, int32_t X2, const uint16_t* Coverage,
                  int32_t CoverageLength);

 protected:
  void Cleanup() override;

 private:
  TFloatPoint Map(const TPathItem& Item) const;
  void FlushStroke();
  // FlattenCurve, except that huge curves are first cut to the drawn area.
  void FlattenVisible(TCurveFlattener& F, float Margin);
  void AddStrokePoint(const TFloatPoint& P);
  static void EmitLine(void* Context, const TFloatPoint& P);
  static void EmitStroke(void* Context, const TFloatPoint& P);
};

// Parses Text, scales the figure's bounds to fill Rect (aspect not kept) and
// fills it by the non-zero rule into an "A8R8G8B8" bitmap. False for a rect
// reaching outside the bitmap, a parse failure or bounds without area.
bool DrawSvgPathInRect(TDirectBitmap* Bitmap, const String& Text, const TRect& Rect, TFColorA Color,
                       int32_t ChainRelative);
// A transparent W x H image with the path drawn over (0, 0, W, H); the image
// comes back also when drawing failed. Nil when a side is below 1.
TImage* RenderSvgPathImage(const String& Text, int32_t W, int32_t H, TFColorA Color, int32_t ChainRelative);

// Rectangle painters (Right and Bottom exclusive).
void FillRectClipped(TDirectBitmap* Bitmap, int32_t L, int32_t T, int32_t R, int32_t B, TFColorA Color,
                     const TRect& Clip);
void DrawBevelFrame(TDirectBitmap* Bitmap, const TRect& Rect, TFColorA LightColor, TFColorA DarkColor,
                    const TRect& Clip);
// Vertical gradient from Color1 at Rect's top to Color2 at its bottom.
void FillGradientRect(TDirectBitmap* Bitmap, const TRect& Rect, const TRect& Clip, TFColorA Color1, TFColorA Color2);
