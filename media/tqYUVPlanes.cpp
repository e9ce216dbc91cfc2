// Planes of a YUV image as bitmaps, apart from FFmpeg: the planes of a
// TYUVImage while they are held, or a plane set of our own, and the packing of
// a plane set into one RGB bitmap.
#include "media/tqYUVPlanes.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/tqPixelFormat.h"
#include "media/tqFloatColorUtils.h"

namespace {

int32_t BitsOf(const TSysBitmap* b) { return b && b->PixelFormat ? b->PixelFormat->BitsPerPixel : 0; }

// One row of a padded plane: n picture bytes from in, then its last byte up
// to total bytes; stream: past the cache where the row allows.
void WritePaddedRow(uint8_t* out, const uint8_t* in, size_t n, size_t total, bool stream) {
#if defined(__SSE2__)
  if (stream && (reinterpret_cast<uintptr_t>(out) & 15) == 0) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    // The block where the picture ends takes its first repeated bytes too;
    // blocks of repeats alone follow, and a tail shorter than a block goes
    // the ordinary way.
    const __m128i edge = _mm_set1_epi8(static_cast<char>(in[n - 1]));
    if (i < n && i + 16 <= total) {
      alignas(16) uint8_t block[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(block), edge);
      std::memcpy(block, in + i, n - i);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), _mm_load_si128(reinterpret_cast<const __m128i*>(block)));
      i += 16;
    }
    for (; i + 16 <= total; i += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), edge);
    if (i < n) {
      std::memcpy(out + i, in + i, n - i);
      i = n;
    }
    if (i < total) std::memset(out + i, in[n - 1], total - i);
    return;
  }
#else
  (void)stream;
#endif
  std::memcpy(out, in, n);
  if (total > n) std::memset(out + n, in[n - 1], total - n);
}

// Planes from this size on are stored past the cache: a smaller one, with
// the few others that circulate with it, may still be cached when it is
// drawn.
constexpr int64_t StreamedPlaneBytes = 256 * 1024;

}  // namespace

void PadPlaneBitmap(TSysBitmap* b, int32_t width, int32_t height) {
  if (!b) return;
  const int32_t w = std::min(width, b->Width), h = std::min(height, b->Height);
  if (w < 1 || h < 1) return;
  const size_t n = static_cast<size_t>(b->Width - w);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b->Row8(y);
    if (n > 0) std::memset(row + w, row[w - 1], n);
  }
  for (int32_t y = h; y < b->Height; ++y) std::memcpy(b->Row8(y), b->Row8(h - 1), static_cast<size_t>(b->Width));
}

void CopyPlaneRowsPadded(TSysBitmap* b, const uint8_t* source, ptrdiff_t stride, int32_t width, int32_t height,
                         bool stream) {
  if (!b || !source) return;
  const int32_t w = std::min(width, b->Width), h = std::min(height, b->Height);
  if (w < 1 || h < 1) return;
  const size_t total = static_cast<size_t>(b->Width);
  // The rows below the picture are made from the last source row again
  // rather than read back from the bitmap, whose stores went past the cache.
  for (int32_t y = 0; y < b->Height; ++y)
    WritePaddedRow(b->Row8(y), source + static_cast<ptrdiff_t>(std::min(y, h - 1)) * stride, static_cast<size_t>(w),
                   total, stream);
#if defined(__SSE2__)
  // Stores past the cache are ordered by nothing else: the plane goes to
  // other threads once it is handed back.
  if (stream) _mm_sfence();
#endif
}

void CopyPlaneRows(const TYUVPlanes& planes, int32_t index, const uint8_t* source, ptrdiff_t stride, int32_t width,
                   int32_t height) {
  TSysBitmap* b = index >= 0 && index < 3 ? planes.Planes[index] : nullptr;
  if (!b || !source || width < 1 || height < 1) return;
  if (planes.Image && BitsOf(b) == 8) {
    const int32_t plane = planes.PlaneCount == 3 ? index : planes.IsGrey ? YUVPlaneGrey : YUVPlaneRGBA;
    const TSize picture = planes.Image->PlanePicture(plane, b);
    if (picture.Width > 0 && picture.Height > 0 && picture.Width <= width && picture.Height <= height) {
      const int64_t bytes = static_cast<int64_t>(b->Width) * b->Height;
      CopyPlaneRowsPadded(b, source, stride, picture.Width, picture.Height, bytes >= StreamedPlaneBytes);
      planes.Image->PlaneEdgesWritten(plane);
      return;
    }
  }
  const int32_t h = std::min(height, b->Height);
  const size_t n = static_cast<size_t>(std::min(width, b->Width)) * static_cast<size_t>(b->BytesPerPixel());
  for (int32_t y = 0; y < h; ++y) std::memcpy(b->Row8(y), source + static_cast<ptrdiff_t>(y) * stride, n);
}

const uint16_t* GreyLookup() {
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(256);
    for (int v = 0; v < 256; ++v) {
      const int y = static_cast<int>(v * 0.8588235294117647 + 16);
      t[static_cast<size_t>(v)] = static_cast<uint16_t>((y * 64 / 256) * 32 + (y * 32 / 256) * 2049);
    }
    return t;
  }();
  return table.data();
}

bool LockImagePlanes(TYUVImage* image, TYUVPlanes& planes) {
  planes = TYUVPlanes();
  if (!image) return false;
  if (image->IsRGBA || image->IsGrey) {
    const int32_t index = image->IsRGBA ? YUVPlaneRGBA : YUVPlaneGrey;
    planes.Planes[0] = image->GetPlane(index);
    if (!planes.Planes[0]) return false;
    planes.PlaneCount = 1;
    planes.IsGrey = !image->IsRGBA;
  } else {
    for (int i = 0; i < 3; ++i) {
      planes.Planes[i] = image->GetPlane(i);
      if (!planes.Planes[i]) {
        for (int j = 0; j < i; ++j) image->ReleasePlane(j, planes.Planes[j]);
        planes = TYUVPlanes();
        return false;
      }
    }
    planes.PlaneCount = 3;
  }
  planes.Width = image->Width;
  planes.Height = image->Height;
  planes.Image = image;
  return true;
}

bool UnlockImagePlanes(TYUVImage* image, TYUVPlanes& planes) {
  if (!image) return false;
  bool ok = planes.PlaneCount > 0;
  if (planes.PlaneCount == 3) {
    for (int i = 0; i < 3; ++i) ok = (planes.Planes[i] && image->ReleasePlane(i, planes.Planes[i])) && ok;
  } else if (planes.PlaneCount == 1) {
    const int32_t index = planes.IsGrey ? YUVPlaneGrey : YUVPlaneRGBA;
    ok = (planes.Planes[0] && image->ReleasePlane(index, planes.Planes[0])) && ok;
  }
  planes = TYUVPlanes();
  return ok;
}

TImagePlanesHold::TImagePlanesHold(TYUVImage* image) {
  if (LockImagePlanes(image, Planes)) Image_ = image;
}

bool TImagePlanesHold::Unlock() {
  if (!Image_) return false;
  return UnlockImagePlanes(std::exchange(Image_, nullptr), Planes);
}

TImagePlaneHold::TImagePlaneHold(TYUVImage* image, int32_t plane) : Plane_(plane) {
  Bitmap_ = image ? image->GetPlane(plane) : nullptr;
  if (Bitmap_) Image_ = image;
}

bool TImagePlaneHold::Release() {
  if (!Image_) return false;
  return std::exchange(Image_, nullptr)->ReleasePlane(Plane_, std::exchange(Bitmap_, nullptr));
}

void CreatePlaneSet(TYUVPlanes& planes, int32_t width, int32_t height) {
  planes = TYUVPlanes();
  const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  planes.Planes[0] = NewSysBitmap(width, height, pfY8());
  planes.Planes[1] = NewSysBitmap(cw, ch, pfY8());
  planes.Planes[2] = NewSysBitmap(cw, ch, pfY8());
  planes.PlaneCount = 3;
  planes.Width = width;
  planes.Height = height;
}

void FreePlaneSet(TYUVPlanes& planes) {
  // By hand: the same record carries planes borrowed from an image
  // (LockImagePlanes), which are never freed, so no holder can sit in it.
  for (TSysBitmap*& p : planes.Planes) {
    TRefObject::Free(p);
    p = nullptr;
  }
  planes = TYUVPlanes();
}

namespace {
bool PlanesToRGB(const TYUVPlanes& planes, TSysBitmap* bitmap, int32_t bits) {
  if (planes.PlaneCount != 3 || !bitmap || BitsOf(bitmap) != bits) return false;
  for (int i = 0; i < 3; ++i)
    if (!planes.Planes[i]) return false;
  const int32_t w = std::min({planes.Width, bitmap->Width, planes.Planes[0]->Width});
  const int32_t h = std::min({planes.Height, bitmap->Height, planes.Planes[0]->Height});
  const int32_t cw = std::min(planes.Planes[1]->Width, planes.Planes[2]->Width);
  const int32_t ch = std::min(planes.Planes[1]->Height, planes.Planes[2]->Height);
  if (cw < 1 || ch < 1) return false;
  const int32_t step = bits / 8;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t cy = std::min(y / 2, ch - 1);
    const uint8_t* yr = planes.Planes[0]->Row8(y);
    const uint8_t* ur = planes.Planes[1]->Row8(cy);
    const uint8_t* vr = planes.Planes[2]->Row8(cy);
    uint8_t* out = bitmap->Row8(y);
    for (int32_t x = 0; x < w; ++x, out += step) {
      const int32_t cx = std::min(x / 2, cw - 1);
      out[0] = yr[x];
      out[1] = ur[cx];
      out[2] = vr[cx];
      if (step == 4) out[3] = 255;
    }
  }
  return true;
}
}  // namespace

bool PlanesToRGB24(const TYUVPlanes& planes, TSysBitmap* bitmap) { return PlanesToRGB(planes, bitmap, 24); }

bool PlanesToRGB32(const TYUVPlanes& planes, TSysBitmap* bitmap) { return PlanesToRGB(planes, bitmap, 32); }
