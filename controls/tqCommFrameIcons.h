// Small image and text helpers of the toolkit: a filled rounded rectangle as
// an image (the media tracker's track bar), images resized or scaled with
// bilinear filtering, and the lookup of one "name:value" field in a list of
// fields (the effect store's property texts).
#pragma once

#include <cstdint>

#include "core/text/tqByteString.h"
#include "imaging/tqColors.h"
#include "imaging/tqImage.h"

// A transparent Width x Height image with a rounded rectangle over all of it
// filled in the colour; nil when a side is below 1. The caller owns it.
TImage* CreateRoundRectImage(int32_t Width, int32_t Height, float Radius, TFColorA Color);
// The image resized to Width x Height (bilinear, from the smallest level
// that still exceeds the size). A handed-over image of that size already
// comes back as it is; otherwise a handed-over source is released. Nil for
// a nil image or a side below 1.
TImage* ResizeBitmapTo(TImage* Image, int32_t Width, int32_t Height, bool HandedOver);
// The image with both sides times the factor, rounded. A handed-over image
// comes back as it is when the factor is 1 within 0.0001.
TImage* ScaleImage(TImage* Image, double Factor, bool HandedOver);
// The value of the first field "name:value" (split at its first colon)
// whose name equals Name ignoring case; fields without a colon are skipped.
// Empty when none matches.
TByteString FindFieldValue(const TCommaList& Fields, const TByteString& Name);
