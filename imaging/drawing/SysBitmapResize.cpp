/*
 * Resamples a rectangle of a 32-bit bitmap into a rectangle of a 32-bit or 24-bit one by bilinear
 * interpolation. Each call first builds one map for the columns and one for the rows, clipped to
 * the destination. Every destination pixel is then mixed horizontally on two source rows and
 * vertically between the two results. The finished pixel goes to a writer passed in by the public
 * function, which replaces, substitutes or blends. A null bitmap, a wrong pixel size or an empty
 * axis leaves the destination untouched.
 */
#include "imaging/drawing/SysBitmapResize.h"

#include <algorithm>
#include <cmath>

using SysBitmapResize::TMap;
using SysBitmapResize::TWeightMapEntry;

namespace {

// round(frac(x) * 65536 - 0.5), ties to even.
int32_t WeightOf(double x) {
  const double f = x - std::trunc(x);
  // Subtracting 0.5 keeps the weight at 65535 or below even when the fraction is just under 1; a
  // fraction of 0 gives -0.5, which rounds to 0.
  return static_cast<int32_t>(std::nearbyint(f * 65536.0 - 0.5));
}

inline uint32_t MixChannels(uint32_t a, uint32_t b, int32_t w) {
  // Per channel a + (b - a) * w div 65536, truncating toward zero; the
  // product fits 32 bits (255 * 65535).
  uint32_t r = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int32_t ca = static_cast<int32_t>((a >> shift) & 0xFF), cb = static_cast<int32_t>((b >> shift) & 0xFF);
    // Truncation makes the order of a and b matter: at weight 32768, 0 to 255 gives 127 but 255 to
    // 0 gives 128.
    const int32_t v = ca + ((cb - ca) * w) / 65536;
    r |= static_cast<uint32_t>(v & 0xFF) << shift;
  }
  return r;
}

// The destination columns (or rows) i0..i1 of a rectangle side with their
// source indices; false when nothing is drawn.
struct TAxis {
  int32_t First = 0;  // first index i of the rectangle
  int32_t Last = -1;
  TMap Map;
};

// The ends of both ranges coincide: the first destination index samples SrcStart and the last
// SrcEnd - 1. With 5 destination pixels over source 0..2, index 1 lies at x = 1 * 0.25 * 2 = 0.5,
// so it mixes pixels 0 and 1 with weight 32768.
bool BuildAxis(TAxis& A, int32_t DstStart, int32_t DstLength, int32_t DstLimit, int32_t SrcStart, int32_t SrcEnd,
               int32_t SrcLimit) {
  const int32_t n = DstLength - 1;
  // A side of one pixel has no step to divide by; it samples SrcStart.
  const double k = n >= 1 ? 1.0 / n : 0.0;
  const int32_t maxIndex = std::min(SrcLimit, SrcEnd) - 1;
  if (maxIndex < 0 || n < 0 || SrcEnd <= SrcStart) return false;
  // Indices count from the unclipped rectangle, so clipping does not change the scale: a start of
  // -3 begins at index 3.
  A.First = std::max(-DstStart, 0);
  A.Last = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(DstLimit) - DstStart - 1, n));
  if (A.Last < A.First) return false;
  A.Map.resize(static_cast<size_t>(A.Last - A.First + 1));
  const double span = static_cast<double>(SrcEnd) - SrcStart - 1;
  for (int32_t i = A.First; i <= A.Last; ++i) {
    const double x = i * k * span;
    TWeightMapEntry& e = A.Map[static_cast<size_t>(i - A.First)];
    e.Index0 = static_cast<int32_t>(std::clamp<int64_t>(SrcStart + static_cast<int64_t>(std::trunc(x)), 0, maxIndex));
    // On the last source pixel both indices are equal, so the weight has no effect.
    e.Index1 = std::min(e.Index0 + 1, maxIndex);
    e.Weight = WeightOf(x);
  }
  return true;
}

template <class Write>
void Resize(TSysBitmap* Dst, TSysBitmap* Src, const TRect& DstRect, const TRect& SrcRect, int32_t DstBytes,
            Write&& write) {
  if (!Dst || !Src || Src->BytesPerPixel() != 4 || Dst->BytesPerPixel() != DstBytes) return;
  TAxis cols, rows;
  if (!BuildAxis(cols, DstRect.Left, DstRect.Width(), Dst->Width, SrcRect.Left, SrcRect.Right, Src->Width)) return;
  if (!BuildAxis(rows, DstRect.Top, DstRect.Height(), Dst->Height, SrcRect.Top, SrcRect.Bottom, Src->Height)) return;
  for (int32_t j = rows.First; j <= rows.Last; ++j) {
    const TWeightMapEntry& r = rows.Map[static_cast<size_t>(j - rows.First)];
    const uint32_t* row0 = Src->Row32(r.Index0);
    const uint32_t* row1 = Src->Row32(r.Index1);
    const int32_t y = DstRect.Top + j;
    for (int32_t i = cols.First; i <= cols.Last; ++i) {
      const TWeightMapEntry& c = cols.Map[static_cast<size_t>(i - cols.First)];
      const uint32_t a = LerpPixel32(row0, c), b = LerpPixel32(row1, c);
      write(y, DstRect.Left + i, MixChannels(a, b, r.Weight));
    }
  }
}

}  // namespace

uint32_t LerpPixel32(const uint32_t* Row, const TWeightMapEntry& Entry) {
  return MixChannels(Row[Entry.Index0], Row[Entry.Index1], Entry.Weight);
}

void BlendPixel24(TFColor& Pixel, TFColorA Color) {
  const int32_t a = AlphaOf(Color);
  Pixel.B = static_cast<uint8_t>(Pixel.B + (BlueOf(Color) - Pixel.B) * a / 256);
  Pixel.G = static_cast<uint8_t>(Pixel.G + (GreenOf(Color) - Pixel.G) * a / 256);
  Pixel.R = static_cast<uint8_t>(Pixel.R + (RedOf(Color) - Pixel.R) * a / 256);
}

// Colour is mixed without regard to alpha, so the colour stored under transparent source pixels
// reaches partly transparent results.
void ResizeWeightMap32(TSysBitmap* Dst, TSysBitmap* Src, const TRect& DstRect, const TRect& SrcRect,
                       TFColorA TransparentColor) {
  Resize(Dst, Src, DstRect, SrcRect, 4,
         [&](int32_t y, int32_t x, uint32_t c) { Dst->Row32(y)[x] = AlphaOf(c) == 0 ? TransparentColor : c; });
}

void ResizeWeightMap32To24(TSysBitmap* Dst, TSysBitmap* Src, const TRect& DstRect, const TRect& SrcRect) {
  Resize(Dst, Src, DstRect, SrcRect, 3, [&](int32_t y, int32_t x, uint32_t c) {
    TFColor& p = Dst->Row24(y)[x];
    // Blending divides by 256, so alpha 255 would turn 0 towards 255 into only 254; opaque results
    // are therefore copied.
    if (AlphaOf(c) == 255)
      p = FColorAToFColor(c);
    else
      BlendPixel24(p, c);
  });
}
