/*
 * Draws a box as a white texture stretched over its two axes, tinted by the corner colours. The
 * constructor prepares bitmap and texture once; DrawBox turns origin and axes into a frame
 * measured in texels, has the screen lay out the antialiased grid in it, then draws that grid.
 */
#include "effects3d/Dev3DBoxExt2.h"

#include "imaging/tqPixelFormat.h"

namespace {

constexpr TFColorA OpaqueWhite = 0xFFFFFFFFu;
// Every fringe side is drawn; a side without a soft edge was laid out with
// no fringe width.
constexpr uint32_t AllFringes = 15;

}  // namespace

void TBoxAntiTexture::FillBits(TSysBitmap* bitmap) {
  if (!bitmap || !Bitmap) return;
  bitmap->CopyRect(TRect{0, 0, Bitmap->Width, Bitmap->Height}, Bitmap, TPoint{0, 0}, pmNoPremultiply);
}

TBoxAntialiaser::TBoxAntialiaser(T3DScreen* screen) : Screen(screen) {
  Bitmap = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(TextureSize, TextureSize, pfA8R8G8B8()));
  if (Bitmap) Bitmap->FillRect(TRect{0, 0, TextureSize, TextureSize}, OpaqueWhite);
  Texture = MakeRef<TBoxAntiTexture>(screen);
  Texture->SetSize(TSize{TextureSize, TextureSize});
  // Must be set before GetDeviceTexture: FillBits copies nothing while Bitmap is null.
  Texture->Bitmap = Bitmap.get();
  Texture->GetDeviceTexture();
}

void TBoxAntialiaser::DrawBox(const T3DPoint& origin, const T3DPoint& projection, const T3DPoint& axisX,
                              const T3DPoint& axisY, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                              uint8_t edgeFlags) {
  if (!Screen || !Screen->IsReady() || !Texture) return;
  // One texel spans a 256th of each axis: the whole texture spans the box.
  const float k = 1.0f / TextureSize;
  // An axis 512 long gives a step of 2 per texel, and 256 texels reach its end again.
  const T3DPoint ax{axisX.X * k, axisX.Y * k, axisX.Z * k}, ay{axisY.X * k, axisY.Y * k, axisY.Z * k};
  const T3DPoint n{ax.Y * ay.Z - ax.Z * ay.Y, ax.Z * ay.X - ax.X * ay.Z, ax.X * ay.Y - ax.Y * ay.X};
  TFloatFrame3D frame;
  // If no frame can be initialised, the raw vectors go in as they are and the box is still handed
  // on.
  if (!InitFloatFrame3D(frame, origin, ax, ay, n)) {
    frame.Origin = origin, frame.AxisU = ax, frame.AxisV = ay, frame.AxisW = n;
  }
  TAntialiasGrid grid;
  uint32_t flags = edgeFlags & 15u;
  Screen->ComputeAntialiasedQuad(grid, frame, TFloatPoint{0, 0}, projection,
                                 TFloatRect{0, 0, static_cast<float>(TextureSize), static_cast<float>(TextureSize)},
                                 flags);
  TCustomTexture* layers[1] = {Texture.get()};
  Screen->DrawAntialiasedQuad(layers, 1, grid, c1, c2, c3, c4, AllFringes);
}

void TBoxAntialiaser::Cleanup() {
  // The texture goes first because it holds a plain pointer to the bitmap.
  Texture.reset();
  Bitmap.reset();
  Screen = nullptr;
  IBoxAntialiaser::Cleanup();
}
