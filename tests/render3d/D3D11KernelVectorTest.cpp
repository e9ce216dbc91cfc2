// The vector code of the 3D layer's pixel kernels gives the plain code's
// floats bit for bit, at every vector level the processor has.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/d3d11/HostD3D11Kernels.h"
#include "host/d3d11/HostD3D11Raster.h"
#include "render3d/engine/DX11BuiltinKernels.h"
#include "render3d/screen/ProxyOutputKernels.h"

namespace {

// Pixels in and around [0, 1], with the values that go wrong first when an
// operation is reordered or fused: infinities, NaN, negative zero, tiny and
// huge numbers.
std::vector<float> Inputs(size_t pixels, uint32_t seed) {
  std::vector<float> v(4 * pixels);
  uint32_t x = seed;
  for (float& f : v) {
    x = x * 1664525u + 1013904223u;
    f = static_cast<float>(x >> 8) / static_cast<float>(1u << 24) * 2.0f - 0.5f;
  }
  const float special[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), -0.0f, 1e-40f, 3e38f, 1.0f, 0.0f};
  for (size_t i = 0; i < sizeof special / sizeof special[0] && 5 * i + 3 < v.size(); ++i)
    v[5 * i + 3 + seed % 3] = special[i];
  return v;
}

TEST(D3D11KernelVector, EveryLevelGivesThePlainFloats) {
  RegisterDX11BuiltinKernels();
  RegisterProxyOutputKernels();
  const int before = SetD3D11RasterSimdLimit(9);
  const int top = D3D11RasterSimdLevel();
  SetD3D11RasterSimdLimit(before);
  if (top == 0) GTEST_SKIP() << "no vector code on this processor";

  const std::string kernels[] = {DX11BuiltinKernelName(3), DX11BuiltinKernelName(5), DX11BuiltinKernelName(6),
                                 DX11BuiltinKernelName(8), OutputKernelCopy,          OutputKernelTVRange,
                                 OutputKernelYUV709,       OutputKernelTVRangeYUV601};
  // Counts around the vector widths (4 and 8) and a whole span.
  const size_t counts[] = {0, 1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 37, 64};
  const size_t most = 64;
  // The inputs start one pixel into their arrays: unaligned loads.
  const std::vector<float> tex = Inputs(most + 1, 7), col = Inputs(most + 1, 11);
  for (const std::string& name : kernels) {
    const std::string code = D3D11KernelBytecode(name);
    const D3D11Kernel* k = D3D11FindKernel(code.data(), code.size());
    ASSERT_NE(nullptr, k) << name;
    for (size_t n : counts) {
      auto run = [&](int level) {
        std::vector<float> out(4 * most + 8, -7.0f);
        const float* textures[1] = {tex.data() + 4};
        D3D11PixelSpan span;
        span.Count = static_cast<UINT>(n);
        span.Color = col.data() + 4;
        span.Textures = textures;
        span.TextureCount = 1;
        span.Out0 = out.data() + 4;
        span.Simd = level;
        k->Pixel(span);
        return out;
      };
      const std::vector<float> plain = run(0);
      for (int level = 1; level <= top; ++level) {
        const std::vector<float> vector = run(level);
        size_t first = 0;
        while (first < plain.size() && std::memcmp(&plain[first], &vector[first], sizeof(float)) == 0) ++first;
        EXPECT_EQ(plain.size(), first) << name << ", " << n << " pixels, level " << level << ": first different float "
                                       << first;
      }
    }
  }
}

}  // namespace
