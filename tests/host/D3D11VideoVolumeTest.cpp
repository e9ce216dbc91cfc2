// Sampling of volume textures by pixel kernels: D3D11SampleVolume's
// trilinear values (texel centres, between texels, clamped edges, point
// filtering, empty slots) and D3D11SampleVolumeRow, whose vector code gives
// the same floats point for point, at every vector level.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/d3d11/HostD3D11Kernels.h"
#include "host/d3d11/HostD3D11Raster.h"
#include "host/d3d11/HostD3D11VideoFast.h"

namespace {

// The points to sample and what the kernel found, for the one pixel drawn.
struct TProbe {
  UINT Slot = 0;
  std::vector<float> U, V, W;
  std::vector<float> Single, Row;  // four floats per point
  int Calls = 0;
};
// Kernels are plain functions without captures, so everything passes through this object: Points
// fills Slot, U, V and W, Run draws, ProbePixel writes Single and Row, and the tests read them
// before the next draw overwrites them.
TProbe Probe;

void PassVertex(const D3D11VertexData* in, D3D11VertexData* out, UINT n, const D3D11KernelConstants&) {
  for (UINT i = 0; i < n; ++i) out[i] = in[i];
}
// The pixel's colour does not matter and is written as zero. The call serves for its
// SampleContext, through which the whole point list is sampled twice: point by point, then as a
// row.
void ProbePixel(const D3D11PixelSpan& s) {
  for (UINT i = 0; i < 4 * s.Count; ++i) s.Out0[i] = 0;
  ++Probe.Calls;
  const UINT n = static_cast<UINT>(Probe.U.size());
  // The two fill values differ, so a float that both functions leave unwritten still shows as a
  // difference in ExpectRowEqualsSingle.
  Probe.Single.assign(4 * n, -1);
  Probe.Row.assign(4 * n, -2);
  for (UINT i = 0; i < n; ++i) D3D11SampleVolume(s.SampleContext, Probe.Slot, Probe.U[i], Probe.V[i], Probe.W[i], &Probe.Single[4 * i]);
  D3D11SampleVolumeRow(s.SampleContext, Probe.Slot, Probe.U.data(), Probe.V.data(), Probe.W.data(), n, Probe.Row.data());
}

// With coordinates 0 to 7 each channel of TexelOf fits its byte: red reaches 29, green 58, blue
// 115, and alpha goes down to 234. A larger edge must keep that; blue overflows from z = 16.
constexpr int N = 8;
// Texel (x, y, z): red 4x + 1, green 8y + 2, blue 16z + 3, alpha 255 - x - y - z (memory order blue, green, red,
// alpha): linear in each coordinate, so trilinear filtering reproduces the line between texel centres.
uint32_t TexelOf(int x, int y, int z) {
  return static_cast<uint32_t>(255 - x - y - z) << 24 | static_cast<uint32_t>(4 * x + 1) << 16 |
         static_cast<uint32_t>(8 * y + 2) << 8 | static_cast<uint32_t>(16 * z + 3);
}

class D3D11VideoVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallD3D11Rasterizer();
    // SetUp runs before each test, but the initialiser of this static registers the kernels only
    // once per process.
    static bool registered = [] {
      D3D11RegisterKernel({"volume.vs", D3D11ShaderStage::Vertex, PassVertex, nullptr, 0, 1});
      D3D11RegisterKernel({"volume.probe", D3D11ShaderStage::Pixel, nullptr, ProbePixel, 0, 1});
      return true;
    }();
    (void)registered;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_10_0};
    D3D_FEATURE_LEVEL got{};
    DXGI_SWAP_CHAIN_DESC sd;
    sd.BufferDesc.Width = sd.BufferDesc.Height = 4;
    sd.BufferDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.BufferCount = 1;
    sd.OutputWindow = 1;
    sd.Windowed = 1;
    ASSERT_EQ(S_OK, D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 1,
                                                  D3D11_SDK_VERSION, &sd, Chain.ReleaseAndGetAddressOf(),
                                                  Device.ReleaseAndGetAddressOf(), &got,
                                                  Context.ReleaseAndGetAddressOf()));
    D3D11_TEXTURE2D_DESC td;
    td.Width = td.Height = 4, td.MipLevels = 1, td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    td.BindFlags = D3D11_BIND_RENDER_TARGET;
    ASSERT_EQ(S_OK, Device->CreateTexture2D(&td, nullptr, Target.ReleaseAndGetAddressOf()));
    ASSERT_EQ(S_OK, Device->CreateRenderTargetView(Target.Get(), nullptr, TargetView.ReleaseAndGetAddressOf()));
    ID3D11RenderTargetView* v = TargetView.Get();
    Context->OMSetRenderTargets(1, &v, nullptr);
    // The viewport is the whole 4 x 4 target, so one pixel is half a unit of clip space; the
    // triangle in Run counts on it.
    D3D11_VIEWPORT vp{0, 0, 4, 4, 0, 1};
    Context->RSSetViewports(1, &vp);

    std::vector<uint32_t> texels(N * N * N);
    // x runs fastest, then y, then z, the layout the pitches below describe: 32 bytes from row to
    // row and 256 from slice to slice.
    for (int z = 0; z < N; ++z)
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) texels[static_cast<size_t>((z * N + y) * N + x)] = TexelOf(x, y, z);
    D3D11_TEXTURE3D_DESC d;
    d.Width = d.Height = d.Depth = N, d.MipLevels = 1, d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    const D3D11_SUBRESOURCE_DATA init{texels.data(), 4 * N, 4 * N * N};
    ASSERT_EQ(S_OK, Device->CreateTexture3D(&d, &init, Volume.ReleaseAndGetAddressOf()));
    ASSERT_EQ(S_OK, Device->CreateShaderResourceView(Volume.Get(), nullptr, VolumeView.ReleaseAndGetAddressOf()));

    const std::string vs = D3D11KernelBytecode("volume.vs"), ps = D3D11KernelBytecode("volume.probe");
    const D3D11_INPUT_ELEMENT_DESC e[1] = {{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0}};
    ASSERT_EQ(S_OK, Device->CreateInputLayout(e, 1, vs.data(), vs.size(), Layout.ReleaseAndGetAddressOf()));
    ASSERT_EQ(S_OK, Device->CreateVertexShader(vs.data(), vs.size(), nullptr, VS.ReleaseAndGetAddressOf()));
    ASSERT_EQ(S_OK, Device->CreatePixelShader(ps.data(), ps.size(), nullptr, PS.ReleaseAndGetAddressOf()));
    D3D11_RASTERIZER_DESC rd;
    rd.CullMode = D3D11_CULL_NONE;
    ASSERT_EQ(S_OK, Device->CreateRasterizerState(&rd, Raster.ReleaseAndGetAddressOf()));
  }
  // The limit outlives a test, and the row test ends at level 0, so it is put back here.
  void TearDown() override { SetD3D11RasterSimdLimit(2); }

  // Binds the volume (or nothing) at slot 3 with the sampler and draws one
  // pixel through the probe.
  void Run(bool bind, const D3D11_SAMPLER_DESC& sampler) {
    ID3D11ShaderResourceView* none = nullptr;
    ID3D11ShaderResourceView* view = bind ? VolumeView.Get() : none;
    // Without bind this sets a null view, which also removes the volume an earlier Run left in the
    // slot. Slot 3 must agree with the one Points stores in the probe.
    Context->PSSetShaderResources(3, 1, &view);
    TComPtr<ID3D11SamplerState> s;
    ASSERT_EQ(S_OK, Device->CreateSamplerState(&sampler, s.ReleaseAndGetAddressOf()));
    ID3D11SamplerState* sp = s.Get();
    Context->PSSetSamplers(3, 1, &sp);
    Context->IASetInputLayout(Layout.Get());
    Context->VSSetShader(VS.Get(), nullptr, 0);
    Context->PSSetShader(PS.Get(), nullptr, 0);
    Context->RSSetState(Raster.Get());
    Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // A triangle over pixel (0, 0) alone.
    const float v[3][4] = {{-1, 1, 0, 1}, {-0.25f, 1, 0, 1}, {-1, 0.25f, 0, 1}};
    D3D11_BUFFER_DESC bd;
    bd.ByteWidth = sizeof v;
    bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    D3D11_SUBRESOURCE_DATA data{v, 0, 0};
    TComPtr<ID3D11Buffer> vb, ib;
    ASSERT_EQ(S_OK, Device->CreateBuffer(&bd, &data, vb.ReleaseAndGetAddressOf()));
    const uint16_t idx[3] = {0, 1, 2};
    bd.ByteWidth = sizeof idx;
    bd.BindFlags = D3D11_BIND_INDEX_BUFFER;
    data.pSysMem = idx;
    ASSERT_EQ(S_OK, Device->CreateBuffer(&bd, &data, ib.ReleaseAndGetAddressOf()));
    ID3D11Buffer* b = vb.Get();
    const UINT stride = 16, offset = 0;
    Context->IASetVertexBuffers(0, 1, &b, &stride, &offset);
    Context->IASetIndexBuffer(ib.Get(), DXGI_FORMAT_R16_UINT, 0);
    Probe.Calls = 0;
    Context->DrawIndexed(3, 0, 0);
    // In pixels the corners are (0, 0), (1.5, 0) and (0, 1.5). The centre (0.5, 0.5) lies inside,
    // as its sum 1 is below 1.5; the next centres, (1.5, 0.5) and (0.5, 1.5), add up to 2 and lie
    // outside. Without a call the probe would still hold the results of an earlier draw.
    ASSERT_EQ(1, Probe.Calls);
  }
  static void Points(const std::vector<std::array<float, 3>>& p) {
    Probe.Slot = 3;
    Probe.U.clear(), Probe.V.clear(), Probe.W.clear();
    for (const auto& q : p) Probe.U.push_back(q[0]), Probe.V.push_back(q[1]), Probe.W.push_back(q[2]);
  }
  // The row results equal the single ones bit for bit (NaN as NaN).
  static void ExpectRowEqualsSingle(const std::string& what) {
    ASSERT_EQ(Probe.Single.size(), Probe.Row.size());
    for (size_t i = 0; i < Probe.Single.size(); ++i) {
      // Comparing bits and not floats lets identical NaNs pass, which == would refuse, and tells 0
      // from -0, which == would not.
      uint32_t a, b;
      std::memcpy(&a, &Probe.Single[i], 4);
      std::memcpy(&b, &Probe.Row[i], 4);
      EXPECT_EQ(a, b) << what << ": point " << i / 4 << " channel " << i % 4 << ": " << Probe.Single[i] << " vs "
                      << Probe.Row[i];
    }
  }

  TComPtr<ID3D11Device> Device;
  TComPtr<ID3D11DeviceContext> Context;
  TComPtr<IDXGISwapChain> Chain;
  TComPtr<ID3D11Texture2D> Target;
  TComPtr<ID3D11RenderTargetView> TargetView;
  TComPtr<ID3D11Texture3D> Volume;
  TComPtr<ID3D11ShaderResourceView> VolumeView;
  TComPtr<ID3D11InputLayout> Layout;
  TComPtr<ID3D11VertexShader> VS;
  TComPtr<ID3D11PixelShader> PS;
  TComPtr<ID3D11RasterizerState> Raster;
};

float Centre(int i) { return (static_cast<float>(i) + 0.5f) / N; }

TEST_F(D3D11VideoVolume, SampleVolumeFiltersTrilinearlyAndClampsAtTheEdges) {
  const struct {
    const char* What;
    float U, V, W;
    double R, G, B, A;  // bytes
  } cases[] = {
      {"texel centre", Centre(2), Centre(5), Centre(1), 9, 42, 19, 247},
      {"half way in x", (2.5f + 0.5f) / N, Centre(5), Centre(1), 11, 42, 19, 246.5},
      {"half way in z", Centre(2), Centre(5), (1.5f + 0.5f) / N, 9, 42, 27, 246.5},
      {"a quarter in y", Centre(2), (5.25f + 0.5f) / N, Centre(1), 9, 44, 19, 246.75},
      {"below the first texel", -0.3f, Centre(0), -1.0f, 1, 2, 3, 255},
      {"past the last texel", 1.4f, 1.0f, Centre(7), 29, 58, 115, 255 - 7 - 7 - 7},
  };
  // The expected values come from putting the fractional texel position into TexelOf's formula.
  // Half way in x, u = 3 / 8 lies at texel position 2.5, so red is 4 * 2.5 + 1 = 11. A quarter in
  // y gives green 8 * 5.25 + 2 = 44. Past the edge the position stays at texel 7: red 29, green
  // 58.
  std::vector<std::array<float, 3>> p;
  for (const auto& c : cases) p.push_back({c.U, c.V, c.W});
  Points(p);
  Run(true, D3D11_SAMPLER_DESC{});
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const float* o = &Probe.Single[4 * i];
    EXPECT_NEAR(c.R / 255, o[0], 1e-5) << c.What;
    EXPECT_NEAR(c.G / 255, o[1], 1e-5) << c.What;
    EXPECT_NEAR(c.B / 255, o[2], 1e-5) << c.What;
    EXPECT_NEAR(c.A / 255, o[3], 1e-5) << c.What;
  }
  ExpectRowEqualsSingle("linear clamp");
  // Point filtering takes the texel the point lies in.
  D3D11_SAMPLER_DESC point;
  point.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  // Scaled by N the point is (2.9, 5.1, 1.6); dropping the fractions gives texel (2, 5, 1). Linear
  // filtering would mix in neighbours, as this is no texel centre.
  Points({{(2.9f) / N, (5.1f) / N, (1.6f) / N}});
  Run(true, point);
  EXPECT_NEAR(9.0 / 255, Probe.Single[0], 1e-6);
  EXPECT_NEAR(42.0 / 255, Probe.Single[1], 1e-6);
  EXPECT_NEAR(19.0 / 255, Probe.Single[2], 1e-6);
  ExpectRowEqualsSingle("point");
  // An empty slot gives zeros.
  Points({{0.5f, 0.5f, 0.5f}});
  Run(false, D3D11_SAMPLER_DESC{});
  for (int k = 0; k < 4; ++k) EXPECT_EQ(0.0f, Probe.Single[k]);
  ExpectRowEqualsSingle("empty slot");
}

// Many points (odd counts, so that the last group of eight is partial),
// inside and outside the volume, far outside, NaN and infinite, through
// every address mode and vector level.
TEST_F(D3D11VideoVolume, SampleVolumeRowGivesTheFloatsOfSampleVolume) {
  std::vector<std::array<float, 3>> p;
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same points on each
  // run, so a failure can be repeated.
  uint32_t h = 12345;
  auto next = [&] {
    h = h * 1103515245u + 12345u;
    return static_cast<float>((h >> 8) & 0xFFFF) / 65535.0f;
  };
  // With the nine points added below this makes 212: 26 groups of eight and four left over. A
  // changed count must keep a remainder, or the partial group goes untested.
  for (int i = 0; i < 203; ++i) {
    const float s = i % 5 == 0 ? 3.0f : 1.0f;  // some well outside
    // Every fifth point is spread wider: u and v from -1.2 to 1.8, w from -1 to 2; the others stay
    // within 0 to 1. The braces fix the order of the three next() calls, so the points do not
    // depend on the compiler.
    p.push_back({(next() - (s > 1 ? 0.4f : 0)) * s, (next() - (s > 1 ? 0.4f : 0)) * s, next() * s - (s > 1 ? 1 : 0)});
  }
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (const auto& q : std::vector<std::array<float, 3>>{
           {0, 0, 0}, {1, 1, 1}, {0.5f / N, 0.5f / N, 0.5f / N}, {1e6f, -1e6f, 0.5f}, {3000.0f, 0.5f, 0.5f},
           {-2500.0f, 0.2f, 0.7f}, {inf, 0.5f, 0.5f}, {0.5f, nan, 0.5f}, {0.5f, 0.5f, -inf}})
    p.push_back(q);
  Points(p);
  for (D3D11_TEXTURE_ADDRESS_MODE m : {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_WRAP,
                                       D3D11_TEXTURE_ADDRESS_MIRROR, D3D11_TEXTURE_ADDRESS_BORDER})
    for (int level : {2, 1, 0}) {
      // The limit is set before the draw that samples both ways, so each row is held against
      // single samples taken under the same limit.
      SetD3D11RasterSimdLimit(level);
      D3D11_SAMPLER_DESC d;
      d.AddressU = d.AddressV = m;
      // While u and v wrap, w clamps, so this pass mixes two modes between the axes.
      d.AddressW = m == D3D11_TEXTURE_ADDRESS_WRAP ? D3D11_TEXTURE_ADDRESS_CLAMP : m;
      // The border colour is not all zero, so that border texels show in the floats.
      d.BorderColor[0] = 0.25f, d.BorderColor[3] = 1;
      Run(true, d);
      ExpectRowEqualsSingle("address mode " + std::to_string(m) + ", level " + std::to_string(level));
    }
}

}  // namespace
