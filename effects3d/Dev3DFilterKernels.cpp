#include "effects3d/Dev3DFilterKernels.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "host/d3d11/HostD3D11Kernels.h"
#include "host/d3d11/HostD3D11Raster.h"

namespace {

constexpr float Zero[4] = {0, 0, 0, 0};
// A box or maximum never takes more samples than this, whatever the caller
// asks: the filters stay at 20 per pass, and a bad size cannot stall a draw.
constexpr int MaxBoxTaps = 256;

inline float Clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN gives 0

struct TSpanIn {
  const D3D11PixelSpan& S;
  float Reg[3][4];
  explicit TSpanIn(const D3D11PixelSpan& s) : S(s) {
    for (int r = 0; r < 3; ++r) {
      if (s.Constants)
        s.Constants->Vector4(0, static_cast<UINT>(16 * r), Reg[r]);
      else
        std::fill(Reg[r], Reg[r] + 4, 0.0f);
    }
  }
  const float* Tex(UINT slot, UINT i) const {
    return slot < S.TextureCount && S.Textures && S.Textures[slot] ? S.Textures[slot] + 4 * i : Zero;
  }
  const float* Coord(UINT i) const { return S.TexCoord + 4 * i; }
  const float* Colour(UINT i) const { return S.Color + 4 * i; }
  float* Out(UINT i) const { return S.Out0 + 4 * i; }
  float* Out1(UINT i) const { return S.Out1 ? S.Out1 + 4 * i : nullptr; }
  // n points at once (u, v four floats apart): the floats Sample gives.
  void SampleSpan(UINT slot, const float* uv, UINT n, float* o) const {
    if (S.SampleContext)
      D3D11SampleSpan(S.SampleContext, slot, uv, n, S.Simd, o);
    else
      std::fill(o, o + 4 * n, 0.0f);
  }
};

// Points sampled together through the device's span sampler.
constexpr UINT Batch = 16;

template <bool Vertical>
void BlurSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float w[4] = {in.Reg[0][3], in.Reg[0][2], in.Reg[0][1], in.Reg[0][0]};  // by |k|
  const float step = in.Reg[1][0];
  for (UINT first = 0; first < s.Count; first += Batch) {
    const UINT n = std::min(Batch, s.Count - first);
    float acc[4 * Batch] = {};
    float at[4 * Batch] = {}, t[4 * Batch];
    for (int k = -3; k <= 3; ++k) {
      const float weight = w[k < 0 ? -k : k];
      const float shift = static_cast<float>(k) * step;
      for (UINT i = 0; i < n; ++i) {
        const float* uv = in.Coord(first + i);
        at[4 * i] = Vertical ? uv[0] : Clamp01(uv[0] + shift);
        at[4 * i + 1] = Vertical ? Clamp01(uv[1] + shift) : uv[1];
      }
      in.SampleSpan(0, at, n, t);
      for (UINT i = 0; i < 4 * n; ++i) acc[i] += weight * t[i];
    }
    std::copy(acc, acc + 4 * n, in.Out(first));
  }
}

void MixSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float t = in.Reg[0][0];
  for (UINT i = 0; i < s.Count; ++i) {
    const float* a = in.Tex(0, i);
    const float* b = in.Tex(1, i);
    float* o = in.Out(i);
    for (int c = 0; c < 4; ++c) o[c] = a[c] + t * (b[c] - a[c]);
  }
}

// The box's loop: samples at uv + d × i for i = 0, 1, ... while i <= n - 1.
inline int BoxTaps(float n) {
  if (!(n >= 1)) return 0;
  return static_cast<int>(std::min(std::floor(n - 1) + 1, static_cast<float>(MaxBoxTaps)));
}
inline float Frac(float x) { return std::isfinite(x) ? x - std::floor(x) : 0; }

// The coordinates of pixels first .. first + n - 1 (layer 0, or layer 1
// with Second) moved by k steps d.
template <bool Second = false>
inline void Place(const TSpanIn& in, UINT first, UINT n, const float d[2], float k, float* at) {
  for (UINT i = 0; i < n; ++i) {
    const float* uv = in.Coord(first + i) + (Second ? 2 : 0);
    at[4 * i] = uv[0] + d[0] * k;
    at[4 * i + 1] = uv[1] + d[1] * k;
  }
}

// For up to Batch pixels from first: the average of the box of slot 0 (the
// loop and the fractional tap at fracAt) into avg, and, when max is given,
// the maximum of slot maxSlot over the loop and the tap at maxAt (four
// floats per pixel each).
void BoxBatch(const TSpanIn& in, UINT first, UINT count, const float d[2], float n, float fracAt, float* avg,
              UINT maxSlot = 0, float maxAt = 0, float* max = nullptr) {
  float acc[4 * Batch] = {}, at[4 * Batch] = {}, t[4 * Batch];
  if (max) std::fill(max, max + 4 * count, 0.0f);
  const int taps = BoxTaps(n);
  for (int k = 0; k < taps; ++k) {
    Place(in, first, count, d, static_cast<float>(k), at);
    in.SampleSpan(0, at, count, t);
    for (UINT i = 0; i < 4 * count; ++i) acc[i] += t[i];
    if (max) {
      if (maxSlot != 0) in.SampleSpan(maxSlot, at, count, t);
      for (UINT i = 0; i < 4 * count; ++i) max[i] = std::max(max[i], t[i]);
    }
  }
  const float f = Frac(n);
  Place(in, first, count, d, fracAt - 1, at);
  in.SampleSpan(0, at, count, t);
  for (UINT i = 0; i < 4 * count; ++i) acc[i] += f * t[i];
  if (max) {
    Place(in, first, count, d, maxAt - 1, at);
    in.SampleSpan(maxSlot, at, count, t);
    for (UINT i = 0; i < 4 * count; ++i) max[i] = std::max(max[i], t[i]);
  }
  const bool valid = n != 0 && std::isfinite(n);
  for (UINT i = 0; i < 4 * count; ++i) avg[i] = valid ? acc[i] / n : 0;
}

void BoxSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float d[2] = {in.Reg[0][0], in.Reg[0][1]};
  const float n = in.Reg[1][0], at = in.Reg[1][1];
  for (UINT first = 0; first < s.Count; first += Batch)
    BoxBatch(in, first, std::min(Batch, s.Count - first), d, n, at, in.Out(first));
}

void AverageMaxSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float d[2] = {in.Reg[0][0], in.Reg[0][1]};
  const float n = in.Reg[1][0], bokeh = in.Reg[1][1];
  for (UINT first = 0; first < s.Count; first += Batch) {
    const UINT count = std::min(Batch, s.Count - first);
    float a[4 * Batch], m[4 * Batch];
    BoxBatch(in, first, count, d, n, n, a, 0, n, m);
    float* o = in.Out(first);
    for (UINT i = 0; i < 4 * count; ++i) o[i] = a[i] + bokeh * (m[i] - a[i]);
  }
}

template <bool Next>
void PairSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float d[2] = {in.Reg[0][0], in.Reg[0][1]};
  const float n = in.Reg[1][0], at = in.Reg[1][1];
  for (UINT first = 0; first < s.Count; first += Batch) {
    const UINT count = std::min(Batch, s.Count - first);
    float m[4 * Batch];
    BoxBatch(in, first, count, d, n, at, in.Out(first), Next ? 1 : 0, Next ? at : n, m);
    if (float* o1 = in.Out1(first)) std::copy(m, m + 4 * count, o1);
  }
}

// (1 4 6 4 1) / 16 of slot along d, for up to Batch pixels from first (at
// their layer-1 coordinates with Second).
template <bool Second>
void BinomialBatch(const TSpanIn& in, UINT slot, UINT first, UINT count, const float d[2], float* o) {
  static constexpr float w[5] = {1.0f / 16, 4.0f / 16, 6.0f / 16, 4.0f / 16, 1.0f / 16};
  float at[4 * Batch] = {}, t[4 * Batch];
  std::fill(o, o + 4 * count, 0.0f);
  for (int k = -2; k <= 2; ++k) {
    Place<Second>(in, first, count, d, static_cast<float>(k), at);
    in.SampleSpan(slot, at, count, t);
    for (UINT i = 0; i < 4 * count; ++i) o[i] += w[k + 2] * t[i];
  }
}

template <bool Vertical>
void BinomialSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float d[2] = {Vertical ? 0 : in.Reg[0][0], Vertical ? in.Reg[0][1] : 0};
  for (UINT first = 0; first < s.Count; first += Batch)
    BinomialBatch<false>(in, 0, first, std::min(Batch, s.Count - first), d, in.Out(first));
}

void BinomialHMixSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float d[2] = {in.Reg[0][0], 0};
  const float t = in.Reg[0][2];
  for (UINT first = 0; first < s.Count; first += Batch) {
    const UINT count = std::min(Batch, s.Count - first);
    float b[4 * Batch];
    BinomialBatch<true>(in, 1, first, count, d, b);
    for (UINT i = 0; i < count; ++i) {
      const float* a = in.Tex(0, first + i);
      float* o = in.Out(first + i);
      for (int c = 0; c < 4; ++c) o[c] = a[c] + t * (b[4 * i + c] - a[c]);
    }
  }
}

void CopySpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  for (UINT i = 0; i < s.Count; ++i) CopyPixel(in.Tex(0, i), in.Colour(i), in.Out(i));
}

}  // namespace

void CopyPixel(const float t[4], const float v[4], float o[4]) {
  // A GPU divides 0 by 0 here and writes NaN; transparent stays transparent.
  const float a = Clamp01(t[3] * v[3]);
  if (!(t[3] > 0) || !(a > 0)) {
    o[0] = o[1] = o[2] = o[3] = 0;
    return;
  }
  for (int c = 0; c < 3; ++c) o[c] = Clamp01(t[c] / t[3] * v[c]) * a;
  o[3] = a;
}

void RegisterFilterKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The per-pixel inputs each kernel reads: the rasteriser leaves the
    // others unset. Slots: the textures the rasteriser samples at each
    // pixel's own coordinates; kernels that sample only computed
    // coordinates (through the span sampler) take none, so that no sample
    // is made for nothing.
    constexpr uint8_t coords = D3D11ReadsTexCoord, none = 0, colour = D3D11ReadsColor;
    // The blur passes: 7 taps by |k| from register 0 (w3, w2, w1, w0), the
    // step in register 1.
    constexpr D3D11AxisTaps alongU{D3D11TapAxis::U, 3, 0, 1}, alongV{D3D11TapAxis::V, 3, 0, 1}, no{};
    const struct {
      const char* Name;
      D3D11PixelKernelFunc Func;
      UINT Slots, Outputs;
      uint8_t Reads;
      D3D11AxisTaps Taps;
    } kernels[] = {
        {BlurHKernelName, BlurSpan<false>, 0, 1, coords, alongU},
        {BlurVKernelName, BlurSpan<true>, 0, 1, coords, alongV},
        {MixKernelName, MixSpan, 2, 1, none, no},
        {BoxKernelName, BoxSpan, 0, 1, coords, no},
        {BinomialVKernelName, BinomialSpan<true>, 0, 1, coords, no},
        {BinomialHKernelName, BinomialSpan<false>, 0, 1, coords, no},
        {BinomialHMixKernelName, BinomialHMixSpan, 1, 1, coords, no},
        {AverageMaxKernelName, AverageMaxSpan, 0, 1, coords, no},
        {PairFirstKernelName, PairSpan<false>, 0, 2, coords, no},
        {PairNextKernelName, PairSpan<true>, 0, 2, coords, no},
        {CopyKernelName, CopySpan, 1, 1, colour, no},
    };
    for (const auto& k : kernels) {
      D3D11Kernel kernel{k.Name, D3D11ShaderStage::Pixel, nullptr, k.Func, k.Slots, k.Outputs};
      kernel.Reads = k.Reads;
      kernel.Taps = k.Taps;
      D3D11RegisterKernel(kernel);
    }
  });
}

std::string FilterShaderCode(const char* name) { return D3D11KernelBytecode(name); }
