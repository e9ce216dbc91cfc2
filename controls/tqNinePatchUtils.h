// Nine-patch pictures: a bitmap whose four borders keep their pixel size
// while the middle stretches, so that one small picture fills a button, a
// bar or a frame of any size. The margins come from the code that makes the
// patch (the picture carries no marker rows). A patch is drawn into a 32-bit
// bitmap, and a list of patches can be rendered one over another into a new
// image.
//
// Margins wider than the span they split are clamped: both borders end at
// the middle of the span and the middle cell vanishes. A picture or a target
// without pixels draws nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqImage.h"
#include "imaging/tqRects.h"

// Flag of a patch whose middle cell is one solid colour.
inline constexpr int32_t kNinePatchSolidMiddle = 1;

struct T9Patch {
  TRefPtr<TDirectBitmap> Bitmap;  // "A8R8G8B8"; nil when the patch is empty
  TRect BoundsRect;               // (0, 0, picture width, picture height)
  TRect Margins;                  // border widths: Left, Top, Right, Bottom
  int32_t Flags = 0;

  // Copies SrcRect of Src into the patch's own picture (a nil Src empties the
  // patch) and tests whether its middle cell is solid. Negative margins
  // count as 0.
  void SetBitmapRect(TBitmap* Src, const TRect& SrcRect, int32_t MarginLeft, int32_t MarginTop, int32_t MarginRight,
                     int32_t MarginBottom);
  void SetBitmap(TBitmap* Src, int32_t MarginLeft, int32_t MarginTop, int32_t MarginRight, int32_t MarginBottom);
  void Clear();
  // Cell (Col, Row), 0..2 each, of Area split by Margins.
  static void GetCellRect(TRect& Cell, int32_t Col, int32_t Row, const TRect& Area, const TRect& Margins);
};

using T9PatchArray = std::vector<T9Patch>;

struct T9PatchList {
  T9PatchArray Items;  // the capacity
  int32_t Count = 0;   // the entries in use

  // The index of a new entry; a full list doubles its capacity (4 at first).
  int32_t Add();
  // Empties the entries in use, last first; the capacity stays.
  void Clear();
  // RenderNinePatchLayers over the entries in use, without image parameters.
  TImage* Render(int32_t Width, int32_t Height) const;
};

// Edge I (0..3) of the split of A..B with borders M1 and M2.
int32_t NinePatchEdge(int32_t I, int32_t A, int32_t B, int32_t M1, int32_t M2);
// Every pixel of Rect equals the one at its top-left corner (32-bit pixels).
bool IsUniformRect(TDirectBitmap* Bitmap, const TRect& Rect);
// Rect clipped to Dst filled with the colour, composited unless it is opaque;
// nothing for a transparent colour.
void FillRectBlended(TDirectBitmap* Dst, const TRect& Rect, TFColorA Color);
// Source cell S stretched over destination cell D with end-aligned bilinear
// sampling (the first column samples S's first, the last S's last), only the
// pixels inside Clip written, each composited over the destination.
void StretchCellBilinear(TDirectBitmap* Dst, TDirectBitmap* Src, const TRect& D, const TRect& S, const TRect& Clip);
// The patch stretched over DestRect of Dst (32-bit pixels), clipped to Dst.
void DrawNinePatch(TDirectBitmap* Dst, const TRect& DestRect, const T9Patch& Patch);
// A new Width x Height image with the patches drawn one over another over
// the whole of it, the first at the bottom; Count 0 means every element.
// Nil when a side is below 1. Params, when given, name the image.
TImage* RenderNinePatchLayers(int32_t Width, int32_t Height, const T9PatchArray& Patches, int32_t Count,
                              const TImageParams* Params);
