#include "render3d/screen/ProxyOutputKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "host/d3d11/HostD3D11Kernels.h"
#include "host/d3d11/HostD3D11Raster.h"
#include "host/d3d11/HostD3D11SpanVector.h"

const char* const OutputKernelCopy = "output.ps.copy";
const char* const OutputKernelTVRange = "output.ps.tvrange";
const char* const OutputKernelYUV709 = "output.ps.yuv709";
const char* const OutputKernelTVRangeYUV601 = "output.ps.tvrange.yuv601";
const char* const OutputKernelWeave = "output.ps.weave";
const char* const OutputKernelWeaveYUV601 = "output.ps.weave.yuv601";
const char* const OutputKernelWeaveBlend = "output.ps.weave.blend";
const char* const OutputKernelWeaveBlendYUV601 = "output.ps.weave.blend.yuv601";
const char* const OutputKernelBlend = "output.ps.blend";
const char* const OutputKernelBlendYUV601 = "output.ps.blend.yuv601";

namespace {

constexpr float kZero[4] = {0, 0, 0, 0};

const float* Slot(const D3D11PixelSpan& s, UINT slot) {
  return slot < s.TextureCount && s.Textures && s.Textures[slot] ? s.Textures[slot] : nullptr;
}

// Video range in 8-bit code values: luma (and TV-range RGB) from 16 to 235,
// chroma from 16 to 240 around 128. The chroma scales are those of the
// matrix's colour differences: (B - Y) / 1.772 and (R - Y) / 1.402 span -0.5
// to 0.5 for full-range R, G, B.
constexpr float kVideoBlack = 16.0f / 255, kLumaSpan = 219.0f / 255;
constexpr float kChromaCentre = 128.0f / 255, kChromaSpan = 224.0f / 255;
constexpr float kCb601 = kChromaSpan / 1.772f, kCr601 = kChromaSpan / 1.402f;
// The same scales for colour differences of TV-range R', G', B', whose
// span is already the luma's.
constexpr float kCb601TV = kCb601 / kLumaSpan, kCr601TV = kCr601 / kLumaSpan;

// TV range: c 219 / 255 + 16 / 255 (results through references: no vector
// is passed or returned by value outside the vector code).
template <class V>
D3D11_SPAN_INLINE void TV(const V& c, V& o) {
  o = c * kLumaSpan + kVideoBlack;
}

void Put(float* o, float r, float g, float b) {
  o[0] = r, o[1] = g, o[2] = b, o[3] = 1;
}

// Full-range RGB to video-range BT.601 YUV.
void PutYUV601(float* o, const float* c) {
  const float y = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
  Put(o, y * kLumaSpan + kVideoBlack, (c[2] - y) * kCb601 + kChromaCentre, (c[0] - y) * kCr601 + kChromaCentre);
}

// The per-pixel colour formulas, over float or vectors of floats
// (HostD3D11SpanVector.h); alpha out is 1.
struct TCopyPixel {
  template <class V>
  static D3D11_SPAN_INLINE void Apply(const V& r, const V& g, const V& b, const V&, V& oR, V& oG, V& oB, V& oA) {
    oR = r, oG = g, oB = b, oA = V{} + 1.0f;
  }
};
struct TTVRangePixel {
  template <class V>
  static D3D11_SPAN_INLINE void Apply(const V& r, const V& g, const V& b, const V&, V& oR, V& oG, V& oB, V& oA) {
    TV(r, oR), TV(g, oG), TV(b, oB), oA = V{} + 1.0f;
  }
};
struct TYUV709Pixel {
  template <class V>
  static D3D11_SPAN_INLINE void Apply(const V& r, const V& g, const V& b, const V&, V& oR, V& oG, V& oB, V& oA) {
    const V y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    oR = y * 0.8588f + 0.0627f;
    oG = (b - y) * 0.47337f + 0.50196f;
    oB = (r - y) * 0.557784f + 0.50196f;
    oA = V{} + 1.0f;
  }
};
struct TTVRangeYUV601Pixel {
  template <class V>
  static D3D11_SPAN_INLINE void Apply(const V& r0, const V& g0, const V& b0, const V&, V& oR, V& oG, V& oB, V& oA) {
    V r, g, b;
    TV(r0, r), TV(g0, g), TV(b0, b);
    const V y = 0.299f * r + 0.587f * g + 0.114f * b;
    oR = y;
    oG = (b - y) * kCb601TV + kChromaCentre;
    oB = (r - y) * kCr601TV + kChromaCentre;
    oA = V{} + 1.0f;
  }
};

// Per-pixel colour kernels over texture 0, at the span's vector level.
template <class F>
void ColourKernel(const D3D11PixelSpan& s) {
  const float* t = Slot(s, 0);
  if (t) {
    D3D11ColourPixels<F>(t, s.Out0, s.Count, s.Simd);
    return;
  }
  for (UINT i = 0; i < s.Count; ++i) D3D11ColourPixels<F>(kZero, s.Out0 + 4 * i, 1, 0);
}

// The geometry of the line kernels' constants.
struct TLines {
  float AllocHeight = 0;
  float InvAllocHeight = 0;
  float LastRowV = 0;
};
TLines LinesOf(const D3D11PixelSpan& s) {
  TLines l;
  if (!s.Constants) return l;
  float c0[4], c1[4];
  s.Constants->Vector4(0, 0, c0);
  s.Constants->Vector4(0, 16, c1);
  l.AllocHeight = c0[1];
  l.InvAllocHeight = c1[1];
  l.LastRowV = c1[3];
  return l;
}

// The texture coordinate of the pixel for a slot (slot 0 in x, y; slot 1
// in z, w).
void CoordOf(const D3D11PixelSpan& s, UINT i, UINT slot, float& u, float& v) {
  const float* t = s.TexCoord + 4 * i + (slot == 0 ? 0 : 2);
  u = t[0], v = t[1];
}

// Row parity from v: with n = floor(v height + 0.501), rows counted from 0
// at the top are even when n is odd.
bool EvenRow(float v, const TLines& l) {
  const double n = std::floor(static_cast<double>(v) * l.AllocHeight + 0.501);
  return std::fmod(n, 2.0) >= 0.5;
}

// The average of the sample and the one a row below (the last row of the
// image with itself).
void BlendRow(const D3D11PixelSpan& s, UINT i, UINT slot, const float* here, const TLines& l, float out[4]) {
  float u, v;
  CoordOf(s, i, slot, u, v);
  const float below = std::min(v + l.InvAllocHeight, std::max(v, l.LastRowV));
  float next[4] = {0, 0, 0, 0};
  if (s.Sample) s.Sample(s.SampleContext, slot, u, below, next);
  for (int c = 0; c < 4; ++c) out[c] = (here[c] + next[c]) * 0.5f;
}

enum TLineMode { lmBlend, lmWeave, lmWeaveBlend };

template <TLineMode Mode, bool YUV>
void LineKernel(const D3D11PixelSpan& s) {
  const TLines l = LinesOf(s);
  const float* a = Slot(s, 0);
  const float* b = Slot(s, 1);
  for (UINT i = 0; i < s.Count; ++i) {
    UINT slot = 0;
    const float* here = a ? a + 4 * i : kZero;
    if (Mode != lmBlend) {
      float u, v;
      CoordOf(s, i, 0, u, v);
      if (!EvenRow(v, l)) {
        slot = 1;
        here = b ? b + 4 * i : kZero;
      }
    }
    float c[4] = {here[0], here[1], here[2], here[3]};
    if (Mode != lmWeave) BlendRow(s, i, slot, here, l, c);
    float* o = s.Out0 + 4 * i;
    if (YUV)
      PutYUV601(o, c);
    else
      Put(o, c[0], c[1], c[2]);
  }
}

}  // namespace

void RegisterProxyOutputKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    const struct {
      const char* Name;
      D3D11PixelKernelFunc Func;
      UINT Slots;
      uint8_t Reads;  // the colour kernels read samples alone, the line kernels coordinates too
      D3D11BytePixelsFunc Bytes;
    } kernels[] = {
        {OutputKernelCopy, ColourKernel<TCopyPixel>, 1, 0, D3D11ColourBytes<TCopyPixel>},
        {OutputKernelTVRange, ColourKernel<TTVRangePixel>, 1, 0, D3D11ColourBytes<TTVRangePixel>},
        {OutputKernelYUV709, ColourKernel<TYUV709Pixel>, 1, 0, D3D11ColourBytes<TYUV709Pixel>},
        {OutputKernelTVRangeYUV601, ColourKernel<TTVRangeYUV601Pixel>, 1, 0, D3D11ColourBytes<TTVRangeYUV601Pixel>},
        {OutputKernelWeave, LineKernel<lmWeave, false>, 2, D3D11ReadsTexCoord, nullptr},
        {OutputKernelWeaveYUV601, LineKernel<lmWeave, true>, 2, D3D11ReadsTexCoord, nullptr},
        {OutputKernelWeaveBlend, LineKernel<lmWeaveBlend, false>, 2, D3D11ReadsTexCoord, nullptr},
        {OutputKernelWeaveBlendYUV601, LineKernel<lmWeaveBlend, true>, 2, D3D11ReadsTexCoord, nullptr},
        {OutputKernelBlend, LineKernel<lmBlend, false>, 1, D3D11ReadsTexCoord, nullptr},
        {OutputKernelBlendYUV601, LineKernel<lmBlend, true>, 1, D3D11ReadsTexCoord, nullptr},
    };
    for (const auto& k : kernels) {
      D3D11Kernel d{k.Name, D3D11ShaderStage::Pixel, nullptr, k.Func, k.Slots, 1};
      d.Reads = k.Reads;
      d.BytePixels = k.Bytes;
      D3D11RegisterKernel(d);
    }
  });
}

std::string ProxyOutputShaderCode(const char* name) { return D3D11KernelBytecode(name); }

TProxyOutputRowFunc ProxyOutputRowsTo24(const char* name) {
  // The device takes the kernels' byte code (whose bytes these are) only at
  // the AVX2 level.
  if (!name || D3D11RasterSimdLevel() < 2) return nullptr;
  const struct {
    const char* Name;
    TProxyOutputRowFunc Rows;
  } rows[] = {
      {OutputKernelCopy, D3D11ColourBytesTo24<TCopyPixel>},
      {OutputKernelTVRange, D3D11ColourBytesTo24<TTVRangePixel>},
      {OutputKernelYUV709, D3D11ColourBytesTo24<TYUV709Pixel>},
      {OutputKernelTVRangeYUV601, D3D11ColourBytesTo24<TTVRangeYUV601Pixel>},
  };
  for (const auto& r : rows)
    if (std::strcmp(name, r.Name) == 0) return r.Rows;
  return nullptr;
}
