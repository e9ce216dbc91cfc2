/*
 * Builds the concrete generators, producers and shadows that the slide layer asks for through its
 * services object. Each factory call makes a new object and moves the caller's callbacks into it.
 * A shadow request is routed by whether a picture came with it.
 */
#include "content/tqShowProducers.h"

#include "content/tqBtnWizzard.h"
#include "content/tqButtonGenerator2.h"
#include "content/tqMaskGenerator.h"
#include "content/tqShadowGenerator2.h"

TRefPtr<TButtonGenerator> TShowProducerServices::CreateButtonGenerator() { return MakeRef<TKivButtonGenerator>(); }

TRefPtr<TButtonProducerHost> TShowProducerServices::CreateButtonProducers(TOpenPictureFunc openPicture,
                                                                         TProgressFunc progress) {
  return MakeRef<TKivButtonProducerHost>(std::move(openPicture), std::move(progress));
}

bool TShowProducerServices::ParseButtonKey(const String& key, TButtonKeyParts& parts) {
  int32_t width = 0, hue = 0, saturation = 0, lightness = 0;
  if (!ParseButtonKeyText(key, parts.ProducerName, parts.State, width, hue, saturation, lightness)) return false;
  parts.Flag = 0;
  // The key yields a width and no height, so the second side stays 0.
  parts.Size = TSize{width, 0};
  return true;
}

TRefPtr<TShadowGenerator> TShowProducerServices::CreateShadowGenerator(TProgressFunc progress) {
  return MakeRef<TKivShadowGenerator>(std::move(progress));
}

TRefPtr<TMaskGenerator> TShowProducerServices::CreateMaskGenerator(TProgressFunc progress) {
  return MakeRef<TKivMaskGenerator>(std::move(progress));
}

TRefPtr<TShadow> TShowProducerServices::MakeShadow(TImage* picture, const String& name, const TShadowParams& params,
                                                   double blurScale, TFileAccessor* accessor) {
  if (picture) return TKivShadow::CreateForImage(picture, name, params, static_cast<float>(blurScale), accessor);
  return TKivShadow::AssignScaled(params, accessor);
}

void InstallShowProducers() {
  // This call also sets the label hook, which stays in force. The service object it installs is
  // replaced by the next line; in the reverse order the shadow, mask and button factories would
  // answer nil.
  InstallShowTextServices();
  SetSlideHostServices(MakeRef<TShowProducerServices>());
}
