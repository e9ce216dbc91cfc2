// Scratch render targets for passes drawn many times per frame: a pool of
// textures of one power-of-two size and format. A lent texture whose last
// reference goes comes back to its pool with its device texture kept.
#pragma once

#include <cstdint>
#include <vector>

#include "render3d/screen/Dev3DApp2.h"

class TRenderTargetManager;

class TRenderTargetTexture : public TCustomTexture {
 public:
  TRenderTargetTexture(T3DScreen* screen, const TSize& size, bool premultiplied, bool highPrecision, bool alternate);

  TRenderTargetManager* Pool = nullptr;  // the pool it is lent from; nil in the pool

  void FillBits(TSysBitmap*) override {}

 protected:
  void Cleanup() override;
};

// The texture kind of pooled targets.
T3DTextureKind RenderTargetKind(bool premultiplied, bool highPrecision, bool alternate);
// The power of two at or above a size; 0 stays 0.
int32_t RoundUpToPowerOfTwo(int32_t value);

class TRenderTargetManager : public TRefObject {
 public:
  TRenderTargetManager(bool premultiplied, bool highPrecision, bool alternate);

  std::vector<TRenderTargetTexture*> FreeList;  // each entry holds one reference
  // Textures lent out and not yet back: a pool that goes first detaches
  // them, so that they are freed normally instead of returning to it.
  std::vector<TRenderTargetTexture*> Lent;
  TSize Size{0, 0};
  bool Premultiplied = false, HighPrecision = false, Alternate = false;

  void SetSize(int32_t width, int32_t height);
  // The texture returned last, or a new one of Size; its device texture is
  // made at once. The caller holds the reference it gets.
  TRefPtr<TRenderTargetTexture> Acquire(T3DScreen* screen);
  // Takes the caller's reference into the pool; nil is ignored.
  void Release(TRenderTargetTexture* texture);
  void Clear();

 protected:
  void Cleanup() override;
};
