// The Direct3D 11 implementation of the 3D engine: the engine object, the
// off-screen drawing device, the renderer of one device, its textures,
// surfaces and vertex lists, the device shaders with their draw operators,
// and the built-in shaders. InitDX11Wrapper installs it all at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render3d/engine/DX11Shader.h"
#include "render3d/engine/Dev3DCore.h"
#include "render3d/engine/winDumbWindow.h"

class TDX11Renderer;
class TDX11Texture;
class TDX11DrawOperator;

// The unit's start-up, run once however often it is called: the surface
// memory pool, the engine hooks, the built-in kernels and the hidden-window
// factory of the sound output.
void InitDX11Wrapper();

// Buffers of the swap chains.
constexpr uint32_t SwapChainBufferCount = 2;
// Where pixel-shader source files are looked up (relative to the current
// folder), as stored: a Windows path text, turned into a native one.
extern const char16_t* const ShaderSourceFolderText;
String ShaderSourceFolder();

// The device holder that device objects are made on.
class TDXDevice2 : public TDXDevice {
 public:
  TDXDevice2(ID3D11Device* device, ID3D11DeviceContext* context, uint32_t featureLevel);

 protected:
  // Releases the context, then the device, under the Direct3D lock.
  void Cleanup() override;
};

class TWinOffscreenDevice : public TRendererDevice {
 public:
  TWinOffscreenDevice();
  TRefPtr<TDumbWindow> DumbWindow;
  void SetSize(int32_t width, int32_t height) override;

 protected:
  void Cleanup() override;
};

class TDX11Engine : public T3DEngine {
 public:
  TComPtr<IDXGIFactory> Factory;

  TRefPtr<TRendererDevice> CreateOffscreenDevice(int32_t width, int32_t height) override;
  int32_t GetMonitorIndex(const TRect& rect) override;
  int32_t GetAdapterValue(const String& key, int32_t adapter) override;
  void GetAdapterText(String& text, const String& key, int32_t adapter) override;
  bool GetMonitorInfo(T3DMonitorInfo& info, int32_t monitor) override;
  TRefPtr<T3DRenderer> CreateRenderer(TDrawDevice* device, const T3DMonitorInfo& info, int32_t monitorIndex) override;
  TRefPtr<TDevShader> CreateDevShader(uint8_t blendMode, int32_t constantCount) override;
  uint8_t GetEffectLevel(int32_t) override { return 2; }
  bool SupportsPlaneTextures(int32_t) override { return true; }

 protected:
  void Cleanup() override;

 private:
  bool Adapter(int32_t index, DXGI_ADAPTER_DESC& desc);
};

// Surface memory pool -------------------------------------------------------------

class TPoolItem : public TRefObject {
 public:
  std::vector<uint8_t> Data;
};

// Reused byte buffers of locked surfaces; used under the Direct3D lock.
class TSurfMemoryPool : public TRefObject {
 public:
  // The last item (or a new one) with Data of size bytes; the caller holds it.
  TPoolItem* Acquire(size_t size);
  void Release(TPoolItem* item);
  size_t Count() const { return Items.size(); }

 protected:
  void Cleanup() override;

 private:
  std::vector<TPoolItem*> Items;
};
TSurfMemoryPool* SurfMemoryPool();

// Textures, surfaces, vertex lists -------------------------------------------------------

bool IsRenderTargetKind(T3DTextureKind kind);

class TDX11Surface : public T3DSurface {
 public:
  TDX11Surface(int32_t level, TDX11Texture* texture);

  int32_t Level = 0;
  TDX11Texture* Texture = nullptr;  // not owned
  D3D11_MAPPED_SUBRESOURCE Mapped;

  bool CopyToBitmap(TSysBitmap* bitmap) override;
  bool ConvertToBitmap(TSysBitmap* bitmap, TRowConvert convert) override;
  TSize GetSize() override;
  TPixelFormat* GetPixelFormat() override;
  TSysBitmap* Lock(const TRect& rect, uint32_t flags) override;
  bool Unlock(TSysBitmap*& bitmap) override;

 protected:
  virtual TDX11Renderer* OwnRenderer();
};

// The surface that stands for a renderer's default target; it has no texture.
class T3DSurfaceRT : public TDX11Surface {
 public:
  explicit T3DSurfaceRT(TDX11Renderer* renderer);
  TDX11Renderer* Renderer = nullptr;
  TPixelFormat* GetPixelFormat() override;

 protected:
  TDX11Renderer* OwnRenderer() override { return Renderer; }
};

class TDX11VolumeSurface : public TVolumeSurface {
 public:
  explicit TDX11VolumeSurface(TDX11Texture* texture);

  TDX11Texture* Texture = nullptr;
  std::vector<uint8_t> Buffer;
  int32_t BoxWidth = 0, BoxHeight = 0, BoxDepth = 0;

  bool CopyToBitmap(TSysBitmap*) override { return false; }
  TSize GetSize() override { return TSize{}; }
  TPixelFormat* GetPixelFormat() override;
  TSysBitmap* Lock(const TRect&, uint32_t) override { return nullptr; }
  bool Unlock(TSysBitmap*&) override { return false; }
  TSysBitmap* LockBox(int32_t level, const T3DBox& box) override;
  bool UnlockBox(int32_t level, TSysBitmap*& bitmap) override;
};

class TDX11Texture : public T3DTexture {
 public:
  TDX11Texture(TDX11Renderer* renderer, int32_t width, int32_t height, int32_t depth, T3DTextureKind kind,
               bool mipmapped);

  // Indexed by level (owned).
  std::vector<TRefPtr<T3DSurface>> Surfaces;
  TDX11Renderer* Renderer = nullptr;  // nil once the renderer is gone
  TSize Size;                         // width, height x depth
  int32_t Width = 0, Height = 0, Depth = 1;
  TComPtr<ID3D11Texture2D> Texture2D;
  TComPtr<ID3D11Texture3D> Texture3D;
  TComPtr<ID3D11ShaderResourceView> ShaderView;
  TComPtr<ID3D11RenderTargetView> TargetView;
  uint8_t AddressU = amWrap, AddressV = amWrap;
  bool Filtered = false;
  bool Mipmapped = false;
  bool Anisotropic = false;
  float LodBias = 0;
  // The format of a read-back copy (kind 8): the format of the texture it
  // copies, so that the copy needs no conversion.
  DXGI_FORMAT ReadbackFormat = DXGI_FORMAT_B8G8R8A8_UNORM;

  // Makes the missing device objects (nothing without a created renderer).
  bool CreateResources();
  void ReleaseResources();
  // The Direct3D format of the kind.
  DXGI_FORMAT Format() const;

  T3DSurface* GetSurface(int32_t level) override;
  void Prepare() override { CreateResources(); }
  int32_t GetLevelCount() override;
  void SetAddressMode(uint8_t u, uint8_t v) override { AddressU = u, AddressV = v; }
  void GetAddressMode(uint8_t& u, uint8_t& v) override { u = AddressU, v = AddressV; }
  void SetFiltered(bool filtered) override { Filtered = filtered; }
  void GetFiltered(bool& filtered) override { filtered = Filtered; }
  void SetAnisotropic(bool anisotropic) override { Anisotropic = anisotropic; }
  void SetLodBias(float bias) override { LodBias = bias; }

 protected:
  void Cleanup() override;
};

class TDX11VertexList : public T3DVertexList {
 public:
  explicit TDX11VertexList(TDX11Renderer* renderer);

  int32_t FirstIndex = 0;
  TDX11Renderer* Renderer = nullptr;  // nil once the renderer is gone
  TRefPtr<TDXVertexList> VertexBuffer;
  TRefPtr<TDXIndexList> IndexBuffer;
  int32_t IndexCount = 0;

  bool SetTriangleCount(int32_t first, int32_t triangles, int32_t kind) override;
  bool SetVertices(int32_t at, const T3DVertex* vertices, int32_t high, int32_t first, int32_t count) override;
  // Frees the buffers (they belong to the renderer's device).
  void ReleaseBuffers();

 protected:
  void Cleanup() override;
};

// The device vertex layout: POSITION, TEXCOORD and COLOR, four floats each.
const TDXParamsList& DeviceVertexLayout();

// Device shaders and draw operators -------------------------------------------------------

class TConstBufferItem : public TRefObject {
 public:
  TConstBufferItem(const float* values, int32_t high) { SetValues(values, high); }
  std::vector<float> Values;
  void SetValues(const float* values, int32_t high);
};

class TDX11DevShader : public TDevShader {
 public:
  using TDevShader::TDevShader;
  TShadersCode Code;

  bool Prepare(T3DRenderer* renderer) override;
  bool SetPixelShader(const std::string& code) override;
  bool SetCodeBytes(int32_t stage, const uint8_t* bytes, int32_t high) override;
  bool Compile(int32_t stage, const std::string& text) override;
  TRefPtr<TDrawOperator> CreateDrawOperator(T3DRenderer* renderer) override;
};

class TDX11DrawOperator : public TDrawOperator {
 public:
  TDX11DrawOperator(TDX11DevShader* shader, T3DRenderer* renderer);

  TDX11DevShader* DevShader = nullptr;  // the same object as Shader
  std::vector<TRefPtr<TConstBufferItem>> Constants;
  TDXParamsList VertexLayout;
  TDXParamsList BufferLayout;
  TRefPtr<TDXConstantBuffer> ConstantBuffer;
  TRefPtr<TDXDrawingState> DrawingState;

 protected:
  void Cleanup() override;
};

// The ten built-in shaders: 0 and 1 vertex, 2 to 9 pixel.
constexpr int32_t DX11BuiltinShaderCount = 10;
const std::string& DX11BuiltinShaderCode(int32_t index);

// The renderer ----------------------------------------------------------------------------

class TDX11Renderer : public T3DRenderer {
 public:
  explicit TDX11Renderer(TDrawDevice* device);

  bool Created = false;
  bool Offscreen = false;
  TRect ViewportRect;
  TRefPtr<TDXConstantBuffer> ViewportBuffer;
  T3DSurface* CurrentTarget = nullptr;
  T3DSurface* SecondTarget = nullptr;
  TRefPtr<T3DSurfaceRT> BackBufferSurface;
  T3DMatrix World{}, WorldView{}, WorldViewProjection{};
  D3D11_VIEWPORT Viewport;
  TRefPtr<TDXConstantBuffer> MatrixBuffer;
  TComPtr<IDXGISwapChain> SwapChain;
  TRefPtr<TDX11Texture> OffscreenTexture;
  TRefPtr<TDX11Texture> ReadbackTexture;
  TRefPtr<TDX11Texture> TargetReadbackTexture;
  TComPtr<ID3D11RenderTargetView> BackBufferView;
  TComPtr<ID3D11RasterizerState> RasterizerState;
  TRefPtr<TDXDevice2> DXDevice;
  TRefPtr<TDX11VertexList> FillVertexList;
  TRefPtr<TDrawOperator> FillOperator;
  std::vector<TDX11Texture*> Textures;        // not owned
  std::vector<TDX11VertexList*> VertexLists;  // not owned
  TDX11DrawOperator* SelectedOperator = nullptr;
  std::vector<TComPtr<ID3D11RenderTargetView>> TargetViews;

  // Creating and releasing the device; the result code of the last step.
  HRESULT InitDevice(uint64_t window, int32_t width, int32_t height);
  HRESULT ReleaseDevice();
  bool IsCreated() const { return Created; }
  // The device's Area; empty when the device is gone.
  TRect GetDeviceRect();
  // A texture of this renderer.
  TRefPtr<TDX11Texture> NewTexture(T3DTextureKind kind, int32_t width, int32_t height, int32_t depth, bool mipmapped);

  void Resize() override;
  bool BeginScene() override;
  bool EndScene(bool willPresent) override;
  bool Present(const TRect* source, const TRect* dest) override;
  bool Clear(const TRect* rects, int32_t high, int32_t count, uint32_t color, float depth, uint32_t flags) override;
  bool QueryState() override { return false; }
  bool SetRenderTarget(T3DSurface* surface, bool flag) override;
  bool SetRenderTargets(T3DSurface* const* surfaces, int32_t count) override;
  T3DSurface* GetRenderTarget() override;
  bool GetBackBuffer(T3DSurface*& surface) override;
  bool SetViewport(const TRect& rect, float minDepth, float maxDepth) override;
  bool Draw(T3DTexture* const* textures, int32_t high, int32_t count, T3DVertexList* list, TDrawOperator* op) override;
  bool SetTexture(int32_t slot, T3DTexture* texture) override;
  TRefPtr<T3DTexture> CreateTexture(T3DTextureKind kind, const TSize& size, const TSize& allocSize,
                                    bool mipmapped) override;
  TRefPtr<T3DTexture> CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) override;
  TRefPtr<T3DVertexList> CreateVertexList() override;
  bool ProcessRects(const std::vector<TRect>& a, const std::vector<TRect>& b, uint32_t value) override;
  bool SetTransform(int32_t index, const T3DMatrix& m) override;
  bool SetCulling(bool noCulling) override;
  TFloatPoint GetPixelCenterOffset() override { return TFloatPoint{0, 0}; }
  bool SetDrawOperator(TDrawOperator* op) override;
  bool SetConstant(int32_t index, const float* values, int32_t high) override;

 protected:
  void Cleanup() override;

 private:
  bool MakeRasterizerState(bool noCulling);
  void BindDefaultTarget();
};
