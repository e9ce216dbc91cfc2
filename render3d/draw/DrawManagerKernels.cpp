#include "render3d/draw/DrawManagerKernels.h"

#include <mutex>

#include "host/d3d11/HostD3D11Kernels.h"

void Premul4Pixel(const float t[4], const float v[4], float o[4]) {
  if (!(t[3] > 0)) {
    // A NaN here would blend into the target and wipe it.
    o[0] = o[1] = o[2] = o[3] = 0;
    return;
  }
  const float a = t[3] * v[3];
  for (int c = 0; c < 3; ++c) o[c] = t[c] / t[3] * v[c] * a;
  o[3] = a;
}

namespace {

void Premul4Span(const D3D11PixelSpan& s) {
  static constexpr float zero[4] = {0, 0, 0, 0};
  const float* t = s.TextureCount > 0 && s.Textures ? s.Textures[0] : nullptr;
  for (UINT i = 0; i < s.Count; ++i) Premul4Pixel(t ? t + 4 * i : zero, s.Color + 4 * i, s.Out0 + 4 * i);
}

}  // namespace

void RegisterDrawManagerKernels() {
  static std::once_flag once;
  std::call_once(once, [] { D3D11RegisterKernel({Premul4KernelName, D3D11ShaderStage::Pixel, nullptr, Premul4Span, 1, 1}); });
}

std::string DrawManagerShaderCode(const char* name) { return D3D11KernelBytecode(name); }
