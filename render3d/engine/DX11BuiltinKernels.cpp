/*
 * Computes the built-in shaders on the CPU, one function per formula, and registers them by name
 * with the device. Registration pairs each name with its function once per process; after that the
 * device hands over arrays of vertices or spans of pixels. The pixel functions work on four floats
 * per pixel, and most go through ForEach, which supplies zeros for a missing texture. Recolouring
 * and modulating also have a faster path over many floats at a time.
 */
#include "render3d/engine/DX11BuiltinKernels.h"

#include <mutex>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "host/d3d11/HostD3D11Kernels.h"
#include "host/d3d11/HostD3D11SpanVector.h"

namespace {

const char* const Names[10] = {
    "builtin0.vs.matrix",  "builtin1.vs.viewport", "builtin2.ps.copy",  "builtin3.ps.recolor",  "builtin4.ps.fade",
    "builtin5.ps.recolor", "builtin6.ps.modulate", "builtin7.ps.alpha", "builtin8.ps.modulate", "builtin9.ps.color",
};

// The input w is not read: it counts as 1, so rows[r][3] is added unscaled. Results go into the
// copy o while p still points at the input, so in and out may be the same array.
void MatrixVertex(const D3D11VertexData* in, D3D11VertexData* out, UINT count, const D3D11KernelConstants& k) {
  float rows[4][4];
  for (UINT r = 0; r < 4; ++r) k.Vector4(0, 16 * r, rows[r]);
  for (UINT i = 0; i < count; ++i) {
    const float* p = in[i].Position;
    D3D11VertexData o = in[i];
    for (int r = 0; r < 4; ++r) o.Position[r] = p[0] * rows[r][0] + p[1] * rows[r][1] + p[2] * rows[r][2] + rows[r][3];
    out[i] = o;
  }
}

void ViewportVertex(const D3D11VertexData* in, D3D11VertexData* out, UINT count, const D3D11KernelConstants& k) {
  float size[4];
  k.Vector4(0, 0, size);
  // With a size of 800 by 600 the halves are 400 and 300, so (400, -300, 0) becomes (1, -1, 0, 1).
  const float hw = size[0] * 0.5f, hh = size[1] * 0.5f, h = size[1];
  for (UINT i = 0; i < count; ++i) {
    D3D11VertexData o = in[i];
    o.Position[0] = in[i].Position[0] / hw;
    o.Position[1] = in[i].Position[1] / hh;
    o.Position[2] = in[i].Position[2] / h;
    o.Position[3] = 1;
    out[i] = o;
  }
}

// The samples of texture 0; nil without one (the kernels read zeros then).
const float* Texture0(const D3D11PixelSpan& s) { return s.TextureCount > 0 && s.Textures ? s.Textures[0] : nullptr; }

template <class F>
void ForEach(const D3D11PixelSpan& s, F f) {
  static constexpr float zero[4] = {0, 0, 0, 0};
  const float* t = Texture0(s);
  for (UINT i = 0; i < s.Count; ++i) {
    // Each pixel owns four consecutive floats. Without a texture the pointer stays on the single
    // zero texel instead of advancing past it.
    f(t ? t + 4 * i : zero, s.Color + 4 * i, s.Out0 + 4 * i);
  }
}

void CopyPixel(const D3D11PixelSpan& s) {
  ForEach(s, [](const float* t, const float*, float* o) {
    for (int c = 0; c < 4; ++c) o[c] = t[c];
  });
}

#if defined(__x86_64__)
// RecolorPixel's formula two pixels at a time (the plain code's operations
// in every lane); answers the pixels done.
__attribute__((target("avx2"))) UINT RecolorAvx2(const float* t, const float* k, float* o, UINT n) {
  UINT i = 0;
  // Stops before an odd last pixel: with n = 5 it does pixels 0 to 3 and answers 4.
  for (; i + 2 <= n; i += 2) {
    const __m256 tv = _mm256_loadu_ps(t + 4 * i), kv = _mm256_loadu_ps(k + 4 * i);
    // The permute works within each 128-bit half, which is one pixel, so each alpha spreads over
    // its own four floats.
    const __m256 ta = _mm256_permute_ps(tv, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 a = _mm256_mul_ps(ta, _mm256_permute_ps(kv, _MM_SHUFFLE(3, 3, 3, 3)));
    const __m256 c = _mm256_mul_ps(_mm256_mul_ps(_mm256_div_ps(tv, ta), kv), a);
    // Alpha a; zeros where the texel's alpha is 0 (NaN is not).
    const __m256 live = _mm256_cmp_ps(ta, _mm256_setzero_ps(), _CMP_NEQ_UQ);
    // Mask 0x88 takes floats 3 and 7, the two alphas, from a. The and with live then clears what
    // the division by a zero alpha produced.
    _mm256_storeu_ps(o + 4 * i, _mm256_and_ps(_mm256_blend_ps(c, a, 0x88), live));
  }
  return i;
}
#endif

void RecolorPixel(const D3D11PixelSpan& s) {
#if defined(__x86_64__)
  if (const float* t = Texture0(s); t && s.Simd >= 2) {
    const UINT done = RecolorAvx2(t, s.Color, s.Out0, s.Count);
    // An odd last pixel runs through the plain code. Simd = 0 keeps the nested call out of this
    // branch, and textures outlives that call.
    D3D11PixelSpan rest = s;
    const float* textures[1] = {t + 4 * done};
    rest.Count -= done;
    rest.Color += 4 * done;
    rest.Textures = textures;
    rest.Out0 += 4 * done;
    rest.Simd = 0;
    if (rest.Count > 0) RecolorPixel(rest);
    return;
  }
#endif
  ForEach(s, [](const float* t, const float* k, float* o) {
    if (t[3] == 0) {
      o[0] = o[1] = o[2] = o[3] = 0;
      return;
    }
    // Texel (0.25, 0.25, 0.25, 0.5) with colour (1, 0.5, 0, 0.5) gives a = 0.25 and the result
    // (0.125, 0.0625, 0, 0.25).
    const float a = t[3] * k[3];
    for (int c = 0; c < 3; ++c) o[c] = t[c] / t[3] * k[c] * a;
    o[3] = a;
  });
}

// Only the alpha of the colour counts. A texel alpha of 0 is answered before the division, which
// would yield NaN or infinity.
void FadePixel(const D3D11PixelSpan& s) {
  ForEach(s, [](const float* t, const float* k, float* o) {
    if (t[3] == 0) {
      o[0] = o[1] = o[2] = o[3] = 0;
      return;
    }
    const float a = t[3] * k[3];
    for (int c = 0; c < 3; ++c) o[c] = t[c] / t[3] * a;
    o[3] = a;
  });
}

void ModulatePixel(const D3D11PixelSpan& s) {
  if (const float* t = Texture0(s)) {
    // No component depends on another, so the span is one flat run of floats. The loop below is
    // reached only without a texture.
    D3D11MultiplyFloats(t, s.Color, s.Out0, 4 * static_cast<size_t>(s.Count), s.Simd);
    return;
  }
  ForEach(s, [](const float* t, const float* k, float* o) {
    for (int c = 0; c < 4; ++c) o[c] = t[c] * k[c];
  });
}

void AlphaPixel(const D3D11PixelSpan& s) {
  ForEach(s, [](const float* t, const float* k, float* o) {
    o[0] = t[0];
    o[1] = t[1];
    o[2] = t[2];
    o[3] = t[3] * k[3];
  });
}

void ColorPixel(const D3D11PixelSpan& s) {
  for (UINT i = 0; i < 4 * s.Count; ++i) s.Out0[i] = s.Color[i];
}

}  // namespace

const char* DX11BuiltinKernelName(int32_t index) { return index >= 0 && index < 10 ? Names[index] : ""; }

void RegisterDX11BuiltinKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Indexed like Names. Entries 0 and 1 are nil because those are vertex kernels, registered on
    // their own below.
    const D3D11PixelKernelFunc pixel[10] = {nullptr,      nullptr,       CopyPixel,  RecolorPixel,  FadePixel,
                                            RecolorPixel, ModulatePixel, AlphaPixel, ModulatePixel, ColorPixel};
    D3D11RegisterKernel({Names[0], D3D11ShaderStage::Vertex, MatrixVertex, nullptr, 0, 1});
    D3D11RegisterKernel({Names[1], D3D11ShaderStage::Vertex, ViewportVertex, nullptr, 0, 1});
    // The pixel kernels read the vertex colour and samples, never the
    // position or texture coordinate.
    for (int i = 2; i < 10; ++i) {
      D3D11Kernel k{Names[i], D3D11ShaderStage::Pixel, nullptr, pixel[i], i == 9 ? 0u : 1u, 1};
      k.Reads = D3D11ReadsColor;
      // t k and (t, t.a k.a) are t itself at k = 1.
      k.SampleAtWhite = pixel[i] == ModulatePixel || pixel[i] == AlphaPixel;
      D3D11RegisterKernel(k);
    }
  });
}
