// The texture source of the encoder role's draw managers: the tiled texture
// of each image a slide or the overlay draws, made once per image, level,
// cell grid and alpha form, and kept with the image's bitmap store (a tag)
// so that every handle over the same store finds it and it goes with the
// store. Without a texture source the draw manager draws no picture at all.
#pragma once

#include "render3d/draw/DrawManager3D3.h"

class TEncoderTextureSource : public TTextureSource {
 public:
  explicit TEncoderTextureSource(T3DScreen* screen);

  TRefPtr<TTextureManager6> Manager;

  TMultiTexture6* GetTexture(TImage* image, const TTextureKey& key) override;

 protected:
  void Cleanup() override;
};

// Makes every draw manager made from now on use an encoder texture source,
// unless another factory is installed already. Returns whether it did.
bool InstallEncoderTextureSource();
