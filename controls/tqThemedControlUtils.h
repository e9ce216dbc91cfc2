// Pixel routines the control themes draw their pictures with.
#pragma once

#include <cstdint>

#include "imaging/tqBitmap.h"
#include "imaging/tqColors.h"

// A two-pixel 3D bevel over the whole bitmap: outer and inner top-left
// lines, then outer and inner bottom-right lines over them, then the fill
// inside (nothing is filled below 5 x 5).
void DrawBevel(TDirectBitmap* Bitmap, TFColorA OuterTopLeft, TFColorA InnerTopLeft, TFColorA OuterBottomRight,
               TFColorA InnerBottomRight, TFColorA Fill);
// The same bevel over a rectangle of the bitmap (clipped to it).
void DrawBevelRect(TDirectBitmap* Bitmap, const TRect& R, TFColorA OuterTopLeft, TFColorA InnerTopLeft,
                   TFColorA OuterBottomRight, TFColorA InnerBottomRight, TFColorA Fill);

// A filled triangle of one-pixel rows, Height tall, from (X, Y): pointing
// right its straight edge is at X, pointing left at X + Height / 2. A height
// below 2 draws nothing.
void DrawArrowGlyph(TDirectBitmap* Bitmap, int32_t X, int32_t Y, int32_t Height, TFColorA Color, bool PointsRight);
