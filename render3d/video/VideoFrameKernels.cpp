/*
 * Computes video pixels a span at a time. Each plane kernel wraps its span in a TVideoSpan,
 * gathers luma, centred chroma and alpha per pixel, and passes them to Finish, which converts to
 * RGB, grades and writes. The RGBA kernels skip the conversion and grade the tinted texel
 * directly. Texels come either ready for the pixel through Tex or from computed coordinates
 * through Sample.
 */
#include "render3d/video/VideoFrameKernels.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "host/d3d11/HostD3D11Kernels.h"
#include "host/d3d11/HostD3D11Raster.h"

namespace {

constexpr float Zero[4] = {0, 0, 0, 0};
constexpr float ChromaCentre = 0.50196f;

// sat() of the shader language: NaN gives 0.
inline float Sat(float x) { return x > 0 ? (x < 1 ? x : 1) : 0; }

// View of one span with its first three constant registers copied out, zeros when there are no
// constants. It keeps a reference, so it must not outlive the span.
struct TVideoSpan {
  const D3D11PixelSpan& S;
  float R[3][4];
  explicit TVideoSpan(const D3D11PixelSpan& s) : S(s) {
    for (UINT r = 0; r < 3; ++r) {
      if (s.Constants)
        s.Constants->Vector4(0, 16 * r, R[r]);
      else
        std::fill(R[r], R[r] + 4, 0.0f);
    }
  }
  const float* Tex(UINT slot, UINT i) const {
    return slot < S.TextureCount && S.Textures && S.Textures[slot] ? S.Textures[slot] + 4 * i : Zero;
  }
  const float* Coord(UINT i) const { return S.TexCoord + 4 * i; }
  float Alpha(UINT i) const { return S.Color[4 * i + 3]; }
  float* Out(UINT i) const { return S.Out0 + 4 * i; }
  float Sample(UINT slot, float u, float v, int channel) const {
    float o[4] = {0, 0, 0, 0};
    if (S.Sample) S.Sample(S.SampleContext, slot, u, v, o);
    return o[channel];
  }
  // Grading of c through the lookups at slot and slot + 1: mode N > 0 cubes
  // of N entries per side, below 0 ramps, 0 none.
  void Grade(float mode, float amount, UINT slot, float c[3]) const {
    if (mode > 0) {
      const float n = mode;
      float p[3], a[4], b[4];
      // Maps 0..1 onto the centres of the first and last entries: with N = 16, 0 becomes 0.03125
      // and 1 becomes 0.96875, so filtering stays between real entries.
      for (int k = 0; k < 3; ++k) p[k] = Sat(c[k]) * (n - 1) / n + 0.5f / n;
      D3D11SampleVolume(S.SampleContext, slot, p[0], p[1], p[2], a);
      D3D11SampleVolume(S.SampleContext, slot + 1, p[0], p[1], p[2], b);
      for (int k = 0; k < 3; ++k) c[k] = a[k] + (b[k] - a[k]) * amount;
    } else if (mode < 0) {
      for (int k = 0; k < 3; ++k) {
        const float x = Sat(c[k]) * (255.0f / 256) + 0.5f / 256;
        const float a = Sample(slot, x, 0, k), b = Sample(slot + 1, x, 0, k);
        c[k] = a + (b - a) * amount;
      }
    }
  }
  void Finish(UINT i, float y, float uc, float vc, float alpha, UINT lookupSlot) const {
    float c[3];
    VideoPlanesToRGB(y, uc, vc, R[0], c);
    Grade(R[1][3], R[1][0], lookupSlot, c);
    float* o = Out(i);
    o[0] = c[0], o[1] = c[1], o[2] = c[2], o[3] = alpha;
  }
};

void PlainSpan(const D3D11PixelSpan& s) {
  const TVideoSpan in(s);
  for (UINT i = 0; i < s.Count; ++i)
    in.Finish(i, in.Tex(0, i)[0], in.Tex(1, i)[0] - ChromaCentre, in.Tex(2, i)[0] - ChromaCentre, in.Alpha(i),
              VideoPlaneLookupSlot);
}

void FieldSpan(const D3D11PixelSpan& s) {
  const TVideoSpan in(s);
  const float h = in.R[2][0], invH = in.R[2][1], z = in.R[2][2], w = in.R[2][3];
  for (UINT i = 0; i < s.Count; ++i) {
    const float* t = in.Coord(i);
    const float l = h * t[1] + w;
    const float e = std::floor(l / 2) * 2 + 0.5f;
    const float f = (l - e) / 2;
    const float a = in.Sample(0, t[0], (e + z) * invH, 0);
    const float b = in.Sample(0, t[0], (e + z + 2) * invH, 0);
    in.Finish(i, a + (b - a) * f, in.Tex(1, i)[0] - ChromaCentre, in.Tex(2, i)[0] - ChromaCentre, in.Alpha(i),
              VideoPlaneLookupSlot);
  }
}

void KeySpan(const D3D11PixelSpan& s) {
  const TVideoSpan in(s);
  const float tolerance = in.R[1][2];
  const float keyU = in.R[2][1], keyV = in.R[2][2];
  const float aspect = in.R[2][3] > 0 ? in.R[2][3] : 1;
  for (UINT i = 0; i < s.Count; ++i) {
    const float* t = in.Coord(i);
    // The footprint's horizontal extent from the neighbouring pixel; the
    // device hands kernels no vertical derivative, so the footprint is taken
    // as square in texels (exact for quads that are only turned and scaled
    // alike on both axes).
    float dux = 0, dvx = 0;
    // The last pixel looks back instead of ahead, and sign turns that difference forward again. A
    // span of one pixel keeps a zero footprint, so its four corners coincide.
    if (s.Count > 1) {
      const UINT j = i + 1 < s.Count ? i + 1 : i - 1;
      const float sign = j > i ? 1.0f : -1.0f;
      dux = (in.Coord(j)[0] - t[0]) * sign;
      dvx = (in.Coord(j)[1] - t[1]) * sign;
    }
    // The horizontal step turned by a quarter; aspect converts between u and v steps, which cover
    // different numbers of texels when width and height differ.
    const float duy = -dvx / aspect, dvy = dux * aspect;
    float alpha = 0;
    for (int c = 0; c < 4; ++c) {
      const float sx = (c & 1) ? 0.5f : -0.5f, sy = (c & 2) ? 0.5f : -0.5f;
      const float u = t[0] + sx * dux + sy * duy, v = t[1] + sx * dvx + sy * dvy;
      alpha += ChromaKeyCornerAlpha(in.Sample(1, u, v, 0), in.Sample(2, u, v, 0), keyU, keyV, tolerance);
    }
    // Spill is removed from centred chroma, while the key test above compares stored values;
    // SuppressSpill centres the key itself.
    float uc = in.Tex(1, i)[0] - ChromaCentre, vc = in.Tex(2, i)[0] - ChromaCentre;
    SuppressSpill(uc, vc, keyU, keyV);
    in.Finish(i, in.Tex(0, i)[0], uc, vc, alpha / 4 * in.Alpha(i), VideoPlaneLookupSlot);
  }
}

void BlendSpan(const D3D11PixelSpan& s) {
  const TVideoSpan in(s);
  const float k = in.R[1][1];
  // Weight 0 gives the first frame (slots 0 to 2), 1 the second (3 to 5). Chroma is centred after
  // mixing, so the offset comes off once.
  auto mix = [&](UINT a, UINT b, UINT i) { return in.Tex(a, i)[0] + (in.Tex(b, i)[0] - in.Tex(a, i)[0]) * k; };
  for (UINT i = 0; i < s.Count; ++i)
    in.Finish(i, mix(0, 3, i), mix(1, 4, i) - ChromaCentre, mix(2, 5, i) - ChromaCentre, in.Alpha(i),
              VideoBlendLookupSlot);
}

template <bool Curves>
void RGBASpan(const D3D11PixelSpan& s) {
  const TVideoSpan in(s);
  const float mode = Curves ? -1.0f : in.R[0][1];
  for (UINT i = 0; i < s.Count; ++i) {
    const float* t = in.Tex(0, i);
    const float* v = s.Color + 4 * i;
    // The vertex colour is applied before grading, so the lookups see the tinted value; alpha
    // bypasses them.
    float c[3] = {t[0] * v[0], t[1] * v[1], t[2] * v[2]};
    in.Grade(mode, in.R[0][0], VideoRGBALookupSlot, c);
    float* o = in.Out(i);
    o[0] = c[0], o[1] = c[1], o[2] = c[2], o[3] = t[3] * v[3];
  }
}

}  // namespace

void VideoPlanesToRGB(float y, float uc, float vc, const float k[4], float rgb[3]) {
  // Luma of 0.0625 maps to 0. Darker input goes negative here and is limited only after chroma is
  // added.
  const float yc = (y - 0.0625f) * 1.16438f;
  rgb[0] = Sat(yc + k[0] * vc);
  rgb[1] = Sat(yc - k[1] * vc - k[2] * uc);
  rgb[2] = Sat(yc + k[3] * uc);
}

float ChromaKeyCornerAlpha(float u, float v, float keyU, float keyV, float tolerance) {
  const float d = std::hypot(u - keyU, v - keyV);
  if (!(tolerance > 0)) return d > 0 ? 1.0f : 0.0f;
  // With tolerance 0.1, a distance up to 0.1 gives 0, 0.125 gives 0.5, and 0.15 or more gives 1.
  const float a = Sat((d - tolerance) * 2 / tolerance);
  return a * a * (3 - 2 * a);
}

void SuppressSpill(float& uc, float& vc, float keyU, float keyV) {
  float kx = keyU - ChromaCentre, ky = keyV - ChromaCentre;
  // The lower bound avoids a division by zero for a key exactly at the centre, whose direction
  // stays zero and leaves the chroma unchanged.
  const float len = std::max(std::hypot(kx, ky), 0.0001f);
  kx /= len, ky /= len;
  const float p = uc * kx + vc * ky;
  const float qx = uc - p * kx, qy = vc - p * ky;
  // With the key along U, chroma (0.3, 0.1) becomes (0.1, 0.1). A negative p, pointing away from
  // the key, is the smaller value and stays.
  const float along = std::min(p, std::hypot(qx, qy));
  uc = qx + along * kx;
  vc = qy + along * ky;
}

void RegisterVideoFrameKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The plane kernels also run on the device's row path, which computes
    // what their functions here do (the functions stay the reference).
    const struct {
      const char* Name;
      D3D11PixelKernelFunc Func;
      // Counts the picture planes; the grading lookups sit in the slots above and are sampled by
      // coordinate in Grade.
      UINT Slots;
      D3D11VideoKernel Video;
      UINT LookupSlot;
    } kernels[] = {
        {VideoPlainKernelName, PlainSpan, 3, D3D11VideoKernel::Plain, VideoPlaneLookupSlot},
        {VideoFieldKernelName, FieldSpan, 3, D3D11VideoKernel::Field, VideoPlaneLookupSlot},
        {VideoKeyKernelName, KeySpan, 3, D3D11VideoKernel::None, 0},
        {VideoBlendKernelName, BlendSpan, 6, D3D11VideoKernel::Blend, VideoBlendLookupSlot},
        {VideoLookupKernelName, RGBASpan<false>, 1, D3D11VideoKernel::None, 0},
        {VideoCurveKernelName, RGBASpan<true>, 1, D3D11VideoKernel::None, 0},
    };
    for (const auto& k : kernels)
      D3D11RegisterKernel(
          {k.Name, D3D11ShaderStage::Pixel, nullptr, k.Func, k.Slots, 1, k.Video, static_cast<UINT>(k.LookupSlot)});
  });
}

std::string VideoFrameShaderCode(const char* name) { return D3D11KernelBytecode(name); }
