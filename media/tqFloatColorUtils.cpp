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
// Sixteen columns of one or two rows a step with 8-wide floats, for the
// processors that have AVX2 (chosen at run time). The float operations and
// their order are those of DecodePixel, so every path gives the same bytes.
//
// Float lane j holds chroma sample j; the even pixels of a row (2j) go in one
// vector and the odd ones (2j + 1) in another, so the chroma terms are worked
// out once and serve the four pixels that show them as they are. Luma
// becomes float without a conversion: a byte shuffle puts each sample under
// the exponent byte of 2^23, and taking 2^23 + offset away leaves
// sample - offset exactly. The rounded results are far inside the 16-bit
// range, so saturating packs clamp them to 0..255 as ClampRounded does.
//
// After the packs, pixel p (0..7) of a 128-bit lane has its blue byte at
// PackedPosition(p) and its green at 8 + PackedPosition(p) of its row's
// blue/green bytes, and its red at 8 * row + PackedPosition(p) of the red
// bytes both rows share; byte shuffles of those put the B, G, R bytes in
// pixel order.
constexpr int32_t PackedPosition(int32_t p) { return p % 2 ? 4 + p / 2 : p / 2; }

// Which output byte a shuffle gathers into byte i of lane `lane`: -1 for
// none, else 64 * row + j for byte j (0..23, or 0..31 for 32-bit rows) of
// the lane's eight pixels in that row.
using TChunkByte = int32_t (*)(int32_t lane, int32_t i);

struct TShuffleMask {
  alignas(32) uint8_t Bytes[32];
};

// The shuffle of one source for a chunk: source 0 and 1 the blue/green
// bytes of row 0 and 1, source 2 the red bytes. Bytes of other sources (and
// the fourth byte of 32-bit pixels) come out zero.
constexpr TShuffleMask MakeShuffle(TChunkByte chunk, int32_t source, int32_t bytesPerPixel) {
  TShuffleMask m{};
  for (int32_t lane = 0; lane < 2; ++lane)
    for (int32_t i = 0; i < 16; ++i) {
      const int32_t at = chunk(lane, i);
      int32_t from = -1;
      if (at >= 0) {
        const int32_t row = at / 64, p = at % 64 / bytesPerPixel, c = at % 64 % bytesPerPixel;
        if (source == row && c < 2) from = 8 * c + PackedPosition(p);
        if (source == 2 && c == 2) from = 8 * row + PackedPosition(p);
      }
      m.Bytes[16 * lane + i] = from < 0 ? 0x80 : static_cast<uint8_t>(from);
    }
  return m;
}

// 24-bit rows: a lane's eight pixels are 24 bytes, so the 48 bytes of
// sixteen go out without a permute across the lanes: the "middle" vector
// holds bytes 8..39 (lane 0's bytes 8..23, lane 1's 0..15), the "outer" one
// lane 0's bytes 0..15 and lane 1's 8..23 (bytes 32..47). Outer is stored
// at 16 (its lane 1 lands on 32..47), middle at 8 over it, and outer's first
// 8 bytes at 0; no byte outside the 48 is written.
constexpr int32_t Middle24Row0(int32_t lane, int32_t i) { return lane ? i : 8 + i; }
constexpr int32_t Middle24Row1(int32_t lane, int32_t i) { return 64 + Middle24Row0(lane, i); }
constexpr int32_t Outer24Row0(int32_t lane, int32_t i) { return lane ? 8 + i : i; }
constexpr int32_t Outer24Row1(int32_t lane, int32_t i) { return 64 + Outer24Row0(lane, i); }
// 32-bit rows: pixels 0..3 and 4..7 of each lane.
constexpr int32_t First32Row0(int32_t, int32_t i) { return i; }
constexpr int32_t First32Row1(int32_t, int32_t i) { return 64 + i; }
constexpr int32_t Second32Row0(int32_t, int32_t i) { return 16 + i; }
constexpr int32_t Second32Row1(int32_t, int32_t i) { return 80 + i; }

// [row][source]: the row's blue/green bytes, then the red bytes.
constexpr TShuffleMask kMiddle24[2][2] = {{MakeShuffle(Middle24Row0, 0, 3), MakeShuffle(Middle24Row0, 2, 3)},
                                          {MakeShuffle(Middle24Row1, 1, 3), MakeShuffle(Middle24Row1, 2, 3)}};
constexpr TShuffleMask kOuter24[2][2] = {{MakeShuffle(Outer24Row0, 0, 3), MakeShuffle(Outer24Row0, 2, 3)},
                                         {MakeShuffle(Outer24Row1, 1, 3), MakeShuffle(Outer24Row1, 2, 3)}};
constexpr TShuffleMask kFirst32[2][2] = {{MakeShuffle(First32Row0, 0, 4), MakeShuffle(First32Row0, 2, 4)},
                                         {MakeShuffle(First32Row1, 1, 4), MakeShuffle(First32Row1, 2, 4)}};
constexpr TShuffleMask kSecond32[2][2] = {{MakeShuffle(Second32Row0, 0, 4), MakeShuffle(Second32Row0, 2, 4)},
                                          {MakeShuffle(Second32Row1, 1, 4), MakeShuffle(Second32Row1, 2, 4)}};

// Luma bytes under the exponent of 2^23: in lane 0 bytes 0..7 are samples
// 0..7 and byte 8 the exponent; in lane 1 byte 0 is the exponent and bytes
// 8..15 samples 8..15 (see ColumnInputsAVX2).
constexpr TShuffleMask MakeLumaShuffle(int32_t odd) {
  TShuffleMask m{};
  for (int32_t lane = 0; lane < 2; ++lane)
    for (int32_t j = 0; j < 4; ++j) {
      uint8_t* d = m.Bytes + 16 * lane + 4 * j;
      d[0] = static_cast<uint8_t>(8 * lane + 2 * j + odd);
      d[1] = d[2] = 0x80;
      d[3] = lane ? 0 : 8;
    }
  return m;
}
constexpr TShuffleMask kLuma[2] = {MakeLumaShuffle(0), MakeLumaShuffle(1)};

__attribute__((target("avx2"))) inline __m256i LoadMask(const TShuffleMask& m) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(m.Bytes));
}

// The coefficients as vectors, made once a row pair.
struct TRowVectorsAVX2 {
  __m256 YBias, YScale, CScale, BlueScale, RedScale, GreenFromRed, GreenFromBlue, Times255;
  __m256i C128, Exponent;
};

__attribute__((target("avx2"))) inline TRowVectorsAVX2 RowVectorsAVX2(const TRowCoefficients& k) {
  TRowVectorsAVX2 c;
  // 2^23 + 16 and 2^23 are exact, and so is the difference to 2^23 + y.
  c.YBias = _mm256_set1_ps(8388608.0f + k.YOffset);
  c.YScale = _mm256_set1_ps(k.YScale);
  c.CScale = _mm256_set1_ps(k.CScale);
  c.BlueScale = _mm256_set1_ps(k.BlueScale);
  c.RedScale = _mm256_set1_ps(k.RedScale);
  c.GreenFromRed = _mm256_set1_ps(k.GreenFromRed);
  c.GreenFromBlue = _mm256_set1_ps(k.GreenFromBlue);
  c.Times255 = _mm256_set1_ps(255.0f);
  // Chroma bytes less 128 as integers, then converted: the same floats as
  // converting first, the values being small whole numbers.
  c.C128 = _mm256_set1_epi32(128);
  c.Exponent = _mm256_set1_epi8(0x4B);
  return c;
}

// Sixteen columns are done in two steps: the loads, the chroma terms and
// the luma floats first, the sums, roundings, packs and stores after. The
// loop makes the first step of the next columns before the second of the
// current ones, so that the long chain from the loads to the chroma terms
// runs while the previous columns are finished (about a tenth faster than
// one step after the other; the order in the loop body matters, as the
// processor takes the operations in that order).
template <int Rows>
struct TColumnInputsAVX2 {
  // Chroma terms of the eight chroma samples, each in its own float lane.
  __m256 BlueFromU, RedFromV, GreenFromV, GreenFromU;
  // (y - offset) * scale of the even and the odd pixels of each row.
  __m256 Luma[Rows][2];
};

template <int Rows>
__attribute__((target("avx2"), always_inline)) inline TColumnInputsAVX2<Rows> ColumnInputsAVX2(
    const TRowVectorsAVX2& c, const uint8_t* const* y, const uint8_t* u, const uint8_t* v, int32_t x) {
  TColumnInputsAVX2<Rows> in;
  const __m256 uf = _mm256_mul_ps(
      _mm256_cvtepi32_ps(_mm256_sub_epi32(
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2))), c.C128)),
      c.CScale);
  const __m256 vf = _mm256_mul_ps(
      _mm256_cvtepi32_ps(_mm256_sub_epi32(
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2))), c.C128)),
      c.CScale);
  in.BlueFromU = _mm256_mul_ps(c.BlueScale, uf);
  in.RedFromV = _mm256_mul_ps(c.RedScale, vf);
  in.GreenFromV = _mm256_mul_ps(c.GreenFromRed, vf);
  in.GreenFromU = _mm256_mul_ps(c.GreenFromBlue, uf);
  for (int row = 0; row < Rows; ++row) {
    // Lane 0 keeps samples 0..7 and lane 1 samples 8..15; the other half of
    // each lane gets the exponent byte.
    const __m256i luma = _mm256_blend_epi32(
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y[row] + x))), c.Exponent,
        0x3C);
    for (int odd = 0; odd < 2; ++odd) {
      const __m256 biased = _mm256_castsi256_ps(_mm256_shuffle_epi8(luma, LoadMask(kLuma[odd])));
      in.Luma[row][odd] = _mm256_mul_ps(_mm256_sub_ps(biased, c.YBias), c.YScale);
    }
  }
  return in;
}

// The second step: sixteen columns of Rows rows (1 or 2) from column x.
template <int Rows, int BytesPerPixel>
__attribute__((target("avx2"), always_inline)) inline void DecodeColumnsAVX2(const TRowVectorsAVX2& c,
                                                                             const TColumnInputsAVX2<Rows>& in,
                                                                             uint8_t* const* dst, int32_t x) {
  const __m256 bu = in.BlueFromU, rv = in.RedFromV, gv = in.GreenFromV, gu = in.GreenFromU;
  // Per row: blue and green bytes (one vector), red as 16-bit.
  __m256i blueGreen[Rows], red[2];
  for (int row = 0; row < Rows; ++row) {
    __m256i b32[2], g32[2], r32[2];
    for (int odd = 0; odd < 2; ++odd) {
      const __m256 yf = in.Luma[row][odd];
      const __m256 g = _mm256_sub_ps(_mm256_sub_ps(yf, gv), gu);
      const __m256 b = _mm256_add_ps(bu, yf);
      const __m256 r = _mm256_add_ps(rv, yf);
      // cvtps2dq rounds to nearest even under the default MXCSR, like nearbyint.
      b32[odd] = _mm256_cvtps_epi32(_mm256_mul_ps(b, c.Times255));
      g32[odd] = _mm256_cvtps_epi32(_mm256_mul_ps(g, c.Times255));
      r32[odd] = _mm256_cvtps_epi32(_mm256_mul_ps(r, c.Times255));
    }
    blueGreen[row] =
        _mm256_packus_epi16(_mm256_packs_epi32(b32[0], b32[1]), _mm256_packs_epi32(g32[0], g32[1]));
    red[row] = _mm256_packs_epi32(r32[0], r32[1]);
  }
  if (Rows == 1) red[1] = red[0];
  const __m256i redBytes = _mm256_packus_epi16(red[0], red[1]);
  if (BytesPerPixel == 3) {
    for (int row = 0; row < Rows; ++row) {
      const __m256i middle = _mm256_or_si256(_mm256_shuffle_epi8(blueGreen[row], LoadMask(kMiddle24[row][0])),
                                             _mm256_shuffle_epi8(redBytes, LoadMask(kMiddle24[row][1])));
      const __m256i outer = _mm256_or_si256(_mm256_shuffle_epi8(blueGreen[row], LoadMask(kOuter24[row][0])),
                                            _mm256_shuffle_epi8(redBytes, LoadMask(kOuter24[row][1])));
      uint8_t* o = dst[row] + 3 * x;
      // In this order: the middle store puts the right bytes over what the
      // first one's lane 0 leaves at 16..31.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16), outer);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 8), middle);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(outer));
    }
  } else {
    const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
    for (int row = 0; row < Rows; ++row) {
      const __m256i first =
          _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(blueGreen[row], LoadMask(kFirst32[row][0])),
                                          _mm256_shuffle_epi8(redBytes, LoadMask(kFirst32[row][1]))),
                          alpha);
      const __m256i second =
          _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(blueGreen[row], LoadMask(kSecond32[row][0])),
                                          _mm256_shuffle_epi8(redBytes, LoadMask(kSecond32[row][1]))),
                          alpha);
      uint8_t* o = dst[row] + 4 * x;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(first, second, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_permute2x128_si256(first, second, 0x31));
    }
  }
}

template <int Rows, int BytesPerPixel>
__attribute__((target("avx2"))) int32_t DecodeRowsAVX2Of(const TRowCoefficients& k, const uint8_t* const* y,
                                                         const uint8_t* u, const uint8_t* v, uint8_t* const* dst,
                                                         int32_t count) {
  // Locals, so that the stores (bytes, which may alias anything) do not make
  // the coefficients and pointers be read again each step.
  const TRowVectorsAVX2 c = RowVectorsAVX2(k);
  const uint8_t* const rows[2] = {y[0], y[1]};
  uint8_t* const outs[2] = {dst[0], dst[1]};
  int32_t x = 0;
  if (count < 16) return 0;
  TColumnInputsAVX2<Rows> next = ColumnInputsAVX2<Rows>(c, rows, u, v, 0);
  for (; x + 16 <= count; x += 16) {
    const TColumnInputsAVX2<Rows> current = next;
    // No load past the row: the last columns have no successor.
    if (x + 32 <= count) next = ColumnInputsAVX2<Rows>(c, rows, u, v, x + 16);
    DecodeColumnsAVX2<Rows, BytesPerPixel>(c, current, outs, x);
  }
  return x;
}

// One or two rows (y1, dst1 null for one) that share their chroma row.
// Writes no byte past the pixels it does. Returns the pixels done.
__attribute__((target("avx2"))) int32_t DecodeRowsAVX2(const TRowCoefficients& k, const uint8_t* y0, const uint8_t* y1,
                                                       const uint8_t* u, const uint8_t* v, uint8_t* dst0, uint8_t* dst1,
                                                       int32_t count, int32_t bytesPerPixel) {
  const uint8_t* const rows[2] = {y0, y1};
  uint8_t* const outs[2] = {dst0, dst1};
  if (bytesPerPixel == 3)
    return y1 ? DecodeRowsAVX2Of<2, 3>(k, rows, u, v, outs, count) : DecodeRowsAVX2Of<1, 3>(k, rows, u, v, outs, count);
  return y1 ? DecodeRowsAVX2Of<2, 4>(k, rows, u, v, outs, count) : DecodeRowsAVX2Of<1, 4>(k, rows, u, v, outs, count);
}

// The same with 16-wide floats, sixteen pixels a step, for processors with
// AVX-512 (F and BW). GCC 12's AVX-512 headers start values from a
// deliberately undefined register, which its uninitialised-use warning takes
// for a fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
// AVX-512 brings fused multiply-add, and an optimised build would otherwise
// fuse a product with the sum that follows it (one rounding instead of
// two), so that some pixels would differ from DecodePixel by one.
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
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
#pragma GCC pop_options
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
