// Bilinear resampling of a rectangle of a 32-bit "A8R8G8B8" bitmap into a
// rectangle of another bitmap in 16.16 fixed point, through a horizontal
// weight map computed once per call: 32-bit to 32-bit (fully transparent
// results take a given colour) and 32-bit onto 24-bit (results blended onto
// the destination by their alpha).
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/tqColors.h"
#include "imaging/tqRects.h"

namespace SysBitmapResize {

// One destination column: the two source columns and the share of the right
// one (16.16, 0..65535).
struct TWeightMapEntry {
  int32_t Index0 = 0;
  int32_t Index1 = 0;
  int32_t Weight = 0;
};

using TMap = std::vector<TWeightMapEntry>;

}  // namespace SysBitmapResize

// Both bitmaps 32-bit; results with alpha 0 are written as TransparentColor.
void ResizeWeightMap32(TSysBitmap* Dst, TSysBitmap* Src, const TRect& DstRect, const TRect& SrcRect,
                       TFColorA TransparentColor);
// Dst 24-bit, Src 32-bit: opaque results are written, others blended.
void ResizeWeightMap32To24(TSysBitmap* Dst, TSysBitmap* Src, const TRect& DstRect, const TRect& SrcRect);
// The horizontal mix of one map entry on a 32-bit row.
uint32_t LerpPixel32(const uint32_t* Row, const SysBitmapResize::TWeightMapEntry& Entry);
// Pixel + (channel - Pixel) * alpha div 256 for blue, green and red,
// truncating toward zero.
void BlendPixel24(TFColor& Pixel, TFColorA Color);
