/*
 * Makes the Direct3D 11 renderer available to the program and runs its device, from creation
 * through drawing targets to release. InitDX11Wrapper stores the hooks through which an engine is
 * made, the engine answers monitor and adapter questions and makes renderers, and a renderer
 * builds the device and swap chain for the window of its draw device. An off-screen draw device
 * has a hidden target texture that takes the place of the back buffer. Textures and vertex lists
 * register themselves with their renderer, which drops their device objects in ReleaseDevice and
 * cuts the link in Cleanup. Renderer methods take the device lock and call one another while
 * holding it, so the lock must allow nesting.
 */
#include "render3d/engine/DX11Wrapper.h"

#include <algorithm>
#include <mutex>

#include "core/text/tqUnicode.h"
#include "render3d/engine/DX11BuiltinKernels.h"
#include "render3d/engine/Dev3DScreenInfo.h"

namespace {

T3DEngine* CreateDX11Engine() { return new TDX11Engine; }
bool DX11EngineAvailable() { return true; }

}  // namespace

// May be called repeatedly and from several threads: the first call does the work, and the others
// wait until it is done.
void InitDX11Wrapper() {
  static std::once_flag once;
  std::call_once(once, [] {
    SurfMemoryPool();
    InstallPlatformScreenInfo();
    // The kernels are registered before the engine hook is stored, so an engine made through the
    // hook finds them already there.
    RegisterDX11BuiltinKernels();
    Create3DEngineHook.store(CreateDX11Engine);
    Is3DEngineAvailable.store(DX11EngineAvailable);
    // A factory that was set earlier is kept.
    if (!DumbWindowFactory) DumbWindowFactory = NewDumbWindow;
  });
}

// The trailing separator lets a file name be appended directly.
const char16_t* const ShaderSourceFolderText = u"..\\..\\Src\\Kiv\\Shaders\\Sources11\\";

String ShaderSourceFolder() {
  // A stored Windows path: its separators become native ones, and it stays
  // relative to the current folder.
  String s = ShaderSourceFolderText;
  std::replace(s.begin(), s.end(), u'\\', u'/');
  return s;
}

// Device holder ----------------------------------------------------------------

TDXDevice2::TDXDevice2(ID3D11Device* device, ID3D11DeviceContext* context, uint32_t featureLevel) {
  // The holder needs references of its own, because InitDevice releases its local ones when it
  // returns.
  Device = TComPtr<ID3D11Device>(device);
  Context = TComPtr<ID3D11DeviceContext>(context);
  FeatureLevel = featureLevel;
}

void TDXDevice2::Cleanup() {
  {
    // The inner block ends the lock before the base class cleans up; the context goes before the
    // device it belongs to.
    TDXLockGuard lock;
    Context.Reset();
    Device.Reset();
  }
  TDXDevice::Cleanup();
}

// Off-screen device ------------------------------------------------------------------

TWinOffscreenDevice::TWinOffscreenDevice() : TRendererDevice(0), DumbWindow(MakeRef<TDumbWindow>()) {}

void TWinOffscreenDevice::SetSize(int32_t width, int32_t height) {
  const TRect area{0, 0, width, height};
  // Two empty areas count as equal even when their numbers differ: going from 0 x 0 to 0 x 5 does
  // nothing.
  if (area == Area || (area.IsEmpty() && Area.IsEmpty())) return;
  DumbWindow->SetBounds(0, 0, width, height);
  // Read after the bounds are set, so that Window is the handle the resized window has, and before
  // SetArea announces the new area.
  Window = DumbWindow->WindowHandle;
  SetArea(area, TPoint{0, 0}, false);
}

void TWinOffscreenDevice::Cleanup() {
  DumbWindow.reset();
  TRendererDevice::Cleanup();
}

// Engine -------------------------------------------------------------------------------

void TDX11Engine::Cleanup() {
  Factory.Reset();
  T3DEngine::Cleanup();
}

TRefPtr<TRendererDevice> TDX11Engine::CreateOffscreenDevice(int32_t width, int32_t height) {
  auto device = MakeRef<TWinOffscreenDevice>();
  device->SetSize(width, height);
  return device;
}

// Picks the monitor that shares the largest area with r. With monitors at x 0..1920 and
// 1920..3840, a rectangle at x 1800..2300 that is 100 high shares 12,000 pixels with the first and
// 38,000 with the second, so the result is 1. On a tie the lower index stays, and without any
// overlap the result is 0.
int32_t TDX11Engine::GetMonitorIndex(const TRect& r) {
  T3DScreenInfo* screen = Get3DScreenInfo();
  if (!screen) return 0;
  int64_t best = 0;
  int32_t result = 0;
  const int32_t n = screen->GetMonitorCount();
  for (int32_t i = 0; i < n; ++i) {
    const TRect m = screen->GetMonitorBounds(i);
    const TRect x{std::max(r.Left, m.Left), std::max(r.Top, m.Top), std::min(r.Right, m.Right),
                  std::min(r.Bottom, m.Bottom)};
    if (x.IsEmpty()) continue;
    // Widened before multiplying: an overlap of 50,000 x 50,000 would exceed 32 bits.
    const int64_t area = static_cast<int64_t>(x.Right - x.Left) * (x.Bottom - x.Top);
    if (area > best) best = area, result = i;
  }
  return result;
}

// Creates the factory on first use and keeps it for later queries. False when the factory, the
// adapter or its description can't be had; desc is then not to be read.
bool TDX11Engine::Adapter(int32_t index, DXGI_ADAPTER_DESC& desc) {
  if (!Factory &&
      DX11Failed(CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(Factory.ReleaseAndGetAddressOf()))))
    return false;
  TComPtr<IDXGIAdapter> adapter;
  // A negative index is refused before the cast, which would turn -1 into 4,294,967,295. An index
  // past the last adapter fails in EnumAdapters.
  if (index < 0 || DX11Failed(Factory->EnumAdapters(static_cast<UINT>(index), adapter.ReleaseAndGetAddressOf())))
    return false;
  return !DX11Failed(adapter->GetDesc(&desc));
}

// The key is compared without regard to case. An unknown key and a failed query both give 0, so
// the caller can't tell them apart.
int32_t TDX11Engine::GetAdapterValue(const String& key, int32_t index) {
  const String k = LowerCase(key);
  DXGI_ADAPTER_DESC desc;
  if (!Adapter(index, desc)) return 0;
  return k == u"vendor" ? static_cast<int32_t>(desc.VendorId) : 0;
}

// For the key "vendor" the text is the adapter's description, not its vendor number; any other key
// or a failed query leaves it empty.
void TDX11Engine::GetAdapterText(String& text, const String& key, int32_t index) {
  text.clear();
  const String k = LowerCase(key);
  DXGI_ADAPTER_DESC desc;
  if (!Adapter(index, desc)) return;
  // All 128 units, the zeros after the name included.
  if (k == u"vendor") text.append(desc.Description, desc.Description + 128);
}

// Only the bounds depend on the monitor; the refresh rate and colour depth are asked for without
// an index.
bool TDX11Engine::GetMonitorInfo(T3DMonitorInfo& info, int32_t monitor) {
  T3DScreenInfo* screen = Get3DScreenInfo();
  info.Bounds = screen->GetMonitorBounds(monitor);
  info.RefreshRate = screen->GetRefreshRate();
  info.BitsPerPixel = screen->GetBitsPerPixel();
  return true;
}

// Returns a renderer even when its device could not be made: the constructor drops the result of
// InitDevice, and Created stays false.
TRefPtr<T3DRenderer> TDX11Engine::CreateRenderer(TDrawDevice* device, const T3DMonitorInfo&, int32_t) {
  return MakeRef<TDX11Renderer>(device);
}

TRefPtr<TDevShader> TDX11Engine::CreateDevShader(uint8_t blendMode, int32_t constantCount) {
  return MakeRef<TDX11DevShader>(blendMode, constantCount);
}

// Renderer -----------------------------------------------------------------------------------

TDX11Renderer::TDX11Renderer(TDrawDevice* device) : T3DRenderer(device) {
  if (device) InitDevice(device->Window, device->Area.Width(), device->Area.Height());
}

// Textures and vertex lists may outlive the renderer. Clearing their Renderer pointer keeps their
// own Cleanup from reaching into lists that no longer exist.
void TDX11Renderer::Cleanup() {
  ReleaseDevice();
  {
    TDXLockGuard lock;
    for (TDX11Texture* t : Textures) t->Renderer = nullptr;
    Textures.clear();
    for (TDX11VertexList* l : VertexLists) l->Renderer = nullptr;
    VertexLists.clear();
  }
  T3DRenderer::Cleanup();
}

// Needs DXDevice. The new state is built in a local and replaces the old one only on success, so a
// failure leaves the previous state bound.
bool TDX11Renderer::MakeRasterizerState(bool noCulling) {
  D3D11_RASTERIZER_DESC d;
  d.FillMode = D3D11_FILL_SOLID;
  // With FrontCounterClockwise 0, clockwise triangles face the viewer; culling removes the
  // counter-clockwise ones.
  d.CullMode = noCulling ? D3D11_CULL_NONE : D3D11_CULL_BACK;
  d.FrontCounterClockwise = 0;
  d.DepthBias = 0;
  d.DepthBiasClamp = 0;
  d.SlopeScaledDepthBias = 0;
  d.DepthClipEnable = 1;
  d.ScissorEnable = 0;
  d.MultisampleEnable = 0;
  d.AntialiasedLineEnable = 1;
  TComPtr<ID3D11RasterizerState> state;
  if (DX11Failed(DXDevice->Device->CreateRasterizerState(&d, state.ReleaseAndGetAddressOf()))) return false;
  RasterizerState = state;
  DXDevice->Context->RSSetState(RasterizerState.Get());
  return true;
}

// Builds everything that depends on the device, releasing an existing device first. Created turns
// true only after the device holder, rasterizer state and matrix buffer have been set up, so a
// failure before that leaves the other methods refusing to draw.
HRESULT TDX11Renderer::InitDevice(uint64_t window, int32_t w, int32_t h) {
  TDXLockGuard lock;
  HRESULT result = E_FAIL;
  if (Created && DX11Failed(ReleaseDevice())) return result;
  if (window == 0 || w < 1 || h < 1) return result;

  DXGI_SWAP_CHAIN_DESC sd;
  sd.BufferDesc.Width = static_cast<UINT>(w);
  sd.BufferDesc.Height = static_cast<UINT>(h);
  // A numerator of 0 leaves the refresh rate unspecified.
  sd.BufferDesc.RefreshRate = DXGI_RATIONAL{0, 1};
  sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  sd.SampleDesc = DXGI_SAMPLE_DESC{1, 0};
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sd.BufferCount = SwapChainBufferCount;
  sd.OutputWindow = static_cast<HWND>(window);
  sd.Windowed = 1;
  sd.SwapEffect = DXGI_SWAP_EFFECT_SEQUENTIAL;
  sd.Flags = 0;
  // The type of the draw device alone decides whether drawing goes to the off-screen texture.
  Offscreen = dynamic_cast<TWinOffscreenDevice*>(Device) != nullptr;

  // As the only level offered, 10.0 is what the device reports even on hardware that can do more.
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_10_0};
  TComPtr<ID3D11Device> device;
  TComPtr<ID3D11DeviceContext> context;
  D3D_FEATURE_LEVEL obtained{};
  result = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 1, D3D11_SDK_VERSION,
                                         &sd, SwapChain.ReleaseAndGetAddressOf(), device.ReleaseAndGetAddressOf(),
                                         &obtained, context.ReleaseAndGetAddressOf());
  if (DX11Failed(result)) return result;

  // The factory must not react to window changes or Alt+Enter; a failure
  // here changes nothing for drawing and is ignored.
  {
    TComPtr<IDXGIDevice> dxgi;
    TComPtr<IDXGIAdapter> adapter;
    TComPtr<IDXGIFactory> factory;
    if (SUCCEEDED(device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(dxgi.ReleaseAndGetAddressOf()))) &&
        SUCCEEDED(dxgi->GetAdapter(adapter.ReleaseAndGetAddressOf())) &&
        SUCCEEDED(adapter->GetParent(IID_IDXGIFactory, reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()))))
      factory->MakeWindowAssociation(static_cast<HWND>(window), DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
  }

  TComPtr<ID3D11Device> device2;
  result = device->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(device2.ReleaseAndGetAddressOf()));
  if (DX11Failed(result)) return result;
  TComPtr<ID3D11Texture2D> buffer;
  result = SwapChain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(buffer.ReleaseAndGetAddressOf()));
  if (DX11Failed(result)) return result;
  result = device->CreateRenderTargetView(buffer.Get(), nullptr, BackBufferView.ReleaseAndGetAddressOf());
  if (DX11Failed(result)) return result;

  BackBufferSurface = MakeRef<T3DSurfaceRT>(this);
  CurrentTarget = BackBufferSurface.get();
  SecondTarget = nullptr;
  buffer.Reset();
  ID3D11RenderTargetView* view = BackBufferView.Get();
  // Binds the back buffer at once, so that drawing has a target before any SetRenderTarget call.
  context->OMSetRenderTargets(1, &view, nullptr);

  DXDevice = MakeRef<TDXDevice2>(device2.Get(), context.Get(), static_cast<uint32_t>(obtained));
  if (!MakeRasterizerState(true)) {
    DXDevice.reset();
    return E_FAIL;
  }
  TDXParamsList matrix;
  matrix.Init({dxpt_Matrix});
  // A new buffer holds no transform yet: SetTransform(2) has to fill it after each device
  // creation.
  MatrixBuffer = MakeRef<TDXConstantBuffer>(DXDevice.get(), matrix);
  // Must come before the textures below: TDX11Texture::CreateResources does nothing while Created
  // is false.
  Created = true;
  result = S_OK;

  // Has the size of the device because CopyToBitmap fills it with CopyResource, which needs both
  // textures to have equal dimensions.
  ReadbackTexture = NewTexture(tkReadback, w, h, 1, false);
  if (Offscreen) {
    OffscreenTexture = NewTexture(tkRenderTarget, w, h, 1, false);
    CurrentTarget = OffscreenTexture->GetSurface(0);
  }
  return result;
}

// Drops the device objects but keeps the registered textures and vertex lists, which can get new
// resources from a later device. E_FAIL when there is no device.
HRESULT TDX11Renderer::ReleaseDevice() {
  TDXLockGuard lock;
  if (!Created) return E_FAIL;
  Created = false;
  // Both loops run before the resets below, because a texture or vertex list that is destroyed
  // there removes itself from these very lists.
  for (TDX11Texture* t : Textures) t->ReleaseResources();
  for (TDX11VertexList* l : VertexLists) l->ReleaseBuffers();
  FillVertexList.reset();
  FillOperator.reset();
  OffscreenTexture.reset();
  ReadbackTexture.reset();
  TargetReadbackTexture.reset();
  MatrixBuffer.reset();
  ViewportBuffer.reset();
  RasterizerState.Reset();
  BackBufferView.Reset();
  TargetViews.clear();
  DXDevice.reset();
  SwapChain.Reset();
  BackBufferSurface.reset();
  // These pointers own nothing and may refer to objects just released, so they are cleared too.
  SelectedOperator = nullptr;
  CurrentTarget = nullptr;
  SecondTarget = nullptr;
  return S_OK;
}

TRect TDX11Renderer::GetDeviceRect() {
  TDXLockGuard lock;
  return Device ? Device->Area : TRect{};
}

TRefPtr<TDX11Texture> TDX11Renderer::NewTexture(T3DTextureKind kind, int32_t width, int32_t height, int32_t depth,
                                                bool mipmapped) {
  return MakeRef<TDX11Texture>(this, width, height, depth, kind, mipmapped);
}

// Fits the swap chain and the size-dependent textures to the draw device's current area.
void TDX11Renderer::Resize() {
  TDXLockGuard lock;
  if (!BackBufferView || !Created || !Device) return;
  const int32_t w = Device->Area.Width(), h = Device->Area.Height();
  ID3D11DeviceContext* context = DXDevice->Context.Get();
  // ResizeBuffers fails while anything still refers to the old buffers. ClearState therefore
  // unbinds everything, and the view is released before the call.
  context->ClearState();
  BackBufferView.Reset();
  if (w < 1 || h < 1) return;
  if (DX11Failed(SwapChain->ResizeBuffers(SwapChainBufferCount, static_cast<UINT>(w), static_cast<UINT>(h),
                                          DXGI_FORMAT_R8G8B8A8_UNORM, 0)))
    return;
  TComPtr<ID3D11Texture2D> buffer;
  if (DX11Failed(
          SwapChain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(buffer.ReleaseAndGetAddressOf()))))
    return;
  if (DX11Failed(
          DXDevice->Device->CreateRenderTargetView(buffer.Get(), nullptr, BackBufferView.ReleaseAndGetAddressOf())))
    return;
  ReadbackTexture = NewTexture(tkReadback, w, h, 1, false);
  if (Offscreen) {
    OffscreenTexture = NewTexture(tkRenderTarget, w, h, 1, false);
    // The old off-screen texture owned the surface CurrentTarget pointed to, so the pointer has to
    // move to the new one.
    CurrentTarget = OffscreenTexture->GetSurface(0);
  }
  ID3D11RenderTargetView* view = BackBufferView.Get();
  context->OMSetRenderTargets(1, &view, nullptr);
  // ClearState removed the rasterizer state as well; culling is off again after a resize, whatever
  // SetCulling chose before.
  MakeRasterizerState(true);
}

bool TDX11Renderer::BeginScene() {
  TDXLockGuard lock;
  if (!Created) return false;
  if (Offscreen && OffscreenTexture) SetRenderTarget(OffscreenTexture->GetSurface(0), false);
  return true;
}

// Off screen there is no present to submit the work, so the queued commands are flushed here. On
// screen nothing happens until Present.
bool TDX11Renderer::EndScene(bool) {
  TDXLockGuard lock;
  if (Created && Offscreen) {
    SetRenderTarget(nullptr, false);
    DXDevice->Context->Flush();
  }
  return true;
}

bool TDX11Renderer::Present(const TRect*, const TRect*) {
  TDXLockGuard lock;
  if (!Created) return false;
  if (Offscreen) return true;
  // The interval of 1 waits for the next vertical blank.
  SwapChain->Present(1, 0);  // a failed present shows only as a stale frame
  ID3D11RenderTargetView* view = BackBufferView.Get();
  DXDevice->Context->OMSetRenderTargets(1, &view, nullptr);
  return true;
}

void TDX11Renderer::BindDefaultTarget() {
  ID3D11DeviceContext* context = DXDevice->Context.Get();
  context->OMSetRenderTargets(0, nullptr, nullptr);
  ID3D11RenderTargetView* view =
      Offscreen ? (OffscreenTexture ? OffscreenTexture->TargetView.Get() : nullptr) : BackBufferView.Get();
  context->OMSetRenderTargets(1, &view, nullptr);
}

// Takes a texture's surface, or null or the back buffer's surface for the default target. The back
// buffer's surface has no texture, so it too ends in BindDefaultTarget.
bool TDX11Renderer::SetRenderTarget(T3DSurface* surface, bool) {
  TDXLockGuard lock;
  if (!Created) return false;
  SecondTarget = nullptr;
  TDX11Texture* texture = nullptr;
  if (auto* s = dynamic_cast<TDX11Surface*>(surface)) {
    CurrentTarget = s;
    texture = s->Texture;
  } else {
    CurrentTarget = Offscreen && OffscreenTexture ? OffscreenTexture->GetSurface(0) : BackBufferSurface.get();
  }
  // CreateResources makes again whatever a device release took from the texture, and leaves
  // existing objects alone.
  if (texture && texture->Renderer && texture->Renderer->Created && texture->CreateResources() && texture->TargetView) {
    ID3D11RenderTargetView* view = texture->TargetView.Get();
    DXDevice->Context->OMSetRenderTargets(1, &view, nullptr);
  } else {
    BindDefaultTarget();
  }
  return true;
}

// Binds up to D3D11_RENDER_TARGET_SLOTS targets at once; further ones are ignored. Surface i goes
// to slot i, and only the first two are remembered as CurrentTarget and SecondTarget.
bool TDX11Renderer::SetRenderTargets(T3DSurface* const* surfaces, int32_t count) {
  TDXLockGuard lock;
  if (!Created) return false;
  if (!surfaces || count < 1) return false;
  count = std::min<int32_t>(count, D3D11_RENDER_TARGET_SLOTS);
  auto* first = dynamic_cast<TDX11Surface*>(surfaces[0]);
  auto* second = count > 1 ? dynamic_cast<TDX11Surface*>(surfaces[1]) : nullptr;
  if (first) CurrentTarget = first;
  SecondTarget = second;
  TargetViews.clear();
  for (int32_t i = 0; i < count; ++i) {
    auto* s = dynamic_cast<TDX11Surface*>(surfaces[i]);
    // Every one must be the surface of a texture.
    if (!s || !s->Texture) return false;
    s->Texture->CreateResources();
    // TargetViews holds references, so the views stay alive after this call even if a texture lets
    // go of its own.
    TargetViews.push_back(s->Texture->TargetView);
  }
  std::vector<ID3D11RenderTargetView*> views;
  for (const auto& v : TargetViews) views.push_back(v.Get());
  DXDevice->Context->OMSetRenderTargets(static_cast<UINT>(views.size()), views.data(), nullptr);
  return true;
}

T3DSurface* TDX11Renderer::GetRenderTarget() {
  TDXLockGuard lock;
  return CurrentTarget;
}

// The surface is lent without a reference: the renderer lets go of it in ReleaseDevice.
bool TDX11Renderer::GetBackBuffer(T3DSurface*& surface) {
  TDXLockGuard lock;
  surface = BackBufferSurface.get();
  return Created;
}

// The rectangle and viewport are stored even without a device; false then means only that nothing
// was bound.
bool TDX11Renderer::SetViewport(const TRect& r, float minDepth, float maxDepth) {
  TDXLockGuard lock;
  ViewportRect = r;
  Viewport = D3D11_VIEWPORT{static_cast<float>(r.Left),
                            static_cast<float>(r.Top),
                            static_cast<float>(r.Width()),
                            static_cast<float>(r.Height()),
                            minDepth,
                            maxDepth};
  if (!Created) return false;
  DXDevice->Context->RSSetViewports(1, &Viewport);
  return true;
}

// The texture gets the allocation size; the image size passed before it is not used.
TRefPtr<T3DTexture> TDX11Renderer::CreateTexture(T3DTextureKind kind, const TSize&, const TSize& allocSize,
                                                 bool mipmapped) {
  TDXLockGuard lock;
  if (!Created) return nullptr;
  return NewTexture(kind, allocSize.Width, allocSize.Height, 1, mipmapped);
}

TRefPtr<T3DTexture> TDX11Renderer::CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) {
  TDXLockGuard lock;
  if (!Created) return nullptr;
  return NewTexture(tkVolume, width, height, depth, false);
}

// Works without a device as well, since the list makes its buffers only when vertices or triangles
// are set.
TRefPtr<T3DVertexList> TDX11Renderer::CreateVertexList() {
  TDXLockGuard lock;
  return MakeRef<TDX11VertexList>(this);
}

bool TDX11Renderer::ProcessRects(const std::vector<TRect>& a, const std::vector<TRect>& b, uint32_t) {
  // No caller needs it; the arguments are taken and nothing is done.
  const std::vector<TRect> first = a, second = b;
  (void)first;
  (void)second;
  return false;
}

// Index 0 is the world, 1 the view and 2 the projection matrix. Each step multiplies the product
// stored by the one before, so they must be set in the order 0, 1, 2. After a new world matrix, 1
// and 2 have to be sent again, or the shaders keep the old product.
bool TDX11Renderer::SetTransform(int32_t index, const T3DMatrix& m) {
  TDXLockGuard lock;
  switch (index) {
    case 0:
      World = m;
      return true;
    case 1:
      MultiplyMatrix(WorldView, World, m);
      return true;
    case 2: {
      MultiplyMatrix(WorldViewProjection, WorldView, m);
      // The product is stored before this check, so without a device the call returns false but
      // WorldViewProjection is already up to date.
      if (!Created || !MatrixBuffer || !MatrixBuffer->Map()) return false;
      MatrixBuffer->SetMatrix(0, WorldViewProjection, true);
      return MatrixBuffer->Unmap();
    }
    default:
      return false;
  }
}

bool TDX11Renderer::SetCulling(bool noCulling) {
  TDXLockGuard lock;
  if (!Created) return false;
  return MakeRasterizerState(noCulling);
}
