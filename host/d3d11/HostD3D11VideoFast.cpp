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
#include "host/d3d11/HostD3D11SlotCounter.h"

namespace {

std::atomic<bool> RowPathOn{true};
std::atomic<bool> WideOn{true};
std::atomic<bool> ReuseOn{true};
// Every row adds to the counters, from every raster worker.
TD3D11SlotCounter RowPixels;
TD3D11SlotCounter WidePixels;
TD3D11SlotCounter ReusedSamples;
std::atomic<int64_t> SetsMade{0};
// Each draw's column cache gets its own number: rows kept by a worker for
// one draw are never taken for another (of the same planes, maybe with new
// texels in them).
std::atomic<uint64_t> DrawNumbers{0};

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
int64_t GetD3D11VideoRowPixels() { return RowPixels.Get(); }
void ResetD3D11VideoRowPixels() {
  RowPixels.Reset();
  WidePixels.Reset();
  ReusedSamples.Reset();
}
bool SetD3D11VideoRowReuse(bool enabled) { return ReuseOn.exchange(enabled); }
int64_t GetD3D11VideoRowReusedSamples() { return ReusedSamples.Get(); }
int64_t GetD3D11VideoColumnSetsMade() { return SetsMade.load(); }
bool SetD3D11VideoRowWide(bool enabled) { return WideOn.exchange(enabled); }
int64_t GetD3D11VideoRowWidePixels() { return WidePixels.Get(); }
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

// The chunk's texels of the rows from a and b (its window of 16 or 32
// bytes from Lo readable in both): left and right texel of each lane.
AVX2 inline __attribute__((always_inline)) void Window8(const uint8_t* a, const uint8_t* b, const TChunk& c,
                                                        __m256i& t00, __m256i& t10, __m256i& t01, __m256i& t11) {
  const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.Idx));
  __m128i ra, rb;
  if (c.Narrow) {
    ra = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + c.Lo)), idx);
    rb = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + c.Lo)), idx);
  } else {
    ra = Shuffle32(a + c.Lo, idx), rb = Shuffle32(b + c.Lo, idx);
  }
  t00 = _mm256_cvtepu8_epi32(ra), t10 = _mm256_cvtepu8_epi32(_mm_srli_si128(ra, 8));
  t01 = _mm256_cvtepu8_epi32(rb), t11 = _mm256_cvtepu8_epi32(_mm_srli_si128(rb, 8));
}

// The plain sampler's bilinear value of the texels with the chunk's weights
// across and by, ay down (ay 0: the top row alone).
AVX2 inline __attribute__((always_inline)) __m256 Bilinear8(__m256i t00, __m256i t10, __m256i t01, __m256i t11,
                                                            const TChunk& c, float by, float ay) {
  const __m256 inv = _mm256_set1_ps(kInv255);
  const __m256 f00 = _mm256_mul_ps(_mm256_cvtepi32_ps(t00), inv);
  if (c.Flat) {
    // Weight 0 on the right texels: t00 1 + t10 0 is t00 itself (the
    // texels are finite), and so on down the rows.
    if (ay == 0) return f00;
    const __m256 f01 = _mm256_mul_ps(_mm256_cvtepi32_ps(t01), inv);
    return _mm256_add_ps(_mm256_mul_ps(f00, _mm256_set1_ps(by)), _mm256_mul_ps(f01, _mm256_set1_ps(ay)));
  }
  const __m256 f10 = _mm256_mul_ps(_mm256_cvtepi32_ps(t10), inv);
  const __m256 f01 = _mm256_mul_ps(_mm256_cvtepi32_ps(t01), inv), f11 = _mm256_mul_ps(_mm256_cvtepi32_ps(t11), inv);
  const __m256 ax = _mm256_loadu_ps(c.Ax);
  const __m256 bx = _mm256_sub_ps(_mm256_set1_ps(1.0f), ax);
  const __m256 top = _mm256_add_ps(_mm256_mul_ps(f00, bx), _mm256_mul_ps(f10, ax));
  if (ay == 0) return top;
  const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(f01, bx), _mm256_mul_ps(f11, ax));
  return _mm256_add_ps(_mm256_mul_ps(top, _mm256_set1_ps(by)), _mm256_mul_ps(bottom, _mm256_set1_ps(ay)));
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
      Window8(r.A, r.B, c, t00, t10, t01, t11);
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
    res = Bilinear8(t00, t10, t01, t11, c, r.By, r.Ay);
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
      const __m256i rp = _mm256_set1_epi32(static_cast<int>(t.RowPitch)),
                    dp = _mm256_set1_epi32(static_cast<int>(t.DepthPitch));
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

namespace {
// What a draw's column sets depend on besides its triangles.
struct TColumnGeometry {
  TGeometry Classes[6];
  int ClassCount = 0;
  int ClassOf[6] = {};  // per plane slot
  int Triangles = 0;
  bool Wide = false;  // the sets hold the spans for the AVX-512 code
  bool operator==(const TColumnGeometry& o) const {
    if (ClassCount != o.ClassCount || Triangles != o.Triangles || Wide != o.Wide) return false;
    for (int c = 0; c < ClassCount; ++c)
      if (!(Classes[c] == o.Classes[c])) return false;
    return std::memcmp(ClassOf, o.ClassOf, sizeof ClassOf) == 0;
  }
};
}  // namespace

// Column sets per triangle and span phase, made by the first row that needs
// one (any worker) and shared by all rows after it.
struct D3D11VideoColumnCache : TColumnGeometry {
  struct TSet {
    int Origin = 0;                 // the first chunk's column (in the phase's span grid)
    std::vector<TChunk> Chunks[6];  // per geometry class
    std::vector<TWide> Wide[6];     // per geometry class, span by span (chunks 2 j and 2 j + 1)
    // The triangle's set whose grid starts at its first column (Origin =
    // Left): the filtered texel rows kept for reuse are laid out on its
    // columns, whatever the phase of the rows that read them.
    const TSet* Canon = nullptr;
    // Per class and chunk: on every column of the triangle the chunk
    // covers, both its lane and the canonical set's take the vector fetch
    // with the same texels and weight (so the same filtered value).
    std::vector<uint8_t> Match[6];
    // Per class and chunk: Lo where the chunk's eight texels are the
    // consecutive ones from Lo at weight 0 (a load), else -1.
    std::vector<int> Loads[6];
    // Per chunk, for the plain kernel: the luma Lo where the luma chunk is
    // a load and both chroma chunks match (the loop of PlainRun), else -1.
    std::vector<int> Plain;
    // The canonical set's: per class its columns' a, b and weight bits
    // (-1 where the vector fetch does not take them), three arrays of
    // kPad + 8 per chunk + 8, column x at kPad + x - Left.
    static constexpr size_t kPad = 16;
    std::vector<int32_t> Columns[6];
    // The canonical set's: per class and chunk, what filtering a texel row
    // across takes where every lane's texels lie in one window of 16.
    struct TAcross {
      uint8_t Idx[16];
      float Ax[8], Bx[8];  // bx = 1 - ax as Fetch8 computes it
      int Lo = 0;
      bool Narrow = false;  // every lane takes the vector fetch, from one window of 16
    };
    std::vector<TAcross> Across[6];
    // Per class: rows keep and reuse the class's filtered texel rows (some
    // chunks match and most are not plain loads of consecutive texels).
    bool Reuse[6] = {};
  };
  struct TEntry {
    std::once_flag Once;
    std::unique_ptr<TSet> Set;
  };
  // What the sets depend on besides the segments' phase; draws with equal
  // keys share their sets.
  struct TKey {
    TColumnGeometry Geometry;
    std::vector<D3D11VideoTriangleColumns> Columns;  // per triangle (empty: not shared)
    bool operator==(const TKey& o) const;
  };
  struct TSets {
    TKey Key;
    std::unique_ptr<TEntry[]> Entries;  // [triangle 16 + phase]
  };
  std::shared_ptr<TSets> Sets;
  uint64_t Number = 0;  // the draw's (see DrawNumbers): kept texel rows are the draw's own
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

// A chunk lane by lane: its texel pairs a, b (miss where the vector fetch
// does not take the lane) and the bits of its weight.
AVX2 inline void LanesOf(const TChunk& c, int miss, __m256i& a, __m256i& b, __m256i& ax) {
  const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.Idx));
  const __m256i lo = _mm256_set1_epi32(c.Lo), ok = LaneMask(c.Ok), m = _mm256_set1_epi32(miss);
  a = _mm256_blendv_epi8(m, _mm256_add_epi32(lo, _mm256_cvtepu8_epi32(idx)), ok);
  b = _mm256_blendv_epi8(m, _mm256_add_epi32(lo, _mm256_cvtepu8_epi32(_mm_srli_si128(idx, 8))), ok);
  ax = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.Ax));
}

// The set's Match, Loads and Reuse against the canonical set (which may be
// itself; then its columns are laid out first).
AVX2 void MatchCanon(const D3D11VideoColumnCache& cache, int left, int right, D3D11VideoColumnCache::TSet& set) {
  using TSet = D3D11VideoColumnCache::TSet;
  if (set.Canon == &set)
    for (int c = 0; c < cache.ClassCount; ++c) {
      const std::vector<TChunk>& chunks = set.Chunks[c];
      std::vector<int32_t>& col = set.Columns[c];
      col.assign(3 * (TSet::kPad + 8 * chunks.size() + 8), -1);
      int32_t* a = col.data() + TSet::kPad;
      const size_t stride = col.size() / 3;
      for (size_t k = 0; k < chunks.size(); ++k) {
        __m256i va, vb, vax;
        LanesOf(chunks[k], -1, va, vb, vax);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + 8 * k), va);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + stride + 8 * k), vb);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + 2 * stride + 8 * k), vax);
      }
      set.Across[c].resize(chunks.size());
      for (size_t k = 0; k < chunks.size(); ++k) {
        const TChunk& ch = chunks[k];
        TSet::TAcross& t = set.Across[c][k];
        std::memcpy(t.Idx, ch.Idx, sizeof t.Idx);
        std::memcpy(t.Ax, ch.Ax, sizeof t.Ax);
        _mm256_storeu_ps(t.Bx, _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_loadu_ps(ch.Ax)));
        t.Lo = ch.Lo;
        t.Narrow = ch.Ok == 255 && ch.Narrow;
      }
    }
  const TSet& canon = *set.Canon;
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i vleft = _mm256_set1_epi32(left - 1), vright = _mm256_set1_epi32(right);
  for (int c = 0; c < cache.ClassCount; ++c) {
    const std::vector<TChunk>& chunks = set.Chunks[c];
    const std::vector<int32_t>& col = canon.Columns[c];
    const size_t stride = col.size() / 3;
    set.Match[c].assign(chunks.size(), 0);
    set.Loads[c].assign(chunks.size(), -1);
    size_t matched = 0, loads = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
      // Columns x0.. of the chunk; the canonical ones of x at x - left (the
      // padding takes the columns before left, outside the triangle).
      const int x0 = set.Origin + 8 * static_cast<int>(k);
      const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(x0), lanes);
      const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(xs, vleft), _mm256_cmpgt_epi32(vright, xs));
      const int32_t* q = col.data() + TSet::kPad + (x0 - left);
      __m256i a, b, ax;
      LanesOf(chunks[k], -2, a, b, ax);
      const __m256i same = _mm256_and_si256(
          _mm256_and_si256(_mm256_cmpeq_epi32(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q))),
                           _mm256_cmpeq_epi32(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + stride)))),
          _mm256_cmpeq_epi32(ax, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2 * stride))));
      const bool match = _mm256_testz_si256(inside, _mm256_andnot_si256(same, inside)) != 0;
      set.Match[c][k] = match;
      matched += match;
      if (chunks[k].Step && chunks[k].Flat && chunks[k].Ok == 255) set.Loads[c][k] = chunks[k].Lo, ++loads;
    }
    // Consecutive texels at weight 0 are a load and a conversion: cheaper
    // done again than kept.
    set.Reuse[c] = matched > 0 && 2 * loads < chunks.size();
  }
}

AVX2 const D3D11VideoColumnCache::TSet* ColumnSetAt(const D3D11VideoColumnCache& cache, const D3D11VideoRowSegment& s,
                                                    int phase) {
  D3D11VideoColumnCache::TEntry& e =
      cache.Sets->Entries[static_cast<size_t>(s.Triangle) * 16 + static_cast<size_t>(phase)];
  std::call_once(e.Once, [&] {
    SetsMade.fetch_add(1, std::memory_order_relaxed);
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
    const int canon = s.Left & 15;
    set->Canon = phase == canon ? set.get() : ColumnSetAt(cache, s, canon);
    MatchCanon(cache, s.Left, s.Right, *set);
    const int* cls = cache.ClassOf;
    set->Plain.assign(n, -1);
    for (size_t k = 0; k < n; ++k)
      if (set->Match[cls[1]][k] && set->Match[cls[2]][k]) set->Plain[k] = set->Loads[cls[0]][k];
    e.Set = std::move(set);
  });
  return e.Set.get();
}

AVX2 const D3D11VideoColumnCache::TSet* ColumnSet(const D3D11VideoColumnCache& cache, const D3D11VideoRowSegment& s) {
  if (s.Triangle < 0 || s.Triangle >= cache.Triangles || s.Right <= s.Left) return nullptr;
  return ColumnSetAt(cache, s, s.Lo & 15);
}

// What the conversion of a row's pixels needs besides them.
struct TConvert {
  __m256 K0, K1, K2, K3, Alpha;
  __m256i AlphaBits;
  bool Graded;
  float Mode, Amount;
};

AVX2 inline TConvert ConvertOf(const D3D11VideoRowDraw& d, __m256 alpha) {
  const float(&R)[3][4] = d.Constants;
  TConvert k;
  k.K0 = _mm256_set1_ps(R[0][0]), k.K1 = _mm256_set1_ps(R[0][1]), k.K2 = _mm256_set1_ps(R[0][2]);
  k.K3 = _mm256_set1_ps(R[0][3]);
  k.Alpha = alpha;
  k.AlphaBits = _mm256_slli_epi32(Round8(alpha), 24);
  k.Mode = R[1][3], k.Amount = R[1][0];
  k.Graded = k.Mode > 0;
  return k;
}

// Eight pixels from their y and centred chroma through the kernel's
// conversion (and grading) to n pixels of out (floats) or, when out is nil,
// of bgra (bytes).
AVX2 inline __attribute__((always_inline)) void Convert8(const D3D11VideoRowDraw& d, const TConvert& k, __m256 y,
                                                         __m256 uc, __m256 vc, int n, int valid, float* out,
                                                         uint8_t* bgra) {
  // The kernels' conversion, term by term in their order.
  const __m256 yc = _mm256_mul_ps(_mm256_sub_ps(y, _mm256_set1_ps(0.0625f)), _mm256_set1_ps(1.16438f));
  __m256 c[4];
  c[0] = Sat(_mm256_add_ps(yc, _mm256_mul_ps(k.K0, vc)));
  c[1] = Sat(_mm256_sub_ps(_mm256_sub_ps(yc, _mm256_mul_ps(k.K1, vc)), _mm256_mul_ps(k.K2, uc)));
  c[2] = Sat(_mm256_add_ps(yc, _mm256_mul_ps(k.K3, uc)));
  if (k.Graded) {
    const float mode = k.Mode;
    const __m256 nm1 = _mm256_set1_ps(mode - 1), vn = _mm256_set1_ps(mode), off = _mm256_set1_ps(0.5f / mode);
    __m256 p[3], ab[6];
    for (int i = 0; i < 3; ++i) p[i] = _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(Sat(c[i]), nm1), vn), off);
    const D3D11RowTexture* cubes[2] = {&d.Textures[d.LookupSlot], &d.Textures[d.LookupSlot + 1]};
    if (SameVolumeGeometry(*cubes[0], *cubes[1])) {
      SampleVolume8<3, 2>(cubes, d.Context, d.LookupSlot, p[0], p[1], p[2], valid, ab);
    } else {
      SampleVolume8<3, 1>(cubes, d.Context, d.LookupSlot, p[0], p[1], p[2], valid, ab);
      SampleVolume8<3, 1>(cubes + 1, d.Context, d.LookupSlot + 1, p[0], p[1], p[2], valid, ab + 3);
    }
    const __m256* a = ab;
    const __m256* b = ab + 3;
    const __m256 am = _mm256_set1_ps(k.Amount);
    for (int i = 0; i < 3; ++i) c[i] = _mm256_add_ps(a[i], _mm256_mul_ps(_mm256_sub_ps(b[i], a[i]), am));
  }
  c[3] = k.Alpha;
  if (out)
    StoreRGBA(c, n, out);
  else
    StoreBGRA(c, !k.Graded, k.AlphaBits, n, bgra);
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
  const TConvert conv = ConvertOf(d, alpha);
  const __m256 centre = _mm256_set1_ps(kChromaCentre), blend = _mm256_set1_ps(R[1][1]), fieldK = _mm256_set1_ps(field);
  const int* cls = cache.ClassOf;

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
    Convert8(d, conv, y, uc, vc, n, valid, out ? out + 4 * static_cast<size_t>(x - s.From) : nullptr,
             out ? nullptr : bgra + 4 * static_cast<size_t>(x - s.From));
    x += n;
  }
}

// The horizontal stage of the bilinear filter on one texel row (row, with
// avail bytes from it to the end of the texture's memory) at a chunk's
// columns: Fetch8's top (or bottom) value, before it blends the two rows.
AVX2 inline __attribute__((always_inline)) void Across8(const uint8_t* row, size_t avail, const TChunk& c, float* out) {
  if (!c.Ok) {
    _mm256_storeu_ps(out, _mm256_setzero_ps());
    return;
  }
  __m256i t0, t1;
  const size_t lo = static_cast<size_t>(c.Lo), need = lo + (c.Narrow ? 16 : 32);
  if (c.Step && lo + 8 <= avail) {
    t0 = t1 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + lo)));
  } else if (need <= avail) {
    const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.Idx));
    const __m128i r = c.Narrow ? _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + lo)), idx)
                               : Shuffle32(row + lo, idx);
    t0 = _mm256_cvtepu8_epi32(r), t1 = _mm256_cvtepu8_epi32(_mm_srli_si128(r, 8));
  } else {
    // Near the end of the texture's memory: byte by byte.
    alignas(32) int c0[8], c1[8];
    for (int j = 0; j < 8; ++j) c0[j] = row[lo + c.Idx[j]], c1[j] = row[lo + c.Idx[8 + j]];
    t0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(c0));
    t1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(c1));
  }
  const __m256 inv = _mm256_set1_ps(kInv255);
  const __m256 f0 = _mm256_mul_ps(_mm256_cvtepi32_ps(t0), inv);
  if (c.Flat) {
    _mm256_storeu_ps(out, f0);
    return;
  }
  const __m256 f1 = _mm256_mul_ps(_mm256_cvtepi32_ps(t1), inv);
  const __m256 ax = _mm256_loadu_ps(c.Ax);
  const __m256 bx = _mm256_sub_ps(_mm256_set1_ps(1.0f), ax);
  _mm256_storeu_ps(out, _mm256_add_ps(_mm256_mul_ps(f0, bx), _mm256_mul_ps(f1, ax)));
}

// Chunks [from, to) of a texel row: eight values per chunk into v. The
// chunks of one window take f0 bx + f1 ax whatever their kind: a weight 0
// gives f0 itself (f0 1 + f1 0), as Across8's shortcut.
AVX2 void AcrossRow(const uint8_t* row, size_t avail, const D3D11VideoColumnCache::TSet& canon, int cls, int from,
                    int to, float* v) {
  const TChunk* chunks = canon.Chunks[cls].data();
  const D3D11VideoColumnCache::TSet::TAcross* across = canon.Across[cls].data();
  const __m256 inv = _mm256_set1_ps(kInv255);
  for (int k = from; k < to; ++k) {
    const D3D11VideoColumnCache::TSet::TAcross& a = across[k];
    if (!a.Narrow || static_cast<size_t>(a.Lo) + 16 > avail) {
      Across8(row, avail, chunks[k], v + 8 * k);
      continue;
    }
    const __m128i r = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + a.Lo)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.Idx)));
    const __m256 f0 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(r)), inv);
    const __m256 f1 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(r, 8))), inv);
    _mm256_storeu_ps(v + 8 * k,
                     _mm256_add_ps(_mm256_mul_ps(f0, _mm256_loadu_ps(a.Bx)), _mm256_mul_ps(f1, _mm256_loadu_ps(a.Ax))));
  }
}

// Texel rows filtered across on the canonical columns of a triangle, kept
// per worker: rows of a band run in order on one worker, and in a draw
// that magnifies a plane (the chroma of 4:2:0 at 1:1) each texel row serves
// several target rows in a row.
struct TKeptRow {
  uint64_t Draw = 0;  // the column cache's number (0: empty)
  int Triangle = -1;
  int Class = -1;
  const uint8_t* Row = nullptr;
  int K0 = 0, K1 = 0;  // the canonical chunks filtered so far
  uint64_t Used = 0;
  std::vector<float> Values;  // eight per canonical chunk and eight more
};
struct TKeptRows {
  // Enough for both triangles of a quad, two texel rows of three planes
  // each, and the rows the next band takes again.
  TKeptRow Rows[16];
  uint64_t Clock = 0;
};
thread_local TKeptRows Kept;

// The values of the texel row on the canonical set's chunks [k0, k1) (and
// any it kept before): value of column x at index x - Left. Valid while
// fewer than 16 other rows are asked for on the thread (a row asks for at
// most six).
AVX2 const float* KeptRow(uint64_t draw, int triangle, const D3D11VideoColumnCache::TSet& canon, int cls,
                          const uint8_t* row, size_t avail, int k0, int k1) {
  TKeptRows& kept = Kept;
  TKeptRow* e = nullptr;
  for (TKeptRow& r : kept.Rows)
    if (r.Row == row && r.Draw == draw && r.Triangle == triangle && r.Class == cls) {
      e = &r;
      break;
    }
  const size_t chunks = canon.Chunks[cls].size();
  if (!e) {
    e = &kept.Rows[0];
    for (TKeptRow& r : kept.Rows)
      if (r.Used < e->Used) e = &r;
    e->Draw = draw, e->Triangle = triangle, e->Class = cls, e->Row = row;
    e->K0 = e->K1 = k0;
    e->Values.resize(8 * chunks + 8);
  }
  float* v = e->Values.data();
  if (e->K0 == e->K1) {
    AcrossRow(row, avail, canon, cls, k0, k1, v);
    e->K0 = k0, e->K1 = k1;
  } else {
    if (k0 < e->K0) AcrossRow(row, avail, canon, cls, k0, e->K0, v), e->K0 = k0;
    if (k1 > e->K1) AcrossRow(row, avail, canon, cls, e->K1, k1, v), e->K1 = k1;
  }
  e->Used = ++kept.Clock;
  return v;
}

// The common case of the plain kernel with kept rows: luma loaded
// (consecutive texels at weight 0 on both axes), both chroma planes blended
// from two kept rows each, ungraded, bytes out. A scaled-down picture's
// luma falls between two texel rows: then it is filtered from both as
// Fetch8 filters it (LumaBelow set), on the chunks whose luma lanes all take
// the vector fetch.
struct TPlainRun {
  const int* Plain;  // the set's
  const uint8_t* Luma;
  size_t LumaAvail;
  const uint8_t* LumaBelow = nullptr;  // the luma's second texel row, or nil
  size_t LumaBelowAvail = 0;
  float ByY = 1, AyY = 0;
  const TChunk* LumaChunks = nullptr;                  // the set's, with LumaBelow
  const uint8_t *MatchU = nullptr, *MatchV = nullptr;  // the set's chroma matches, with LumaBelow
  const float *TopU, *BottomU, *TopV, *BottomV;        // kept rows, value of column x at x - Left
  float ByU, AyU, ByV, AyV;
  float K[4];
  __m256i AlphaBits;
};

// Chunks from x (on the chunk grid) while they take the common case, up to
// to; returns the column after the last one shaded. bgra: the bytes of x.
AVX2 __attribute__((noinline)) int PlainRun(const TPlainRun& r, int origin, int left, int x, int to, uint8_t* bgra) {
  const int* const plain = r.Plain;
  const uint8_t* const luma = r.Luma;
  const size_t avail = r.LumaAvail;
  const float *const tu = r.TopU, *const bu = r.BottomU, *const tv = r.TopV, *const bv = r.BottomV;
  const __m256 byU = _mm256_set1_ps(r.ByU), ayU = _mm256_set1_ps(r.AyU), byV = _mm256_set1_ps(r.ByV),
               ayV = _mm256_set1_ps(r.AyV);
  const __m256 k0 = _mm256_set1_ps(r.K[0]), k1 = _mm256_set1_ps(r.K[1]), k2 = _mm256_set1_ps(r.K[2]),
               k3 = _mm256_set1_ps(r.K[3]);
  const __m256 inv = _mm256_set1_ps(kInv255), yOff = _mm256_set1_ps(0.0625f), yScale = _mm256_set1_ps(1.16438f);
  const __m256 centre = _mm256_set1_ps(kChromaCentre);
  const __m256i alphaBits = r.AlphaBits;
  const uint8_t* const below = r.LumaBelow;
  const size_t availBelow = r.LumaBelowAvail;
  uint8_t* p = bgra;
  for (; x < to; x += 8, p += 32) {
    const size_t k = static_cast<size_t>((x - origin) / 8);
    const size_t i = static_cast<size_t>(x - left);
    // Fetch8's and Convert8's operations in their order.
    __m256 y;
    if (!below) {
      const int lo = plain[k];
      if (lo < 0 || static_cast<size_t>(lo) + 8 > avail) break;
      y = _mm256_mul_ps(
          _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + lo)))), inv);
    } else {
      if (!r.MatchU[k] || !r.MatchV[k]) break;
      const TChunk& c = r.LumaChunks[k];
      const int valid = x + 8 <= to ? 255 : (1 << (to - x)) - 1;
      const size_t need = static_cast<size_t>(c.Lo) + (c.Narrow ? 16 : 32);
      if ((c.Ok & valid) != valid || need > avail || need > availBelow) break;
      // The texels Fetch8 takes (its load of consecutive ones reads the
      // same bytes as the window).
      __m256i t00, t10, t01, t11;
      Window8(luma, below, c, t00, t10, t01, t11);
      y = Bilinear8(t00, t10, t01, t11, c, r.ByY, r.AyY);
    }
    const __m256 u =
        _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(tu + i), byU), _mm256_mul_ps(_mm256_loadu_ps(bu + i), ayU));
    const __m256 v =
        _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(tv + i), byV), _mm256_mul_ps(_mm256_loadu_ps(bv + i), ayV));
    const __m256 uc = _mm256_sub_ps(u, centre), vc = _mm256_sub_ps(v, centre);
    const __m256 yc = _mm256_mul_ps(_mm256_sub_ps(y, yOff), yScale);
    const __m256i rr = Round8Inside(Sat(_mm256_add_ps(yc, _mm256_mul_ps(k0, vc))));
    const __m256i gg =
        Round8Inside(Sat(_mm256_sub_ps(_mm256_sub_ps(yc, _mm256_mul_ps(k1, vc)), _mm256_mul_ps(k2, uc))));
    const __m256i bb = Round8Inside(Sat(_mm256_add_ps(yc, _mm256_mul_ps(k3, uc))));
    const __m256i px = _mm256_or_si256(_mm256_or_si256(bb, _mm256_slli_epi32(gg, 8)),
                                       _mm256_or_si256(_mm256_slli_epi32(rr, 16), alphaBits));
    if (x + 8 <= to) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), px);
    } else {
      // The segment's last pixels (the lanes after them shaded from values
      // of no use, not stored).
      _mm256_maskstore_epi32(reinterpret_cast<int*>(p), LaneMask((1 << (to - x)) - 1), px);
      return to;
    }
  }
  return x;
}

// The plain kernel eight pixels at a time with kept texel rows: per plane
// whose set reuses them, the row blends the two kept rows (top By + bottom
// Ay, as Fetch8 does) on the chunks that match the canonical columns;
// every other sample is Fetch8's. False: the segment is not for this code.
AVX2 bool ShadeReuse(const D3D11VideoRowDraw& d, const D3D11VideoRowSegment& s, float* out, uint8_t* bgra) {
  if (d.Kernel != D3D11VideoKernel::Plain || !ReuseOn.load(std::memory_order_relaxed)) return false;
  const D3D11VideoColumnCache& cache = *d.Columns;
  const D3D11VideoColumnCache::TSet* set = ColumnSet(cache, s);
  if (!set || s.From < s.Left || s.To > s.Right) return false;
  const float fy = static_cast<float>(s.Y) + 0.5f - s.Y0;
  auto at = [&](const D3D11RowPlane& p, float fx0) { return p.V0 + p.A * fx0 + p.B * fy; };
  const float fxFirst = static_cast<float>(s.Lo) + 0.5f - s.X0;
  const float v0 = at(s.V0, fxFirst), v1 = at(s.V1, fxFirst);
  const __m256 alpha = _mm256_set1_ps(at(s.Alpha, fxFirst));
  const TRowR8 rows[3] = {RowR8(d.Textures[0], v0), RowR8(d.Textures[1], v1), RowR8(d.Textures[2], v1)};
  const int* cls = cache.ClassOf;
  const int k0 = (s.From - s.Left) / 8, k1 = (s.To - s.Left + 7) / 8;
  const float* top[3] = {};
  const float* bottom[3] = {};
  const uint8_t* match[3] = {};
  __m256 by[3], ay[3];
  bool any = false;
  for (int p = 0; p < 3; ++p) {
    const int c = cls[p];
    const TRowR8& r = rows[p];
    by[p] = _mm256_set1_ps(r.By), ay[p] = _mm256_set1_ps(r.Ay);
    // A texel row read by fewer than about two target rows is not worth
    // keeping.
    const float texelRows = std::fabs((p == 0 ? s.V0 : s.V1).B) * static_cast<float>(d.Textures[p].Height);
    if (!set->Reuse[c] || !r.Vector || !(texelRows < 1.5f)) continue;
    top[p] = KeptRow(cache.Number, s.Triangle, *set->Canon, c, r.A, r.AvailA, k0, k1);
    if (r.Ay != 0) bottom[p] = KeptRow(cache.Number, s.Triangle, *set->Canon, c, r.B, r.AvailB, k0, k1);
    match[p] = set->Match[c].data();
    any = true;
  }
  if (!any) return false;
  const TConvert conv = ConvertOf(d, alpha);
  const __m256 centre = _mm256_set1_ps(kChromaCentre);
  int64_t reused = 0;
  const bool fast = !conv.Graded && bgra && !top[0] && rows[0].Vector && top[1] && top[2] && bottom[1] && bottom[2] &&
                    !set->Plain.empty();
  TPlainRun run{};
  if (fast) {
    run.Plain = set->Plain.data();
    run.Luma = rows[0].A, run.LumaAvail = rows[0].AvailA;
    if (rows[0].Ay != 0) {
      run.LumaBelow = rows[0].B, run.LumaBelowAvail = rows[0].AvailB;
      run.ByY = rows[0].By, run.AyY = rows[0].Ay;
      run.LumaChunks = set->Chunks[cls[0]].data();
      run.MatchU = match[1], run.MatchV = match[2];
    }
    run.TopU = top[1], run.BottomU = bottom[1], run.TopV = top[2], run.BottomV = bottom[2];
    run.ByU = rows[1].By, run.AyU = rows[1].Ay, run.ByV = rows[2].By, run.AyV = rows[2].Ay;
    std::memcpy(run.K, d.Constants[0], sizeof run.K);
    run.AlphaBits = conv.AlphaBits;
  }
  const int from = s.From, to = s.To, segLo = s.Lo, left = s.Left, origin = set->Origin;
  for (int x = from; x < to;) {
    const size_t at0 = 4 * static_cast<size_t>(x - from);
    if (((x - segLo) & 7) != 0) {
      // A segment from inside a chunk: the general code up to the next one.
      D3D11VideoRowSegment part = s;
      part.From = x, part.To = std::min(to, x + 8 - ((x - segLo) & 7));
      ShadeAvx2(d, part, out ? out + at0 : nullptr, out ? nullptr : bgra + at0);
      x = part.To;
      continue;
    }
    if (fast) {
      const int end = PlainRun(run, origin, left, x, to, bgra + at0);
      reused += 2 * (end - x);
      if (end != x) {
        x = end;
        continue;
      }
    }
    const int n = std::min(8, to - x);
    const size_t k = static_cast<size_t>((x - origin) / 8), i = static_cast<size_t>(x - left);
    const int valid = (1 << n) - 1;
    __m256 v[3];
    for (int p = 0; p < 3; ++p) {
      if (top[p] && match[p][k]) {
        const __m256 t = _mm256_loadu_ps(top[p] + i);
        v[p] = bottom[p] ? _mm256_add_ps(_mm256_mul_ps(t, by[p]), _mm256_mul_ps(_mm256_loadu_ps(bottom[p] + i), ay[p]))
                         : t;
        reused += n;
      } else {
        v[p] = Fetch8(d, static_cast<UINT>(p), rows[p], set->Chunks[cls[p]][k], valid);
      }
    }
    Convert8(d, conv, v[0], _mm256_sub_ps(v[1], centre), _mm256_sub_ps(v[2], centre), n, valid,
             out ? out + at0 : nullptr, out ? nullptr : bgra + at0);
    x += n;
  }
  if (reused) ReusedSamples.Add(reused);
  return true;
}

// The AVX-512 code: the plain kernel ungraded, sixteen pixels (one whole
// span) at a time, lane by lane the AVX2 code's operations in its order
// (never fused: the attribute keeps the compiler from contracting them).
// Spans it cannot take go to the AVX2 code.
#define AVX512 \
  __attribute__((target("avx2,avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi"), optimize("fp-contract=off")))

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
        const __m256 hi[4] = {_mm512_extractf32x8_ps(r, 1), _mm512_extractf32x8_ps(g, 1), _mm512_extractf32x8_ps(b, 1),
                              _mm512_extractf32x8_ps(alpha, 1)};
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
  if (wide) WidePixels.Add(wide);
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

bool D3D11VideoColumnCache::TKey::operator==(const TKey& o) const {
  if (!(Geometry == o.Geometry) || Columns.size() != o.Columns.size()) return false;
  // Bit for bit: the same bits make the same columns.
  return Columns.empty() ||
         std::memcmp(Columns.data(), o.Columns.data(), Columns.size() * sizeof(D3D11VideoTriangleColumns)) == 0;
}

namespace {

static_assert(sizeof(D3D11VideoTriangleColumns) == 2 * sizeof(D3D11RowPlane) + sizeof(float) + 2 * sizeof(int),
              "compared bit for bit: no padding");

// The sets of the last draws that gave their triangles, newest first: a
// video drawn frame after frame at the same place asks for the same
// columns every time (making them costs a draw's first rows, 16 phases of
// each triangle, while the other workers wait for them).
constexpr size_t kRecentSets = 4;
// Draws of more triangles than this do not look (comparing would cost more
// than the sets save).
constexpr int kMaxSharedTriangles = 64;
std::mutex RecentLock;
std::shared_ptr<D3D11VideoColumnCache::TSets> Recent[kRecentSets];

std::shared_ptr<D3D11VideoColumnCache::TSets> SetsFor(D3D11VideoColumnCache::TKey key) {
  const bool share = !key.Columns.empty();
  if (share) {
    std::lock_guard<std::mutex> g(RecentLock);
    for (size_t i = 0; i < kRecentSets; ++i)
      if (Recent[i] && Recent[i]->Key == key) {
        std::shared_ptr<D3D11VideoColumnCache::TSets> found = Recent[i];
        for (size_t j = i; j > 0; --j) Recent[j] = std::move(Recent[j - 1]);
        Recent[0] = found;
        return found;
      }
  }
  auto sets = std::make_shared<D3D11VideoColumnCache::TSets>();
  sets->Entries =
      std::make_unique<D3D11VideoColumnCache::TEntry[]>(static_cast<size_t>(key.Geometry.Triangles) * 16);
  sets->Key = std::move(key);
  if (share) {
    std::lock_guard<std::mutex> g(RecentLock);
    for (size_t j = kRecentSets - 1; j > 0; --j) Recent[j] = std::move(Recent[j - 1]);
    Recent[0] = sets;
  }
  return sets;
}

}  // namespace

void D3D11VideoRowPrepare(D3D11VideoRowDraw& d, int triangles) { D3D11VideoRowPrepare(d, nullptr, triangles); }

void D3D11VideoRowPrepare(D3D11VideoRowDraw& d, const D3D11VideoTriangleColumns* triangles, int count) {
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
  cache->Triangles = count > 0 && count <= kMaxCachedTriangles ? count : 0;
  // The AVX-512 code takes the plain kernel ungraded.
  d.Wide = D3D11VideoRowWideUsable() && d.Kernel == D3D11VideoKernel::Plain && !(d.Constants[1][3] > 0);
  cache->Wide = d.Wide;
  D3D11VideoColumnCache::TKey key;
  key.Geometry = *cache;
  if (triangles && cache->Triangles > 0 && cache->Triangles <= kMaxSharedTriangles)
    key.Columns.assign(triangles, triangles + cache->Triangles);
  cache->Sets = SetsFor(std::move(key));
  cache->Number = ++DrawNumbers;
  d.Columns = std::move(cache);
}

void D3D11VideoRowShade(const D3D11VideoRowDraw& d, const D3D11VideoRowSegment& s, float* out, uint8_t* bgra) {
  if (s.To <= s.From || s.From < s.Lo || !d.Columns) return;
  if (d.Wide)
    ShadeAvx512(d, s, out, bgra);
  else if (!ShadeReuse(d, s, out, bgra))
    ShadeAvx2(d, s, out, bgra);
  RowPixels.Add(s.To - s.From);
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
    SampleVolume8<4, 1>(cubes, context, slot, _mm256_load_ps(uu), _mm256_load_ps(vv), _mm256_load_ps(ww), (1 << n) - 1,
                        o);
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
void D3D11VideoRowPrepare(D3D11VideoRowDraw&, const D3D11VideoTriangleColumns*, int) {}
void D3D11VideoRowShade(const D3D11VideoRowDraw&, const D3D11VideoRowSegment&, float*, uint8_t*) {}
void D3D11VideoRowSampleVolume(const D3D11RowTexture&, void* context, UINT slot, const float* u, const float* v,
                               const float* w, UINT count, float* out) {
  for (UINT i = 0; i < count; ++i) D3D11SampleVolume(context, slot, u[i], v[i], w[i], out + 4 * static_cast<size_t>(i));
}

#endif
