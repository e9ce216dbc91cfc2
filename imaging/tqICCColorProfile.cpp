/*
 * Converts bitmaps between two colour profiles and gives the profiles' descriptions, handing the
 * work to the ICC helpers with the transform's own intent and black-point setting; the factory
 * makes such transforms.
 */
#include "imaging/tqICCColorProfile.h"

#include "imaging/tqLcms.h"

TColorTransformFactoryFunc PreviousColorTransformFactory = nullptr;

void TICCColorTransform::TransformBitmap(TSysBitmap* Bitmap) {
  if (!Bitmap || !Source || !Target) return;
  ConvertBitmapICC(Bitmap, Bitmap, RectOfSize(Bitmap->GetSize()), TPoint{0, 0}, Target->Data, Source->Data, 0, Intent,
                   BlackPointCompensation);
}

// The area converted is taken from Dest's size, not from ASource. A missing bitmap or profile
// leaves Dest unchanged.
void TICCColorTransform::TransformBitmapTo(TSysBitmap* Dest, TSysBitmap* ASource) {
  if (!Dest || !ASource || !Source || !Target) return;
  ConvertBitmapICC(Dest, ASource, RectOfSize(Dest->GetSize()), TPoint{0, 0}, Target->Data, Source->Data, 0, Intent,
                   BlackPointCompensation);
}

void TICCColorTransform::GetDescription(String& Text, bool OfTarget) {
  Text.clear();
  TColorProfile* p = OfTarget ? Target : Source;
  if (p) ProfileDescription(Text, p->Data);
}

TColorTransform* ICCTransformFactory(TColorProfile* Source, TColorProfile* Target) {
  if (PreviousColorTransformFactory)
    if (TColorTransform* t = PreviousColorTransformFactory(Source, Target)) return t;
  return new TICCColorTransform(Source, Target);
}
