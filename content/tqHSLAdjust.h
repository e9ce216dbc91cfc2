// Recolouring of 32-bit bitmaps by shifts of hue, saturation and lightness,
// on the 0..255 HSL scale of the slide layer's colour conversions (a full
// hue circle is 255 units).
#pragma once

#include <cstdint>

#include "imaging/SysBitmap.h"

// One channel of the two-level HSL formula, 0..255: the hue is brought into
// range once (above 255 minus 255, below 0 plus 255).
int32_t HueToChannel(double M1, double M2, double Hue);

// Shifts every pixel of the rectangle (clipped to the bitmap): the hue by
// HueShift degrees (256 units a circle), saturation and lightness by percent
// (256 units for 100), each kept within 0..255; alpha is left alone. Nothing
// happens for three zero shifts or a bitmap that is not "A8R8G8B8". Each row
// is followed by the global load callback; a stop ends the adjustment.
void AdjustBitmapHSL(TSysBitmap* Bitmap, const TRect& Rect, int32_t HueShift, int32_t SaturationShift,
                     int32_t LightnessShift);
