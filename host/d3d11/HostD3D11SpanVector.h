// Vector helpers for pixel kernels over a span (D3D11PixelSpan::Simd).
//
// A kernel writes its per-pixel formula once, as a template over the value
// type, and runs it here on plain floats (level 0), on four pixels at a
// time (level 1, SSE2) or on eight (level 2, AVX2): the pixels' channels are
// turned into channel vectors, the formula runs lane by lane, and the
// results are turned back. The operations are the formula's own, in its
// order, with no fused multiply-add, so every level gives the plain code's
// floats bit for bit.
//
// A formula is a type with
//   template <class V> static D3D11_SPAN_INLINE void Apply(const V& r, const V& g, const V& b, const V& a,
//                                        V& outR, V& outG, V& outB, V& outA);
// (V is float, __m128 or __m256; GCC's vector types take the same + - * /
// with a float on either side as float does).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/d3d11/HostD3D11Kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define D3D11_SPAN_X86 1
#else
#define D3D11_SPAN_X86 0
#endif

#define D3D11_SPAN_INLINE inline __attribute__((always_inline))

namespace d3d11span {

// Plain: pixels [from, count).
template <class F>
D3D11_SPAN_INLINE void ColourPixelsPlain(const float* in, float* out, size_t from, size_t count) {
  for (size_t i = from; i < count; ++i) {
    const float* c = in + 4 * i;
    float* o = out + 4 * i;
    float r, g, b, a;
    F::template Apply<float>(c[0], c[1], c[2], c[3], r, g, b, a);
    o[0] = r, o[1] = g, o[2] = b, o[3] = a;
  }
}

#if D3D11_SPAN_X86
// Four rows of four floats to four columns (within each 128-bit lane for
// the 256-bit type); its own inverse.
D3D11_SPAN_INLINE void Transpose4(__m128& a, __m128& b, __m128& c, __m128& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

// Pixels [0, n) with n a multiple of four; answers n.
template <class F>
size_t ColourPixelsSse2(const float* in, float* out, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 r = _mm_loadu_ps(in + 4 * i), g = _mm_loadu_ps(in + 4 * i + 4), b = _mm_loadu_ps(in + 4 * i + 8),
           a = _mm_loadu_ps(in + 4 * i + 12);
    Transpose4(r, g, b, a);
    __m128 orr, og, ob, oa;
    F::template Apply<__m128>(r, g, b, a, orr, og, ob, oa);
    Transpose4(orr, og, ob, oa);
    _mm_storeu_ps(out + 4 * i, orr);
    _mm_storeu_ps(out + 4 * i + 4, og);
    _mm_storeu_ps(out + 4 * i + 8, ob);
    _mm_storeu_ps(out + 4 * i + 12, oa);
  }
  return i;
}

__attribute__((target("avx2"))) D3D11_SPAN_INLINE void Transpose8(__m256& a, __m256& b, __m256& c, __m256& d) {
  const __m256 t0 = _mm256_shuffle_ps(a, b, 0x44), t2 = _mm256_shuffle_ps(a, b, 0xEE);
  const __m256 t1 = _mm256_shuffle_ps(c, d, 0x44), t3 = _mm256_shuffle_ps(c, d, 0xEE);
  a = _mm256_shuffle_ps(t0, t1, 0x88);
  b = _mm256_shuffle_ps(t0, t1, 0xDD);
  c = _mm256_shuffle_ps(t2, t3, 0x88);
  d = _mm256_shuffle_ps(t2, t3, 0xDD);
}

// Pixels [0, n) with n a multiple of eight; answers n. Each lane holds
// every other pixel (0, 2, 4, 6 and 1, 3, 5, 7), which the way back undoes.
template <class F>
__attribute__((target("avx2"))) size_t ColourPixelsAvx2(const float* in, float* out, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 r = _mm256_loadu_ps(in + 4 * i), g = _mm256_loadu_ps(in + 4 * i + 8),
           b = _mm256_loadu_ps(in + 4 * i + 16), a = _mm256_loadu_ps(in + 4 * i + 24);
    Transpose8(r, g, b, a);
    __m256 orr, og, ob, oa;
    F::template Apply<__m256>(r, g, b, a, orr, og, ob, oa);
    Transpose8(orr, og, ob, oa);
    _mm256_storeu_ps(out + 4 * i, orr);
    _mm256_storeu_ps(out + 4 * i + 8, og);
    _mm256_storeu_ps(out + 4 * i + 16, ob);
    _mm256_storeu_ps(out + 4 * i + 24, oa);
  }
  return i;
}

// Eight 8-bit BGRA texels to channel vectors in 0..1 (the unpacking of a
// sample: each byte times 1 / 255).
__attribute__((target("avx2"))) D3D11_SPAN_INLINE __m256 ByteChannel(__m256i px, int shift) {
  const __m256i c = _mm256_and_si256(_mm256_srli_epi32(px, shift), _mm256_set1_epi32(0xFF));
  return _mm256_mul_ps(_mm256_cvtepi32_ps(c), _mm256_set1_ps(1.0f / 255.0f));
}
// A channel back to its byte, as the target's packing rounds it: clamped
// to 0..1, times 255, plus 0.5, cut.
__attribute__((target("avx2"))) D3D11_SPAN_INLINE __m256i ChannelByte(__m256 c) {
  const __m256 k = _mm256_min_ps(_mm256_max_ps(c, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(k, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

// Two pixels of rounded channels (32-bit integers in memory order, blue,
// green, red, alpha per 128-bit half) to 8 bytes.
__attribute__((target("avx2"))) D3D11_SPAN_INLINE void StoreBGRA2(__m256i i, uint8_t* p) {
  i = _mm256_packus_epi16(_mm256_packs_epi32(i, i), _mm256_packs_epi32(i, i));
  i = _mm256_permutevar8x32_epi32(i, _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(i));
}

// Eight pixels so (pairs a: 0 1, b: 2 3, c: 4 5, d: 6 7) to 32 bytes.
__attribute__((target("avx2"))) D3D11_SPAN_INLINE void StoreBGRA8(__m256i a, __m256i b, __m256i c, __m256i d,
                                                                  uint8_t* p) {
  // Halves: [0 2 | 1 3] and [4 6 | 5 7] as 16 bits, then bytes [0 2 4 6 | 1 3 5 7].
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

// The formula over eight 8-bit BGRA texels into eight 8-bit BGRA pixels:
// the unpacking, the formula's lanes and the rounding of the general way,
// with no arrays of floats between them.
template <class F>
__attribute__((target("avx2"))) D3D11_SPAN_INLINE __m256i ColourPixels8(const uint8_t* in) {
  const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256 b = ByteChannel(px, 0), g = ByteChannel(px, 8), r = ByteChannel(px, 16), a = ByteChannel(px, 24);
  __m256 orr, og, ob, oa;
  F::template Apply<__m256>(r, g, b, a, orr, og, ob, oa);
  return _mm256_or_si256(
      _mm256_or_si256(ChannelByte(ob), _mm256_slli_epi32(ChannelByte(og), 8)),
      _mm256_or_si256(_mm256_slli_epi32(ChannelByte(orr), 16), _mm256_slli_epi32(ChannelByte(oa), 24)));
}
template <class F>
__attribute__((target("avx2"))) D3D11_SPAN_INLINE void ColourBytes8(const uint8_t* in, uint8_t* out) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), ColourPixels8<F>(in));
}
// As ColourBytes8, alpha dropped: eight pixels of blue, green, red (24
// bytes).
template <class F>
__attribute__((target("avx2"))) D3D11_SPAN_INLINE void ColourBytes8To24(const uint8_t* in, uint8_t* out) {
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  // Twelve bytes in each half, then the halves side by side.
  const __m256i q = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(ColourPixels8<F>(in), pack),
                                                _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(q));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(q, 1));
}

// n texels to n pixels; the last few (fewer than eight) through a padded
// block, so that every pixel takes the same lanes.
template <class F>
__attribute__((target("avx2"))) void ColourBytesAvx2(const uint8_t* in, uint8_t* out, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) ColourBytes8<F>(in + 4 * i, out + 4 * i);
  if (i < n) {
    alignas(32) uint8_t a[32] = {}, o[32];
    __builtin_memcpy(a, in + 4 * i, 4 * (n - i));
    ColourBytes8<F>(a, o);
    __builtin_memcpy(out + 4 * i, o, 4 * (n - i));
  }
}

// n texels to n pixels of three bytes (blue, green, red): the bytes of
// ColourBytesAvx2 without alpha.
template <class F>
__attribute__((target("avx2"))) void ColourBytesTo24Avx2(const uint8_t* in, uint8_t* out, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) ColourBytes8To24<F>(in + 4 * i, out + 3 * i);
  if (i < n) {
    alignas(32) uint8_t a[32] = {}, o[24];
    __builtin_memcpy(a, in + 4 * i, 4 * (n - i));
    ColourBytes8To24<F>(a, o);
    __builtin_memcpy(out + 3 * i, o, 3 * (n - i));
  }
}

__attribute__((target("avx2"))) inline size_t MultiplyAvx2(const float* a, const float* b, float* o, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(o + i, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  return i;
}
#endif

}  // namespace d3d11span

// The formula F over count pixels of four floats (in and out may be the
// same array), at the vector level simd.
template <class F>
inline void D3D11ColourPixels(const float* in, float* out, size_t count, int simd) {
  size_t done = 0;
#if D3D11_SPAN_X86
  if (simd >= 2) done = d3d11span::ColourPixelsAvx2<F>(in, out, count);
  if (simd >= 1) done += d3d11span::ColourPixelsSse2<F>(in + 4 * done, out + 4 * done, count - done);
#endif
  d3d11span::ColourPixelsPlain<F>(in, out, done, count);
}

// The formula over n 8-bit BGRA texels into n 8-bit BGRA pixels (a
// kernel's BytePixels); needs AVX2, which the rasteriser checks before it
// takes it.
template <class F>
void D3D11ColourBytes(const uint8_t* in, uint8_t* out, size_t n) {
#if D3D11_SPAN_X86
  d3d11span::ColourBytesAvx2<F>(in, out, n);
#else
  (void)in, (void)out, (void)n;
#endif
}

// The formula over n 8-bit BGRA texels into n pixels of three bytes (blue,
// green, red: the 8-bit BGRA pixels without alpha); needs AVX2.
template <class F>
void D3D11ColourBytesTo24(const uint8_t* in, uint8_t* out, size_t n) {
#if D3D11_SPAN_X86
  d3d11span::ColourBytesTo24Avx2<F>(in, out, n);
#else
  (void)in, (void)out, (void)n;
#endif
}

// o[i] = a[i] * b[i] for n floats, at the vector level simd.
inline void D3D11MultiplyFloats(const float* a, const float* b, float* o, size_t n, int simd) {
  size_t i = 0;
#if D3D11_SPAN_X86
  if (simd >= 2) i = d3d11span::MultiplyAvx2(a, b, o, n);
  if (simd >= 1)
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(o + i, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
#endif
  for (; i < n; ++i) o[i] = a[i] * b[i];
}
