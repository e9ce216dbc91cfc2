/*
 * Attaches a tiles tag to a bitmap store and finds it again through an image.
 */
#include "imaging/tqImageTags.h"

#include "imaging/tqImage.h"

TTilesTag::TTilesTag(TBitmapStore* Store) {
  if (Store) Store->AddTag(this);
}

TTilesTag* TTilesTag::GetFrom(TImage* Image) {
  if (!Image || !Image->Store) return nullptr;
  return Image->Store->FindTag<TTilesTag>();
}
