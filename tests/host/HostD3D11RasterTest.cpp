#include "host/d3d11/HostD3D11Raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "host/d3d11/HostD3D11Kernels.h"
#include "host/d3d11/HostD3D11SpanVector.h"
#include "host/d3d11/HostD3D11TapRows.h"

namespace {

// Positions are given in clip space; the kernels pass them on.
void PassVertex(const D3D11VertexData* in, D3D11VertexData* out, UINT n, const D3D11KernelConstants&) {
  for (UINT i = 0; i < n; ++i) out[i] = in[i];
}
void ColorPixel(const D3D11PixelSpan& s) { std::memcpy(s.Out0, s.Color, 16 * s.Count); }
void TexturePixel(const D3D11PixelSpan& s) { std::memcpy(s.Out0, s.Textures[0], 16 * s.Count); }
// The pixel's position as a colour: x and y in 64ths, depth, w in quarters.
void PositionPixel(const D3D11PixelSpan& s) {
  for (UINT i = 0; i < s.Count; ++i) {
    const float* p = s.Position + 4 * i;
    float* o = s.Out0 + 4 * i;
    o[0] = p[0] / 64, o[1] = p[1] / 64, o[2] = p[2], o[3] = p[3] / 4;
  }
}
void SecondTexturePixel(const D3D11PixelSpan& s) { std::memcpy(s.Out0, s.Textures[1], 16 * s.Count); }
void ModulatePixel(const D3D11PixelSpan& s) {
  for (UINT i = 0; i < 4 * s.Count; ++i) s.Out0[i] = s.Textures[0][i] * s.Color[i];
}
void TwoOutputPixel(const D3D11PixelSpan& s) {
  for (UINT i = 0; i < s.Count; ++i) {
    const float a[4] = {1, 0, 0, 1}, b[4] = {0, 0, 1, 1};
    std::memcpy(s.Out0 + 4 * i, a, 16);
    std::memcpy(s.Out1 + 4 * i, b, 16);
  }
}

// Samples texture slot 0 at the probe's coordinates for every pixel.
float ProbeU = 0, ProbeV = 0;
void SampleProbePixel(const D3D11PixelSpan& s) {
  for (UINT i = 0; i < s.Count; ++i) s.Sample(s.SampleContext, 0, ProbeU, ProbeV, s.Out0 + 4 * i);
}

// A colour formula with the roundings that matter: sums of products, a
// result past 1 and below 0 (clamped by the target), alpha of its own.
struct TMixPixel {
  template <class V>
  static D3D11_SPAN_INLINE void Apply(const V& r, const V& g, const V& b, const V& a, V& oR, V& oG, V& oB, V& oA) {
    const V y = 0.299f * r + 0.587f * g + 0.114f * b;
    oR = y * 0.8588f + 0.0627f;
    oG = (b - y) * 1.7f + 0.5f;
    oB = (r - y) * 0.557784f - 0.1f;
    oA = a * 0.75f + 0.1f;
  }
};
void MixPixel(const D3D11PixelSpan& s) { D3D11ColourPixels<TMixPixel>(s.Textures[0], s.Out0, s.Count, s.Simd); }

void RegisterTestKernels() {
  static bool done = [] {
    D3D11RegisterKernel({"raster.vs", D3D11ShaderStage::Vertex, PassVertex, nullptr, 0, 1});
    D3D11RegisterKernel({"raster.color", D3D11ShaderStage::Pixel, nullptr, ColorPixel, 0, 1});
    D3D11RegisterKernel({"raster.texture", D3D11ShaderStage::Pixel, nullptr, TexturePixel, 1, 1});
    D3D11RegisterKernel({"raster.modulate", D3D11ShaderStage::Pixel, nullptr, ModulatePixel, 1, 1});
    D3D11RegisterKernel({"raster.position", D3D11ShaderStage::Pixel, nullptr, PositionPixel, 0, 1});
    D3D11RegisterKernel({"raster.second", D3D11ShaderStage::Pixel, nullptr, SecondTexturePixel, 2, 1});
    D3D11RegisterKernel({"raster.two", D3D11ShaderStage::Pixel, nullptr, TwoOutputPixel, 0, 2});
    D3D11RegisterKernel({"raster.probe", D3D11ShaderStage::Pixel, nullptr, SampleProbePixel, 1, 1});
    // The same kernels declaring the inputs they read: the vector paths
    // leave the others out.
    auto reads = [](const char* name, D3D11PixelKernelFunc f, UINT slots, uint8_t r) {
      D3D11Kernel k{name, D3D11ShaderStage::Pixel, nullptr, f, slots, 1};
      k.Reads = r;
      D3D11RegisterKernel(k);
    };
    reads("raster.modulate.reads", ModulatePixel, 1, D3D11ReadsColor);
    reads("raster.texture.reads", TexturePixel, 1, 0);
    reads("raster.position.reads", PositionPixel, 0, D3D11ReadsPosition);
    reads("raster.color.reads", ColorPixel, 0, D3D11ReadsColor);
    reads("raster.mix", MixPixel, 1, 0);
    D3D11Kernel bytes{"raster.mix.bytes", D3D11ShaderStage::Pixel, nullptr, MixPixel, 1, 1};
    bytes.Reads = 0;
    bytes.BytePixels = D3D11ColourBytes<TMixPixel>;
    D3D11RegisterKernel(bytes);
    D3D11Kernel white{"raster.modulate.white", D3D11ShaderStage::Pixel, nullptr, ModulatePixel, 1, 1};
    white.Reads = D3D11ReadsColor;
    white.SampleAtWhite = true;
    D3D11RegisterKernel(white);
    return true;
  }();
  (void)done;
}

struct TV {
  float P[4];
  float T[4];
  float C[4];
};

// A pixel-space helper: (x, y) of a w x h target to clip space.
TV At(float x, float y, float w, float h, const float c[4] = nullptr, float u = 0, float v = 0) {
  TV r{{2 * x / w - 1, 1 - 2 * y / h, 0, 1}, {u, v, 0, 0}, {1, 1, 1, 1}};
  if (c) std::memcpy(r.C, c, 16);
  return r;
}

struct TRig {
  TComPtr<ID3D11Device> Device;
  TComPtr<ID3D11DeviceContext> Context;
  TComPtr<IDXGISwapChain> Chain;

  TRig() {
    InstallD3D11Rasterizer();
    RegisterTestKernels();
    DXGI_SWAP_CHAIN_DESC d;
    d.BufferDesc.Width = 16;
    d.BufferDesc.Height = 16;
    d.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    d.BufferCount = 1;
    d.OutputWindow = 1;
    d.Windowed = 1;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_10_0};
    D3D_FEATURE_LEVEL got{};
    EXPECT_EQ(S_OK, D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 1,
                                                  D3D11_SDK_VERSION, &d, Chain.ReleaseAndGetAddressOf(),
                                                  Device.ReleaseAndGetAddressOf(), &got,
                                                  Context.ReleaseAndGetAddressOf()));
    const std::string vs = D3D11KernelBytecode("raster.vs");
    const D3D11_INPUT_ELEMENT_DESC e[3] = {{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0},
                                           {"TEXCOORD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16},
                                           {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 32}};
    TComPtr<ID3D11InputLayout> layout;
    EXPECT_EQ(S_OK, Device->CreateInputLayout(e, 3, vs.data(), vs.size(), layout.ReleaseAndGetAddressOf()));
    Context->IASetInputLayout(layout.Get());
    TComPtr<ID3D11VertexShader> v;
    EXPECT_EQ(S_OK, Device->CreateVertexShader(vs.data(), vs.size(), nullptr, v.ReleaseAndGetAddressOf()));
    Context->VSSetShader(v.Get(), nullptr, 0);
    D3D11_RASTERIZER_DESC rd;
    rd.CullMode = D3D11_CULL_NONE;
    TComPtr<ID3D11RasterizerState> rs;
    Device->CreateRasterizerState(&rd, rs.ReleaseAndGetAddressOf());
    Context->RSSetState(rs.Get());
    Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    Pixel("raster.color");
  }

  void Pixel(const char* name) {
    const std::string ps = D3D11KernelBytecode(name);
    TComPtr<ID3D11PixelShader> p;
    ASSERT_EQ(S_OK, Device->CreatePixelShader(ps.data(), ps.size(), nullptr, p.ReleaseAndGetAddressOf()));
    Context->PSSetShader(p.Get(), nullptr, 0);
  }

  struct TTarget {
    TComPtr<ID3D11Texture2D> Texture;
    TComPtr<ID3D11RenderTargetView> View;
  };
  TTarget Target(UINT w, UINT h, DXGI_FORMAT f = DXGI_FORMAT_B8G8R8A8_UNORM) {
    TTarget t;
    D3D11_TEXTURE2D_DESC d;
    d.Width = w, d.Height = h, d.MipLevels = 1, d.Format = f;
    d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    EXPECT_EQ(S_OK, Device->CreateTexture2D(&d, nullptr, t.Texture.ReleaseAndGetAddressOf()));
    EXPECT_EQ(S_OK, Device->CreateRenderTargetView(t.Texture.Get(), nullptr, t.View.ReleaseAndGetAddressOf()));
    return t;
  }
  void Bind(const TTarget& t, const TTarget* second = nullptr) {
    ID3D11RenderTargetView* v[2] = {t.View.Get(), second ? second->View.Get() : nullptr};
    Context->OMSetRenderTargets(second ? 2 : 1, v, nullptr);
    const D3D11TexelStore* s = t.Texture->Stores[0];
    Viewport(0, 0, static_cast<float>(s->Width), static_cast<float>(s->Height));
  }
  void Viewport(float x, float y, float w, float h) {
    D3D11_VIEWPORT vp{x, y, w, h, 0, 1};
    Context->RSSetViewports(1, &vp);
  }
  void Blend(D3D11_BLEND src, D3D11_BLEND dst, D3D11_BLEND srcA, D3D11_BLEND dstA) {
    D3D11_BLEND_DESC d;
    for (auto& r : d.RenderTarget) r.BlendEnable = 1, r.SrcBlend = src, r.DestBlend = dst, r.SrcBlendAlpha = srcA,
                                   r.DestBlendAlpha = dstA;
    TComPtr<ID3D11BlendState> b;
    Device->CreateBlendState(&d, b.ReleaseAndGetAddressOf());
    const float f[4] = {0, 0, 0, 0};
    Context->OMSetBlendState(b.Get(), f, 0xFFFFFFFFu);
  }
  void Draw(const std::vector<TV>& v, std::vector<uint16_t> idx = {}) {
    if (idx.empty())
      for (size_t i = 0; i < v.size(); ++i) idx.push_back(static_cast<uint16_t>(i));
    D3D11_BUFFER_DESC bd;
    bd.ByteWidth = static_cast<UINT>(v.size() * sizeof(TV));
    bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    D3D11_SUBRESOURCE_DATA data{v.data(), 0, 0};
    TComPtr<ID3D11Buffer> vb, ib;
    ASSERT_EQ(S_OK, Device->CreateBuffer(&bd, &data, vb.ReleaseAndGetAddressOf()));
    bd.ByteWidth = static_cast<UINT>(idx.size() * 2);
    bd.BindFlags = D3D11_BIND_INDEX_BUFFER;
    data.pSysMem = idx.data();
    ASSERT_EQ(S_OK, Device->CreateBuffer(&bd, &data, ib.ReleaseAndGetAddressOf()));
    ID3D11Buffer* b = vb.Get();
    const UINT stride = sizeof(TV), offset = 0;
    Context->IASetVertexBuffers(0, 1, &b, &stride, &offset);
    Context->IASetIndexBuffer(ib.Get(), DXGI_FORMAT_R16_UINT, 0);
    Context->DrawIndexed(static_cast<UINT>(idx.size()), 0, 0);
  }
  // A quad covering pixels (l, t) - (r, b) of a w x h target.
  void Quad(float l, float t, float r, float b, float w, float h, const float c[4], float u0 = 0, float v0 = 0,
            float u1 = 1, float v1 = 1) {
    Draw({At(l, t, w, h, c, u0, v0), At(r, t, w, h, c, u1, v0), At(l, b, w, h, c, u0, v1), At(r, t, w, h, c, u1, v0),
          At(r, b, w, h, c, u1, v1), At(l, b, w, h, c, u0, v1)});
  }
  const uint8_t* Pixel(const TTarget& t, UINT x, UINT y) { return t.Texture->Stores[0]->PixelAt(x, y, 0); }
  std::vector<uint8_t> Bytes(const TTarget& t) {
    D3D11TexelStore* s = t.Texture->Stores[0];
    std::vector<uint8_t> r;
    for (UINT y = 0; y < s->Height; ++y)
      for (UINT x = 0; x < s->Width; ++x) {
        const uint8_t* p = s->PixelAt(x, y, 0);
        r.insert(r.end(), p, p + s->BytesPerPixel);
      }
    return r;
  }
  void Clear(const TTarget& t, float r, float g, float b, float a) {
    const float c[4] = {r, g, b, a};
    Context->ClearRenderTargetView(t.View.Get(), c);
  }
};

TEST(HostD3D11Raster, TrianglesSharingAnEdgeCoverEachPixelOnce) {
  TRig rig;
  auto t = rig.Target(37, 23);
  rig.Bind(t);
  rig.Clear(t, 0, 0, 0, 1);
  rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
  const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  // A slanted diagonal, so that many centres lie near it.
  rig.Draw({At(0, 0, 37, 23, half), At(37, 0, 37, 23, half), At(0, 23, 37, 23, half), At(37, 0, 37, 23, half),
            At(37, 23, 37, 23, half), At(0, 23, 37, 23, half)});
  for (UINT y = 0; y < 23; ++y)
    for (UINT x = 0; x < 37; ++x) {
      const uint8_t* p = rig.Pixel(t, x, y);
      ASSERT_EQ(128, p[0]) << x << "," << y;
      ASSERT_EQ(128, p[2]) << x << "," << y;
      ASSERT_EQ(255, p[3]) << x << "," << y;
    }
}

TEST(HostD3D11Raster, OneWorkerAndAllWorkersGiveTheSameBytes) {
  TRig rig;
  std::vector<uint8_t> results[2];
  for (int run = 0; run < 2; ++run) {
    SetD3D11RasterThreads(run == 0 ? 1 : 0);
    ResetD3D11RasterStatistics();
    auto t = rig.Target(300, 260);
    rig.Bind(t);
    rig.Clear(t, 0.2f, 0.1f, 0.7f, 1);
    rig.Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
    const float a[4] = {1, 0.3f, 0.1f, 0.6f}, b[4] = {0.1f, 0.9f, 0.4f, 0.3f};
    // Perspective: the far corners have a larger w.
    TV v0 = At(10, 5, 300, 260, a), v1 = At(290, 30, 300, 260, b), v2 = At(40, 250, 300, 260, b);
    for (float& f : v1.P) f *= 3;
    rig.Draw({v0, v1, v2});
    rig.Quad(20, 20, 280, 240, 300, 260, b);
    results[run] = rig.Bytes(t);
    if (run == 1) {
      EXPECT_GT(GetD3D11RasterStatistics().ParallelDraws, 0);
    }
  }
  SetD3D11RasterThreads(0);
  EXPECT_EQ(results[0], results[1]);
}

// Parallel runs of the device's workers: every index once, whatever the
// thread limit; a run from inside a job (or beside another run) does its
// jobs on its own thread instead of waiting for the workers.
TEST(HostD3D11Raster, ParallelRunsDoEveryJobOnce) {
  struct TCase {
    const char* Name;
    UINT Threads;
    int Count;
  };
  const TCase cases[] = {
      {"none", 0, 0},
      {"one job", 0, 1},
      {"all workers", 0, 500},
      {"calling thread only", 1, 300},
      {"three threads", 3, 97},
      // Fewer jobs than threads: some threads' shares are empty.
      {"two jobs", 0, 2},
      {"fewer jobs than workers", 0, 5},
      {"jobs not a multiple of the threads", 4, 23},
  };
  for (const TCase& c : cases) {
    SetD3D11RasterThreads(c.Threads);
    std::vector<std::atomic<int>> runs(static_cast<size_t>(c.Count));
    std::atomic<int> elsewhere{0};
    const std::thread::id caller = std::this_thread::get_id();
    D3D11RunParallel(c.Count, [&](int i) {
      runs[static_cast<size_t>(i)]++;
      if (std::this_thread::get_id() != caller) elsewhere++;
    });
    for (int i = 0; i < c.Count; ++i) EXPECT_EQ(1, runs[static_cast<size_t>(i)].load()) << c.Name << ", job " << i;
    if (c.Threads == 1) {
      EXPECT_EQ(0, elsewhere.load()) << c.Name;
    }
  }
  SetD3D11RasterThreads(0);

  // Nested: each outer job runs an inner run of its own.
  std::vector<std::atomic<int>> inner(64 * 8);
  std::vector<std::thread::id> outerThread(64);
  std::atomic<int> foreignInner{0};
  D3D11RunParallel(64, [&](int i) {
    outerThread[static_cast<size_t>(i)] = std::this_thread::get_id();
    D3D11RunParallel(8, [&](int j) {
      inner[static_cast<size_t>(i * 8 + j)]++;
      if (std::this_thread::get_id() != outerThread[static_cast<size_t>(i)]) foreignInner++;
    });
  });
  for (size_t k = 0; k < inner.size(); ++k) EXPECT_EQ(1, inner[k].load()) << "nested job " << k;
  EXPECT_EQ(0, foreignInner.load());

  // Two threads starting runs at the same time: both complete.
  std::vector<std::atomic<int>> a(400), b(400);
  std::thread other([&] {
    for (int r = 0; r < 20; ++r) D3D11RunParallel(20, [&](int i) { b[static_cast<size_t>(r * 20 + i)]++; });
  });
  for (int r = 0; r < 20; ++r) D3D11RunParallel(20, [&](int i) { a[static_cast<size_t>(r * 20 + i)]++; });
  other.join();
  for (size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(1, a[k].load()) << k;
    EXPECT_EQ(1, b[k].load()) << k;
  }
}

// Bands handed over between threads: a thread held up in a band leaves the
// rest of its share to the others (its back half, or the whole share of a
// worker that has not joined yet), and those may be handed on again; every
// band still runs exactly once, and the run ends only when all are done.
TEST(HostD3D11Raster, ParallelRunsHandOverTheBandsOfAHeldUpThread) {
  SetD3D11RasterThreads(0);
  const auto spin = [](std::chrono::microseconds t) {
    const auto until = std::chrono::steady_clock::now() + t;
    while (std::chrono::steady_clock::now() < until) {
    }
  };
  struct TCase {
    const char* Name;
    int Count;
    // Whether band i is held up (the caller's first band, a band in every
    // share, every band on the first thread that takes one...).
    std::function<bool(int)> Slow;
  };
  const TCase cases[] = {
      {"the caller's first band", 240, [](int i) { return i == 0; }},
      {"one band in every eight", 240, [](int i) { return i % 8 == 3; }},
      {"the last bands", 97, [](int i) { return i >= 90; }},
      {"every band", 64, [](int) { return true; }},
  };
  for (const TCase& c : cases) {
    for (int round = 0; round < 10; ++round) {
      std::vector<std::atomic<int>> runs(static_cast<size_t>(c.Count));
      D3D11RunParallel(c.Count, [&](int i) {
        runs[static_cast<size_t>(i)]++;
        spin(std::chrono::microseconds(c.Slow(i) ? 2000 : 20));
      });
      for (int i = 0; i < c.Count; ++i)
        ASSERT_EQ(1, runs[static_cast<size_t>(i)].load()) << c.Name << ", round " << round << ", band " << i;
    }
  }

  // Many short runs back to back: workers go to sleep and are woken again
  // while the caller spins or sleeps for the last bands; none of those
  // wakes may be lost (a lost one would hang the run).
  for (int r = 0; r < 3000; ++r) {
    const int n = 16 + r % 17;
    std::atomic<int> sum{0};
    D3D11RunParallel(n, [&](int i) {
      sum += i + 1;
      if (r % 100 == 0) spin(std::chrono::microseconds(200));
    });
    ASSERT_EQ(n * (n + 1) / 2, sum.load()) << "run " << r;
  }
}

TEST(HostD3D11Raster, BlendModesRoundToTheTargetFormat) {
  // Source (255, 0, 0, 102) over (0, 0, 255, 255).
  struct TCase {
    D3D11_BLEND Src, Dst, SrcA, DstA;
    uint8_t R, G, B, A;
  } cases[] = {
      {D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, 102, 0, 153, 255},
      {D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, 255, 0, 153, 255},
      {D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, 255, 0, 0, 102},
      // Not one of the three modes: the general path.
      {D3D11_BLEND_DEST_COLOR, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, 0, 0, 255, 255},
  };
  TRig rig;
  const float src[4] = {1, 0, 0, 102 / 255.0f};
  for (const TCase& c : cases) {
    for (DXGI_FORMAT f : {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM}) {
      auto t = rig.Target(4, 4, f);
      rig.Bind(t);
      rig.Clear(t, 0, 0, 1, 1);
      rig.Blend(c.Src, c.Dst, c.SrcA, c.DstA);
      rig.Quad(0, 0, 4, 4, 4, 4, src);
      const uint8_t* p = rig.Pixel(t, 1, 2);
      if (f == DXGI_FORMAT_B8G8R8A8_UNORM) {
        EXPECT_EQ(c.R, p[2]);
        EXPECT_EQ(c.G, p[1]);
        EXPECT_EQ(c.B, p[0]);
        EXPECT_EQ(c.A, p[3]);
      } else {
        uint16_t v[4];
        std::memcpy(v, p, 8);
        EXPECT_NEAR(c.R * 257, v[0], 257 / 2 + 1);
        EXPECT_NEAR(c.G * 257, v[1], 257 / 2 + 1);
        EXPECT_NEAR(c.B * 257, v[2], 257 / 2 + 1);
        EXPECT_NEAR(c.A * 257, v[3], 257 / 2 + 1);
      }
    }
  }
}

TEST(HostD3D11Raster, ViewportOutsideTheTargetDrawsOnlyInside) {
  TRig rig;
  auto t = rig.Target(40, 30);
  rig.Bind(t);
  rig.Clear(t, 0, 0, 0, 0);
  rig.Viewport(-100, -50, 200, 100);
  const float white[4] = {1, 1, 1, 1};
  // The whole viewport: pixels (-100, -50) to (100, 50), of which the target
  // holds its own 40 x 30.
  rig.Quad(0, 0, 200, 100, 200, 100, white);
  EXPECT_EQ(255, rig.Pixel(t, 0, 0)[0]);
  EXPECT_EQ(255, rig.Pixel(t, 39, 29)[3]);
  // The viewport's corner maps to (-100, -50): nothing shifted into view.
  rig.Clear(t, 0, 0, 0, 0);
  rig.Quad(100, 50, 120, 60, 200, 100, white);
  EXPECT_EQ(255, rig.Pixel(t, 0, 0)[0]);
  EXPECT_EQ(255, rig.Pixel(t, 19, 9)[0]);
  EXPECT_EQ(0, rig.Pixel(t, 20, 9)[0]);
  EXPECT_EQ(0, rig.Pixel(t, 19, 10)[0]);
}

TEST(HostD3D11Raster, TwoOutputKernelFillsBothTargets) {
  TRig rig;
  auto a = rig.Target(8, 8), b = rig.Target(8, 8);
  rig.Bind(a, &b);
  rig.Pixel("raster.two");
  const float white[4] = {1, 1, 1, 1};
  rig.Quad(0, 0, 8, 8, 8, 8, white);
  EXPECT_EQ(255, rig.Pixel(a, 3, 3)[2]);  // red
  EXPECT_EQ(0, rig.Pixel(a, 3, 3)[0]);
  EXPECT_EQ(255, rig.Pixel(b, 3, 3)[0]);  // blue
  EXPECT_EQ(0, rig.Pixel(b, 3, 3)[2]);
}

TEST(HostD3D11Raster, ReplacingDrawOverACopiedTargetLeavesTheCopyAndTheRest) {
  TRig rig;
  auto t = rig.Target(48, 32);
  rig.Bind(t);
  rig.Pixel("raster.color");
  rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
  rig.Clear(t, 0, 0, 1, 1);
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 0.5f}, grey[4] = {0.5f, 0.5f, 0.5f, 1};
  rig.Quad(4, 4, 20, 12, 48, 32, red);
  // The copy shares the target's memory (as a read-back texture does).
  auto copy = rig.Target(48, 32);
  rig.Context->CopyResource(copy.Texture.Get(), t.Texture.Get());
  const std::vector<uint8_t> copied = rig.Bytes(copy);
  // Replaces every pixel in memory: the target starts again from its clear
  // value, the copy keeps what it had.
  rig.Quad(0, 0, 24, 16, 48, 32, green);
  EXPECT_EQ(copied, rig.Bytes(copy));
  const uint8_t greenPx[4] = {0, 255, 0, 128}, bluePx[4] = {255, 0, 0, 255};
  EXPECT_EQ(0, std::memcmp(greenPx, rig.Pixel(t, 10, 8), 4));
  EXPECT_EQ(0, std::memcmp(greenPx, rig.Pixel(t, 23, 15), 4));
  EXPECT_EQ(0, std::memcmp(bluePx, rig.Pixel(t, 24, 8), 4));
  EXPECT_EQ(0, std::memcmp(bluePx, rig.Pixel(t, 10, 16), 4));
  // A replacing draw that leaves pixels in memory outside it keeps them.
  rig.Context->CopyResource(copy.Texture.Get(), t.Texture.Get());
  rig.Quad(2, 2, 8, 8, 48, 32, grey);
  EXPECT_EQ(0, std::memcmp(greenPx, rig.Pixel(t, 10, 8), 4));
  EXPECT_EQ(128, rig.Pixel(t, 5, 5)[1]);
  EXPECT_EQ(0, std::memcmp(greenPx, rig.Pixel(copy, 5, 5), 4));
  // Blending reads what the target holds: no restart.
  rig.Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
  rig.Context->CopyResource(copy.Texture.Get(), t.Texture.Get());
  rig.Quad(0, 0, 48, 32, 48, 32, green);
  EXPECT_EQ(64, rig.Pixel(t, 5, 5)[2]);  // grey 128 under half green: 128 * 0.5
  EXPECT_EQ(0, std::memcmp(greenPx, rig.Pixel(copy, 10, 8), 4));
}

// A background: one flat colour over a cleared target, partly in memory or
// not at all, over the whole target, part of it (a frame in a larger render
// target) or a triangle. A kernel that reads only the colour makes a flat
// draw, whose pixels at the clear value are filled with bytes worked out
// once; over a target with nothing in memory a covering one is a clear of
// the whole target, or a fill put off until the pixels are used, which a
// draw writing every one of them lets go. The same kernel declaring every
// input shades each pixel. Both must give the same bytes, over cleared
// pixels and over pixels in memory alike, and the draws after them (one
// blending over the fill, one replacing it and more) must find the same
// pixels.
TEST(HostD3D11Raster, FlatFillsWriteWhatShadedPixelsWrite) {
  struct TCase {
    const char* Name;
    D3D11_BLEND Src, Dst, SrcA, DstA;
  };
  const TCase cases[] = {
      {"straight", D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA},
      {"premultiplied", D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA},
      {"replace", D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO},
      {"general", D3D11_BLEND_DEST_COLOR, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO},
  };
  enum TShape { shWhole, shPart, shTriangle };
  const char* const shapes[] = {"the whole target", "part of it", "a triangle"};
  TRig rig;
  const float clear[4] = {0.2f, 0.4f, 0.6f, 1}, fill[4] = {0.9f, 0.3f, 0.1f, 0.35f}, mark[4] = {0.1f, 0.8f, 0.5f, 0.6f};
  const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 0.5f};
  const int before = SetD3D11RasterSimdLimit(2);
  for (const TCase& c : cases)
    for (int simd = 0; simd <= 2; ++simd)
      for (TShape shape : {shWhole, shPart, shTriangle})
        for (bool marked : {true, false})
          for (bool replaced : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + " at vector level " + std::to_string(simd) + " over " + shapes[shape] +
                         (marked ? ", over pixels in memory" : "") + (replaced ? ", replaced" : ", blended over"));
            SetD3D11RasterSimdLimit(simd);
            std::vector<uint8_t> bytes[2];
            for (int flat = 0; flat < 2; ++flat) {
              // 40 wide: more than a span, not a whole number of them.
              auto t = rig.Target(40, 24);
              rig.Bind(t);
              rig.Clear(t, clear[0], clear[1], clear[2], clear[3]);
              if (marked) {
                // Pixels in memory under part of the fill.
                rig.Pixel("raster.color");
                rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
                rig.Quad(5, 3, 21, 9, 40, 24, mark);
              }
              rig.Pixel(flat ? "raster.color.reads" : "raster.color");
              rig.Blend(c.Src, c.Dst, c.SrcA, c.DstA);
              if (shape == shWhole)
                rig.Quad(0, 0, 40, 24, 40, 24, fill);
              else if (shape == shPart)
                rig.Quad(0, 0, 30, 20, 40, 24, fill);
              else
                rig.Draw({At(0, 0, 40, 24, fill), At(40, 2, 40, 24, fill), At(3, 24, 40, 24, fill)});
              // With nothing in memory under it (or replacing what is), the
              // covering fill writes no pixel yet.
              const bool replace = c.Src == D3D11_BLEND_ONE && c.Dst == D3D11_BLEND_ZERO;
              if (flat && shape != shTriangle && (!marked || replace)) {
                D3D11TexelStore* s = t.Texture->Stores[0];
                EXPECT_EQ(shape == shPart, s->HasDeferredFill());
                if (shape == shWhole) {
                  EXPECT_TRUE(s->Used().IsEmpty());
                }
              }
              if (replaced) {
                // Every pixel of the fill and more, in colours of their own.
                rig.Pixel("raster.color");
                rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
                rig.Draw({At(0, 0, 40, 24, red), At(32, 0, 40, 24, blue), At(0, 22, 40, 24, blue),
                          At(32, 0, 40, 24, blue), At(32, 22, 40, 24, red), At(0, 22, 40, 24, blue)});
              } else {
                // A translucent draw blends over what the fill wrote.
                rig.Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE,
                          D3D11_BLEND_INV_SRC_ALPHA);
                rig.Quad(7, 5, 30, 20, 40, 24, mark);
              }
              bytes[flat] = rig.Bytes(t);
            }
            EXPECT_EQ(bytes[0], bytes[1]);
          }
  SetD3D11RasterSimdLimit(before);
}

TEST(HostD3D11Raster, CoveringDrawOnAClearedTargetSkipsTheFill) {
  TRig rig;
  auto t = rig.Target(64, 64);
  rig.Bind(t);
  rig.Clear(t, 0, 0, 1, 1);
  rig.Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
  ResetD3D11RasterStatistics();
  const float red[4] = {1, 0, 0, 0.4f};
  rig.Quad(8, 8, 40, 24, 64, 64, red);
  EXPECT_EQ(32 * 16, GetD3D11RasterStatistics().SkippedFills);
  // Blended against the clear colour, which was never written.
  EXPECT_EQ(102, rig.Pixel(t, 8, 8)[2]);
  EXPECT_EQ(153, rig.Pixel(t, 39, 23)[0]);
  EXPECT_EQ(255, rig.Pixel(t, 40, 23)[0]);  // outside: the clear colour
  // A second, overlapping draw blends over what the first wrote.
  rig.Quad(0, 0, 16, 16, 64, 64, red);
  const uint8_t* p = rig.Pixel(t, 10, 10);
  EXPECT_EQ(163, p[2]);  // 102 * 0.6 + 255 * 0.4
  EXPECT_EQ(92, p[0]);   // 153 * 0.6
  EXPECT_EQ(102, rig.Pixel(t, 2, 2)[2]);
  EXPECT_EQ(153, rig.Pixel(t, 2, 2)[0]);
}

TEST(HostD3D11Raster, NearPlaneClipsAndBadIndicesDrawNothing) {
  TRig rig;
  auto t = rig.Target(16, 16);
  rig.Bind(t);
  rig.Clear(t, 0, 0, 0, 0);
  const float white[4] = {1, 1, 1, 1};
  // One vertex behind the viewer (z < 0, w < 0): the clipped part is drawn.
  TV a = At(0, 0, 16, 16, white), b = At(16, 0, 16, 16, white), c = At(8, 16, 16, 16, white);
  c.P[2] = -1;
  c.P[3] = -0.5f;
  a.P[2] = b.P[2] = 0.5f;
  rig.Draw({a, b, c});
  EXPECT_EQ(255, rig.Pixel(t, 8, 0)[0]);
  // Indices past the vertex buffer: nothing, no crash.
  rig.Clear(t, 0, 0, 0, 0);
  rig.Draw({At(0, 0, 16, 16, white), At(16, 0, 16, 16, white), At(0, 16, 16, 16, white)}, {0, 1, 7});
  EXPECT_EQ(0, rig.Pixel(t, 1, 1)[0]);
  // A triangle entirely behind the viewer.
  for (TV* v : {&a, &b, &c}) v->P[3] = -1;
  rig.Draw({a, b, c});
  EXPECT_EQ(0, rig.Pixel(t, 8, 2)[0]);
}

struct TTex {
  TComPtr<ID3D11Texture2D> Texture;
  TComPtr<ID3D11ShaderResourceView> View;
};
TTex MakeTexture(TRig& rig, UINT w, UINT h, UINT levels, const std::function<uint32_t(UINT, UINT, UINT)>& texel) {
  TTex t;
  D3D11_TEXTURE2D_DESC d;
  d.Width = w, d.Height = h, d.MipLevels = levels, d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  EXPECT_EQ(S_OK, rig.Device->CreateTexture2D(&d, nullptr, t.Texture.ReleaseAndGetAddressOf()));
  for (UINT l = 0; l < t.Texture->Stores.size(); ++l) {
    const UINT lw = std::max(1u, w >> l), lh = std::max(1u, h >> l);
    std::vector<uint32_t> px(static_cast<size_t>(lw) * lh);
    for (UINT y = 0; y < lh; ++y)
      for (UINT x = 0; x < lw; ++x) px[y * lw + x] = texel(l, x, y);
    rig.Context->UpdateSubresource(t.Texture.Get(), l, nullptr, px.data(), 4 * lw, 0);
  }
  EXPECT_EQ(S_OK, rig.Device->CreateShaderResourceView(t.Texture.Get(), nullptr, t.View.ReleaseAndGetAddressOf()));
  return t;
}
// A single-channel 8-bit texture (a plane of a video frame).
TTex MakePlane(TRig& rig, UINT w, UINT h, const std::function<uint8_t(UINT, UINT)>& texel) {
  TTex t;
  D3D11_TEXTURE2D_DESC d;
  d.Width = w, d.Height = h, d.MipLevels = 1, d.Format = DXGI_FORMAT_R8_UNORM;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  EXPECT_EQ(S_OK, rig.Device->CreateTexture2D(&d, nullptr, t.Texture.ReleaseAndGetAddressOf()));
  std::vector<uint8_t> px(static_cast<size_t>(w) * h);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) px[y * w + x] = texel(x, y);
  rig.Context->UpdateSubresource(t.Texture.Get(), 0, nullptr, px.data(), w, 0);
  EXPECT_EQ(S_OK, rig.Device->CreateShaderResourceView(t.Texture.Get(), nullptr, t.View.ReleaseAndGetAddressOf()));
  return t;
}
void BindTexture(TRig& rig, const TTex& t, D3D11_FILTER filter, D3D11_TEXTURE_ADDRESS_MODE mode, UINT aniso = 1) {
  D3D11_SAMPLER_DESC d;
  d.Filter = filter;
  d.AddressU = d.AddressV = mode;
  d.MaxAnisotropy = aniso;
  TComPtr<ID3D11SamplerState> s;
  rig.Device->CreateSamplerState(&d, s.ReleaseAndGetAddressOf());
  ID3D11SamplerState* sp = s.Get();
  rig.Context->PSSetSamplers(0, 1, &sp);
  ID3D11ShaderResourceView* v = t.View.Get();
  rig.Context->PSSetShaderResources(0, 1, &v);
}

// The blends the rasteriser tells apart.
enum TBlendMode { kReplace, kPremul, kStraight };
void UseBlend(TRig& rig, TBlendMode m) {
  if (m == kReplace)
    rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
  else if (m == kPremul)
    rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
  else
    rig.Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
}

// A translucent grey quad replacing (l, t) - (r, b) of the bound w x h target.
void DrawGrey(TRig& rig, float l, float t, float r, float b, float w, float h) {
  const float grey[4] = {0.3f, 0.6f, 0.2f, 0.8f};
  rig.Pixel("raster.color");
  UseBlend(rig, kReplace);
  rig.Quad(l, t, r, b, w, h, grey);
}

// A 64 x 32 render target as a texture, with pixels in memory only where a
// quad was drawn (l, t to r, b); the rest is at the clear value, of alpha a.
TTex PartlyInMemory(TRig& rig, float a = 1, float l = 3, float t = 2, float r = 29, float b = 13) {
  auto src = rig.Target(64, 32);
  rig.Bind(src);
  rig.Clear(src, 0.1f, 0.2f, 0.3f, a);
  DrawGrey(rig, l, t, r, b, 64, 32);
  TTex tex;
  tex.Texture = src.Texture;
  EXPECT_EQ(S_OK, rig.Device->CreateShaderResourceView(tex.Texture.Get(), nullptr, tex.View.ReleaseAndGetAddressOf()));
  return tex;
}

// A pass of the texture through the kernel (point sampled unless the
// filter is given) into a cleared 40 x 20 target of the format, replacing
// it or blended over it; quad: the rectangle in target pixels, then its
// texture coordinates. The target's bytes.
std::vector<uint8_t> PassBytes(TRig& rig, const TTex& tex, DXGI_FORMAT format, const char* kernel, bool blended,
                               const float quad[8], D3D11_FILTER filter = D3D11_FILTER_MIN_MAG_MIP_POINT) {
  const float white[4] = {1, 1, 1, 1};
  auto t = rig.Target(40, 20, format);
  rig.Bind(t);
  rig.Clear(t, 0.25f, 0.5f, 0.75f, 1);
  rig.Pixel(kernel);
  if (blended)
    rig.Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
  else
    rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
  BindTexture(rig, tex, filter, D3D11_TEXTURE_ADDRESS_CLAMP);
  rig.Quad(quad[0], quad[1], quad[2], quad[3], 40, 20, white, quad[4], quad[5], quad[6], quad[7]);
  return rig.Bytes(t);
}

// Passes from a texture to a target texel for pixel (the output pass of
// the export reads its render target so, and a picture drawn 1:1 with the
// linear filter samples texel centres) take rows of texels as they are, and
// linearly filtered passes down to exactly half the size (the blur's copy
// to its working size) the sums of their blocks of four; every other
// mapping, and texels not in memory, take the general way. Each must give
// the plain code's floats (a float target shows any difference), point
// sampled and linearly filtered.
TEST(HostD3D11Raster, TexelForPixelPassesSampleWhatThePlainCodeSamples) {
  struct TCase {
    const char* Name;
    float L, T, R, B;      // the quad in target pixels (a 40 x 20 target)
    float U0, V0, U1, V1;  // its texture coordinates (a 64 x 32 texture)
    bool Partial;          // only part of the texture in memory
  };
  const float w = 64, h = 32;
  const TCase cases[] = {
      {"the image in the top left of a larger texture", 0, 0, 40, 20, 0, 0, 40 / w, 20 / h, false},
      {"moved by whole texels", 0, 0, 40, 20, 7 / w, 3 / h, 47 / w, 23 / h, false},
      {"a quad inside the target", 5, 2, 33, 17, 9 / w, 4 / h, 37 / w, 19 / h, false},
      {"moved by a quarter texel", 0, 0, 40, 20, 0.25f / w, 0, 40.25f / w, 20 / h, false},
      {"half a texel off: the centres fall on texel edges", 0, 0, 40, 20, 0.5f / w, 0.5f / h, 40.5f / w, 20.5f / h,
       false},
      {"stretched by one texel", 0, 0, 40, 20, 0, 0, 41 / w, 20 / h, false},
      {"mirrored", 0, 0, 40, 20, 40 / w, 0, 0, 20 / h, false},
      {"past the texture's edge", 0, 0, 40, 20, 50 / w, 0, 90 / w, 20 / h, false},
      {"the texture partly in memory", 0, 0, 40, 20, 0, 0, 40 / w, 20 / h, true},
      {"down to half the size", 0, 0, 32, 16, 0, 0, 1, 1, false},
      {"down to half the size, moved by whole texels, inside the target", 5, 2, 27, 15, 3 / w, 1 / h, 47 / w,
       27 / h, false},
      {"down to half the size, half a texel off: footprints on texel centres", 0, 0, 31, 15, 0.5f / w, 0.5f / h,
       62.5f / w, 30.5f / h, false},
      {"down to half the size, stretched by one texel", 0, 0, 32, 16, 0, 0, 65 / w, 1, false},
      {"down to half the size past the texture's edge", 0, 0, 40, 20, 0, 0, 80 / w, 40 / h, false},
      {"down to half the size, the texture partly in memory", 0, 0, 32, 16, 0, 0, 1, 1, true},
  };
  TRig rig;
  auto noise = [](UINT, UINT x, UINT y) { return (x * 7919u + y * 104729u) * 2654435761u; };
  const int before = SetD3D11RasterSimdLimit(2);
  for (const TCase& c : cases)
    for (const char* kernel : {"raster.texture.reads", "raster.texture"})
      for (const D3D11_FILTER filter : {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR}) {
        SCOPED_TRACE(std::string(c.Name) + ", " + kernel +
                     (filter == D3D11_FILTER_MIN_MAG_MIP_POINT ? ", point" : ", linear"));
        std::vector<uint8_t> bytes[3];
        for (int level = 0; level <= 2; ++level) {
          SetD3D11RasterSimdLimit(level);
          const TTex tex = c.Partial ? PartlyInMemory(rig) : MakeTexture(rig, 64, 32, 1, noise);
          const float quad[8] = {c.L, c.T, c.R, c.B, c.U0, c.V0, c.U1, c.V1};
          bytes[level] = PassBytes(rig, tex, DXGI_FORMAT_R32G32B32A32_FLOAT, kernel, false, quad, filter);
        }
        EXPECT_EQ(bytes[0], bytes[1]);
        EXPECT_EQ(bytes[0], bytes[2]);
      }
  SetD3D11RasterSimdLimit(before);
}

// A kernel with its own way over bytes writes, in a pass texel for pixel
// into an 8-bit target it replaces, the bytes the general way writes: at
// every length of span (the last pixels of a row fewer than eight), with
// texels not in memory, and where the mapping or the blend sends it the
// general way; point sampled and linearly filtered.
TEST(HostD3D11Raster, ByteKernelsWriteWhatTheGeneralWayWrites) {
  struct TCase {
    const char* Name;
    float L, T, R, B;      // the quad in target pixels (a 40 x 20 target)
    float U0, V0, U1, V1;  // its texture coordinates (a 64 x 32 texture)
    bool Partial, Blended;
  };
  const float w = 64, h = 32;
  const TCase cases[] = {
      {"the image in the top left of a larger texture", 0, 0, 40, 20, 0, 0, 40 / w, 20 / h, false, false},
      {"moved by whole texels, spans of odd length", 5, 2, 32, 17, 9 / w, 4 / h, 36 / w, 19 / h, false, false},
      {"spans shorter than eight", 1, 0, 6, 20, 3 / w, 0, 8 / w, 20 / h, false, false},
      {"the texture partly in memory", 0, 0, 40, 20, 0, 0, 40 / w, 20 / h, true, false},
      {"stretched by one texel: the general way", 0, 0, 40, 20, 0, 0, 41 / w, 20 / h, false, false},
      {"blended over the target: the general way", 0, 0, 40, 20, 0, 0, 40 / w, 20 / h, false, true},
  };
  TRig rig;
  auto noise = [](UINT, UINT x, UINT y) { return (x * 7919u + y * 104729u) * 2654435761u; };
  const int before = SetD3D11RasterSimdLimit(2);
  for (const TCase& c : cases)
    for (const D3D11_FILTER filter : {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR}) {
      SCOPED_TRACE(std::string(c.Name) + (filter == D3D11_FILTER_MIN_MAG_MIP_POINT ? ", point" : ", linear"));
      // Level 0 and 2 of the general kernel, then level 2 of the byte kernel.
      std::vector<uint8_t> bytes[3];
      for (int run = 0; run < 3; ++run) {
        SetD3D11RasterSimdLimit(run == 0 ? 0 : 2);
        const TTex tex = c.Partial ? PartlyInMemory(rig) : MakeTexture(rig, 64, 32, 1, noise);
        const float quad[8] = {c.L, c.T, c.R, c.B, c.U0, c.V0, c.U1, c.V1};
        bytes[run] = PassBytes(rig, tex, DXGI_FORMAT_B8G8R8A8_UNORM, run == 2 ? "raster.mix.bytes" : "raster.mix",
                               c.Blended, quad, filter);
      }
      EXPECT_EQ(bytes[0], bytes[1]);
      EXPECT_EQ(bytes[0], bytes[2]);
    }
  SetD3D11RasterSimdLimit(before);
}

// A modulating kernel drawn white texel for pixel copies the texels' bytes
// where that is what the blend gives (replacing; either blend over
// anything with opaque texels; premultiplied over pixels still at a zero
// clear value, translucent texels too) and takes the general way
// everywhere else: a colour other than white, translucent texels blended
// straight, or premultiplied over a clear value other than zero or over
// pixels already drawn, texels not in memory. Each must give the plain
// code's bytes.
TEST(HostD3D11Raster, WhiteModulatedTexelPassesWriteThePlainBytes) {
  // Translucent noise (alpha 0 and colour above alpha among it), opaque
  // noise, opaque noise with a translucent texel every 23 along a row.
  enum TTexels { kNoise, kOpaque, kMostlyOpaque };
  struct TCase {
    const char* Name;
    TBlendMode Blend;
    TTexels Texels;
    float Clear[4];
    float Colour[4];
    bool DrawnFirst;  // a quad drawn over part of the target before
    bool Partial;     // only part of the texture in memory
    float L, T, R, B;
  };
  const TCase cases[] = {
      {"replacing", kReplace, kNoise, {0.25f, 0.5f, 0.75f, 1}, {1, 1, 1, 1}, false, false, 0, 0, 40, 20},
      {"premultiplied over zero", kPremul, kNoise, {0, 0, 0, 0}, {1, 1, 1, 1}, false, false, 0, 0, 40, 20},
      {"premultiplied over zero, a quad inside", kPremul, kNoise, {0, 0, 0, 0}, {1, 1, 1, 1}, false, false, 5, 2, 33,
       17},
      {"premultiplied over a drawn part", kPremul, kNoise, {0, 0, 0, 0}, {1, 1, 1, 1}, true, false, 0, 0, 40, 20},
      {"premultiplied over a clear value other than zero", kPremul, kNoise, {0, 0, 0, 0.5f}, {1, 1, 1, 1}, false,
       false, 0, 0, 40, 20},
      {"straight over zero", kStraight, kNoise, {0, 0, 0, 0}, {1, 1, 1, 1}, false, false, 0, 0, 40, 20},
      {"straight, opaque, over a drawn part", kStraight, kOpaque, {0.25f, 0.5f, 0.75f, 1}, {1, 1, 1, 1}, true, false,
       0, 0, 40, 20},
      {"straight, mostly opaque, over a drawn part", kStraight, kMostlyOpaque, {0.25f, 0.5f, 0.75f, 1}, {1, 1, 1, 1},
       true, false, 0, 0, 40, 20},
      {"premultiplied, mostly opaque, over a drawn part", kPremul, kMostlyOpaque, {0.25f, 0.5f, 0.75f, 0.5f},
       {1, 1, 1, 1}, true, false, 3, 1, 37, 19},
      {"a colour other than white", kPremul, kNoise, {0, 0, 0, 0}, {1, 0.75f, 1, 0.9f}, false, false, 0, 0, 40, 20},
      {"opaque, a colour other than white", kStraight, kOpaque, {0, 0, 0, 0}, {1, 1, 0.5f, 1}, false, false, 0, 0, 40,
       20},
      {"the texture partly in memory", kPremul, kNoise, {0, 0, 0, 0}, {1, 1, 1, 1}, false, true, 0, 0, 40, 20},
  };
  TRig rig;
  const float w = 64, h = 32;
  const int before = SetD3D11RasterSimdLimit(2);
  for (const TCase& c : cases)
    for (const D3D11_FILTER filter : {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR}) {
      SCOPED_TRACE(std::string(c.Name) + (filter == D3D11_FILTER_MIN_MAG_MIP_POINT ? ", point" : ", linear"));
      auto texel = [&](UINT, UINT x, UINT y) {
        const uint32_t v = (x * 7919u + y * 104729u) * 2654435761u;
        if (c.Texels == kNoise || (c.Texels == kMostlyOpaque && (x + 5 * y) % 23 == 0)) return v;
        return v | 0xFF000000u;
      };
      std::vector<uint8_t> bytes[2];
      for (int run = 0; run < 2; ++run) {
        SetD3D11RasterSimdLimit(run == 0 ? 0 : 2);
        const TTex tex = c.Partial ? PartlyInMemory(rig, 0.5f) : MakeTexture(rig, 64, 32, 1, texel);
        auto t = rig.Target(40, 20);
        rig.Bind(t);
        rig.Clear(t, c.Clear[0], c.Clear[1], c.Clear[2], c.Clear[3]);
        if (c.DrawnFirst) DrawGrey(rig, 7, 3, 21, 11, 40, 20);
        rig.Pixel("raster.modulate.white");
        UseBlend(rig, c.Blend);
        BindTexture(rig, tex, filter, D3D11_TEXTURE_ADDRESS_CLAMP);
        // Texels (3, 1) on at pixel (0, 0).
        rig.Quad(c.L, c.T, c.R, c.B, 40, 20, c.Colour, (c.L + 3) / w, (c.T + 1) / h, (c.R + 3) / w, (c.B + 1) / h);
        bytes[run] = rig.Bytes(t);
      }
      EXPECT_EQ(bytes[0], bytes[1]);
    }
  SetD3D11RasterSimdLimit(before);
}

TEST(HostD3D11Raster, SamplingFiltersMipsAndAddressModes) {
  TRig rig;
  rig.Pixel("raster.texture");
  const float white[4] = {1, 1, 1, 1};
  // Point sampling 1:1 copies the texture.
  auto noise = [](UINT, UINT x, UINT y) { return 0xFF000000u | ((x * 37 + y * 101) * 2654435761u >> 8); };
  TTex n = MakeTexture(rig, 32, 16, 1, noise);
  auto t = rig.Target(32, 16);
  rig.Bind(t);
  BindTexture(rig, n, D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP);
  rig.Quad(0, 0, 32, 16, 32, 16, white);
  for (UINT y = 0; y < 16; ++y)
    for (UINT x = 0; x < 32; ++x) {
      uint32_t v;
      std::memcpy(&v, rig.Pixel(t, x, y), 4);
      ASSERT_EQ(noise(0, x, y), v) << x << "," << y;
    }
  // Linear 1:1 is exact too.
  BindTexture(rig, n, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP);
  rig.Quad(0, 0, 32, 16, 32, 16, white);
  uint32_t v;
  std::memcpy(&v, rig.Pixel(t, 17, 9), 4);
  EXPECT_EQ(noise(0, 17, 9), v);

  // Wrap and mirror beyond the edge: a 2-texel ramp sampled over 4 texels.
  TTex ramp = MakeTexture(rig, 2, 1, 1, [](UINT, UINT x, UINT) { return x ? 0xFFFFFFFFu : 0xFF000000u; });
  auto r = rig.Target(4, 1);
  rig.Bind(r);
  struct {
    D3D11_TEXTURE_ADDRESS_MODE Mode;
    uint8_t Expect[4];
  } modes[] = {{D3D11_TEXTURE_ADDRESS_WRAP, {0, 255, 0, 255}},
               {D3D11_TEXTURE_ADDRESS_MIRROR, {0, 255, 255, 0}},
               {D3D11_TEXTURE_ADDRESS_CLAMP, {0, 255, 255, 255}},
               {D3D11_TEXTURE_ADDRESS_BORDER, {0, 255, 0, 0}}};
  for (const auto& m : modes) {
    BindTexture(rig, ramp, D3D11_FILTER_MIN_MAG_MIP_POINT, m.Mode);
    rig.Quad(0, 0, 4, 1, 4, 1, white, 0, 0, 2, 1);
    for (UINT x = 0; x < 4; ++x) EXPECT_EQ(m.Expect[x], rig.Pixel(r, x, 0)[1]) << m.Mode << " " << x;
  }

  // A mipmapped 64 x 64 drawn at 16 x 16 reads level 2 (trilinear and
  // anisotropic alike; each level has its own grey).
  TTex mip = MakeTexture(rig, 64, 64, 0, [](UINT l, UINT, UINT) { return 0xFF000000u | (l * 40u) * 0x010101u; });
  auto m = rig.Target(16, 16);
  rig.Bind(m);
  for (D3D11_FILTER f : {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_ANISOTROPIC}) {
    BindTexture(rig, mip, f, D3D11_TEXTURE_ADDRESS_CLAMP, 4);
    rig.Quad(0, 0, 16, 16, 16, 16, white);
    EXPECT_NEAR(80, rig.Pixel(m, 5, 7)[0], 1) << f;
  }
  // Squeezed 4:1 in x only: anisotropic keeps level 0 detail in y (level
  // of the minor axis, here 0), trilinear goes to level 2.
  rig.Bind(m);
  BindTexture(rig, mip, D3D11_FILTER_ANISOTROPIC, D3D11_TEXTURE_ADDRESS_CLAMP, 4);
  rig.Quad(0, 0, 16, 16, 16, 16, white, 0, 0, 1, 0.25f);
  EXPECT_NEAR(0, rig.Pixel(m, 5, 7)[0], 1);
  BindTexture(rig, mip, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP);
  rig.Quad(0, 0, 16, 16, 16, 16, white, 0, 0, 1, 0.25f);
  EXPECT_NEAR(80, rig.Pixel(m, 5, 7)[0], 1);
}

// Coordinates that are NaN or infinite (a key frame gone wrong) sample as
// the address mode gives for a point far outside, or for 0 when NaN; never
// as an undefined conversion to a texel index (the sanitizers stop on one).
TEST(HostD3D11Raster, NonFiniteCoordinatesSampleAsTheAddressModeGives) {
  TRig rig;
  // Green 0, 85, 170, 255 across four texels; the border green is 64.
  TTex ramp = MakeTexture(rig, 4, 1, 1, [](UINT, UINT x, UINT) { return 0xFF000000u | (x * 85u) << 8; });
  auto t = rig.Target(2, 2);
  rig.Bind(t);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float white[4] = {1, 1, 1, 1};
  struct Case {
    D3D11_FILTER Filter;
    D3D11_TEXTURE_ADDRESS_MODE Mode;
    float U;
    int Green;  // -1: any value the mode gives
  } cases[] = {
      {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP, inf, 255},
      {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP, -inf, 0},
      {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP, nan, 0},
      {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP, inf, 255},
      {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP, -inf, 0},
      {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP, nan, 0},
      {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_BORDER, inf, 64},
      {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_BORDER, -inf, 64},
      {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_BORDER, nan, 0},
      {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_BORDER, inf, 64},
      {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_BORDER, nan, 32},  // half border, half texel 0
      {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_WRAP, nan, 0},
      {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_WRAP, inf, -1},
      {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_MIRROR, -inf, -1},
  };
  auto bind = [&](D3D11_FILTER filter, D3D11_TEXTURE_ADDRESS_MODE mode) {
    D3D11_SAMPLER_DESC d;
    d.Filter = filter;
    d.AddressU = d.AddressV = mode;
    d.MaxAnisotropy = 4;
    d.BorderColor[1] = 64.0f / 255, d.BorderColor[3] = 1;
    TComPtr<ID3D11SamplerState> s;
    ASSERT_EQ(S_OK, rig.Device->CreateSamplerState(&d, s.ReleaseAndGetAddressOf()));
    ID3D11SamplerState* sp = s.Get();
    rig.Context->PSSetSamplers(0, 1, &sp);
    ID3D11ShaderResourceView* v = ramp.View.Get();
    rig.Context->PSSetShaderResources(0, 1, &v);
  };
  rig.Pixel("raster.probe");
  for (const Case& c : cases) {
    bind(c.Filter, c.Mode);
    ProbeU = c.U, ProbeV = 0.5f;
    rig.Quad(0, 0, 2, 2, 2, 2, white);
    const int green = rig.Pixel(t, 1, 1)[1];
    if (c.Green >= 0) {
      EXPECT_NEAR(c.Green, green, 1) << c.Filter << " " << c.Mode << " " << c.U;
    }
  }
  // The same coordinates on the vertices reach the rasteriser's own
  // sampling, derivatives and anisotropic taps included.
  rig.Pixel("raster.texture");
  for (D3D11_FILTER f : {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_ANISOTROPIC})
    for (D3D11_TEXTURE_ADDRESS_MODE m : {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_WRAP,
                                         D3D11_TEXTURE_ADDRESS_MIRROR, D3D11_TEXTURE_ADDRESS_BORDER})
      for (const float bad : {nan, inf, -inf}) {
        bind(f, m);
        rig.Quad(0, 0, 2, 2, 2, 2, white, bad, 0, 1, bad);
        rig.Quad(0, 0, 2, 2, 2, 2, white, 0, bad, bad, 1);
        // Finite coordinates whose derivatives overflow to infinity.
        rig.Quad(0, 0, 2, 2, 2, 2, white, 0, 0, 3e38f, 1);
      }
}

TEST(HostD3D11Raster, SampledTargetIsReadWithoutFillingItsClearedPart) {
  TRig rig;
  auto src = rig.Target(64, 64);
  rig.Bind(src);
  rig.Clear(src, 0, 0, 1, 1);
  const float red[4] = {1, 0, 0, 1}, white[4] = {1, 1, 1, 1};
  rig.Quad(0, 0, 32, 16, 64, 64, red);
  const D3D11_RECT used = src.Texture->Stores[0]->Used();
  EXPECT_EQ((D3D11_RECT{0, 0, 32, 16}), used);
  TComPtr<ID3D11ShaderResourceView> view;
  ASSERT_EQ(S_OK, rig.Device->CreateShaderResourceView(src.Texture.Get(), nullptr, view.ReleaseAndGetAddressOf()));
  TTex tex{src.Texture, view};
  auto dst = rig.Target(64, 64);
  rig.Bind(dst);
  rig.Pixel("raster.texture");
  for (D3D11_FILTER f : {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR}) {
    BindTexture(rig, tex, f, D3D11_TEXTURE_ADDRESS_CLAMP);
    rig.Quad(0, 0, 64, 64, 64, 64, white);
    EXPECT_EQ(255, rig.Pixel(dst, 3, 3)[2]) << f;   // red, in memory
    EXPECT_EQ(255, rig.Pixel(dst, 40, 40)[0]) << f;  // blue, the clear value
    EXPECT_EQ(0, rig.Pixel(dst, 40, 40)[2]) << f;
    // On the last texel of the used part, a texel centre: red alone.
    if (f == D3D11_FILTER_MIN_MAG_MIP_LINEAR) {
      EXPECT_EQ(255, rig.Pixel(dst, 31, 3)[2]);
    }
  }
  EXPECT_EQ(used, src.Texture->Stores[0]->Used());  // nothing filled
}

// The vector pixel paths give the bytes of the plain code: a table of draws
// through the 8-bit sampling and blending paths, each drawn at every vector
// level.
// A kernel reading the colour alone over a flat colour is shaded once per
// triangle: the same bytes as the kernel that is shaded pixel by pixel, on
// 8-bit and float targets, opaque and blended, with colours outside 0..1,
// a negative zero, a NaN and a gradient beside flat triangles.
TEST(HostD3D11Raster, FlatColourDrawGivesThePerPixelBytes) {
  TRig rig;
  const float nan = std::nanf("");
  auto scene = [&](const char* kernel, DXGI_FORMAT format) {
    auto t = rig.Target(53, 37, format);
    rig.Bind(t);
    rig.Clear(t, 0.3f, 0.6f, 0.1f, 0.5f);
    rig.Pixel(kernel);
    const float opaque[4] = {0.25f, 0.5f, 0.75f, 1}, odd[4] = {1.5f, -0.25f, -0.0f, 0.6f};
    const float bad[4] = {nan, 0.5f, 0.5f, 0.5f}, other[4] = {0.1f, 0.9f, 0.3f, 1};
    rig.Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
    rig.Quad(0, 0, 53, 37, 53, 37, opaque);
    rig.Quad(3.5f, 2.25f, 40.7f, 30.1f, 53, 37, odd);
    rig.Quad(30, 20, 50, 35, 53, 37, bad);
    // A gradient beside a flat triangle in one draw.
    rig.Draw({At(0, 0, 53, 37, opaque), At(53, 0, 53, 37, other), At(0, 37, 53, 37, opaque), At(53, 0, 53, 37, other),
              At(53, 37, 53, 37, other), At(0, 37, 53, 37, other)});
    rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
    rig.Quad(10, 12, 20, 33, 53, 37, odd);
    return rig.Bytes(t);
  };
  for (DXGI_FORMAT f : {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_R32G32B32A32_FLOAT}) {
    const std::vector<uint8_t> shaded = scene("raster.color", f), flat = scene("raster.color.reads", f);
    ASSERT_EQ(shaded.size(), flat.size());
    size_t first = 0;
    while (first < shaded.size() && shaded[first] == flat[first]) ++first;
    EXPECT_EQ(shaded.size(), first) << "format " << f << ": first different byte " << first;
  }
}

TEST(HostD3D11Raster, VectorPathsGiveThePlainBytes) {
  TRig rig;
  auto alphaNoise = [](UINT, UINT x, UINT y) {
    const uint32_t h = (x * 7919u + y * 104729u) * 2654435761u;
    return (0x40u + (h >> 26)) << 24 | (h >> 8 & 0xFFFFFFu);  // alpha 64..127 and colours
  };
  const float tint[4] = {0.9f, 0.8f, 1.0f, 0.7f}, white[4] = {1, 1, 1, 1};
  struct TScene {
    const char* Name;
    std::function<std::vector<uint8_t>()> Draw;
  };
  const TScene scenes[] = {
      {"bilinear, scaled by a fraction, straight over a cleared target",
       [&] {
         TTex tex = MakeTexture(rig, 40, 30, 1, alphaNoise);
         auto t = rig.Target(67, 45);
         rig.Bind(t);
         rig.Clear(t, 0.2f, 0.4f, 0.6f, 1);
         rig.Pixel("raster.modulate");
         BindTexture(rig, tex, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP);
         rig.Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
         rig.Quad(1.3f, 2.7f, 60.1f, 41.9f, 67, 45, tint);
         // Again over what the first draw left (memory, not the clear value).
         rig.Quad(-3.5f, 5.25f, 50, 33.3f, 67, 45, white, -0.2f, 0.1f, 1.3f, 0.9f);
         return rig.Bytes(t);
       }},
      {"many pixels at an odd scale (weights on their rounding edges)",
       [&] {
         TTex tex = MakeTexture(rig, 97, 61, 1, alphaNoise);
         auto t = rig.Target(251, 163);
         rig.Bind(t);
         rig.Clear(t, 0.2f, 0.4f, 0.6f, 1);
         rig.Pixel("raster.modulate");
         BindTexture(rig, tex, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP);
         rig.Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
         rig.Quad(0.37f, 0.61f, 250.1f, 162.3f, 251, 163, tint, -0.013f, 0.007f, 1.021f, 0.993f);
         // Turned: both coordinates change along rows and columns.
         rig.Draw({At(20.3f, 3.1f, 251, 163, white, 0.03f, 0.01f), At(240.7f, 41.9f, 251, 163, white, 0.97f, 0.07f),
                   At(7.9f, 158.2f, 251, 163, white, 0.11f, 0.96f)});
         return rig.Bytes(t);
       }},
      // Covering draws over a clear value of zero leave out the
      // destination's share of the blend; the scaled one shades span by span.
      {"straight and premultiplied over a target cleared to zero",
       [&] {
         TTex tex = MakeTexture(rig, 41, 27, 1, alphaNoise);
         std::vector<uint8_t> both;
         for (const bool straight : {true, false}) {
           auto t = rig.Target(83, 45);
           rig.Bind(t);
           rig.Clear(t, 0, 0, 0, 0);
           rig.Pixel("raster.modulate");
           BindTexture(rig, tex, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP);
           if (straight)
             rig.Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
           else
             rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
           rig.Quad(0, 0, 83, 45, 83, 45, tint, -0.05f, 0.02f, 1.07f, 0.97f);
           const std::vector<uint8_t> b = rig.Bytes(t);
           both.insert(both.end(), b.begin(), b.end());
         }
         return both;
       }},
      // The blur's copy to its working size: footprints halfway between
      // texels both ways, two texels apart; then half size from an odd
      // texel (weights not halfway) over what the first left.
      {"down to exactly half the size, premultiplied over zero",
       [&] {
         TTex tex = MakeTexture(rig, 70, 44, 1, alphaNoise);
         auto t = rig.Target(35, 22);
         rig.Bind(t);
         rig.Clear(t, 0, 0, 0, 0);
         rig.Pixel("raster.modulate");
         BindTexture(rig, tex, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP);
         rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
         rig.Quad(0, 0, 35, 22, 35, 22, white);
         rig.Quad(3, 2, 30, 20, 35, 22, tint, 1.0f / 70, 1.0f / 44, 55.0f / 70, 37.0f / 44);
         return rig.Bytes(t);
       }},
      {"texel centres 1:1, premultiplied",
       [&] {
         TTex tex = MakeTexture(rig, 37, 21, 1, alphaNoise);
         auto t = rig.Target(37, 21);
         rig.Bind(t);
         rig.Clear(t, 0, 0.5f, 0, 1);
         rig.Pixel("raster.modulate");
         BindTexture(rig, tex, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_WRAP);
         rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
         rig.Quad(0, 0, 37, 21, 37, 21, tint);
         return rig.Bytes(t);
       }},
      {"a kernel reading colour alone, scaled, straight",
       [&] {
         TTex tex = MakeTexture(rig, 40, 30, 1, alphaNoise);
         auto t = rig.Target(67, 45);
         rig.Bind(t);
         rig.Clear(t, 0.2f, 0.4f, 0.6f, 1);
         rig.Pixel("raster.modulate.reads");
         BindTexture(rig, tex, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP);
         rig.Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
         rig.Quad(1.3f, 2.7f, 60.1f, 41.9f, 67, 45, tint);
         return rig.Bytes(t);
       }},
      {"a kernel reading samples alone, 1:1 and scaled, replace",
       [&] {
         TTex tex = MakeTexture(rig, 37, 21, 1, alphaNoise);
         auto t = rig.Target(61, 29);
         rig.Bind(t);
         rig.Clear(t, 0, 0.5f, 0, 1);
         rig.Pixel("raster.texture.reads");
         BindTexture(rig, tex, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_WRAP);
         rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
         rig.Quad(0, 0, 37, 21, 61, 29, white);
         rig.Quad(20.5f, 3.25f, 60, 28, 61, 29, white, 0.1f, 0.2f, 0.9f, 1.1f);
         return rig.Bytes(t);
       }},
      {"a kernel reading positions alone",
       [&] {
         auto t = rig.Target(61, 47);
         rig.Bind(t);
         rig.Pixel("raster.position.reads");
         rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
         rig.Quad(0.5f, 0.25f, 60.5f, 46.5f, 61, 47, white);
         return rig.Bytes(t);
       }},
      {"point sampling past the edges, replace",
       [&] {
         TTex tex = MakeTexture(rig, 9, 7, 1, alphaNoise);
         auto t = rig.Target(30, 20);
         rig.Bind(t);
         rig.Pixel("raster.texture");
         BindTexture(rig, tex, D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_MIRROR);
         rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
         rig.Quad(0, 0, 30, 20, 30, 20, white, -1.3f, -0.7f, 2.1f, 1.9f);
         return rig.Bytes(t);
       }},
      {"point sampling 1:1, scaled and turned inside the texture, replace",
       [&] {
         TTex tex = MakeTexture(rig, 45, 31, 1, alphaNoise);
         auto t = rig.Target(45, 31);
         rig.Bind(t);
         rig.Pixel("raster.texture");
         BindTexture(rig, tex, D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP);
         rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
         rig.Quad(0, 0, 45, 31, 45, 31, white);
         rig.Quad(2.5f, 1.5f, 40.3f, 29.2f, 45, 31, white, 0.05f, 0.1f, 0.71f, 0.83f);
         rig.Draw({At(5.3f, 2.1f, 45, 31, white, 0.03f, 0.01f), At(43.7f, 9.9f, 45, 31, white, 0.97f, 0.07f),
                   At(1.9f, 30.2f, 45, 31, white, 0.11f, 0.96f)});
         return rig.Bytes(t);
       }},
      {"colours outside 0..1 and a NaN alpha",
       [&] {
         auto t = rig.Target(24, 24);
         rig.Bind(t);
         rig.Clear(t, 0.3f, 0.3f, 0.3f, 0.5f);
         rig.Pixel("raster.color");
         const float hot[4] = {2, -1, 0.5f, 1.5f}, cold[4] = {-0.25f, 1.75f, 0.999f, -0.5f};
         rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
         rig.Draw({At(0, 0, 24, 24, hot), At(24, 0, 24, 24, cold), At(0, 24, 24, 24, cold)});
         rig.Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
         rig.Draw({At(24, 24, 24, 24, hot), At(24, 0, 24, 24, cold), At(0, 24, 24, 24, hot)});
         const float nan[4] = {0.5f, 0.5f, 0.5f, std::nanf("")};
         rig.Quad(2, 2, 9, 9, 24, 24, nan);
         return rig.Bytes(t);
       }},
      {"a target sampled across the edge of its drawn part",
       [&] {
         auto src = rig.Target(64, 48);
         rig.Bind(src);
         rig.Clear(src, 0, 0, 1, 0.75f);
         rig.Pixel("raster.color");
         const float red[4] = {1, 0.25f, 0, 0.5f};
         rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
         rig.Quad(0, 0, 29, 17, 64, 48, red);
         TComPtr<ID3D11ShaderResourceView> view;
         EXPECT_EQ(S_OK, rig.Device->CreateShaderResourceView(src.Texture.Get(), nullptr, view.ReleaseAndGetAddressOf()));
         TTex tex{src.Texture, view};
         auto t = rig.Target(53, 41);
         rig.Bind(t);
         rig.Clear(t, 1, 1, 0, 1);
         rig.Pixel("raster.modulate");
         BindTexture(rig, tex, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP);
         rig.Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
         rig.Quad(0.4f, 0.6f, 52.2f, 40.7f, 53, 41, tint, 0.01f, -0.02f, 0.93f, 1.04f);
         return rig.Bytes(t);
       }},
      {"the second slot, sampled with the second coordinate pair",
       [&] {
         TTex tex = MakeTexture(rig, 45, 33, 1, alphaNoise);
         auto t = rig.Target(70, 50);
         rig.Bind(t);
         rig.Clear(t, 0.5f, 0.5f, 0.5f, 1);
         rig.Pixel("raster.second");
         D3D11_SAMPLER_DESC d;
         d.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
         d.AddressU = d.AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
         TComPtr<ID3D11SamplerState> sampler;
         rig.Device->CreateSamplerState(&d, sampler.ReleaseAndGetAddressOf());
         ID3D11SamplerState* sp = sampler.Get();
         rig.Context->PSSetSamplers(1, 1, &sp);
         ID3D11ShaderResourceView* v = tex.View.Get();
         rig.Context->PSSetShaderResources(1, 1, &v);
         rig.Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
         std::vector<TV> quad = {At(0, 0, 70, 50), At(70, 0, 70, 50), At(0, 50, 70, 50),
                                 At(70, 0, 70, 50), At(70, 50, 70, 50), At(0, 50, 70, 50)};
         for (TV& q : quad) {
           q.T[2] = (q.P[0] + 1) * 0.45f + 0.013f;  // the first pair stays at 0
           q.T[3] = (1 - q.P[1]) * 0.55f - 0.021f;
         }
         rig.Draw(quad);
         return rig.Bytes(t);
       }},
      {"positions and depth, flat and in perspective",
       [&] {
         auto t = rig.Target(61, 47);
         rig.Bind(t);
         rig.Pixel("raster.position");
         rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
         TV a = At(0.5f, 0.25f, 61, 47), b = At(60.5f, 3, 61, 47), c = At(2, 46.5f, 61, 47);
         a.P[2] = 0.1f, b.P[2] = 0.9f, c.P[2] = 0.4f;
         rig.Draw({a, b, c});
         TV d = At(61, 47, 61, 47), e = At(61, 1, 61, 47), f = At(1, 47, 61, 47);
         d.P[2] = 0.7f;
         for (float& v : e.P) v *= 3.5f;
         rig.Draw({d, e, f});
         return rig.Bytes(t);
       }},
      {"mipmapped texture magnified, trilinear and anisotropic (stretched more one way), straight",
       [&] {
         TTex tex = MakeTexture(rig, 64, 16, 3, [&](UINT l, UINT x, UINT y) { return alphaNoise(l, x + 13 * l, y); });
         auto t = rig.Target(190, 90, DXGI_FORMAT_R32G32B32A32_FLOAT);
         rig.Bind(t);
         rig.Clear(t, 0.2f, 0.4f, 0.6f, 1);
         rig.Pixel("raster.modulate");
         rig.Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
         BindTexture(rig, tex, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP);
         rig.Quad(3.3f, 1.6f, 180.7f, 44.2f, 190, 90, tint, -0.02f, 0.01f, 1.03f, 0.98f);
         for (UINT aniso : {2u, 4u}) {
           BindTexture(rig, tex, D3D11_FILTER_ANISOTROPIC, D3D11_TEXTURE_ADDRESS_CLAMP, aniso);
           rig.Quad(0.4f, 40.5f, 150.2f, 89.1f, 190, 90, white, 0.01f, -0.03f, 0.97f, 1.02f);
         }
         // Minified in one direction: the levels above 0 take part.
         rig.Quad(100.5f, 2.5f, 120.5f, 88.5f, 190, 90, white);
         return rig.Bytes(t);
       }},
      {"perspective, bilinear, straight",
       [&] {
         TTex tex = MakeTexture(rig, 32, 32, 1, alphaNoise);
         auto t = rig.Target(80, 60);
         rig.Bind(t);
         rig.Clear(t, 0.1f, 0.1f, 0.1f, 1);
         rig.Pixel("raster.modulate");
         BindTexture(rig, tex, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP);
         rig.Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
         TV a = At(3, 4, 80, 60, tint, 0, 0), b = At(77, 9, 80, 60, white, 1, 0), c = At(6, 57, 80, 60, tint, 0, 1);
         for (float& f : b.P) f *= 2.5f;
         rig.Draw({a, b, c});
         return rig.Bytes(t);
       }},
  };
  // Single-channel planes, drawn to a float target so that any difference
  // in the sampled value shows, not only one that changes a rounded byte.
  auto planeNoise = [](UINT x, UINT y) { return static_cast<uint8_t>((x * 7919u + y * 104729u) * 2654435761u >> 24); };
  struct TPlaneCase {
    const char* Name;
    UINT TexW, TexH, W, H;
    D3D11_FILTER Filter;
    D3D11_TEXTURE_ADDRESS_MODE Mode;
    float L, T, R, B, U0, V0, U1, V1;
    float Border;  // the sampler's border colour
  };
  constexpr auto lin = D3D11_FILTER_MIN_MAG_MIP_LINEAR, pt = D3D11_FILTER_MIN_MAG_MIP_POINT;
  const float inf = std::numeric_limits<float>::infinity();
  const TPlaneCase planes[] = {
      {"plane 1:1 (texel centres up to the last row and column)", 37, 21, 37, 21, lin, D3D11_TEXTURE_ADDRESS_CLAMP, 0, 0,
       37, 21, 0, 0, 1, 1, 0},
      {"plane scaled up by an odd fraction", 61, 43, 157, 101, lin, D3D11_TEXTURE_ADDRESS_CLAMP, 0.37f, 0.61f, 156.2f,
       100.7f, -0.013f, 0.007f, 1.021f, 0.993f, 0},
      {"plane scaled down", 97, 83, 40, 31, lin, D3D11_TEXTURE_ADDRESS_WRAP, 0, 0, 40, 31, 0, 0, 1, 1, 0},
      {"half-size chroma plane under a full-size picture", 19, 11, 38, 22, lin, D3D11_TEXTURE_ADDRESS_CLAMP, 0, 0, 38,
       22, 0, 0, 1, 1, 0},
      {"plane clamped past its edges", 13, 9, 50, 40, lin, D3D11_TEXTURE_ADDRESS_CLAMP, 0, 0, 50, 40, -0.4f, -0.3f,
       1.5f, 1.6f, 0},
      {"plane mirrored and wrapped far outside", 7, 5, 45, 35, lin, D3D11_TEXTURE_ADDRESS_MIRROR, 0, 0, 45, 35, -2.2f,
       -1.7f, 3.1f, 2.9f, 0},
      {"plane with an infinite border at texel centres", 16, 12, 16, 12, lin, D3D11_TEXTURE_ADDRESS_BORDER, 0, 0, 16,
       12, 0, 0, 1, 1, inf},
      {"plane point-sampled, scaled and past the edges", 23, 17, 50, 41, pt, D3D11_TEXTURE_ADDRESS_CLAMP, 0.3f, 0.2f,
       49.6f, 40.1f, -0.2f, -0.1f, 1.3f, 1.2f, 0},
  };
  const int before = SetD3D11RasterSimdLimit(0);
  for (const TPlaneCase& pc : planes) {
    auto draw = [&] {
      TTex tex = MakePlane(rig, pc.TexW, pc.TexH, planeNoise);
      auto t = rig.Target(pc.W, pc.H, DXGI_FORMAT_R32G32B32A32_FLOAT);
      rig.Bind(t);
      rig.Clear(t, 0.25f, 0.5f, 0.75f, 1);
      rig.Pixel("raster.texture");
      D3D11_SAMPLER_DESC d;
      d.Filter = pc.Filter;
      d.AddressU = d.AddressV = pc.Mode;
      for (float& b : d.BorderColor) b = pc.Border;
      TComPtr<ID3D11SamplerState> s;
      rig.Device->CreateSamplerState(&d, s.ReleaseAndGetAddressOf());
      ID3D11SamplerState* sp = s.Get();
      rig.Context->PSSetSamplers(0, 1, &sp);
      ID3D11ShaderResourceView* v = tex.View.Get();
      rig.Context->PSSetShaderResources(0, 1, &v);
      rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
      const float fw = static_cast<float>(pc.W), fh = static_cast<float>(pc.H);
      rig.Quad(pc.L, pc.T, pc.R, pc.B, fw, fh, white, pc.U0, pc.V0, pc.U1, pc.V1);
      // Turned: both coordinates change along rows and columns.
      rig.Draw({At(fw * 0.1f, fh * 0.05f, fw, fh, white, 0.03f, 0.01f), At(fw * 0.93f, fh * 0.3f, fw, fh, white, 0.97f, 0.07f),
                At(fw * 0.04f, fh * 0.96f, fw, fh, white, 0.11f, 0.96f)});
      return rig.Bytes(t);
    };
    SetD3D11RasterSimdLimit(0);
    const std::vector<uint8_t> plain = draw();
    for (int level = 1; level <= 2; ++level) {
      SetD3D11RasterSimdLimit(level);
      const std::vector<uint8_t> vector = draw();
      ASSERT_EQ(plain.size(), vector.size()) << pc.Name;
      size_t first = 0;
      while (first < plain.size() && plain[first] == vector[first]) ++first;
      EXPECT_EQ(plain.size(), first) << pc.Name << ", level " << D3D11RasterSimdLevel() << ": first different byte "
                                     << first;
    }
  }
  for (const TScene& scene : scenes) {
    SetD3D11RasterSimdLimit(0);
    const std::vector<uint8_t> plain = scene.Draw();
    for (int level = 1; level <= 2; ++level) {
      SetD3D11RasterSimdLimit(level);
      const std::vector<uint8_t> vector = scene.Draw();
      ASSERT_EQ(plain.size(), vector.size()) << scene.Name;
      size_t first = 0;
      while (first < plain.size() && plain[first] == vector[first]) ++first;
      EXPECT_EQ(plain.size(), first) << scene.Name << ", level " << D3D11RasterSimdLevel() << ": first different byte "
                                     << first;
    }
  }
  // A limit above the processor's level is lowered to it.
  SetD3D11RasterSimdLimit(9);
  EXPECT_LE(D3D11RasterSimdLevel(), 2);
  EXPECT_EQ(9, SetD3D11RasterSimdLimit(before));
}

// A 7-tap filter of slot 0 along one axis sampled tap by tap, as a blur
// pass computes it: register 0 the weights (w3, w2, w1, w0), register 1 the
// step; the shifted coordinate clamped to 0..1.
template <bool Vertical>
void TapsPixel(const D3D11PixelSpan& s) {
  float w[4], step[4];
  s.Constants->Vector4(0, 0, w);
  s.Constants->Vector4(0, 16, step);
  auto clamp01 = [](float v) { return v > 0 ? (v < 1 ? v : 1) : 0; };
  for (UINT i = 0; i < s.Count; ++i) {
    const float* uv = s.TexCoord + 4 * i;
    float* o = s.Out0 + 4 * i;
    o[0] = o[1] = o[2] = o[3] = 0;
    for (int k = -3; k <= 3; ++k) {
      const float shift = static_cast<float>(k) * step[0];
      const float at[4] = {Vertical ? uv[0] : clamp01(uv[0] + shift), Vertical ? clamp01(uv[1] + shift) : uv[1], 0, 0};
      float t[4];
      D3D11SampleSpan(s.SampleContext, 0, at, 1, s.Simd, t);
      for (int c = 0; c < 4; ++c) o[c] += w[3 - (k < 0 ? -k : k)] * t[c];
    }
  }
}

void RegisterTapKernels() {
  static const bool registered = [] {
    for (const bool vertical : {false, true}) {
      D3D11Kernel k{vertical ? "raster.taps_v" : "raster.taps_u", D3D11ShaderStage::Pixel, nullptr,
                    vertical ? TapsPixel<true> : TapsPixel<false>, 0, 1};
      k.Reads = D3D11ReadsTexCoord;
      k.Taps = D3D11AxisTaps{vertical ? D3D11TapAxis::V : D3D11TapAxis::U, 3, 0, 1};
      D3D11RegisterKernel(k);
    }
    return true;
  }();
  (void)registered;
}

// The blur's weights and a step in texture coordinates for the tap kernels.
void BindTapConstants(TRig& rig, float step) {
  const float constants[8] = {0.065722f, 0.108356f, 0.17865f, 0.294544f, step, 0, 0, 0};
  D3D11_BUFFER_DESC bd;
  bd.ByteWidth = sizeof constants;
  bd.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  D3D11_SUBRESOURCE_DATA data{constants, 0, 0};
  TComPtr<ID3D11Buffer> cb;
  EXPECT_EQ(S_OK, rig.Device->CreateBuffer(&bd, &data, cb.ReleaseAndGetAddressOf()));
  ID3D11Buffer* b = cb.Get();
  rig.Context->PSSetConstantBuffers(0, 1, &b);
}

// Kernels that declare their taps are shaded on whole rows: within one
// level of the bytes (and within float rounding of the floats) of the same
// kernel shaded tap by tap, and the same bytes at every vector level; at
// 1:1, magnified (the last pass of a half-size blur) and minified, at whole
// and fractional tap steps, shifted, mirrored, past the texture's edges and
// over a texture only partly in memory with a clear colour that is not
// black.
TEST(HostD3D11Raster, KernelsDeclaringTapsGiveTheirOwnResultsOnRows) {
  RegisterTapKernels();
  struct TCase {
    const char* Name;
    bool Vertical;
    float L, T, R, B;      // the quad in pixels of a 48 x 40 target
    float U0, V0, U1, V1;  // its texture coordinates over a 64 x 32 texture
    float Step;            // texels from tap to tap
    bool Partial;          // the texture partly in memory
  };
  const float tw = 64, th = 32;
  const TCase cases[] = {
      {"1:1 along u", false, 0, 0, 48, 40, 0, 0, 48 / tw, 40 / th, 1, false},
      {"1:1 along v", true, 0, 0, 48, 40, 0, 0, 48 / tw, 40 / th, 1, false},
      {"magnified twice along v", true, 0, 0, 48, 40, 8 / tw, 6 / th, 32 / tw, 26 / th, 1, false},
      {"magnified twice along v, taps four texels apart", true, 0, 0, 48, 40, 8 / tw, 6 / th, 32 / tw, 26 / th, 4,
       false},
      {"magnified twice along u, taps two texels apart", false, 0, 0, 48, 40, 8 / tw, 6 / th, 32 / tw, 26 / th, 2,
       false},
      {"minified along u", false, 2, 1, 34, 39, 0, 0, 1, 1, 1, false},
      {"minified along v", true, 2, 1, 34, 39, 0, 0, 1, 1, 4, false},
      {"a fractional step along u", false, 0, 0, 48, 40, 0, 0, 48 / tw, 40 / th, 0.7f, false},
      {"a fractional step along v", true, 0, 0, 48, 40, 0, 0, 48 / tw, 40 / th, 2.3f, false},
      {"shifted by a quarter texel", false, 0, 0, 48, 40, 0.25f / tw, 0.25f / th, 48.25f / tw, 40.25f / th, 1, false},
      {"mirrored", false, 0, 0, 48, 40, 48 / tw, 0, 0, 40 / th, 1, false},
      {"past the texture's edges", true, 0, 0, 48, 40, -0.3f, -0.2f, 1.4f, 1.25f, 1, false},
      {"a quad inside the target at a fraction", false, 5.5f, 3.25f, 40.75f, 31, 3 / tw, 2 / th, 41 / tw, 30 / th, 1,
       false},
      {"partly in memory along u", false, 0, 0, 48, 40, 0, 0, 48 / tw, 40 / th, 2, true},
      {"partly in memory along v, magnified", true, 0, 0, 48, 40, 4 / tw, 4 / th, 28 / tw, 24 / th, 1, true},
  };
  TRig rig;
  auto noise = [](UINT, UINT x, UINT y) {
    const uint32_t h = (x * 7919u + y * 104729u) * 2654435761u;
    return (0x80u + (h >> 25)) << 24 | (h >> 8 & 0xFFFFFFu);
  };
  const float white[4] = {1, 1, 1, 1};
  const int before = SetD3D11RasterSimdLimit(2);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The case drawn into an 8-bit target (premultiplied over a cleared
    // one, as the blur's passes draw) and a float one (replacing).
    auto draw = [&](bool rows, DXGI_FORMAT format) {
      SetD3D11TapRowPath(rows);
      const TTex tex =
          c.Partial ? PartlyInMemory(rig, 0.6f, 5, 3, 29, 20) : MakeTexture(rig, 64, 32, 1, noise);
      auto t = rig.Target(48, 40, format);
      rig.Bind(t);
      rig.Clear(t, 0, 0, 0, 0);
      rig.Pixel(c.Vertical ? "raster.taps_v" : "raster.taps_u");
      if (format == DXGI_FORMAT_B8G8R8A8_UNORM)
        rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
      else
        rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO);
      BindTexture(rig, tex, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP);
      BindTapConstants(rig, c.Step / (c.Vertical ? th : tw));
      ResetD3D11TapRowPixels();
      rig.Quad(c.L, c.T, c.R, c.B, 48, 40, white, c.U0, c.V0, c.U1, c.V1);
      EXPECT_EQ(rows, GetD3D11TapRowPixels() > 0) << "rows " << rows;
      SetD3D11TapRowPath(true);
      return rig.Bytes(t);
    };
    const std::vector<uint8_t> spans = draw(false, DXGI_FORMAT_B8G8R8A8_UNORM);
    const std::vector<uint8_t> rows = draw(true, DXGI_FORMAT_B8G8R8A8_UNORM);
    ASSERT_EQ(spans.size(), rows.size());
    int changed = 0, worst = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
      const int d = std::abs(int(spans[i]) - int(rows[i]));
      worst = std::max(worst, d);
      changed += d != 0;
    }
    EXPECT_LE(worst, 1) << changed << " bytes differ";
    // Rounding may flip a byte; the floats show that no sample is wrong.
    const std::vector<uint8_t> spanFloats = draw(false, DXGI_FORMAT_R32G32B32A32_FLOAT);
    const std::vector<uint8_t> rowFloats = draw(true, DXGI_FORMAT_R32G32B32A32_FLOAT);
    float worstFloat = 0;
    for (size_t i = 0; i + 4 <= spanFloats.size(); i += 4) {
      float a, b;
      std::memcpy(&a, &spanFloats[i], 4);
      std::memcpy(&b, &rowFloats[i], 4);
      worstFloat = std::max(worstFloat, std::fabs(a - b));
    }
    EXPECT_LT(worstFloat, 2e-6f);
    for (const int level : {0, 1}) {
      SetD3D11RasterSimdLimit(level);
      EXPECT_EQ(rows, draw(true, DXGI_FORMAT_B8G8R8A8_UNORM)) << "level " << level;
      SetD3D11RasterSimdLimit(2);
    }
  }
  SetD3D11RasterSimdLimit(before);
}

// The texel rows a worker filtered for one draw serve only that draw: a
// later draw over the same rows of the same texture, rewritten in between,
// reads the texels as they are then (magnified along v, where each filtered
// row serves several pixel rows; a strip of four pixel rows over two texel
// rows, so that every row the draw reads is still kept from the first).
TEST(HostD3D11Raster, ATapRowDrawReadsTheTexelsAsTheyAreAtItsOwnTime) {
  RegisterTapKernels();
  TRig rig;
  auto texel = [](uint32_t seed) {
    return [seed](UINT, UINT x, UINT y) {
      const uint32_t h = (x * 7919u + y * 104729u + seed) * 2654435761u;
      return 0xFF000000u | (h >> 8 & 0xFFFFFFu);
    };
  };
  const TTex tex = MakeTexture(rig, 64, 32, 1, texel(0));
  const float white[4] = {1, 1, 1, 1};
  auto draw = [&](bool rows) {
    SetD3D11TapRowPath(rows);
    auto t = rig.Target(48, 40);
    rig.Bind(t);
    rig.Clear(t, 0, 0, 0, 0);
    rig.Pixel("raster.taps_v");
    rig.Blend(D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA);
    BindTexture(rig, tex, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP);
    BindTapConstants(rig, 1.0f / 32);
    rig.Quad(0, 0, 48, 4, 48, 40, white, 8.0f / 64, 6.0f / 32, 32.0f / 64, 8.0f / 32);
    SetD3D11TapRowPath(true);
    return rig.Bytes(t);
  };
  const std::vector<uint8_t> first = draw(true);
  std::vector<uint32_t> px(64 * 32);
  for (UINT y = 0; y < 32; ++y)
    for (UINT x = 0; x < 64; ++x) px[y * 64 + x] = texel(12345)(0, x, y);
  rig.Context->UpdateSubresource(tex.Texture.Get(), 0, nullptr, px.data(), 4 * 64, 0);
  const std::vector<uint8_t> rows = draw(true), spans = draw(false);
  ASSERT_EQ(spans.size(), rows.size());
  int worst = 0;
  for (size_t i = 0; i < spans.size(); ++i) worst = std::max(worst, std::abs(int(spans[i]) - int(rows[i])));
  EXPECT_LE(worst, 1);
  EXPECT_TRUE(first != rows) << "the rewritten texels draw as the old ones";
}

// The row path packs its outputs straight into the target's row where the
// blend gives them unchanged (replacing, or premultiplied over pixels still
// at a zero clear value) and blends them everywhere else: over a drawn part,
// over another clear value and under the straight blend the destination
// shows, at every vector level the same bytes, within a level of the span
// path's. Translucent texels, so that every blend needs the destination.
TEST(HostD3D11Raster, TapRowsPackTheirOutputsOnlyWhereTheBlendKeepsThem) {
  RegisterTapKernels();
  struct TCase {
    const char* Name;
    TBlendMode Blend;
    float Clear[4];
    bool DrawnFirst;  // a quad drawn over part of the target before
    float L, T, R, B;
  };
  const TCase cases[] = {
      {"replacing over a clear colour", kReplace, {0.25f, 0.5f, 0.75f, 1}, false, 0, 0, 48, 40},
      {"premultiplied over zero", kPremul, {0, 0, 0, 0}, false, 0, 0, 48, 40},
      {"premultiplied over zero, a quad inside", kPremul, {0, 0, 0, 0}, false, 5, 3, 41, 33},
      {"premultiplied over a drawn part", kPremul, {0, 0, 0, 0}, true, 0, 0, 48, 40},
      {"premultiplied over a clear value other than zero", kPremul, {0, 0, 0, 0.5f}, false, 0, 0, 48, 40},
      {"straight over zero", kStraight, {0, 0, 0, 0}, false, 0, 0, 48, 40},
  };
  TRig rig;
  auto noise = [](UINT, UINT x, UINT y) {
    const uint32_t h = (x * 7919u + y * 104729u) * 2654435761u;
    return (0x40u + (h >> 26)) << 24 | (h >> 8 & 0x3F3F3Fu);
  };
  const TTex tex = MakeTexture(rig, 64, 32, 1, noise);
  const float white[4] = {1, 1, 1, 1};
  const float tw = 64, th = 32;
  const int before = SetD3D11RasterSimdLimit(2);
  for (const TCase& c : cases)
    for (const bool vertical : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (vertical ? ", along v magnified" : ", along u"));
      auto draw = [&](bool rows, int level) {
        SetD3D11TapRowPath(rows);
        SetD3D11RasterSimdLimit(level);
        auto t = rig.Target(48, 40);
        rig.Bind(t);
        rig.Clear(t, c.Clear[0], c.Clear[1], c.Clear[2], c.Clear[3]);
        if (c.DrawnFirst) DrawGrey(rig, 7, 3, 29, 31, 48, 40);
        rig.Pixel(vertical ? "raster.taps_v" : "raster.taps_u");
        UseBlend(rig, c.Blend);
        BindTexture(rig, tex, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP);
        BindTapConstants(rig, 1 / (vertical ? th : tw));
        ResetD3D11TapRowPixels();
        // Along v the quad magnifies twice (the last pass of a half-size
        // blur); along u it maps texels 1:1.
        if (vertical)
          rig.Quad(c.L, c.T, c.R, c.B, 48, 40, white, 8 / tw, 6 / th, (8 + (c.R - c.L) / 2) / tw,
                   (6 + (c.B - c.T) / 2) / th);
        else
          rig.Quad(c.L, c.T, c.R, c.B, 48, 40, white, 3 / tw, 1 / th, (c.R - c.L + 3) / tw, (c.B - c.T + 1) / th);
        EXPECT_EQ(rows, GetD3D11TapRowPixels() > 0);
        SetD3D11TapRowPath(true);
        return rig.Bytes(t);
      };
      const std::vector<uint8_t> rows = draw(true, 2);
      EXPECT_EQ(draw(true, 0), rows);
      const std::vector<uint8_t> spans = draw(false, 2);
      ASSERT_EQ(spans.size(), rows.size());
      int worst = 0;
      for (size_t i = 0; i < spans.size(); ++i) worst = std::max(worst, std::abs(int(spans[i]) - int(rows[i])));
      EXPECT_LE(worst, 1);
    }
  SetD3D11RasterSimdLimit(before);
}

}  // namespace
