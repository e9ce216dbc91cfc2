// The concrete affine drawer: samples a 24-bit or 32-bit source bilinearly at
// 16.16 positions and writes into a 24-bit destination, opaque or blended by
// the drawer's Alpha and the source's alpha. Also the box-fitting helpers that
// turn an image into a new device-independent bitmap of a box size.
#pragma once

#include <cstdint>

#include "imaging/FastDIB.h"
#include "imaging/SysBitmap.h"
#include "imaging/drawing/SysAffineDrawer.h"
#include "imaging/tqColors.h"

class TImage;

class TBilinearDrawer : public TImageDrawer {
 public:
  using TImageDrawer::TImageDrawer;

  // "R8G8B8" and "A8R8G8B8" sources; false for any other.
  bool Setup() override;

  // Border routines (clamped samples) and inner routines (unclamped).
  void EdgeSpan24(const TMarker& Cell, TSysBitmap* Dest);
  void InnerSpan24(const TMarker& Cell, TSysBitmap* Dest);
  void InnerBlendSpan24(const TMarker& Cell, TSysBitmap* Dest);
  void EdgeSpan32(const TMarker& Cell, TSysBitmap* Dest);
  void InnerSpan32(const TMarker& Cell, TSysBitmap* Dest);
  void InnerCopySpan32(const TMarker& Cell, TSysBitmap* Dest);
};

// Clamped samplers of the border cells: false when the position rounded to
// the nearest pixel lies outside the source (the 32-bit one also for a
// sampled alpha of 0).
bool SampleBilinear24(TSysBitmap* Source, int32_t X, int32_t Y, TFColor& Color);
bool SampleBilinear32(TSysBitmap* Source, int32_t X, int32_t Y, TFColorA& Color);

// The largest size of the source's proportions within MaxWidth x MaxHeight
// (round to nearest, ties to even); (0, 0) for a source without area.
TSize FitSizeKeepAspect(int32_t Width, int32_t Height, int32_t MaxWidth, int32_t MaxHeight);
// A new DIB of the fitted size holding the image: 32-bit with alpha kept
// (transparent pixels take Background) for an image with alpha unless
// Flatten, else 24-bit over Background. NoUpscale keeps a smaller image at
// its size. Nil for a missing image or bitmap; the caller owns the result.
TFastDIB* RenderImageToSize(TImage* Image, int32_t MaxWidth, int32_t MaxHeight, const TFColor& Background,
                            bool NoUpscale, bool Flatten);
