#include "media/tqFloatColorUtils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#define FLOATCOLOR_X86 1
#endif

namespace tqFloatColorUtils {

namespace {

constexpr float kInv255 = 0.00392156862745098f;
constexpr float kInv219 = 0.0045662100456621f;
constexpr float kInv224 = 0.004464285714285714f;

inline uint8_t ClampRounded(float r) {
  if (!(r > 0.0f)) return 0;
  if (r > 255.0f) return 255;
  return static_cast<uint8_t>(r);
}

// Rounds to nearest, halves to even (the default rounding mode).
inline float RoundEven(float x) { return std::nearbyint(x); }

// The decode of one limited- or full-range pixel, with exactly the operations
// the SIMD rows use, so both give the same bytes.
struct TRowCoefficients {
  float YScale, YOffset, CScale;
  float BlueScale, RedScale, GreenFromRed, GreenFromBlue;
};

TRowCoefficients RowCoefficients(const TYUVPixelConverter& c, bool fullRange) {
  TRowCoefficients k;
  if (fullRange) {
    k.YScale = kInv255;
    k.YOffset = 0.0f;
    k.CScale = kInv255;
  } else {
    k.YScale = kInv219;
    k.YOffset = 16.0f;
    k.CScale = kInv224;
  }
  k.BlueScale = c.BlueScale;
  k.RedScale = c.RedScale;
  k.GreenFromRed = c.GreenFromRed;
  k.GreenFromBlue = c.GreenFromBlue;
  return k;
}

inline void DecodePixel(const TRowCoefficients& k, uint8_t y, uint8_t u, uint8_t v, uint8_t* out) {
  const float yf = (static_cast<float>(y) - k.YOffset) * k.YScale;
  const float uf = (static_cast<float>(u) - 128.0f) * k.CScale;
  const float vf = (static_cast<float>(v) - 128.0f) * k.CScale;
  const float g = yf - k.GreenFromRed * vf - k.GreenFromBlue * uf;
  const float b = k.BlueScale * uf + yf;
  const float r = k.RedScale * vf + yf;
  out[0] = ClampRounded(RoundEven(b * 255.0f));
  out[1] = ClampRounded(RoundEven(g * 255.0f));
  out[2] = ClampRounded(RoundEven(r * 255.0f));
}

#if FLOATCOLOR_X86
// Eight pixels: luma y[0..7], chroma u[0..3], v[0..3] (each used twice).
// Leaves the B, G, R bytes in the low 8 bytes of b, g, r.
inline void DecodeEight(const TRowCoefficients& k, const uint8_t* y, const uint8_t* u, const uint8_t* v, __m128i& b8,
                        __m128i& g8, __m128i& r8) {
  const __m128i zero = _mm_setzero_si128();
  int32_t u4, v4;
  __builtin_memcpy(&u4, u, 4);
  __builtin_memcpy(&v4, v, 4);
  __m128i yy = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)), zero);
  __m128i uu = _mm_cvtsi32_si128(u4);
  __m128i vv = _mm_cvtsi32_si128(v4);
  uu = _mm_unpacklo_epi8(_mm_unpacklo_epi8(uu, uu), zero);
  vv = _mm_unpacklo_epi8(_mm_unpacklo_epi8(vv, vv), zero);
  const __m128 yOff = _mm_set1_ps(k.YOffset), yScale = _mm_set1_ps(k.YScale);
  const __m128 c128 = _mm_set1_ps(128.0f), cScale = _mm_set1_ps(k.CScale);
  const __m128 bs = _mm_set1_ps(k.BlueScale), rs = _mm_set1_ps(k.RedScale);
  const __m128 gr = _mm_set1_ps(k.GreenFromRed), gb = _mm_set1_ps(k.GreenFromBlue);
  const __m128 f255 = _mm_set1_ps(255.0f);
  __m128i bi[2], gi[2], ri[2];
  for (int half = 0; half < 2; ++half) {
    const __m128i y32 = half ? _mm_unpackhi_epi16(yy, zero) : _mm_unpacklo_epi16(yy, zero);
    const __m128i u32 = half ? _mm_unpackhi_epi16(uu, zero) : _mm_unpacklo_epi16(uu, zero);
    const __m128i v32 = half ? _mm_unpackhi_epi16(vv, zero) : _mm_unpacklo_epi16(vv, zero);
    const __m128 yf = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(y32), yOff), yScale);
    const __m128 uf = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(u32), c128), cScale);
    const __m128 vf = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(v32), c128), cScale);
    const __m128 g = _mm_sub_ps(_mm_sub_ps(yf, _mm_mul_ps(gr, vf)), _mm_mul_ps(gb, uf));
    const __m128 b = _mm_add_ps(_mm_mul_ps(bs, uf), yf);
    const __m128 r = _mm_add_ps(_mm_mul_ps(rs, vf), yf);
    // cvtps2dq rounds to nearest even under the default MXCSR, like nearbyint.
    bi[half] = _mm_cvtps_epi32(_mm_mul_ps(b, f255));
    gi[half] = _mm_cvtps_epi32(_mm_mul_ps(g, f255));
    ri[half] = _mm_cvtps_epi32(_mm_mul_ps(r, f255));
  }
  b8 = _mm_packus_epi16(_mm_packs_epi32(bi[0], bi[1]), zero);
  g8 = _mm_packus_epi16(_mm_packs_epi32(gi[0], gi[1]), zero);
  r8 = _mm_packus_epi16(_mm_packs_epi32(ri[0], ri[1]), zero);
}
#endif
#if FLOATCOLOR_X86
// Eight pixels a step with 8-wide floats, for the processors that have AVX2
// (chosen at run time). The operations and their order are those of
// DecodePixel, so every path gives the same bytes. Each pixel's B, G, R are
// put together in one 32-bit lane, so that a 32-bit row is a plain store and
// a 24-bit row one byte shuffle per lane.
alignas(32) constexpr uint8_t kDropFourth[32] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80,
                                                 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80};

__attribute__((target("avx2"))) inline __m256i PackPixelsAVX2(__m256i b, __m256i g, __m256i r) {
  const __m256i lo = _mm256_setzero_si256(), hi = _mm256_set1_epi32(255);
  b = _mm256_max_epi32(_mm256_min_epi32(b, hi), lo);
  g = _mm256_max_epi32(_mm256_min_epi32(g, hi), lo);
  r = _mm256_max_epi32(_mm256_min_epi32(r, hi), lo);
  return _mm256_or_si256(b, _mm256_or_si256(_mm256_slli_epi32(g, 8), _mm256_slli_epi32(r, 16)));
}

// One or two rows (y1, dst1 null for one) that share their chroma row: the
// chroma terms are computed once per sample and used by the four pixels that
// show it. Returns the pixels done.
__attribute__((target("avx2"))) int32_t DecodeRowsAVX2(const TRowCoefficients& k, const uint8_t* y0, const uint8_t* y1,
                                                       const uint8_t* u, const uint8_t* v, uint8_t* dst0, uint8_t* dst1,
                                                       int32_t count, int32_t bytesPerPixel) {
  const __m256 yOff = _mm256_set1_ps(k.YOffset), yScale = _mm256_set1_ps(k.YScale);
  const __m256 c128 = _mm256_set1_ps(128.0f), cScale = _mm256_set1_ps(k.CScale);
  const __m256 bs = _mm256_set1_ps(k.BlueScale), rs = _mm256_set1_ps(k.RedScale);
  const __m256 gr = _mm256_set1_ps(k.GreenFromRed), gb = _mm256_set1_ps(k.GreenFromBlue);
  const __m256 f255 = _mm256_set1_ps(255.0f);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const __m256i drop = _mm256_load_si256(reinterpret_cast<const __m256i*>(kDropFourth));
  const __m256i dupLo = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i dupHi = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  const uint8_t* rows[2] = {y0, y1};
  uint8_t* outs[2] = {dst0, dst1};
  const int nRows = y1 ? 2 : 1;
  // A 24-bit store writes 4 bytes past its pixels, which the next pixels
  // overwrite: keep two pixels after the last step for the tail.
  const int32_t limit = bytesPerPixel == 3 ? count - 2 : count;
  int32_t x = 0;
  for (; x + 16 <= limit; x += 16) {
    // Eight chroma samples, each shown by two pixels of a row.
    const __m256 uf = _mm256_mul_ps(
        _mm256_sub_ps(
            _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)))),
            c128),
        cScale);
    const __m256 vf = _mm256_mul_ps(
        _mm256_sub_ps(
            _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)))),
            c128),
        cScale);
    const __m256 bu = _mm256_mul_ps(bs, uf), rv = _mm256_mul_ps(rs, vf);
    const __m256 gv = _mm256_mul_ps(gr, vf), gu = _mm256_mul_ps(gb, uf);
    const __m256 buH[2] = {_mm256_permutevar8x32_ps(bu, dupLo), _mm256_permutevar8x32_ps(bu, dupHi)};
    const __m256 rvH[2] = {_mm256_permutevar8x32_ps(rv, dupLo), _mm256_permutevar8x32_ps(rv, dupHi)};
    const __m256 gvH[2] = {_mm256_permutevar8x32_ps(gv, dupLo), _mm256_permutevar8x32_ps(gv, dupHi)};
    const __m256 guH[2] = {_mm256_permutevar8x32_ps(gu, dupLo), _mm256_permutevar8x32_ps(gu, dupHi)};
    for (int row = 0; row < nRows; ++row) {
      const __m128i y16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[row] + x));
      for (int half = 0; half < 2; ++half) {
        const __m128i ys = half ? _mm_srli_si128(y16, 8) : y16;
        const __m256 yf = _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(ys)), yOff), yScale);
        const __m256 g = _mm256_sub_ps(_mm256_sub_ps(yf, gvH[half]), guH[half]);
        const __m256 b = _mm256_add_ps(buH[half], yf);
        const __m256 r = _mm256_add_ps(rvH[half], yf);
        const __m256i px =
            PackPixelsAVX2(_mm256_cvtps_epi32(_mm256_mul_ps(b, f255)), _mm256_cvtps_epi32(_mm256_mul_ps(g, f255)),
                           _mm256_cvtps_epi32(_mm256_mul_ps(r, f255)));
        uint8_t* o = outs[row] + static_cast<ptrdiff_t>(x + 8 * half) * bytesPerPixel;
        if (bytesPerPixel == 4) {
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_or_si256(px, alpha));
        } else {
          const __m256i packed = _mm256_shuffle_epi8(px, drop);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm256_extracti128_si256(packed, 1));
        }
      }
    }
  }
  return x;
}

// The same with 16-wide floats, sixteen pixels a step, for processors with
// AVX-512 (F and BW). GCC 12's AVX-512 headers start values from a
// deliberately undefined register, which its uninitialised-use warning takes
// for a fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
alignas(64) constexpr uint8_t kDropFourth64[64] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80,
                                                   0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80,
                                                   0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80,
                                                   0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80};

__attribute__((target("avx512f,avx512bw"))) inline __m512i PackPixelsAVX512(__m512i b, __m512i g, __m512i r) {
  const __m512i lo = _mm512_setzero_si512(), hi = _mm512_set1_epi32(255);
  b = _mm512_max_epi32(_mm512_min_epi32(b, hi), lo);
  g = _mm512_max_epi32(_mm512_min_epi32(g, hi), lo);
  r = _mm512_max_epi32(_mm512_min_epi32(r, hi), lo);
  return _mm512_or_si512(b, _mm512_or_si512(_mm512_slli_epi32(g, 8), _mm512_slli_epi32(r, 16)));
}

// Byte j of the 48 packed bytes is byte (j / 3) * 4 + j % 3 of the pixels.
alignas(64) constexpr uint8_t kPack48[64] = {0,  1,  2,  4,  5,  6,  8,  9,  10, 12, 13, 14, 16, 17, 18, 20,
                                             21, 22, 24, 25, 26, 28, 29, 30, 32, 33, 34, 36, 37, 38, 40, 41,
                                             42, 44, 45, 46, 48, 49, 50, 52, 53, 54, 56, 57, 58, 60, 61, 62,
                                             0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i PermuteBytesVBMI(__m512i index, __m512i v) {
  return _mm512_permutexvar_epi8(index, v);
}

__attribute__((target("avx512f,avx512bw"))) int32_t DecodeRowsAVX512(const TRowCoefficients& k, const uint8_t* y0,
                                                                     const uint8_t* y1, const uint8_t* u,
                                                                     const uint8_t* v, uint8_t* dst0, uint8_t* dst1,
                                                                     int32_t count, int32_t bytesPerPixel, bool vbmi) {
  const __m512 yOff = _mm512_set1_ps(k.YOffset), yScale = _mm512_set1_ps(k.YScale);
  const __m512 c128 = _mm512_set1_ps(128.0f), cScale = _mm512_set1_ps(k.CScale);
  const __m512 bs = _mm512_set1_ps(k.BlueScale), rs = _mm512_set1_ps(k.RedScale);
  const __m512 gr = _mm512_set1_ps(k.GreenFromRed), gb = _mm512_set1_ps(k.GreenFromBlue);
  const __m512 f255 = _mm512_set1_ps(255.0f);
  const __m512i alpha = _mm512_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const __m512i drop = _mm512_load_si512(kDropFourth64);
  const __m512i drop48 = _mm512_load_si512(kPack48);
  const __m512i dupLo = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
  const __m512i dupHi = _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
  const uint8_t* rows[2] = {y0, y1};
  uint8_t* outs[2] = {dst0, dst1};
  const int nRows = y1 ? 2 : 1;
  const int32_t limit = bytesPerPixel == 3 ? count - 2 : count;
  int32_t x = 0;
  for (; x + 32 <= limit; x += 32) {
    const __m512 uf = _mm512_mul_ps(
        _mm512_sub_ps(
            _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2)))),
            c128),
        cScale);
    const __m512 vf = _mm512_mul_ps(
        _mm512_sub_ps(
            _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2)))),
            c128),
        cScale);
    const __m512 bu = _mm512_mul_ps(bs, uf), rv = _mm512_mul_ps(rs, vf);
    const __m512 gv = _mm512_mul_ps(gr, vf), gu = _mm512_mul_ps(gb, uf);
    const __m512 buH[2] = {_mm512_permutexvar_ps(dupLo, bu), _mm512_permutexvar_ps(dupHi, bu)};
    const __m512 rvH[2] = {_mm512_permutexvar_ps(dupLo, rv), _mm512_permutexvar_ps(dupHi, rv)};
    const __m512 gvH[2] = {_mm512_permutexvar_ps(dupLo, gv), _mm512_permutexvar_ps(dupHi, gv)};
    const __m512 guH[2] = {_mm512_permutexvar_ps(dupLo, gu), _mm512_permutexvar_ps(dupHi, gu)};
    for (int row = 0; row < nRows; ++row) {
      for (int half = 0; half < 2; ++half) {
        const __m128i ys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[row] + x + 16 * half));
        const __m512 yf = _mm512_mul_ps(_mm512_sub_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(ys)), yOff), yScale);
        const __m512 g = _mm512_sub_ps(_mm512_sub_ps(yf, gvH[half]), guH[half]);
        const __m512 b = _mm512_add_ps(buH[half], yf);
        const __m512 r = _mm512_add_ps(rvH[half], yf);
        const __m512i px =
            PackPixelsAVX512(_mm512_cvtps_epi32(_mm512_mul_ps(b, f255)), _mm512_cvtps_epi32(_mm512_mul_ps(g, f255)),
                             _mm512_cvtps_epi32(_mm512_mul_ps(r, f255)));
        uint8_t* o = outs[row] + static_cast<ptrdiff_t>(x + 16 * half) * bytesPerPixel;
        if (bytesPerPixel == 4) {
          _mm512_storeu_si512(o, _mm512_or_si512(px, alpha));
        } else if (vbmi) {
          // The 48 bytes of B, G, R gathered in one step and stored at once.
          _mm512_mask_storeu_epi8(o, 0x0000FFFFFFFFFFFFull, PermuteBytesVBMI(drop48, px));
        } else {
          // Four lanes of 12 bytes each; every store's 4 spare bytes are
          // overwritten by the next one.
          const __m512i packed = _mm512_shuffle_epi8(px, drop);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm512_castsi512_si128(packed));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm512_extracti32x4_epi32(packed, 1));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 24), _mm512_extracti32x4_epi32(packed, 2));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 36), _mm512_extracti32x4_epi32(packed, 3));
        }
      }
    }
  }
  return x;
}
#pragma GCC diagnostic pop

// The widest row routine the processor runs, capped by the limit.
std::atomic<int32_t> SimdLimit{3};

int32_t SimdLevel() {
  static const int32_t level = [] {
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
      return __builtin_cpu_supports("avx512vbmi") ? 3 : 2;
    return __builtin_cpu_supports("avx2") ? 1 : 0;
  }();
  return std::min(level, SimdLimit.load());
}
#endif

TYUVPixelConverter* MakeYUV(int32_t standard) {
  switch (standard) {
    case YUVStandardBT601:
      return new TYUVPixelConverter(0.114f, 0.299f);
    case YUVStandardBT709:
      return new TYUVPixelConverter(0.0722f, 0.2126f);
    case YUVStandardBT2020:
      return new TYUVPixelConverter(0.0593f, 0.2627f);
    default:
      return nullptr;
  }
}

// The shared converters live as long as the process; the tables free them at
// its end.
struct TYUVTable {
  TRefPtr<TYUVPixelConverter> Items[4];
  TYUVTable() {
    for (int i = 0; i < 3; ++i) Items[i] = TRefPtr<TYUVPixelConverter>::Adopt(MakeYUV(i));
  }
};

struct TGammaTable {
  TRefPtr<TPixelConverter> Items[2];
  TGammaTable() {
    Items[0] = TRefPtr<TPixelConverter>::Adopt(new TGammaConverter(2.2f));
    Items[1] = TRefPtr<TPixelConverter>::Adopt(new TGamma24Converter());
  }
};

}  // namespace

uint8_t FloatToByte(float x) { return ClampRounded(RoundEven(x * 255.0f)); }

TByteTriple FloatRGBToBytes(const TFloatTriple& c) { return {FloatToByte(c[0]), FloatToByte(c[1]), FloatToByte(c[2])}; }

TByteTriple FloatYUVToBytes(float y, float u, float v) {
  return {ClampRounded(RoundEven(16.0f + 219.0f * y)), ClampRounded(RoundEven(128.0f + 224.0f * u)),
          ClampRounded(RoundEven(128.0f + 224.0f * v))};
}

// ---- TPixelConverter ----

void TPixelConverter::ToBytes(TByteTriple& out, const TFloatTriple& in) const { out = FloatRGBToBytes(in); }

void TPixelConverter::FromBytes(TFloatTriple& out, const TByteTriple& in) const {
  out = {in[0] * kInv255, in[1] * kInv255, in[2] * kInv255};
}

namespace {
void DecodeRowBase(const TPixelConverter& c, uint8_t* row, int32_t first, int32_t count, int32_t step) {
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* p = row + static_cast<ptrdiff_t>(first + i) * step;
    TFloatTriple in = {p[0] * kInv255, p[1] * kInv255, p[2] * kInv255}, out;
    c.Decode(out, in);
    const TByteTriple b = FloatRGBToBytes(out);
    p[0] = b[0];
    p[1] = b[1];
    p[2] = b[2];
  }
}
}  // namespace

void TPixelConverter::DecodeRow24(uint8_t* row, int32_t first, int32_t count) const {
  DecodeRowBase(*this, row, first, count, 3);
}

void TPixelConverter::DecodeRow32(uint8_t* row, int32_t first, int32_t count) const {
  DecodeRowBase(*this, row, first, count, 4);
}

void TPixelConverter::EncodeRow32(uint8_t* row, int32_t first, int32_t count) const {
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* p = row + static_cast<ptrdiff_t>(first + i) * 4;
    TFloatTriple in = {p[0] * kInv255, p[1] * kInv255, p[2] * kInv255}, out;
    Encode(out, in);
    TByteTriple b;
    ToBytes(b, out);
    p[0] = b[0];
    p[1] = b[1];
    p[2] = b[2];
  }
}

// ---- TYUVPixelConverter ----

TYUVPixelConverter::TYUVPixelConverter(float kb, float kr) : Kr(kr), Kb(kb) {
  Kg = 1.0f - Kr - Kb;
  BlueScale = 2.0f * (1.0f - Kb);
  RedScale = 2.0f * (1.0f - Kr);
  GreenFromRed = Kr * RedScale / Kg;
  GreenFromBlue = Kb * BlueScale / Kg;
  InverseBlueScale = 1.0f / BlueScale;
  InverseRedScale = 1.0f / RedScale;
}

void TYUVPixelConverter::Encode(TFloatTriple& out, const TFloatTriple& in) const {
  const float b = in[0], g = in[1], r = in[2];
  const float y = Kb * b + (Kg * g + Kr * r);
  out = {y, (b - y) * InverseBlueScale, (r - y) * InverseRedScale};
}

void TYUVPixelConverter::Decode(TFloatTriple& out, const TFloatTriple& in) const {
  const float y = in[0], u = in[1], v = in[2];
  out = {BlueScale * u + y, y - GreenFromRed * v - GreenFromBlue * u, RedScale * v + y};
}

void TYUVPixelConverter::ToBytes(TByteTriple& out, const TFloatTriple& in) const {
  out = FloatYUVToBytes(in[0], in[1], in[2]);
}

void TYUVPixelConverter::FromBytes(TFloatTriple& out, const TByteTriple& in) const {
  out = {(static_cast<float>(in[0]) - 16.0f) * kInv219, (static_cast<float>(in[1]) - 128.0f) * kInv224,
         (static_cast<float>(in[2]) - 128.0f) * kInv224};
}

void TYUVPixelConverter::DecodeRow24(uint8_t* row, int32_t first, int32_t count) const {
  const TRowCoefficients k = RowCoefficients(*this, false);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* p = row + static_cast<ptrdiff_t>(first + i) * 3;
    DecodePixel(k, p[0], p[1], p[2], p);
  }
}

void TYUVPixelConverter::DecodeRow32(uint8_t* row, int32_t first, int32_t count) const {
  const TRowCoefficients k = RowCoefficients(*this, false);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* p = row + static_cast<ptrdiff_t>(first + i) * 4;
    DecodePixel(k, p[0], p[1], p[2], p);
  }
}

void TYUVPixelConverter::EncodeRow32(uint8_t* row, int32_t first, int32_t count) const {
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* p = row + static_cast<ptrdiff_t>(first + i) * 4;
    TFloatTriple yuv;
    Encode(yuv, {p[0] * kInv255, p[1] * kInv255, p[2] * kInv255});
    const TByteTriple b = FloatYUVToBytes(yuv[0], yuv[1], yuv[2]);
    p[0] = b[0];
    p[1] = b[1];
    p[2] = b[2];
  }
}

int32_t SetPlanarRowSimdLimit(int32_t level) {
#if FLOATCOLOR_X86
  const int32_t old = SimdLimit.exchange(level);
  return old;
#else
  return level;
#endif
}

void TYUVPixelConverter::DecodePlanarRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                                         int32_t count, int32_t bytesPerPixel, bool fullRange) const {
  DecodePlanarRowPair(y, nullptr, u, v, dst, nullptr, count, bytesPerPixel, fullRange);
}

void TYUVPixelConverter::DecodePlanarRowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                             uint8_t* dst0, uint8_t* dst1, int32_t count, int32_t bytesPerPixel,
                                             bool fullRange) const {
  const TRowCoefficients k = RowCoefficients(*this, fullRange);
  if (!y1 || !dst1) y1 = nullptr, dst1 = nullptr;
  int32_t done = 0;
#if FLOATCOLOR_X86
  const int32_t level = SimdLevel();
  if (level >= 2) done = DecodeRowsAVX512(k, y0, y1, u, v, dst0, dst1, count, bytesPerPixel, level >= 3);
  if (level >= 1) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(done) * bytesPerPixel;
    done += DecodeRowsAVX2(k, y0 + done, y1 ? y1 + done : nullptr, u + done / 2, v + done / 2, dst0 + at,
                           dst1 ? dst1 + at : nullptr, count - done, bytesPerPixel);
  }
#endif
  for (int row = 0; row < (y1 ? 2 : 1); ++row) {
    const uint8_t* y = row ? y1 : y0;
    uint8_t* dst = row ? dst1 : dst0;
    int32_t x = done;
#if FLOATCOLOR_X86
    alignas(16) uint8_t bb[16], gg[16], rr[16];
    for (; x + 8 <= count; x += 8) {
      __m128i b8, g8, r8;
      DecodeEight(k, y + x, u + x / 2, v + x / 2, b8, g8, r8);
      if (bytesPerPixel == 4) {
        const __m128i bg = _mm_unpacklo_epi8(b8, g8);
        const __m128i ra = _mm_unpacklo_epi8(r8, _mm_set1_epi8(static_cast<char>(0xFF)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), _mm_unpacklo_epi16(bg, ra));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4 + 16), _mm_unpackhi_epi16(bg, ra));
      } else {
        _mm_store_si128(reinterpret_cast<__m128i*>(bb), b8);
        _mm_store_si128(reinterpret_cast<__m128i*>(gg), g8);
        _mm_store_si128(reinterpret_cast<__m128i*>(rr), r8);
        uint8_t* o = dst + static_cast<ptrdiff_t>(x) * 3;
        for (int i = 0; i < 8; ++i) {
          o[0] = bb[i];
          o[1] = gg[i];
          o[2] = rr[i];
          o += 3;
        }
      }
    }
#endif
    for (; x < count; ++x) {
      uint8_t* o = dst + static_cast<ptrdiff_t>(x) * bytesPerPixel;
      DecodePixel(k, y[x], u[x / 2], v[x / 2], o);
      if (bytesPerPixel == 4) o[3] = 255;
    }
  }
}

// ---- gamma converters ----

void TGammaConverter::Encode(TFloatTriple& out, const TFloatTriple& in) const {
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(std::pow(static_cast<double>(in[i]), InverseGamma));
}

void TGammaConverter::Decode(TFloatTriple& out, const TFloatTriple& in) const {
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(std::pow(static_cast<double>(in[i]), Gamma));
}

namespace {
double SrgbEncode(double x) {
  if (x < 0) return -SrgbEncode(-x);
  if (x <= 0.0031308) return 12.92 * x;
  return 1.055 * std::pow(x, 0.4166666666666667) - 0.055;
}
double SrgbDecode(double x) {
  if (x <= 0.04045) return x * 0.07739938080495357;
  return std::pow((x + 0.055) * 0.9478672985781991, 2.4);
}
}  // namespace

void TGamma24Converter::Encode(TFloatTriple& out, const TFloatTriple& in) const {
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(SrgbEncode(in[i]));
}

void TGamma24Converter::Decode(TFloatTriple& out, const TFloatTriple& in) const {
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(SrgbDecode(in[i]));
}

// ---- shared converters ----

TYUVPixelConverter* GetYUVConverter(int32_t standard) {
  if (standard < 0 || standard > 2) return nullptr;
  static TYUVTable table;
  return table.Items[standard].get();
}

TPixelConverter* GetGammaConverter(int32_t kind) {
  if (kind < 0 || kind > 1) return nullptr;
  static TGammaTable table;
  return table.Items[kind].get();
}

}  // namespace tqFloatColorUtils
