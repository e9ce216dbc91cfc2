#include "imaging/SysBilinearUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/threads/tqThreadPool.h"
#include "imaging/SysPixelFormat.h"

TRowMixer RowMixer = LerpRows32;

namespace {

// std::nearbyint for 0 <= v < 2^52 without the library call (which the maps
// of every resize paid per column): v + 2^52 has no bits below the units, so
// the sum is rounded to the whole number the rounding mode in force picks,
// and taking 2^52 away again is exact.
inline double NearbyWhole(double v) {
  constexpr double shift = 4503599627370496.0;  // 2^52
  return (v + shift) - shift;
}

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

#if defined(__x86_64__)
// The vector spans compute what LerpSpan does, floor((a * (256 - w) + b * w)
// / 256) per channel, with both products of a channel in one multiply-add
// (every factor is at most 256, so the 16-bit lanes hold them).
inline __m128i WeightPair(uint32_t w) { return _mm_set1_epi32(static_cast<int32_t>((256 - w) | (w << 16))); }

inline uint32_t Load32u(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint16_t Load16u(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// One 32-bit pixel: its channels beside those of the pixel after it, mixed.
inline __m128i LerpPixel4(const uint8_t* a, uint32_t w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)), zero);
  const __m128i pairs = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 8));
  return _mm_srli_epi32(_mm_madd_epi16(pairs, WeightPair(w)), 8);
}

void LerpSpan4Sse2(uint8_t* Dst, const uint8_t* Src, const TMap& Map, int32_t Count) {
  const TMapEntry* m = Map.data();
  int32_t i = 0;
  for (; i + 4 <= Count; i += 4, Dst += 16) {
    const __m128i r0 = LerpPixel4(Src + static_cast<size_t>(m[i].Index) * 4, m[i].Weight);
    const __m128i r1 = LerpPixel4(Src + static_cast<size_t>(m[i + 1].Index) * 4, m[i + 1].Weight);
    const __m128i r2 = LerpPixel4(Src + static_cast<size_t>(m[i + 2].Index) * 4, m[i + 2].Weight);
    const __m128i r3 = LerpPixel4(Src + static_cast<size_t>(m[i + 3].Index) * 4, m[i + 3].Weight);
    const __m128i out = _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst), out);
  }
  for (; i < Count; ++i, Dst += 4) {
    const __m128i r = LerpPixel4(Src + static_cast<size_t>(m[i].Index) * 4, m[i].Weight);
    const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(r, r), r)));
    std::memcpy(Dst, &v, 4);
  }
}

// Two 32-bit pixels a 128-bit lane: each pixel's eight bytes (it and the one
// after it) widened, its channels put beside their neighbours', and both
// weights of the lane applied in one multiply-add.
__attribute__((target("avx2"))) inline __m256i LerpTwoPixels4(const uint8_t* Src, const TMapEntry* m) {
  const __m128i x = _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + static_cast<size_t>(m[0].Index) * 4))),
                   reinterpret_cast<const double*>(Src + static_cast<size_t>(m[1].Index) * 4)));
  const __m256i v = _mm256_cvtepu8_epi16(x);
  const __m256i pairs = _mm256_unpacklo_epi16(v, _mm256_srli_si256(v, 8));
  const uint32_t w0 = m[0].Weight, w1 = m[1].Weight;
  const __m256i w = _mm256_setr_epi32(
      static_cast<int32_t>((256 - w0) | (w0 << 16)), static_cast<int32_t>((256 - w0) | (w0 << 16)),
      static_cast<int32_t>((256 - w0) | (w0 << 16)), static_cast<int32_t>((256 - w0) | (w0 << 16)),
      static_cast<int32_t>((256 - w1) | (w1 << 16)), static_cast<int32_t>((256 - w1) | (w1 << 16)),
      static_cast<int32_t>((256 - w1) | (w1 << 16)), static_cast<int32_t>((256 - w1) | (w1 << 16)));
  return _mm256_srli_epi32(_mm256_madd_epi16(pairs, w), 8);
}

__attribute__((target("avx2"))) void LerpSpan4Avx2From(uint8_t* Dst, const uint8_t* Src, const TMapEntry* m,
                                                        int32_t Count) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t i = 0;
  for (; i + 8 <= Count; i += 8, Dst += 32) {
    const __m256i r01 = LerpTwoPixels4(Src, m + i);
    const __m256i r23 = LerpTwoPixels4(Src, m + i + 2);
    const __m256i r45 = LerpTwoPixels4(Src, m + i + 4);
    const __m256i r67 = LerpTwoPixels4(Src, m + i + 6);
    // Lane 0 ends up with pixels 0 2 4 6, lane 1 with 1 3 5 7.
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(r01, r23), _mm256_packs_epi32(r45, r67));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst), _mm256_permutevar8x32_epi32(packed, order));
  }
  for (; i < Count; ++i, Dst += 4) {
    const __m128i r = LerpPixel4(Src + static_cast<size_t>(m[i].Index) * 4, m[i].Weight);
    const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(r, r), r)));
    std::memcpy(Dst, &v, 4);
  }
}

__attribute__((target("avx2"))) void LerpSpan4Avx2(uint8_t* Dst, const uint8_t* Src, const TMap& Map, int32_t Count) {
  LerpSpan4Avx2From(Dst, Src, Map.data(), Count);
}

// One 24-bit pixel and the one after it: six bytes read, none beyond.
inline __m128i LerpPixel3(const uint8_t* a, uint32_t w) {
  const uint64_t bytes = Load32u(a) | (static_cast<uint64_t>(Load16u(a + 4)) << 32);
  const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<int64_t>(bytes)), _mm_setzero_si128());
  const __m128i pairs = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 6));
  return _mm_srli_epi32(_mm_madd_epi16(pairs, WeightPair(w)), 8);
}

void LerpSpan3Sse2(uint8_t* Dst, const uint8_t* Src, const TMap& Map, int32_t Count) {
  const TMapEntry* m = Map.data();
  int32_t i = 0;
  // Four pixels a time as four overlapping four-byte stores: the thirteenth
  // byte is the next pixel's, written again right after.
  for (; i + 5 <= Count; i += 4, Dst += 12) {
    const __m128i r0 = LerpPixel3(Src + static_cast<size_t>(m[i].Index) * 3, m[i].Weight);
    const __m128i r1 = LerpPixel3(Src + static_cast<size_t>(m[i + 1].Index) * 3, m[i + 1].Weight);
    const __m128i r2 = LerpPixel3(Src + static_cast<size_t>(m[i + 2].Index) * 3, m[i + 2].Weight);
    const __m128i r3 = LerpPixel3(Src + static_cast<size_t>(m[i + 3].Index) * 3, m[i + 3].Weight);
    const __m128i out = _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
    const uint32_t p0 = static_cast<uint32_t>(_mm_cvtsi128_si32(out));
    const uint32_t p1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 4)));
    const uint32_t p2 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 8)));
    const uint32_t p3 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 12)));
    std::memcpy(Dst, &p0, 4);
    std::memcpy(Dst + 3, &p1, 4);
    std::memcpy(Dst + 6, &p2, 4);
    std::memcpy(Dst + 9, &p3, 4);
  }
  for (; i < Count; ++i, Dst += 3) {
    const TMapEntry e = m[i];
    const uint8_t* a = Src + static_cast<size_t>(e.Index) * 3;
    for (int c = 0; c < 3; ++c) Dst[c] = LerpByte(a[c], a[c + 3], e.Weight);
  }
}

// Two 24-bit pixels a 128-bit lane as LerpTwoPixels4, from eight-byte loads
// (the caller keeps them inside the row).
__attribute__((target("avx2"))) inline __m256i LerpTwoPixels3(const uint8_t* Src, const TMapEntry* m) {
  const __m128i x = _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Src + static_cast<size_t>(m[0].Index) * 3))),
                   reinterpret_cast<const double*>(Src + static_cast<size_t>(m[1].Index) * 3)));
  const __m256i v = _mm256_cvtepu8_epi16(x);
  const __m256i pairs = _mm256_unpacklo_epi16(v, _mm256_srli_si256(v, 6));
  const int32_t w0 = static_cast<int32_t>((256 - m[0].Weight) | (static_cast<uint32_t>(m[0].Weight) << 16));
  const int32_t w1 = static_cast<int32_t>((256 - m[1].Weight) | (static_cast<uint32_t>(m[1].Weight) << 16));
  const __m256i w = _mm256_setr_epi32(w0, w0, w0, w0, w1, w1, w1, w1);
  return _mm256_srli_epi32(_mm256_madd_epi16(pairs, w), 8);
}

// m may be a later part of the map: it still ends with the map's last entry.
__attribute__((target("avx2"))) void LerpSpan3Avx2From(uint8_t* Dst, const uint8_t* Src, const TMapEntry* m,
                                                        int32_t Count) {
  if (Count < 1) return;
  // The source row holds the pixel after the last index the map names: an
  // eight-byte load from a pixel before that last index stays inside it.
  const uint32_t last = m[Count - 1].Index;
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                                           8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int32_t i = 0;
  // Eight pixels a time as two sixteen-byte stores, the second over the
  // first's last four bytes; its own last four belong to pixels written
  // after.
  for (; i + 10 <= Count && m[i + 7].Index < last; i += 8, Dst += 24) {
    const __m256i r01 = LerpTwoPixels3(Src, m + i);
    const __m256i r23 = LerpTwoPixels3(Src, m + i + 2);
    const __m256i r45 = LerpTwoPixels3(Src, m + i + 4);
    const __m256i r67 = LerpTwoPixels3(Src, m + i + 6);
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(r01, r23), _mm256_packs_epi32(r45, r67));
    const __m256i out = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(packed, order), squeeze);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst), _mm256_castsi256_si128(out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + 12), _mm256_extracti128_si256(out, 1));
  }
  for (; i < Count; ++i, Dst += 3) {
    const TMapEntry e = m[i];
    const uint8_t* a = Src + static_cast<size_t>(e.Index) * 3;
    for (int c = 0; c < 3; ++c) Dst[c] = LerpByte(a[c], a[c + 3], e.Weight);
  }
}

__attribute__((target("avx2"))) void LerpSpan3Avx2(uint8_t* Dst, const uint8_t* Src, const TMap& Map, int32_t Count) {
  LerpSpan3Avx2From(Dst, Src, Map.data(), Count);
}

// 8-bit: each lane holds a sample and the one after it.
inline int32_t SamplePair(const uint8_t* a) {
  const uint32_t v = Load16u(a);
  return static_cast<int32_t>((v & 0xFFu) | ((v & 0xFF00u) << 8));
}

inline int32_t Weights(uint32_t w) { return static_cast<int32_t>((256 - w) | (w << 16)); }

void LerpSpan1Sse2(uint8_t* Dst, const uint8_t* Src, const TMap& Map, int32_t Count) {
  const TMapEntry* m = Map.data();
  int32_t i = 0;
  for (; i + 8 <= Count; i += 8, Dst += 8) {
    const __m128i s0 = _mm_setr_epi32(SamplePair(Src + m[i].Index), SamplePair(Src + m[i + 1].Index),
                                      SamplePair(Src + m[i + 2].Index), SamplePair(Src + m[i + 3].Index));
    const __m128i s1 = _mm_setr_epi32(SamplePair(Src + m[i + 4].Index), SamplePair(Src + m[i + 5].Index),
                                      SamplePair(Src + m[i + 6].Index), SamplePair(Src + m[i + 7].Index));
    const __m128i w0 = _mm_setr_epi32(Weights(m[i].Weight), Weights(m[i + 1].Weight), Weights(m[i + 2].Weight),
                                      Weights(m[i + 3].Weight));
    const __m128i w1 = _mm_setr_epi32(Weights(m[i + 4].Weight), Weights(m[i + 5].Weight),
                                      Weights(m[i + 6].Weight), Weights(m[i + 7].Weight));
    const __m128i r0 = _mm_srli_epi32(_mm_madd_epi16(s0, w0), 8);
    const __m128i r1 = _mm_srli_epi32(_mm_madd_epi16(s1, w1), 8);
    const __m128i r = _mm_packs_epi32(r0, r1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst), _mm_packus_epi16(r, r));
  }
  for (; i < Count; ++i, ++Dst) {
    const TMapEntry e = m[i];
    Dst[0] = LerpByte(Src[e.Index], Src[e.Index + 1], e.Weight);
  }
}

// Eight 8-bit pixels a time: the map's indices and weights taken out of
// its entries in vectors, each sample and the one after it gathered as one
// 32-bit word (four bytes from the index: only while they stay inside the
// row, which ends two bytes after the last index the map names), spread to
// a 16-bit pair and mixed with both weights in one multiply-add.
__attribute__((target("avx2"))) void LerpSpan1Avx2From(uint8_t* Dst, const uint8_t* Src, const TMapEntry* m,
                                                        int32_t Count) {
  if (Count < 1) return;
  static_assert(sizeof(TMapEntry) == 8, "two 32-bit words an entry");
  const uint32_t end = m[Count - 1].Index + 2;
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m256i odds = _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7);
  const __m256i spread = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1, 0, -1, 1, -1, 4,
                                          -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i full = _mm256_set1_epi32(256);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t i = 0;
  for (; i + 8 <= Count && m[i + 7].Index + 4 <= end; i += 8, Dst += 8) {
    const __m256i e0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + i));
    const __m256i e1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + i + 4));
    const __m256i index = _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(e0, evens),
                                                    _mm256_permutevar8x32_epi32(e1, evens), 0x20);
    const __m256i w = _mm256_and_si256(_mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(e0, odds),
                                                                  _mm256_permutevar8x32_epi32(e1, odds), 0x20),
                                       low16);
    const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(Src), index, 1);
    const __m256i pairs = _mm256_shuffle_epi8(words, spread);
    const __m256i weights = _mm256_or_si256(_mm256_sub_epi32(full, w), _mm256_slli_epi32(w, 16));
    const __m256i r = _mm256_srli_epi32(_mm256_madd_epi16(pairs, weights), 8);
    // Packed within lanes: bytes 0-3 of each lane's low quarter hold its
    // four pixels.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(r, r), _mm256_setzero_si256());
    const __m256i gathered = _mm256_permutevar8x32_epi32(bytes, order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst), _mm256_castsi256_si128(gathered));
  }
  for (; i < Count; ++i, ++Dst) {
    const TMapEntry e = m[i];
    Dst[0] = LerpByte(Src[e.Index], Src[e.Index + 1], e.Weight);
  }
}

__attribute__((target("avx2"))) void LerpSpan1Avx2(uint8_t* Dst, const uint8_t* Src, const TMap& Map, int32_t Count) {
  LerpSpan1Avx2From(Dst, Src, Map.data(), Count);
}

// Every byte of a and b blended as floor((a * (256 - w) + b * w) / 256), w
// (0 to 256) in both 16-bit halves of the 32-bit lane the byte lies in. Per
// 16-bit lane that is a * 256 + (b - a) * w, 0..65280, so the low 16 bits of
// the product are enough: the even bytes from the lane's low bytes, the odd
// ones from its high bytes, one multiply each.
__attribute__((target("avx2"))) inline __m256i LerpBytesAvx2(__m256i a, __m256i b, __m256i w) {
  const __m256i low = _mm256_set1_epi16(0x00FF);
  const __m256i e =
      _mm256_add_epi16(_mm256_slli_epi16(a, 8),
                       _mm256_mullo_epi16(_mm256_sub_epi16(_mm256_and_si256(b, low), _mm256_and_si256(a, low)), w));
  const __m256i o =
      _mm256_add_epi16(_mm256_andnot_si256(low, a),
                       _mm256_mullo_epi16(_mm256_sub_epi16(_mm256_srli_epi16(b, 8), _mm256_srli_epi16(a, 8)), w));
  return _mm256_or_si256(_mm256_srli_epi16(e, 8), _mm256_andnot_si256(low, o));
}

// The 32-bit span in blocks of eight outputs whose sources lie close together
// (upscales, and downscales to about half): the map taken apart once for all
// the rows of a resize into, per block, its first index, the window position
// of each output's pixel and of the pixel after it, and its weight. A block
// loads the 8 (or 16) source pixels from its first index once and picks both
// pixels of every output from them with vpermd. The window of a block lies
// inside the row (which ends with the pixel after the last index the map
// names); the blocks after the first that does not fit go to the AVX2 code.
struct TSpanPlan4 {
  std::vector<uint32_t> First;
  // Per block eight picks of each output's pixel, eight of the pixel after
  // it, eight weights (w in both 16-bit halves). With 16-pixel windows a
  // pick from the upper eight has every byte's top bit set (vpermd reads
  // only its low three bits; the blend its top bits).
  std::vector<int32_t> Words;
  int32_t Blocks = 0;
  bool Wide = false;
};

// Leading blocks of eight outputs whose windows of Window pixels fit.
int32_t FittingBlocks4(const TMap& Map, int32_t Count, uint32_t Window) {
  const TMapEntry* m = Map.data();
  if (Count < 8) return 0;
  const uint32_t end = m[Count - 1].Index + 2;
  int32_t n = 0;
  for (int32_t i = 0; i + 8 <= Count; i += 8, ++n)
    if (m[i + 7].Index - m[i].Index + 2 > Window || m[i].Index + Window > end) break;
  return n;
}

void BuildSpanPlan4(TSpanPlan4& Plan, const TMap& Map, int32_t Count) {
  const TMapEntry* m = Map.data();
  const int32_t narrow = FittingBlocks4(Map, Count, 8), wide = FittingBlocks4(Map, Count, 16);
  Plan.Wide = wide > narrow;
  Plan.Blocks = Plan.Wide ? wide : narrow;
  Plan.First.resize(static_cast<size_t>(Plan.Blocks));
  Plan.Words.resize(static_cast<size_t>(Plan.Blocks) * 24);
  auto pick = [](uint32_t r) { return static_cast<int32_t>(r >= 8 ? (r | 0x80808080u) : r); };
  for (int32_t b = 0; b < Plan.Blocks; ++b) {
    const TMapEntry* e = m + 8 * b;
    int32_t* words = Plan.Words.data() + 24 * b;
    Plan.First[static_cast<size_t>(b)] = e[0].Index;
    for (int k = 0; k < 8; ++k) {
      const uint32_t r = e[k].Index - e[0].Index;
      words[k] = pick(r);
      words[8 + k] = pick(r + 1);
      words[16 + k] = static_cast<int32_t>(e[k].Weight | (static_cast<uint32_t>(e[k].Weight) << 16));
    }
  }
}

__attribute__((target("avx2"))) void LerpSpan4Planned(uint8_t* Dst, const uint8_t* Src, const TSpanPlan4& Plan,
                                                      const TMap& Map, int32_t Count) {
  const int32_t* words = Plan.Words.data();
  const uint32_t* firsts = Plan.First.data();
  if (Plan.Wide) {
    for (int32_t b = 0; b < Plan.Blocks; ++b, Dst += 32, words += 24) {
      const uint8_t* base = Src + static_cast<size_t>(firsts[b]) * 4;
      const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base));
      const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + 32));
      const __m256i ia = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
      const __m256i ib = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 8));
      const __m256i a =
          _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, ia), _mm256_permutevar8x32_epi32(hi, ia), ia);
      const __m256i c =
          _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, ib), _mm256_permutevar8x32_epi32(hi, ib), ib);
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 16));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst), LerpBytesAvx2(a, c, w));
    }
  } else {
    for (int32_t b = 0; b < Plan.Blocks; ++b, Dst += 32, words += 24) {
      const __m256i win =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Src + static_cast<size_t>(firsts[b]) * 4));
      const __m256i a = _mm256_permutevar8x32_epi32(win, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words)));
      const __m256i c =
          _mm256_permutevar8x32_epi32(win, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 8)));
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 16));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst), LerpBytesAvx2(a, c, w));
    }
  }
  const int32_t done = 8 * Plan.Blocks;
  if (done < Count) LerpSpan4Avx2From(Dst, Src, Map.data() + done, Count - done);
}

// The 24-bit span in blocks of eight outputs, four a 128-bit lane, where
// four outputs' sources lie within five pixels (upscales): each lane loads
// the 16 source bytes from its first output's pixel, picks every output's
// pixel and the one after it into 32-bit lanes with pshufb (the fourth byte
// zero), blends them as the 32-bit span and packs the twelve bytes back. A
// block stores 28 bytes, its last four belonging to outputs written after
// it; the blocks after the first that does not fit (and the row's last
// outputs) go to the AVX2 code.
struct TSpanPlan3 {
  std::vector<uint32_t> First;   // two a block: each lane's first source byte
  std::vector<uint8_t> Picks;    // 64 a block: each lane's pixel bytes, then those of the pixel after
  std::vector<int32_t> Weights;  // eight a block, w in both 16-bit halves
  int32_t Blocks = 0;
};

void BuildSpanPlan3(TSpanPlan3& Plan, const TMap& Map, int32_t Count) {
  const TMapEntry* m = Map.data();
  Plan.Blocks = 0;
  Plan.First.clear();
  Plan.Picks.clear();
  Plan.Weights.clear();
  if (Count < 10) return;
  const uint64_t end = (static_cast<uint64_t>(m[Count - 1].Index) + 2) * 3;
  auto fits = [&](int32_t i) {
    return m[i + 3].Index - m[i].Index <= 3 && static_cast<uint64_t>(m[i].Index) * 3 + 16 <= end;
  };
  for (int32_t i = 0; i + 10 <= Count && fits(i) && fits(i + 4); i += 8) {
    uint8_t picks[64];
    for (int lane = 0; lane < 2; ++lane) {
      const TMapEntry* e = m + i + 4 * lane;
      Plan.First.push_back(e[0].Index * 3);
      for (int k = 0; k < 4; ++k) {
        const uint32_t r = (e[k].Index - e[0].Index) * 3;
        uint8_t* a = picks + 16 * lane + 4 * k;
        for (int c = 0; c < 3; ++c) {
          a[c] = static_cast<uint8_t>(r + c);
          a[32 + c] = static_cast<uint8_t>(r + 3 + c);
        }
        a[3] = a[35] = 0x80;
        Plan.Weights.push_back(static_cast<int32_t>(e[k].Weight | (static_cast<uint32_t>(e[k].Weight) << 16)));
      }
    }
    Plan.Picks.insert(Plan.Picks.end(), picks, picks + 64);
    ++Plan.Blocks;
  }
}

__attribute__((target("avx2"))) void LerpSpan3Planned(uint8_t* Dst, const uint8_t* Src, const TSpanPlan3& Plan,
                                                      const TMap& Map, int32_t Count) {
  const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                           9, 10, 12, 13, 14, -1, -1, -1, -1);
  const uint32_t* firsts = Plan.First.data();
  const uint8_t* picks = Plan.Picks.data();
  const int32_t* weights = Plan.Weights.data();
  for (int32_t b = 0; b < Plan.Blocks; ++b, Dst += 24, firsts += 2, picks += 64, weights += 8) {
    const __m256i win = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + firsts[0]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + firsts[1])), 1);
    const __m256i a = _mm256_shuffle_epi8(win, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks)));
    const __m256i c = _mm256_shuffle_epi8(win, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks + 32)));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights));
    const __m256i out = _mm256_shuffle_epi8(LerpBytesAvx2(a, c, w), squeeze);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst), _mm256_castsi256_si128(out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + 12), _mm256_extracti128_si256(out, 1));
  }
  const int32_t done = 8 * Plan.Blocks;
  if (done < Count) LerpSpan3Avx2From(Dst, Src, Map.data() + done, Count - done);
}

// The vertical mix exactly as LerpRows32 does it. LerpRows32 mixes every four
// bytes as two channel pairs (bytes 0 and 2, 1 and 3), each pair as one
// number (MixPair); per channel that comes to this: the high channel is
// p + floor((q - p) w / 256), the low one the same, except that it rounds up
// where the pair as one number, hi * 65536 + lo, falls from base to next (the
// bias of 255 there). So the vector mixers take every channel in a 16-bit
// lane as p * 256 + (q - p) w (0..65280 before the bias, so the lane's low
// 16 bits of the product are enough) and add the bias to the low lane of the
// pairs whose next is below their base as 32-bit numbers. Bytes 0 and 2 of
// each word go in the even lanes' low bytes, bytes 1 and 3 in the odd ones'.
void MixRowsSse2(uint8_t* Dst, const uint8_t* Next, const uint8_t* Base, int32_t ByteCount, int32_t Weight) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i high = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
  const __m128i bias = _mm_set1_epi32(255);
  const __m128i w = _mm_set1_epi16(static_cast<int16_t>(Weight));
  int32_t i = 0;
  for (; i + 16 <= ByteCount; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Base + i));
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Next + i));
    const __m128i be = _mm_and_si128(b, low), ne = _mm_and_si128(n, low);
    const __m128i bo = _mm_srli_epi16(b, 8), no = _mm_srli_epi16(n, 8);
    const __m128i fallE = _mm_and_si128(_mm_cmpgt_epi32(be, ne), bias);
    const __m128i fallO = _mm_and_si128(_mm_cmpgt_epi32(bo, no), bias);
    const __m128i e = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(b, 8), _mm_mullo_epi16(_mm_sub_epi16(ne, be), w)), fallE);
    const __m128i o =
        _mm_add_epi16(_mm_add_epi16(_mm_and_si128(b, high), _mm_mullo_epi16(_mm_sub_epi16(no, bo), w)), fallO);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i), _mm_or_si128(_mm_srli_epi16(e, 8), _mm_and_si128(o, high)));
  }
  LerpRows32(Dst + i, Next + i, Base + i, ByteCount - i, Weight);
}

// The part of a 32-byte block's mix that does not depend on the weight, so
// that two destination rows from the same two source rows share it.
struct TMixBlockAvx2 {
  __m256i Base8, BaseHigh, DiffE, DiffO, FallE, FallO;
};

__attribute__((target("avx2"))) inline TMixBlockAvx2 PrepareMixWordsAvx2(__m256i b, __m256i n) {
  const __m256i low = _mm256_set1_epi16(0x00FF);
  const __m256i bias = _mm256_set1_epi32(255);
  const __m256i be = _mm256_and_si256(b, low), ne = _mm256_and_si256(n, low);
  const __m256i bo = _mm256_srli_epi16(b, 8), no = _mm256_srli_epi16(n, 8);
  return TMixBlockAvx2{_mm256_slli_epi16(b, 8),
                       _mm256_andnot_si256(low, b),
                       _mm256_sub_epi16(ne, be),
                       _mm256_sub_epi16(no, bo),
                       _mm256_and_si256(_mm256_cmpgt_epi32(be, ne), bias),
                       _mm256_and_si256(_mm256_cmpgt_epi32(bo, no), bias)};
}

__attribute__((target("avx2"))) inline TMixBlockAvx2 PrepareMixAvx2(const uint8_t* Base, const uint8_t* Next) {
  return PrepareMixWordsAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Base)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Next)));
}

__attribute__((target("avx2"))) inline __m256i FinishMixAvx2(const TMixBlockAvx2& B, __m256i W) {
  const __m256i e = _mm256_add_epi16(_mm256_add_epi16(B.Base8, _mm256_mullo_epi16(B.DiffE, W)), B.FallE);
  const __m256i o = _mm256_add_epi16(_mm256_add_epi16(B.BaseHigh, _mm256_mullo_epi16(B.DiffO, W)), B.FallO);
  return _mm256_or_si256(_mm256_srli_epi16(e, 8), _mm256_andnot_si256(_mm256_set1_epi16(0x00FF), o));
}

__attribute__((target("avx2"))) void MixRowsAvx2(uint8_t* Dst, const uint8_t* Next, const uint8_t* Base,
                                                  int32_t ByteCount, int32_t Weight) {
  const __m256i w = _mm256_set1_epi16(static_cast<int16_t>(Weight));
  int32_t i = 0;
  for (; i + 32 <= ByteCount; i += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + i), FinishMixAvx2(PrepareMixAvx2(Base + i, Next + i), w));
  // Only a tail goes to the SSE2 code (the call alone was measurable).
  if (i < ByteCount) MixRowsSse2(Dst + i, Next + i, Base + i, ByteCount - i, Weight);
}

// Two destination rows from the same two source rows, Dst0 with Weight0 and
// Dst1 with Weight1: the bytes of two MixRowsAvx2 calls.
__attribute__((target("avx2"))) void MixTwoRowsAvx2(uint8_t* Dst0, uint8_t* Dst1, const uint8_t* Next,
                                                     const uint8_t* Base, int32_t ByteCount, int32_t Weight0,
                                                     int32_t Weight1) {
  const __m256i w0 = _mm256_set1_epi16(static_cast<int16_t>(Weight0));
  const __m256i w1 = _mm256_set1_epi16(static_cast<int16_t>(Weight1));
  int32_t i = 0;
  for (; i + 32 <= ByteCount; i += 32) {
    const TMixBlockAvx2 b = PrepareMixAvx2(Base + i, Next + i);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst0 + i), FinishMixAvx2(b, w0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst1 + i), FinishMixAvx2(b, w1));
  }
  if (i < ByteCount) {
    MixRowsSse2(Dst0 + i, Next + i, Base + i, ByteCount - i, Weight0);
    MixRowsSse2(Dst1 + i, Next + i, Base + i, ByteCount - i, Weight1);
  }
}

#pragma GCC diagnostic push
// GCC 12's AVX-512 headers warn about their own self-initialised "undefined"
// vectors when the intrinsics inline (fixed in GCC 13).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw"))) inline __m512i MixPairsAvx512(__m512i p, __m512i q, __m512i w) {
  const __m512i d = _mm512_sub_epi32(q, p);
  const __m512i bias = _mm512_and_si512(_mm512_srai_epi32(d, 31), _mm512_set1_epi32(255));
  const __m512i prod = _mm512_add_epi32(_mm512_mullo_epi16(d, w), _mm512_slli_epi32(_mm512_mulhi_epu16(d, w), 16));
  const __m512i x = _mm512_add_epi32(prod, bias);
  return _mm512_and_si512(_mm512_add_epi32(_mm512_srli_epi32(x, 8), p), _mm512_set1_epi32(0x00FF00FF));
}

// Every byte of a and b blended as (a * (256 - w) + b * w) >> 8, where w
// (0 to 256) is the weight of the 32-bit lane the byte lies in: even and odd
// bytes in 16-bit lanes, each weight in both halves of its lane.
__attribute__((target("avx512f,avx512bw"))) inline __m512i LerpBytesAvx512(__m512i a, __m512i b, __m512i w) {
  const __m512i lowBytes = _mm512_set1_epi32(0x00FF00FF);
  const __m512i highBytes = _mm512_set1_epi32(static_cast<int32_t>(0xFF00FF00u));
  const __m512i ww = _mm512_or_si512(w, _mm512_slli_epi32(w, 16));
  const __m512i v = _mm512_sub_epi32(_mm512_set1_epi32(256), w);
  const __m512i vv = _mm512_or_si512(v, _mm512_slli_epi32(v, 16));
  const __m512i even = _mm512_srli_epi16(
      _mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(a, lowBytes), vv),
                       _mm512_mullo_epi16(_mm512_and_si512(b, lowBytes), ww)),
      8);
  const __m512i odd = _mm512_and_si512(_mm512_add_epi16(_mm512_mullo_epi16(_mm512_srli_epi16(a, 8), vv),
                                                        _mm512_mullo_epi16(_mm512_srli_epi16(b, 8), ww)),
                                       highBytes);
  return _mm512_or_si512(even, odd);
}

// As TMixBlockAvx2, the falls as masks for a masked add of the bias.
struct TMixBlockAvx512 {
  __m512i Base8, BaseHigh, DiffE, DiffO;
  __mmask16 FallE, FallO;
};

__attribute__((target("avx512f,avx512bw"))) inline TMixBlockAvx512 PrepareMixAvx512(const uint8_t* Base,
                                                                                  const uint8_t* Next) {
  const __m512i low = _mm512_set1_epi16(0x00FF);
  const __m512i b = _mm512_loadu_si512(Base);
  const __m512i n = _mm512_loadu_si512(Next);
  const __m512i be = _mm512_and_si512(b, low), ne = _mm512_and_si512(n, low);
  const __m512i bo = _mm512_srli_epi16(b, 8), no = _mm512_srli_epi16(n, 8);
  return TMixBlockAvx512{_mm512_slli_epi16(b, 8),         _mm512_andnot_si512(low, b),
                         _mm512_sub_epi16(ne, be),        _mm512_sub_epi16(no, bo),
                         _mm512_cmplt_epi32_mask(ne, be), _mm512_cmplt_epi32_mask(no, bo)};
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i FinishMixAvx512(const TMixBlockAvx512& B, __m512i W) {
  const __m512i bias = _mm512_set1_epi32(255);
  __m512i e = _mm512_add_epi16(B.Base8, _mm512_mullo_epi16(B.DiffE, W));
  __m512i o = _mm512_add_epi16(B.BaseHigh, _mm512_mullo_epi16(B.DiffO, W));
  e = _mm512_mask_add_epi32(e, B.FallE, e, bias);
  o = _mm512_mask_add_epi32(o, B.FallO, o, bias);
  return _mm512_mask_blend_epi8(0xAAAAAAAAAAAAAAAAull, _mm512_srli_epi16(e, 8), o);
}

__attribute__((target("avx512f,avx512bw"))) void MixRowsAvx512(uint8_t* Dst, const uint8_t* Next,
                                                                const uint8_t* Base, int32_t ByteCount,
                                                                int32_t Weight) {
  const __m512i w = _mm512_set1_epi16(static_cast<int16_t>(Weight));
  int32_t i = 0;
  for (; i + 64 <= ByteCount; i += 64)
    _mm512_storeu_si512(Dst + i, FinishMixAvx512(PrepareMixAvx512(Base + i, Next + i), w));
  MixRowsAvx2(Dst + i, Next + i, Base + i, ByteCount - i, Weight);
}

// As MixTwoRowsAvx2.
__attribute__((target("avx512f,avx512bw"))) void MixTwoRowsAvx512(uint8_t* Dst0, uint8_t* Dst1,
                                                                   const uint8_t* Next, const uint8_t* Base,
                                                                   int32_t ByteCount, int32_t Weight0,
                                                                   int32_t Weight1) {
  const __m512i w0 = _mm512_set1_epi16(static_cast<int16_t>(Weight0));
  const __m512i w1 = _mm512_set1_epi16(static_cast<int16_t>(Weight1));
  int32_t i = 0;
  for (; i + 64 <= ByteCount; i += 64) {
    const TMixBlockAvx512 b = PrepareMixAvx512(Base + i, Next + i);
    _mm512_storeu_si512(Dst0 + i, FinishMixAvx512(b, w0));
    _mm512_storeu_si512(Dst1 + i, FinishMixAvx512(b, w1));
  }
  MixTwoRowsAvx2(Dst0 + i, Dst1 + i, Next + i, Base + i, ByteCount - i, Weight0, Weight1);
}

// Sixteen 32-bit pixels a time where their sources lie close together (every
// upscale, and downscales to about half): the map's indices and weights taken
// out of sixteen entries in two vectors, the 32 source pixels from the first
// index on loaded once, and each output's pixel and the one after it picked
// from them by index. Then LerpSpan<4> per 16-bit lane: blue and red (v &
// 0x00FF00FF) and green and alpha (v >> 8) times 256 - w and w, which sum to
// at most 255 * 256. The row ends with the pixel after the last index the map
// names; blocks whose sources spread wider go to the AVX2 code.
__attribute__((target("avx512f,avx512bw"))) void LerpSpan4Avx512(uint8_t* Dst, const uint8_t* Src,
                                                                  const TMap& Map, int32_t Count) {
  const TMapEntry* m = Map.data();
  if (Count < 1) return;
  static_assert(sizeof(TMapEntry) == 8, "two 32-bit words an entry");
  const uint32_t end = m[Count - 1].Index + 2;
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  const __m512i one = _mm512_set1_epi32(1);
  int32_t i = 0;
  for (; i + 16 <= Count; i += 16, Dst += 64) {
    const uint32_t first = m[i].Index;
    if (m[i + 15].Index - first > 30) break;
    const __m512i e0 = _mm512_loadu_si512(m + i);
    const __m512i e1 = _mm512_loadu_si512(m + i + 8);
    const __m512i rel = _mm512_sub_epi32(_mm512_permutex2var_epi32(e0, evens, e1), _mm512_set1_epi32(static_cast<int32_t>(first)));
    const __m512i w = _mm512_and_si512(_mm512_permutex2var_epi32(e0, odds, e1), low16);
    const uint8_t* base = Src + static_cast<size_t>(first) * 4;
    // Near the row's end only the pixels inside it are read (the others are
    // never picked).
    const uint32_t left = end - first;
    const __mmask16 inLo = left >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << left) - 1);
    const __mmask16 inHi = left >= 32 ? 0xFFFF : left <= 16 ? 0 : static_cast<__mmask16>((1u << (left - 16)) - 1);
    const __m512i lo = _mm512_maskz_loadu_epi32(inLo, base);
    const __m512i hi = _mm512_maskz_loadu_epi32(inHi, base + 64);
    const __m512i a = _mm512_permutex2var_epi32(lo, rel, hi);
    const __m512i b = _mm512_permutex2var_epi32(lo, _mm512_add_epi32(rel, one), hi);
    _mm512_storeu_si512(Dst, LerpBytesAvx512(a, b, w));
  }
  if (i < Count) LerpSpan4Avx2From(Dst, Src, m + i, Count - i);
}

// The byte-wise table lookups of AVX-512 VBMI, which not every AVX-512
// processor has.
bool CpuHasVbmi() {
  static const bool has = __builtin_cpu_supports("avx512vbmi");
  return has;
}

// The indices of 16 map entries, less First, and their weights.
__attribute__((target("avx512f,avx512bw"))) inline void LoadEntries16(const TMapEntry* m, uint32_t First,
                                                                       __m512i& Rel, __m512i& Weight) {
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i e0 = _mm512_loadu_si512(m);
  const __m512i e1 = _mm512_loadu_si512(m + 8);
  Rel = _mm512_sub_epi32(_mm512_permutex2var_epi32(e0, evens, e1), _mm512_set1_epi32(static_cast<int32_t>(First)));
  Weight = _mm512_and_si512(_mm512_permutex2var_epi32(e0, _mm512_add_epi32(evens, _mm512_set1_epi32(1)), e1),
                            _mm512_set1_epi32(0xFFFF));
}

// Thirty-two 8-bit pixels a time, as LerpSpan4Avx512 does it: the 128 source
// bytes from the block's first index on loaded once (only those inside the
// row, which ends one byte after the last index the map names), each output's
// sample and the one after it picked from them into one 16-bit lane and mixed
// there. The map is taken apart once for all the rows of a resize: per block
// its first index and 32 words each of the byte pairs to pick, 256 - w and w.
// Blocks whose sources spread wider, and all after them, go to the AVX2 code.
struct TSpanPlan8 {
  std::vector<uint32_t> First;
  std::vector<uint16_t> Words;
  int32_t Blocks = 0;  // the blocks the plan holds; the outputs after them go to the AVX2 code
};

void BuildSpanPlan8(TSpanPlan8& Plan, const TMap& Map, int32_t Count) {
  const TMapEntry* m = Map.data();
  Plan.Blocks = 0;
  Plan.First.clear();
  Plan.Words.clear();
  for (int32_t i = 0; i + 32 <= Count && m[i + 31].Index - m[i].Index <= 126; i += 32) {
    const uint32_t first = m[i].Index;
    Plan.First.push_back(first);
    for (int k = 0; k < 32; ++k) {
      const uint32_t r = m[i + k].Index - first;
      Plan.Words.push_back(static_cast<uint16_t>(r | ((r + 1) << 8)));
    }
    for (int k = 0; k < 32; ++k) Plan.Words.push_back(static_cast<uint16_t>(256 - m[i + k].Weight));
    for (int k = 0; k < 32; ++k) Plan.Words.push_back(m[i + k].Weight);
    ++Plan.Blocks;
  }
}

// One block of 32 outputs from its 128 source bytes.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline void PlannedBlock8(uint8_t*& Dst,
                                                                                  const uint16_t*& Words,
                                                                                  __m512i Lo, __m512i Hi,
                                                                                  __m512i Low) {
  const __m512i pairs = _mm512_permutex2var_epi8(Lo, _mm512_loadu_si512(Words), Hi);
  const __m512i mix = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(pairs, Low), _mm512_loadu_si512(Words + 32)),
                                       _mm512_mullo_epi16(_mm512_srli_epi16(pairs, 8), _mm512_loadu_si512(Words + 64)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst), _mm512_cvtepi16_epi8(_mm512_srli_epi16(mix, 8)));
  Dst += 32;
  Words += 96;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void LerpSpan1Planned(uint8_t* Dst, const uint8_t* Src,
                                                                              const TSpanPlan8& Plan,
                                                                              const TMap& Map, int32_t Count) {
  if (Count < 1) return;
  const uint32_t end = Map[static_cast<size_t>(Count) - 1].Index + 2;
  const __m512i low = _mm512_set1_epi16(0xFF);
  const uint16_t* words = Plan.Words.data();
  const uint32_t* firsts = Plan.First.data();
  int32_t b = 0;
  // Blocks whose 128 bytes lie inside the row, then the last ones, which
  // read only the bytes inside.
  for (; b < Plan.Blocks && firsts[b] + 128 <= end; ++b)
    PlannedBlock8(Dst, words, _mm512_loadu_si512(Src + firsts[b]), _mm512_loadu_si512(Src + firsts[b] + 64), low);
  for (; b < Plan.Blocks; ++b) {
    const uint32_t left = end - firsts[b];
    const __mmask64 inLo = left >= 64 ? ~0ull : (1ull << left) - 1;
    const __mmask64 inHi = left >= 128 ? ~0ull : left <= 64 ? 0 : (1ull << (left - 64)) - 1;
    PlannedBlock8(Dst, words, _mm512_maskz_loadu_epi8(inLo, Src + firsts[b]),
                  _mm512_maskz_loadu_epi8(inHi, Src + firsts[b] + 64), low);
  }
  const int32_t done = 32 * Plan.Blocks;
  if (done < Count) LerpSpan1Avx2From(Dst, Src, Map.data() + done, Count - done);
}

// The span alone (ResizeRowRange plans once for all its rows instead).
void LerpSpan1Vbmi(uint8_t* Dst, const uint8_t* Src, const TMap& Map, int32_t Count) {
  TSpanPlan8 plan;
  BuildSpanPlan8(plan, Map, Count);
  LerpSpan1Planned(Dst, Src, plan, Map, Count);
}

// Sixteen 24-bit pixels a time: from the 128 source bytes at the first
// index's pixel, each output's pixel and the one after it picked into 32-bit
// lanes (three bytes and one left over), mixed as LerpSpan4Avx512 mixes, and
// the 48 bytes put together again. Only bytes inside the row are read (it ends
// with the pixel after the last index); wider blocks go to the AVX2 code.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void LerpSpan3Vbmi(uint8_t* Dst, const uint8_t* Src,
                                                                           const TMap& Map, int32_t Count) {
  const TMapEntry* m = Map.data();
  if (Count < 1) return;
  const uint64_t end = (static_cast<uint64_t>(m[Count - 1].Index) + 2) * 3;
  const __m512i spread = _mm512_set1_epi32(0x01010101);
  const __m512i channels = _mm512_set1_epi32(0x03020100);
  const __m512i nextPixel = _mm512_set1_epi32(0x03030303);
  const __m512i squeeze = _mm512_set_epi8(
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 62, 61, 60, 58, 57, 56, 54, 53, 52, 50, 49, 48, 46, 45, 44, 42,
      41, 40, 38, 37, 36, 34, 33, 32, 30, 29, 28, 26, 25, 24, 22, 21, 20, 18, 17, 16, 14, 13, 12, 10, 9, 8, 6, 5, 4, 2,
      1, 0);
  int32_t i = 0;
  for (; i + 16 <= Count; i += 16, Dst += 48) {
    const uint32_t first = m[i].Index;
    if (m[i + 15].Index - first > 40) break;
    __m512i rel, w;
    LoadEntries16(m + i, first, rel, w);
    // 3 * rel in every byte of the lane, plus 0, 1, 2, 3: the byte indices of
    // the pixel (and the next one's first byte).
    const __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_add_epi32(rel, _mm512_slli_epi32(rel, 1)), spread),
                                        channels);
    const uint8_t* base = Src + static_cast<size_t>(first) * 3;
    const uint64_t left = end - static_cast<uint64_t>(first) * 3;
    const __mmask64 inLo = left >= 64 ? ~0ull : (1ull << left) - 1;
    const __mmask64 inHi = left >= 128 ? ~0ull : left <= 64 ? 0 : (1ull << (left - 64)) - 1;
    const __m512i lo = _mm512_maskz_loadu_epi8(inLo, base);
    const __m512i hi = _mm512_maskz_loadu_epi8(inHi, base + 64);
    const __m512i a = _mm512_permutex2var_epi8(lo, at, hi);
    const __m512i b = _mm512_permutex2var_epi8(lo, _mm512_add_epi32(at, nextPixel), hi);
    _mm512_mask_storeu_epi8(Dst, 0xFFFFFFFFFFFFull, _mm512_permutexvar_epi8(squeeze, LerpBytesAvx512(a, b, w)));
  }
  if (i < Count) LerpSpan3Avx2From(Dst, Src, m + i, Count - i);
}

// The 8-bit span of a doubling: where the destination is (about) twice as
// wide, destination columns come in pairs that read the same two source
// samples, the pair's first index one past the pair before's. Such a run
// needs no lookup: the samples are two plain loads a block, each pair's two
// outputs mixed from them with their own weights, floor((a (256 - w) + b w) /
// 256) as a * 256 + (b - a) * w in 16-bit lanes (the value stays in 0..65280),
// the first output's result put in the even bytes, the second's in the odd.
struct TPairPlan8 {
  int32_t Lead = 0;    // destination columns before the first pair
  int32_t Pairs = 0;   // pairs in the run
  uint32_t First = 0;  // the source index of the run's first pair
  // The weights of each pair's first and second column, zero after the run
  // up to a whole block of 32.
  std::vector<uint16_t> WA, WB;
};

// The run of pairs that starts at column 0 or 1 and reaches (nearly) the end
// of the row; false when there is none worth taking.
bool BuildPairPlan8(TPairPlan8& Plan, const TMap& Map, int32_t Count) {
  const TMapEntry* m = Map.data();
  Plan.Pairs = 0;
  for (int32_t lead = 0; lead < 2 && lead < Count; ++lead) {
    const uint32_t first = m[lead].Index;
    int32_t k = 0;
    while (lead + 2 * k + 1 < Count && m[lead + 2 * k].Index == first + static_cast<uint32_t>(k) &&
           m[lead + 2 * k + 1].Index == first + static_cast<uint32_t>(k))
      ++k;
    if (k > Plan.Pairs) {
      Plan.Pairs = k;
      Plan.Lead = lead;
      Plan.First = first;
    }
  }
  // Columns outside the run are done one by one: only a few are worth it.
  if (Plan.Pairs < 32 || Count - 2 * Plan.Pairs > 4) return false;
  const size_t padded = (static_cast<size_t>(Plan.Pairs) + 31) / 32 * 32;
  Plan.WA.assign(padded, 0);
  Plan.WB.assign(padded, 0);
  for (int32_t k = 0; k < Plan.Pairs; ++k) {
    Plan.WA[static_cast<size_t>(k)] = m[Plan.Lead + 2 * k].Weight;
    Plan.WB[static_cast<size_t>(k)] = m[Plan.Lead + 2 * k + 1].Weight;
  }
  return true;
}

// The columns before and after the run.
inline void PairSpanEdges(uint8_t* Dst, const uint8_t* Src, const TPairPlan8& Plan, const TMap& Map, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    if (i == Plan.Lead) i += 2 * Plan.Pairs;
    if (i >= Count) break;
    const TMapEntry e = Map[static_cast<size_t>(i)];
    Dst[i] = LerpByte(Src[e.Index], Src[e.Index + 1], e.Weight);
  }
}

void PairSpan1Sse2(uint8_t* Dst, const uint8_t* Src, const TPairPlan8& Plan, const TMap& Map, int32_t Count) {
  PairSpanEdges(Dst, Src, Plan, Map, Count);
  uint8_t* d = Dst + Plan.Lead;
  const uint8_t* s = Src + Plan.First;
  const uint16_t* wa = Plan.WA.data();
  const uint16_t* wb = Plan.WB.data();
  const __m128i zero = _mm_setzero_si128();
  const __m128i high = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
  int32_t k = 0;
  // Eight pairs a block, as PairSpan1Avx2.
  for (; k + 8 <= Plan.Pairs; k += 8) {
    const __m128i x0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + k)), zero);
    const __m128i x1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + k + 1)), zero);
    const __m128i base = _mm_slli_epi16(x0, 8);
    const __m128i diff = _mm_sub_epi16(x1, x0);
    const __m128i a = _mm_add_epi16(base, _mm_mullo_epi16(diff, _mm_loadu_si128(reinterpret_cast<const __m128i*>(wa + k))));
    const __m128i b = _mm_add_epi16(base, _mm_mullo_epi16(diff, _mm_loadu_si128(reinterpret_cast<const __m128i*>(wb + k))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * k), _mm_or_si128(_mm_srli_epi16(a, 8), _mm_and_si128(b, high)));
  }
  for (; k < Plan.Pairs; ++k) {
    d[2 * k] = LerpByte(s[k], s[k + 1], wa[k]);
    d[2 * k + 1] = LerpByte(s[k], s[k + 1], wb[k]);
  }
}

// Sixteen pairs from pair K on: the samples of K..K+15 and the one after
// each, mixed with both weights of every pair.
__attribute__((target("avx2"))) inline void PairBlock1Avx2(uint8_t* d, const uint8_t* s, const uint16_t* wa,
                                                           const uint16_t* wb, int32_t k) {
  const __m256i high = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
  const __m256i x0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)));
  const __m256i x1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + 1)));
  const __m256i base = _mm256_slli_epi16(x0, 8);
  const __m256i diff = _mm256_sub_epi16(x1, x0);
  const __m256i a =
      _mm256_add_epi16(base, _mm256_mullo_epi16(diff, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wa + k))));
  const __m256i b =
      _mm256_add_epi16(base, _mm256_mullo_epi16(diff, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wb + k))));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * k),
                      _mm256_or_si256(_mm256_srli_epi16(a, 8), _mm256_and_si256(b, high)));
}

__attribute__((target("avx2"))) void PairSpan1Avx2(uint8_t* Dst, const uint8_t* Src, const TPairPlan8& Plan,
                                                    const TMap& Map, int32_t Count) {
  PairSpanEdges(Dst, Src, Plan, Map, Count);
  uint8_t* d = Dst + Plan.Lead;
  const uint8_t* s = Src + Plan.First;
  const uint16_t* wa = Plan.WA.data();
  const uint16_t* wb = Plan.WB.data();
  int32_t k = 0;
  // Sixteen pairs a block; its second load ends on the sample after the
  // block's last pair, inside the row.
  for (; k + 16 <= Plan.Pairs; k += 16) PairBlock1Avx2(d, s, wa, wb, k);
  // The last pairs as one more block ending on the run's last pair; the
  // pairs it does again come out the same.
  if (k < Plan.Pairs && Plan.Pairs >= 16) {
    PairBlock1Avx2(d, s, wa, wb, Plan.Pairs - 16);
    k = Plan.Pairs;
  }
  for (; k < Plan.Pairs; ++k) {
    d[2 * k] = LerpByte(s[k], s[k + 1], wa[k]);
    d[2 * k + 1] = LerpByte(s[k], s[k + 1], wb[k]);
  }
}

// 32 pairs from their samples (16-bit lanes) and the sample after each.
__attribute__((target("avx512f,avx512bw"))) inline __m512i PairBlock1Avx512(__m512i X0, __m512i X1,
                                                                          const uint16_t* Wa, const uint16_t* Wb) {
  const __m512i base = _mm512_slli_epi16(X0, 8);
  const __m512i diff = _mm512_sub_epi16(X1, X0);
  const __m512i a = _mm512_add_epi16(base, _mm512_mullo_epi16(diff, _mm512_loadu_si512(Wa)));
  const __m512i b = _mm512_add_epi16(base, _mm512_mullo_epi16(diff, _mm512_loadu_si512(Wb)));
  return _mm512_mask_blend_epi8(0xAAAAAAAAAAAAAAAAull, _mm512_srli_epi16(a, 8), b);
}

__attribute__((target("avx512f,avx512bw"))) void PairSpan1Avx512(uint8_t* Dst, const uint8_t* Src,
                                                                  const TPairPlan8& Plan, const TMap& Map,
                                                                  int32_t Count) {
  PairSpanEdges(Dst, Src, Plan, Map, Count);
  uint8_t* d = Dst + Plan.Lead;
  const uint8_t* s = Src + Plan.First;
  const uint16_t* wa = Plan.WA.data();
  const uint16_t* wb = Plan.WB.data();
  int32_t k = 0;
  // 32 pairs a block; its second load ends on the sample after the block's
  // last pair, inside the row.
  for (; k + 32 <= Plan.Pairs; k += 32) {
    const __m512i x0 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k)));
    const __m512i x1 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k + 1)));
    _mm512_storeu_si512(d + 2 * k, PairBlock1Avx512(x0, x1, wa + k, wb + k));
  }
  // The last pairs from masked loads of only the samples they use (the
  // weights are padded to whole blocks).
  if (const int32_t n = Plan.Pairs - k; n > 0) {
    const __mmask64 in = (1ull << n) - 1;
    const __m512i x0 = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(_mm512_maskz_loadu_epi8(in, s + k)));
    const __m512i x1 = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(_mm512_maskz_loadu_epi8(in, s + k + 1)));
    _mm512_mask_storeu_epi8(d + 2 * k, (1ull << (2 * n)) - 1, PairBlock1Avx512(x0, x1, wa + k, wb + k));
  }
}
#pragma GCC diagnostic pop
#endif

template <int Bytes>
void CopySpan(uint8_t* Dst, const uint8_t* Src, const TMap&, int32_t Count) {
  std::memcpy(Dst, Src, static_cast<size_t>(Count) * Bytes);
}

template <int Bytes>
void FillSpan(uint8_t* Dst, const uint8_t* Src, const TMap&, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i, Dst += Bytes) std::memcpy(Dst, Src, Bytes);
}

// The horizontal span of that depth at the vector level in force.
template <int Bytes>
TRowSpan LerpSpanFor() {
#if defined(__x86_64__)
  if (ImagingSimdLevel() >= 1) {
    if constexpr (Bytes == 4)
      return ImagingSimdLevel() >= 3 ? LerpSpan4Avx512 : ImagingSimdLevel() >= 2 ? LerpSpan4Avx2 : LerpSpan4Sse2;
    const bool vbmi = ImagingSimdLevel() >= 3 && CpuHasVbmi();
    if constexpr (Bytes == 3)
      return vbmi ? LerpSpan3Vbmi : ImagingSimdLevel() >= 2 ? LerpSpan3Avx2 : LerpSpan3Sse2;
    if constexpr (Bytes == 1)
      return vbmi ? LerpSpan1Vbmi : ImagingSimdLevel() >= 2 ? LerpSpan1Avx2 : LerpSpan1Sse2;
  }
#endif
  return LerpSpan<Bytes>;
}

// Destination rows a band gets at the least: below that the hand-over costs
// more than the rows.
constexpr int32_t MinBandRows = 32;
// Destination pixels from which a resize is worth splitting at all.
constexpr int64_t MinThreadedPixels = 256 * 1024;

// Rows First..Last-1 of the destination, each band with its own scratch row.
void ResizeRowsBanded(const TBilinearParams& Shape, const TBitmapParams& Dst, const TBitmapParams& Src,
                      int32_t MaxThreads) {
  auto band = [&](int32_t first, int32_t last) {
    TBilinearParams state;
    state.RowSpan = Shape.RowSpan;
    ResizeRowRange(state, Dst, Src, first, last);
  };
  if (MaxThreads <= 1 || static_cast<int64_t>(Dst.Width) * Dst.Height < MinThreadedPixels) {
    band(0, Dst.Height);
    return;
  }
  TThreadPool::Shared().Run(Dst.Height, MaxThreads, MinBandRows, band);
}

#if defined(__x86_64__)
// The direct downscale: when the destination is at most half as wide as the
// source, the rows are not mixed whole into a scratch row first; only the two
// source columns each destination pixel reads are mixed, with the very
// arithmetic of the two passes (the vertical one in channel pairs as
// LerpRows32 does it, then LerpSpan's floor((a (256 - wx) + b wx) / 256)).
struct TDirectShape {
  TMap Map;
  // Per destination column its horizontal weight in both 16-bit halves.
  std::vector<int32_t> Weights;
};

void BuildDirectShape(TDirectShape& Shape, int32_t DstW, int32_t SrcW) {
  BuildBilinearMap(Shape.Map, DstW, SrcW);
  Shape.Weights.resize(static_cast<size_t>(DstW));
  for (int32_t i = 0; i < DstW; ++i) {
    const uint32_t w = Shape.Map[static_cast<size_t>(i)].Weight;
    Shape.Weights[static_cast<size_t>(i)] = static_cast<int32_t>(w | (w << 16));
  }
}

// One destination pixel in the plain code (the tails of a row).
inline void DirectPixel4(uint8_t* Dst, const uint8_t* Base, const uint8_t* Next, int32_t Wy, uint32_t Wx) {
  uint8_t mixed[8];
  LerpRows32(mixed, Next, Base, 8, Wy);
  for (int c = 0; c < 4; ++c) Dst[c] = static_cast<uint8_t>((mixed[c] * (256 - Wx) + mixed[c + 4] * Wx) >> 8);
}

inline __m128i LoadTwoPairs(const uint8_t* Row, size_t At0, size_t At1) {
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Row + At0))),
                                       reinterpret_cast<const double*>(Row + At1)));
}

// The source pixel pairs of outputs I0, I1 (low lane) and I2, I3 (high lane)
// of both rows, mixed vertically as MixRowsAvx2 mixes (Wy in every 16-bit
// lane).
__attribute__((target("avx2"))) inline __m256i DirectMixFour4(const uint8_t* Base, const uint8_t* Next,
                                                              const TMapEntry* m, int I0, int I1, int I2, int I3,
                                                              __m256i Wy) {
  const size_t a0 = static_cast<size_t>(m[I0].Index) * 4, a1 = static_cast<size_t>(m[I1].Index) * 4;
  const size_t a2 = static_cast<size_t>(m[I2].Index) * 4, a3 = static_cast<size_t>(m[I3].Index) * 4;
  const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(LoadTwoPairs(Base, a0, a1)),
                                            LoadTwoPairs(Base, a2, a3), 1);
  const __m256i n = _mm256_inserti128_si256(_mm256_castsi128_si256(LoadTwoPairs(Next, a0, a1)),
                                            LoadTwoPairs(Next, a2, a3), 1);
  return FinishMixAvx2(PrepareMixWordsAvx2(b, n), Wy);
}

// Destination pixels Start..Count-1 of the row (Dst points at Start's),
// eight a time: the mixed pairs of outputs 0, 1, 4, 5 in one vector and of
// 2, 3, 6, 7 in another, so that one shuffle takes every output's first
// pixel and one its second, in order, for the byte blend.
__attribute__((target("avx2"))) void DirectRow4Avx2(uint8_t* Dst, const uint8_t* Base, const uint8_t* Next,
                                                     int32_t Wy, const TDirectShape& Shape, int32_t Count,
                                                     int32_t Start = 0) {
  const TMapEntry* m = Shape.Map.data();
  const int32_t* w = Shape.Weights.data();
  const __m256i wy = _mm256_set1_epi16(static_cast<int16_t>(Wy));
  int32_t i = Start;
  for (; i + 8 <= Count; i += 8, Dst += 32) {
    const __m256 m0 = _mm256_castsi256_ps(DirectMixFour4(Base, Next, m + i, 0, 1, 4, 5, wy));
    const __m256 m1 = _mm256_castsi256_ps(DirectMixFour4(Base, Next, m + i, 2, 3, 6, 7, wy));
    const __m256i a = _mm256_castps_si256(_mm256_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i b = _mm256_castps_si256(_mm256_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256i wx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst), LerpBytesAvx2(a, b, wx));
  }
  for (; i < Count; ++i, Dst += 4) {
    const size_t at = static_cast<size_t>(m[i].Index) * 4;
    DirectPixel4(Dst, Base + at, Next + at, Wy, m[i].Weight);
  }
}

#pragma GCC diagnostic push
// GCC 12's AVX-512 headers warn about their own self-initialised "undefined"
// vectors when the intrinsics inline (fixed in GCC 13).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// 64 source pixels from Row on (those from Left on are past the row's end and
// not read).
__attribute__((target("avx512f,avx512bw"))) inline void LoadWindow64(const uint8_t* Row, int64_t Left,
                                                                      __m512i (&W)[4]) {
  if (Left >= 64) {
    for (int c = 0; c < 4; ++c) W[c] = _mm512_loadu_si512(Row + 64 * c);
    return;
  }
  for (int c = 0; c < 4; ++c) {
    const int64_t n = std::clamp<int64_t>(Left - 16 * c, 0, 16);
    const __mmask16 k = n >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << n) - 1);
    W[c] = _mm512_maskz_loadu_epi32(k, Row + 64 * c);
  }
}

// The window's pixels at the sixteen indices (0..63).
__attribute__((target("avx512f,avx512bw"))) inline __m512i Pick64(const __m512i (&W)[4], __m512i Index) {
  const __m512i lo = _mm512_permutex2var_epi32(W[0], Index, W[1]);
  const __m512i hi = _mm512_permutex2var_epi32(W[2], Index, W[3]);
  return _mm512_mask_blend_epi32(_mm512_test_epi32_mask(Index, _mm512_set1_epi32(32)), lo, hi);
}

// Sixteen words of each row mixed as LerpRows32 mixes them.
__attribute__((target("avx512f,avx512bw"))) inline __m512i MixWordsAvx512(__m512i B, __m512i N, __m512i W16) {
  const __m512i m = _mm512_set1_epi32(0x00FF00FF);
  const __m512i even = MixPairsAvx512(_mm512_and_si512(B, m), _mm512_and_si512(N, m), W16);
  const __m512i odd =
      MixPairsAvx512(_mm512_and_si512(_mm512_srli_epi32(B, 8), m), _mm512_and_si512(_mm512_srli_epi32(N, 8), m), W16);
  return _mm512_or_si512(even, _mm512_slli_epi32(odd, 8));
}

// Sixteen destination pixels a time: the 64 source pixels of each row from
// the block's first index on loaded once, each pixel's two source columns
// picked from them, mixed vertically and then horizontally with the
// arithmetic of the two passes. Blocks whose sources spread wider (shrinking
// by more than about four) go to the AVX2 code.
__attribute__((target("avx512f,avx512bw"))) void DirectRow4Avx512(uint8_t* Dst, const uint8_t* Base,
                                                                   const uint8_t* Next, int32_t Wy,
                                                                   const TDirectShape& Shape, int32_t Count) {
  const TMapEntry* m = Shape.Map.data();
  if (Count < 1) return;
  const int64_t end = static_cast<int64_t>(m[Count - 1].Index) + 2;
  const __m512i wy = _mm512_set1_epi16(static_cast<int16_t>(Wy));
  const __m512i one = _mm512_set1_epi32(1);
  int32_t i = 0;
  for (; i + 16 <= Count; i += 16, Dst += 64) {
    const uint32_t first = m[i].Index;
    if (m[i + 15].Index - first > 62) break;
    __m512i rel, wx;
    LoadEntries16(m + i, first, rel, wx);
    const __m512i relNext = _mm512_add_epi32(rel, one);
    __m512i b[4], n[4];
    LoadWindow64(Base + static_cast<size_t>(first) * 4, end - first, b);
    LoadWindow64(Next + static_cast<size_t>(first) * 4, end - first, n);
    const __m512i a = MixWordsAvx512(Pick64(b, rel), Pick64(n, rel), wy);
    const __m512i c = MixWordsAvx512(Pick64(b, relNext), Pick64(n, relNext), wy);
    _mm512_storeu_si512(Dst, LerpBytesAvx512(a, c, wx));
  }
  if (i < Count) DirectRow4Avx2(Dst, Base, Next, Wy, Shape, Count, i);
}
#pragma GCC diagnostic pop

// Destination rows First..Last-1 on the direct path; rows and weights as
// ResizeRowRange chooses them.
void DirectRowRange4(const TDirectShape& Shape, const TBitmapParams& Dst, const TBitmapParams& Src, int32_t First,
                     int32_t Last) {
  const double t = Dst.Height > 1 ? static_cast<double>(Src.Height - 1) / static_cast<double>(Dst.Height - 1) : 0.0;
  const bool avx512 = ImagingSimdLevel() >= 3;
  for (int32_t y = std::max(First, 0); y < std::min(Last, Dst.Height); ++y) {
    const double yy = y * t;
    const int32_t k = static_cast<int32_t>(std::trunc(yy));
    const int32_t w = static_cast<int32_t>(NearbyWhole((yy - std::floor(yy)) * 256.0));
    const uint8_t* base = Src.Rows[static_cast<size_t>(k)];
    const uint8_t* next = Src.Rows[static_cast<size_t>(k < Src.Height - 1 ? k + 1 : k)];
    if (avx512)
      DirectRow4Avx512(Dst.Rows[static_cast<size_t>(y)], base, w <= 0 ? base : next, std::max(w, 0), Shape,
                       Dst.Width);
    else
      DirectRow4Avx2(Dst.Rows[static_cast<size_t>(y)], base, w <= 0 ? base : next, std::max(w, 0), Shape,
                     Dst.Width);
  }
}
#endif

// Whether a resize takes the direct path: 32-bit, at most half as wide, more
// than one source row and column, the mixer of the whole system, AVX2 (or
// AVX-512).
template <int Bytes>
bool UseDirectPath(const TBitmapParams& Dst, const TBitmapParams& Src) {
#if defined(__x86_64__)
  return Bytes == 4 && Src.Height > 1 && Src.Width > 1 && 2 * Dst.Width <= Src.Width && RowMixer == LerpRows32 &&
         ImagingSimdLevel() >= 2;
#else
  (void)Dst, (void)Src;
  return false;
#endif
}

template <int Bytes>
void ResizeParams(const TBitmapParams& Dst, const TBitmapParams& Src, int32_t MaxThreads) {
  if (Dst.Width < 1 || Dst.Height < 1 || Src.Width < 1 || Src.Height < 1) return;
  TBilinearParams state;
  if (Src.Height > 1) {
#if defined(__x86_64__)
    if (UseDirectPath<Bytes>(Dst, Src)) {
      TDirectShape shape;
      BuildDirectShape(shape, Dst.Width, Src.Width);
      auto band = [&](int32_t first, int32_t last) { DirectRowRange4(shape, Dst, Src, first, last); };
      if (MaxThreads <= 1 || static_cast<int64_t>(Dst.Width) * Dst.Height < MinThreadedPixels)
        band(0, Dst.Height);
      else
        TThreadPool::Shared().Run(Dst.Height, MaxThreads, MinBandRows, band);
      return;
    }
#endif
    if (Src.Width == Dst.Width) state.RowSpan = CopySpan<Bytes>;
    else if (Src.Width == 1) state.RowSpan = FillSpan<Bytes>;
    else state.RowSpan = LerpSpanFor<Bytes>();
    ResizeRowsBanded(state, Dst, Src, MaxThreads);
    return;
  }
  // One source row: resize it once into a temporary row, then spread that.
  std::vector<uint8_t> buffer;
  TBitmapParams row;
  AllocBitmapParams(row, Dst.Width, 1, Src.Bpp, buffer);
  state.RowSpan = LerpSpanFor<Bytes>();
  ResizeRowsBilinear(state, row, Src);
  state.RowSpan = CopySpan<Bytes>;
  ResizeRowsBanded(state, Dst, row, MaxThreads);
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
        TMapEntry{static_cast<uint32_t>(std::trunc(x)), static_cast<uint16_t>(NearbyWhole(f * 256.0))};
  }
  // The last column lands on the source's last column without reading beyond.
  if (SrcW > 1) Map[static_cast<size_t>(DstW - 1)] = TMapEntry{static_cast<uint32_t>(SrcW - 2), 256};
}

void ResizeRowsBilinear(TBilinearParams& State, const TBitmapParams& Dst, const TBitmapParams& Src) {
  ResizeRowRange(State, Dst, Src, 0, Dst.Height);
}

void ResizeRowRange(TBilinearParams& State, const TBitmapParams& Dst, const TBitmapParams& Src, int32_t First,
                    int32_t Last) {
  if (Dst.Width < 1 || Dst.Height < 1 || Src.Width < 1 || Src.Height < 1) return;
  First = std::max(First, 0);
  Last = std::min(Last, Dst.Height);
  const int32_t L = BitsToBytes(Src.Bpp) * Src.Width;
  const size_t scratch = static_cast<size_t>(Src.Width == 1 ? 2 * L : L);
  // Room for two mixed rows: two destination rows between the same source
  // rows are mixed in one pass.
  if (State.Scratch.size() < 2 * scratch) State.Scratch.resize(2 * scratch);
  uint8_t* mixed = State.Scratch.data();
  uint8_t* mixedNext = mixed + scratch;
  if (State.Map.empty() || State.MapDstWidth != Dst.Width || State.MapSrcWidth != Src.Width) {
    BuildBilinearMap(State.Map, Dst.Width, Src.Width);
    State.MapDstWidth = Dst.Width;
    State.MapSrcWidth = Src.Width;
  }
  // The mixer of the whole system, unless a caller put its own in place.
  TRowMixer mixer = RowMixer;
  void (*mixTwo)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t) = nullptr;
#if defined(__x86_64__)
  if (mixer == LerpRows32) {
    const int32_t level = ImagingSimdLevel();
    if (level >= 3) mixer = MixRowsAvx512, mixTwo = MixTwoRowsAvx512;
    else if (level >= 2) mixer = MixRowsAvx2, mixTwo = MixTwoRowsAvx2;
    else if (level >= 1) mixer = MixRowsSse2;
  }
#endif
  // The 8-bit vector span with its map taken apart once for all the rows.
  TRowSpan rowSpan = State.RowSpan;
#if defined(__x86_64__)
  // A doubling of the width takes the pair span instead.
  TPairPlan8 pairs;
  const bool paired = (rowSpan == LerpSpan1Vbmi || rowSpan == LerpSpan1Avx2 || rowSpan == LerpSpan1Sse2) &&
                      BuildPairPlan8(pairs, State.Map, Dst.Width);
  const auto pairSpan = rowSpan == LerpSpan1Sse2      ? PairSpan1Sse2
                        : ImagingSimdLevel() >= 3 ? PairSpan1Avx512
                                                  : PairSpan1Avx2;
  TSpanPlan8 plan;
  const bool planned = !paired && rowSpan == LerpSpan1Vbmi;
  if (planned) BuildSpanPlan8(plan, State.Map, Dst.Width);
  // The AVX2 32- and 24-bit spans with their maps taken apart once as well.
  TSpanPlan4 plan4;
  const bool planned4 = rowSpan == LerpSpan4Avx2;
  if (planned4) BuildSpanPlan4(plan4, State.Map, Dst.Width);
  TSpanPlan3 plan3;
  const bool planned3 = rowSpan == LerpSpan3Avx2;
  if (planned3) BuildSpanPlan3(plan3, State.Map, Dst.Width);
  auto span = [&](uint8_t* d, const uint8_t* s) {
    if (paired) pairSpan(d, s, pairs, State.Map, Dst.Width);
    else if (planned) LerpSpan1Planned(d, s, plan, State.Map, Dst.Width);
    else if (planned4)
      LerpSpan4Planned(d, s, plan4, State.Map, Dst.Width);
    else if (planned3)
      LerpSpan3Planned(d, s, plan3, State.Map, Dst.Width);
    else rowSpan(d, s, State.Map, Dst.Width);
  };
#else
  auto span = [&](uint8_t* d, const uint8_t* s) { rowSpan(d, s, State.Map, Dst.Width); };
#endif
  const double t = Dst.Height > 1 ? static_cast<double>(Src.Height - 1) / static_cast<double>(Dst.Height - 1) : 0.0;
  // Destination row y's first source row and the weight of the one after it.
  auto source = [t](int32_t y, int32_t& k) {
    const double yy = y * t;
    k = static_cast<int32_t>(std::trunc(yy));
    return static_cast<int32_t>(NearbyWhole((yy - std::floor(yy)) * 256.0));
  };
  // Whether a row of weight w is mixed at all (otherwise it is its first
  // source row).
  auto mixes = [&](int32_t w) { return w > 0 || Src.Height == 1 || Src.Width == 1; };
  for (int32_t y = First; y < Last; ++y) {
    uint8_t* d = Dst.Rows[static_cast<size_t>(y)];
    if (y > First && Src.Height == 1) {
      span(d, mixed);
      continue;
    }
    int32_t k;
    const int32_t w = source(y, k);
    const uint8_t* base = Src.Rows[static_cast<size_t>(k)];
    if (!mixes(w)) {
      span(d, base);
      continue;
    }
    const uint8_t* next = Src.Rows[static_cast<size_t>(k < Src.Height - 1 ? k + 1 : k)];
    if (mixTwo && Src.Height > 1 && y + 1 < Last) {
      int32_t k1;
      const int32_t w1 = source(y + 1, k1);
      if (k1 == k && mixes(w1)) {
        mixTwo(mixed, mixedNext, next, base, L, w, w1);
        span(d, mixed);
        span(Dst.Rows[static_cast<size_t>(y + 1)], mixedNext);
        ++y;
        continue;
      }
    }
    mixer(mixed, next, base, L, w);
    span(d, mixed);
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

void ResizeBitmapParams8(const TBitmapParams& Dst, const TBitmapParams& Src, int32_t MaxThreads) {
  ResizeParams<1>(Dst, Src, MaxThreads);
}
void ResizeBitmapParams24(const TBitmapParams& Dst, const TBitmapParams& Src, int32_t MaxThreads) {
  ResizeParams<3>(Dst, Src, MaxThreads);
}
void ResizeBitmapParams32(const TBitmapParams& Dst, const TBitmapParams& Src, int32_t MaxThreads) {
  ResizeParams<4>(Dst, Src, MaxThreads);
}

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

bool ResizeBitmapBilinear(TBitmap* Dst, TBitmap* Src, int32_t MaxThreads) {
  if (!Dst || !Src || !Dst->PixelFormat || Dst->PixelFormat != Src->PixelFormat) return false;
  const int32_t bpp = Dst->PixelFormat->BitsPerPixel;
  if (bpp != 8 && bpp != 24 && bpp != 32) return false;
  TBitmapParams d, s;
  if (!GetBitmapParams(d, Dst) || !GetBitmapParams(s, Src)) return false;
  switch (bpp) {
    case 8: ResizeBitmapParams8(d, s, MaxThreads); break;
    case 24: ResizeBitmapParams24(d, s, MaxThreads); break;
    default: ResizeBitmapParams32(d, s, MaxThreads); break;
  }
  return true;
}

namespace {

void UnpremultiplyRowScalar(uint8_t* p, int32_t Count, const TFColorA& Color) {
  for (int32_t x = 0; x < Count; ++x, p += 4) {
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

#if defined(__x86_64__)
// Two pixels of 16-bit lanes times their factors, (c * k) >> 8 capped at 255:
// the product's high half is not 0 exactly when the result passes 255. The
// alpha lanes get the factor 256 and stay.
inline __m128i UnpremulHalf(__m128i p, uint32_t a0, uint32_t a1) {
  const int16_t k0 = static_cast<int16_t>(UnpremulTable[a0]), k1 = static_cast<int16_t>(UnpremulTable[a1]);
  const __m128i k = _mm_setr_epi16(k0, k0, k0, 256, k1, k1, k1, 256);
  const __m128i hi = _mm_mulhi_epu16(p, k);
  const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(p, k), 8);
  const __m128i small = _mm_cmpeq_epi16(hi, _mm_setzero_si128());
  return _mm_or_si128(_mm_and_si128(small, lo), _mm_andnot_si128(small, _mm_set1_epi16(255)));
}

void UnpremultiplyRowSse2(uint8_t* p, int32_t Count, const TFColorA& Color) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaMask = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  uint32_t colour;
  std::memcpy(&colour, &Color, 4);
  const __m128i fill = _mm_set1_epi32(static_cast<int32_t>(colour));
  int32_t x = 0;
  for (; x + 4 <= Count; x += 4, p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i alpha = _mm_and_si128(v, alphaMask);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, alphaMask)) == 0xFFFF) continue;  // opaque
    const __m128i lo = UnpremulHalf(_mm_unpacklo_epi8(v, zero), p[3], p[7]);
    const __m128i hi = UnpremulHalf(_mm_unpackhi_epi8(v, zero), p[11], p[15]);
    const __m128i out = _mm_packus_epi16(lo, hi);
    const __m128i clear = _mm_cmpeq_epi32(alpha, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_and_si128(clear, fill), _mm_andnot_si128(clear, out)));
  }
  UnpremultiplyRowScalar(p, Count - x, Color);
}

// Eight pixels in their places, without a table, as UnpremultiplyRowAvx512
// does it (see there): one division for the eight factors 65280 div a, then
// per 16-bit lane the high half of (c << 8) * k, capped at 255.
__attribute__((target("avx2"))) void UnpremultiplyRowAvx2(uint8_t* p, int32_t Count, const TFColorA& Color) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alphaMask = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const __m256i oddBytes = _mm256_set1_epi32(static_cast<int32_t>(0xFF00FF00u));
  const __m256i alphaFactor = _mm256_set1_epi32(256 << 16);
  const __m256i cap = _mm256_set1_epi16(255);
  const __m256 scale = _mm256_set1_ps(65280.0f);
  uint32_t colour;
  std::memcpy(&colour, &Color, 4);
  const __m256i fill = _mm256_set1_epi32(static_cast<int32_t>(colour));
  int32_t x = 0;
  for (; x + 8 <= Count; x += 8, p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i alpha = _mm256_and_si256(v, alphaMask);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, alphaMask)) == -1) continue;  // opaque
    const __m256i k = _mm256_cvttps_epi32(_mm256_div_ps(scale, _mm256_cvtepi32_ps(_mm256_srli_epi32(v, 24))));
    const __m256i even = _mm256_or_si256(k, _mm256_slli_epi32(k, 16));
    const __m256i odd = _mm256_or_si256(k, alphaFactor);
    const __m256i e = _mm256_min_epu16(_mm256_mulhi_epu16(_mm256_slli_epi16(v, 8), even), cap);
    const __m256i o = _mm256_min_epu16(_mm256_mulhi_epu16(_mm256_and_si256(v, oddBytes), odd), cap);
    const __m256i out = _mm256_or_si256(e, _mm256_slli_epi16(o, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blendv_epi8(out, fill, _mm256_cmpeq_epi32(alpha, zero)));
  }
  UnpremultiplyRowSse2(p, Count - x, Color);
}

// Sixteen pixels in their places, without a table: the factor 65280 div a is
// the truncated single-precision quotient (the correctly rounded quotient
// never reaches the next whole number: its error is below 65280 / a * 2^-24,
// the distance at least 1 / a). Then per 16-bit lane (c << 8) * k >> 16, the
// high half of the product, is c * k >> 8, and the cap is a minimum. Blue and
// red go in as v << 8, green and alpha as v & 0xFF00FF00; alpha gets the
// factor 256 and stays.
#pragma GCC diagnostic push
// GCC 12's AVX-512 headers warn about their own self-initialised "undefined"
// vectors when the intrinsics inline (fixed in GCC 13).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw"))) void UnpremultiplyRowAvx512(uint8_t* p, int32_t Count,
                                                                         const TFColorA& Color) {
  const __m512i alphaMask = _mm512_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const __m512i oddBytes = _mm512_set1_epi32(static_cast<int32_t>(0xFF00FF00u));
  const __m512i alphaFactor = _mm512_set1_epi32(256 << 16);
  const __m512i cap = _mm512_set1_epi16(255);
  const __m512 scale = _mm512_set1_ps(65280.0f);
  uint32_t colour;
  std::memcpy(&colour, &Color, 4);
  const __m512i fill = _mm512_set1_epi32(static_cast<int32_t>(colour));
  int32_t x = 0;
  for (; x + 16 <= Count; x += 16, p += 64) {
    const __m512i v = _mm512_loadu_si512(p);
    const __m512i alpha = _mm512_and_si512(v, alphaMask);
    if (_mm512_cmpeq_epi32_mask(alpha, alphaMask) == 0xFFFF) continue;  // opaque
    const __mmask16 clear = _mm512_cmpeq_epi32_mask(alpha, _mm512_setzero_si512());
    const __m512i k = _mm512_cvttps_epi32(_mm512_div_ps(scale, _mm512_cvtepi32_ps(_mm512_srli_epi32(v, 24))));
    const __m512i even = _mm512_or_si512(k, _mm512_slli_epi32(k, 16));
    const __m512i odd = _mm512_or_si512(k, alphaFactor);
    const __m512i e = _mm512_min_epu16(_mm512_mulhi_epu16(_mm512_slli_epi16(v, 8), even), cap);
    const __m512i o = _mm512_min_epu16(_mm512_mulhi_epu16(_mm512_and_si512(v, oddBytes), odd), cap);
    const __m512i out = _mm512_or_si512(e, _mm512_slli_epi16(o, 8));
    _mm512_storeu_si512(p, _mm512_mask_blend_epi32(clear, out, fill));
  }
  UnpremultiplyRowAvx2(p, Count - x, Color);
}
#pragma GCC diagnostic pop
#endif

}  // namespace

void UnpremultiplyBitmap(TSysBitmap* Bitmap, TFColorA Color, int32_t MaxThreads) {
  if (!Bitmap || Bitmap->BytesPerPixel() != 4 || Bitmap->Width <= 0 || Bitmap->Height <= 0) return;
  std::call_once(UnpremulOnce, [] {
    UnpremulTable[0] = 256;
    for (uint32_t a = 1; a < 256; ++a) UnpremulTable[a] = 65280 / a;
  });
  auto row = UnpremultiplyRowScalar;
#if defined(__x86_64__)
  if (ImagingSimdLevel() >= 3) row = UnpremultiplyRowAvx512;
  else if (ImagingSimdLevel() >= 2) row = UnpremultiplyRowAvx2;
  else if (ImagingSimdLevel() >= 1) row = UnpremultiplyRowSse2;
#endif
  const int32_t w = Bitmap->Width;
  auto band = [&](int32_t first, int32_t last) {
    for (int32_t y = first; y < last; ++y) row(Bitmap->Row8(y), w, Color);
  };
  if (MaxThreads <= 1 || static_cast<int64_t>(w) * Bitmap->Height < MinThreadedPixels)
    band(0, Bitmap->Height);
  else
    TThreadPool::Shared().Run(Bitmap->Height, MaxThreads, MinBandRows, band);
}
