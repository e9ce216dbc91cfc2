// A small software rasterizer for pictures drawn under an affine map (an
// origin and two axes): it walks the destination rows covered by the mapped
// source rectangle, maps each pixel centre back into the source, samples
// bilinearly in 16.16 fixed point and composes over a premultiplied 32-bit
// destination. Interior runs use a span routine picked by the source format;
// pixels whose sample needs a neighbour outside the source go through clamped
// edge samples, so a picture's border is sampled from its own border pixels.
#pragma once

#include <cstdint>

#include "imaging/SysBitmap.h"
#include "imaging/geometry/tqFloatTypes.h"
#include "imaging/tqRects.h"

// One edge of the mapped source rectangle.
struct TAffineEdge {
  TFloatPoint Top;  // the end with the smaller y
  float Slope = 0;  // dx / dy; 0 for a horizontal edge
  int32_t MinX = 0, MaxX = 0;  // floor of the smaller x, ceiling of the larger
  int32_t MinY = 0, MaxY = 0;  // floor of the smaller y, ceiling of the larger
};

struct TAffineParams {
  int32_t SourceWidth = 0;
  int32_t SourceHeight = 0;
  // Source point (u, v) lands on Origin + AxisU * u + AxisV * v.
  TFloatFrame2D Frame;
  TAffineEdge Edges[4];
  TRect Bounds;  // union of the edges' bounds
};

// False (and nothing set up) when the axes are parallel.
bool SetupAffine(TAffineParams& Params, int32_t SourceWidth, int32_t SourceHeight, const TFloatPoint& Origin,
                 const TFloatPoint& AxisU, const TFloatPoint& AxisV);

// The covered pixels [X0, X1] of destination row Y; false when none.
bool AffineRowSpan(const TAffineParams& Params, int32_t Y, int32_t& X0, int32_t& X1);

// Draws Source into Dest (32-bit, premultiplied alpha) inside ClipRect.
// Source is 24-bit without alpha or 32-bit with alpha, straight or
// premultiplied as its format says; other formats, an opacity of 0 or less,
// or parameters that were never set up draw nothing. Opacity above 255
// counts as 255.
void DrawAffine(const TAffineParams& Params, TSysBitmap* Dest, TSysBitmap* Source, const TRect& ClipRect,
                int32_t Opacity);
