// The built-in shaders as kernels of the CPU device: each computes what the
// shader it stands for computes.
//   0 vertex: position (x, y, z, 1) times the four rows of constant buffer 0
//     (the world-view-projection matrix written transposed), so the row
//     vector times the matrix; texture coordinate and colour passed on.
//   1 vertex: (x / (W / 2), y / (H / 2), z / H, 1) with (W, H) the first two
//     floats of constant buffer 0 (the viewport size).
//   2 T; 3 and 5 (c.rgb c.a, c.a) with c = (T.rgb / T.a, T.a) x C;
//   4 (T.rgb / T.a x a, a) with a = T.a C.a; 6 and 8 T x C;
//   7 (T.rgb, T.a C.a); 9 C. T is the sample of texture 0, C the colour;
//   3 and 4 give 0 where T.a is 0.
#pragma once

#include <cstdint>
#include <string>

// The kernel names, index 0 to 9.
const char* DX11BuiltinKernelName(int32_t index);
// Registers the ten kernels with the device (once).
void RegisterDX11BuiltinKernels();
