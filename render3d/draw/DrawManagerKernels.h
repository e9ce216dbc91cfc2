// Pixel kernels of the draw manager, as functions and as kernels of the CPU
// device. So far: "premul4", which draws a premultiplied picture modulated
// by the vertex colour: c = (t.rgb / t.a, t.a) x v, output (c.rgb c.a, c.a);
// a texel of alpha 0 gives 0, never a division by 0.
#pragma once

#include <string>

inline constexpr const char* Premul4KernelName = "drawman.ps.premul4";

void Premul4Pixel(const float texel[4], const float colour[4], float out[4]);
// Registers the kernels with the device (once).
void RegisterDrawManagerKernels();
std::string DrawManagerShaderCode(const char* name);
