// Planes of a YUV image as bitmaps, apart from FFmpeg: the planes of a
// TYUVImage while they are held, or a plane set of our own (three "Y8"
// bitmaps), and the packing of a plane set into one RGB bitmap.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "imaging/SysBitmap.h"
#include "media/tqVideoSource.h"

// The planes of a TYUVImage while they are held, or a temporary plane set.
struct TYUVPlanes {
  TSysBitmap* Planes[3] = {};
  int32_t PlaneCount = 0;  // 3, or 1 for a grey or RGBA image
  int32_t Width = 0, Height = 0;
  bool IsGrey = false;
};

// 5-6-5 grey of the limited-range luma of each byte value.
const uint16_t* GreyLookup();

bool LockImagePlanes(TYUVImage* image, TYUVPlanes& planes);
bool UnlockImagePlanes(TYUVImage* image, TYUVPlanes& planes);
// Three new "Y8" bitmaps: width x height and two of the rounded-up half size.
void CreatePlaneSet(TYUVPlanes& planes, int32_t width, int32_t height);
void FreePlaneSet(TYUVPlanes& planes);
// Packs Y, U, V (and 255) bytes per pixel; chroma from sample (x / 2, y / 2).
bool PlanesToRGB24(const TYUVPlanes& planes, TSysBitmap* bitmap);
bool PlanesToRGB32(const TYUVPlanes& planes, TSysBitmap* bitmap);
