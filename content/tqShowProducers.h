// The show's producers behind recipe names, as the slide layer's services:
// the text services plus the shadow generator (and the objects' shadows),
// the preset-mask generator, the button producers and the generator of
// buttons from theme parameters. InstallShowProducers is the start-up call; it
// installs the text services first and then replaces the slide layer's
// services with these, so it takes the place of InstallShowTextServices.
#pragma once

#include "content/tqShowTextServices.h"

class TShowProducerServices : public TShowHostServices {
 public:
  TRefPtr<TButtonGenerator> CreateButtonGenerator() override;
  TRefPtr<TButtonProducerHost> CreateButtonProducers(TOpenPictureFunc OpenPicture, TProgressFunc Progress) override;
  // Name, state and width (as Size.Width) of a "Button: " key; the colour
  // shifts are not part of the slide layer's key parts.
  bool ParseButtonKey(const String& Key, TButtonKeyParts& Parts) override;
  TRefPtr<TShadowGenerator> CreateShadowGenerator(TProgressFunc Progress) override;
  TRefPtr<TMaskGenerator> CreateMaskGenerator(TProgressFunc Progress) override;
  // With a picture: the shadow of an image, text or button object (its
  // alpha the shape, the blur scaled by BlurScale); without: the scaled
  // rectangle shadow of a box or video.
  TRefPtr<TShadow> MakeShadow(TImage* Picture, const String& Name, const TShadowParams& Params, double BlurScale,
                              TFileAccessor* Accessor) override;
};

void InstallShowProducers();
