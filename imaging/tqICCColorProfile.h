// The ICC implementation of colour transforms, through Little CMS.
#pragma once

#include <lcms2.h>

#include "imaging/tqColorProfile.h"

class TICCColorTransform : public TColorTransform {
 public:
  TICCColorTransform(TColorProfile* Source, TColorProfile* Target) : TColorTransform(Source, Target) {}

  // Rendering intent (INTENT_PERCEPTUAL unless changed) and black-point
  // compensation (off unless set) of the conversions.
  int32_t Intent = INTENT_PERCEPTUAL;
  bool BlackPointCompensation = false;

  void TransformBitmap(TSysBitmap* Bitmap) override;
  void TransformBitmapTo(TSysBitmap* Dest, TSysBitmap* Source) override;
  void GetDescription(String& Text, bool OfTarget) override;
};

// ColorTransformFactory: the previous factory first, else a new
// TICCColorTransform.
TColorTransform* ICCTransformFactory(TColorProfile* Source, TColorProfile* Target);
// The factory ICCTransformFactory asks first (nil at start).
extern TColorTransformFactoryFunc PreviousColorTransformFactory;
