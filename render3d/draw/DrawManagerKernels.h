// Pixel kernels of the draw manager, as functions and as kernels of the CPU
// device. Colours are four floats red, green, blue, alpha in 0..1; v is the
// vertex colour; "data" is the first four-float register of the constant
// buffer, "edge"/"rgbs" the second. Wherever a kernel divides by an alpha of
// 0 its colour is 0, never a NaN: a NaN would blend into the target and wipe
// it.
//
//   premul4      c = (t.rgb / t.a, t.a) x v, output (c.rgb c.a, c.a).
//   unsharp      c + (c - b) x strength per channel where |c - b| reaches the
//                threshold, b the 3 x 3 binomial blur of t0 with every sample
//                limited to the edge rectangle; data (texel w, texel h,
//                threshold, strength).
//   color_grading, color_grade_prem: 3D lookups t1, t2 blended by data.x;
//                the cube of N entries per side (data.y) is sampled at
//                p = c (N - 1) / N + 0.5 / N, so 0 and 1 land on the outer
//                texel centres; data.y below 2 counts as 32.
//   color_grade_linear(_prem): per-channel curves of 256 entries along one
//                row (data.y its v coordinate), sampled at c 255/256 + 0.5/256.
//   motion_blur  (t0 + t1 x data.x) x data.y, alpha included, clamped to 0..1.
//   premul3      a colour mask t0 over the content t1 (second coordinates).
//   premul_interval  premul3 with each mask channel put through the band
//                (data.x low, data.y high, data.z scale).
//   normalmap, chromamap: the content sampled displaced by the map's xy.
//   heightmap    a normal map made from the blue channel of t0.
//   blend_modes  source t0 over backdrop t1 with blend mode data.x.
#pragma once

#include <string>

inline constexpr const char* Premul4KernelName = "drawman.ps.premul4";
inline constexpr const char* UnsharpKernelName = "drawman.ps.unsharp";
inline constexpr const char* ColorGradingKernelName = "drawman.ps.color_grading";
inline constexpr const char* ColorGradePremKernelName = "drawman.ps.color_grade_prem";
inline constexpr const char* ColorGradeLinearKernelName = "drawman.ps.color_grade_linear";
inline constexpr const char* ColorGradeLinearPremKernelName = "drawman.ps.color_grade_linear_prem";
inline constexpr const char* MotionBlurKernelName = "drawman.ps.motion_blur";
inline constexpr const char* Premul3KernelName = "drawman.ps.premul3";
inline constexpr const char* PremulIntervalKernelName = "drawman.ps.premul_interval";
inline constexpr const char* NormalMapKernelName = "drawman.ps.normalmap";
inline constexpr const char* ChromaMapKernelName = "drawman.ps.chromamap";
inline constexpr const char* HeightMapKernelName = "drawman.ps.heightmap";
inline constexpr const char* BlendModesKernelName = "drawman.ps.blend_modes";

// The thirteen shaders in the order of the drawer's fields, with their
// blend mode (0 straight, 1 premultiplied) and constant registers.
struct TDrawManagerShaderInfo {
  const char* Name;
  unsigned char BlendMode;
  int ConstantCount;
};
inline constexpr int DrawManagerShaderCount = 13;
extern const TDrawManagerShaderInfo DrawManagerShaders[DrawManagerShaderCount];

void Premul4Pixel(const float texel[4], const float colour[4], float out[4]);
// The blend B(a, b) of one channel, a the backdrop, b the source (straight).
float BlendChannel(int mode, float a, float b);
// Source over backdrop, both premultiplied: the straight colour and the
// alpha of the composite (alpha times v.a by the caller).
void BlendModesPixel(int mode, const float source[4], const float backdrop[4], float vAlpha, float out[4]);
// A colour mask over premultiplied content; the mask channels already put
// through the threshold band when there is one.
void Premul3Pixel(const float mask[4], const float content[4], float vAlpha, float out[4]);
// One mask channel through the threshold band.
float IntervalChannel(float m, float low, float high, float scale);
// The sampling coordinate of a colour in a cube of n entries per side.
float CubeCoord(float c, float n);
// The sampling coordinate of a colour in a curve of 256 entries.
float CurveCoord(float c);

// Registers the kernels with the device (once).
void RegisterDrawManagerKernels();
std::string DrawManagerShaderCode(const char* name);
