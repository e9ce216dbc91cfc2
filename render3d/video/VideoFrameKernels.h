// The pixel kernels that draw video frames on the CPU device: YUV to RGB on
// the device, optionally from one field (bob deinterlacing), with a chroma
// key and spill suppression, blended from two frames, and graded through two
// lookups; and the two grading kernels of RGBA frames.
//
// Inputs of every kernel: Y, U, V planes (values 0..1 as stored), sampled
// bilinearly at the texture coordinate of the Y plane (the chroma planes are
// allocated at half the luma allocation, so one coordinate serves all).
//   Y' = (Y - 0.0625) 1.16438, U' = U - 0.50196, V' = V - 0.50196
//   R = sat(Y' + Rv V'), G = sat(Y' - Gv V' - Gu U'), B = sat(Y' + Bu U')
// with (Rv, Gv, Gu, Bu) in register 0.
//
// Constant registers of the plane kernels:
//   0  (Rv, Gv, Gu, Bu)
//   1  x grading amount, y blend factor (blend), z key tolerance (key),
//      w grading: the cube's entries per side N > 0, -1 per-channel curves
//      (256-entry ramps), 0 none
//   2  field: (H, 1 / H, z, w) with H the Y texture's allocated height and
//      (z, w) = (0, 0) for even lines, (1, -1) for odd lines;
//      key: (Y, U, V) of the key colour, w the Y texture's allocated width
//      over its height
// The RGBA kernels (lookup, curve) read register 0: x amount, y the cube's N.
//
// Grading: lerp(lookup1(p), lookup2(p), amount) with p = c (N - 1) / N +
// 0.5 / N per channel for cubes; for curves each channel x is looked up at
// (x 255 / 256 + 0.5 / 256) in both ramps, red from the red channel and so
// on.
//
// The plain, field and blend kernels are also computed by the CPU device's
// row path (host/d3d11/HostD3D11VideoFast.h), whole rows at a time with the
// same results; the functions here stay the reference it is tested against.
#pragma once

#include <string>

inline constexpr const char* VideoPlainKernelName = "video.ps.plain";
inline constexpr const char* VideoFieldKernelName = "video.ps.field";
inline constexpr const char* VideoKeyKernelName = "video.ps.key";
inline constexpr const char* VideoBlendKernelName = "video.ps.blend";
inline constexpr const char* VideoLookupKernelName = "video.ps.lookup";
inline constexpr const char* VideoCurveKernelName = "video.ps.curve";

// Texture slots of the grading lookups per kernel.
inline constexpr int VideoPlaneLookupSlot = 3;  // plain, field, key: 3 and 4
inline constexpr int VideoBlendLookupSlot = 6;  // blend: 6 and 7
inline constexpr int VideoRGBALookupSlot = 1;   // lookup, curve: 1 and 2

// The plane conversion of one sample with the coefficients (Rv, Gv, Gu, Bu),
// chroma already centred (U', V').
void VideoPlanesToRGB(float y, float uc, float vc, const float coefficients[4], float rgb[3]);
// The key alpha of one footprint corner: sat((d - T) 2 / T) smoothed with
// a^2 (3 - 2a), d the chroma distance to the key; a tolerance of 0 or less
// gives 1 wherever d > 0 and 0 where the chroma equals the key.
float ChromaKeyCornerAlpha(float u, float v, float keyU, float keyV, float tolerance);
// Spill suppression: the chroma (U', V') with its part along the key's
// direction limited to the length of the part across it.
void SuppressSpill(float& uc, float& vc, float keyU, float keyV);

// Registers the six kernels with the device (once).
void RegisterVideoFrameKernels();
std::string VideoFrameShaderCode(const char* name);
