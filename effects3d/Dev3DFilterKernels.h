// Pixel kernels of the image filters, as kernels of the CPU device. Colours
// are four floats red, green, blue, alpha (premultiplied, as the filters'
// targets hold them); uv0 and uv1 are the two texture-coordinate layers; T0
// and T1 the textures of slots 0 and 1, sampled with the device's sampler
// (bilinear, clamped). Every parameter is one register of four floats, in
// parameter order; a one-float parameter uses the first component.
//
//   blur_h, blur_v   Σ k = -3..3 of w(|k|) × T0(uv0 + k × step along u (v)),
//                    the shifted coordinate clamped to 0..1; register 0 the
//                    weights (w3, w2, w1, w0), register 1 the step.
//   mix              T0(uv0) + t × (T1(uv1) - T0(uv0)); register 0 t.
//   box              one-sided box: (Σ i = 0, 1, ... while i <= k.x - 1 of
//                    T0(uv0 + d × i) + frac(k.x) × T0(uv0 + d × (k.y - 1)))
//                    / k.x; register 0 the direction d, register 1 k.
//   binomial_v, binomial_h  (1 4 6 4 1) / 16 along v (u) with the distance
//                    invtexsz.y (x) of register 0.
//   binomial_h_mix   T0(uv0) + invtexsz.z × (B - T0(uv0)), B the horizontal
//                    binomial of T1 at uv1.
//   average_max      A the box average with k.x for the bound and the
//                    fractional tap, M the maximum of its samples; A +
//                    k.y × (M - A).
//   pair_first       two targets: the box average of T0, and the maximum of
//                    T0 over the loop's samples and the one at d × (k.x - 1).
//   pair_next        two targets: the box average of T0, and the maximum of
//                    T1 over the box's positions.
//   copy             the texel's straight colour (0 where its alpha is 0:
//                    transparent stays transparent) times the vertex
//                    colour, premultiplied again.
//
// Averages and maxima are per channel. The kernels compute in plain float
// code at every vector level of the device, so every level gives the same
// bytes.
#pragma once

#include <string>

inline constexpr const char* BlurHKernelName = "effects.ps.blur_h";
inline constexpr const char* BlurVKernelName = "effects.ps.blur_v";
inline constexpr const char* MixKernelName = "effects.ps.mix";
inline constexpr const char* BoxKernelName = "effects.ps.box";
inline constexpr const char* BinomialVKernelName = "effects.ps.binomial_v";
inline constexpr const char* BinomialHKernelName = "effects.ps.binomial_h";
inline constexpr const char* BinomialHMixKernelName = "effects.ps.binomial_h_mix";
inline constexpr const char* AverageMaxKernelName = "effects.ps.average_max";
inline constexpr const char* PairFirstKernelName = "effects.ps.pair_first";
inline constexpr const char* PairNextKernelName = "effects.ps.pair_next";
inline constexpr const char* CopyKernelName = "effects.ps.copy";

// The copy kernel's pixel: texel t and vertex colour v.
void CopyPixel(const float t[4], const float v[4], float out[4]);

// Registers the kernels with the device (once).
void RegisterFilterKernels();
std::string FilterShaderCode(const char* name);
