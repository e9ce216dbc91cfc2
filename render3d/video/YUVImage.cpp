#include "render3d/video/YUVImage.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/log/tqLog.h"
#include "media/tqYUVPlanes.h"

int32_t PaddedPlaneSize(int32_t n) {
  if (n <= 0) return 0;
  int64_t p = 1;
  while (p < n) p <<= 1;
  return static_cast<int32_t>(std::min<int64_t>(p, static_cast<int64_t>(n) + 8));
}

// ---- TYUVLockTexture ----

TYUVLockTexture::TYUVLockTexture(T3DScreen* screen, int32_t width, int32_t height, T3DTextureKind kind)
    : TCustomTexture(screen) {
  ContentsValid = true;
  SetSize(TSize{width, height});
  SetFormat(kind);
}

void TYUVLockTexture::SetChromaAllocation(int32_t lumaAllocWidth, int32_t lumaAllocHeight) {
  ReleaseDeviceObjects();
  // No luma texture (an empty picture side): no chroma texture either.
  AllocWidth = lumaAllocWidth > 0 && lumaAllocHeight > 0 ? std::max(1, lumaAllocWidth / 2) : 0;
  AllocHeight = lumaAllocWidth > 0 && lumaAllocHeight > 0 ? std::max(1, lumaAllocHeight / 2) : 0;
  InvAllocWidth = AllocWidth > 0 ? 1.0 / AllocWidth : 0;
  InvAllocHeight = AllocHeight > 0 ? 1.0 / AllocHeight : 0;
}

T3DTexture* TYUVLockTexture::GetDeviceTexture() {
  if (!Owner) return TCustomTexture::GetDeviceTexture();
  TMonitorLock lock(*Owner);
  return TCustomTexture::GetDeviceTexture();
}

void TYUVLockTexture::ReleaseDeviceObjects() {
  if (!Owner) {
    TCustomTexture::ReleaseDeviceObjects();
    return;
  }
  TMonitorLock lock(*Owner);
  TCustomTexture::ReleaseDeviceObjects();
}

// ---- T3DYUV ----

T3DYUV::T3DYUV(T3DScreen* screen, int32_t width, int32_t height, bool rgba, bool sixteenBit)
    : TYUVImage(width, height), RGBA(rgba), SixteenBit(sixteenBit) {
  PaddedWidth = PaddedPlaneSize(width);
  PaddedHeight = PaddedPlaneSize(height);
  T3DEngine* engine = Get3DEngine();
  const int32_t monitor = screen ? screen->MonitorIndex : 0;
  const bool planes = engine && engine->GetEffectLevel(monitor) != 0 && engine->SupportsPlaneTextures(monitor) && !RGBA;
  // A picture side of 1 still has one chroma sample.
  const int32_t cw = width > 0 ? std::max(1, width / 2) : 0, ch = height > 0 ? std::max(1, height / 2) : 0;
  if (planes) {
    if (SixteenBit) {
      YTexture = MakeRef<T16BitTexture>(screen, width, height);
      UTexture = MakeRef<T16BitTexture>(screen, cw, ch);
      VTexture = MakeRef<T16BitTexture>(screen, cw, ch);
    } else {
      YTexture = MakeRef<TVideoTexture>(screen, width, height);
      UTexture = MakeRef<TVideoTexture>(screen, cw, ch);
      VTexture = MakeRef<TVideoTexture>(screen, cw, ch);
    }
    UTexture->SetChromaAllocation(YTexture->AllocWidth, YTexture->AllocHeight);
    VTexture->SetChromaAllocation(YTexture->AllocWidth, YTexture->AllocHeight);
  } else if (RGBA) {
    RGBATexture = MakeRef<TRGBATexture>(screen, width, height);
    IsRGBA = true;
  } else {
    GreyTexture = MakeRef<TGrayScaleTexture>(screen, width, height);
    GreyOnly = true;
    IsGrey = true;
  }
  // Small pictures sit in allocations of at least 32 texels, so a side that
  // is a power of two below that still has texels after it that bilinear
  // sampling reads: the padding reaches into them as well (for larger sides
  // the allocation is the padded rule's power of two).
  if (TYUVLockTexture* first = YTexture ? YTexture.get() : RGBATexture ? RGBATexture.get() : GreyTexture.get()) {
    if (width > 0) PaddedWidth = std::max(PaddedWidth, std::min(first->AllocWidth, width + 8));
    if (height > 0) PaddedHeight = std::max(PaddedHeight, std::min(first->AllocHeight, height + 8));
  }
  for (TYUVLockTexture* t : {YTexture.get(), UTexture.get(), VTexture.get(), RGBATexture.get(), GreyTexture.get()}) {
    if (!t) continue;
    t->Owner = this;
    t->GetDeviceTexture();
  }
}

TYUVLockTexture* T3DYUV::PlaneTexture(int32_t plane) const {
  switch (plane) {
    case YUVPlaneY:
      return YTexture.get();
    case YUVPlaneU:
      return UTexture.get();
    case YUVPlaneV:
      return VTexture.get();
    case YUVPlaneGrey:
      return GreyTexture.get();
    case YUVPlaneRGBA:
      return RGBATexture.get();
    default:
      return nullptr;
  }
}

TSize T3DYUV::LockSize(int32_t plane) const {
  const TYUVLockTexture* t = PlaneTexture(plane);
  if (!t) return TSize{};
  const bool chroma = plane == YUVPlaneU || plane == YUVPlaneV;
  const int32_t w = chroma ? PaddedWidth / 2 : PaddedWidth, h = chroma ? PaddedHeight / 2 : PaddedHeight;
  // Half the padded size of a side 2^k + 1 passes the chroma allocation.
  return TSize{std::min(w, t->AllocWidth), std::min(h, t->AllocHeight)};
}

TSysBitmap* T3DYUV::GetPlane(int32_t plane) {
  TMonitorLock lock(*this);
  TYUVLockTexture* t = PlaneTexture(plane);
  if (!t) return nullptr;
  TLockedPlane& slot = Locked_[plane];
  // One buffer per plane at a time.
  if (slot.Buffer) return nullptr;
  T3DTexture* device = t->GetDeviceTexture();
  if (!device) return nullptr;
  T3DSurface* surface = device->GetSurface(0);
  if (!surface) return nullptr;
  const TSize size = LockSize(plane);
  // In place: the decoder writes the level itself, with no copy at the
  // unlock. That is safe because the frame extractor writes only frames it
  // took from its free list, which nothing draws.
  TSysBitmap* buffer = surface->Lock(TRect{0, 0, size.Width, size.Height}, lfInPlace);
  if (!buffer) return nullptr;
  slot.Buffer = buffer;
  slot.Texture = TRefPtr<T3DTexture>::Share(device);
  slot.Surface = TRefPtr<T3DSurface>::Share(surface);
  ++LockCount;
  return buffer;
}

TSize T3DYUV::PlanePicture(int32_t plane, const TSysBitmap* b) const {
  if (SixteenBit || !b || plane < YUVPlaneY || plane > YUVPlaneV) return TSize{};
  const bool chroma = plane != YUVPlaneY;
  const int32_t w = std::min(chroma ? Width / 2 : Width, b->Width);
  const int32_t h = std::min(chroma ? Height / 2 : Height, b->Height);
  if (w < 1 || h < 1) return TSize{};
  return TSize{w, h};
}

void T3DYUV::PlaneEdgesWritten(int32_t plane) {
  TMonitorLock lock(*this);
  if (plane >= 0 && plane < 5 && Locked_[plane].Buffer) Locked_[plane].EdgesWritten = true;
}

void T3DYUV::PadPlaneEdges(int32_t plane, TSysBitmap* b) const {
  const TSize picture = PlanePicture(plane, b);
  if (picture.Width > 0) PadPlaneBitmap(b, picture.Width, picture.Height);
}

bool T3DYUV::ReleasePlane(int32_t plane, TSysBitmap* bitmap) {
  TMonitorLock lock(*this);
  if (plane < 0 || plane >= 5 || !bitmap) return false;
  TLockedPlane& slot = Locked_[plane];
  if (slot.Buffer != bitmap) return false;
  if (!slot.EdgesWritten) PadPlaneEdges(plane, bitmap);
  // The surface takes its buffer back also when the upload fails (the
  // device objects were released since the lock), so the count always
  // balances and cleanup never waits for a buffer that is gone.
  TSysBitmap* b = bitmap;
  const bool ok = slot.Surface->Unlock(b);
  if (b) TRefObject::Free(b);
  slot = TLockedPlane();
  --LockCount;
  return ok;
}

void T3DYUV::Commit() {
  TMonitorLock lock(*this);
  for (TYUVLockTexture* t : {YTexture.get(), UTexture.get(), VTexture.get(), RGBATexture.get(), GreyTexture.get()})
    if (t) t->Prepare();
}

void T3DYUV::Cleanup() {
  TRefPtr<TYUVLockTexture> textures[5];
  {
    TMonitorLock lock(*this);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(PlaneReturnTimeoutMs);
    while (LockCount > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      WaitTimeout(static_cast<uint32_t>(left.count()));
    }
    if (LockCount > 0) {
      DebugOutput(u"video picture: " + IntToStr(LockCount) + u" plane(s) not handed back after " +
                  IntToStr(static_cast<int32_t>(PlaneReturnTimeoutMs)) +
                  u" ms; the picture is freed without them and their surfaces stay allocated");
      // Deliberately kept: the writer that holds the buffer may still write.
      for (TLockedPlane& slot : Locked_) {
        if (!slot.Buffer) continue;
        slot.Texture.release();
        slot.Surface.release();
        slot.Buffer = nullptr;
      }
      LockCount = 0;
    }
    textures[0] = std::move(YTexture);
    textures[1] = std::move(UTexture);
    textures[2] = std::move(VTexture);
    textures[3] = std::move(RGBATexture);
    textures[4] = std::move(GreyTexture);
    for (auto& t : textures)
      if (t) t->Owner = nullptr;
  }
  // Freed outside the monitor: a texture leaves its screen's list under the
  // screen's lock, which the drawing thread holds while it takes this
  // monitor to release device objects.
  for (auto& t : textures) t.reset();
  TYUVImage::Cleanup();
}
