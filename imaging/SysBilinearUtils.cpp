#include "imaging/SysBilinearUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

TRowMixer RowMixer = LerpRows32;

namespace {

inline uint8_t LerpByte(int32_t a, int32_t b, int32_t w) {
  // a + floor((b - a) * w / 256), as the 16-bit two's complement product.
  return static_cast<uint8_t>(a + ((((b - a) & 0xFFFF) * w) >> 8));
}

template <int Bytes>
void LerpSpan(uint8_t* Dst, const uint8_t* Src, const TMap& Map, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i, Dst += Bytes) {
    const TMapEntry e = Map[static_cast<size_t>(i)];
    const uint8_t* a = Src + static_cast<size_t>(e.Index) * Bytes;
    const uint8_t* b = a + Bytes;
    for (int c = 0; c < Bytes; ++c) Dst[c] = LerpByte(a[c], b[c], e.Weight);
  }
}

// The 32-bit lerp span two channels per multiply: a * (256 - w) + b * w fits
// a 16-bit lane, and its floor division by 256 is a + floor((b - a) * w / 256),
// the same value as per channel.
template <>
void LerpSpan<4>(uint8_t* Dst, const uint8_t* Src, const TMap& Map, int32_t Count) {
  constexpr uint32_t m = 0x00FF00FF;
  for (int32_t i = 0; i < Count; ++i, Dst += 4) {
    const TMapEntry e = Map[static_cast<size_t>(i)];
    uint32_t a, b;
    std::memcpy(&a, Src + static_cast<size_t>(e.Index) * 4, 4);
    std::memcpy(&b, Src + static_cast<size_t>(e.Index) * 4 + 4, 4);
    const uint32_t w = e.Weight, v = 256 - w;
    const uint32_t lo = (((a & m) * v + (b & m) * w) >> 8) & m;
    const uint32_t hi = (((a >> 8) & m) * v + ((b >> 8) & m) * w) & ~m;
    const uint32_t out = lo | hi;
    std::memcpy(Dst, &out, 4);
  }
}

template <int Bytes>
void CopySpan(uint8_t* Dst, const uint8_t* Src, const TMap&, int32_t Count) {
  std::memcpy(Dst, Src, static_cast<size_t>(Count) * Bytes);
}

template <int Bytes>
void FillSpan(uint8_t* Dst, const uint8_t* Src, const TMap&, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i, Dst += Bytes) std::memcpy(Dst, Src, Bytes);
}

template <int Bytes>
void ResizeParams(const TBitmapParams& Dst, const TBitmapParams& Src) {
  if (Dst.Width < 1 || Dst.Height < 1 || Src.Width < 1 || Src.Height < 1) return;
  TBilinearParams state;
  if (Src.Height > 1) {
    if (Src.Width == Dst.Width) state.RowSpan = CopySpan<Bytes>;
    else if (Src.Width == 1) state.RowSpan = FillSpan<Bytes>;
    else state.RowSpan = LerpSpan<Bytes>;
    ResizeRowsBilinear(state, Dst, Src);
    return;
  }
  // One source row: resize it once into a temporary row, then spread that.
  std::vector<uint8_t> buffer;
  TBitmapParams row;
  AllocBitmapParams(row, Dst.Width, 1, Src.Bpp, buffer);
  state.RowSpan = LerpSpan<Bytes>;
  ResizeRowsBilinear(state, row, Src);
  state.RowSpan = CopySpan<Bytes>;
  ResizeRowsBilinear(state, Dst, row);
}

std::once_flag UnpremulOnce;
uint32_t UnpremulTable[256];

}  // namespace

void BuildBilinearMap(TMap& Map, int32_t DstW, int32_t SrcW) {
  if (DstW < 1) return;
  if (Map.size() < static_cast<size_t>(DstW)) Map.resize(static_cast<size_t>(DstW));
  const double s = DstW > 1 ? static_cast<double>(SrcW - 1) / static_cast<double>(DstW - 1) : 0.0;
  for (int32_t i = 0; i < DstW; ++i) {
    const double x = i * s;
    const double f = x - std::floor(x);
    Map[static_cast<size_t>(i)] =
        TMapEntry{static_cast<uint32_t>(std::trunc(x)), static_cast<uint16_t>(std::nearbyint(f * 256.0))};
  }
  // The last column lands on the source's last column without reading beyond.
  if (SrcW > 1) Map[static_cast<size_t>(DstW - 1)] = TMapEntry{static_cast<uint32_t>(SrcW - 2), 256};
}

void ResizeRowsBilinear(TBilinearParams& State, const TBitmapParams& Dst, const TBitmapParams& Src) {
  if (Dst.Width < 1 || Dst.Height < 1 || Src.Width < 1 || Src.Height < 1) return;
  const int32_t L = BitsToBytes(Src.Bpp) * Src.Width;
  const size_t scratch = static_cast<size_t>(Src.Width == 1 ? 2 * L : L);
  if (State.Scratch.size() < scratch) State.Scratch.resize(scratch);
  if (State.Map.empty() || State.MapDstWidth != Dst.Width || State.MapSrcWidth != Src.Width) {
    BuildBilinearMap(State.Map, Dst.Width, Src.Width);
    State.MapDstWidth = Dst.Width;
    State.MapSrcWidth = Src.Width;
  }
  const double t = Dst.Height > 1 ? static_cast<double>(Src.Height - 1) / static_cast<double>(Dst.Height - 1) : 0.0;
  for (int32_t y = 0; y < Dst.Height; ++y) {
    uint8_t* d = Dst.Rows[static_cast<size_t>(y)];
    if (y > 0 && Src.Height == 1) {
      State.RowSpan(d, State.Scratch.data(), State.Map, Dst.Width);
      continue;
    }
    const double yy = y * t;
    const int32_t k = static_cast<int32_t>(std::trunc(yy));
    const int32_t w = static_cast<int32_t>(std::nearbyint((yy - std::floor(yy)) * 256.0));
    const uint8_t* base = Src.Rows[static_cast<size_t>(k)];
    if (w <= 0 && Src.Height > 1 && Src.Width > 1) {
      State.RowSpan(d, base, State.Map, Dst.Width);
      continue;
    }
    const uint8_t* next = Src.Rows[static_cast<size_t>(k < Src.Height - 1 ? k + 1 : k)];
    RowMixer(State.Scratch.data(), next, base, L, w);
    State.RowSpan(d, State.Scratch.data(), State.Map, Dst.Width);
  }
}

namespace {

// One pair of channels of LerpRows32: ((w * (q - p)) div 256 + p) and m, the
// division truncating toward zero, for weights 0..256. |w * (q - p)| < 2^32,
// so the value works modulo 2^32: a negative product is biased by 255 before the shift (which
// turns the floor into the truncation), and the mask drops what the wrap
// changed above the two channels.
inline uint32_t MixPair(uint32_t p, uint32_t q, uint32_t w) {
  const uint32_t d = q - p;
  const uint32_t x = w * d + ((static_cast<uint32_t>(static_cast<int32_t>(d) >> 31)) & 255u);
  return ((x >> 8) + p) & 0x00FF00FFu;
}

}  // namespace

void LerpRows32(uint8_t* Dst, const uint8_t* Next, const uint8_t* Base, int32_t ByteCount, int32_t Weight) {
  const uint32_t m = 0x00FF00FF, w = static_cast<uint32_t>(Weight);
  int32_t i = 0;
  for (; i + 4 <= ByteCount; i += 4) {
    uint32_t b, n;
    std::memcpy(&b, Base + i, 4);
    std::memcpy(&n, Next + i, 4);
    const uint32_t word = MixPair(b & m, n & m, w) | (MixPair((b >> 8) & m, (n >> 8) & m, w) << 8);
    std::memcpy(Dst + i, &word, 4);
  }
  for (; i < ByteCount; ++i) Dst[i] = static_cast<uint8_t>(Base[i] + ((Next[i] - Base[i]) * Weight) / 256);
}

void ResizeBitmapParams8(const TBitmapParams& Dst, const TBitmapParams& Src) { ResizeParams<1>(Dst, Src); }
void ResizeBitmapParams24(const TBitmapParams& Dst, const TBitmapParams& Src) { ResizeParams<3>(Dst, Src); }
void ResizeBitmapParams32(const TBitmapParams& Dst, const TBitmapParams& Src) { ResizeParams<4>(Dst, Src); }

void GetSysBitmapParams(TBitmapParams& P, TSysBitmap* Bitmap) {
  P.Width = Bitmap->Width;
  P.Height = Bitmap->Height;
  P.Bpp = Bitmap->PixelFormat ? Bitmap->PixelFormat->BitsPerPixel : 0;
  P.Rows = Bitmap->Rows;
}

namespace {

// Depth and size of a view of Rect clipped to the bitmap; false (a 0 x 0 view
// without rows) when nothing is left.
bool ClipViewRect(TBitmapParams& P, TBitmap* Bitmap, const TRect& Rect, TRect& Clipped) {
  P.Bpp = Bitmap->PixelFormat ? Bitmap->PixelFormat->BitsPerPixel : 0;
  if (!IntersectRect(Clipped, Rect, RectOfSize(Bitmap->GetSize()))) {
    P.Width = P.Height = 0;
    P.Rows.clear();
    return false;
  }
  P.Width = Clipped.Width();
  P.Height = Clipped.Height();
  return true;
}

}  // namespace

void GetSysBitmapRectParams(TBitmapParams& P, TSysBitmap* Bitmap, const TRect& Rect) {
  TRect r;
  if (!ClipViewRect(P, Bitmap, Rect, r)) return;
  if (r.Left == 0 && r.Top == 0) {
    P.Rows = Bitmap->Rows;
    return;
  }
  const ptrdiff_t shift = static_cast<ptrdiff_t>(r.Left) * Bitmap->BytesPerPixel();
  P.Rows.resize(static_cast<size_t>(P.Height));
  for (int32_t i = 0; i < P.Height; ++i)
    P.Rows[static_cast<size_t>(i)] = Bitmap->Rows[static_cast<size_t>(r.Top + i)] + shift;
}

void GetDirectBitmapRectParams(TBitmapParams& P, TDirectBitmap* Bitmap, const TRect& Rect) {
  TRect r;
  if (!ClipViewRect(P, Bitmap, Rect, r)) return;
  P.Rows.resize(static_cast<size_t>(P.Height));
  for (int32_t i = 0; i < P.Height; ++i) P.Rows[static_cast<size_t>(i)] = Bitmap->GetPixelAddress(r.Left, r.Top + i);
}

void GetDirectBitmapParams(TBitmapParams& P, TDirectBitmap* Bitmap) {
  GetDirectBitmapRectParams(P, Bitmap, RectOfSize(Bitmap->GetSize()));
}

bool GetBitmapParams(TBitmapParams& P, TBitmap* Bitmap) {
  if (auto* s = dynamic_cast<TSysBitmap*>(Bitmap)) {
    GetSysBitmapParams(P, s);
    return true;
  }
  if (auto* d = dynamic_cast<TDirectBitmap*>(Bitmap)) {
    GetDirectBitmapParams(P, d);
    return true;
  }
  return false;
}

void AllocBitmapParams(TBitmapParams& P, int32_t Width, int32_t Height, int32_t Bpp, std::vector<uint8_t>& Buffer) {
  P.Width = std::max(Width, 0);
  P.Height = std::max(Height, 0);
  P.Bpp = std::max(Bpp, 1);
  const size_t line = static_cast<size_t>(P.Width) * BitsToBytes(P.Bpp);
  Buffer.assign(line * static_cast<size_t>(P.Height), 0);
  P.Rows.resize(static_cast<size_t>(P.Height));
  for (int32_t i = 0; i < P.Height; ++i) P.Rows[static_cast<size_t>(i)] = Buffer.data() + line * i;
}

bool ResizeBitmapBilinear(TBitmap* Dst, TBitmap* Src) {
  if (!Dst || !Src || !Dst->PixelFormat || Dst->PixelFormat != Src->PixelFormat) return false;
  const int32_t bpp = Dst->PixelFormat->BitsPerPixel;
  if (bpp != 8 && bpp != 24 && bpp != 32) return false;
  TBitmapParams d, s;
  if (!GetBitmapParams(d, Dst) || !GetBitmapParams(s, Src)) return false;
  switch (bpp) {
    case 8: ResizeBitmapParams8(d, s); break;
    case 24: ResizeBitmapParams24(d, s); break;
    default: ResizeBitmapParams32(d, s); break;
  }
  return true;
}

void UnpremultiplyBitmap(TSysBitmap* Bitmap, TFColorA Color) {
  if (!Bitmap || Bitmap->BytesPerPixel() != 4) return;
  std::call_once(UnpremulOnce, [] {
    UnpremulTable[0] = 256;
    for (uint32_t a = 1; a < 256; ++a) UnpremulTable[a] = 65280 / a;
  });
  for (int32_t y = 0; y < Bitmap->Height; ++y) {
    uint8_t* p = Bitmap->Row8(y);
    for (int32_t x = 0; x < Bitmap->Width; ++x, p += 4) {
      const uint32_t a = p[3];
      if (a == 255) continue;
      if (a == 0) {
        std::memcpy(p, &Color, 4);
        continue;
      }
      const uint32_t k = UnpremulTable[a];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min<uint32_t>(255, p[c] * k / 256));
    }
  }
}
