/*
 * Recycles render targets by moving a single reference back and forth. Acquire hands the reference
 * held by FreeList to the caller and sets Pool; when the caller's last reference goes, the
 * texture's Cleanup revives it and Release puts it back in FreeList. Lent holds plain pointers
 * without references, so a pool that is destroyed first can still clear Pool in them.
 */
#include "render3d/draw/Dev3DRTPool.h"

#include <algorithm>

// Doubles from 1, so 600 gives 1024 and 512 stays 512. The stop at 2^30 keeps the shift from
// overflowing; larger values also give 2^30.
int32_t RoundUpToPowerOfTwo(int32_t value) {
  if (value <= 0) return 0;
  int32_t r = 1;
  while (r < value && r < (1 << 30)) r <<= 1;
  return r;
}

T3DTextureKind RenderTargetKind(bool premultiplied, bool highPrecision, bool alternate) {
  if (highPrecision) return tkRenderTarget64;
  if (!premultiplied) return tkRenderTarget;
  return alternate ? tkRenderTargetPremulAlt : tkRenderTargetPremul;
}

TRenderTargetTexture::TRenderTargetTexture(T3DScreen* screen, const TSize& size, bool premultiplied,
                                           bool highPrecision, bool alternate)
    : TCustomTexture(screen) {
  // Nothing is ever uploaded into a render target.
  ContentsValid = true;
  SetSize(size);
  Format = RenderTargetKind(premultiplied, highPrecision, alternate);
  SetPremultiplied(premultiplied);
}

void TRenderTargetTexture::Cleanup() {
  if (TRenderTargetManager* pool = Pool) {
    // Lent out: the pool takes it back alive, device texture and all. The
    // pool's reference keeps the object (Destroy sees the count above 0).
    TRefObject::AddRef(this);
    pool->Release(this);
    return;
  }
  TCustomTexture::Cleanup();
}

TRenderTargetManager::TRenderTargetManager(bool premultiplied, bool highPrecision, bool alternate)
    : Premultiplied(premultiplied), HighPrecision(highPrecision), Alternate(alternate) {}

void TRenderTargetManager::SetSize(int32_t width, int32_t height) {
  const TSize s{RoundUpToPowerOfTwo(width), RoundUpToPowerOfTwo(height)};
  // Compared after rounding: 1000 x 700 and 1024 x 768 both mean 1024 x 1024, so the free textures
  // stay.
  if (s.Width != Size.Width || s.Height != Size.Height) Clear();
  Size = s;
}

TRefPtr<TRenderTargetTexture> TRenderTargetManager::Acquire(T3DScreen* screen) {
  TRefPtr<TRenderTargetTexture> t;
  if (!FreeList.empty()) {
    t = TRefPtr<TRenderTargetTexture>::Adopt(FreeList.back());
    FreeList.pop_back();
  } else {
    t = MakeRef<TRenderTargetTexture>(screen, Size, Premultiplied, HighPrecision, Alternate);
  }
  t->Pool = this;
  Lent.push_back(t.get());
  t->GetDeviceTexture();
  return t;
}

void TRenderTargetManager::Release(TRenderTargetTexture* texture) {
  if (!texture) return;
  // Cleared before the texture is stored, so that a later Clear frees it for good instead of
  // sending it back here.
  texture->Pool = nullptr;
  std::erase(Lent, texture);
  FreeList.push_back(texture);
}

void TRenderTargetManager::Clear() {
  std::vector<TRenderTargetTexture*> list;
  list.swap(FreeList);
  for (TRenderTargetTexture* t : list) TRefObject::Release(t);
}

void TRenderTargetManager::Cleanup() {
  for (TRenderTargetTexture* t : Lent) t->Pool = nullptr;
  Lent.clear();
  Clear();
  TRefObject::Cleanup();
}
