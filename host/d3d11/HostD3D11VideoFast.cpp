#include "host/d3d11/HostD3D11VideoFast.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#define VIDEO_ROWS_X86 1
#endif

#include "host/d3d11/HostD3D11Raster.h"

namespace {

std::atomic<bool> RowPathOn{true};
std::atomic<int64_t> RowPixels{0};
std::atomic<bool> WideOn{true};
std::atomic<int64_t> WidePixels{0};

constexpr float kInv255 = 1.0f / 255.0f;
// The kernels' chroma centre (128.0 / 255 rounded as they write it).
constexpr float kChromaCentre = 0.50196f;

// The index of texel i for the address mode, as the rasteriser's sampler
// addresses it; false where the vector code leaves the sample to the
// general sampler (wrap, mirror, border outside the texture).
inline bool AddressIndex(int i, int n, D3D11_TEXTURE_ADDRESS_MODE m, int& out) {
  if (i >= 0 && i < n) {
    out = i;
    return true;
  }
  if (m != D3D11_TEXTURE_ADDRESS_CLAMP) return false;
  out = i < 0 ? 0 : n - 1;
  return true;
}

// One 8-bit plane on one row of the target: the two texture rows the
// bilinear filter reads and their weights, as the plain sampler computes
// them for the coordinate v.
struct TRowR8 {
  bool Vector = false;
  const uint8_t* A = nullptr;
  const uint8_t* B = nullptr;
  size_t AvailA = 0, AvailB = 0;  // bytes from A, B to the end of the texture's memory
  float Ay = 0, By = 1;
  float V = 0;  // for the general sampler
};

TRowR8 RowR8(const D3D11RowTexture& t, float v) {
  TRowR8 r;
  r.V = v;
  if (!t.Vector) return r;
  const float pv = v * static_cast<float>(t.Height) - 0.5f;
  if (!(pv > -16384.0f && pv < 16384.0f)) return r;
  // Filter weights have 8 fractional bits (the rasteriser's SubTexel).
  const int q = static_cast<int>(pv * 256.0f + 8388608.0f) - 8388608;
  const int y0 = q >> 8, ay = q & 255;
  int ya = 0, yb = 0;
  if (!AddressIndex(y0, t.Height, t.AddressV, ya)) return r;
  if (ay == 0 && t.EdgeV)
    yb = ya;
  else if (!AddressIndex(y0 + 1, t.Height, t.AddressV, yb))
    return r;
  if (ya < t.Used.top || ya >= t.Used.bottom || yb < t.Used.top || yb >= t.Used.bottom) return r;
  const size_t oa = static_cast<size_t>(ya) * t.RowPitch, ob = static_cast<size_t>(yb) * t.RowPitch;
  if (oa >= t.Bytes || ob >= t.Bytes) return r;
  r.A = t.Data + oa, r.B = t.Data + ob;
  r.AvailA = t.Bytes - oa, r.AvailB = t.Bytes - ob;
  r.Ay = static_cast<float>(ay) * (1.0f / 256);
  r.By = 1 - r.Ay;
  r.Vector = true;
  return r;
}

}  // namespace

bool SetD3D11VideoRowPath(bool enabled) { return RowPathOn.exchange(enabled); }
bool D3D11VideoRowPathEnabled() { return RowPathOn.load(std::memory_order_relaxed); }
int64_t GetD3D11VideoRowPixels() { return RowPixels.load(); }
void ResetD3D11VideoRowPixels() {
  RowPixels = 0;
  WidePixels = 0;
}
bool SetD3D11VideoRowWide(bool enabled) { return WideOn.exchange(enabled); }
int64_t GetD3D11VideoRowWidePixels() { return WidePixels.load(); }
bool D3D11VideoRowWideUsable() {
#if defined(__x86_64__)
  static const bool cpu = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("avx512vbmi");
  return cpu && WideOn.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

float D3D11VideoRowAlpha(const D3D11VideoRowSegment& s) {
  const float fy = static_cast<float>(s.Y) + 0.5f - s.Y0;
  const float fx0 = static_cast<float>(s.Lo) + 0.5f - s.X0;
  return s.Alpha.V0 + s.Alpha.A * fx0 + s.Alpha.B * fy;
}

#if VIDEO_ROWS_X86

namespace {

#define AVX2 __attribute__((target("avx2")))

AVX2 inline int HMin(__m256i v) {
  __m128i x = _mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_min_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
  x = _mm_min_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(x);
}
AVX2 inline int HMax(__m256i v) {
  __m128i x = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_max_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
  x = _mm_max_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(x);
}

// The lanes of a bit mask as a vector mask.
AVX2 inline __m256i LaneMask(int bits) {
  const __m256i b = _mm256_set1_epi32(bits);
  const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm256_cmpeq_epi32(_mm256_and_si256(b, lane), lane);
}

// The bytes at p + idx[j] (every idx below 32): 32 bytes read from p.
AVX2 inline __m128i Shuffle32(const uint8_t* p, __m128i idx) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  // Indices of 16 and above have bit 7 set after the saturating add (pshufb
  // gives 0 there); below 16 the subtraction sets it.
  const __m128i a = _mm_shuffle_epi8(lo, _mm_adds_epu8(idx, _mm_set1_epi8(0x70)));
  const __m128i b = _mm_shuffle_epi8(hi, _mm_sub_epi8(idx, _mm_set1_epi8(16)));
  return _mm_or_si128(a, b);
}

AVX2 inline __m256i ClampIndex(__m256i i, int n) {
  return _mm256_min_epi32(_mm256_max_epi32(i, _mm256_setzero_si256()), _mm256_set1_epi32(n - 1));
}

// Channel byte at shift of eight texels to 0..1.
AVX2 inline __m256 Channel(__m256i px, int shift) {
  return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, shift), _mm256_set1_epi32(255))),
                       _mm256_set1_ps(kInv255));
}

AVX2 inline __m256 Sat(__m256 x) {
  // max gives its second operand for a NaN: sat(NaN) is 0, as the kernels'.
  return _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

// The texel columns of eight pixels of one texture geometry: the two texel
// indices of each lane (as offsets from Lo), its weight ax, and the lanes
// the vector fetch can take (the others go to the general sampler with U).
struct TChunk {
  uint8_t Idx[16];  // a - Lo in the low eight bytes, b - Lo in the high ones
  float Ax[8];
  float U[8];
  int Lo = 0;
  uint8_t Ok = 0;
  uint8_t Narrow = 0;  // every index below 16
  uint8_t Flat = 0;    // every ok lane has weight 0
  uint8_t Step = 0;    // a = Lo + lane and b = a in every lane
};

// What the column indices of a slot depend on besides u.
struct TGeometry {
  int Width = 0;
  D3D11_TEXTURE_ADDRESS_MODE AddressU = D3D11_TEXTURE_ADDRESS_CLAMP;
  bool EdgeU = true;
  int UsedLeft = 0, UsedRight = 0;
  int Layer = 0;
  bool operator==(const TGeometry& o) const {
    return Width == o.Width && AddressU == o.AddressU && EdgeU == o.EdgeU && UsedLeft == o.UsedLeft &&
           UsedRight == o.UsedRight && Layer == o.Layer;
  }
};

AVX2 void Columns8(const TGeometry& t, __m256 u, TChunk& c) {
  _mm256_storeu_ps(c.U, u);
  const __m256 pu = _mm256_sub_ps(_mm256_mul_ps(u, _mm256_set1_ps(static_cast<float>(t.Width))), _mm256_set1_ps(0.5f));
  const __m256 inRange = _mm256_and_ps(_mm256_cmp_ps(pu, _mm256_set1_ps(-16384.0f), _CMP_GT_OQ),
                                       _mm256_cmp_ps(pu, _mm256_set1_ps(16384.0f), _CMP_LT_OQ));
  // Filter weights have 8 fractional bits (the rasteriser's SubTexel).
  const __m256i U = _mm256_sub_epi32(
      _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(pu, _mm256_set1_ps(256.0f)), _mm256_set1_ps(8388608.0f))),
      _mm256_set1_epi32(8388608));
  const __m256i AX = _mm256_and_si256(U, _mm256_set1_epi32(255));
  _mm256_storeu_ps(c.Ax, _mm256_mul_ps(_mm256_cvtepi32_ps(AX), _mm256_set1_ps(1.0f / 256)));
  const __m256i x0 = _mm256_srai_epi32(U, 8), x1 = _mm256_add_epi32(x0, _mm256_set1_epi32(1));
  const __m256i zero = _mm256_setzero_si256(), skip = _mm256_cmpeq_epi32(AX, zero);
  __m256i a, b, ok;
  if (t.AddressU == D3D11_TEXTURE_ADDRESS_CLAMP) {
    const __m256i last = _mm256_set1_epi32(t.Width - 1);
    a = _mm256_min_epi32(_mm256_max_epi32(x0, zero), last);
    b = _mm256_min_epi32(_mm256_max_epi32(x1, zero), last);
    ok = _mm256_castps_si256(inRange);
    if (t.EdgeU) b = _mm256_blendv_epi8(b, a, skip);
  } else {
    const __m256i minus1 = _mm256_set1_epi32(-1), vw = _mm256_set1_epi32(t.Width);
    a = x0, b = x1;
    const __m256i okA = _mm256_and_si256(_mm256_cmpgt_epi32(x0, minus1), _mm256_cmpgt_epi32(vw, x0));
    __m256i okB = _mm256_and_si256(_mm256_cmpgt_epi32(x1, minus1), _mm256_cmpgt_epi32(vw, x1));
    if (t.EdgeU) {
      b = _mm256_blendv_epi8(b, a, skip);
      okB = _mm256_or_si256(okB, skip);
    }
    ok = _mm256_and_si256(_mm256_castps_si256(inRange), _mm256_and_si256(okA, okB));
  }
  // Texels outside the used rectangle have the clear value, not memory.
  const __m256i left = _mm256_set1_epi32(t.UsedLeft - 1), right = _mm256_set1_epi32(t.UsedRight);
  ok = _mm256_and_si256(ok, _mm256_and_si256(_mm256_cmpgt_epi32(a, left), _mm256_cmpgt_epi32(right, a)));
  ok = _mm256_and_si256(ok, _mm256_and_si256(_mm256_cmpgt_epi32(b, left), _mm256_cmpgt_epi32(right, b)));
  int okBits = _mm256_movemask_ps(_mm256_castsi256_ps(ok));
  c.Lo = 0, c.Narrow = 0, c.Flat = 0, c.Step = 0;
  std::memset(c.Idx, 0, sizeof c.Idx);
  if (okBits) {
    const int lo = HMin(_mm256_blendv_epi8(_mm256_set1_epi32(INT_MAX), a, ok));
    const int hi = HMax(_mm256_blendv_epi8(_mm256_set1_epi32(INT_MIN), b, ok));
    if (hi - lo >= 32) {
      okBits = 0;  // too wide for one window: the general sampler
    } else {
      const __m256i vlo = _mm256_set1_epi32(lo);
      a = _mm256_blendv_epi8(vlo, a, ok), b = _mm256_blendv_epi8(vlo, b, ok);
      __m256i p = _mm256_packs_epi32(_mm256_sub_epi32(a, vlo), _mm256_sub_epi32(b, vlo));
      p = _mm256_permute4x64_epi64(p, _MM_SHUFFLE(3, 1, 2, 0));
      const __m128i idx = _mm_packus_epi16(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c.Idx), idx);
      c.Lo = lo;
      c.Narrow = hi - lo < 16;
      const int flat = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(skip, ok)));
      c.Flat = flat == okBits;
      const __m128i step = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
      c.Step = okBits == 255 && _mm_movemask_epi8(_mm_cmpeq_epi8(idx, step)) == 0xFFFF;
    }
  }
  c.Ok = static_cast<uint8_t>(okBits);
}

// The lanes in general through the general sampler.
AVX2 __attribute__((noinline)) __m256 FetchGeneral(const D3D11VideoRowDraw& d, UINT slot, const TRowR8& r,
                                                   const TChunk& c, int general, __m256 res) {
  alignas(32) float rr[8];
  _mm256_store_ps(rr, res);
  for (int j = 0; j < 8; ++j) {
    if (!((general >> j) & 1)) continue;
    float o[4] = {0, 0, 0, 0};
    if (d.Sample) d.Sample(d.Context, slot, c.U[j], r.V, o);
    rr[j] = o[0];
  }
  return _mm256_load_ps(rr);
}

// Eight samples of an 8-bit plane at the chunk's columns on the row: the
// plain sampler's bilinear value per lane. Lanes outside valid are 0.
AVX2 inline __attribute__((always_inline)) __m256 Fetch8(const D3D11VideoRowDraw& d, UINT slot, const TRowR8& r,
                                                         const TChunk& c, int valid) {
  __m256 res = _mm256_setzero_ps();
  int general = valid;
  const int okBits = c.Ok & valid;
  if (r.Vector && okBits) {
    general = valid & ~okBits;
    __m256i t00, t10, t01, t11;
    const size_t need = static_cast<size_t>(c.Lo) + (c.Narrow ? 16 : 32);
    if (c.Step && static_cast<size_t>(c.Lo) + 8 <= r.AvailA && static_cast<size_t>(c.Lo) + 8 <= r.AvailB) {
      t00 = t10 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.A + c.Lo)));
      t01 = t11 = r.Ay == 0 ? t00 : _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.B + c.Lo)));
    } else if (need <= r.AvailA && need <= r.AvailB) {
      const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.Idx));
      __m128i ra, rb;
      if (c.Narrow) {
        ra = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r.A + c.Lo)), idx);
        rb = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r.B + c.Lo)), idx);
      } else {
        ra = Shuffle32(r.A + c.Lo, idx), rb = Shuffle32(r.B + c.Lo, idx);
      }
      t00 = _mm256_cvtepu8_epi32(ra), t10 = _mm256_cvtepu8_epi32(_mm_srli_si128(ra, 8));
      t01 = _mm256_cvtepu8_epi32(rb), t11 = _mm256_cvtepu8_epi32(_mm_srli_si128(rb, 8));
    } else {
      // Near the end of the texture's memory: byte by byte.
      alignas(32) int c00[8], c10[8], c01[8], c11[8];
      for (int j = 0; j < 8; ++j) {
        const size_t ia = static_cast<size_t>(c.Lo) + c.Idx[j], ib = static_cast<size_t>(c.Lo) + c.Idx[8 + j];
        c00[j] = r.A[ia], c10[j] = r.A[ib], c01[j] = r.B[ia], c11[j] = r.B[ib];
      }
      t00 = _mm256_load_si256(reinterpret_cast<const __m256i*>(c00));
      t10 = _mm256_load_si256(reinterpret_cast<const __m256i*>(c10));
      t01 = _mm256_load_si256(reinterpret_cast<const __m256i*>(c01));
      t11 = _mm256_load_si256(reinterpret_cast<const __m256i*>(c11));
    }
    const __m256 inv = _mm256_set1_ps(kInv255);
    const __m256 f00 = _mm256_mul_ps(_mm256_cvtepi32_ps(t00), inv);
    if (c.Flat) {
      // Weight 0 on the right texels: t00 1 + t10 0 is t00 itself (the
      // texels are finite), and so on down the rows.
      if (r.Ay == 0) {
        res = f00;
      } else {
        const __m256 f01 = _mm256_mul_ps(_mm256_cvtepi32_ps(t01), inv);
        res = _mm256_add_ps(_mm256_mul_ps(f00, _mm256_set1_ps(r.By)), _mm256_mul_ps(f01, _mm256_set1_ps(r.Ay)));
      }
    } else {
      const __m256 f10 = _mm256_mul_ps(_mm256_cvtepi32_ps(t10), inv);
      const __m256 f01 = _mm256_mul_ps(_mm256_cvtepi32_ps(t01), inv), f11 = _mm256_mul_ps(_mm256_cvtepi32_ps(t11), inv);
      const __m256 ax = _mm256_loadu_ps(c.Ax);
      const __m256 bx = _mm256_sub_ps(_mm256_set1_ps(1.0f), ax);
      const __m256 top = _mm256_add_ps(_mm256_mul_ps(f00, bx), _mm256_mul_ps(f10, ax));
      if (r.Ay == 0) {
        res = top;
      } else {
        const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(f01, bx), _mm256_mul_ps(f11, ax));
        res = _mm256_add_ps(_mm256_mul_ps(top, _mm256_set1_ps(r.By)), _mm256_mul_ps(bottom, _mm256_set1_ps(r.Ay)));
      }
    }
    if (okBits != 255) res = _mm256_and_ps(res, _mm256_castsi256_ps(LaneMask(okBits)));
  }
  if (general) res = FetchGeneral(d, slot, r, c, general, res);
  return res;
}

// Eight samples of a volume at (u, v, w): the plain sampler's trilinear
// value per lane, Channels of red, green, blue, alpha. Lanes the vector code
// cannot take go through D3D11SampleVolume.
// Cubes textures of one geometry (sizes and pitches) at slots slot,
// slot + 1: o gets Channels vectors per cube, one cube after the other.
template <int Channels, int Cubes>
AVX2 void SampleVolume8(const D3D11RowTexture* const* cubes, void* context, UINT slot, __m256 u, __m256 v, __m256 w,
                        int valid, __m256* o) {
  const D3D11RowTexture& t = *cubes[0];
  for (int c = 0; c < Channels * Cubes; ++c) o[c] = _mm256_setzero_ps();
  int general = valid;
  if (t.Vector) {
    const __m256 half = _mm256_set1_ps(0.5f), lo = _mm256_set1_ps(-16384.0f), hi = _mm256_set1_ps(16384.0f);
    const __m256 pu = _mm256_sub_ps(_mm256_mul_ps(u, _mm256_set1_ps(static_cast<float>(t.Width))), half);
    const __m256 pv = _mm256_sub_ps(_mm256_mul_ps(v, _mm256_set1_ps(static_cast<float>(t.Height))), half);
    const __m256 pz = _mm256_sub_ps(_mm256_mul_ps(w, _mm256_set1_ps(static_cast<float>(t.Depth))), half);
    __m256 range = _mm256_and_ps(_mm256_cmp_ps(pu, lo, _CMP_GT_OQ), _mm256_cmp_ps(pu, hi, _CMP_LT_OQ));
    range = _mm256_and_ps(range, _mm256_and_ps(_mm256_cmp_ps(pv, lo, _CMP_GT_OQ), _mm256_cmp_ps(pv, hi, _CMP_LT_OQ)));
    range = _mm256_and_ps(range, _mm256_and_ps(_mm256_cmp_ps(pz, lo, _CMP_GT_OQ), _mm256_cmp_ps(pz, hi, _CMP_LT_OQ)));
    const __m256i ok = _mm256_and_si256(_mm256_castps_si256(range), LaneMask(valid));
    const int okBits = _mm256_movemask_ps(_mm256_castsi256_ps(ok));
    general = valid & ~okBits;
    if (okBits) {
      const __m256 k256 = _mm256_set1_ps(256.0f), magic = _mm256_set1_ps(8388608.0f), step = _mm256_set1_ps(1.0f / 256);
      const __m256i imagic = _mm256_set1_epi32(8388608), m255 = _mm256_set1_epi32(255);
      const __m256i U = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(pu, k256), magic)), imagic);
      const __m256i V = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(pv, k256), magic)), imagic);
      const __m256 ax = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(U, m255)), step);
      const __m256 ay = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(V, m255)), step);
      const __m256 flz = _mm256_floor_ps(pz);
      const __m256 az = _mm256_sub_ps(pz, flz);
      const __m256i x0 = _mm256_srai_epi32(U, 8), y0 = _mm256_srai_epi32(V, 8), z0 = _mm256_cvttps_epi32(flz);
      const __m256i one = _mm256_set1_epi32(1);
      const __m256i xa = ClampIndex(x0, t.Width), xb = ClampIndex(_mm256_add_epi32(x0, one), t.Width);
      const __m256i ya = ClampIndex(y0, t.Height), yb = ClampIndex(_mm256_add_epi32(y0, one), t.Height);
      const __m256i za = ClampIndex(z0, t.Depth), zb = ClampIndex(_mm256_add_epi32(z0, one), t.Depth);
      const __m256i rp = _mm256_set1_epi32(static_cast<int>(t.RowPitch)), dp = _mm256_set1_epi32(static_cast<int>(t.DepthPitch));
      // Both texels of a row are fetched as one pair of neighbours from
      // column px (at most Width - 2), each picked from its half.
      const bool pairs = t.Width >= 2;
      const __m256i px = pairs ? _mm256_min_epi32(xa, _mm256_set1_epi32(t.Width - 2)) : xa;
      const __m256i highA = _mm256_cmpgt_epi32(xa, px), highB = _mm256_cmpgt_epi32(xb, px);
      const __m256i ox[2] = {_mm256_slli_epi32(pairs ? px : xa, 2), _mm256_slli_epi32(xb, 2)};
      const __m256i oy[2] = {_mm256_mullo_epi32(ya, rp), _mm256_mullo_epi32(yb, rp)};
      const __m256i oz[2] = {_mm256_mullo_epi32(za, dp), _mm256_mullo_epi32(zb, dp)};
      const __m256 onef = _mm256_set1_ps(1.0f);
      const __m256 bx = _mm256_sub_ps(onef, ax), by = _mm256_sub_ps(onef, ay), bz = _mm256_sub_ps(onef, az);
      // Channel c of texel g: red is byte 2 of the memory order blue, green,
      // red, alpha.
      constexpr int shift[4] = {16, 8, 0, 24};
      for (int cube = 0; cube < Cubes; ++cube) {
      const int* base = reinterpret_cast<const int*>(cubes[cube]->Data);
      __m256 layer[2][Channels];
      for (int dz = 0; dz < 2; ++dz) {
        __m256i g[2][2];
        for (int dy = 0; dy < 2; ++dy) {
          if (pairs) {
            const __m256i off = _mm256_and_si256(ok, _mm256_add_epi32(oz[dz], _mm256_add_epi32(oy[dy], ox[0])));
            const auto* q = reinterpret_cast<const long long*>(base);
            const __m256 lo = _mm256_castsi256_ps(_mm256_i32gather_epi64(q, _mm256_castsi256_si128(off), 1));
            const __m256 hi = _mm256_castsi256_ps(_mm256_i32gather_epi64(q, _mm256_extracti128_si256(off, 1), 1));
            // Lanes 0..3 in lo, 4..7 in hi, each (left, right): the left
            // texels in order, then the right ones.
            const __m256i left = _mm256_permute4x64_epi64(
                _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0));
            const __m256i right = _mm256_permute4x64_epi64(
                _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0));
            g[dy][0] = _mm256_blendv_epi8(left, right, highA);
            g[dy][1] = _mm256_blendv_epi8(left, right, highB);
          } else {
            for (int dx = 0; dx < 2; ++dx) {
              const __m256i off = _mm256_and_si256(ok, _mm256_add_epi32(oz[dz], _mm256_add_epi32(oy[dy], ox[dx])));
              g[dy][dx] = _mm256_i32gather_epi32(base, off, 1);
            }
          }
        }
        for (int c = 0; c < Channels; ++c) {
          const int sh = shift[c];
          const __m256 top =
              _mm256_add_ps(_mm256_mul_ps(Channel(g[0][0], sh), bx), _mm256_mul_ps(Channel(g[0][1], sh), ax));
          const __m256 bottom =
              _mm256_add_ps(_mm256_mul_ps(Channel(g[1][0], sh), bx), _mm256_mul_ps(Channel(g[1][1], sh), ax));
          layer[dz][c] = _mm256_add_ps(_mm256_mul_ps(top, by), _mm256_mul_ps(bottom, ay));
        }
      }
      for (int c = 0; c < Channels; ++c)
        o[cube * Channels + c] = _mm256_and_ps(
            _mm256_add_ps(_mm256_mul_ps(layer[0][c], bz), _mm256_mul_ps(layer[1][c], az)), _mm256_castsi256_ps(ok));
      }
    }
  }
  if (general) {
    alignas(32) float uu[8], vv[8], ww[8], oo[4 * Cubes][8];
    _mm256_store_ps(uu, u), _mm256_store_ps(vv, v), _mm256_store_ps(ww, w);
    for (int c = 0; c < Channels * Cubes; ++c) _mm256_store_ps(oo[c], o[c]);
    for (int j = 0; j < 8; ++j) {
      if (!((general >> j) & 1)) continue;
      for (int cube = 0; cube < Cubes; ++cube) {
        float s[4];
        D3D11SampleVolume(context, slot + static_cast<UINT>(cube), uu[j], vv[j], ww[j], s);
        for (int c = 0; c < Channels; ++c) oo[cube * Channels + c][j] = s[c];
      }
    }
    for (int c = 0; c < Channels * Cubes; ++c) o[c] = _mm256_load_ps(oo[c]);
  }
}

// Both lookups share their indices and weights when their geometry is the
// same (and the vector code takes both).
bool SameVolumeGeometry(const D3D11RowTexture& a, const D3D11RowTexture& b) {
  return a.Vector && b.Vector && a.Width == b.Width && a.Height == b.Height && a.Depth == b.Depth &&
         a.RowPitch == b.RowPitch && a.DepthPitch == b.DepthPitch;
}

// Eight pixels of four channels (red, green, blue, alpha vectors) to n
// pixels of four floats each.
AVX2 inline void StoreRGBA(const __m256 c[4], int n, float* out) {
  const __m256 rg0 = _mm256_unpacklo_ps(c[0], c[1]), rg1 = _mm256_unpackhi_ps(c[0], c[1]);
  const __m256 ba0 = _mm256_unpacklo_ps(c[2], c[3]), ba1 = _mm256_unpackhi_ps(c[2], c[3]);
  const __m256 p0 = _mm256_shuffle_ps(rg0, ba0, _MM_SHUFFLE(1, 0, 1, 0));  // pixels 0 and 4
  const __m256 p1 = _mm256_shuffle_ps(rg0, ba0, _MM_SHUFFLE(3, 2, 3, 2));  // 1 and 5
  const __m256 p2 = _mm256_shuffle_ps(rg1, ba1, _MM_SHUFFLE(1, 0, 1, 0));  // 2 and 6
  const __m256 p3 = _mm256_shuffle_ps(rg1, ba1, _MM_SHUFFLE(3, 2, 3, 2));  // 3 and 7
  alignas(32) float t[32];
  _mm256_store_ps(t, _mm256_permute2f128_ps(p0, p1, 0x20));
  _mm256_store_ps(t + 8, _mm256_permute2f128_ps(p2, p3, 0x20));
  _mm256_store_ps(t + 16, _mm256_permute2f128_ps(p0, p1, 0x31));
  _mm256_store_ps(t + 24, _mm256_permute2f128_ps(p2, p3, 0x31));
  std::memcpy(out, t, sizeof(float) * 4 * static_cast<size_t>(n));
}

// As the target writes round: (int) (sat(c) 255 + 0.5).
AVX2 inline __m256i Round8(__m256 c) {
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(Sat(c), _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}
// Values already in 0..1 (not NaN) need no clamping: sat(c) is c.
AVX2 inline __m256i Round8Inside(__m256 c) {
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}
// Red, green, blue of c and the alpha byte already in place (alphaBits).
AVX2 inline void StoreBGRA(const __m256 c[3], bool inside, __m256i alphaBits, int n, uint8_t* out) {
  __m256i r, g, b;
  if (inside)
    r = Round8Inside(c[0]), g = Round8Inside(c[1]), b = Round8Inside(c[2]);
  else
    r = Round8(c[0]), g = Round8(c[1]), b = Round8(c[2]);
  const __m256i px = _mm256_or_si256(_mm256_or_si256(b, _mm256_slli_epi32(g, 8)),
                                     _mm256_or_si256(_mm256_slli_epi32(r, 16), alphaBits));
  if (n == 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), px);
    return;
  }
  alignas(32) uint32_t t[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(t), px);
  std::memcpy(out, t, 4 * static_cast<size_t>(n));
}

}  // namespace

namespace {

// The columns of a whole span of sixteen pixels (two chunks) for the
// AVX-512 code: the texel indices from one window of 64 bytes and the
// chunks' weights.
struct TWide {
  alignas(64) uint8_t Idx[64];  // a - Lo in bytes 0..15, b - Lo in 16..31
  alignas(64) float Ax[16];
  alignas(64) float Bx[16];  // 1 - ax, as the AVX2 code computes it
  int Lo = 0;
  uint8_t Ok = 0;    // every lane takes the vector fetch and the window holds them
  uint8_t Step = 0;  // a = Lo + lane and b = a in every lane
  uint8_t Flat = 0;  // every weight 0
};

void MakeWide(const TChunk& c0, const TChunk& c1, TWide& w) {
  std::memset(w.Idx, 0, sizeof w.Idx);
  std::memset(w.Ax, 0, sizeof w.Ax);
  std::memset(w.Bx, 0, sizeof w.Bx);
  w.Lo = 0, w.Ok = 0, w.Step = 0, w.Flat = 0;
  if (c0.Ok != 255 || c1.Ok != 255) return;
  int a[16], b[16];
  for (int j = 0; j < 8; ++j) {
    a[j] = c0.Lo + c0.Idx[j], b[j] = c0.Lo + c0.Idx[8 + j];
    a[8 + j] = c1.Lo + c1.Idx[j], b[8 + j] = c1.Lo + c1.Idx[8 + j];
  }
  int lo = INT_MAX, hi = INT_MIN;
  for (int j = 0; j < 16; ++j) lo = std::min({lo, a[j], b[j]}), hi = std::max({hi, a[j], b[j]});
  if (hi - lo >= 64) return;
  bool step = true, flat = true;
  for (int j = 0; j < 16; ++j) {
    w.Idx[j] = static_cast<uint8_t>(a[j] - lo), w.Idx[16 + j] = static_cast<uint8_t>(b[j] - lo);
    w.Ax[j] = j < 8 ? c0.Ax[j] : c1.Ax[j - 8];
    w.Bx[j] = 1.0f - w.Ax[j];
    step = step && a[j] == lo + j && b[j] == a[j];
    flat = flat && w.Ax[j] == 0;
  }
  w.Lo = lo;
  w.Step = step;
  w.Flat = flat;
  w.Ok = 1;
}

}  // namespace

// Column sets per triangle and span phase, made by the first row that needs
// one (any worker) and shared by all rows after it.
struct D3D11VideoColumnCache {
  struct TSet {
    int Origin = 0;                   // the first chunk's column (in the phase's span grid)
    std::vector<TChunk> Chunks[6];    // per geometry class
    std::vector<TWide> Wide[6];       // per geometry class, span by span (chunks 2 j and 2 j + 1)
  };
  struct TEntry {
    std::once_flag Once;
    std::unique_ptr<TSet> Set;
  };
  TGeometry Classes[6];
  int ClassCount = 0;
  int ClassOf[6] = {};  // per plane slot
  int Triangles = 0;
  bool Wide = false;  // the sets hold the spans for the AVX-512 code
  std::unique_ptr<TEntry[]> Entries;  // [triangle 16 + phase]
};

namespace {

// The planes the kernel samples: 0, 1, 2 (and 3, 4, 5 blending).
UINT PlaneCount(D3D11VideoKernel k) { return k == D3D11VideoKernel::Blend ? 6 : 3; }

AVX2 void ColumnsOfChunk(const D3D11VideoColumnCache& cache, const D3D11VideoRowSegment& s, float fy, int spanStart,
                         int i0, TChunk* chunks) {
  const float fx0 = static_cast<float>(spanStart) + 0.5f - s.X0;
  const __m256 vi = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(i0)), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
  // The rasteriser's stepping: the value at the span's first pixel plus A i.
  const float b0 = s.U0.V0 + s.U0.A * fx0 + s.U0.B * fy, b1 = s.U1.V0 + s.U1.A * fx0 + s.U1.B * fy;
  const __m256 u[2] = {_mm256_add_ps(_mm256_set1_ps(b0), _mm256_mul_ps(_mm256_set1_ps(s.U0.A), vi)),
                       _mm256_add_ps(_mm256_set1_ps(b1), _mm256_mul_ps(_mm256_set1_ps(s.U1.A), vi))};
  for (int c = 0; c < cache.ClassCount; ++c) Columns8(cache.Classes[c], u[cache.Classes[c].Layer], chunks[c]);
}

AVX2 const D3D11VideoColumnCache::TSet* ColumnSet(const D3D11VideoColumnCache& cache,
                                                  const D3D11VideoRowSegment& s) {
  if (s.Triangle < 0 || s.Triangle >= cache.Triangles || s.Right <= s.Left) return nullptr;
  const int phase = s.Lo & 15;
  D3D11VideoColumnCache::TEntry& e = cache.Entries[static_cast<size_t>(s.Triangle) * 16 + static_cast<size_t>(phase)];
  std::call_once(e.Once, [&] {
    auto set = std::make_unique<D3D11VideoColumnCache::TSet>();
    set->Origin = s.Left - (((s.Left - phase) % 16) + 16) % 16;
    const size_t n = static_cast<size_t>((s.Right - set->Origin + 7) / 8);
    for (int c = 0; c < cache.ClassCount; ++c) set->Chunks[c].resize(n);
    TChunk chunks[6];
    for (size_t k = 0; k < n; ++k) {
      // u does not depend on the row (B is 0): any row's fy serves.
      ColumnsOfChunk(cache, s, 0.0f, set->Origin + 16 * static_cast<int>(k / 2), 8 * static_cast<int>(k & 1), chunks);
      for (int c = 0; c < cache.ClassCount; ++c) set->Chunks[c][k] = chunks[c];
    }
    if (cache.Wide)
      for (int c = 0; c < cache.ClassCount; ++c) {
        set->Wide[c].resize(n / 2);
        for (size_t j = 0; j < n / 2; ++j) MakeWide(set->Chunks[c][2 * j], set->Chunks[c][2 * j + 1], set->Wide[c][j]);
      }
    e.Set = std::move(set);
  });
  return e.Set.get();
}

AVX2 void ShadeAvx2(const D3D11VideoRowDraw& d, const D3D11VideoRowSegment& s, float* out, uint8_t* bgra) {
  const D3D11VideoColumnCache& cache = *d.Columns;
  const float fy = static_cast<float>(s.Y) + 0.5f - s.Y0;
  auto at = [&](const D3D11RowPlane& p, float fx0) { return p.V0 + p.A * fx0 + p.B * fy; };
  // v of both layers and the alpha are constant along the row (their A is
  // 0): the values at the first span stand for every span.
  const float fxFirst = static_cast<float>(s.Lo) + 0.5f - s.X0;
  const float v0 = at(s.V0, fxFirst), v1 = at(s.V1, fxFirst);
  const __m256 alpha = _mm256_set1_ps(at(s.Alpha, fxFirst));
  const float(&R)[3][4] = d.Constants;

  TRowR8 rows[6];
  float field = 0;
  switch (d.Kernel) {
    case D3D11VideoKernel::Field: {
      // Y from one field: rows e + z and e + z + 2 around L = H v + w.
      const float h = R[2][0], invH = R[2][1], z = R[2][2], w = R[2][3];
      const float l = h * v0 + w;
      const float e = std::floor(l / 2) * 2 + 0.5f;
      field = (l - e) / 2;
      rows[0] = RowR8(d.Textures[0], (e + z) * invH);
      rows[3] = RowR8(d.Textures[0], (e + z + 2) * invH);
      rows[1] = RowR8(d.Textures[1], v1);
      rows[2] = RowR8(d.Textures[2], v1);
      break;
    }
    case D3D11VideoKernel::Blend:
      rows[0] = RowR8(d.Textures[0], v0);
      for (UINT i = 1; i < 6; ++i) rows[i] = RowR8(d.Textures[i], v1);
      break;
    default:
      rows[0] = RowR8(d.Textures[0], v0);
      rows[1] = RowR8(d.Textures[1], v1);
      rows[2] = RowR8(d.Textures[2], v1);
  }
  const float mode = R[1][3], amount = R[1][0];
  const bool graded = mode > 0;
  const __m256 k0 = _mm256_set1_ps(R[0][0]), k1 = _mm256_set1_ps(R[0][1]), k2 = _mm256_set1_ps(R[0][2]),
               k3 = _mm256_set1_ps(R[0][3]);
  const __m256 centre = _mm256_set1_ps(kChromaCentre), blend = _mm256_set1_ps(R[1][1]), fieldK = _mm256_set1_ps(field);
  const int* cls = cache.ClassOf;
  const __m256i alphaBits = _mm256_slli_epi32(Round8(alpha), 24);

  const D3D11VideoColumnCache::TSet* set = ColumnSet(cache, s);
  TChunk local[6];
  for (int x = s.From; x < s.To;) {
    const int spanStart = s.Lo + (x - s.Lo) / 16 * 16;
    const int i0 = x - spanStart;
    const int n = std::min({8, s.To - x, 16 - i0});
    const int valid = (1 << n) - 1;
    const TChunk* ch[6];
    if (set && i0 % 8 == 0) {
      const size_t k = static_cast<size_t>((x - set->Origin) / 8);
      for (int c = 0; c < cache.ClassCount; ++c) ch[c] = &set->Chunks[c][k];
    } else {
      ColumnsOfChunk(cache, s, fy, spanStart, i0, local);
      for (int c = 0; c < cache.ClassCount; ++c) ch[c] = &local[c];
    }
#define PLANE(slot, row) Fetch8(d, slot, rows[row], *ch[cls[slot]], valid)
    __m256 y, uc, vc;
    if (d.Kernel == D3D11VideoKernel::Blend) {
      // Slot 0 takes layer 0, every other slot layer 1.
      const __m256 ya = PLANE(0, 0), yb = PLANE(3, 3);
      const __m256 ua = PLANE(1, 1), ub = PLANE(4, 4);
      const __m256 va = PLANE(2, 2), vb = PLANE(5, 5);
      y = _mm256_add_ps(ya, _mm256_mul_ps(_mm256_sub_ps(yb, ya), blend));
      uc = _mm256_sub_ps(_mm256_add_ps(ua, _mm256_mul_ps(_mm256_sub_ps(ub, ua), blend)), centre);
      vc = _mm256_sub_ps(_mm256_add_ps(va, _mm256_mul_ps(_mm256_sub_ps(vb, va), blend)), centre);
    } else if (d.Kernel == D3D11VideoKernel::Field) {
      const __m256 a = PLANE(0, 0), b = PLANE(0, 3);
      y = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), fieldK));
      uc = _mm256_sub_ps(PLANE(1, 1), centre);
      vc = _mm256_sub_ps(PLANE(2, 2), centre);
    } else {
      y = PLANE(0, 0);
      uc = _mm256_sub_ps(PLANE(1, 1), centre);
      vc = _mm256_sub_ps(PLANE(2, 2), centre);
    }
#undef PLANE
    // The kernels' conversion, term by term in their order.
    const __m256 yc = _mm256_mul_ps(_mm256_sub_ps(y, _mm256_set1_ps(0.0625f)), _mm256_set1_ps(1.16438f));
    __m256 c[4];
    c[0] = Sat(_mm256_add_ps(yc, _mm256_mul_ps(k0, vc)));
    c[1] = Sat(_mm256_sub_ps(_mm256_sub_ps(yc, _mm256_mul_ps(k1, vc)), _mm256_mul_ps(k2, uc)));
    c[2] = Sat(_mm256_add_ps(yc, _mm256_mul_ps(k3, uc)));
    if (graded) {
      const __m256 nm1 = _mm256_set1_ps(mode - 1), vn = _mm256_set1_ps(mode), off = _mm256_set1_ps(0.5f / mode);
      __m256 p[3], ab[6];
      for (int k = 0; k < 3; ++k) p[k] = _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(Sat(c[k]), nm1), vn), off);
      const D3D11RowTexture* cubes[2] = {&d.Textures[d.LookupSlot], &d.Textures[d.LookupSlot + 1]};
      if (SameVolumeGeometry(*cubes[0], *cubes[1])) {
        SampleVolume8<3, 2>(cubes, d.Context, d.LookupSlot, p[0], p[1], p[2], valid, ab);
      } else {
        SampleVolume8<3, 1>(cubes, d.Context, d.LookupSlot, p[0], p[1], p[2], valid, ab);
        SampleVolume8<3, 1>(cubes + 1, d.Context, d.LookupSlot + 1, p[0], p[1], p[2], valid, ab + 3);
      }
      const __m256* a = ab;
      const __m256* b = ab + 3;
      const __m256 am = _mm256_set1_ps(amount);
      for (int k = 0; k < 3; ++k) c[k] = _mm256_add_ps(a[k], _mm256_mul_ps(_mm256_sub_ps(b[k], a[k]), am));
    }
    c[3] = alpha;
    if (out)
      StoreRGBA(c, n, out + 4 * static_cast<size_t>(x - s.From));
    else
      StoreBGRA(c, !graded, alphaBits, n, bgra + 4 * static_cast<size_t>(x - s.From));
    x += n;
  }
}

// The AVX-512 code: the plain kernel ungraded, sixteen pixels (one whole
// span) at a time, lane by lane the AVX2 code's operations in its order
// (never fused: the attribute keeps the compiler from contracting them).
// Spans it cannot take go to the AVX2 code.
#define AVX512                                                                   \
  __attribute__((target("avx2,avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi"), \
                 optimize("fp-contract=off")))

// GCC 12's AVX-512 headers start some results from a self-initialised
// "undefined" vector and then warn that it is used uninitialised when the
// intrinsics inline here (fixed in GCC 13); nothing of ours is uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

AVX512 inline __m512 Sat16(__m512 x) {
  return _mm512_min_ps(_mm512_max_ps(x, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
}

// The window of the span's texels lies inside the texture's memory.
AVX512 inline bool Fits16(const TRowR8& r, const TWide& w) {
  const size_t need = static_cast<size_t>(w.Lo) + (w.Step ? 16 : 64);
  return w.Ok && need <= r.AvailA && (r.Ay == 0 || need <= r.AvailB);
}

// Sixteen bilinear samples of an 8-bit plane on the row (Fetch8's floats).
// A zero weight on an axis gives the near texel's value itself, as Fetch8's
// shortcuts do (x 1 + y 0 is x for the finite texels).
AVX512 inline __m512 Fetch16(const TRowR8& r, const TWide& w) {
  const __m512 inv = _mm512_set1_ps(kInv255);
  const bool two = r.Ay != 0;
  __m512i t00, t10, t01 = _mm512_setzero_si512(), t11 = _mm512_setzero_si512();
  if (w.Step) {
    t00 = t10 = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r.A + w.Lo)));
    if (two) t01 = t11 = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r.B + w.Lo)));
  } else {
    const __m512i idx = _mm512_load_si512(w.Idx);
    const __m512i pa = _mm512_permutexvar_epi8(idx, _mm512_loadu_si512(r.A + w.Lo));
    t00 = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(pa));
    t10 = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(pa, 1));
    if (two) {
      const __m512i pb = _mm512_permutexvar_epi8(idx, _mm512_loadu_si512(r.B + w.Lo));
      t01 = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(pb));
      t11 = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(pb, 1));
    }
  }
  const __m512 f00 = _mm512_mul_ps(_mm512_cvtepi32_ps(t00), inv);
  if (w.Flat) {
    if (!two) return f00;
    const __m512 f01 = _mm512_mul_ps(_mm512_cvtepi32_ps(t01), inv);
    return _mm512_add_ps(_mm512_mul_ps(f00, _mm512_set1_ps(r.By)), _mm512_mul_ps(f01, _mm512_set1_ps(r.Ay)));
  }
  const __m512 f10 = _mm512_mul_ps(_mm512_cvtepi32_ps(t10), inv);
  const __m512 ax = _mm512_load_ps(w.Ax), bx = _mm512_load_ps(w.Bx);
  const __m512 top = _mm512_add_ps(_mm512_mul_ps(f00, bx), _mm512_mul_ps(f10, ax));
  if (!two) return top;
  const __m512 f01 = _mm512_mul_ps(_mm512_cvtepi32_ps(t01), inv), f11 = _mm512_mul_ps(_mm512_cvtepi32_ps(t11), inv);
  const __m512 bottom = _mm512_add_ps(_mm512_mul_ps(f01, bx), _mm512_mul_ps(f11, ax));
  return _mm512_add_ps(_mm512_mul_ps(top, _mm512_set1_ps(r.By)), _mm512_mul_ps(bottom, _mm512_set1_ps(r.Ay)));
}

AVX512 void ShadeAvx512(const D3D11VideoRowDraw& d, const D3D11VideoRowSegment& s, float* out, uint8_t* bgra) {
  const D3D11VideoColumnCache& cache = *d.Columns;
  const D3D11VideoColumnCache::TSet* set = ColumnSet(cache, s);
  if (!set || set->Wide[0].empty()) {
    ShadeAvx2(d, s, out, bgra);
    return;
  }
  const float fy = static_cast<float>(s.Y) + 0.5f - s.Y0;
  auto at = [&](const D3D11RowPlane& p, float fx0) { return p.V0 + p.A * fx0 + p.B * fy; };
  const float fxFirst = static_cast<float>(s.Lo) + 0.5f - s.X0;
  const float v0 = at(s.V0, fxFirst), v1 = at(s.V1, fxFirst), a = at(s.Alpha, fxFirst);
  const TRowR8 rows[3] = {RowR8(d.Textures[0], v0), RowR8(d.Textures[1], v1), RowR8(d.Textures[2], v1)};
  if (!rows[0].Vector || !rows[1].Vector || !rows[2].Vector) {
    ShadeAvx2(d, s, out, bgra);
    return;
  }
  const float(&R)[3][4] = d.Constants;
  const __m512 k0 = _mm512_set1_ps(R[0][0]), k1 = _mm512_set1_ps(R[0][1]), k2 = _mm512_set1_ps(R[0][2]),
               k3 = _mm512_set1_ps(R[0][3]);
  const __m512 centre = _mm512_set1_ps(kChromaCentre), alpha = _mm512_set1_ps(a);
  const __m512 k255 = _mm512_set1_ps(255.0f), half = _mm512_set1_ps(0.5f);
  const __m512 yOff = _mm512_set1_ps(0.0625f), yScale = _mm512_set1_ps(1.16438f);
  const __m512i alphaBits =
      _mm512_slli_epi32(_mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(Sat16(alpha), k255), half)), 24);
  const int* cls = cache.ClassOf;
  int64_t wide = 0;
  for (int x = s.From; x < s.To;) {
    const int spanStart = s.Lo + (x - s.Lo) / 16 * 16;
    const int end = std::min(s.To, spanStart + 16);
    const TWide* w[3] = {};
    bool ok = x == spanStart && x >= set->Origin;
    const size_t j = ok ? static_cast<size_t>((x - set->Origin) / 16) : 0;
    ok = ok && j < set->Wide[0].size();
    for (int p = 0; ok && p < 3; ++p) {
      w[p] = &set->Wide[cls[p]][j];
      ok = Fits16(rows[p], *w[p]);
    }
    const size_t at0 = 4 * static_cast<size_t>(x - s.From);
    if (!ok) {
      D3D11VideoRowSegment part = s;
      part.From = x, part.To = end;
      ShadeAvx2(d, part, out ? out + at0 : nullptr, out ? nullptr : bgra + at0);
      x = end;
      continue;
    }
    const int n = end - x;
    const __m512 y = Fetch16(rows[0], *w[0]);
    const __m512 uc = _mm512_sub_ps(Fetch16(rows[1], *w[1]), centre);
    const __m512 vc = _mm512_sub_ps(Fetch16(rows[2], *w[2]), centre);
    // The kernels' conversion, term by term in their order.
    const __m512 yc = _mm512_mul_ps(_mm512_sub_ps(y, yOff), yScale);
    const __m512 r = Sat16(_mm512_add_ps(yc, _mm512_mul_ps(k0, vc)));
    const __m512 g = Sat16(_mm512_sub_ps(_mm512_sub_ps(yc, _mm512_mul_ps(k1, vc)), _mm512_mul_ps(k2, uc)));
    const __m512 b = Sat16(_mm512_add_ps(yc, _mm512_mul_ps(k3, uc)));
    if (out) {
      const __m256 lo[4] = {_mm512_castps512_ps256(r), _mm512_castps512_ps256(g), _mm512_castps512_ps256(b),
                            _mm512_castps512_ps256(alpha)};
      StoreRGBA(lo, std::min(n, 8), out + at0);
      if (n > 8) {
        const __m256 hi[4] = {_mm512_extractf32x8_ps(r, 1), _mm512_extractf32x8_ps(g, 1),
                              _mm512_extractf32x8_ps(b, 1), _mm512_extractf32x8_ps(alpha, 1)};
        StoreRGBA(hi, n - 8, out + at0 + 32);
      }
    } else {
      // Inside 0..1 already: the target's rounding without its clamp.
      const __m512i ri = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(r, k255), half));
      const __m512i gi = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(g, k255), half));
      const __m512i bi = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(b, k255), half));
      const __m512i px = _mm512_or_si512(_mm512_or_si512(bi, _mm512_slli_epi32(gi, 8)),
                                         _mm512_or_si512(_mm512_slli_epi32(ri, 16), alphaBits));
      if (n == 16)
        _mm512_storeu_si512(bgra + at0, px);
      else
        _mm512_mask_storeu_epi32(bgra + at0, static_cast<__mmask16>((1u << n) - 1), px);
    }
    wide += n;
    x = end;
  }
  if (wide) WidePixels.fetch_add(wide, std::memory_order_relaxed);
}
#pragma GCC diagnostic pop

}  // namespace

bool D3D11VideoRowDrawUsable(const D3D11VideoRowDraw& d) {
  if (d.Kernel == D3D11VideoKernel::None || !__builtin_cpu_supports("avx2")) return false;
  // Per-channel curves are left to the kernel.
  if (d.Constants[1][3] < 0) return false;
  const UINT planes = d.Kernel == D3D11VideoKernel::Blend ? 6 : 3;
  for (UINT i = 0; i < planes; ++i)
    if (!d.Textures[i].Vector) return false;
  if (d.Constants[1][3] > 0 && d.LookupSlot + 1 >= D3D11_RESOURCE_SLOTS) return false;
  return true;
}

void D3D11VideoRowPrepare(D3D11VideoRowDraw& d, int triangles) {
  auto cache = std::make_shared<D3D11VideoColumnCache>();
  for (UINT slot = 0; slot < PlaneCount(d.Kernel); ++slot) {
    const D3D11RowTexture& t = d.Textures[slot];
    TGeometry g;
    g.Width = t.Width, g.AddressU = t.AddressU, g.EdgeU = t.EdgeU;
    g.UsedLeft = t.Used.left, g.UsedRight = t.Used.right;
    g.Layer = slot == 0 ? 0 : 1;
    int c = 0;
    while (c < cache->ClassCount && !(cache->Classes[c] == g)) ++c;
    if (c == cache->ClassCount) cache->Classes[cache->ClassCount++] = g;
    cache->ClassOf[slot] = c;
  }
  // Meshes of many small triangles compute their columns row by row (the
  // cache would cost more than it saves).
  constexpr int kMaxCachedTriangles = 4096;
  cache->Triangles = triangles > 0 && triangles <= kMaxCachedTriangles ? triangles : 0;
  // The AVX-512 code takes the plain kernel ungraded.
  d.Wide = D3D11VideoRowWideUsable() && d.Kernel == D3D11VideoKernel::Plain && !(d.Constants[1][3] > 0);
  cache->Wide = d.Wide;
  cache->Entries = std::make_unique<D3D11VideoColumnCache::TEntry[]>(static_cast<size_t>(cache->Triangles) * 16);
  d.Columns = std::move(cache);
}

void D3D11VideoRowShade(const D3D11VideoRowDraw& d, const D3D11VideoRowSegment& s, float* out, uint8_t* bgra) {
  if (s.To <= s.From || s.From < s.Lo || !d.Columns) return;
  if (d.Wide)
    ShadeAvx512(d, s, out, bgra);
  else
    ShadeAvx2(d, s, out, bgra);
  RowPixels.fetch_add(s.To - s.From, std::memory_order_relaxed);
}

namespace {
AVX2 void SampleVolumeRowAvx2(const D3D11RowTexture& t, void* context, UINT slot, const float* u, const float* v,
                              const float* w, UINT count, float* out) {
  for (UINT i = 0; i < count; i += 8) {
    const int n = static_cast<int>(std::min<UINT>(8, count - i));
    alignas(32) float uu[8] = {}, vv[8] = {}, ww[8] = {};
    std::memcpy(uu, u + i, sizeof(float) * static_cast<size_t>(n));
    std::memcpy(vv, v + i, sizeof(float) * static_cast<size_t>(n));
    std::memcpy(ww, w + i, sizeof(float) * static_cast<size_t>(n));
    __m256 o[4];
    const D3D11RowTexture* cubes[1] = {&t};
    SampleVolume8<4, 1>(cubes, context, slot, _mm256_load_ps(uu), _mm256_load_ps(vv), _mm256_load_ps(ww), (1 << n) - 1, o);
    StoreRGBA(o, n, out + 4 * static_cast<size_t>(i));
  }
}
}  // namespace

void D3D11VideoRowSampleVolume(const D3D11RowTexture& t, void* context, UINT slot, const float* u, const float* v,
                               const float* w, UINT count, float* out) {
  if (__builtin_cpu_supports("avx2") && D3D11RasterSimdLevel() >= 2) {
    SampleVolumeRowAvx2(t, context, slot, u, v, w, count, out);
    return;
  }
  for (UINT i = 0; i < count; ++i) D3D11SampleVolume(context, slot, u[i], v[i], w[i], out + 4 * static_cast<size_t>(i));
}

#else  // not x86

bool D3D11VideoRowDrawUsable(const D3D11VideoRowDraw&) { return false; }
void D3D11VideoRowPrepare(D3D11VideoRowDraw&, int) {}
void D3D11VideoRowShade(const D3D11VideoRowDraw&, const D3D11VideoRowSegment&, float*, uint8_t*) {}
void D3D11VideoRowSampleVolume(const D3D11RowTexture&, void* context, UINT slot, const float* u, const float* v,
                               const float* w, UINT count, float* out) {
  for (UINT i = 0; i < count; ++i) D3D11SampleVolume(context, slot, u[i], v[i], w[i], out + 4 * static_cast<size_t>(i));
}

#endif
