// Shaders of the CPU device: native kernels found by name.
//
// A shader's "bytecode" is the four bytes "DXBC" followed by the kernel's
// name, so code that recognises compiled shaders by their signature takes it
// unchanged. The 3D layer registers its kernels once at start-up; creating a
// shader looks the name up once, and drawing calls the kernel's function
// directly: a vertex kernel over a batch of vertices, a pixel kernel over a
// span of pixels with their interpolated inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/d3d11/HostD3D11.h"

enum class D3D11ShaderStage : uint8_t { Vertex = 0, Pixel = 1 };

// Pixel kernels that convert video planes to RGB, which the device also
// runs on its row path (HostD3D11VideoFast.h): the same results as the
// kernel's own function, whole rows at a time.
enum class D3D11VideoKernel : uint8_t { None = 0, Plain = 1, Field = 2, Blend = 3 };

// The bytes of the constant buffers bound to the stage, by slot (Data nil
// and Size 0 for an empty slot).
struct D3D11ConstantBytes {
  const uint8_t* Data = nullptr;
  UINT Size = 0;
};
struct D3D11KernelConstants {
  D3D11ConstantBytes Slots[D3D11_CONSTANT_BUFFER_SLOTS];
  // Four floats at byte offset of the slot; zeros past the buffer's end.
  void Vector4(UINT slot, UINT offset, float out[4]) const;
};

// Vertex inputs and outputs: position, texture coordinate and colour, four
// floats each (fields the layout does not have are 0, position w 1).
struct D3D11VertexData {
  float Position[4];
  float TexCoord[4];
  float Color[4];
};
using D3D11VertexKernelFunc = void (*)(const D3D11VertexData* in, D3D11VertexData* out, UINT count,
                                       const D3D11KernelConstants& constants);

// Sampling at computed coordinates: the rasteriser's function for the
// texture in a slot, with the slot's sampler.
using D3D11SampleFunc = void (*)(void* context, UINT slot, float u, float v, float out[4]);

// One span of pixels, Count of them from (X, Y) of the target. Per-pixel
// inputs are arrays of Count × 4 floats. Textures[i] holds the sample of
// the texture in slot i at the pixel's texture coordinate (for the first
// TextureSlots slots of the kernel; zeros for an empty slot). Out0 (and
// Out1 when two targets are bound) receive Count × 4 floats: red, green,
// blue, alpha.
struct D3D11PixelSpan {
  UINT Count = 0;
  INT X = 0;
  INT Y = 0;
  const float* Position = nullptr;
  const float* TexCoord = nullptr;
  const float* Color = nullptr;
  const float* const* Textures = nullptr;
  UINT TextureCount = 0;
  const D3D11KernelConstants* Constants = nullptr;
  D3D11SampleFunc Sample = nullptr;
  void* SampleContext = nullptr;
  float* Out0 = nullptr;
  float* Out1 = nullptr;
  // The vector level the kernel may use (D3D11RasterSimdLevel when the draw
  // began; HostD3D11SpanVector.h): 0 plain code, 1 SSE2, 2 AVX2. Every
  // level must give the plain code's floats.
  int Simd = 0;
};
using D3D11PixelKernelFunc = void (*)(const D3D11PixelSpan& span);

// A colour kernel's formula straight over 8-bit BGRA: n texels in, n pixels
// out, each the bytes its Pixel gives for that texel alone, written to an
// 8-bit BGRA target that it replaces.
using D3D11BytePixelsFunc = void (*)(const uint8_t* in, uint8_t* out, size_t n);

// What a pixel kernel that filters slot 0 along one texture axis computes,
// declared so that the rasteriser may compute it on whole rows
// (HostD3D11TapRows.h) instead of sampling every tap of every pixel:
//   Σ k = -Reach .. Reach of w(|k|) × T0(uv0 + k × step along the axis),
// the shifted coordinate clamped to 0..1, with w(j) component Reach - j of
// register WeightRegister and step component 0 of register StepRegister
// (registers of four floats in constant buffer 0). The kernel's own
// function stays the reference: it runs wherever the row path does not.
enum class D3D11TapAxis : uint8_t { None = 0, U = 1, V = 2 };
struct D3D11AxisTaps {
  D3D11TapAxis Axis = D3D11TapAxis::None;
  uint8_t Reach = 0;  // 1 .. 3
  uint8_t WeightRegister = 0;
  uint8_t StepRegister = 1;
};

struct D3D11Kernel {
  std::string Name;
  D3D11ShaderStage Stage = D3D11ShaderStage::Pixel;
  D3D11VertexKernelFunc Vertex = nullptr;
  D3D11PixelKernelFunc Pixel = nullptr;
  // Texture slots the rasteriser samples for the pixel kernel.
  UINT TextureSlots = 0;
  // Render targets the pixel kernel writes (1 or 2).
  UINT Outputs = 1;
  // A video kernel's kind and the first of its two grading lookup slots.
  D3D11VideoKernel Video = D3D11VideoKernel::None;
  UINT VideoLookupSlot = 0;
  // The per-pixel inputs of D3D11PixelSpan the pixel kernel reads
  // (D3D11KernelReads bits): the rasteriser may leave the others unset.
  // Texture samples are always there.
  uint8_t Reads = 0xFF;
  // For a kernel whose output depends on slot 0's sample alone: the
  // rasteriser takes it where a pass maps pixels to texels one for one and
  // replaces an 8-bit BGRA target (nil: the general way).
  D3D11BytePixelsFunc BytePixels = nullptr;
  // For a kernel whose output is slot 0's sample itself wherever the vertex
  // colour is exactly (1, 1, 1, 1) (a modulation by the colour): a pass
  // drawn white that maps pixels to texels one for one copies the texels'
  // bytes into an 8-bit BGRA target wherever the blend gives the source.
  bool SampleAtWhite = false;
  // A filter along one axis, when the kernel is one.
  D3D11AxisTaps Taps{};
};
enum D3D11KernelReads : uint8_t {
  D3D11ReadsPosition = 1,
  D3D11ReadsTexCoord = 2,
  D3D11ReadsColor = 4,
  D3D11ReadsAll = 0xFF,
};

// "DXBC" + name.
std::string D3D11KernelBytecode(std::string_view name);
// Registers (or replaces) the kernel of that name; false for an empty name,
// a missing function for the stage, or outputs other than 1 or 2.
bool D3D11RegisterKernel(const D3D11Kernel& kernel);
// The kernel a bytecode names; nil when the bytes are not "DXBC" + a
// registered name. The kernel lives for the process.
const D3D11Kernel* D3D11FindKernel(const void* bytecode, size_t length);
