// Planes of a YUV image as bitmaps, apart from FFmpeg: the planes of a
// TYUVImage while they are held, or a plane set of our own (three "Y8"
// bitmaps), and the packing of a plane set into one RGB bitmap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/SysObj.h"
#include "imaging/SysBitmap.h"
#include "media/tqVideoSource.h"

// The planes of a TYUVImage while they are held, or a temporary plane set.
struct TYUVPlanes {
  TSysBitmap* Planes[3] = {};
  TYUVImage* Image = nullptr;  // the image they are held from; nil for a plane set of our own
  int32_t PlaneCount = 0;  // 3, or 1 for a grey or RGBA image
  int32_t Width = 0, Height = 0;
  bool IsGrey = false;
};

// 5-6-5 grey of the limited-range luma of each byte value.
const uint16_t* GreyLookup();

// The room of an 8-bit plane's bitmap past its picture (width x height at
// the top left) filled as filtered sampling past the edge expects: each
// picture row repeats its last byte to the bitmap's width, and the rows
// below repeat the last picture row, that repeat included.
void PadPlaneBitmap(TSysBitmap* bitmap, int32_t width, int32_t height);
// Copies width x height bytes (rows stride bytes apart) into the bitmap's
// top left and fills the rest as PadPlaneBitmap does, in one pass over the
// rows. stream: rows that start on a 16-byte boundary are stored past the
// cache (plane textures are read by a draw frames later, when the cache has
// long let a large plane go, so storing through it would only fetch every
// line first).
void CopyPlaneRowsPadded(TSysBitmap* bitmap, const uint8_t* source, ptrdiff_t stride, int32_t width, int32_t height,
                         bool stream);
// Copies width x height bytes into plane index of the planes: with the
// image's edge repeat in the same pass when the planes are held from an
// image that repeats and the copy covers its picture (the image is told;
// large planes are stored past the cache), else the bytes alone.
void CopyPlaneRows(const TYUVPlanes& planes, int32_t index, const uint8_t* source, ptrdiff_t stride, int32_t width,
                   int32_t height);

bool LockImagePlanes(TYUVImage* image, TYUVPlanes& planes);
bool UnlockImagePlanes(TYUVImage* image, TYUVPlanes& planes);

// The planes of an image locked for the length of a scope: they go back to
// the image on every path, also when the code writing them raises (an image
// whose plane never comes back cannot be freed).
class TImagePlanesHold {
 public:
  explicit TImagePlanesHold(TYUVImage* image);
  ~TImagePlanesHold() { Unlock(); }
  TImagePlanesHold(const TImagePlanesHold&) = delete;
  TImagePlanesHold& operator=(const TImagePlanesHold&) = delete;

  bool Locked() const { return Image_ != nullptr; }
  // Hands the planes back now; true when every one went back.
  bool Unlock();

  TYUVPlanes Planes;

 private:
  TYUVImage* Image_ = nullptr;
};

// One plane of an image (TYUVImage::GetPlane) for the length of a scope.
class TImagePlaneHold {
 public:
  TImagePlaneHold(TYUVImage* image, int32_t plane);
  ~TImagePlaneHold() { Release(); }
  TImagePlaneHold(const TImagePlaneHold&) = delete;
  TImagePlaneHold& operator=(const TImagePlaneHold&) = delete;

  TSysBitmap* get() const { return Bitmap_; }
  // Hands the plane back now; true when the image took it.
  bool Release();

 private:
  TYUVImage* Image_ = nullptr;
  int32_t Plane_ = 0;
  TSysBitmap* Bitmap_ = nullptr;
};
// Three new "Y8" bitmaps: width x height and two of the rounded-up half size.
void CreatePlaneSet(TYUVPlanes& planes, int32_t width, int32_t height);
void FreePlaneSet(TYUVPlanes& planes);
// Packs Y, U, V (and 255) bytes per pixel; chroma from sample (x / 2, y / 2).
bool PlanesToRGB24(const TYUVPlanes& planes, TSysBitmap* bitmap);
bool PlanesToRGB32(const TYUVPlanes& planes, TSysBitmap* bitmap);
