#include "render3d/screen/ProxyOutputKernels.h"

#include <mutex>

#include "host/d3d11/HostD3D11Kernels.h"

const char* const OutputKernelYUV709 = "output.ps.yuv709";

namespace {

void YUV709Pixel(const D3D11PixelSpan& s) {
  static constexpr float zero[4] = {0, 0, 0, 0};
  const float* t = s.TextureCount > 0 && s.Textures ? s.Textures[0] : nullptr;
  for (UINT i = 0; i < s.Count; ++i) {
    const float* c = t ? t + 4 * i : zero;
    float* o = s.Out0 + 4 * i;
    const float y = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    o[0] = y * 0.8588f + 0.0627f;
    o[1] = (c[2] - y) * 0.47337f + 0.50196f;
    o[2] = (c[0] - y) * 0.557784f + 0.50196f;
    o[3] = 1;
  }
}

}  // namespace

void RegisterProxyOutputKernels() {
  static std::once_flag once;
  std::call_once(once, [] { D3D11RegisterKernel({OutputKernelYUV709, D3D11ShaderStage::Pixel, nullptr, YUV709Pixel, 1, 1}); });
}

std::string ProxyOutputShaderCode(const char* name) { return D3D11KernelBytecode(name); }
