/*
 * Computes pixel colours in C++ for the draw manager's shaders, a span of pixels at a time. A span
 * function wraps its input in TSpanIn, which loads the constants, then reads the textures at each
 * pixel, samples them elsewhere where needed, and writes four floats of output. The arithmetic for
 * single pixels and channels sits in separate functions outside the anonymous namespace.
 * RegisterDrawManagerKernels ties the kernel names to the span functions, and
 * DrawManagerShaderCode fetches the host's bytecode for such a name.
 */
#include "render3d/draw/DrawManagerKernels.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "host/d3d11/HostD3D11Kernels.h"
#include "host/d3d11/HostD3D11Raster.h"

const TDrawManagerShaderInfo DrawManagerShaders[DrawManagerShaderCount] = {
    {UnsharpKernelName, 1, 2},
    {ColorGradingKernelName, 0, 1},
    {ColorGradeLinearKernelName, 0, 1},
    {ColorGradePremKernelName, 1, 1},
    {ColorGradeLinearPremKernelName, 1, 1},
    {MotionBlurKernelName, 0, 1},
    {NormalMapKernelName, 0, 1},
    {ChromaMapKernelName, 0, 2},
    {HeightMapKernelName, 0, 1},
    {Premul4KernelName, 1, 1},
    {Premul3KernelName, 0, 1},
    {BlendModesKernelName, 0, 1},
    {PremulIntervalKernelName, 0, 1},
};

namespace {

inline float Clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN gives 0
inline float Limit(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// Straight colour of a premultiplied one; 0 where the alpha is 0.
inline void Straight(const float p[4], float s[3], float threshold = 0) {
  // An alpha equal to the threshold already counts as transparent, so the default of 0 also
  // prevents a division by zero.
  if (p[3] > threshold) {
    for (int c = 0; c < 3; ++c) s[c] = p[c] / p[3];
  } else {
    s[0] = s[1] = s[2] = 0;
  }
}

constexpr float Zero[4] = {0, 0, 0, 0};

// Access to one span: Data is the first constant vector and Second the one 16 bytes on, both zero
// without constants. It keeps a reference, so the span must outlive it.
struct TSpanIn {
  const D3D11PixelSpan& S;
  float Data[4];
  float Second[4];
  explicit TSpanIn(const D3D11PixelSpan& s) : S(s) {
    if (s.Constants) {
      s.Constants->Vector4(0, 0, Data);
      s.Constants->Vector4(0, 16, Second);
    } else {
      std::fill(Data, Data + 4, 0.0f);
      std::fill(Second, Second + 4, 0.0f);
    }
  }
  const float* Tex(UINT slot, UINT i) const {
    // A missing texture reads as transparent black. Zero holds a single pixel, so it is returned
    // without the offset by i.
    return slot < S.TextureCount && S.Textures && S.Textures[slot] ? S.Textures[slot] + 4 * i : Zero;
  }
  const float* Coord(UINT i) const { return S.TexCoord + 4 * i; }
  const float* Colour(UINT i) const { return S.Color + 4 * i; }
  float* Out(UINT i) const { return S.Out0 + 4 * i; }
  void Sample(UINT slot, float u, float v, float o[4]) const {
    if (S.Sample)
      S.Sample(S.SampleContext, slot, u, v, o);
    else
      std::fill(o, o + 4, 0.0f);
  }
  void SampleCube(UINT slot, const float p[3], float o[4]) const {
    D3D11SampleVolume(S.SampleContext, slot, p[0], p[1], p[2], o);
  }
};

void Premul4Span(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  for (UINT i = 0; i < s.Count; ++i) Premul4Pixel(in.Tex(0, i), in.Colour(i), in.Out(i));
}

// Sharpens by adding back the difference between a pixel and its 3 by 3 blur. With c = 0.6, blur
// 0.5, threshold 0.05 and strength 1 the result is 0.7; a difference below the threshold leaves
// the colour alone. Alpha is not sharpened.
void UnsharpSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float tw = in.Data[0], th = in.Data[1], threshold = in.Data[2], strength = in.Data[3];
  const float* e = in.Second;
  static constexpr float w[3] = {1, 2, 1};
  for (UINT i = 0; i < s.Count; ++i) {
    const float* c = in.Tex(0, i);
    const float* uv = in.Coord(i);
    float b[4] = {0, 0, 0, 0};
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        float q[4];
        // Samples stay inside the rectangle in Second (left, top, right, bottom), so the blur
        // takes in nothing from beyond it.
        in.Sample(0, Limit(uv[0] + static_cast<float>(dx) * tw, e[0], e[2]),
                  Limit(uv[1] + static_cast<float>(dy) * th, e[1], e[3]), q);
        // The weights add up to 1: 4/16 for the centre, 2/16 for each side and 1/16 for each
        // corner.
        const float k = w[dx + 1] * w[dy + 1] / 16;
        for (int j = 0; j < 3; ++j) b[j] += q[j] * k;
      }
    float* o = in.Out(i);
    for (int j = 0; j < 3; ++j) {
      const float d = c[j] - b[j];
      o[j] = Clamp01(std::fabs(d) - threshold >= 0 ? c[j] + d * strength : c[j]);
    }
    o[3] = Clamp01(c[3]);
  }
}

// Grades a straight colour (0..1) through the two lookups.
void GradeCube(const TSpanIn& in, const float c[3], float rgb[3]) {
  // CubeCoord divides by n, so a size below 2, such as the zero of absent constants, becomes 32.
  const float n = in.Data[1] >= 2 ? in.Data[1] : 32;
  const float p[3] = {CubeCoord(c[0], n), CubeCoord(c[1], n), CubeCoord(c[2], n)};
  float l1[4], l2[4];
  in.SampleCube(1, p, l1);
  in.SampleCube(2, p, l2);
  const float amount = in.Data[0];
  // Amount mixes the lookups: 0 gives the first, 1 the second, and 0.25 between 0.4 and 0.8 gives
  // 0.5.
  for (int j = 0; j < 3; ++j) rgb[j] = Clamp01(l1[j] + (l2[j] - l1[j]) * amount);
}

// Each channel is looked up by its own value alone, unlike in the cube, where all three choose the
// entry together. Row is the vertical coordinate in both curve textures.
void GradeCurves(const TSpanIn& in, const float c[3], float rgb[3]) {
  const float row = in.Data[1], amount = in.Data[0];
  for (int j = 0; j < 3; ++j) {
    const float p = CurveCoord(c[j]);
    float c1[4], c2[4];
    in.Sample(1, p, row, c1);
    in.Sample(2, p, row, c2);
    rgb[j] = Clamp01(c1[j] + (c2[j] - c1[j]) * amount);
  }
}

template <bool Cube>
void GradeStraightSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  for (UINT i = 0; i < s.Count; ++i) {
    const float* t = in.Tex(0, i);
    const float* v = in.Colour(i);
    const float c[3] = {Clamp01(t[0] * v[0]), Clamp01(t[1] * v[1]), Clamp01(t[2] * v[2])};
    float* o = in.Out(i);
    if (Cube)
      GradeCube(in, c, o);
    else
      GradeCurves(in, c, o);
    o[3] = Clamp01(t[3] * v[3]);
  }
}

// The lookups take straight colour, so the premultiplied input is divided by its alpha first and
// the graded result multiplied by the final alpha. A channel of 0.25 at alpha 0.5 is graded as
// 0.5, then halved again under an opaque white vertex colour.
template <bool Cube>
void GradePremSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  for (UINT i = 0; i < s.Count; ++i) {
    const float* t = in.Tex(0, i);
    const float* v = in.Colour(i);
    float st[3];
    Straight(t, st);
    const float c[3] = {Clamp01(st[0] * v[0]), Clamp01(st[1] * v[1]), Clamp01(st[2] * v[2])};
    const float a = Clamp01(t[3] * v[3]);
    float* o = in.Out(i);
    // A lookup may turn black into a colour, so transparent pixels skip it and stay zero.
    if (a <= 0) {
      std::fill(o, o + 4, 0.0f);
      continue;
    }
    if (Cube)
      GradeCube(in, c, o);
    else
      GradeCurves(in, c, o);
    for (int j = 0; j < 3; ++j) o[j] *= a;
    o[3] = a;
  }
}

// Adds the weighted frame in slot 1 to the accumulator in slot 0, then scales the sum: 1.2 + 0.8 *
// 0.5 at scale 0.625 gives 1.
void MotionBlurSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float weight = in.Data[0], scale = in.Data[1];
  for (UINT i = 0; i < s.Count; ++i) {
    const float* a = in.Tex(0, i);
    const float* f = in.Tex(1, i);
    float* o = in.Out(i);
    // Clamped as a fixed-point target takes it: the accumulator's alpha
    // passes 1 and must not scale the colour when blended.
    for (int j = 0; j < 4; ++j) o[j] = Clamp01((a[j] + f[j] * weight) * scale);
  }
}

void Premul3Span(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  for (UINT i = 0; i < s.Count; ++i) Premul3Pixel(in.Tex(0, i), in.Tex(1, i), in.Colour(i)[3], in.Out(i));
}

// Maps each mask channel through the band before the ordinary colour mask. DrawMasked moves the
// band with opacity: at 0 only values above 1 could pass fully, and at 100 even a mask of 0 gives
// 1.
void PremulIntervalSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float low = in.Data[0], high = in.Data[1], scale = in.Data[2];
  for (UINT i = 0; i < s.Count; ++i) {
    const float* m = in.Tex(0, i);
    const float band[4] = {IntervalChannel(m[0], low, high, scale), IntervalChannel(m[1], low, high, scale),
                           IntervalChannel(m[2], low, high, scale), m[3]};
    Premul3Pixel(band, in.Tex(1, i), in.Colour(i)[3], in.Out(i));
  }
}

// The map in slot 0 shifts where slot 1 is sampled, starting from the second pair of texture
// coordinates. A map value of 0.5 means no shift; 0.75 with kx = 0.04 moves the sample by 0.01.
// The output colour is straight.
void NormalMapSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float kx = in.Data[0], ky = in.Data[1];
  for (UINT i = 0; i < s.Count; ++i) {
    const float* m = in.Tex(0, i);
    const float* w = in.Coord(i) + 2;
    float c[4];
    in.Sample(1, w[0] + (m[0] - 0.5f) * kx, w[1] + (m[1] - 0.5f) * ky, c);
    float* o = in.Out(i);
    Straight(c, o);
    o[3] = Clamp01(c[3] * in.Colour(i)[3]);
  }
}

// Samples the content once per colour channel, each with its own factor on the displacement, so
// the channels drift apart.
void ChromaMapSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float kx = in.Data[0], ky = in.Data[1];
  const float* f = in.Second;
  for (UINT i = 0; i < s.Count; ++i) {
    const float* m = in.Tex(0, i);
    const float* w = in.Coord(i) + 2;
    const float nx = (m[0] - 0.5f) * kx, ny = (m[1] - 0.5f) * ky;
    float r[4], g[4], b[4];
    in.Sample(1, w[0] + nx * f[0], w[1] + ny * f[0], r);
    in.Sample(1, w[0] + nx * f[1], w[1] + ny * f[1], g);
    in.Sample(1, w[0] + nx * f[2], w[1] + ny * f[2], b);
    const float a = (r[3] + g[3] + b[3]) * 0.33333f;
    float* o = in.Out(i);
    if (a > 0) {
      // Each channel is divided by the mean alpha, not its own, and can pass 1: red 0.9 at alpha
      // 0.9 beside two transparent samples gives about 3, hence the clamp.
      o[0] = Clamp01(r[0] / a), o[1] = Clamp01(g[1] / a), o[2] = Clamp01(b[2] / a);
    } else {
      o[0] = o[1] = o[2] = 0;
    }
    o[3] = Clamp01(a * in.Colour(i)[3]);
  }
}

void HeightMapSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const float sx = in.Data[0], sy = in.Data[1];
  for (UINT i = 0; i < s.Count; ++i) {
    const float* uv = in.Coord(i);
    float l[4], r[4], u[4], d[4];
    in.Sample(0, uv[0] - sx, uv[1], l);
    in.Sample(0, uv[0] + sx, uv[1], r);
    in.Sample(0, uv[0], uv[1] + sy, d);
    in.Sample(0, uv[0], uv[1] - sy, u);
    // Heights come from the third channel. The vertical step also serves as the normal's z, so a
    // smaller step makes the same difference steeper. Equal heights with a positive sy give (0, 0,
    // 1), written as (0.5, 0.5, 1).
    float n[3] = {(l[2] - r[2]) / 2, (d[2] - u[2]) / 2, sy};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0) {
      for (float& c : n) c /= len;
    } else {
      n[0] = n[1] = 0, n[2] = 1;
    }
    float* o = in.Out(i);
    for (int j = 0; j < 3; ++j) o[j] = Clamp01(n[j] * 0.5f + 0.5f);
    o[3] = in.Tex(0, i)[3];
  }
}

void BlendModesSpan(const D3D11PixelSpan& s) {
  const TSpanIn in(s);
  const int mode = static_cast<int>(in.Data[0]);
  for (UINT i = 0; i < s.Count; ++i) BlendModesPixel(mode, in.Tex(0, i), in.Tex(1, i), in.Colour(i)[3], in.Out(i));
}

}  // namespace

// Takes premultiplied t, tints it with the straight colour v and returns it premultiplied. A
// channel of 0.4 at alpha 0.5 under white with alpha 0.5 becomes 0.8 * 0.25 = 0.2. The negated
// test also sends NaN alpha to zero.
void Premul4Pixel(const float t[4], const float v[4], float o[4]) {
  if (!(t[3] > 0)) {
    o[0] = o[1] = o[2] = o[3] = 0;
    return;
  }
  const float a = t[3] * v[3];
  for (int c = 0; c < 3; ++c) o[c] = t[c] / t[3] * v[c] * a;
  o[3] = a;
}

// Here a is the backdrop and b the source, both straight. Sums and differences may leave 0..1, so
// BlendModesPixel clamps the result; an unknown mode returns the backdrop.
float BlendChannel(int mode, float a, float b) {
  switch (mode) {
    case 0:
      return a + b;
    case 1:
      return a - b;
    case 2:
      return a * b;
    case 3:
      return 1 - (1 - a) * (1 - b);
    case 4:
      return std::max(a, b);
    case 5:
      return std::min(a, b);
    case 6:
      // This mode picks its branch by the backdrop, the next by the source: a = 0.25 and b = 0.8
      // give 0.4 here and 0.7 there.
      return a <= 0.5f ? 2 * a * b : 1 - 2 * (1 - a) * (1 - b);
    case 7:
      return b <= 0.5f ? 2 * a * b : 1 - 2 * (1 - a) * (1 - b);
    case 8: {
      // Both branches give a at b = 0.5, and both forms of d give 0.5 at a = 0.25, so the result
      // has no jump.
      if (b <= 0.5f) return a - (1 - 2 * b) * a * (1 - a);
      const float d = a <= 0.25f ? ((16 * a - 12) * a + 4) * a : std::sqrt(a);
      return a + (2 * b - 1) * (d - a);
    }
    default:
      return a;
  }
}

void BlendModesPixel(int mode, const float src[4], const float back[4], float vAlpha, float o[4]) {
  constexpr float minAlpha = 1.0f / 255;
  float a[3], b[3];
  Straight(back, a, minAlpha);
  Straight(src, b, minAlpha);
  const float aa = Clamp01(back[3]), ab = Clamp01(src[3]);
  const float alpha = aa * (1 - ab) + ab;
  // The composite is premultiplied; the kernel draws with straight-alpha
  // blending, so it hands on the straight colour of it.
  for (int c = 0; c < 3; ++c) {
    const float blend = Clamp01(BlendChannel(mode, a[c], b[c]));
    // Sums three areas: source alone, the overlap with the blended colour, and backdrop alone.
    // Multiplying a = 0.4 by b = 0.5 with aa = 1 and ab = 0.5 gives 0.5 * 0.2 + 0.5 * 0.4 = 0.3.
    const float premul = ab * ((1 - aa) * b[c] + aa * blend) + (1 - ab) * aa * a[c];
    o[c] = alpha > 0 ? Clamp01(premul / alpha) : 0;
  }
  o[3] = Clamp01(alpha * vAlpha);
}

void Premul3Pixel(const float m[4], const float t[4], float vAlpha, float o[4]) {
  // g is 1 for a grey mask and 0 for a pure colour. Grey 0.5 therefore keeps the content's colour
  // and halves its alpha, while pure red keeps full alpha but lets only the red channel through.
  const float g = (1 - std::fabs(m[0] - m[1])) * (1 - std::fabs(m[1] - m[2])) * (1 - std::fabs(m[2] - m[0]));
  float k[4];
  for (int c = 0; c < 3; ++c) k[c] = m[c] + (1 - m[c]) * g;
  k[3] = std::max({m[0], m[1], m[2]});
  float x[4];
  for (int c = 0; c < 4; ++c) x[c] = k[c] * t[c];
  if (t[3] > 0) {
    // Only the content's alpha is divided out; dividing by the masked alpha would brighten the
    // colour again.
    for (int c = 0; c < 3; ++c) o[c] = Clamp01(x[c] / t[3]);
  } else {
    o[0] = o[1] = o[2] = 0;
  }
  o[3] = Clamp01(x[3] * vAlpha);
}

// With low 0.25, high 0.75 and scale 2, a value of 0.4 gives 0.3. Values outside the band are
// settled before the scale matters.
float IntervalChannel(float m, float low, float high, float scale) {
  if (m < low) return 0;
  if (m > high) return 1;
  return Clamp01((m - low) * scale);
}

// Maps 0..1 onto the centres of the first and last of n texels, so that the ends hit their entries
// exactly: for n = 32 the range is 1/64 to 63/64.
float CubeCoord(float c, float n) { return Clamp01(c) * (n - 1) / n + 0.5f / n; }

// The same mapping for a curve of 256 entries, from 1/512 to 511/512.
float CurveCoord(float c) { return Clamp01(c) * (255.0f / 256) + 0.5f / 256; }

void RegisterDrawManagerKernels() {
  static std::once_flag once;
  // Repeated or concurrent calls register the kernels once. Slots must cover the highest texture
  // slot a function reads, so the grading kernels, which read 0 to 2, state 3.
  std::call_once(once, [] {
    const struct {
      const char* Name;
      D3D11PixelKernelFunc Func;
      UINT Slots;
    } kernels[] = {
        {Premul4KernelName, Premul4Span, 1},
        {UnsharpKernelName, UnsharpSpan, 1},
        {ColorGradingKernelName, GradeStraightSpan<true>, 3},
        {ColorGradePremKernelName, GradePremSpan<true>, 3},
        {ColorGradeLinearKernelName, GradeStraightSpan<false>, 3},
        {ColorGradeLinearPremKernelName, GradePremSpan<false>, 3},
        {MotionBlurKernelName, MotionBlurSpan, 2},
        {Premul3KernelName, Premul3Span, 2},
        {PremulIntervalKernelName, PremulIntervalSpan, 2},
        {NormalMapKernelName, NormalMapSpan, 2},
        {ChromaMapKernelName, ChromaMapSpan, 2},
        {HeightMapKernelName, HeightMapSpan, 1},
        {BlendModesKernelName, BlendModesSpan, 2},
    };
    for (const auto& k : kernels) D3D11RegisterKernel({k.Name, D3D11ShaderStage::Pixel, nullptr, k.Func, k.Slots, 1});
  });
}

std::string DrawManagerShaderCode(const char* name) { return D3D11KernelBytecode(name); }
