#include "effects3d/Dev3DFilterKernels.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "host/d3d11/HostD3D11Kernels.h"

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
  void Sample(UINT slot, float u, float v, float o[4]) const {
    if (S.Sample)
      S.Sample(S.SampleContext, slot, u, v, o);
    else
      std::fill(o, o + 4, 0.0f);
  }
};

template <bool Vertical>
void BlurSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float w[4] = {in.Reg[0][3], in.Reg[0][2], in.Reg[0][1], in.Reg[0][0]};  // by |k|
  const float step = in.Reg[1][0];
  for (UINT i = 0; i < s.Count; ++i) {
    const float* uv = in.Coord(i);
    float acc[4] = {0, 0, 0, 0};
    for (int k = -3; k <= 3; ++k) {
      const float weight = w[k < 0 ? -k : k];
      float t[4];
      const float shift = static_cast<float>(k) * step;
      if (Vertical)
        in.Sample(0, uv[0], Clamp01(uv[1] + shift), t);
      else
        in.Sample(0, Clamp01(uv[0] + shift), uv[1], t);
      for (int c = 0; c < 4; ++c) acc[c] += weight * t[c];
    }
    std::copy(acc, acc + 4, in.Out(i));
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

// Average of the box of slot 0 (the loop and the fractional tap at
// fracAt); the maximum of slot maxSlot over the loop and the tap at maxAt
// when max is given.
void BoxAt(const TSpanIn& in, const float uv[2], const float d[2], float n, float fracAt, float avg[4],
           UINT maxSlot = 0, float maxAt = 0, float* max = nullptr) {
  float acc[4] = {0, 0, 0, 0};
  if (max) std::fill(max, max + 4, 0.0f);
  const int taps = BoxTaps(n);
  for (int k = 0; k < taps; ++k) {
    const float u = uv[0] + d[0] * static_cast<float>(k), v = uv[1] + d[1] * static_cast<float>(k);
    float t[4];
    in.Sample(0, u, v, t);
    for (int c = 0; c < 4; ++c) acc[c] += t[c];
    if (max) {
      if (maxSlot != 0) in.Sample(maxSlot, u, v, t);
      for (int c = 0; c < 4; ++c) max[c] = std::max(max[c], t[c]);
    }
  }
  const float f = Frac(n);
  float t[4];
  in.Sample(0, uv[0] + d[0] * (fracAt - 1), uv[1] + d[1] * (fracAt - 1), t);
  for (int c = 0; c < 4; ++c) acc[c] += f * t[c];
  if (max) {
    in.Sample(maxSlot, uv[0] + d[0] * (maxAt - 1), uv[1] + d[1] * (maxAt - 1), t);
    for (int c = 0; c < 4; ++c) max[c] = std::max(max[c], t[c]);
  }
  for (int c = 0; c < 4; ++c) avg[c] = n != 0 && std::isfinite(n) ? acc[c] / n : 0;
}

void BoxSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float d[2] = {in.Reg[0][0], in.Reg[0][1]};
  const float n = in.Reg[1][0], at = in.Reg[1][1];
  for (UINT i = 0; i < s.Count; ++i) BoxAt(in, in.Coord(i), d, n, at, in.Out(i));
}

void AverageMaxSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float d[2] = {in.Reg[0][0], in.Reg[0][1]};
  const float n = in.Reg[1][0], bokeh = in.Reg[1][1];
  for (UINT i = 0; i < s.Count; ++i) {
    float a[4], m[4];
    BoxAt(in, in.Coord(i), d, n, n, a, 0, n, m);
    float* o = in.Out(i);
    for (int c = 0; c < 4; ++c) o[c] = a[c] + bokeh * (m[c] - a[c]);
  }
}

template <bool Next>
void PairSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float d[2] = {in.Reg[0][0], in.Reg[0][1]};
  const float n = in.Reg[1][0], at = in.Reg[1][1];
  for (UINT i = 0; i < s.Count; ++i) {
    float m[4];
    BoxAt(in, in.Coord(i), d, n, at, in.Out(i), Next ? 1 : 0, Next ? at : n, m);
    if (float* o1 = in.Out1(i)) std::copy(m, m + 4, o1);
  }
}

// (1 4 6 4 1) / 16 of slot at (u, v) along (du, dv).
inline void Binomial(const TSpanIn& in, UINT slot, float u, float v, float du, float dv, float o[4]) {
  static constexpr float w[5] = {1.0f / 16, 4.0f / 16, 6.0f / 16, 4.0f / 16, 1.0f / 16};
  std::fill(o, o + 4, 0.0f);
  for (int k = -2; k <= 2; ++k) {
    float t[4];
    in.Sample(slot, u + du * static_cast<float>(k), v + dv * static_cast<float>(k), t);
    for (int c = 0; c < 4; ++c) o[c] += w[k + 2] * t[c];
  }
}

template <bool Vertical>
void BinomialSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float du = Vertical ? 0 : in.Reg[0][0], dv = Vertical ? in.Reg[0][1] : 0;
  for (UINT i = 0; i < s.Count; ++i) {
    const float* uv = in.Coord(i);
    Binomial(in, 0, uv[0], uv[1], du, dv, in.Out(i));
  }
}

void BinomialHMixSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float du = in.Reg[0][0], t = in.Reg[0][2];
  for (UINT i = 0; i < s.Count; ++i) {
    const float* uv = in.Coord(i);
    float b[4];
    Binomial(in, 1, uv[2], uv[3], du, 0, b);
    const float* a = in.Tex(0, i);
    float* o = in.Out(i);
    for (int c = 0; c < 4; ++c) o[c] = a[c] + t * (b[c] - a[c]);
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
    const struct {
      const char* Name;
      D3D11PixelKernelFunc Func;
      UINT Slots, Outputs;
    } kernels[] = {
        {BlurHKernelName, BlurSpan<false>, 1, 1},
        {BlurVKernelName, BlurSpan<true>, 1, 1},
        {MixKernelName, MixSpan, 2, 1},
        {BoxKernelName, BoxSpan, 1, 1},
        {BinomialVKernelName, BinomialSpan<true>, 1, 1},
        {BinomialHKernelName, BinomialSpan<false>, 1, 1},
        {BinomialHMixKernelName, BinomialHMixSpan, 2, 1},
        {AverageMaxKernelName, AverageMaxSpan, 1, 1},
        {PairFirstKernelName, PairSpan<false>, 1, 2},
        {PairNextKernelName, PairSpan<true>, 2, 2},
        {CopyKernelName, CopySpan, 1, 1},
    };
    for (const auto& k : kernels)
      D3D11RegisterKernel({k.Name, D3D11ShaderStage::Pixel, nullptr, k.Func, k.Slots, k.Outputs});
  });
}

std::string FilterShaderCode(const char* name) { return D3D11KernelBytecode(name); }
