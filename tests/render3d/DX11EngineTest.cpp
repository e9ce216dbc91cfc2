#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "host/d3d11/HostD3D11Kernels.h"
#include "imaging/SysPixelFormat.h"
#include "render3d/engine/DX11BuiltinKernels.h"
#include "render3d/engine/DX11Wrapper.h"
#include "render3d/engine/Dev3DScreenInfo.h"

namespace {

TPixelFormat* Format(const char16_t* name) {
  InitSysPixelFormat();
  return PixelFormatByName(name);
}

// The lines of the debug log while it lives.
struct TLogCapture {
  std::vector<String> Lines;
  TLogCapture() {
    auto* log = new TLog;
    log->Output = [this](const String& s) { Lines.push_back(s); };
    SetDebugLog(log);
  }
  ~TLogCapture() { SetDefaultDebugLog(); }
  bool HasLineStarting(const String& prefix) const {
    for (const String& l : Lines)
      if (l.find(prefix) != String::npos) return true;
    return false;
  }
};

class DX11Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDX11Wrapper();
    Engine = Get3DEngine();
    ASSERT_NE(nullptr, Engine);
  }
  TRefPtr<TDX11Renderer> Offscreen(TRefPtr<TRendererDevice>& device, int32_t w, int32_t h) {
    device = Engine->CreateOffscreenDevice(w, h);
    T3DMonitorInfo info;
    TRefPtr<T3DRenderer> r = Engine->CreateRenderer(device.get(), info, 0);
    return TRefPtr<TDX11Renderer>::Share(dynamic_cast<TDX11Renderer*>(r.get()));
  }
  T3DEngine* Engine = nullptr;
};

int HookCalls = 0;
T3DEngine* CountingHook() {
  ++HookCalls;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the other thread arrive
  return new TDX11Engine;
}

TEST_F(DX11Engine, TwoThreadsGetOneEngineAndTheHookRunsOnce) {
  Free3DEngine();
  const TCreate3DEngineFunc saved = Create3DEngineHook.exchange(CountingHook);
  HookCalls = 0;
  T3DEngine* a = nullptr;
  T3DEngine* b = nullptr;
  std::thread t1([&] { a = Get3DEngine(); });
  std::thread t2([&] { b = Get3DEngine(); });
  t1.join();
  t2.join();
  EXPECT_EQ(1, HookCalls);
  EXPECT_NE(nullptr, a);
  EXPECT_EQ(a, b);
  Free3DEngine();
  Create3DEngineHook.store(nullptr);
  EXPECT_EQ(nullptr, Get3DEngine());
  Create3DEngineHook.store(saved);
  EXPECT_NE(nullptr, Get3DEngine());
  EXPECT_TRUE(Is3DEngineAvailable.load()());
}

TEST_F(DX11Engine, OffscreenDeviceGivesACreatedRendererAndWidthZeroGivesNothing) {
  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 320, 240);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->IsCreated());
  EXPECT_TRUE(r->Offscreen);
  EXPECT_NE(0u, device->Window);
  T3DSurface* back = nullptr;
  EXPECT_TRUE(r->GetBackBuffer(back));
  EXPECT_NE(nullptr, back);
  EXPECT_TRUE(r->BeginScene());
  EXPECT_TRUE(r->EndScene(true));
  EXPECT_TRUE(r->Present(nullptr, nullptr));  // off screen: nothing presented
  EXPECT_EQ(0u, r->SwapChain->PresentCount());

  TRefPtr<TRendererDevice> empty;
  TRefPtr<TDX11Renderer> none = Offscreen(empty, 0, 240);
  ASSERT_TRUE(none);
  EXPECT_EQ(0u, empty->Window);
  EXPECT_FALSE(none->IsCreated());
  EXPECT_FALSE(none->GetBackBuffer(back));
  EXPECT_FALSE(none->BeginScene());
  EXPECT_FALSE(none->Present(nullptr, nullptr));
  EXPECT_FALSE(none->SetRenderTarget(nullptr, false));
  EXPECT_FALSE(none->SetCulling(true));
  EXPECT_FALSE(none->SetTransform(2, IdentityMatrix()));
  EXPECT_FALSE(none->CreateTexture(tkImage, TSize{4, 4}, TSize{4, 4}, false));
  EXPECT_FALSE(none->CreateVolumeTexture(4, 4, 4));
  TRefPtr<T3DVertexList> list = none->CreateVertexList();
  EXPECT_FALSE(list->SetTriangleCount(0, 1, 3));
  EXPECT_EQ(E_FAIL, none->ReleaseDevice());
  EXPECT_EQ(static_cast<HRESULT>(0x80004005u), none->ReleaseDevice());
}

TEST_F(DX11Engine, AdapterQueriesAndEngineAnswers) {
  EXPECT_EQ(0, Engine->GetAdapterValue(u"Vendor", 0));
  EXPECT_EQ(0, Engine->GetAdapterValue(u"device", 0));
  EXPECT_EQ(0, Engine->GetAdapterValue(u"vendor", 3));
  String text;
  Engine->GetAdapterText(text, u"VENDOR", 0);
  ASSERT_EQ(128u, text.size());
  EXPECT_EQ(u"Reeltune CPU device", String(text.c_str()));
  Engine->GetAdapterText(text, u"other", 0);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(2, Engine->GetEffectLevel(0));
  EXPECT_TRUE(Engine->SupportsPlaneTextures(0));
  T3DMonitorInfo info;
  ASSERT_TRUE(Engine->GetMonitorInfo(info, 0));
  EXPECT_EQ((TRect{0, 0, 1920, 1080}), info.Bounds);
  EXPECT_EQ(60, info.RefreshRate);
  EXPECT_EQ(32, info.BitsPerPixel);
  ASSERT_TRUE(Engine->GetMonitorInfo(info, 5));
  EXPECT_EQ(MissingMonitorBounds(), info.Bounds);
}

class TwoMonitors : public T3DScreenInfo {
 public:
  int32_t GetMonitorCount() override { return 2; }
  TRect GetMonitorBounds(int32_t i) override {
    return i == 0 ? TRect{0, 0, 100, 100} : i == 1 ? TRect{100, 0, 200, 100} : MissingMonitorBounds();
  }
};

TEST_F(DX11Engine, MonitorIndexPrefersTheLargestOverlapAndTheLowerIndexOnATie) {
  Set3DScreenInfo(new TwoMonitors);
  struct TCase {
    TRect Rect;
    int32_t Expected;
  } cases[] = {
      {{50, 0, 150, 100}, 0},     // equal halves
      {{60, 0, 160, 100}, 1},     // more on the second
      {{300, 300, 400, 400}, 0},  // outside all
      {{10, 10, 20, 20}, 0},     {{150, 10, 160, 20}, 1},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Expected, Engine->GetMonitorIndex(c.Rect)) << c.Rect.Left;
  Set3DScreenInfo(nullptr);
  EXPECT_EQ(0, Engine->GetMonitorIndex(TRect{150, 10, 160, 20}));
}

TEST(DX11Classes, FailedLogsTheCodeAndIdentityProductsAreExact) {
  TLogCapture log;
  EXPECT_FALSE(DX11Failed(0));
  EXPECT_TRUE(log.Lines.empty());
  EXPECT_TRUE(DX11Failed(static_cast<HRESULT>(0x887A0005u)));
  ASSERT_EQ(1u, log.Lines.size());
  EXPECT_EQ(0u, log.Lines[0].find(u"DX11Wrapper err = FFFFFFFF087A0005 ")) << UnicodeToUtf8(log.Lines[0]);
  EXPECT_TRUE(DX11Failed(1));  // a success code, but not 0
  EXPECT_EQ(2u, log.Lines.size());
  EXPECT_TRUE(CheckDX11Result(1));
  EXPECT_TRUE(log.HasLineStarting(u"DX11Error code= "));

  T3DMatrix a;
  for (int i = 0; i < 16; ++i) a[static_cast<size_t>(i)] = 0.1f * static_cast<float>(i * i) - 3.3f + 1e-7f * i;
  T3DMatrix m;
  MultiplyMatrix(m, a, IdentityMatrix());
  EXPECT_EQ(a, m);
  MultiplyMatrix(m, IdentityMatrix(), a);
  EXPECT_EQ(a, m);
  T3DMatrix t;
  TransposeMatrix(t, a);
  EXPECT_EQ(a[1], t[4]);
  EXPECT_EQ(a[14], t[11]);
}

TEST(Dev3DCore, DeviceAreaChangesResizeRenderersAndFreedDevicesLeaveThemAlive) {
  struct TCounting : public TDX11Renderer {
    using TDX11Renderer::TDX11Renderer;
    int Resizes = 0;
    void Resize() override { ++Resizes; }
  };
  TRefPtr<TDrawDevice> device = MakeRef<TDrawDevice>(0);
  auto r = MakeRef<TCounting>(device.get());
  ASSERT_EQ(1u, device->Renderers.size());
  device->SetArea(TRect{5, 5, 5, 9}, TPoint{}, false);  // another empty area
  EXPECT_EQ(0, r->Resizes);
  device->SetArea(TRect{0, 0, 10, 10}, TPoint{}, false);
  EXPECT_EQ(1, r->Resizes);
  device->SetArea(TRect{0, 0, 10, 10}, TPoint{1, 2}, false);
  EXPECT_EQ(2, r->Resizes);
  EXPECT_EQ((TRect{1, 2, 11, 12}), device->GetScreenRect());
  device.reset();
  EXPECT_EQ(nullptr, r->Device);
  r.reset();  // does not touch the freed device
}

TEST_F(DX11Engine, OffscreenSetSizeResizesOnlyOnChangeAndKeepsTheViewport) {
  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 320, 240);
  ASSERT_TRUE(r->IsCreated());
  ASSERT_TRUE(r->SetViewport(TRect{10, 20, 110, 220}, 0, 1));
  TDX11Texture* readback = r->ReadbackTexture.get();
  device->SetSize(320, 240);
  EXPECT_EQ(readback, r->ReadbackTexture.get());
  device->SetSize(640, 480);
  ASSERT_TRUE(r->ReadbackTexture);
  EXPECT_EQ((TSize{640, 480}), r->ReadbackTexture->Size);
  EXPECT_EQ((TSize{640, 480}), r->OffscreenTexture->Size);
  EXPECT_EQ(r->OffscreenTexture->GetSurface(0), r->GetRenderTarget());
  EXPECT_EQ((TRect{10, 20, 110, 220}), r->ViewportRect);
  EXPECT_EQ(100.0f, r->Viewport.Width);
  // The back buffer still reads back, at the new size.
  TRefPtr<TSysBitmap> bitmap = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(640, 480, Format(u"A8R8G8B8")));
  T3DSurface* back = nullptr;
  ASSERT_TRUE(r->GetBackBuffer(back));
  EXPECT_TRUE(back->CopyToBitmap(bitmap.get()));
}

TEST_F(DX11Engine, DefaultTargetIsTheOffscreenTextureOffScreenAndTheBackBufferInAWindow) {
  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 64, 32);
  ID3D11DeviceContext* context = r->DXDevice->Context.Get();
  TRefPtr<T3DTexture> other = r->CreateTexture(tkRenderTarget, TSize{8, 8}, TSize{8, 8}, false);
  ASSERT_TRUE(r->SetRenderTarget(other->GetSurface(0), false));
  EXPECT_EQ(static_cast<ID3D11Resource*>(static_cast<TDX11Texture*>(other.get())->Texture2D.Get()),
            context->State.RenderTargets[0]->Resource);
  ASSERT_TRUE(r->SetRenderTarget(nullptr, false));
  EXPECT_EQ(r->OffscreenTexture->GetSurface(0), r->GetRenderTarget());
  EXPECT_EQ(static_cast<ID3D11Resource*>(r->OffscreenTexture->Texture2D.Get()),
            context->State.RenderTargets[0]->Resource);

  TRefPtr<TDrawDevice> window = MakeRef<TDrawDevice>(99);
  window->Area = TRect{0, 0, 50, 40};
  auto w = MakeRef<TDX11Renderer>(window.get());
  ASSERT_TRUE(w->IsCreated());
  EXPECT_FALSE(w->Offscreen);
  ASSERT_TRUE(w->SetRenderTarget(nullptr, false));
  EXPECT_EQ(w->BackBufferView.Get(), w->DXDevice->Context->State.RenderTargets[0].Get());
  EXPECT_TRUE(w->Present(nullptr, nullptr));
  EXPECT_EQ(1u, w->SwapChain->PresentCount());
  // A window's back buffer is never read.
  T3DSurface* back = nullptr;
  ASSERT_TRUE(w->GetBackBuffer(back));
  TRefPtr<TSysBitmap> bitmap = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(50, 40, Format(u"A8R8G8B8")));
  EXPECT_FALSE(back->CopyToBitmap(bitmap.get()));
  // Resizing the window device remakes the swap chain's buffers.
  window->SetArea(TRect{0, 0, 80, 60}, TPoint{}, false);
  EXPECT_TRUE(w->BackBufferView);
  EXPECT_EQ((TSize{80, 60}), w->ReadbackTexture->Size);
}

TEST_F(DX11Engine, TransformsReachTheDeviceOnlyWithTheProjection) {
  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 16, 16);
  ID3D11Buffer* buffer = r->MatrixBuffer->Buffer.Get();
  T3DMatrix world = IdentityMatrix(), view = IdentityMatrix(), projection = IdentityMatrix();
  world[12] = 5;  // translation x
  view[0] = 2;    // scale x
  projection[13] = 1;
  std::vector<uint8_t> before = buffer->Bytes;
  ASSERT_TRUE(r->SetTransform(0, world));
  ASSERT_TRUE(r->SetTransform(1, view));
  EXPECT_EQ(before, buffer->Bytes);
  ASSERT_TRUE(r->SetTransform(2, projection));
  EXPECT_FALSE(r->SetTransform(3, projection));
  // The buffer holds world x view x projection transposed; built-in 0 turns
  // that back into the row vector's product.
  const D3D11Kernel* k = D3D11FindKernel(DX11BuiltinShaderCode(0).data(), DX11BuiltinShaderCode(0).size());
  ASSERT_NE(nullptr, k);
  D3D11KernelConstants c;
  c.Slots[0] = {buffer->Bytes.data(), static_cast<UINT>(buffer->Bytes.size())};
  D3D11VertexData in{{1, 2, 3, 1}, {0.5f, 0.25f, 0, 0}, {1, 0, 0, 1}}, out{};
  k->Vertex(&in, &out, 1, c);
  EXPECT_FLOAT_EQ(12.0f, out.Position[0]);  // (1 + 5) * 2
  EXPECT_FLOAT_EQ(3.0f, out.Position[1]);   // 2 + 1
  EXPECT_FLOAT_EQ(3.0f, out.Position[2]);
  EXPECT_FLOAT_EQ(1.0f, out.Position[3]);
  EXPECT_EQ(0.5f, out.TexCoord[0]);
  EXPECT_EQ(1.0f, out.Color[3]);
}

TEST(DX11Kernels, BuiltinsComputeWhatTheirShadersCompute) {
  InitDX11Wrapper();
  auto kernel = [](int i) { return D3D11FindKernel(DX11BuiltinShaderCode(i).data(), DX11BuiltinShaderCode(i).size()); };
  for (int i = 0; i < DX11BuiltinShaderCount; ++i) {
    ASSERT_NE(nullptr, kernel(i)) << i;
    EXPECT_EQ(i < 2 ? D3D11ShaderStage::Vertex : D3D11ShaderStage::Pixel, kernel(i)->Stage);
    EXPECT_TRUE(IsShaderBytecode(DX11BuiltinShaderCode(i).data(), DX11BuiltinShaderCode(i).size()));
  }
  // Built-in 1 maps the viewport's corners to clip space.
  const float size[4] = {800, 600, 0, 0};
  D3D11KernelConstants c;
  c.Slots[0] = {reinterpret_cast<const uint8_t*>(size), 16};
  D3D11VertexData in[2] = {{{400, 300, 0, 1}, {}, {}}, {{-400, -300, 0, 1}, {}, {}}}, out[2];
  kernel(1)->Vertex(in, out, 2, c);
  EXPECT_EQ((std::vector<float>{1, 1, 0, 1}), std::vector<float>(out[0].Position, out[0].Position + 4));
  EXPECT_EQ((std::vector<float>{-1, -1, 0, 1}), std::vector<float>(out[1].Position, out[1].Position + 4));

  struct TCase {
    int Kernel;
    std::vector<float> T, C, Expected;
  } cases[] = {
      {4, {0.5f, 0.25f, 0, 0.5f}, {1, 1, 1, 0.5f}, {0.25f, 0.125f, 0, 0.25f}},
      {4, {0.5f, 0.25f, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}},
      {3, {0.5f, 0.25f, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}},
      {3, {0.5f, 0.25f, 0.125f, 0.5f}, {0.5f, 1, 1, 0.5f}, {0.125f, 0.125f, 0.0625f, 0.25f}},
      {5, {0.5f, 0.25f, 0.125f, 0.5f}, {0.5f, 1, 1, 0.5f}, {0.125f, 0.125f, 0.0625f, 0.25f}},
      {2, {0.5f, 0.25f, 0.125f, 0.5f}, {0, 0, 0, 0}, {0.5f, 0.25f, 0.125f, 0.5f}},
      {6, {0.5f, 0.25f, 0.125f, 0.5f}, {0.5f, 0.5f, 2, 0.5f}, {0.25f, 0.125f, 0.25f, 0.25f}},
      {8, {0.5f, 0.25f, 0.125f, 0.5f}, {0.5f, 0.5f, 2, 0.5f}, {0.25f, 0.125f, 0.25f, 0.25f}},
      {7, {0.5f, 0.25f, 0.125f, 0.5f}, {0.1f, 0.1f, 0.1f, 0.5f}, {0.5f, 0.25f, 0.125f, 0.25f}},
      {9, {0.5f, 0.25f, 0.125f, 0.5f}, {0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}},
  };
  for (const TCase& k : cases) {
    const float* textures[1] = {k.T.data()};
    float out0[4] = {-1, -1, -1, -1};
    D3D11PixelSpan span;
    span.Count = 1;
    span.Color = k.C.data();
    span.Textures = textures;
    span.TextureCount = 1;
    span.Out0 = out0;
    kernel(k.Kernel)->Pixel(span);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(k.Expected[static_cast<size_t>(i)], out0[i]) << "kernel " << k.Kernel;
  }
  EXPECT_EQ(0u, kernel(9)->TextureSlots);
  EXPECT_EQ(1u, kernel(2)->TextureSlots);
}

// Records what the base class hands to Compile.
class TRecordingShader : public TDevShader {
 public:
  TRecordingShader() : TDevShader(0, 0) {}
  std::vector<std::pair<int32_t, std::string>> Calls;
  bool Compile(int32_t stage, const std::string& code) override {
    Calls.emplace_back(stage, code);
    return true;
  }
  TRefPtr<TDrawOperator> CreateDrawOperator(T3DRenderer*) override { return nullptr; }
};

TEST_F(DX11Engine, ShaderCodeIsBytecodeOrFailsToCompile) {
  EXPECT_FALSE(IsShaderBytecode("DXBC", 4));
  EXPECT_TRUE(IsShaderBytecode("DXBCx", 5));
  EXPECT_FALSE(IsShaderBytecode("DXBx1", 5));
  TShadersCode code;
  EXPECT_FALSE(code.SetCode(1, "DXBC"));
  EXPECT_TRUE(code.SetCode(1, "DXBCtext that begins like bytecode"));
  EXPECT_FALSE(code.SetCode(2, "DXBCx"));
  EXPECT_FALSE(code.HasCode(2));
  EXPECT_TRUE(code.Compile(0, "DXBCsource", "VS", "vs_4_0"));
  EXPECT_FALSE(code.Compile(0, "float4 VS() : SV_POSITION { return 0; }", "VS", "vs_4_0"));
  EXPECT_FALSE(code.HasCode(0));
  std::string out = "x";
  EXPECT_EQ(E_NOTIMPL, CompileShaderText("text", "PS", "ps_4_0", out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(LoadShaderCompiler());

  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 32, 32);
  TRefPtr<TDevShader> text = Engine->CreateDevShader(0, 0);
  EXPECT_FALSE(text->SetPixelShader("abc"));
  EXPECT_FALSE(text->CreateDrawOperator(r.get()));
  EXPECT_FALSE(CreateDrawOperatorFromCode(r.get(), "abc", 0, 0));
  EXPECT_FALSE(text->Compile(2, DX11BuiltinShaderCode(6)));

  TRefPtr<TDevShader> builtin = Engine->CreateDevShader(1, 2);
  ASSERT_TRUE(builtin->SetPixelShader(DX11BuiltinShaderCode(6)));
  auto* dx = static_cast<TDX11DevShader*>(builtin.get());
  EXPECT_EQ(DX11BuiltinShaderCode(6), dx->Code.Code[1]);
  EXPECT_FALSE(dx->Code.HasCode(0));
  TRefPtr<TDrawOperator> op = builtin->CreateDrawOperator(r.get());
  ASSERT_TRUE(op);
  EXPECT_EQ(DX11BuiltinShaderCode(0), dx->Code.Code[0]);
  EXPECT_EQ(builtin.get(), op->Shader.get());
  EXPECT_FALSE(builtin->CreateDrawOperator(nullptr));
  EXPECT_TRUE(CreateDrawOperatorFromCode(r.get(), DX11BuiltinShaderCode(9), 0, 1));
  EXPECT_TRUE(r->SetDrawOperator(op.get()));
  EXPECT_EQ(op.get(), r->SelectedOperator);

  const std::string bytes = DX11BuiltinShaderCode(2);
  EXPECT_TRUE(
      builtin->SetCodeBytes(1, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()) - 1));
  EXPECT_FALSE(builtin->SetCodeBytes(2, reinterpret_cast<const uint8_t*>("abc"), 2));

  TRecordingShader rec;
  const uint8_t some[3] = {'a', 'b', 'c'};
  rec.SetCodeBytes(1, some, -1);
  rec.SetCodeBytes(0, some, 1);
  rec.SetPixelShader("xyz");
  ASSERT_EQ(4u, rec.Calls.size());
  EXPECT_EQ((std::pair<int32_t, std::string>{1, ""}), rec.Calls[0]);
  EXPECT_EQ((std::pair<int32_t, std::string>{0, "ab"}), rec.Calls[1]);
  EXPECT_EQ((std::pair<int32_t, std::string>{0, "xyz"}), rec.Calls[2]);
  EXPECT_EQ((std::pair<int32_t, std::string>{1, "xyz"}), rec.Calls[3]);
  EXPECT_EQ(u"../../Src/Kiv/Shaders/Sources11/", ShaderSourceFolder());
}

TEST(DX11ShaderLoader, TheMissingCompilerIsReportedAtMostOnce) {
  std::vector<String> messages;
  SetDebugOutputSink([&](const String& s) { messages.push_back(s); });
  LoadShaderCompiler();
  LoadShaderCompiler();
  SetDebugOutputSink(nullptr);
  ASSERT_LE(messages.size(), 1u);
  if (!messages.empty()) {
    EXPECT_EQ(0u, messages[0].find(u"ERROR: Shader compile .dll not loaded: \"d3dcompiler_47.dll\""));
  }
}

TEST_F(DX11Engine, RenderTargetLockedFilledAndUnlockedReadsBackExactly) {
  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 32, 32);
  TRefPtr<T3DTexture> t = r->CreateTexture(tkRenderTarget, TSize{1, 1}, TSize{100, 50}, false);
  ASSERT_TRUE(t);
  T3DSurface* s = t->GetSurface(0);
  EXPECT_EQ(s, t->GetSurface(0));
  TSysBitmap* b = s->Lock(TRect{0, 0, 100, 50}, 0);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(400, b->RowStep);
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 100; ++x) b->Row32(y)[x] = static_cast<uint32_t>((x * 2654435761u) ^ (y << 24) ^ y);
  std::vector<uint32_t> expected;
  for (int32_t y = 0; y < 50; ++y) expected.insert(expected.end(), b->Row32(y), b->Row32(y) + 100);
  ASSERT_TRUE(s->Unlock(b));
  EXPECT_EQ(nullptr, b);
  TRefPtr<TSysBitmap> out = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(100, 50, Format(u"A8R8G8B8")));
  ASSERT_TRUE(s->CopyToBitmap(out.get()));
  std::vector<uint32_t> got;
  for (int32_t y = 0; y < 50; ++y) got.insert(got.end(), out->Row32(y), out->Row32(y) + 100);
  EXPECT_EQ(expected, got);

  // The read-back copy is made once per size.
  TRefPtr<T3DTexture> a = r->CreateTexture(tkRenderTarget, TSize{}, TSize{256, 256}, false);
  TRefPtr<TSysBitmap> bmp = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(256, 256, Format(u"A8R8G8B8")));
  ASSERT_TRUE(a->GetSurface(0)->CopyToBitmap(bmp.get()));
  TDX11Texture* copy = r->TargetReadbackTexture.get();
  ASSERT_TRUE(a->GetSurface(0)->CopyToBitmap(bmp.get()));
  EXPECT_EQ(copy, r->TargetReadbackTexture.get());
  TRefPtr<T3DTexture> big = r->CreateTexture(tkRenderTarget, TSize{}, TSize{512, 512}, false);
  TRefPtr<TSysBitmap> bmp2 = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(512, 512, Format(u"A8R8G8B8")));
  ASSERT_TRUE(big->GetSurface(0)->CopyToBitmap(bmp2.get()));
  EXPECT_EQ((TSize{512, 512}), r->TargetReadbackTexture->Size);
  EXPECT_FALSE(big->GetSurface(0)->CopyToBitmap(nullptr));
}

TEST_F(DX11Engine, ImageTextureLockUploadsAtTheTopLeft) {
  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 32, 32);
  TRefPtr<T3DTexture> t = r->CreateTexture(tkImage, TSize{}, TSize{128, 64}, false);
  auto* dx = static_cast<TDX11Texture*>(t.get());
  EXPECT_FALSE(dx->ShaderView);  // made with the first upload
  TSysBitmap* b = t->GetSurface(0)->Lock(TRect{0, 0, 100, 50}, 0);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(100, b->Width);
  EXPECT_EQ(50, b->Height);
  EXPECT_EQ(400, b->RowStep);
  EXPECT_EQ(Format(u"A8R8G8B8"), b->PixelFormat);
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 100; ++x) b->Row32(y)[x] = 0xFF000000u | static_cast<uint32_t>(y << 8 | x);
  ASSERT_TRUE(t->GetSurface(0)->Unlock(b));
  EXPECT_TRUE(dx->ShaderView);
  const D3D11TexelStore& s = *dx->Texture2D->Stores[0];
  EXPECT_EQ(0xFF000000u | (7u << 8) | 9u, *reinterpret_cast<const uint32_t*>(s.PixelAt(9, 7, 0)));
  EXPECT_EQ(0u, *reinterpret_cast<const uint32_t*>(s.PixelAt(100, 0, 0)));
  EXPECT_EQ(1, t->GetLevelCount());
  EXPECT_EQ(1u, SurfMemoryPool()->Count() >= 1 ? 1u : 0u);
  // Bitmaps that did not come from a lock are refused.
  TSysBitmap* foreign = NewSysBitmap(4, 4, Format(u"A8R8G8B8"));
  EXPECT_FALSE(t->GetSurface(0)->Unlock(foreign));
  TRefObject::Free(foreign);
  EXPECT_EQ(nullptr, t->GetSurface(0)->Lock(TRect{5, 5, 5, 9}, 0));

  TRefPtr<T3DTexture> mips = r->CreateTexture(tkImage, TSize{}, TSize{64, 16}, true);
  EXPECT_EQ(7, mips->GetLevelCount());
  EXPECT_NE(mips->GetSurface(3), mips->GetSurface(0));
  EXPECT_EQ(mips->GetSurface(3), mips->GetSurface(3));

  struct TKind {
    T3DTextureKind Kind;
    const char16_t* Format;
  } kinds[] = {{tkAlpha8, u"A8"},
               {tkRGB565, u"B5G6R5"},
               {tkLuminance16, u"Y16"},
               {tkRenderTarget64, u"A16B16G16R16"},
               {tkRenderTargetPremul, u"A8R8G8B8"},
               {12, u"A8R8G8B8"}};
  for (const TKind& k : kinds) {
    TRefPtr<T3DTexture> x = r->CreateTexture(k.Kind, TSize{}, TSize{8, 8}, false);
    ASSERT_TRUE(x);
    EXPECT_EQ(Format(k.Format), x->GetSurface(0)->GetPixelFormat()) << int(k.Kind);
  }
  T3DSurface* back = nullptr;
  r->GetBackBuffer(back);
  EXPECT_EQ(Format(u"A8r8g8b8"), back->GetPixelFormat());
}

TEST_F(DX11Engine, VolumeBoxOfSixtyFourCubedIsATallBitmap) {
  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 32, 32);
  TRefPtr<T3DTexture> t = r->CreateVolumeTexture(64, 64, 64);
  ASSERT_TRUE(t);
  EXPECT_EQ(tkVolume, t->Kind);
  auto* v = dynamic_cast<TVolumeSurface*>(t->GetSurface(0));
  ASSERT_NE(nullptr, v);
  TSysBitmap* b = v->LockBox(0, T3DBox{0, 0, 0, 64, 64, 64});
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(64, b->Width);
  EXPECT_EQ(4096, b->Height);
  b->Row32(64 * 3 + 5)[7] = 0x11223344;  // slice 3, line 5
  ASSERT_TRUE(v->UnlockBox(0, b));
  EXPECT_EQ(nullptr, b);
  const D3D11TexelStore& s = *static_cast<TDX11Texture*>(t.get())->Texture3D->Stores[0];
  EXPECT_EQ(0x11223344u, *reinterpret_cast<const uint32_t*>(s.PixelAt(7, 5, 3)));
  EXPECT_FALSE(v->CopyToBitmap(nullptr));
  EXPECT_EQ(nullptr, v->Lock(TRect{0, 0, 1, 1}, 0));
}

TEST_F(DX11Engine, BackBufferOfAFullHDOffscreenDeviceReadsBack) {
  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 1920, 1080);
  ASSERT_TRUE(r->IsCreated());
  const float colour[4] = {1, 0.5f, 0, 1};
  r->DXDevice->Context->ClearRenderTargetView(r->OffscreenTexture->TargetView.Get(), colour);
  T3DSurface* back = nullptr;
  ASSERT_TRUE(r->GetBackBuffer(back));
  TRefPtr<TSysBitmap> bitmap = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(1920, 1080, Format(u"R8G8B8")));
  ASSERT_TRUE(back->CopyToBitmap(bitmap.get()));
  const uint8_t* last = bitmap->Row8(1079) + 3 * 1919;
  EXPECT_EQ((std::vector<uint8_t>{0, 128, 255}), std::vector<uint8_t>(last, last + 3));
  // Cleared, never drawn: the off-screen texture holds no pixel memory.
  EXPECT_EQ(0u, r->OffscreenTexture->Texture2D->PixelBytes());
}

// A large read-back converts in bands of rows on the device's workers; a
// bitmap that reports progress converts in one piece on the calling thread.
// Both give the same bytes, at heights that end in a partial band.
TEST_F(DX11Engine, ReadBackInBandsGivesTheBytesOfOnePiece) {
  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 32, 32);
  struct TCase {
    T3DTextureKind Kind;
    const char16_t* Format;
    int32_t W, H;
  };
  const TCase cases[] = {
      {tkRenderTargetPremulAlt, u"R8G8B8", 300, 261},
      {tkRenderTarget, u"R8G8B8", 257, 1000},
      {tkRenderTargetPremulAlt, u"A8R8G8B8", 640, 97},
      {tkRenderTargetPremulAlt, u"R8G8B8", 1024, 63},  // one band and a little
  };
  for (const TCase& c : cases) {
    TRefPtr<T3DTexture> t = r->CreateTexture(c.Kind, TSize{}, TSize{c.W, c.H}, false);
    ASSERT_TRUE(t);
    T3DSurface* s = t->GetSurface(0);
    TSysBitmap* b = s->Lock(TRect{0, 0, c.W, c.H}, 0);
    ASSERT_NE(nullptr, b);
    for (int32_t y = 0; y < c.H; ++y)
      for (int32_t x = 0; x < c.W; ++x) {
        const uint32_t h = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u);
        const uint32_t a = (h >> 24) | ((x + y) % 3 == 0 ? 255u : 0u);  // opaque runs and mixed ones
        auto ch = [&](int shift) { return ((h >> shift) & 255u) * a / 255u; };  // at most alpha
        b->Row32(y)[x] = a << 24 | ch(16) << 16 | ch(8) << 8 | ch(0);
      }
    ASSERT_TRUE(s->Unlock(b));
    TRefPtr<TSysBitmap> bands = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(c.W, c.H, Format(c.Format)));
    TRefPtr<TSysBitmap> piece = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(c.W, c.H, Format(c.Format)));
    int progress = 0;
    piece->OnProgress = [&](float) {
      ++progress;
      return true;
    };
    ASSERT_TRUE(s->CopyToBitmap(bands.get()));
    ASSERT_TRUE(s->CopyToBitmap(piece.get()));
    EXPECT_GT(progress, c.H);  // once per row and at the end
    bool same = true;
    for (int32_t y = 0; y < c.H && same; ++y) {
      same = std::memcmp(bands->Row8(y), piece->Row8(y), static_cast<size_t>(c.W) * bands->BytesPerPixel()) == 0;
      EXPECT_TRUE(same) << c.W << " x " << c.H << ": row " << y;
    }
  }
}

// A large copy in bands of rows on the device's workers gives the bytes of
// one CopyRect, also where the rectangle is clipped, lies off the origin on
// both sides, converts or premultiplies, and ends in a partial band; the
// target's pixels outside the rectangle stay as they were.
TEST(Dev3DCore, CopyRectInBandsGivesTheBytesOfOneCopy) {
  InitDX11Wrapper();
  struct TCase {
    const char16_t* Target;
    TSize TargetSize;
    TRect Rect;
    TPoint From;
    int32_t Premultiply;
  };
  const TCase cases[] = {
      {u"A8R8G8B8", {720, 420}, {5, 3, 705, 403}, {11, 7}, pmNoPremultiply},
      {u"R8G8B8", {640, 300}, {0, 0, 640, 300}, {0, 0}, pmNoPremultiply},
      {u"A8R8G8B8", {512, 300}, {-20, -13, 600, 500}, {0, 0}, pmNoPremultiply},  // clipped on every side
      {u"A8R8G8B8", {600, 331}, {0, 0, 600, 331}, {17, 2}, pmExact},
  };
  TRefPtr<TSysBitmap> source = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(730, 430, Format(u"A8R8G8B8")));
  for (int32_t y = 0; y < source->Height; ++y)
    for (int32_t x = 0; x < source->Width; ++x)
      source->Row32(y)[x] = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u);
  for (const TCase& c : cases) {
    auto make = [&] {
      TRefPtr<TSysBitmap> b =
          TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(c.TargetSize.Width, c.TargetSize.Height, Format(c.Target)));
      for (int32_t y = 0; y < b->Height; ++y)
        std::memset(b->Row8(y), 0x5A, static_cast<size_t>(b->Width) * b->BytesPerPixel());
      return b;
    };
    TRefPtr<TSysBitmap> bands = make(), piece = make();
    CopyRectInBands(bands.get(), c.Rect, source.get(), c.From, c.Premultiply);
    piece->CopyRect(c.Rect, source.get(), c.From, c.Premultiply);
    bool same = true;
    for (int32_t y = 0; y < piece->Height && same; ++y) {
      same =
          std::memcmp(bands->Row8(y), piece->Row8(y), static_cast<size_t>(piece->Width) * piece->BytesPerPixel()) == 0;
      EXPECT_TRUE(same) << piece->Width << " x " << piece->Height << ": row " << y;
    }
  }
}

TEST_F(DX11Engine, NeverWrittenLargeTargetReadsBackZerosWithoutPixelMemory) {
  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 64, 64);
  TRefPtr<T3DTexture> t = r->CreateTexture(tkRenderTargetPremulAlt, TSize{}, TSize{2048, 2048}, false);
  TRefPtr<TSysBitmap> bitmap = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(2048, 2048, Format(u"A8R8G8B8")));
  bitmap->FillRect(TRect{0, 0, 2048, 2048}, 0x04030201u);
  ASSERT_TRUE(t->GetSurface(0)->CopyToBitmap(bitmap.get()));
  for (int32_t y = 0; y < 2048; y += 97)
    for (int32_t x = 0; x < 2048; x += 13) ASSERT_EQ(0u, bitmap->Row32(y)[x]) << x << "," << y;
  ASSERT_EQ(0u, bitmap->Row32(2047)[2047]);
  EXPECT_EQ(0u, static_cast<TDX11Texture*>(t.get())->Texture2D->PixelBytes());
}

TEST_F(DX11Engine, VertexListsKeepTheirIndexBufferAndConvertColours) {
  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 32, 32);
  TRefPtr<T3DVertexList> list = r->CreateVertexList();
  auto* dx = static_cast<TDX11VertexList*>(list.get());
  ASSERT_TRUE(list->SetTriangleCount(0, 2, 3));
  TDXIndexList* indices = dx->IndexBuffer.get();
  EXPECT_EQ(6, indices->Capacity);
  EXPECT_EQ(5, reinterpret_cast<const uint16_t*>(indices->Buffer->Bytes.data())[5]);
  ASSERT_TRUE(list->SetTriangleCount(0, 1, 3));
  EXPECT_EQ(indices, dx->IndexBuffer.get());
  EXPECT_EQ(3, dx->IndexCount);
  EXPECT_FALSE(list->SetTriangleCount(0, 30000, 3));  // more than 16-bit indices reach

  T3DVertex v[3];
  v[1].X = 1;
  v[1].Y = 2;
  v[1].Z = 3;
  v[1].Tex[0] = {0.5f, 0.25f};
  v[1].Tex[1] = {0.75f, 1};
  v[1].Color = 0x80FF4000;  // alpha 128, red 255, green 64, blue 0
  ASSERT_TRUE(list->SetVertices(0, v, 2, 1, 2));
  const auto* f = reinterpret_cast<const float*>(dx->VertexBuffer->Buffer->Bytes.data());
  EXPECT_EQ(48, dx->VertexBuffer->Layout.Stride);
  EXPECT_EQ((std::vector<float>{1, 2, 3, 1}), std::vector<float>(f, f + 4));
  EXPECT_EQ((std::vector<float>{0.5f, 0.25f, 0.75f, 1}), std::vector<float>(f + 4, f + 8));
  EXPECT_FLOAT_EQ(1.0f, f[8]);
  EXPECT_FLOAT_EQ(64.0f / 255, f[9]);
  EXPECT_FLOAT_EQ(0.0f, f[10]);
  EXPECT_FLOAT_EQ(128.0f / 255, f[11]);
  EXPECT_FALSE(list->SetVertices(0, v, 2, 2, 2));  // past the source's end

  // Releasing the device drops the buffers; the list stays usable afterwards.
  r->ReleaseDevice();
  EXPECT_FALSE(dx->VertexBuffer);
  EXPECT_FALSE(list->SetTriangleCount(0, 1, 3));
  r.reset();
  EXPECT_EQ(nullptr, dx->Renderer);
}

TEST_F(DX11Engine, BuffersComputeLayoutsAndRefuseWrongWrites) {
  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 8, 8);
  TDXDevice* dev = r->DXDevice.get();
  TDXParamsList v3;
  v3.Init({dxpt_Vector3});
  EXPECT_EQ(12, v3.Stride);
  auto cb = MakeRef<TDXConstantBuffer>(dev, v3);
  ASSERT_TRUE(cb->IsValid());
  EXPECT_EQ(64u, cb->Buffer->Desc.ByteWidth);

  TDXParamsList mixed;
  mixed.Init({dxpt_Float, dxpt_Vector4, dxpt_Word, dxpt_Matrix}, {u"A"});
  EXPECT_EQ((std::vector<int32_t>{0, 4, 20, 22, 86}), mixed.Offsets);
  EXPECT_EQ(1u, mixed.Names.size());
  auto vl = MakeRef<TDXVertexList>(dev, DeviceVertexLayout(), 0);
  EXPECT_EQ(1, vl->Capacity);
  EXPECT_FALSE(vl->Unmap());
  ASSERT_TRUE(vl->Map());
  EXPECT_FALSE(vl->Map());
  const TVector4 vs[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}};
  EXPECT_EQ(1, vl->SetVector4Field(0, 1, vs, 3, 3));
  EXPECT_EQ(0, vl->SetVector4Field(0, 3, vs, 3, 3));
  EXPECT_GE(0, vl->SetVector4Field(1, 0, vs, 3, 3));
  ASSERT_TRUE(vl->Unmap());
  EXPECT_EQ(1.0f, reinterpret_cast<const float*>(vl->Buffer->Bytes.data())[4]);  // only the first fits

  TDXParamsList floats;
  floats.Init({dxpt_Float, dxpt_Vector4});
  auto fb = MakeRef<TDXConstantBuffer>(dev, floats);
  ASSERT_TRUE(fb->Map());
  fb->SetFloat(0, 2.5f);
  fb->SetVector4(0, TVector4{7, 7, 7, 7});  // the field is a float: nothing
  fb->SetVector4(1, TVector4{1, 2, 3, 4});
  fb->SetVector4(9, TVector4{1, 2, 3, 4});
  int32_t size = 0;
  EXPECT_EQ(nullptr, fb->GetFieldPointer(2, size));
  ASSERT_TRUE(fb->Unmap());
  const auto* p = reinterpret_cast<const float*>(fb->Buffer->Bytes.data());
  EXPECT_EQ((std::vector<float>{2.5f, 1, 2, 3, 4}), std::vector<float>(p, p + 5));

  auto noDevice = MakeRef<TDXConstantBuffer>(nullptr, floats);
  EXPECT_FALSE(noDevice->IsValid());
  EXPECT_FALSE(noDevice->Map());
}

TEST_F(DX11Engine, DrawingStatesNeedBothShadersAndALayout) {
  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 8, 8);
  TDXDevice* dev = r->DXDevice.get();
  TShadersCode code;
  code.SetCodes(DX11BuiltinShaderCode(2), DX11BuiltinShaderCode(0));
  ASSERT_TRUE(code.IsComplete());
  TRefPtr<TDXDrawingState> state =
      CreateDXDrawingState(dev, code, DeviceVertexLayout(), {AddRefDXObject(r->MatrixBuffer.get())}, {});
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->Valid);
  TShaderTextureParam slot;
  slot.Filtered = 1;
  slot.AddressU = amClamp;
  slot.AddressV = amMirror;
  TRefPtr<TDXPixelShaderParams> params = MakeRef<TDXPixelShaderParams>(dev, 1, std::vector<TShaderTextureParam>{slot});
  ASSERT_TRUE(state->Apply(params.get()));
  const D3D11PipelineState& s = dev->Context->State;
  EXPECT_EQ(r->MatrixBuffer->Buffer.Get(), s.VSConstants[0].Get());
  ASSERT_TRUE(s.Samplers[0]);
  EXPECT_EQ(D3D11_FILTER_MIN_MAG_MIP_LINEAR, s.Samplers[0]->Desc.Filter);
  EXPECT_EQ(D3D11_TEXTURE_ADDRESS_CLAMP, s.Samplers[0]->Desc.AddressU);
  EXPECT_EQ(D3D11_TEXTURE_ADDRESS_MIRROR, s.Samplers[0]->Desc.AddressW);
  EXPECT_EQ(D3D11_BLEND_ONE, s.Blend->Desc.RenderTarget[0].SrcBlend);
  EXPECT_FALSE(s.Resources[0]);  // a nil view is bound as nil
  EXPECT_EQ("POSITION", s.InputLayout->Elements[0].SemanticName);
  EXPECT_EQ(32u, s.InputLayout->Elements[2].Offset);

  TDXParamsList nothing;
  nothing.Init({});
  EXPECT_FALSE(CreateDXDrawingState(dev, code, nothing, {}, {}));
  TShadersCode half;
  half.SetCode(1, DX11BuiltinShaderCode(2));
  EXPECT_FALSE(CreateDXDrawingState(dev, half, DeviceVertexLayout(), {}, {}));
  TShadersCode swapped;
  swapped.SetCodes(DX11BuiltinShaderCode(0), DX11BuiltinShaderCode(2));
  EXPECT_FALSE(CreateDXDrawingState(dev, swapped, DeviceVertexLayout(), {}, {}));

  struct TBlend {
    uint8_t Mode;
    D3D11_BLEND Src, Dest, SrcAlpha;
  } blends[] = {{0, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE},
                {1, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE},
                {2, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE}};
  for (const TBlend& b : blends) {
    const D3D11_BLEND_DESC d = DXBlendDesc(b.Mode);
    EXPECT_EQ(b.Src, d.RenderTarget[0].SrcBlend);
    EXPECT_EQ(b.Dest, d.RenderTarget[0].DestBlend);
    EXPECT_EQ(b.SrcAlpha, d.RenderTarget[0].SrcBlendAlpha);
  }
  TShaderTextureParam aniso;
  aniso.Filtered = aniso.Anisotropic = 1;
  EXPECT_EQ(4u, DXSamplerDesc(aniso).MaxAnisotropy);
  aniso.Filtered = 0;
  EXPECT_EQ(D3D11_FILTER_MIN_MAG_MIP_POINT, DXSamplerDesc(aniso).Filter);
  EXPECT_EQ(1u, DXSamplerDesc(aniso).MaxAnisotropy);
}

TEST_F(DX11Engine, CullingStateFollowsTheArgumentAndSurvivesAFailure) {
  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 8, 8);
  EXPECT_EQ(D3D11_CULL_NONE, r->DXDevice->Context->State.Rasterizer->Desc.CullMode);
  ASSERT_TRUE(r->SetCulling(false));
  EXPECT_EQ(D3D11_CULL_BACK, r->DXDevice->Context->State.Rasterizer->Desc.CullMode);
  TLogCapture log;
  SetD3D11FaultHook([](std::string_view call) { return call == "CreateRasterizerState" ? E_OUTOFMEMORY : S_OK; });
  EXPECT_FALSE(r->SetCulling(true));
  SetD3D11FaultHook(nullptr);
  EXPECT_EQ(D3D11_CULL_BACK, r->DXDevice->Context->State.Rasterizer->Desc.CullMode);
  EXPECT_TRUE(log.HasLineStarting(u"DX11Wrapper err = "));
}

TEST_F(DX11Engine, FailedDeviceCreationLeavesARendererThatAnswersFalse) {
  TLogCapture log;
  SetD3D11FaultHook([](std::string_view call) { return call == "D3D11CreateDeviceAndSwapChain" ? E_FAIL : S_OK; });
  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 64, 64);
  SetD3D11FaultHook(nullptr);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->IsCreated());
  EXPECT_FALSE(r->BeginScene());
  EXPECT_TRUE(log.HasLineStarting(u"DX11Wrapper err = "));
  // A new attempt on the same renderer works.
  EXPECT_EQ(S_OK, r->InitDevice(device->Window, 64, 64));
  EXPECT_TRUE(r->IsCreated());
}

TEST_F(DX11Engine, TexturesOutliveTheirRendererAndLoseTheirDeviceObjectsOnRelease) {
  TRefPtr<TRendererDevice> device;
  TRefPtr<TDX11Renderer> r = Offscreen(device, 16, 16);
  TRefPtr<T3DTexture> t = r->CreateTexture(tkRenderTarget, TSize{}, TSize{8, 8}, false);
  auto* dx = static_cast<TDX11Texture*>(t.get());
  ASSERT_TRUE(dx->TargetView);
  EXPECT_EQ(S_OK, r->ReleaseDevice());
  EXPECT_FALSE(dx->Texture2D);
  EXPECT_FALSE(dx->TargetView);
  EXPECT_FALSE(dx->CreateResources());  // no device: nothing made
  EXPECT_EQ(nullptr, t->GetSurface(0)->Lock(TRect{0, 0, 4, 4}, 0));
  ASSERT_EQ(S_OK, r->InitDevice(device->Window, 16, 16));
  ASSERT_TRUE(dx->CreateResources());  // made again, empty
  EXPECT_TRUE(dx->TargetView);
  r.reset();
  EXPECT_EQ(nullptr, dx->Renderer);
  EXPECT_FALSE(t->GetSurface(0)->CopyToBitmap(nullptr));
  EXPECT_EQ(0, t->GetLevelCount());
}

TEST_F(DX11Engine, EveryFailingCreationStepLeavesTheRendererUncreated) {
  for (const char* call : {"CreateRenderTargetView", "CreateRasterizerState", "CreateTexture2D"}) {
    TLogCapture log;
    SetD3D11FaultHook([call](std::string_view c) { return c == call ? E_OUTOFMEMORY : S_OK; });
    TRefPtr<TRendererDevice> device;
    TRefPtr<TDX11Renderer> r = Offscreen(device, 16, 16);
    SetD3D11FaultHook(nullptr);
    if (std::string_view(call) == "CreateTexture2D") {
      // The device is made; the textures of its size are not.
      EXPECT_TRUE(r->IsCreated());
      EXPECT_FALSE(r->OffscreenTexture->Texture2D);
      T3DSurface* back = nullptr;
      ASSERT_TRUE(r->GetBackBuffer(back));
      TRefPtr<TSysBitmap> bitmap = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(16, 16, Format(u"A8R8G8B8")));
      EXPECT_FALSE(back->CopyToBitmap(bitmap.get()));
    } else {
      EXPECT_FALSE(r->IsCreated()) << call;
      EXPECT_FALSE(r->BeginScene());
    }
    EXPECT_TRUE(log.HasLineStarting(u"DX11Wrapper err = ")) << call;
  }
}

TEST(DumbWindow, HandlesAreUniqueAndMadeOnFirstPlacement) {
  auto a = MakeRef<TDumbWindow>();
  auto b = MakeRef<TDumbWindow>();
  EXPECT_EQ(nullptr, a->Handle());
  a->SetBounds(0, 0, 10, 10);
  b->SetBounds(TRect{1, 1, 2, 2});
  EXPECT_NE(nullptr, a->Handle());
  EXPECT_NE(a->Handle(), b->Handle());
  const void* first = a->Handle();
  a->SetBounds(0, 0, 20, 20);
  EXPECT_EQ(first, a->Handle());
  EXPECT_EQ(0, a->MainWndProc(WM_DESTROY, 0, 0));
  EXPECT_EQ(nullptr, a->Handle());
  InitDX11Wrapper();
  EXPECT_EQ(NewDumbWindow, DumbWindowFactory);
}

}  // namespace

namespace {

// The read-back's fast path into 24-bit bitmaps gives what the general
// converter gives, for every colour and alpha.
TEST(ReadbackConversion, PremultipliedToRGBMatchesTheGeneralConverter) {
  InitSysPixelFormat();
  for (const auto& [target, source] : {std::pair{"R8G8B8", "A8r8g8b8"}, std::pair{"B8G8R8", "A8b8g8r8"}}) {
    TCommonPixelFormat* t = FindOrCreatePixelFormat(target);
    TCommonPixelFormat* s = FindOrCreatePixelFormat(source);
    TPixelConverter* registered = GetPixelConverter(t, s);
    ASSERT_NE(nullptr, dynamic_cast<TPremulBGRAToRGB*>(registered)) << target;
    TRefPtr<TByteConvertor> general = MakeRef<TByteConvertor>(t, s);
    std::vector<uint8_t> pixels;
    for (uint32_t a = 0; a < 256; ++a)
      for (uint32_t c = 0; c < 256; ++c) {
        const uint8_t v = static_cast<uint8_t>(c <= a ? c : a);  // premultiplied: colour at most alpha
        pixels.insert(pixels.end(),
                      {v, static_cast<uint8_t>(255 - c), static_cast<uint8_t>(c), static_cast<uint8_t>(a)});
      }
    // Runs of opaque pixels take the shuffle, mixed runs the per-pixel path.
    for (int i = 0; i < 64; ++i) pixels.insert(pixels.end(), {static_cast<uint8_t>(i), 7, 9, 255});
    const int32_t n = static_cast<int32_t>(pixels.size() / 4);
    std::vector<uint8_t> fast(3 * static_cast<size_t>(n)), slow(fast.size());
    registered->ConvertPixels(fast.data(), pixels.data(), n);
    general->ConvertPixels(slow.data(), pixels.data(), n);
    EXPECT_EQ(slow, fast) << target;
    // Opaque from pixel 255 * 256 on: blocks of sixteen, started off their grid.
    registered->ConvertPixels(fast.data(), pixels.data() + 4 * (255 * 256 + 3), 37);
    general->ConvertPixels(slow.data(), pixels.data() + 4 * (255 * 256 + 3), 37);
    EXPECT_EQ(std::vector<uint8_t>(slow.begin(), slow.begin() + 111),
              std::vector<uint8_t>(fast.begin(), fast.begin() + 111));
    registered->ConvertPixels(fast.data(), pixels.data() + 4 * (n - 7), 7);  // a tail shorter than four
    general->ConvertPixels(slow.data(), pixels.data() + 4 * (n - 7), 7);
    EXPECT_EQ(std::vector<uint8_t>(slow.begin(), slow.begin() + 21),
              std::vector<uint8_t>(fast.begin(), fast.begin() + 21));
  }
}

}  // namespace
