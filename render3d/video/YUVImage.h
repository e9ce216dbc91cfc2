// A video picture whose planes live in textures of a 3D screen: the decoder
// locks each plane, writes its samples straight into the level-0 surface of
// the device texture and unlocks it; the video kernels sample the planes and
// convert to RGB on the device.
//
// Layouts, chosen once at construction: three plane textures (Y of the image
// size, U and V of half of it, 8 or 16 bits a sample) when the engine holds
// plane textures and RGBA is off; one 32-bit colour texture when RGBA is on;
// one grey texture otherwise.
#pragma once

#include <cstdint>

#include "media/tqVideoSource.h"
#include "render3d/screen/Dev3DApp2.h"

class T3DYUV;

// min(smallest power of two >= n, n + 8): the lock size of a plane side,
// which leaves room for the edge copies that bilinear sampling reads. A
// T3DYUV pads sides below 32 further, up to min(allocation, n + 8), since
// their textures are allocated at 32 at least.
int32_t PaddedPlaneSize(int32_t n);

// A texture that is filled only through plane locks, never from a bitmap.
class TYUVLockTexture : public TCustomTexture {
 public:
  TYUVLockTexture(T3DScreen* screen, int32_t width, int32_t height, T3DTextureKind kind);

  T3DYUV* Owner = nullptr;  // not counted

  // Under the owner's monitor, so that the decoder thread and the drawing
  // thread never make the device texture twice or lose it in between.
  T3DTexture* GetDeviceTexture() override;
  void ReleaseDeviceObjects() override;
  void FillBits(TSysBitmap*) override {}
  // The pixels come from the planes; after a device loss the texture keeps
  // what the device gives until the next frame is written.
  void UpdateContents() override { ContentsValid = true; }
  // Allocates a chroma plane at exactly half of the luma allocation, so that
  // one texture coordinate addresses the same picture point in every plane.
  void SetChromaAllocation(int32_t lumaAllocWidth, int32_t lumaAllocHeight);
};

class TVideoTexture : public TYUVLockTexture {
 public:
  TVideoTexture(T3DScreen* screen, int32_t width, int32_t height) : TYUVLockTexture(screen, width, height, tkAlpha8) {}
};
class T16BitTexture : public TYUVLockTexture {
 public:
  T16BitTexture(T3DScreen* screen, int32_t width, int32_t height)
      : TYUVLockTexture(screen, width, height, tkLuminance16) {}
};
class TRGBATexture : public TYUVLockTexture {
 public:
  TRGBATexture(T3DScreen* screen, int32_t width, int32_t height) : TYUVLockTexture(screen, width, height, tkImage) {}
};
// Kind 5 is a 5-6-5 colour format on the device; the layout is reached only
// on an engine without plane textures.
class TGrayScaleTexture : public TYUVLockTexture {
 public:
  TGrayScaleTexture(T3DScreen* screen, int32_t width, int32_t height)
      : TYUVLockTexture(screen, width, height, tkRGB565) {}
};

class T3DYUV : public TYUVImage {
 public:
  T3DYUV(T3DScreen* screen, int32_t width, int32_t height, bool rgba, bool sixteenBit);

  bool RGBA = false;
  bool GreyOnly = false;
  TRefPtr<TYUVLockTexture> YTexture, UTexture, VTexture, RGBATexture, GreyTexture;
  int32_t LockCount = 0;
  // How long freeing waits for a plane still handed out. A writer holds a
  // plane for the copy of one picture (milliseconds); one that has not given
  // it back after seconds has failed on its way and never will.
  static inline uint32_t PlaneReturnTimeoutMs = 2000;
  int32_t PaddedWidth = 0, PaddedHeight = 0;
  bool SixteenBit = false;

  // The texture of a plane index (0 Y, 1 U, 2 V, 3 grey, 4 RGBA), or nil.
  TYUVLockTexture* PlaneTexture(int32_t plane) const;
  // The locked rectangle's size of a plane (within the texture's allocation).
  TSize LockSize(int32_t plane) const;

  // The level-0 surface of the plane's device texture, locked over the
  // padded rectangle (in place: the bitmap's rows are the level's, holding
  // its last picture, so the image must not be drawn until the plane is
  // released); nil when the plane has no texture or no device texture.
  // Every buffer handed out must go back through ReleasePlane.
  TSysBitmap* GetPlane(int32_t plane) override;
  // Copies the last picture column and row into the padding (unless the
  // writer did, see PlaneEdgesWritten), then uploads.
  // The buffer is taken back whatever the upload gives; true when the
  // upload succeeded.
  bool ReleasePlane(int32_t plane, TSysBitmap* bitmap) override;
  // Every texture's device texture exists and is flushed.
  void Commit() override;
  // The picture part PadPlaneEdges repeats from (8-bit planes 0 to 2), and
  // the mark of a plane whose writer wrote that repeat itself.
  TSize PlanePicture(int32_t plane, const TSysBitmap* bitmap) const override;
  void PlaneEdgesWritten(int32_t plane) override;

  // The repeat of the last column and then the last (padded) row of an
  // 8-bit plane into the rest of the buffer, the corner included (nothing
  // for 16-bit images and for planes 3 and 4).
  void PadPlaneEdges(int32_t plane, TSysBitmap* bitmap) const;

 protected:
  // Waits until every locked plane was handed back, at most
  // PlaneReturnTimeoutMs, then frees the textures. A plane that did not come
  // back is logged and its surface kept (never freed), so that a late writer
  // cannot write into freed memory.
  void Cleanup() override;

 private:
  struct TLockedPlane {
    TSysBitmap* Buffer = nullptr;
    bool EdgesWritten = false;
    TRefPtr<T3DTexture> Texture;  // kept alive while its surface is locked
    TRefPtr<T3DSurface> Surface;
  };
  TLockedPlane Locked_[5];
};
