// The output shaders of the export pipeline's final pass, as kernels of the
// CPU device. Each samples texture 0 (the weaving ones texture 1 too) with
// one sampler and writes alpha 1: the pass replaces the back buffer, so no
// trace of an earlier frame and no partial alpha may reach the read-back.
//   copy: the sample unchanged.
//   TV range: c 219 / 255 + 16 / 255 for red, green and blue.
//   YUV BT.709: Y = 0.2126 R + 0.7152 G + 0.0722 B; output (Y 0.8588 +
//     0.0627, (B - Y) 0.47337 + 0.50196, (R - Y) 0.557784 + 0.50196).
//   TV range, then BT.601: R', G', B' in TV range; Y = 0.299 R' + 0.587 G' +
//     0.114 B'; output (Y, (B' - Y) 0.57723 + 128 / 255, (R' - Y) 0.72956 +
//     128 / 255): the colour differences of TV-range values are already
//     scaled by 219 / 255, so they take 224 / 219 of the matrix's scale.
//   BT.601 after weaving or line blending: Y of the resulting colour;
//     output (Y 219 / 255 + 16 / 255, (B - Y) 0.49572 + 128 / 255, (R - Y)
//     0.62655 + 128 / 255).
//   Both BT.601 forms give the same code values for the same colour, which
//   decode back to it by the BT.601 matrix in video range.
//   line blending: the average of the row and the row below; the last row
//     of the image averages with itself.
//   weave: the even rows (0 at the top) from texture 0, the odd ones from
//     texture 1.
// The line kernels take two constants of four floats, measured in the
// textures' allocation (the image sits in the top-left corner of a
// power-of-two texture): constant 0 = (allocated width, allocated height,
// image width, image height), constant 1 = (1 / allocated width,
// 1 / allocated height, 0, v of the image's last row centre).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The kernels' names.
extern const char* const OutputKernelCopy;
extern const char* const OutputKernelTVRange;
extern const char* const OutputKernelYUV709;
extern const char* const OutputKernelTVRangeYUV601;
extern const char* const OutputKernelWeave;
extern const char* const OutputKernelWeaveYUV601;
extern const char* const OutputKernelWeaveBlend;
extern const char* const OutputKernelWeaveBlendYUV601;
extern const char* const OutputKernelBlend;
extern const char* const OutputKernelBlendYUV601;
// Registers the output kernels with the device (once).
void RegisterProxyOutputKernels();
// The shader bytecode of an output kernel.
std::string ProxyOutputShaderCode(const char* name);

// A colour kernel (copy, TV range, YUV BT.709, TV range then BT.601) over n
// 8-bit BGRA texels straight into n pixels of three bytes (blue, green, red:
// the bytes the pass writes into its back buffer, alpha left out), so that a
// frame can be read out of its target through the kernel in one step. Nil
// for the line kernels, which read rows around the pixel, and where the
// device's byte code is not used (no AVX2, or the vector level capped).
using TProxyOutputRowFunc = void (*)(const uint8_t* in, uint8_t* out, size_t n);
TProxyOutputRowFunc ProxyOutputRowsTo24(const char* name);
