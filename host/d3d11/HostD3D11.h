// Graphics device in the shape of DXGI and Direct3D 11, on the CPU.
//
// What the 3D layer needs of the two interfaces: a factory with one adapter,
// a device with its immediate context and a swap chain, textures (2D with
// mip levels, volume, staging), render-target and shader-resource views,
// dynamic buffers, shaders, input layouts and the fixed states, copies,
// maps and uploads. Every call answers the result code the platform gives,
// so callers keep their failure paths. Objects are reference-counted like
// COM objects: the creator holds the first reference.
//
// Pixel memory is taken on first write and rows are 64-byte aligned. A
// never-written texture reads as zeros. A render target keeps a clear value
// and the rectangle that holds real pixels ("used"): a clear is O(1); the
// pixels outside the used rectangle have the clear value and get it in
// memory only when they are drawn over or read.
//
// Shaders are native kernels (HostD3D11Kernels.h): a "bytecode" is the four
// bytes "DXBC" followed by a kernel name. Drawing (DrawIndexed) is handed to
// a draw function that the rasteriser installs; without one nothing is drawn.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using HRESULT = int32_t;
using UINT = uint32_t;
using INT = int32_t;
using ULONG = uint32_t;
using BOOL = int32_t;
using FLOAT = float;
// Native window handle; 0 is no window.
using HWND = uintptr_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001u);
constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002u);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004u);
constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = static_cast<HRESULT>(0x887A0005u);

inline bool FAILED(HRESULT hr) { return hr < 0; }

// The vendor kind of an adapter's PCI vendor id, as the 3D layer and the
// encoder's presets tell them apart: 0 Intel, 1 NVIDIA, 2 AMD, 3 any other
// (this CPU device among them).
inline int32_t D3D11VendorKind(uint32_t vendorId) {
  switch (vendorId) {
    case 0x163C:
    case 0x8086:
    case 0x8087:
      return 0;
    case 0x10DE:
      return 1;
    case 0x1002:
    case 0x1022:
      return 2;
    default:
      return 3;
  }
}
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

// Interface identifiers: one constant per interface, compared by address.
struct IID {
  const char* Name;
};
using REFIID = const IID&;
inline constexpr IID IID_IUnknown{"IUnknown"};
inline constexpr IID IID_IDXGIFactory{"IDXGIFactory"};
inline constexpr IID IID_IDXGIAdapter{"IDXGIAdapter"};
inline constexpr IID IID_IDXGIDevice{"IDXGIDevice"};
inline constexpr IID IID_IDXGISwapChain{"IDXGISwapChain"};
inline constexpr IID IID_ID3D11Device{"ID3D11Device"};
inline constexpr IID IID_ID3D11DeviceContext{"ID3D11DeviceContext"};
inline constexpr IID IID_ID3D11Resource{"ID3D11Resource"};
inline constexpr IID IID_ID3D11Texture2D{"ID3D11Texture2D"};
inline constexpr IID IID_ID3D11Texture3D{"ID3D11Texture3D"};
inline constexpr IID IID_ID3D11Buffer{"ID3D11Buffer"};

// Formats (the numbering of DXGI).
enum DXGI_FORMAT : uint32_t {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
  DXGI_FORMAT_R32G32B32_FLOAT = 6,
  DXGI_FORMAT_R16G16B16A16_UNORM = 11,
  DXGI_FORMAT_R32G32_FLOAT = 16,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_R32_FLOAT = 41,
  DXGI_FORMAT_R16_UNORM = 56,
  DXGI_FORMAT_R16_UINT = 57,
  DXGI_FORMAT_R8_UNORM = 61,
  DXGI_FORMAT_B5G6R5_UNORM = 85,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
};
// Bytes of one element of the format; 0 for formats the device does not know.
UINT DXGIFormatBytes(DXGI_FORMAT format);
// Formats a texture may have (the others are vertex or index formats).
bool IsDXGITextureFormat(DXGI_FORMAT format);

struct DXGI_RATIONAL {
  UINT Numerator = 0;
  UINT Denominator = 0;
};
struct DXGI_MODE_DESC {
  UINT Width = 0;
  UINT Height = 0;
  DXGI_RATIONAL RefreshRate;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  UINT ScanlineOrdering = 0;
  UINT Scaling = 0;
};
struct DXGI_SAMPLE_DESC {
  UINT Count = 1;
  UINT Quality = 0;
};
constexpr UINT DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;
constexpr UINT DXGI_SWAP_EFFECT_DISCARD = 0;
constexpr UINT DXGI_SWAP_EFFECT_SEQUENTIAL = 1;
constexpr UINT DXGI_MWA_NO_WINDOW_CHANGES = 1;
constexpr UINT DXGI_MWA_NO_ALT_ENTER = 2;
struct DXGI_SWAP_CHAIN_DESC {
  DXGI_MODE_DESC BufferDesc;
  DXGI_SAMPLE_DESC SampleDesc;
  UINT BufferUsage = 0;
  UINT BufferCount = 0;
  HWND OutputWindow = 0;
  BOOL Windowed = 0;
  UINT SwapEffect = 0;
  UINT Flags = 0;
};
struct DXGI_ADAPTER_DESC {
  char16_t Description[128] = {};
  UINT VendorId = 0;
  UINT DeviceId = 0;
  UINT SubSysId = 0;
  UINT Revision = 0;
  size_t DedicatedVideoMemory = 0;
  size_t DedicatedSystemMemory = 0;
  size_t SharedSystemMemory = 0;
  int64_t AdapterLuid = 0;
};

enum D3D_DRIVER_TYPE : uint32_t {
  D3D_DRIVER_TYPE_UNKNOWN = 0,
  D3D_DRIVER_TYPE_HARDWARE = 1,
  D3D_DRIVER_TYPE_REFERENCE = 2,
  D3D_DRIVER_TYPE_NULL = 3,
  D3D_DRIVER_TYPE_SOFTWARE = 4,
  D3D_DRIVER_TYPE_WARP = 5,
};
enum D3D_FEATURE_LEVEL : uint32_t {
  D3D_FEATURE_LEVEL_9_1 = 0x9100,
  D3D_FEATURE_LEVEL_10_0 = 0xA000,
  D3D_FEATURE_LEVEL_10_1 = 0xA100,
  D3D_FEATURE_LEVEL_11_0 = 0xB000,
};
constexpr UINT D3D11_SDK_VERSION = 7;

enum D3D11_USAGE : uint32_t {
  D3D11_USAGE_DEFAULT = 0,
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,
  D3D11_USAGE_STAGING = 3,
};
constexpr UINT D3D11_BIND_VERTEX_BUFFER = 0x1;
constexpr UINT D3D11_BIND_INDEX_BUFFER = 0x2;
constexpr UINT D3D11_BIND_CONSTANT_BUFFER = 0x4;
constexpr UINT D3D11_BIND_SHADER_RESOURCE = 0x8;
constexpr UINT D3D11_BIND_RENDER_TARGET = 0x20;
constexpr UINT D3D11_CPU_ACCESS_WRITE = 0x10000;
constexpr UINT D3D11_CPU_ACCESS_READ = 0x20000;
// Constant buffers hold at most this many bytes, in steps of 16.
constexpr UINT D3D11_MAX_CONSTANT_BUFFER_BYTES = 65536;

enum D3D11_MAP : uint32_t {
  D3D11_MAP_READ = 1,
  D3D11_MAP_WRITE = 2,
  D3D11_MAP_READ_WRITE = 3,
  D3D11_MAP_WRITE_DISCARD = 4,
  D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

struct D3D11_TEXTURE2D_DESC {
  UINT Width = 0;
  UINT Height = 0;
  UINT MipLevels = 0;  // 0: the full chain
  UINT ArraySize = 1;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  UINT BindFlags = 0;
  UINT CPUAccessFlags = 0;
  UINT MiscFlags = 0;
};
struct D3D11_TEXTURE3D_DESC {
  UINT Width = 0;
  UINT Height = 0;
  UINT Depth = 0;
  UINT MipLevels = 0;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  UINT BindFlags = 0;
  UINT CPUAccessFlags = 0;
  UINT MiscFlags = 0;
};
struct D3D11_BUFFER_DESC {
  UINT ByteWidth = 0;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  UINT BindFlags = 0;
  UINT CPUAccessFlags = 0;
  UINT MiscFlags = 0;
  UINT StructureByteStride = 0;
};
struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem = nullptr;
  UINT SysMemPitch = 0;
  UINT SysMemSlicePitch = 0;
};
struct D3D11_MAPPED_SUBRESOURCE {
  void* pData = nullptr;
  UINT RowPitch = 0;
  UINT DepthPitch = 0;
};
struct D3D11_BOX {
  UINT left = 0;
  UINT top = 0;
  UINT front = 0;
  UINT right = 0;
  UINT bottom = 0;
  UINT back = 0;
};
struct D3D11_RECT {
  INT left = 0;
  INT top = 0;
  INT right = 0;
  INT bottom = 0;
  bool IsEmpty() const { return right <= left || bottom <= top; }
  friend bool operator==(const D3D11_RECT&, const D3D11_RECT&) = default;
};
struct D3D11_VIEWPORT {
  FLOAT TopLeftX = 0;
  FLOAT TopLeftY = 0;
  FLOAT Width = 0;
  FLOAT Height = 0;
  FLOAT MinDepth = 0;
  FLOAT MaxDepth = 0;
};

enum D3D11_FILL_MODE : uint32_t { D3D11_FILL_WIREFRAME = 2, D3D11_FILL_SOLID = 3 };
enum D3D11_CULL_MODE : uint32_t { D3D11_CULL_NONE = 1, D3D11_CULL_FRONT = 2, D3D11_CULL_BACK = 3 };
struct D3D11_RASTERIZER_DESC {
  D3D11_FILL_MODE FillMode = D3D11_FILL_SOLID;
  D3D11_CULL_MODE CullMode = D3D11_CULL_BACK;
  BOOL FrontCounterClockwise = 0;
  INT DepthBias = 0;
  FLOAT DepthBiasClamp = 0;
  FLOAT SlopeScaledDepthBias = 0;
  BOOL DepthClipEnable = 1;
  BOOL ScissorEnable = 0;
  BOOL MultisampleEnable = 0;
  BOOL AntialiasedLineEnable = 0;
};

enum D3D11_BLEND : uint32_t {
  D3D11_BLEND_ZERO = 1,
  D3D11_BLEND_ONE = 2,
  D3D11_BLEND_SRC_COLOR = 3,
  D3D11_BLEND_INV_SRC_COLOR = 4,
  D3D11_BLEND_SRC_ALPHA = 5,
  D3D11_BLEND_INV_SRC_ALPHA = 6,
  D3D11_BLEND_DEST_ALPHA = 7,
  D3D11_BLEND_INV_DEST_ALPHA = 8,
  D3D11_BLEND_DEST_COLOR = 9,
  D3D11_BLEND_INV_DEST_COLOR = 10,
};
enum D3D11_BLEND_OP : uint32_t {
  D3D11_BLEND_OP_ADD = 1,
  D3D11_BLEND_OP_SUBTRACT = 2,
  D3D11_BLEND_OP_REV_SUBTRACT = 3,
  D3D11_BLEND_OP_MIN = 4,
  D3D11_BLEND_OP_MAX = 5,
};
constexpr uint8_t D3D11_COLOR_WRITE_ENABLE_ALL = 15;
struct D3D11_RENDER_TARGET_BLEND_DESC {
  BOOL BlendEnable = 0;
  D3D11_BLEND SrcBlend = D3D11_BLEND_ONE;
  D3D11_BLEND DestBlend = D3D11_BLEND_ZERO;
  D3D11_BLEND_OP BlendOp = D3D11_BLEND_OP_ADD;
  D3D11_BLEND SrcBlendAlpha = D3D11_BLEND_ONE;
  D3D11_BLEND DestBlendAlpha = D3D11_BLEND_ZERO;
  D3D11_BLEND_OP BlendOpAlpha = D3D11_BLEND_OP_ADD;
  uint8_t RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
};
struct D3D11_BLEND_DESC {
  BOOL AlphaToCoverageEnable = 0;
  BOOL IndependentBlendEnable = 0;
  D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};

enum D3D11_FILTER : uint32_t {
  D3D11_FILTER_MIN_MAG_MIP_POINT = 0,
  D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
  D3D11_FILTER_ANISOTROPIC = 0x55,
};
enum D3D11_TEXTURE_ADDRESS_MODE : uint32_t {
  D3D11_TEXTURE_ADDRESS_WRAP = 1,
  D3D11_TEXTURE_ADDRESS_MIRROR = 2,
  D3D11_TEXTURE_ADDRESS_CLAMP = 3,
  D3D11_TEXTURE_ADDRESS_BORDER = 4,
};
enum D3D11_COMPARISON_FUNC : uint32_t { D3D11_COMPARISON_NEVER = 1, D3D11_COMPARISON_ALWAYS = 8 };
struct D3D11_SAMPLER_DESC {
  D3D11_FILTER Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  D3D11_TEXTURE_ADDRESS_MODE AddressU = D3D11_TEXTURE_ADDRESS_CLAMP;
  D3D11_TEXTURE_ADDRESS_MODE AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
  D3D11_TEXTURE_ADDRESS_MODE AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  FLOAT MipLODBias = 0;
  UINT MaxAnisotropy = 1;
  D3D11_COMPARISON_FUNC ComparisonFunc = D3D11_COMPARISON_NEVER;
  FLOAT BorderColor[4] = {0, 0, 0, 0};
  FLOAT MinLOD = -3.402823466e38f;
  FLOAT MaxLOD = 3.402823466e38f;
};

constexpr UINT D3D11_INPUT_PER_VERTEX_DATA = 0;
struct D3D11_INPUT_ELEMENT_DESC {
  const char* SemanticName = nullptr;
  UINT SemanticIndex = 0;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  UINT InputSlot = 0;
  UINT AlignedByteOffset = 0;
  UINT InputSlotClass = D3D11_INPUT_PER_VERTEX_DATA;
  UINT InstanceDataStepRate = 0;
};
enum D3D11_PRIMITIVE_TOPOLOGY : uint32_t {
  D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
};

// Slot counts of the pipeline.
constexpr UINT D3D11_RENDER_TARGET_SLOTS = 8;
constexpr UINT D3D11_CONSTANT_BUFFER_SLOTS = 14;
constexpr UINT D3D11_SAMPLER_SLOTS = 16;
constexpr UINT D3D11_RESOURCE_SLOTS = 16;

// ---------------------------------------------------------------------------
// Reference counting.

class IUnknown {
 public:
  IUnknown() = default;
  IUnknown(const IUnknown&) = delete;
  IUnknown& operator=(const IUnknown&) = delete;

  // Answers this object, with a new reference, when it is of the interface.
  virtual HRESULT QueryInterface(REFIID riid, void** object);
  ULONG AddRef() { return ++Refs_; }
  ULONG Release();
  ULONG RefCount() const { return Refs_.load(); }

 protected:
  virtual ~IUnknown() = default;
  virtual bool Implements(REFIID riid) const { return &riid == &IID_IUnknown; }

 private:
  std::atomic<ULONG> Refs_{1};
};

// Holder of one reference.
template <class T>
class TComPtr {
 public:
  TComPtr() = default;
  TComPtr(std::nullptr_t) {}
  // Takes a new reference.
  explicit TComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  TComPtr(const TComPtr& o) : TComPtr(o.p_) {}
  TComPtr(TComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~TComPtr() { Reset(); }
  TComPtr& operator=(TComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  // Takes over a reference the caller holds.
  static TComPtr Adopt(T* p) {
    TComPtr r;
    r.p_ = p;
    return r;
  }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Releases what is held and answers the slot for an out parameter.
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &p_;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* Detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

class ID3D11Device;
class ID3D11DeviceContext;
class IDXGIAdapter;

// ---------------------------------------------------------------------------
// DXGI.

class IDXGIObject : public IUnknown {
 public:
  // The object that made this one, as the interface asked for.
  virtual HRESULT GetParent(REFIID riid, void** parent);
};

class IDXGIFactory : public IDXGIObject {
 public:
  // Adapter 0 is the CPU device; any other index: DXGI_ERROR_NOT_FOUND.
  HRESULT EnumAdapters(UINT index, IDXGIAdapter** adapter);
  // Accepted and recorded; nothing else happens.
  HRESULT MakeWindowAssociation(HWND window, UINT flags);
  HWND AssociatedWindow = 0;
  UINT AssociationFlags = 0;

 protected:
  bool Implements(REFIID riid) const override;
};

class IDXGIAdapter : public IDXGIObject {
 public:
  explicit IDXGIAdapter(IDXGIFactory* factory);
  HRESULT GetDesc(DXGI_ADAPTER_DESC* desc);
  HRESULT GetParent(REFIID riid, void** parent) override;

 protected:
  ~IDXGIAdapter() override;
  bool Implements(REFIID riid) const override;

 private:
  IDXGIFactory* Factory_;  // referenced
};

// CreateDXGIFactory: a new factory for IID_IDXGIFactory.
HRESULT CreateDXGIFactory(REFIID riid, void** factory);

class IDXGIDevice : public IDXGIObject {
 public:
  explicit IDXGIDevice(ID3D11Device* device);
  HRESULT GetAdapter(IDXGIAdapter** adapter);
  ID3D11Device* Device() const { return Device_; }

 protected:
  ~IDXGIDevice() override;
  bool Implements(REFIID riid) const override;

 private:
  ID3D11Device* Device_;  // referenced
};

class ID3D11Texture2D;

// What a present sink receives: the back buffer's rows (top row first).
struct D3D11PresentFrame {
  HWND Window = 0;
  const uint8_t* Pixels = nullptr;
  UINT Width = 0;
  UINT Height = 0;
  UINT RowPitch = 0;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
};
using D3D11PresentSink = std::function<void(const D3D11PresentFrame&)>;
// The platform layer installs where presented frames go; headless (empty)
// a present does nothing and costs nothing.
void SetD3D11PresentSink(D3D11PresentSink sink);

class IDXGISwapChain : public IDXGIObject {
 public:
  // Hands buffer 0 to the present sink, when one is installed.
  HRESULT Present(UINT syncInterval, UINT flags);
  HRESULT GetBuffer(UINT index, REFIID riid, void** surface);
  // Makes the buffers again; DXGI_ERROR_INVALID_CALL while any of them is
  // referenced outside the swap chain. A count of 0 keeps the count, the
  // format UNKNOWN keeps the format.
  HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags);
  HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc);
  UINT PresentCount() const { return PresentCount_; }

 protected:
  friend HRESULT D3D11CreateDeviceAndSwapChain(IDXGIAdapter*, D3D_DRIVER_TYPE, void*, UINT, const D3D_FEATURE_LEVEL*,
                                               UINT, UINT, const DXGI_SWAP_CHAIN_DESC*, IDXGISwapChain**,
                                               ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);
  IDXGISwapChain(ID3D11Device* device, const DXGI_SWAP_CHAIN_DESC& desc);
  ~IDXGISwapChain() override;
  bool Implements(REFIID riid) const override;
  HRESULT MakeBuffers();

 private:
  ID3D11Device* Device_;  // referenced
  DXGI_SWAP_CHAIN_DESC Desc_;
  std::vector<TComPtr<ID3D11Texture2D>> Buffers_;
  UINT PresentCount_ = 0;
};

// ---------------------------------------------------------------------------
// Direct3D 11 objects.

class ID3D11DeviceChild : public IUnknown {
 public:
  // The device, with a new reference.
  void GetDevice(ID3D11Device** device);
  ID3D11Device* Device() const { return Device_; }

 protected:
  explicit ID3D11DeviceChild(ID3D11Device* device);
  ~ID3D11DeviceChild() override;

 private:
  ID3D11Device* Device_;  // referenced
};

// The pixels of one subresource (a mip level of a texture, or a whole volume).
// Rows are RowPitch bytes apart (a multiple of 64), slices DepthPitch.
//
// Memory is a block that copies share: CopyResource hands the block over
// instead of copying it, and the first write to a shared block (through
// PrepareWrite) gives the writer a block of its own. A clear lets a shared
// block go at once. Blocks that are let go wait in a pool for the next store
// of the same size, so that a frame drawn, copied to a staging texture and
// read back each time costs no copy and no fresh memory.
class D3D11TexelStore {
 public:
  D3D11TexelStore(UINT width, UINT height, UINT depth, DXGI_FORMAT format);
  ~D3D11TexelStore() = default;
  D3D11TexelStore(const D3D11TexelStore&) = delete;
  D3D11TexelStore& operator=(const D3D11TexelStore&) = delete;

  UINT Width, Height, Depth;
  DXGI_FORMAT Format;
  UINT BytesPerPixel;
  UINT RowPitch;
  UINT DepthPitch;

  // Nil until the first write. Write into it only after PrepareWrite.
  uint8_t* Data() const {
    Settle();
    return Block_.get();
  }
  size_t Bytes() const {
    Settle();
    return Block_ ? Size_ : 0;
  }
  // Whether another store shares the memory.
  bool Shared() const { return Block_ && Block_.use_count() > 1; }
  // The rectangle whose pixels are in memory; outside it every pixel has the
  // clear value. Volumes are either wholly used or not at all.
  const D3D11_RECT& Used() const {
    Settle();
    return Used_;
  }

  // A fill put off: on a store with nothing in memory, the pixels of rect
  // have value (BytesPerPixel bytes), the others the clear value. The first
  // use of the pixels (any accessor here) writes it; a clear, a discard or
  // DropDeferredFill (a draw about to write every pixel of the rectangle
  // whatever they hold) let it go unwritten. A flat background that an
  // opaque picture then covers is so never written. Like every other use of
  // a store, the first one after the fill is not made from several threads.
  void DeferFill(const D3D11_RECT& rect, const uint8_t* value);
  bool HasDeferredFill() const { return Deferred_; }
  const D3D11_RECT& DeferredFillRect() const { return DeferredRect_; }
  void DropDeferredFill() { Deferred_ = false; }
  const uint8_t* ClearValue() const { return Clear_; }
  D3D11_RECT FullRect() const { return D3D11_RECT{0, 0, static_cast<INT>(Width), static_cast<INT>(Height)}; }

  // Every pixel gets the value (BytesPerPixel bytes): O(1).
  void Clear(const uint8_t* value);
  // The pixels are of no more use: every pixel reads as the clear value. A
  // shared block is let go; memory of the store's own is kept for the next
  // write.
  void Discard();
  // Before pixels of rect (clipped to the store) are written: the memory is
  // the store's own, and the used rectangle grows to hold rect; pixels that
  // join it get the clear value, except those inside rect when overwrite
  // says that every one of them is about to be written. False when memory
  // cannot be had.
  bool PrepareWrite(const D3D11_RECT& rect, bool overwrite);
  // Before the whole store is read (and written too when forWrite): every
  // pixel in memory. False when memory cannot be had.
  bool PrepareRead(bool forWrite = false);
  // The pixel at (x, y, z) when in memory (inside Used); else the clear value.
  const uint8_t* PixelAt(UINT x, UINT y, UINT z) const;
  uint8_t* RowAddress(UINT y, UINT z) const {
    Settle();
    return Block_.get() + static_cast<size_t>(z) * DepthPitch + static_cast<size_t>(y) * RowPitch;
  }
  // Takes the other store's pixels (sharing its memory), clear value and used
  // rectangle (same size and format).
  bool CopyFrom(const D3D11TexelStore& source);

 private:
  // Memory of the store's own, keeping the used pixels when it was shared.
  bool Own();
  void FillSpan(uint8_t* row, INT from, INT to, const uint8_t* value) const;
  void Settle() const {
    if (Deferred_) WriteDeferredFill();
  }
  void WriteDeferredFill() const;

  std::shared_ptr<uint8_t> Block_;
  size_t Size_ = 0;
  D3D11_RECT Used_;
  uint8_t Clear_[16] = {};
  bool Deferred_ = false;
  D3D11_RECT DeferredRect_{};
  uint8_t DeferredValue_[16] = {};
};

enum D3D11_RESOURCE_DIMENSION : uint32_t {
  D3D11_RESOURCE_DIMENSION_BUFFER = 1,
  D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
  D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

class ID3D11Resource : public ID3D11DeviceChild {
 public:
  void GetType(D3D11_RESOURCE_DIMENSION* dimension) const { *dimension = Dimension; }
  const D3D11_RESOURCE_DIMENSION Dimension;
  // Pixel memory this resource holds now (0 for buffers).
  size_t PixelBytes() const;
  // Subresources: mip levels of a 2D texture, the one volume of a 3D texture.
  std::vector<D3D11TexelStore*> Stores;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  UINT BindFlags = 0;
  UINT CPUAccessFlags = 0;
  // Subresources mapped now (bit per subresource; buffers use bit 0).
  uint64_t MappedMask = 0;

 protected:
  ID3D11Resource(ID3D11Device* device, D3D11_RESOURCE_DIMENSION dimension);
  ~ID3D11Resource() override;
  bool Implements(REFIID riid) const override;
};

class ID3D11Buffer : public ID3D11Resource {
 public:
  ID3D11Buffer(ID3D11Device* device, const D3D11_BUFFER_DESC& desc);
  void GetDesc(D3D11_BUFFER_DESC* desc) const { *desc = Desc; }
  const D3D11_BUFFER_DESC Desc;
  // The buffer's bytes (zeros at creation).
  std::vector<uint8_t> Bytes;

 protected:
  bool Implements(REFIID riid) const override;
};

class ID3D11Texture2D : public ID3D11Resource {
 public:
  ID3D11Texture2D(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc);
  void GetDesc(D3D11_TEXTURE2D_DESC* desc) const { *desc = Desc; }
  D3D11_TEXTURE2D_DESC Desc;  // MipLevels filled in

 protected:
  bool Implements(REFIID riid) const override;
};

class ID3D11Texture3D : public ID3D11Resource {
 public:
  ID3D11Texture3D(ID3D11Device* device, const D3D11_TEXTURE3D_DESC& desc);
  void GetDesc(D3D11_TEXTURE3D_DESC* desc) const { *desc = Desc; }
  D3D11_TEXTURE3D_DESC Desc;

 protected:
  bool Implements(REFIID riid) const override;
};

// A view of level MipSlice of a texture (the resource is referenced).
class ID3D11View : public ID3D11DeviceChild {
 public:
  void GetResource(ID3D11Resource** resource);
  ID3D11Resource* const Resource;
  const UINT MipSlice = 0;
  D3D11TexelStore* Store() const { return Resource->Stores[MipSlice]; }

 protected:
  ID3D11View(ID3D11Device* device, ID3D11Resource* resource);
  ~ID3D11View() override;
};
class ID3D11RenderTargetView : public ID3D11View {
 public:
  ID3D11RenderTargetView(ID3D11Device* device, ID3D11Resource* resource) : ID3D11View(device, resource) {}
};
class ID3D11ShaderResourceView : public ID3D11View {
 public:
  ID3D11ShaderResourceView(ID3D11Device* device, ID3D11Resource* resource) : ID3D11View(device, resource) {}
};

class ID3D11RasterizerState : public ID3D11DeviceChild {
 public:
  ID3D11RasterizerState(ID3D11Device* device, const D3D11_RASTERIZER_DESC& desc)
      : ID3D11DeviceChild(device), Desc(desc) {}
  void GetDesc(D3D11_RASTERIZER_DESC* desc) const { *desc = Desc; }
  const D3D11_RASTERIZER_DESC Desc;
};
class ID3D11BlendState : public ID3D11DeviceChild {
 public:
  ID3D11BlendState(ID3D11Device* device, const D3D11_BLEND_DESC& desc) : ID3D11DeviceChild(device), Desc(desc) {}
  void GetDesc(D3D11_BLEND_DESC* desc) const { *desc = Desc; }
  const D3D11_BLEND_DESC Desc;
};
class ID3D11SamplerState : public ID3D11DeviceChild {
 public:
  ID3D11SamplerState(ID3D11Device* device, const D3D11_SAMPLER_DESC& desc) : ID3D11DeviceChild(device), Desc(desc) {}
  void GetDesc(D3D11_SAMPLER_DESC* desc) const { *desc = Desc; }
  const D3D11_SAMPLER_DESC Desc;
};

struct D3D11Kernel;
class ID3D11VertexShader : public ID3D11DeviceChild {
 public:
  ID3D11VertexShader(ID3D11Device* device, const D3D11Kernel* kernel) : ID3D11DeviceChild(device), Kernel(kernel) {}
  const D3D11Kernel* const Kernel;
};
class ID3D11PixelShader : public ID3D11DeviceChild {
 public:
  ID3D11PixelShader(ID3D11Device* device, const D3D11Kernel* kernel) : ID3D11DeviceChild(device), Kernel(kernel) {}
  const D3D11Kernel* const Kernel;
};
// An input element with its semantic name kept.
struct D3D11InputElement {
  std::string SemanticName;
  UINT SemanticIndex = 0;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  UINT InputSlot = 0;
  UINT Offset = 0;
};
class ID3D11InputLayout : public ID3D11DeviceChild {
 public:
  ID3D11InputLayout(ID3D11Device* device, std::vector<D3D11InputElement> elements)
      : ID3D11DeviceChild(device), Elements(std::move(elements)) {}
  const std::vector<D3D11InputElement> Elements;
};
class ID3D11ClassLinkage;

class ID3D11Device : public IUnknown {
 public:
  HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial, ID3D11Buffer** buffer);
  HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                          ID3D11Texture2D** texture);
  HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                          ID3D11Texture3D** texture);
  // Views of level 0; the description must be nil (the default view).
  HRESULT CreateRenderTargetView(ID3D11Resource* resource, const void* desc, ID3D11RenderTargetView** view);
  HRESULT CreateShaderResourceView(ID3D11Resource* resource, const void* desc, ID3D11ShaderResourceView** view);
  HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state);
  HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state);
  HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state);
  // The kernel the bytecode names must be registered for that stage.
  HRESULT CreateVertexShader(const void* bytecode, size_t length, ID3D11ClassLinkage* linkage,
                             ID3D11VertexShader** shader);
  HRESULT CreatePixelShader(const void* bytecode, size_t length, ID3D11ClassLinkage* linkage,
                            ID3D11PixelShader** shader);
  HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode, size_t length,
                            ID3D11InputLayout** layout);
  void GetImmediateContext(ID3D11DeviceContext** context);
  D3D_FEATURE_LEVEL GetFeatureLevel() const { return FeatureLevel_; }
  // Also answers IID_IDXGIDevice (a new object over this device).
  HRESULT QueryInterface(REFIID riid, void** object) override;

 protected:
  friend HRESULT D3D11CreateDeviceAndSwapChain(IDXGIAdapter*, D3D_DRIVER_TYPE, void*, UINT, const D3D_FEATURE_LEVEL*,
                                               UINT, UINT, const DXGI_SWAP_CHAIN_DESC*, IDXGISwapChain**,
                                               ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);
  explicit ID3D11Device(D3D_FEATURE_LEVEL level);
  ~ID3D11Device() override;
  bool Implements(REFIID riid) const override;

 private:
  friend class ID3D11DeviceContext;
  D3D_FEATURE_LEVEL FeatureLevel_;
  // The immediate context while it lives (it references the device, not the
  // other way round).
  ID3D11DeviceContext* Context_ = nullptr;
};

// The pipeline's bound state; every bound object is referenced.
struct D3D11PipelineState {
  TComPtr<ID3D11RenderTargetView> RenderTargets[D3D11_RENDER_TARGET_SLOTS];
  UINT RenderTargetCount = 0;
  D3D11_VIEWPORT Viewport;
  UINT ViewportCount = 0;
  TComPtr<ID3D11RasterizerState> Rasterizer;
  TComPtr<ID3D11BlendState> Blend;
  FLOAT BlendFactor[4] = {1, 1, 1, 1};
  UINT SampleMask = 0xFFFFFFFFu;
  TComPtr<ID3D11VertexShader> VertexShader;
  TComPtr<ID3D11PixelShader> PixelShader;
  TComPtr<ID3D11InputLayout> InputLayout;
  TComPtr<ID3D11Buffer> VSConstants[D3D11_CONSTANT_BUFFER_SLOTS];
  TComPtr<ID3D11Buffer> PSConstants[D3D11_CONSTANT_BUFFER_SLOTS];
  TComPtr<ID3D11SamplerState> Samplers[D3D11_SAMPLER_SLOTS];
  TComPtr<ID3D11ShaderResourceView> Resources[D3D11_RESOURCE_SLOTS];
  TComPtr<ID3D11Buffer> VertexBuffer;
  UINT VertexStride = 0;
  UINT VertexOffset = 0;
  TComPtr<ID3D11Buffer> IndexBuffer;
  DXGI_FORMAT IndexFormat = DXGI_FORMAT_UNKNOWN;
  UINT IndexOffset = 0;
  D3D11_PRIMITIVE_TOPOLOGY Topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
};

// The rasteriser: draws indexCount indices from startIndex of the bound
// index buffer with the context's state.
using D3D11DrawFunc = void (*)(ID3D11DeviceContext& context, UINT indexCount, UINT startIndex, INT baseVertex);
void SetD3D11DrawFunc(D3D11DrawFunc draw);

// Not thread-safe, as on the platform: callers serialise their use.
class ID3D11DeviceContext : public ID3D11DeviceChild {
 public:
  void ClearState();
  void Flush() {}
  void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, void* depthView);
  void OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sampleMask);
  void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports);
  void RSSetState(ID3D11RasterizerState* state);
  void VSSetShader(ID3D11VertexShader* shader, void* const* classInstances, UINT count);
  void PSSetShader(ID3D11PixelShader* shader, void* const* classInstances, UINT count);
  void VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers);
  void PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers);
  void PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers);
  void PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views);
  void IASetInputLayout(ID3D11InputLayout* layout);
  void IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                          const UINT* offsets);
  void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset);
  void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology);
  // The colour (red, green, blue, alpha in 0..1) in the view's format.
  void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]);
  void DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex);
  // Same kind, size and format; nothing happens otherwise.
  void CopyResource(ID3D11Resource* dest, ID3D11Resource* source);
  void UpdateSubresource(ID3D11Resource* dest, UINT subresource, const D3D11_BOX* box, const void* data, UINT rowPitch,
                         UINT depthPitch);
  // Reads of staging textures with read access; write-discard of dynamic
  // buffers with write access. A subresource mapped twice: E_INVALIDARG.
  HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags, D3D11_MAPPED_SUBRESOURCE* mapped);
  void Unmap(ID3D11Resource* resource, UINT subresource);
  // As the platform's (its 11.1 context has it): the resource's pixels are
  // of no more use; here every subresource lets go of a block that a copy
  // shares (see D3D11TexelStore::Discard), so that the next write of the
  // copy's source needs no block of its own.
  void DiscardResource(ID3D11Resource* resource);
  // This device's own, with no platform counterpart: a level of a 2D
  // texture of default usage mapped for writing the pixels of rect in place,
  // where UpdateSubresource would copy them from the caller's memory. The
  // level's memory is its own after the call (a copy that shared it keeps
  // the old pixels); pixels outside rect keep theirs, and so do those inside
  // that the caller leaves alone (the clear value when never written).
  // pData is the level's first row. Unmap ends it; while mapped, copies from
  // and to the texture are refused, as for every map, and the caller must
  // not draw with it.
  HRESULT MapForUpdate(ID3D11Resource* resource, UINT subresource, const D3D11_RECT& rect,
                       D3D11_MAPPED_SUBRESOURCE* mapped);

  D3D11PipelineState State;
  UINT DrawCount = 0;

 protected:
  friend class ID3D11Device;
  explicit ID3D11DeviceContext(ID3D11Device* device);
  ~ID3D11DeviceContext() override;
  bool Implements(REFIID riid) const override;
};

// Makes a device (feature level: the first of the list the device has, up
// to 11_0) and a swap chain for desc's window. The adapter must be nil,
// the driver hardware, reference or WARP.
HRESULT D3D11CreateDeviceAndSwapChain(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, void* software, UINT flags,
                                      const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                                      const DXGI_SWAP_CHAIN_DESC* swapChainDesc, IDXGISwapChain** swapChain,
                                      ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                      ID3D11DeviceContext** context);

// Colour (red, green, blue, alpha in 0..1) as one pixel of the format.
// False for formats without pixels.
bool D3D11PackColor(DXGI_FORMAT format, const FLOAT color[4], uint8_t* pixel);

// Counters of the device, for tests and benchmarks.
struct D3D11Statistics {
  int64_t PixelBytes = 0;        // pixel memory held by textures now
  int64_t PooledBytes = 0;       // pixel memory waiting in the pool
  int64_t PixelAllocations = 0;  // blocks taken from the system, ever
  int64_t LiveObjects = 0;       // device objects alive now
};
D3D11Statistics GetD3D11Statistics();

// Fault injection for tests: asked with the call's name ("CreateTexture2D",
// "Map", "D3D11CreateDeviceAndSwapChain" ...) before the call does anything;
// a non-zero answer is what the call returns (void calls ignore it). Empty
// removes the hook.
using D3D11FaultHook = std::function<HRESULT(std::string_view call)>;
void SetD3D11FaultHook(D3D11FaultHook hook);
