// Picture framing of images and videos: an optional border around the
// picture, a crop by percent of each side, and an aspect window (the largest
// rectangle of a requested aspect, shrunk to a visible percentage and moved
// by an offset) that key frames animate as zoom and pan.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "imaging/geometry/tqFloatTypes.h"
#include "imaging/tqColors.h"

struct TBorderParams {
  uint8_t EnableBorder = 0;
  uint8_t EnableCrop = 0;
  uint8_t EnableAspect = 0;
  String Name;                         // a text of the image object; never compared
  float BorderWidth = 1.5f;            // percent of the framed picture height
  TFColorA BorderColor = 0xFFFFFFFFu;  // opaque white
  TFloatRect CropRect{0, 0, 0, 0};     // percent of each side
  float Aspect = 0;                    // width / height; below 0.001 the picture's own
  float VisiblePercent = 100;
  TFloatPoint Offset{0, 0};  // percent of half the free room, -100..100
};

const TBorderParams& DefaultBorderParams();
// The switches, the colour and the offset compare as values; the border
// width, the crop, the aspect and the visible percentage bit for bit, so that
// 0 and -0 differ and a NaN equals itself: a record read back unchanged is
// never taken for a change, and a changed one never for the same.
bool SameBorderParams(const TBorderParams& a, const TBorderParams& b);

// The visible source rectangle of a w x h picture (pixels) and the border
// width. pixelAspect stretches x before the aspect window is placed (0.001
// or less counts as 1). The result lies inside (0, 0, w, h); a window that
// misses the picture, or margins that cross, give the whole picture, and
// margins that meet exactly one pixel.
void ComputeBorderCrop(TFloatRect& source, const TBorderParams& params, int32_t w, int32_t h, double pixelAspect,
                       float& borderWidth);
