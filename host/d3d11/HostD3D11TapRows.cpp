#include "host/d3d11/HostD3D11TapRows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#define TAPS_X86 1
#else
#define TAPS_X86 0
#endif

#include "host/d3d11/HostD3D11SlotCounter.h"
#include "host/d3d11/HostD3D11SpanVector.h"

namespace {

std::atomic<bool> Enabled{true};
// Every worker counts every segment it shades.
TD3D11SlotCounter Pixels;

// One texel or pixel: four channels, lane by lane.
typedef float TV4 __attribute__((vector_size(16)));

constexpr float kInv255 = 1.0f / 255.0f;
constexpr float kInv256 = 1.0f / 256.0f;
// The sampler's fixed-point weights hold positions below this many texels.
constexpr int kMaxSize = 16384;

inline float Clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN gives 0

// The texel index of coordinate c on an axis of n texels and the weight of
// the next texel in 256ths, as the device's linear sampler takes them: the
// position snapped to 1/256 texel, far positions (and NaN) as the sampler
// stops them.
inline void Footprint(float c, float n, int& i, int& a) {
  constexpr float kFar = 1073741824.0f;
  float p = c * n;
  if (!(p > -kFar && p < kFar)) p = std::isnan(p) ? 0.0f : (p > 0 ? kFar : -kFar);
  p -= 0.5f;
  if (p > -16384.0f && p < 16384.0f) {
    const int q = static_cast<int>(p * 256.0f + 8388608.0f) - 8388608;
    i = q >> 8;
    a = q & 255;
    return;
  }
  i = static_cast<int>(std::clamp(std::floor(p), -2.0e9f, 2.0e9f));
  a = 0;
}

inline int Clamp(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Four bytes (blue, green, red, alpha) as floats 0 .. 255.
inline TV4 Bytes4(const uint8_t* p) { return TV4{float(p[0]), float(p[1]), float(p[2]), float(p[3])}; }

// The longer loops come twice: four channels of one pixel at a time (GCC
// vector types, SSE2 on x86-64), and two pixels at a time with AVX2. Both
// take the same operations in the same order in every lane.

// acc[i] += w × texel i for n texels from p, in byte units.
inline void MulAddBytes(const uint8_t* p, int n, float w, TV4* acc) {
  int i = 0;
#if TAPS_X86
  const __m128 vw = _mm_set1_ps(w);
  const __m128i z = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i));
    const __m128i lo = _mm_unpacklo_epi8(b, z), hi = _mm_unpackhi_epi8(b, z);
    acc[i] += reinterpret_cast<TV4>(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z)), vw));
    acc[i + 1] += reinterpret_cast<TV4>(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z)), vw));
    acc[i + 2] += reinterpret_cast<TV4>(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z)), vw));
    acc[i + 3] += reinterpret_cast<TV4>(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z)), vw));
  }
#endif
  for (; i < n; ++i) acc[i] += Bytes4(p + 4 * i) * w;
}

#if TAPS_X86
__attribute__((target("avx2"))) void MulAddBytesAvx2(const uint8_t* p, int n, float w, TV4* acc) {
  const __m256 vw = _mm256_set1_ps(w);
  float* a = reinterpret_cast<float*>(acc);
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * i));
    const __m256 t = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b));
    _mm256_storeu_ps(a + 4 * i, _mm256_add_ps(_mm256_loadu_ps(a + 4 * i), _mm256_mul_ps(t, vw)));
  }
  for (; i < n; ++i) acc[i] += Bytes4(p + 4 * i) * w;
}
#endif

// out[i] = Σ j of w[j] × texel i of rows[j] (j in order, from 0), for n
// texels: what adding the rows one after the other gives.
void FilterColumns(int simd, const uint8_t* const* rows, const float* w, int nr, int n, TV4* out);

struct TTexels {
  const D3D11TapRowDraw& D;
  int W, H;
  D3D11_RECT Used;  // within the texture
  TV4 Clear;        // byte units, blue, green, red, alpha
  bool ClearZero;
  // No sum of taps can overflow: the weights and the clear value are
  // small enough.
  bool Finite;
  explicit TTexels(const D3D11TapRowDraw& d) : D(d), W(d.Texture.Width), H(d.Texture.Height) {
    const D3D11_RECT& u = d.Texture.Used;
    Used = D3D11_RECT{std::clamp<INT>(u.left, 0, W), std::clamp<INT>(u.top, 0, H), std::clamp<INT>(u.right, 0, W),
                      std::clamp<INT>(u.bottom, 0, H)};
    if (Used.right <= Used.left || Used.bottom <= Used.top || !d.Texture.Data) Used = D3D11_RECT{};
    Clear = TV4{d.Clear[2], d.Clear[1], d.Clear[0], d.Clear[3]} * 255.0f;
    ClearZero = d.Clear[0] == 0 && d.Clear[1] == 0 && d.Clear[2] == 0 && d.Clear[3] == 0;
    Finite = true;
    for (int j = 0; j <= d.Reach && j < 4; ++j) Finite = Finite && std::fabs(d.Weights[j]) < 1e30f;
    for (const float c : d.Clear) Finite = Finite && std::fabs(c) < 1e30f;
  }
  const uint8_t* Row(int r) const { return D.Texture.Data + static_cast<size_t>(r) * D.Texture.RowPitch; }
  bool RowInMemory(int r) const { return r >= Used.top && r < Used.bottom; }
  // Texel (x, y), both within the texture.
  TV4 At(int x, int y) const {
    if (!RowInMemory(y) || x < Used.left || x >= Used.right) return Clear;
    return Bytes4(Row(y) + 4 * static_cast<size_t>(x));
  }
  // acc[x - ca] += w × texel (x, r) for the columns x in [ca, cb) of row r.
  void AddRow(int r, int ca, int cb, float w, TV4* acc) const {
    int from = ca, to = ca;
    if (RowInMemory(r)) {
      from = std::clamp<int>(Used.left, ca, cb);
      to = std::clamp<int>(Used.right, from, cb);
    }
    if (!ClearZero) {
      const TV4 c = Clear * w;
      for (int x = ca; x < from; ++x) acc[x - ca] += c;
      for (int x = to; x < cb; ++x) acc[x - ca] += c;
    }
    if (to <= from) return;
    const uint8_t* p = Row(r) + 4 * static_cast<size_t>(from);
#if TAPS_X86
    if (D.Simd >= 2) {
      MulAddBytesAvx2(p, to - from, w, acc + (from - ca));
      return;
    }
#endif
    MulAddBytes(p, to - from, w, acc + (from - ca));
  }
  // The sampler's bilinear blend at (u, v), byte units.
  TV4 Bilinear(float u, float v) const {
    int i, a, j, b;
    Footprint(u, static_cast<float>(W), i, a);
    Footprint(v, static_cast<float>(H), j, b);
    const int x0 = Clamp(i, W), x1 = Clamp(i + 1, W), y0 = Clamp(j, H), y1 = Clamp(j + 1, H);
    const float fx = static_cast<float>(a) * kInv256, fy = static_cast<float>(b) * kInv256;
    const TV4 top = At(x0, y0) * (1 - fx) + At(x1, y0) * fx;
    const TV4 bottom = At(x0, y1) * (1 - fx) + At(x1, y1) * fx;
    return top * (1 - fy) + bottom * fy;
  }
};

// Byte units, blue, green, red, alpha, to the kernel's red, green, blue,
// alpha in 0..1.
inline void Store(TV4 c, float* o) {
  c *= kInv255;
  o[0] = c[2], o[1] = c[1], o[2] = c[0], o[3] = c[3];
}

// Red, green, blue, alpha in 0..1 to 8-bit BGRA, as the rasteriser packs a
// target's pixel (clamped, times 255, plus 0.5, truncated; NaN gives 0).
inline uint8_t ToUnorm8(float v) { return static_cast<uint8_t>(static_cast<int>(Clamp01(v) * 255.0f + 0.5f)); }
inline void PackPixel(const float* o, uint8_t* p) {
  p[0] = ToUnorm8(o[2]), p[1] = ToUnorm8(o[1]), p[2] = ToUnorm8(o[0]), p[3] = ToUnorm8(o[3]);
}

#if TAPS_X86
using d3d11span::ChannelByte;
using d3d11span::StoreBGRA2;
using d3d11span::StoreBGRA8;

// Pixels [0, n) but an odd last one from pair(i), which gives pixels i and
// i + 1 in byte order (blue, green, red, alpha; 0..1): as floats into out
// in the kernel's order (red, green, blue, alpha), or with Bytes into bytes
// as 8-bit BGRA rounded as ToUnorm8 rounds. Answers the pixels done.
template <bool Bytes, class P>
__attribute__((target("avx2"))) int WritePairsAvx2(const P& pair, int n, float* out, uint8_t* bytes) {
  int i = 0;
  if (Bytes) {
    for (; i + 8 <= n; i += 8)
      StoreBGRA8(ChannelByte(pair(i)), ChannelByte(pair(i + 2)), ChannelByte(pair(i + 4)), ChannelByte(pair(i + 6)),
                 bytes + 4 * i);
    for (; i + 2 <= n; i += 2) StoreBGRA2(ChannelByte(pair(i)), bytes + 4 * i);
    return i;
  }
  for (; i + 2 <= n; i += 2) _mm256_storeu_ps(out + 4 * i, _mm256_permute_ps(pair(i), _MM_SHUFFLE(3, 0, 1, 2)));
  return i;
}
#endif

typedef int TI4 __attribute__((vector_size(16)));

// The texel index and the weight of the next texel (0 .. 1 in 256ths) of
// the coordinates c[i] + shift of n pixels on an axis of w texels, as
// Footprint gives them, four at a time (the same operations lane by lane),
// the coordinates clamped to 0..1 first with clamp01. False when a position
// lies outside the sampler's fixed-point range (only unclamped coordinates
// can): the caller then takes every pixel's own way.
#if TAPS_X86
// Eight at a time: how many were done (a multiple of eight), or -1 for a
// position outside the range.
__attribute__((target("avx2"))) int RawFeetAvx2(const float* c, int n, float shift, bool clamp01, int w, int* index,
                                                float* weight) {
  const __m256 fw = _mm256_set1_ps(static_cast<float>(w)), half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1);
  const __m256 lo = _mm256_set1_ps(-16000.0f), hi = _mm256_set1_ps(16000.0f);
  const __m256 k256 = _mm256_set1_ps(256.0f), bias = _mm256_set1_ps(8388608.0f);
  const __m256i ibias = _mm256_set1_epi32(8388608), low = _mm256_set1_epi32(255);
  const __m256 s = _mm256_set1_ps(shift), inv = _mm256_set1_ps(kInv256);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 x = _mm256_add_ps(_mm256_loadu_ps(c + i), s);
    if (clamp01) {
      const __m256 y = _mm256_blendv_ps(one, x, _mm256_cmp_ps(x, one, _CMP_LT_OQ));
      x = _mm256_and_ps(y, _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ));
    }
    const __m256 p = _mm256_sub_ps(_mm256_mul_ps(x, fw), half);
    const __m256 in = _mm256_and_ps(_mm256_cmp_ps(p, lo, _CMP_GT_OQ), _mm256_cmp_ps(p, hi, _CMP_LT_OQ));
    if (_mm256_movemask_ps(in) != 0xFF) return -1;
    const __m256i q = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(p, k256), bias)), ibias);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(index + i), _mm256_srai_epi32(q, 8));
    _mm256_storeu_ps(weight + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(q, low)), inv));
  }
  return i;
}
#endif

bool RawFeet(int simd, const float* c, int n, float shift, bool clamp01, int w, int* index, float* weight) {
  const float fw = static_cast<float>(w);
  int i = 0;
#if TAPS_X86
  if (simd >= 2) {
    i = RawFeetAvx2(c, n, shift, clamp01, w, index, weight);
    if (i < 0) return false;
  }
#else
  (void)simd;
#endif
  for (; i + 4 <= n; i += 4) {
    TV4 x;
    std::memcpy(&x, c + i, sizeof x);
    x += shift;
    if (clamp01) {
      const TV4 y = x < 1.0f ? x : TV4{1, 1, 1, 1};
      x = x > 0.0f ? y : TV4{0, 0, 0, 0};  // NaN gives 0
    }
    const TV4 p = x * fw - 0.5f;
    const TI4 in = (p > -16000.0f) & (p < 16000.0f);
    if ((in[0] & in[1] & in[2] & in[3]) == 0) return false;
    const TI4 q = __builtin_convertvector(p * 256.0f + 8388608.0f, TI4) - 8388608;
    const TI4 t = q >> 8;
    const TV4 a = __builtin_convertvector(q & 255, TV4) * kInv256;
    std::memcpy(index + i, &t, sizeof t);
    std::memcpy(weight + i, &a, sizeof a);
  }
  for (; i < n; ++i) {
    const float x = clamp01 ? Clamp01(c[i] + shift) : c[i] + shift;
    const float p = x * fw - 0.5f;
    if (!(p > -16000.0f && p < 16000.0f)) return false;
    int t, a;
    Footprint(x, fw, t, a);
    index[i] = t;
    weight[i] = static_cast<float>(a) * kInv256;
  }
  return true;
}

#if TAPS_X86
__attribute__((target("avx2"))) int FilterAvx2(const TV4* line, int step, const float* w, int reach, int count,
                                               TV4* sums) {
  const float* l = reinterpret_cast<const float*>(line);
  float* o = reinterpret_cast<float*>(sums);
  __m256 wk[7];
  for (int k = -reach; k <= reach; ++k) wk[k + reach] = _mm256_set1_ps(w[k < 0 ? -k : k]);
  int j = 0;
  // Eight texels at a time: four sums whose chains of additions do not
  // wait for one another (each still taken tap by tap in order).
  for (; j + 8 <= count; j += 8) {
    __m256 c0 = _mm256_setzero_ps(), c1 = c0, c2 = c0, c3 = c0;
    for (int k = -reach; k <= reach; ++k) {
      const float* at = l + 4 * static_cast<ptrdiff_t>(j + k * step);
      const __m256 wv = wk[k + reach];
      c0 = _mm256_add_ps(c0, _mm256_mul_ps(_mm256_loadu_ps(at), wv));
      c1 = _mm256_add_ps(c1, _mm256_mul_ps(_mm256_loadu_ps(at + 8), wv));
      c2 = _mm256_add_ps(c2, _mm256_mul_ps(_mm256_loadu_ps(at + 16), wv));
      c3 = _mm256_add_ps(c3, _mm256_mul_ps(_mm256_loadu_ps(at + 24), wv));
    }
    _mm256_storeu_ps(o + 4 * j, c0);
    _mm256_storeu_ps(o + 4 * j + 8, c1);
    _mm256_storeu_ps(o + 4 * j + 16, c2);
    _mm256_storeu_ps(o + 4 * j + 24, c3);
  }
  for (; j + 2 <= count; j += 2) {
    __m256 c = _mm256_setzero_ps();
    for (int k = -reach; k <= reach; ++k)
      c = _mm256_add_ps(c, _mm256_mul_ps(_mm256_loadu_ps(l + 4 * static_cast<ptrdiff_t>(j + k * step)), wk[k + reach]));
    _mm256_storeu_ps(o + 4 * j, c);
  }
  return j;
}
#endif

#if TAPS_X86
__attribute__((target("avx2"))) int FilterColumnsAvx2(const uint8_t* const* rows, const float* w, int nr, int n,
                                                      TV4* out) {
  float* o = reinterpret_cast<float*>(out);
  __m256 wr[14];
  for (int j = 0; j < nr; ++j) wr[j] = _mm256_set1_ps(w[j]);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
    for (int j = 0; j < nr; ++j) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + 4 * i));
      const __m256 ta = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(t));
      const __m256 tb = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(t, 8)));
      a = _mm256_add_ps(a, _mm256_mul_ps(ta, wr[j]));
      b = _mm256_add_ps(b, _mm256_mul_ps(tb, wr[j]));
    }
    _mm256_storeu_ps(o + 4 * i, a);
    _mm256_storeu_ps(o + 4 * i + 8, b);
  }
  return i;
}
#endif

void FilterColumns(int simd, const uint8_t* const* rows, const float* w, int nr, int n, TV4* out) {
  int i = 0;
#if TAPS_X86
  if (simd >= 2) i = FilterColumnsAvx2(rows, w, nr, n, out);
#else
  (void)simd;
#endif
  for (; i < n; ++i) {
    TV4 c = {0, 0, 0, 0};
    for (int j = 0; j < nr; ++j) c += Bytes4(rows[j] + 4 * static_cast<size_t>(i)) * w[j];
    out[i] = c;
  }
}

// sums[j] = Σ k = -reach .. reach of w(|k|) × line[j + k step] for j in
// 0 .. count - 1, every tap inside line.
void Filter(int simd, const TV4* line, int step, const float* w, int reach, int count, TV4* sums) {
  int j = 0;
#if TAPS_X86
  if (simd >= 2) j = FilterAvx2(line, step, w, reach, count, sums);
#else
  (void)simd;
#endif
  for (; j < count; ++j) {
    TV4 c = {0, 0, 0, 0};
    for (int k = -reach; k <= reach; ++k) c += line[j + k * step] * w[k < 0 ? -k : k];
    sums[j] = c;
  }
}

// Texel rows a worker filtered down for one draw: F(r)[c] = Σ k of w(|k|)
// × texel (c, r + k m), over the columns [C0, C1] of a triangle, kept for
// the later pixel rows and triangles of the same draw that read them.
struct TFilteredRow {
  uint64_t Serial = 0;  // 0: empty
  int Row = 0, C0 = 0, C1 = -1;
  uint64_t LastUse = 0;
  std::vector<TV4> Values;
};

struct TScratch {
  std::vector<float> U;
  std::vector<int> Index;
  std::vector<float> Weight;
  std::vector<TV4> Line, Sums;
  // A pixel row of a magnified pass reads two of them; the next pixel rows
  // share one or both.
  TFilteredRow Filtered[4];
  uint64_t Uses = 0;
};

// The kernel's sum for one pixel from its own bilinear samples: where the
// footprints cannot be taken in rows.
void PixelByPixel(const D3D11TapRowDraw& d, const TTexels& tx, const float* u, float v, int n, float* out) {
  const int R = d.Reach;
  for (int i = 0; i < n; ++i) {
    TV4 c = {0, 0, 0, 0};
    for (int k = -R; k <= R; ++k) {
      const float shift = static_cast<float>(k) * d.Step;
      const TV4 t = d.Vertical ? tx.Bilinear(u[i], Clamp01(v + shift)) : tx.Bilinear(Clamp01(u[i] + shift), v);
      c += t * d.Weights[k < 0 ? -k : k];
    }
    Store(c, out + 4 * i);
  }
}

// F(r) over the columns [c0, c1] for the draw, from the worker's rows or
// filtered now (in place of the least recently used one).
const TV4* FilteredRow(const D3D11TapRowDraw& d, const TTexels& tx, TScratch& sc, int r, int step, int c0, int c1,
                       int first, int last) {
  ++sc.Uses;
  TFilteredRow* slot = &sc.Filtered[0];
  for (TFilteredRow& f : sc.Filtered) {
    if (f.Serial == d.Serial && f.Row == r && f.C0 <= first && last <= f.C1) {
      f.LastUse = sc.Uses;
      return f.Values.data() + (first - f.C0);
    }
    if (f.LastUse < slot->LastUse) slot = &f;
  }
  const int R = d.Reach, n = c1 - c0 + 1;
  slot->Serial = d.Serial, slot->Row = r, slot->C0 = c0, slot->C1 = c1, slot->LastUse = sc.Uses;
  slot->Values.resize(static_cast<size_t>(n));
  TV4* values = slot->Values.data();
  const uint8_t* texels[2 * 3 + 1];
  float w[2 * 3 + 1];
  bool inMemory = c0 >= tx.Used.left && c1 < tx.Used.right;
  for (int k = -R; k <= R; ++k) {
    const int row = Clamp(r + k * step, tx.H);
    inMemory = inMemory && tx.RowInMemory(row);
    texels[k + R] = tx.Row(row) + 4 * static_cast<size_t>(c0);
    w[k + R] = d.Weights[k < 0 ? -k : k];
  }
  if (inMemory) {
    FilterColumns(d.Simd, texels, w, 2 * R + 1, n, values);
  } else {
    std::fill(values, values + n, TV4{0, 0, 0, 0});
    for (int k = -R; k <= R; ++k) tx.AddRow(Clamp(r + k * step, tx.H), c0, c1 + 1, w[k + R], values);
  }
  return values + (first - c0);
}

// Each pixel's blend of the two values of a row of texel values at its
// footprint: index[i] (clamped into first .. last) and the next one, the
// row holding the values from first on.
#if TAPS_X86
// Pixels i, i + 1 so, in byte order, 0..1.
struct TBlendPair {
  const float* R;
  int First, Last;
  const int* Index;
  const float* Weight;
  __attribute__((target("avx2"))) __m256 operator()(int i) const {
    const __m256 one = _mm256_set1_ps(1), k = _mm256_set1_ps(kInv255);
    const int j = Index[i];
    __m256 t0, t1;
    if (Index[i + 1] == j + 1 && j >= First && j + 2 <= Last) {
      // Neighbouring footprints (a magnified row): the four values in two
      // loads.
      t0 = _mm256_loadu_ps(R + 4 * static_cast<size_t>(j - First));
      t1 = _mm256_loadu_ps(R + 4 * static_cast<size_t>(j + 1 - First));
    } else {
      auto at = [&](int c) { return R + 4 * static_cast<size_t>(std::clamp(c, First, Last) - First); };
      t0 = _mm256_set_m128(_mm_loadu_ps(at(Index[i + 1])), _mm_loadu_ps(at(j)));
      t1 = _mm256_set_m128(_mm_loadu_ps(at(Index[i + 1] + 1)), _mm_loadu_ps(at(j + 1)));
    }
    const __m256 w = _mm256_set_m128(_mm_set1_ps(Weight[i + 1]), _mm_set1_ps(Weight[i]));
    const __m256 c = _mm256_add_ps(_mm256_mul_ps(t0, _mm256_sub_ps(one, w)), _mm256_mul_ps(t1, w));
    return _mm256_mul_ps(c, k);
  }
};

// Pixels i, i + 1 of a row of values taken whole, in byte order, 0..1.
struct TCopyPair {
  const float* R;
  __attribute__((target("avx2"))) __m256 operator()(int i) const {
    return _mm256_mul_ps(_mm256_loadu_ps(R + 4 * i), _mm256_set1_ps(kInv255));
  }
};
#endif

// With finite values: each pixel takes its own texel value whole (a pass
// one texel for one pixel) gives what the blend gives, a x 1 + b x 0.
bool OneForOne(const int* index, const float* weight, int first, int last, int n) {
  if (index[0] < first || index[0] + n - 1 > last) return false;
  for (int i = 0; i < n; ++i)
    if (weight[i] != 0 || index[i] != index[0] + i) return false;
  return true;
}

// The pixels' blends as floats into out; or, given bytes, with finite
// values and AVX2, packed into bytes as the rasteriser packs them. Answers
// whether it wrote bytes.
bool BlendPixels(int simd, const TV4* row, int first, int last, const int* index, const float* weight, int n,
                 float* out, bool finite, uint8_t* bytes) {
  int i = 0;
#if TAPS_X86
  const bool toBytes = bytes && finite && simd >= 2;
#else
  const bool toBytes = false;
  (void)bytes;
#endif
  // The pixels from i on by the plain code: its floats, or their bytes.
  auto finish = [&](auto value) {
    for (; i < n; ++i) {
      float o[4];
      Store(value(i), toBytes ? o : out + 4 * i);
      if (toBytes) PackPixel(o, bytes + 4 * i);
    }
    return toBytes;
  };
  if (finite && OneForOne(index, weight, first, last, n)) {
    row += index[0] - first;
#if TAPS_X86
    const TCopyPair pair{reinterpret_cast<const float*>(row)};
    if (toBytes)
      i = WritePairsAvx2<true>(pair, n, nullptr, bytes);
    else if (simd >= 2)
      i = WritePairsAvx2<false>(pair, n, out, nullptr);
#endif
    return finish([&](int p) { return row[p]; });
  }
#if TAPS_X86
  const TBlendPair pair{reinterpret_cast<const float*>(row), first, last, index, weight};
  if (toBytes)
    i = WritePairsAvx2<true>(pair, n, nullptr, bytes);
  else if (simd >= 2)
    i = WritePairsAvx2<false>(pair, n, out, nullptr);
#else
  (void)simd;
#endif
  return finish([&](int p) {
    const int j0 = std::clamp(index[p], first, last), j1 = std::clamp(index[p] + 1, first, last);
    return row[j0 - first] * (1 - weight[p]) + row[j1 - first] * weight[p];
  });
}

// The smallest and largest of n > 0 texel indices.
#if TAPS_X86
__attribute__((target("avx2"))) int IndexRangeAvx2(const int* index, int n, int& lo, int& hi) {
  if (n < 8) return 0;
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index)), b = a;
  int i = 8;
  for (; i + 8 <= n; i += 8) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + i));
    a = _mm256_min_epi32(a, t), b = _mm256_max_epi32(b, t);
  }
  alignas(32) int low[8], high[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(low), a);
  _mm256_store_si256(reinterpret_cast<__m256i*>(high), b);
  lo = *std::min_element(low, low + 8), hi = *std::max_element(high, high + 8);
  return i;
}
#endif

void IndexRange(int simd, const int* index, int n, int& lo, int& hi) {
  lo = hi = index[0];
  int i = 1;
#if TAPS_X86
  if (simd >= 2) i = std::max(i, IndexRangeAvx2(index, n, lo, hi));
#else
  (void)simd;
#endif
  for (; i < n; ++i) lo = std::min(lo, index[i]), hi = std::max(hi, index[i]);
}

// out[c] = a[c] (1 - f) + b[c] f for n values: two filtered rows blended at
// a footprint between them.
#if TAPS_X86
__attribute__((target("avx2"))) int MixRowsAvx2(const TV4* a, const TV4* b, float f, int n, TV4* out) {
  const float* pa = reinterpret_cast<const float*>(a);
  const float* pb = reinterpret_cast<const float*>(b);
  float* o = reinterpret_cast<float*>(out);
  const __m256 g = _mm256_set1_ps(1 - f), vf = _mm256_set1_ps(f);
  int c = 0;
  for (; c + 2 <= n; c += 2)
    _mm256_storeu_ps(o + 4 * c, _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(pa + 4 * c), g),
                                              _mm256_mul_ps(_mm256_loadu_ps(pb + 4 * c), vf)));
  return c;
}
#endif

void MixRows(int simd, const TV4* a, const TV4* b, float f, int n, TV4* out) {
  int c = 0;
#if TAPS_X86
  if (simd >= 2) c = MixRowsAvx2(a, b, f, n, out);
#else
  (void)simd;
#endif
  for (; c < n; ++c) out[c] = a[c] * (1 - f) + b[c] * f;
}

// A pass along v whose taps lie whole texel rows apart: every tap has the
// pixel row's own footprint moved by whole rows (the coordinate clamped to
// 0..1 reads the edge row, as the clamped address does), so the pixel row is
// the blend of two filtered texel rows at its footprint, and each filtered
// row serves every pixel row and triangle of the draw that reads it: a
// magnified pass filters each texel row once for two or more pixel rows
// instead of merging all taps' rows for every pixel row. False where it
// does not apply (the caller then takes the general way).
// With bytes, wrote tells whether the pixels went there as 8-bit BGRA.
bool VerticalFromFilteredRows(const D3D11TapRowDraw& d, const TTexels& tx, const D3D11TapRowSegment& s,
                              const float* u, float v, int n, TScratch& sc, float* out, uint8_t* bytes, bool& wrote) {
  if (d.Serial == 0 || s.Right <= s.Left || !(v >= 0.0f && v <= 1.0f)) return false;
  const float m = d.Step * static_cast<float>(tx.H);  // rows from one tap to the next
  if (m != std::nearbyint(m) || std::fabs(m) > static_cast<float>(kMaxSize)) return false;
  int* index = sc.Index.data();
  float* weight = sc.Weight.data();
  if (!RawFeet(d.Simd, u, n, 0, false, tx.W, index, weight)) return false;
  int lo, hi;
  IndexRange(d.Simd, index, n, lo, hi);
  const int first = Clamp(lo, tx.W), last = Clamp(hi + 1, tx.W);
  // The triangle's columns, two texels wider on each side than its pixel
  // centres' footprints for the rounding of the stepped coordinates.
  const float fw = static_cast<float>(tx.W);
  const auto column = [&](int x) {
    int i, a;
    Footprint(s.U.V0 + s.U.A * (static_cast<float>(x) + 0.5f - s.X0), fw, i, a);
    return i;
  };
  const int cl = column(s.Left), cr = column(s.Right - 1);
  const int c0 = Clamp(std::min(cl, cr) - 2, tx.W), c1 = Clamp(std::max(cl, cr) + 3, tx.W);
  if (first < c0 || last > c1 || c1 - c0 > 2 * (s.Right - s.Left) + 8) return false;
  int j, a;
  Footprint(v, static_cast<float>(tx.H), j, a);
  const int step = static_cast<int>(m);
  const TV4* f0 = FilteredRow(d, tx, sc, j, step, c0, c1, first, last);
  const TV4* line = f0;
  if (a != 0) {
    // f0 is the most recently used row: f1 takes another slot.
    const TV4* f1 = FilteredRow(d, tx, sc, j + 1, step, c0, c1, first, last);
    const float fy = static_cast<float>(a) * kInv256;
    sc.Line.resize(static_cast<size_t>(last - first + 1));
    TV4* blended = sc.Line.data();
    MixRows(d.Simd, f0, f1, fy, last - first + 1, blended);
    line = blended;
  }
  wrote = BlendPixels(d.Simd, line, first, last, index, weight, n, out, tx.Finite, bytes);
  return true;
}

}  // namespace

bool SetD3D11TapRowPath(bool enabled) { return Enabled.exchange(enabled); }
bool D3D11TapRowPathEnabled() { return Enabled.load(std::memory_order_relaxed); }
int64_t GetD3D11TapRowPixels() { return Pixels.Get(); }
void ResetD3D11TapRowPixels() { Pixels.Reset(); }

bool D3D11TapRowDrawUsable(const D3D11TapRowDraw& d) {
  const D3D11RowTexture& t = d.Texture;
  if (!t.Bound || t.Volume || t.Width <= 0 || t.Height <= 0 || t.Width > kMaxSize || t.Height > kMaxSize) return false;
  if (t.AddressU != D3D11_TEXTURE_ADDRESS_CLAMP || t.AddressV != D3D11_TEXTURE_ADDRESS_CLAMP) return false;
  if (t.Data && (t.RowPitch < 4u * static_cast<UINT>(t.Width) ||
                 t.Bytes < static_cast<size_t>(t.RowPitch) * static_cast<size_t>(t.Height - 1) + 4u * t.Width))
    return false;
  if (d.Reach < 1 || d.Reach > 3 || d.Span < 1 || !std::isfinite(d.Step)) return false;
  for (int j = 0; j <= d.Reach; ++j)
    if (!std::isfinite(d.Weights[j])) return false;
  for (const float c : d.Clear)
    if (!std::isfinite(c)) return false;
  return true;
}

uint64_t D3D11TapRowNewSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

bool D3D11TapRowShade(const D3D11TapRowDraw& d, const D3D11TapRowSegment& s, float* out, uint8_t* bgra) {
  const int n = s.To - s.From;
  if (n <= 0) return false;
  Pixels.Add(n);
  const TTexels tx(d);
  thread_local TScratch sc;
  // The coordinates as the rasteriser steps them: from the first pixel of
  // each run of Span pixels, V0 + A fx0 + B fy, then A i further.
  const float fy = static_cast<float>(s.Y) + 0.5f - s.Y0;
  sc.U.resize(static_cast<size_t>(n));
  float fx0 = 0;
  // The run that holds From; the later ones follow a Span apart.
  const int run = (s.From - s.Lo) >= 0 ? (s.From - s.Lo) / d.Span : -((s.Lo - s.From + d.Span - 1) / d.Span);
  for (int x = s.From, first = s.Lo + run * d.Span; x < s.To; first += d.Span) {
    const int end = std::min(s.To, first + d.Span);
    fx0 = static_cast<float>(first) + 0.5f - s.X0;
    const float base = s.U.V0 + s.U.A * fx0 + s.U.B * fy;
    float* at = sc.U.data() + (x - s.From);
    // base + A i for i = x - first, four at a time (small whole numbers:
    // exact as floats).
    TV4 fi = TV4{0, 1, 2, 3} + static_cast<float>(x - first);
    int i = 0;
    for (; i + 4 <= end - x; i += 4, fi += 4.0f) {
      const TV4 c = base + s.U.A * fi;
      std::memcpy(at + i, &c, sizeof c);
    }
    for (; i < end - x; ++i) at[i] = base + s.U.A * static_cast<float>(x + i - first);
    x = end;
  }
  // v is the same along the row (V.A is 0).
  const float v = s.V.V0 + s.V.A * fx0 + s.V.B * fy;
  const int R = d.Reach;
  const float* u = sc.U.data();
  sc.Index.resize(static_cast<size_t>(n));
  sc.Weight.resize(static_cast<size_t>(n));
  int* index = sc.Index.data();
  float* weight = sc.Weight.data();

  bool wrote = false;
  if (d.Vertical && VerticalFromFilteredRows(d, tx, s, u, v, n, sc, out, bgra, wrote)) return wrote;
  if (d.Vertical) {
    // The row's taps as weights of texel rows (a tap's coordinate clamped
    // to 0..1 reads the edge row, as the clamped address does).
    struct {
      int Row;
      float W;
    } rows[2 * (2 * 3 + 1)];
    int nr = 0;
    auto add = [&](int r, float w) {
      r = Clamp(r, tx.H);
      for (int j = 0; j < nr; ++j)
        if (rows[j].Row == r) {
          rows[j].W += w;
          return;
        }
      rows[nr++] = {r, w};
    };
    for (int k = -R; k <= R; ++k) {
      int j, a;
      Footprint(Clamp01(v + static_cast<float>(k) * d.Step), static_cast<float>(tx.H), j, a);
      const float w = d.Weights[k < 0 ? -k : k], f = static_cast<float>(a) * kInv256;
      add(j, w * (1 - f));
      if (a != 0) add(j + 1, w * f);
    }
    // The texel columns the pixels read, filtered down the rows once.
    if (!RawFeet(d.Simd, u, n, 0, false, tx.W, index, weight)) {
      PixelByPixel(d, tx, u, v, n, out);
      return false;
    }
    int lo, hi;
    IndexRange(d.Simd, index, n, lo, hi);
    const int first = Clamp(lo, tx.W), last = Clamp(hi + 1, tx.W);
    if (last - first > 2 * n + 8) {  // few pixels over many columns (a minified draw)
      PixelByPixel(d, tx, u, v, n, out);
      return false;
    }
    sc.Line.resize(static_cast<size_t>(last - first + 1));
    TV4* line = sc.Line.data();
    bool inMemory = true;
    const uint8_t* texels[2 * (2 * 3 + 1)];
    float rowWeights[2 * (2 * 3 + 1)];
    for (int j = 0; j < nr; ++j) {
      inMemory = inMemory && tx.RowInMemory(rows[j].Row) && first >= tx.Used.left && last < tx.Used.right;
      texels[j] = inMemory ? tx.Row(rows[j].Row) + 4 * static_cast<size_t>(first) : nullptr;
      rowWeights[j] = rows[j].W;
    }
    if (inMemory) {
      // Every texel in memory: the rows' sum of each column at once, in
      // the same order as row by row.
      FilterColumns(d.Simd, texels, rowWeights, nr, last - first + 1, line);
    } else {
      std::fill(line, line + (last - first + 1), TV4{0, 0, 0, 0});
      for (int j = 0; j < nr; ++j) tx.AddRow(rows[j].Row, first, last + 1, rows[j].W, line);
    }
    return BlendPixels(d.Simd, line, first, last, index, weight, n, out, tx.Finite, bgra);
  }

  // Along u: the row's two texel rows blended once into a line of texels.
  int row, rowA;
  Footprint(v, static_cast<float>(tx.H), row, rowA);
  const float rowF = static_cast<float>(rowA) * kInv256;
  const auto blendRows = [&](int first, int last) {
    sc.Line.assign(static_cast<size_t>(last - first + 1), TV4{0, 0, 0, 0});
    tx.AddRow(Clamp(row, tx.H), first, last + 1, 1 - rowF, sc.Line.data());
    if (rowA != 0) tx.AddRow(Clamp(row + 1, tx.H), first, last + 1, rowF, sc.Line.data());
    return sc.Line.data();
  };
  const float m = d.Step * static_cast<float>(tx.W);  // texels from one tap to the next
  if (m == std::nearbyint(m) && std::fabs(m) <= static_cast<float>(kMaxSize)) {
    // Whole texels: every tap has the pixel's own weight, k m texels on
    // (the coordinate clamped to 0..1 reads the edge texel, as the clamped
    // address does), so the taps are one filter of the line at each texel,
    // which each pixel then blends at its footprint.
    if (!RawFeet(d.Simd, u, n, 0, false, tx.W, index, weight)) {
      PixelByPixel(d, tx, u, v, n, out);
      return false;
    }
    const int step = static_cast<int>(m), reach = R * std::abs(step);
    // Texels this far outside have the edge texel at every tap.
    const int outside = reach + 1;
    int lo, hi;
    IndexRange(d.Simd, index, n, lo, hi);
    lo = std::clamp(lo, -outside, tx.W - 1 + outside), hi = std::clamp(hi + 1, -outside, tx.W - 1 + outside);
    const int first = Clamp(lo - reach, tx.W), last = Clamp(hi + reach, tx.W);
    if (last - first > 2 * n + 2 * reach + 8) {
      PixelByPixel(d, tx, u, v, n, out);
      return false;
    }
    const TV4* line = blendRows(first, last);
    sc.Sums.resize(static_cast<size_t>(hi - lo + 1));
    TV4* sums = sc.Sums.data();
    // Texels whose taps all lie inside the line, and the rest with their
    // taps clamped (each the same sum in the same order).
    const int from = std::clamp(first + reach, lo, hi + 1), to = std::clamp(last - reach + 1, from, hi + 1);
    const auto clamped = [&](int j) {
      TV4 c = {0, 0, 0, 0};
      for (int k = -R; k <= R; ++k) c += line[Clamp(j + k * step, tx.W) - first] * d.Weights[k < 0 ? -k : k];
      sums[j - lo] = c;
    };
    for (int j = lo; j < from; ++j) clamped(j);
    Filter(d.Simd, line + (from - first), step, d.Weights, R, to - from, sums + (from - lo));
    for (int j = to; j <= hi; ++j) clamped(j);
    return BlendPixels(d.Simd, sums, lo, hi, index, weight, n, out, tx.Finite, bgra);
  }
  // Any other step: every tap's footprint of its own.
  const int taps = 2 * R + 1;
  sc.Index.resize(static_cast<size_t>(n) * taps);
  sc.Weight.resize(static_cast<size_t>(n) * taps);
  index = sc.Index.data(), weight = sc.Weight.data();
  int lo = tx.W, hi = 0;
  for (int k = 0; k < taps; ++k) {
    int* at = index + static_cast<size_t>(k) * n;
    RawFeet(d.Simd, u, n, static_cast<float>(k - R) * d.Step, true, tx.W, at, weight + static_cast<size_t>(k) * n);
    for (int i = 0; i < n; ++i) lo = std::min(lo, Clamp(at[i], tx.W)), hi = std::max(hi, Clamp(at[i] + 1, tx.W));
  }
  if (hi - lo > 2 * n * taps + 8) {
    PixelByPixel(d, tx, u, v, n, out);
    return false;
  }
  const TV4* line = blendRows(lo, hi);
  for (int i = 0; i < n; ++i) {
    TV4 c = {0, 0, 0, 0};
    for (int k = 0; k < taps; ++k) {
      const size_t j = static_cast<size_t>(k) * n + i;
      const int j0 = Clamp(index[j], tx.W), j1 = Clamp(index[j] + 1, tx.W);
      c += (line[j0 - lo] * (1 - weight[j]) + line[j1 - lo] * weight[j]) * d.Weights[k < R ? R - k : k - R];
    }
    Store(c, out + 4 * i);
  }
  return false;
}
