// Boxes with soft edges: a plain opaque white texture handed with the box to
// the screen's antialiased-quad routine, which widens each chosen edge by a
// fringe one screen pixel wide (scaled for the corner's depth) fading to
// transparent. The box's colour comes from its four corner colours (and
// from the fill kernel the draw manager may have set).
#pragma once

#include "imaging/SysBitmap.h"
#include "render3d/draw/DrawManager3D3.h"

// The antialiaser's bitmap as a texture; refilled from it whenever the
// device texture is made again (after a lost device too).
class TBoxAntiTexture : public TCustomTexture {
 public:
  using TCustomTexture::TCustomTexture;
  TSysBitmap* Bitmap = nullptr;  // not owned
  void FillBits(TSysBitmap* bitmap) override;
};

class TBoxAntialiaser : public IBoxAntialiaser {
 public:
  static constexpr int32_t TextureSize = 256;

  // Makes the white bitmap and its texture, and the device texture at once.
  explicit TBoxAntialiaser(T3DScreen* screen);

  T3DScreen* Screen = nullptr;  // not owned
  TRefPtr<TSysBitmap> Bitmap;
  TRefPtr<TBoxAntiTexture> Texture;

  void DrawBox(const T3DPoint& origin, const T3DPoint& projection, const T3DPoint& axisX, const T3DPoint& axisY,
               uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, uint8_t edgeFlags) override;

 protected:
  void Cleanup() override;
};
