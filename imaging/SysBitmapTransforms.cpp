/*
 * Rotates, halves and resamples bitmaps, tests one for opacity and derives alpha from colour.
 * Rotation and halving are templates on the bytes per pixel, which the public functions fix at 3
 * or 4 without checking the bitmap's depth, so the caller must pick the matching one. The
 * transforms ask for progress as they go, on the source where there are two bitmaps, and a stop
 * leaves the result partly done.
 */
#include "imaging/SysBitmapTransforms.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

template <int Bytes>
inline uint8_t* Pix(TSysBitmap* B, int32_t X, int32_t Y) {
  return B->Rows[static_cast<size_t>(Y)] + static_cast<ptrdiff_t>(X) * Bytes;
}

template <int Bytes>
inline void SwapPixels(uint8_t* a, uint8_t* b) {
  uint8_t t[Bytes];
  std::memcpy(t, a, Bytes);
  std::memcpy(a, b, Bytes);
  std::memcpy(b, t, Bytes);
}

template <int Bytes>
void Rotate180(TSysBitmap* B) {
  // Without a column there is nothing to turn; the middle-row bound below
  // would otherwise reach the pixel before the row.
  if (!B || B->Height < 1 || B->Width < 1) return;
  const float step = 2.0f / static_cast<float>(B->Height);
  float p = 0;
  for (int32_t top = 0, bottom = B->Height - 1; top <= bottom; ++top, --bottom) {
    if (!B->DoProgress(p)) break;
    // The middle row of an odd height mirrors onto itself: only half of it.
    const int32_t last = top == bottom ? (B->Width - 1) / 2 : B->Width - 1;
    // In a 5 x 3 bitmap, rows 0 and 2 are exchanged across all five columns, then row 1 only for x
    // = 0 to 2. Going further would swap its pixels back.
    for (int32_t x = 0; x <= last; ++x) SwapPixels<Bytes>(Pix<Bytes>(B, x, top), Pix<Bytes>(B, B->Width - 1 - x, bottom));
    p += step;
  }
  B->DoProgress(1.0f);
}

template <int Bytes>
void RotateQuarter(TSysBitmap* Src, TSysBitmap* Dst, bool Clockwise) {
  if (!Src || !Dst || Dst->Width != Src->Height || Dst->Height != Src->Width) return;
  const float step = Src->Height ? 1.0f / static_cast<float>(Src->Height) : 0.0f;
  float p = 0;
  for (int32_t c = 0; c < Src->Height; ++c) {
    if (!Src->DoProgress(p)) break;
    const int32_t row = Clockwise ? Src->Height - 1 - c : c;
    // Each source row becomes destination column c. Clockwise, column 0 takes the bottom row, its
    // left pixel at the top; counterclockwise, it takes the top row, its left pixel at the bottom.
    // The bitmaps must not share pixels, as writes would destroy unread ones.
    for (int32_t x = 0; x < Src->Width; ++x)
      std::memcpy(Pix<Bytes>(Dst, c, Clockwise ? x : Src->Width - 1 - x), Pix<Bytes>(Src, x, row), Bytes);
    p += step;
  }
  Src->DoProgress(1.0f);
}

// The 1-2-1 blur of the nine pixels around (x, y).
template <int Bytes>
void BlurPixel(TSysBitmap* S, int32_t x, int32_t y, uint8_t* out) {
  const uint8_t* r0 = Pix<Bytes>(S, x - 1, y - 1);
  const uint8_t* r1 = Pix<Bytes>(S, x - 1, y);
  const uint8_t* r2 = Pix<Bytes>(S, x - 1, y + 1);
  for (int c = 0; c < Bytes; ++c) {
    // The weights add up to 16, so the shift by 4 divides by their sum, rounding down, and the
    // result can't exceed 255. All nine pixels must lie inside the bitmap.
    const uint32_t s = r0[c] + 2u * r0[Bytes + c] + r0[2 * Bytes + c] + 2u * r1[c] + 4u * r1[Bytes + c] +
                       2u * r1[2 * Bytes + c] + r2[c] + 2u * r2[Bytes + c] + r2[2 * Bytes + c];
    out[c] = static_cast<uint8_t>(s >> 4);
  }
}

template <int Bytes>
inline const uint8_t* GetPixelClamped(TSysBitmap* S, int32_t x, int32_t y) {
  x = std::clamp(x, 0, S->Width - 1);
  y = std::clamp(y, 0, S->Height - 1);
  return Pix<Bytes>(S, x, y);
}

// The same blur with each coordinate limited to the bitmap: 1-2-1 sums of
// the three rows, combined 1-2-1.
template <int Bytes>
void BlurPixelClamped(TSysBitmap* S, int32_t x, int32_t y, uint8_t* out) {
  // Limited coordinates give edge pixels the weight of their missing neighbours: at (0, 0) the
  // corner counts 3 of 4 across and 3 of 4 down, so 9 of 16 in all.
  uint32_t rows[3][Bytes];
  for (int dy = -1; dy <= 1; ++dy) {
    const uint8_t* a = GetPixelClamped<Bytes>(S, x - 1, y + dy);
    const uint8_t* b = GetPixelClamped<Bytes>(S, x, y + dy);
    const uint8_t* c = GetPixelClamped<Bytes>(S, x + 1, y + dy);
    for (int k = 0; k < Bytes; ++k) rows[dy + 1][k] = a[k] + 2u * b[k] + c[k];
  }
  for (int k = 0; k < Bytes; ++k) out[k] = static_cast<uint8_t>((rows[0][k] + 2 * rows[1][k] + rows[2][k]) >> 4);
}

template <int Bytes>
void Halve(TSysBitmap* Src, TSysBitmap* Dst) {
  if (!Src || !Dst || Src->Width < 1 || Src->Height < 1) return;
  // Columns below w and rows below h have a full pair of source pixels. For x from 1 to w - 1 the
  // blur reads columns 2x - 1 to 2x + 1, at most 2w - 1, so the unclamped form stays in range. The
  // later loops fill the borders and whatever Dst has beyond, with clamping.
  const int32_t w = std::min(Src->Width / 2, Dst->Width), h = std::min(Src->Height / 2, Dst->Height);
  const float step = (h + Dst->Height) > 0 ? 1.0f / static_cast<float>(h + Dst->Height) : 0.0f;
  float p = 0;
  auto progress = [&]() {
    const bool go = Src->DoProgress(p);
    p += step;
    return go;
  };
  for (int32_t y = 1; y < h; ++y) {
    if (!progress()) return;
    for (int32_t x = 1; x < w; ++x) BlurPixel<Bytes>(Src, 2 * x, 2 * y, Pix<Bytes>(Dst, x, y));
  }
  if (h > 0)
    for (int32_t x = 0; x < w; ++x) BlurPixelClamped<Bytes>(Src, 2 * x, 0, Pix<Bytes>(Dst, x, 0));
  if (!progress()) return;
  if (w > 0)
    for (int32_t y = 1; y < h; ++y) BlurPixelClamped<Bytes>(Src, 0, 2 * y, Pix<Bytes>(Dst, 0, y));
  for (int32_t y = 0; y < h; ++y) {
    if (!progress()) return;
    for (int32_t x = w; x < Dst->Width; ++x) BlurPixelClamped<Bytes>(Src, 2 * x, 2 * y, Pix<Bytes>(Dst, x, y));
  }
  for (int32_t y = h; y < Dst->Height; ++y) {
    if (!progress()) return;
    for (int32_t x = 0; x < Dst->Width; ++x) BlurPixelClamped<Bytes>(Src, 2 * x, 2 * y, Pix<Bytes>(Dst, x, y));
  }
  Src->DoProgress(1.0f);
}

}  // namespace

void Rotate180x24(TSysBitmap* B) { Rotate180<3>(B); }
void Rotate180x32(TSysBitmap* B) { Rotate180<4>(B); }
void RotateCW24(TSysBitmap* Src, TSysBitmap* Dst) { RotateQuarter<3>(Src, Dst, true); }
void RotateCW32(TSysBitmap* Src, TSysBitmap* Dst) { RotateQuarter<4>(Src, Dst, true); }
void RotateCCW24(TSysBitmap* Src, TSysBitmap* Dst) { RotateQuarter<3>(Src, Dst, false); }
void RotateCCW32(TSysBitmap* Src, TSysBitmap* Dst) { RotateQuarter<4>(Src, Dst, false); }
void HalveBitmap24(TSysBitmap* Src, TSysBitmap* Dst) { Halve<3>(Src, Dst); }
void HalveBitmap32(TSysBitmap* Src, TSysBitmap* Dst) { Halve<4>(Src, Dst); }

void ResizeNearest32(TSysBitmap* Src, TSysBitmap* Dst) {
  if (!Src || !Dst || Dst->Width < 1 || Dst->Height < 1 || Src->Width < 1 || Src->Height < 1) return;
  // 64-bit steps: the same positions as 16.16 arithmetic, without its limit
  // on the source's sides.
  const int64_t stepX = (static_cast<int64_t>(Src->Width) << 16) / Dst->Width;
  // The step is rounded down, so the last position can't pass the source's end. Across, 5 pixels
  // to 3 give a step of 327680 / 3 = 109226 and columns 0, 1 and 3.
  const int64_t stepY = (static_cast<int64_t>(Src->Height) << 16) / Dst->Height;
  const float step = 1.0f / static_cast<float>(Dst->Height);
  float p = 0;
  int64_t sy = 0;
  for (int32_t y = 0; y < Dst->Height; ++y, sy += stepY) {
    if (!Src->DoProgress(p)) return;
    const uint32_t* s = Src->Row32(static_cast<int32_t>(sy >> 16));
    uint32_t* d = Dst->Row32(y);
    int64_t sx = 0;
    for (int32_t x = 0; x < Dst->Width; ++x, sx += stepX) std::memcpy(d + x, s + (sx >> 16), 4);
    p += step;
  }
}

bool IsOpaqueBitmap(TBitmap* B) {
  if (!B) return false;
  if (!B->PixelFormat || !B->PixelFormat->HasAlpha) return true;
  TPixelConverter* conv = GetConverter(pfA8(), B->PixelFormat);
  if (!conv) return true;
  const int32_t bpp = B->BytesPerPixel();
  std::vector<uint8_t> row(static_cast<size_t>(B->Width) * bpp), alpha(static_cast<size_t>(B->Width));
  for (int32_t y = 0; y < B->Height; ++y) {
    // ReadPixels returns bytes, hence the division. Pixels it doesn't deliver aren't tested and so
    // don't make the bitmap count as transparent.
    const int32_t got = B->ReadPixels(row.data(), static_cast<int32_t>(row.size()), 0, 0, y, B->Width) / bpp;
    conv->ConvertPixels(alpha.data(), row.data(), got);
    for (int32_t x = 0; x < got; ++x)
      if (alpha[static_cast<size_t>(x)] != 255) return false;
  }
  return true;
}

void AlphaFromColor32(TSysBitmap* B) {
  if (!B || B->BytesPerPixel() != 4) return;
  const float step = B->Height ? 1.0f / static_cast<float>(B->Height) : 0.0f;
  float p = 0;
  for (int32_t y = 0; y < B->Height; ++y) {
    if (!B->DoProgress(p)) return;
    uint8_t* px = B->Row8(y);
    for (int32_t x = 0; x < B->Width; ++x, px += 4) {
      const int32_t b = px[0], g = px[1], r = px[2];
      px[3] = static_cast<uint8_t>(std::max({b, g, r}));
      const int32_t d1 = std::abs(b - g), d2 = std::abs(g - r);
      // Two zero differences mean all three channels are equal. Such a grey becomes white with its
      // brightness as alpha: 100, 100, 100 turns into white at alpha 100.
      if (d1 + d2 == 0) {
        px[0] = px[1] = px[2] = 255;
        continue;
      }
      const int32_t d3 = std::abs(r - b);
      // k / 255^3 is the share of the way to white, smaller the more the channels differ. Blue
      // 100, green 100, red 150 gives 255 * 205 * 205, about 0.646, and so 200, 200, 217 at alpha
      // 150. Pure red has k = 0 and keeps its colour.
      const uint64_t k = static_cast<uint64_t>(255 - d1) * (255 - d2) * (255 - d3);
      for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(px[c] + ((255 - px[c]) * k) / 16581375);
    }
    p += step;
  }
  B->DoProgress(1.0f);
}
