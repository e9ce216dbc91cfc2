/*
 * Implements a Direct3D 11 device in system memory, with shaders looked up as kernels and draws
 * handed to a function set from outside. A texture has one texel store per mip level; the store
 * keeps a used rectangle in memory, lets a clear value stand for the rest and shares its block
 * with copies until one of them is written. Context calls record pipeline state or go through
 * PrepareWrite and PrepareRead before touching pixels, and Present hands buffer 0 to the sink.
 * Children hold references to the device, which keeps a plain pointer to its context.
 */
#include "host/d3d11/HostD3D11.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "host/d3d11/HostD3D11Kernels.h"
#include "host/d3d11/HostD3D11Raster.h"

namespace {

// Bytes of the blocks that stores hold now. A block shared by several stores counts once, and a
// block waiting in the pool counts in PooledBytes instead.
std::atomic<int64_t> PixelBytes{0};
// Goes up when a block comes from the system, not when the pool supplies it.
std::atomic<int64_t> PixelAllocations{0};
std::atomic<int64_t> PooledBytes{0};
// Devices and their children, the context included. Factories, adapters and swap chains are not
// device children and do not show here.
std::atomic<int64_t> LiveObjects{0};

// Guards FaultHook and PresentSink; DrawFunc is atomic and needs no lock.
std::mutex HookLock;
D3D11FaultHook FaultHook;
D3D11PresentSink PresentSink;
std::atomic<D3D11DrawFunc> DrawFunc{nullptr};

// Set while the device calls itself (the swap chain making its buffers):
// faults are injected only into the callers' own calls.
thread_local bool InsideDevice = false;

// Asks the hook whether the named call should fail. Callers return on a nonzero result, so a hook
// that answers S_FALSE ends the call as well. The hook runs with HookLock held: it must not set a
// hook or make a call that asks for a fault, as the mutex is not recursive.
HRESULT Fault(std::string_view call) {
  if (InsideDevice) return S_OK;
  std::lock_guard<std::mutex> guard(HookLock);
  return FaultHook ? FaultHook(call) : S_OK;
}

// Ends a Create call. The object arrives with the reference it was made with, which passes to the
// caller, or is released here when the caller gave no place for the result.
template <class T>
HRESULT Answer(T* object, T** out) {
  if (!out) {
    object->Release();
    return S_FALSE;  // the platform's answer when only validation was asked for
  }
  *out = object;
  return S_OK;
}

constexpr UINT kMaxTextureSize = 16384;
constexpr UINT kMaxVolumeSize = 2048;

// Levels down to 1x1, halving the longer side. For 256x64 the loop steps through 256, 128 and so
// on to 2, eight steps, which gives 9.
UINT FullMipCount(UINT w, UINT h) {
  UINT n = 1;
  for (UINT s = std::max(w, h); s > 1; s >>= 1) ++n;
  return n;
}

// Clamps to 0..1 and rounds to the nearest step, halves upwards: 0.5 with max 255 is 127.5 and
// gives 128.
uint16_t Unorm(float c, uint32_t max) {
  // Written as a negated comparison because a comparison with NaN is false; c <= 0 would let NaN
  // through to lround.
  if (!(c > 0)) return 0;  // NaN too
  if (c >= 1) return static_cast<uint16_t>(max);
  return static_cast<uint16_t>(std::lround(c * static_cast<float>(max)));
}

bool IsVertexFormat(DXGI_FORMAT f) {
  return f == DXGI_FORMAT_R32_FLOAT || f == DXGI_FORMAT_R32G32_FLOAT || f == DXGI_FORMAT_R32G32B32_FLOAT ||
         f == DXGI_FORMAT_R32G32B32A32_FLOAT;
}

}  // namespace

// Bytes of one texel, vertex element or index. 0 marks a format this device does not know.
UINT DXGIFormatBytes(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      return 16;
    case DXGI_FORMAT_R32G32B32_FLOAT:
      return 12;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R32G32_FLOAT:
      return 8;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_R32_FLOAT:
      return 4;
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16_UINT:
    case DXGI_FORMAT_B5G6R5_UNORM:
      return 2;
    case DXGI_FORMAT_R8_UNORM:
      return 1;
    default:
      return 0;
  }
}

// The formats a texture may have. They are the same seven that D3D11PackColor can write, so a
// clear of a created texture finds its format there; a format added to one list belongs in the
// other too.
bool IsDXGITextureFormat(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_B5G6R5_UNORM:
    case DXGI_FORMAT_R8_UNORM:
      return true;
    default:
      return false;
  }
}

// Writes one pixel of the given format from a red, green, blue, alpha colour. p needs room for the
// widest format, 16 bytes. False means an unsupported format, with p untouched.
bool D3D11PackColor(DXGI_FORMAT format, const FLOAT c[4], uint8_t* p) {
  switch (format) {
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      p[0] = static_cast<uint8_t>(Unorm(c[2], 255));
      p[1] = static_cast<uint8_t>(Unorm(c[1], 255));
      p[2] = static_cast<uint8_t>(Unorm(c[0], 255));
      p[3] = static_cast<uint8_t>(Unorm(c[3], 255));
      return true;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(Unorm(c[i], 255));
      return true;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
      for (int i = 0; i < 4; ++i) {
        const uint16_t v = Unorm(c[i], 65535);
        std::memcpy(p + 2 * i, &v, 2);
      }
      return true;
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      // Floats are stored as given, without the clamp to 0..1 that the other formats get.
      std::memcpy(p, c, 16);
      return true;
    case DXGI_FORMAT_R8_UNORM:
      p[0] = static_cast<uint8_t>(Unorm(c[0], 255));
      return true;
    case DXGI_FORMAT_R16_UNORM: {
      const uint16_t v = Unorm(c[0], 65535);
      std::memcpy(p, &v, 2);
      return true;
    }
    case DXGI_FORMAT_B5G6R5_UNORM: {
      // Red takes the top 5 bits, green the middle 6 and blue the low 5. The colour 1, 0.5, 0
      // becomes 31 << 11 | 32 << 5 | 0, which is 0xFC00.
      const uint16_t v = static_cast<uint16_t>((Unorm(c[0], 31) << 11) | (Unorm(c[1], 63) << 5) | Unorm(c[2], 31));
      std::memcpy(p, &v, 2);
      return true;
    }
    default:
      return false;
  }
}

// The counters are loaded one after another, so while other threads work the four values need not
// belong to the same moment.
D3D11Statistics GetD3D11Statistics() {
  D3D11Statistics s;
  s.PixelBytes = PixelBytes.load();
  s.PooledBytes = PooledBytes.load();
  s.PixelAllocations = PixelAllocations.load();
  s.LiveObjects = LiveObjects.load();
  return s;
}

void SetD3D11FaultHook(D3D11FaultHook hook) {
  std::lock_guard<std::mutex> guard(HookLock);
  FaultHook = std::move(hook);
}
void SetD3D11PresentSink(D3D11PresentSink sink) {
  std::lock_guard<std::mutex> guard(HookLock);
  PresentSink = std::move(sink);
}
void SetD3D11DrawFunc(D3D11DrawFunc draw) { DrawFunc.store(draw); }

// ---------------------------------------------------------------------------

HRESULT IUnknown::QueryInterface(REFIID riid, void** object) {
  // Interfaces are told apart by the address of the IID constant, not its contents: a copy of an
  // IID in a local variable matches nothing. On success the caller owns one more reference.
  if (!object) return E_POINTER;
  if (!Implements(riid)) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  *object = this;
  return S_OK;
}

ULONG IUnknown::Release() {
  // The count is kept in n because after the delete the member is gone.
  const ULONG n = --Refs_;
  if (n == 0) delete this;
  return n;
}

// The answer for objects without a parent; IDXGIAdapter overrides it to reach its factory.
HRESULT IDXGIObject::GetParent(REFIID, void** parent) {
  if (parent) *parent = nullptr;
  return E_NOINTERFACE;
}

// Texel stores ---------------------------------------------------------------

D3D11TexelStore::D3D11TexelStore(UINT width, UINT height, UINT depth, DXGI_FORMAT format)
    : Width(width), Height(height), Depth(depth), Format(format), BytesPerPixel(DXGIFormatBytes(format)) {
  // Rows are padded to a multiple of 64 bytes: 100 pixels of 4 bytes take 400 and get a pitch of
  // 448. As every row then starts on a 64-byte boundary of the block, the block size is also a
  // multiple of 64, which aligned_alloc asks for. No pixel memory is taken here; that waits for
  // Own.
  RowPitch = (Width * BytesPerPixel + 63u) & ~63u;
  DepthPitch = RowPitch * Height;
}

namespace {

// Pixel blocks let go, by size, for the next store of that size.
struct TBlockPool {
  std::mutex Lock;
  std::vector<std::pair<size_t, uint8_t*>> Free;
  size_t FreeBytes = 0;
};
// Allocated once and not destroyed, so that stores with static lifetime can still return their
// blocks.
TBlockPool& BlockPool() {
  static TBlockPool* p = new TBlockPool;  // blocks may be let go at exit
  return *p;
}
// The pool keeps at most this much; beyond it blocks go back to the system.
constexpr size_t kMaxPooledBytes = size_t{256} << 20;
// Runs as the deleter of a block's shared pointer, when the last store lets go of it. size must be
// the size the block was taken with, because the pool finds blocks by it.
void LetGo(uint8_t* block, size_t size) {
  PixelBytes -= static_cast<int64_t>(size);
  TBlockPool& pool = BlockPool();
  {
    std::lock_guard<std::mutex> guard(pool.Lock);
    // A 1920x1080 surface of 4 bytes a pixel has 8,294,400 bytes, so 32 such blocks fit under the
    // limit of 268,435,456 and the 33rd is freed. The free happens after the lock is dropped.
    if (pool.FreeBytes + size <= kMaxPooledBytes) {
      pool.Free.emplace_back(size, block);
      pool.FreeBytes += size;
      PooledBytes += static_cast<int64_t>(size);
      return;
    }
  }
  std::free(block);
}

// Takes a block of exactly this size from the pool, or from the system when there is none; null
// when memory runs out. The bytes are whatever the last user left, so the caller must fill what it
// declares used.
std::shared_ptr<uint8_t> TakeBlock(size_t size) {
  uint8_t* block = nullptr;
  {
    TBlockPool& pool = BlockPool();
    std::lock_guard<std::mutex> guard(pool.Lock);
    // Searches from the end, which finds the block that was let go last.
    for (size_t i = pool.Free.size(); i-- > 0;)
      if (pool.Free[i].first == size) {
        block = pool.Free[i].second;
        pool.Free.erase(pool.Free.begin() + static_cast<std::ptrdiff_t>(i));
        pool.FreeBytes -= size;
        PooledBytes -= static_cast<int64_t>(size);
        break;
      }
  }
  if (!block) {
    block = static_cast<uint8_t*>(std::aligned_alloc(64, size));
    if (!block) return nullptr;
    ++PixelAllocations;
  }
  PixelBytes += static_cast<int64_t>(size);
  // The deleter carries the size, since the block itself does not record it.
  return std::shared_ptr<uint8_t>(block, [size](uint8_t* p) { LetGo(p, size); });
}

}  // namespace

// Makes this store the sole holder of a block, which has to hold before anything is written
// through its addresses. A lone holder keeps its block; a sharer moves to a new one and leaves the
// old to the others. On failure the old block and its pixels stay as they were.
bool D3D11TexelStore::Own() {
  if (Block_ && Block_.use_count() == 1) return true;
  Size_ = static_cast<size_t>(DepthPitch) * Depth;
  if (Size_ == 0) return false;
  std::shared_ptr<uint8_t> block = TakeBlock(Size_);
  if (!block) return false;
  // Pixels outside the used rectangle are not copied: they mean the clear value, and what the
  // memory holds there does not count.
  if (Block_ && !Used_.IsEmpty()) {
    // Shared: keep the used pixels.
    const size_t offset = static_cast<size_t>(Used_.left) * BytesPerPixel;
    const size_t bytes = static_cast<size_t>(Used_.right - Used_.left) * BytesPerPixel;
    for (UINT z = 0; z < Depth; ++z)
      for (INT y = Used_.top; y < Used_.bottom; ++y) {
        // Both blocks have the same layout, so one offset addresses the same pixel in each.
        const size_t at = static_cast<size_t>(z) * DepthPitch + static_cast<size_t>(y) * RowPitch + offset;
        std::memcpy(block.get() + at, Block_.get() + at, bytes);
      }
  }
  // Drops this store's share of the old block only after the copy, which reads from it.
  Block_ = std::move(block);
  return true;
}

// Fills pixels from up to, but not including, to in one row. An empty or reversed span does
// nothing, and PrepareWrite relies on that where its spans touch or overlap.
void D3D11TexelStore::FillSpan(uint8_t* row, INT from, INT to, const uint8_t* value) const {
  if (to <= from) return;
  uint8_t* p = row + static_cast<size_t>(from) * BytesPerPixel;
  const size_t n = static_cast<size_t>(to - from);
  bool same = true;
  // A value of equal bytes, such as opaque white or zero, can go through memset. One-byte formats
  // skip this loop and so take that way too.
  for (UINT i = 1; i < BytesPerPixel; ++i) same = same && value[i] == value[0];
  if (same) {
    std::memset(p, value[0], n * BytesPerPixel);
  } else if (BytesPerPixel == 4) {
    uint32_t v;
    std::memcpy(&v, value, 4);
    // Rows start on 64-byte boundaries and pixels here are 4 bytes wide, so p is aligned for whole
    // 32-bit stores.
    uint32_t* q = reinterpret_cast<uint32_t*>(p);
    std::fill(q, q + n, v);
  } else {
    for (size_t i = 0; i < n; ++i) std::memcpy(p + i * BytesPerPixel, value, BytesPerPixel);
  }
}

// Clears without touching pixel memory: with the used rectangle empty, the whole store reads as
// the new value. The cost is one pixel's bytes whatever the size. value must hold BytesPerPixel
// bytes.
void D3D11TexelStore::Clear(const uint8_t* value) {
  std::memcpy(Clear_, value, BytesPerPixel);
  Used_ = D3D11_RECT{};
  // A fill still waiting lies under the clear; left pending, it would be written over it later.
  Deferred_ = false;
  // Nothing of a shared block is needed any more.
  if (Shared()) Block_.reset();
}

// Forgets the pixels but keeps the clear value, so the store then reads as that value throughout.
// An unshared block stays for the next write.
void D3D11TexelStore::Discard() {
  Used_ = D3D11_RECT{};
  Deferred_ = false;
  if (Shared()) Block_.reset();
}

// Replaces the whole contents by the clear value with one filled rectangle on it, recorded and not
// yet written. A later Clear, Discard or CopyFrom into this store drops the fill before it costs
// memory writes; other uses go through Settle first.
void D3D11TexelStore::DeferFill(const D3D11_RECT& rect, const uint8_t* value) {
  Settle();
  // Clipped here once, so WriteDeferredFill can use the rectangle as it stands.
  const D3D11_RECT r{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, static_cast<INT>(Width)),
                     std::min(rect.bottom, static_cast<INT>(Height))};
  Used_ = D3D11_RECT{};
  if (Shared()) Block_.reset();
  // With nothing left after clipping, the store simply reads as the clear value.
  if (r.IsEmpty() || Depth > 1) return;
  std::memcpy(DeferredValue_, value, BytesPerPixel);
  DeferredRect_ = r;
  Deferred_ = true;
}

void D3D11TexelStore::WriteDeferredFill() const {
  // The store is an object of the device's, never made const: the fill is
  // what its pixels already are to every reader.
  auto* self = const_cast<D3D11TexelStore*>(this);
  // The flag falls first because PrepareWrite begins with Settle, which would otherwise meet the
  // same fill still pending.
  self->Deferred_ = false;
  const D3D11_RECT r = DeferredRect_;
  // Overwrite is true since the loop below writes each pixel of the rectangle; a fill with the
  // clear value first would be wasted.
  if (!self->PrepareWrite(r, true)) return;
  for (INT y = r.top; y < r.bottom; ++y) FillSpan(RowAddress(static_cast<UINT>(y), 0), r.left, r.right, DeferredValue_);
}

// Readies a rectangle for writing and grows the used rectangle to the bounding box of old and new.
// It keeps the store's rule that pixels inside Used_ are valid in memory and those outside mean
// the clear value. With overwrite the caller promises to write the whole rectangle, which may hold
// leftover bytes until then. A rectangle wholly off the surface succeeds without taking memory;
// false means no memory.
bool D3D11TexelStore::PrepareWrite(const D3D11_RECT& rect, bool overwrite) {
  Settle();
  D3D11_RECT r{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, static_cast<INT>(Width)),
               std::min(rect.bottom, static_cast<INT>(Height))};
  if (r.IsEmpty()) return true;
  // Comes before the fills, which must not land in a block another store still reads.
  if (!Own()) return false;
  const D3D11_RECT old = Used_;
  if (Depth > 1) {
    // Volumes are in memory wholly or not at all.
    if (old.IsEmpty()) {
      // The rectangle says nothing of slices, so overwrite with a full rectangle means that all
      // slices will be written. Otherwise the whole volume gets the clear value first.
      if (!overwrite || r != FullRect())
        for (UINT z = 0; z < Depth; ++z)
          for (UINT y = 0; y < Height; ++y) FillSpan(RowAddress(y, z), 0, static_cast<INT>(Width), Clear_);
      Used_ = FullRect();
    }
    return true;
  }
  D3D11_RECT u = r;
  if (!old.IsEmpty())
    u = D3D11_RECT{std::min(old.left, r.left), std::min(old.top, r.top), std::max(old.right, r.right),
                   std::max(old.bottom, r.bottom)};
  // The rectangle lies within what is already used, so nothing joins and nothing needs a fill.
  if (u == old) return true;
  // Fills the gaps of the grown rectangle. With old at 10..20 across and 10..20 down, and an
  // overwrite of 30..40 across and 12..18 down, the union is 10..40 by 10..20. Row 15 has the
  // spans 10..20 and 30..40, so just 20..30 is filled; row 10 has the old span alone, so 20..40 is
  // filled.
  for (INT y = u.top; y < u.bottom; ++y) {
    // Spans of this row already in memory or about to be written.
    INT ex[2][2];
    int n = 0;
    if (!old.IsEmpty() && y >= old.top && y < old.bottom) ex[n][0] = old.left, ex[n][1] = old.right, ++n;
    if (overwrite && y >= r.top && y < r.bottom) ex[n][0] = r.left, ex[n][1] = r.right, ++n;
    // The walk below goes from left to right and needs the spans in that order.
    if (n == 2 && ex[1][0] < ex[0][0]) std::swap(ex[0], ex[1]);
    uint8_t* row = RowAddress(static_cast<UINT>(y), 0);
    INT x = u.left;
    for (int i = 0; i < n; ++i) {
      FillSpan(row, x, ex[i][0], Clear_);
      // The maximum keeps x from stepping back when the second span ends inside the first.
      x = std::max(x, ex[i][1]);
    }
    FillSpan(row, x, u.right, Clear_);
  }
  // Set last, when the pixels it declares valid are in place.
  Used_ = u;
  return true;
}

// Makes the whole surface readable through plain memory by filling whatever lies outside the used
// rectangle with the clear value. With forWrite the block must also be this store's own, or writes
// through the pointer would show in the copies that share it.
bool D3D11TexelStore::PrepareRead(bool forWrite) {
  Settle();
  // A wholly used store is read as it is, shared or not.
  if (!forWrite && Block_ && Used_ == FullRect()) return true;
  return PrepareWrite(FullRect(), false);
}

// Reads one pixel without taking memory or filling anything. The pointer leads into the block or
// to the clear value, so it is good only until the store is next changed. For volumes the used
// rectangle covers all slices alike.
const uint8_t* D3D11TexelStore::PixelAt(UINT x, UINT y, UINT z) const {
  Settle();
  // Positions beyond the surface fall outside the used rectangle and give the clear value; z is
  // not checked and must be a valid slice.
  const INT xi = static_cast<INT>(x), yi = static_cast<INT>(y);
  if (Block_ && xi >= Used_.left && xi < Used_.right && yi >= Used_.top && yi < Used_.bottom)
    return RowAddress(y, z) + static_cast<size_t>(x) * BytesPerPixel;
  return Clear_;
}

// Copies by sharing the source's block, so the cost does not grow with the picture. The first of
// the two to write moves to its own block in Own, and the other is then a lone holder again.
// False, with nothing changed, when size or format differ.
bool D3D11TexelStore::CopyFrom(const D3D11TexelStore& source) {
  if (&source == this) return true;
  if (source.Width != Width || source.Height != Height || source.Depth != Depth || source.Format != Format)
    return false;
  // The source's pending fill must be in the block before the block is shared; this store's own
  // pending fill is replaced by the copy and just dropped.
  source.Settle();
  Deferred_ = false;
  std::memcpy(Clear_, source.Clear_, sizeof(Clear_));
  Used_ = source.Used_;
  if (Used_.IsEmpty()) {
    // A source without used pixels is described by its clear value alone, so an unshared block can
    // stay here for later writes.
    if (Shared()) Block_.reset();
  } else {
    Block_ = source.Block_;
    Size_ = source.Size_;
  }
  return true;
}

// DXGI -------------------------------------------------------------------------

bool IDXGIFactory::Implements(REFIID riid) const { return &riid == &IID_IDXGIFactory || IDXGIObject::Implements(riid); }

HRESULT IDXGIFactory::EnumAdapters(UINT index, IDXGIAdapter** adapter) {
  if (!adapter) return E_INVALIDARG;
  *adapter = nullptr;
  if (HRESULT hr = Fault("EnumAdapters")) return hr;
  // There is a single adapter, number 0; a loop over adapters ends on the answer for 1.
  if (index != 0) return DXGI_ERROR_NOT_FOUND;
  *adapter = new IDXGIAdapter(this);
  return S_OK;
}

HRESULT IDXGIFactory::MakeWindowAssociation(HWND window, UINT flags) {
  if (HRESULT hr = Fault("MakeWindowAssociation")) return hr;
  AssociatedWindow = window;
  AssociationFlags = flags;
  return S_OK;
}

HRESULT CreateDXGIFactory(REFIID riid, void** factory) {
  if (!factory) return E_INVALIDARG;
  *factory = nullptr;
  if (HRESULT hr = Fault("CreateDXGIFactory")) return hr;
  // Compared by address, as in QueryInterface.
  if (&riid != &IID_IDXGIFactory && &riid != &IID_IUnknown) return E_NOINTERFACE;
  *factory = new IDXGIFactory;
  return S_OK;
}

// The adapter holds its factory, so GetParent works after the caller has released the factory.
IDXGIAdapter::IDXGIAdapter(IDXGIFactory* factory) : Factory_(factory) { Factory_->AddRef(); }
IDXGIAdapter::~IDXGIAdapter() { Factory_->Release(); }
bool IDXGIAdapter::Implements(REFIID riid) const { return &riid == &IID_IDXGIAdapter || IDXGIObject::Implements(riid); }
HRESULT IDXGIAdapter::GetParent(REFIID riid, void** parent) { return Factory_->QueryInterface(riid, parent); }

HRESULT IDXGIAdapter::GetDesc(DXGI_ADAPTER_DESC* desc) {
  if (!desc) return E_INVALIDARG;
  if (HRESULT hr = Fault("GetDesc")) return hr;
  *desc = DXGI_ADAPTER_DESC{};
  const char16_t name[] = u"Reeltune CPU device";
  // Copies the terminating zero as well, since std::end of the array lies past it.
  std::copy(std::begin(name), std::end(name), desc->Description);
  desc->VendorId = 0;  // no hardware vendor
  // A fixed 1 GiB, not measured from the machine.
  desc->SharedSystemMemory = size_t{1} << 30;
  return S_OK;
}

IDXGIDevice::IDXGIDevice(ID3D11Device* device) : Device_(device) { Device_->AddRef(); }
IDXGIDevice::~IDXGIDevice() { Device_->Release(); }
bool IDXGIDevice::Implements(REFIID riid) const { return &riid == &IID_IDXGIDevice || IDXGIObject::Implements(riid); }
HRESULT IDXGIDevice::GetAdapter(IDXGIAdapter** adapter) {
  if (!adapter) return E_INVALIDARG;
  *adapter = nullptr;
  if (HRESULT hr = Fault("GetAdapter")) return hr;
  // Each call makes a new factory and adapter. The local pointer drops its reference on return,
  // and the adapter's own reference keeps the factory alive.
  TComPtr<IDXGIFactory> factory = TComPtr<IDXGIFactory>::Adopt(new IDXGIFactory);
  *adapter = new IDXGIAdapter(factory.Get());
  return S_OK;
}

IDXGISwapChain::IDXGISwapChain(ID3D11Device* device, const DXGI_SWAP_CHAIN_DESC& desc) : Device_(device), Desc_(desc) {
  Device_->AddRef();
}
IDXGISwapChain::~IDXGISwapChain() {
  Buffers_.clear();
  Device_->Release();
}
bool IDXGISwapChain::Implements(REFIID riid) const {
  return &riid == &IID_IDXGISwapChain || IDXGIObject::Implements(riid);
}

// Creates the back buffers that Desc_ asks for. It ends with the full number of them or, when one
// fails, with none, so other methods see no partial set.
HRESULT IDXGISwapChain::MakeBuffers() {
  Buffers_.clear();
  D3D11_TEXTURE2D_DESC d;
  d.Width = Desc_.BufferDesc.Width;
  d.Height = Desc_.BufferDesc.Height;
  d.MipLevels = 1;
  d.Format = Desc_.BufferDesc.Format;
  d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  // Raised and lowered by an object so that the early return on failure lowers the flag too; left
  // up, it would switch off fault injection for the rest of the thread.
  struct TInside {
    TInside() { InsideDevice = true; }
    ~TInside() { InsideDevice = false; }
  } inside;
  for (UINT i = 0; i < Desc_.BufferCount; ++i) {
    TComPtr<ID3D11Texture2D> t;
    if (HRESULT hr = Device_->CreateTexture2D(&d, nullptr, t.ReleaseAndGetAddressOf()); FAILED(hr)) {
      Buffers_.clear();
      return hr;
    }
    Buffers_.push_back(std::move(t));
  }
  return S_OK;
}

// Shows buffer 0. Buffers do not rotate, so its contents stay for the next frame. The counter
// rises even when no sink is set.
HRESULT IDXGISwapChain::Present(UINT, UINT) {
  if (HRESULT hr = Fault("Present")) return hr;
  ++PresentCount_;
  D3D11PresentSink sink;
  {
    std::lock_guard<std::mutex> guard(HookLock);
    // The sink is copied under the lock and called outside it, so it may set another sink or call
    // the device without a deadlock.
    sink = PresentSink;
  }
  if (!sink || Buffers_.empty()) return S_OK;
  D3D11TexelStore* s = Buffers_[0]->Stores[0];
  // The sink reads raw rows, so areas that were only cleared must first be filled in memory.
  if (!s->PrepareRead()) return E_OUTOFMEMORY;
  // The frame points into the store itself; a sink that needs the pixels after it returns must
  // copy them.
  sink(D3D11PresentFrame{Desc_.OutputWindow, s->Data(), s->Width, s->Height, s->RowPitch, s->Format});
  return S_OK;
}

// The reference given out here counts against ResizeBuffers until the caller releases it.
HRESULT IDXGISwapChain::GetBuffer(UINT index, REFIID riid, void** surface) {
  if (!surface) return E_INVALIDARG;
  *surface = nullptr;
  if (index >= Buffers_.size()) return DXGI_ERROR_INVALID_CALL;
  return Buffers_[index]->QueryInterface(riid, surface);
}

HRESULT IDXGISwapChain::ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT) {
  if (HRESULT hr = Fault("ResizeBuffers")) return hr;
  // A count above 1 means somebody still uses a buffer. Views hold their resource, so render
  // target views must be released, and unbound from the context, before a resize can succeed.
  for (const auto& b : Buffers_)
    if (b->RefCount() > 1) return DXGI_ERROR_INVALID_CALL;
  if (count > 16 || width == 0 || height == 0 || width > kMaxTextureSize || height > kMaxTextureSize)
    return DXGI_ERROR_INVALID_CALL;
  if (format != DXGI_FORMAT_UNKNOWN && format != DXGI_FORMAT_R8G8B8A8_UNORM && format != DXGI_FORMAT_B8G8R8A8_UNORM)
    return DXGI_ERROR_INVALID_CALL;
  // A count of 0 and the unknown format keep the present values; the size has to be given.
  if (count) Desc_.BufferCount = count;
  if (format != DXGI_FORMAT_UNKNOWN) Desc_.BufferDesc.Format = format;
  Desc_.BufferDesc.Width = width;
  Desc_.BufferDesc.Height = height;
  // If this fails the chain has no buffers, and GetBuffer refuses every index until a later resize
  // succeeds.
  return MakeBuffers();
}

HRESULT IDXGISwapChain::GetDesc(DXGI_SWAP_CHAIN_DESC* desc) {
  if (!desc) return E_INVALIDARG;
  *desc = Desc_;
  return S_OK;
}

// Device children ----------------------------------------------------------------

ID3D11DeviceChild::ID3D11DeviceChild(ID3D11Device* device) : Device_(device) {
  // Each child keeps the device alive, so a device lasts until its last child is gone, even when
  // the caller released it earlier.
  Device_->AddRef();
  ++LiveObjects;
}
ID3D11DeviceChild::~ID3D11DeviceChild() {
  --LiveObjects;
  Device_->Release();
}
void ID3D11DeviceChild::GetDevice(ID3D11Device** device) {
  Device_->AddRef();
  *device = Device_;
}

ID3D11Resource::ID3D11Resource(ID3D11Device* device, D3D11_RESOURCE_DIMENSION dimension)
    : ID3D11DeviceChild(device), Dimension(dimension) {}
ID3D11Resource::~ID3D11Resource() {
  for (D3D11TexelStore* s : Stores) delete s;
}
bool ID3D11Resource::Implements(REFIID riid) const {
  return &riid == &IID_ID3D11Resource || ID3D11DeviceChild::Implements(riid);
}
size_t ID3D11Resource::PixelBytes() const {
  size_t n = 0;
  for (const D3D11TexelStore* s : Stores) n += s->Bytes();
  return n;
}

ID3D11Buffer::ID3D11Buffer(ID3D11Device* device, const D3D11_BUFFER_DESC& desc)
    : ID3D11Resource(device, D3D11_RESOURCE_DIMENSION_BUFFER), Desc(desc), Bytes(desc.ByteWidth) {
  Usage = desc.Usage;
  BindFlags = desc.BindFlags;
  CPUAccessFlags = desc.CPUAccessFlags;
}
bool ID3D11Buffer::Implements(REFIID riid) const {
  return &riid == &IID_ID3D11Buffer || ID3D11Resource::Implements(riid);
}

ID3D11Texture2D::ID3D11Texture2D(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc)
    : ID3D11Resource(device, D3D11_RESOURCE_DIMENSION_TEXTURE2D), Desc(desc) {
  // 0 asks for the full chain. The count is written back, so Desc shows the real number of levels.
  if (Desc.MipLevels == 0) Desc.MipLevels = FullMipCount(Desc.Width, Desc.Height);
  Usage = Desc.Usage;
  BindFlags = Desc.BindFlags;
  CPUAccessFlags = Desc.CPUAccessFlags;
  // Each level halves both sides but stops at 1: 5x3 gives 5x3, 2x1 and 1x1, where 3 >> 2 alone
  // would be 0. The stores take pixel memory only when written.
  for (UINT l = 0; l < Desc.MipLevels; ++l)
    Stores.push_back(
        new D3D11TexelStore(std::max(1u, Desc.Width >> l), std::max(1u, Desc.Height >> l), 1, Desc.Format));
}
bool ID3D11Texture2D::Implements(REFIID riid) const {
  return &riid == &IID_ID3D11Texture2D || ID3D11Resource::Implements(riid);
}

ID3D11Texture3D::ID3D11Texture3D(ID3D11Device* device, const D3D11_TEXTURE3D_DESC& desc)
    : ID3D11Resource(device, D3D11_RESOURCE_DIMENSION_TEXTURE3D), Desc(desc) {
  Usage = Desc.Usage;
  BindFlags = Desc.BindFlags;
  CPUAccessFlags = Desc.CPUAccessFlags;
  Stores.push_back(new D3D11TexelStore(Desc.Width, Desc.Height, Desc.Depth, Desc.Format));
}
bool ID3D11Texture3D::Implements(REFIID riid) const {
  return &riid == &IID_ID3D11Texture3D || ID3D11Resource::Implements(riid);
}

ID3D11View::ID3D11View(ID3D11Device* device, ID3D11Resource* resource) : ID3D11DeviceChild(device), Resource(resource) {
  // A bound or held view keeps its resource alive after the caller released it.
  Resource->AddRef();
}
ID3D11View::~ID3D11View() { Resource->Release(); }
void ID3D11View::GetResource(ID3D11Resource** resource) {
  Resource->AddRef();
  *resource = Resource;
}

// Device -------------------------------------------------------------------------------

ID3D11Device::ID3D11Device(D3D_FEATURE_LEVEL level) : FeatureLevel_(level) { ++LiveObjects; }
ID3D11Device::~ID3D11Device() { --LiveObjects; }
bool ID3D11Device::Implements(REFIID riid) const { return &riid == &IID_ID3D11Device || IUnknown::Implements(riid); }

HRESULT ID3D11Device::QueryInterface(REFIID riid, void** object) {
  // The DXGI side is a separate object made for each query; it holds the device, and its first
  // reference goes to the caller.
  if (object && &riid == &IID_IDXGIDevice) {
    *object = static_cast<IUnknown*>(new IDXGIDevice(this));
    return S_OK;
  }
  return IUnknown::QueryInterface(riid, object);
}

// Returns the one context, making it on first use. The device keeps a plain pointer: a counted one
// would form a cycle with the context's reference to the device, and neither would go away. A new
// context's first reference goes to the caller.
void ID3D11Device::GetImmediateContext(ID3D11DeviceContext** context) {
  if (Context_) {
    Context_->AddRef();
  } else {
    Context_ = new ID3D11DeviceContext(this);
  }
  *context = Context_;
}

// Checks the description as the platform does, then copies the initial bytes. The out pointer is
// cleared first, so it is null after a failure. A null out pointer asks for the checks alone and
// is answered with S_FALSE.
HRESULT ID3D11Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                   ID3D11Buffer** buffer) {
  if (buffer) *buffer = nullptr;
  if (!desc) return E_INVALIDARG;
  if (HRESULT hr = Fault("CreateBuffer")) return hr;
  const D3D11_BUFFER_DESC& d = *desc;
  if (d.ByteWidth == 0) return E_INVALIDARG;
  if (d.BindFlags & D3D11_BIND_CONSTANT_BUFFER) {
    // A constant buffer takes no other binding and comes in units of 16 bytes: 32 passes, 20 is
    // refused.
    if (d.BindFlags != D3D11_BIND_CONSTANT_BUFFER || d.ByteWidth % 16 != 0 ||
        d.ByteWidth > D3D11_MAX_CONSTANT_BUFFER_BYTES)
      return E_INVALIDARG;
  }
  // Default buffers have no CPU access, immutable ones need their data now, dynamic ones are write
  // only, and staging ones cannot be bound but need some CPU access.
  switch (d.Usage) {
    case D3D11_USAGE_DEFAULT:
      if (d.CPUAccessFlags) return E_INVALIDARG;
      break;
    case D3D11_USAGE_IMMUTABLE:
      if (d.CPUAccessFlags || !initial || !initial->pSysMem) return E_INVALIDARG;
      break;
    case D3D11_USAGE_DYNAMIC:
      if (d.CPUAccessFlags != D3D11_CPU_ACCESS_WRITE) return E_INVALIDARG;
      break;
    case D3D11_USAGE_STAGING:
      if (d.BindFlags || !d.CPUAccessFlags) return E_INVALIDARG;
      break;
    default:
      return E_INVALIDARG;
  }
  if (d.Usage != D3D11_USAGE_STAGING && d.BindFlags == 0) return E_INVALIDARG;
  auto* b = new (std::nothrow) ID3D11Buffer(this, d);
  if (!b) return E_OUTOFMEMORY;
  if (initial && initial->pSysMem) std::memcpy(b->Bytes.data(), initial->pSysMem, d.ByteWidth);
  return Answer(b, buffer);
}

namespace {

// The usage rules for textures. Render targets must have default usage, because immutable and
// dynamic textures refuse that binding and staging ones refuse all bindings.
HRESULT CheckTextureUsage(D3D11_USAGE usage, UINT bind, UINT cpu, const D3D11_SUBRESOURCE_DATA* initial) {
  if (bind & ~(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET)) return E_INVALIDARG;
  switch (usage) {
    case D3D11_USAGE_DEFAULT:
      return cpu ? E_INVALIDARG : S_OK;
    case D3D11_USAGE_IMMUTABLE:
      return cpu || !initial || (bind & D3D11_BIND_RENDER_TARGET) ? E_INVALIDARG : S_OK;
    case D3D11_USAGE_DYNAMIC:
      return cpu != D3D11_CPU_ACCESS_WRITE || (bind & D3D11_BIND_RENDER_TARGET) ? E_INVALIDARG : S_OK;
    case D3D11_USAGE_STAGING:
      return bind || !(cpu & (D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE)) ? E_INVALIDARG : S_OK;
    default:
      return E_INVALIDARG;
  }
}

// Initial contents of one subresource, rows of pitch bytes (slices of
// slicePitch).
void Upload(D3D11TexelStore& s, const D3D11_SUBRESOURCE_DATA& data) {
  // Overwrite is true because the loops write every row of every slice. Data without a pointer
  // leaves the level at its clear value.
  if (!data.pSysMem || !s.PrepareWrite(s.FullRect(), true)) return;
  const size_t bytes = static_cast<size_t>(s.Width) * s.BytesPerPixel;
  // A pitch of 0 means tightly packed rows: 100 pixels of 4 bytes are 400 bytes apart in the
  // source though 448 apart in the store, so rows are copied one by one.
  const UINT pitch = data.SysMemPitch ? data.SysMemPitch : static_cast<UINT>(bytes);
  const UINT slice = data.SysMemSlicePitch ? data.SysMemSlicePitch : pitch * s.Height;
  const uint8_t* src = static_cast<const uint8_t*>(data.pSysMem);
  for (UINT z = 0; z < s.Depth; ++z)
    for (UINT y = 0; y < s.Height; ++y)
      std::memcpy(s.RowAddress(y, z), src + static_cast<size_t>(z) * slice + static_cast<size_t>(y) * pitch, bytes);
}

}  // namespace

HRESULT ID3D11Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                      ID3D11Texture2D** texture) {
  if (texture) *texture = nullptr;
  if (!desc) return E_INVALIDARG;
  if (HRESULT hr = Fault("CreateTexture2D")) return hr;
  const D3D11_TEXTURE2D_DESC& d = *desc;
  if (d.Width == 0 || d.Height == 0 || d.Width > kMaxTextureSize || d.Height > kMaxTextureSize) return E_INVALIDARG;
  // Texture arrays and multisampling are not offered.
  if (d.ArraySize != 1 || d.SampleDesc.Count != 1 || d.SampleDesc.Quality != 0) return E_INVALIDARG;
  if (!IsDXGITextureFormat(d.Format)) return E_INVALIDARG;
  // 0 passes this test and becomes the full chain in the constructor.
  if (d.MipLevels > FullMipCount(d.Width, d.Height)) return E_INVALIDARG;
  if (HRESULT hr = CheckTextureUsage(d.Usage, d.BindFlags, d.CPUAccessFlags, initial)) return hr;
  auto* t = new (std::nothrow) ID3D11Texture2D(this, d);
  if (!t) return E_OUTOFMEMORY;
  // Initial data needs one entry for each level: nine for a 256x256 texture made with MipLevels 0.
  if (initial)
    for (size_t l = 0; l < t->Stores.size(); ++l) Upload(*t->Stores[l], initial[l]);
  return Answer(t, texture);
}

HRESULT ID3D11Device::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                      ID3D11Texture3D** texture) {
  if (texture) *texture = nullptr;
  if (!desc) return E_INVALIDARG;
  if (HRESULT hr = Fault("CreateTexture3D")) return hr;
  const D3D11_TEXTURE3D_DESC& d = *desc;
  if (d.Width == 0 || d.Height == 0 || d.Depth == 0 || d.Width > kMaxVolumeSize || d.Height > kMaxVolumeSize ||
      d.Depth > kMaxVolumeSize)
    return E_INVALIDARG;
  // One level only: the 3D layer makes no volume mip chains.
  if (d.MipLevels != 1 || !IsDXGITextureFormat(d.Format)) return E_INVALIDARG;
  if (d.BindFlags & D3D11_BIND_RENDER_TARGET) return E_INVALIDARG;
  if (HRESULT hr = CheckTextureUsage(d.Usage, d.BindFlags, d.CPUAccessFlags, initial)) return hr;
  auto* t = new (std::nothrow) ID3D11Texture3D(this, d);
  if (!t) return E_OUTOFMEMORY;
  // A volume has a single level, so one entry describes all its slices.
  if (initial) Upload(*t->Stores[0], initial[0]);
  return Answer(t, texture);
}

HRESULT ID3D11Device::CreateRenderTargetView(ID3D11Resource* resource, const void* desc,
                                             ID3D11RenderTargetView** view) {
  if (view) *view = nullptr;
  // Views with a description of their own are refused, as are resources of another device.
  if (!resource || desc || resource->Device() != this) return E_INVALIDARG;
  if (HRESULT hr = Fault("CreateRenderTargetView")) return hr;
  if (resource->Dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D || !(resource->BindFlags & D3D11_BIND_RENDER_TARGET))
    return E_INVALIDARG;
  return Answer(new ID3D11RenderTargetView(this, resource), view);
}

HRESULT ID3D11Device::CreateShaderResourceView(ID3D11Resource* resource, const void* desc,
                                               ID3D11ShaderResourceView** view) {
  if (view) *view = nullptr;
  if (!resource || desc || resource->Device() != this) return E_INVALIDARG;
  if (HRESULT hr = Fault("CreateShaderResourceView")) return hr;
  // Textures of both kinds can be read by shaders; buffers cannot.
  if (resource->Dimension == D3D11_RESOURCE_DIMENSION_BUFFER || !(resource->BindFlags & D3D11_BIND_SHADER_RESOURCE))
    return E_INVALIDARG;
  return Answer(new ID3D11ShaderResourceView(this, resource), view);
}

HRESULT ID3D11Device::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) {
  if (state) *state = nullptr;
  if (!desc) return E_INVALIDARG;
  if (HRESULT hr = Fault("CreateRasterizerState")) return hr;
  if ((desc->FillMode != D3D11_FILL_SOLID && desc->FillMode != D3D11_FILL_WIREFRAME) ||
      desc->CullMode < D3D11_CULL_NONE || desc->CullMode > D3D11_CULL_BACK)
    return E_INVALIDARG;
  return Answer(new ID3D11RasterizerState(this, *desc), state);
}

HRESULT ID3D11Device::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) {
  if (state) *state = nullptr;
  if (!desc) return E_INVALIDARG;
  if (HRESULT hr = Fault("CreateBlendState")) return hr;
  // All target entries are checked, also those a caller does not mean to use, so the whole array
  // must hold valid factors and operations.
  for (const D3D11_RENDER_TARGET_BLEND_DESC& t : desc->RenderTarget) {
    for (D3D11_BLEND b : {t.SrcBlend, t.DestBlend, t.SrcBlendAlpha, t.DestBlendAlpha})
      if (b < D3D11_BLEND_ZERO || b > D3D11_BLEND_INV_DEST_COLOR) return E_INVALIDARG;
    for (D3D11_BLEND_OP o : {t.BlendOp, t.BlendOpAlpha})
      if (o < D3D11_BLEND_OP_ADD || o > D3D11_BLEND_OP_MAX) return E_INVALIDARG;
  }
  return Answer(new ID3D11BlendState(this, *desc), state);
}

HRESULT ID3D11Device::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) {
  if (state) *state = nullptr;
  if (!desc) return E_INVALIDARG;
  if (HRESULT hr = Fault("CreateSamplerState")) return hr;
  const D3D11_SAMPLER_DESC& d = *desc;
  if (d.Filter != D3D11_FILTER_MIN_MAG_MIP_POINT && d.Filter != D3D11_FILTER_MIN_MAG_MIP_LINEAR &&
      d.Filter != D3D11_FILTER_ANISOTROPIC)
    return E_INVALIDARG;
  for (D3D11_TEXTURE_ADDRESS_MODE m : {d.AddressU, d.AddressV, d.AddressW})
    if (m < D3D11_TEXTURE_ADDRESS_WRAP || m > D3D11_TEXTURE_ADDRESS_BORDER) return E_INVALIDARG;
  // An anisotropy of 0 is accepted as long as the filter is not the anisotropic one.
  if (d.MaxAnisotropy > 16 || (d.Filter == D3D11_FILTER_ANISOTROPIC && d.MaxAnisotropy < 1)) return E_INVALIDARG;
  return Answer(new ID3D11SamplerState(this, d), state);
}

HRESULT ID3D11Device::CreateVertexShader(const void* bytecode, size_t length, ID3D11ClassLinkage*,
                                         ID3D11VertexShader** shader) {
  if (shader) *shader = nullptr;
  if (HRESULT hr = Fault("CreateVertexShader")) return hr;
  // The bytecode is not run or translated: it serves to find a kernel, and a shader without one
  // cannot be created. The stage check keeps a pixel kernel out of the vertex stage.
  const D3D11Kernel* k = D3D11FindKernel(bytecode, length);
  if (!k || k->Stage != D3D11ShaderStage::Vertex) return E_INVALIDARG;
  return Answer(new ID3D11VertexShader(this, k), shader);
}

HRESULT ID3D11Device::CreatePixelShader(const void* bytecode, size_t length, ID3D11ClassLinkage*,
                                        ID3D11PixelShader** shader) {
  if (shader) *shader = nullptr;
  if (HRESULT hr = Fault("CreatePixelShader")) return hr;
  const D3D11Kernel* k = D3D11FindKernel(bytecode, length);
  if (!k || k->Stage != D3D11ShaderStage::Pixel) return E_INVALIDARG;
  return Answer(new ID3D11PixelShader(this, k), shader);
}

HRESULT ID3D11Device::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                                        size_t length, ID3D11InputLayout** layout) {
  if (layout) *layout = nullptr;
  if (!elements || count == 0 || count > 32) return E_INVALIDARG;
  if (HRESULT hr = Fault("CreateInputLayout")) return hr;
  const D3D11Kernel* k = D3D11FindKernel(bytecode, length);
  // The bytecode only has to name a vertex kernel here; the elements are not compared with what
  // that kernel reads.
  if (!k || k->Stage != D3D11ShaderStage::Vertex) return E_INVALIDARG;
  std::vector<D3D11InputElement> list;
  for (UINT i = 0; i < count; ++i) {
    const D3D11_INPUT_ELEMENT_DESC& e = elements[i];
    if (!e.SemanticName || !*e.SemanticName || !IsVertexFormat(e.Format) || e.InputSlot >= 16 ||
        e.InputSlotClass != D3D11_INPUT_PER_VERTEX_DATA)
      return E_INVALIDARG;
    list.push_back(D3D11InputElement{e.SemanticName, e.SemanticIndex, e.Format, e.InputSlot, e.AlignedByteOffset});
  }
  return Answer(new ID3D11InputLayout(this, std::move(list)), layout);
}

// Context ----------------------------------------------------------------------------------

ID3D11DeviceContext::ID3D11DeviceContext(ID3D11Device* device) : ID3D11DeviceChild(device) {}
// The pipeline state goes with the last reference to the context. Clearing the device's pointer
// makes the next GetImmediateContext build a fresh one instead of returning this one.
ID3D11DeviceContext::~ID3D11DeviceContext() {
  State = D3D11PipelineState{};
  Device()->Context_ = nullptr;
}
bool ID3D11DeviceContext::Implements(REFIID riid) const {
  return &riid == &IID_ID3D11DeviceContext || ID3D11DeviceChild::Implements(riid);
}

void ID3D11DeviceContext::ClearState() { State = D3D11PipelineState{}; }

namespace {
template <class T, size_t N>
void Bind(TComPtr<T> (&slots)[N], UINT start, UINT count, T* const* items) {
  // A null array unbinds the range, and slots past the end are ignored: start 6 and count 4 in
  // eight slots set 6 and 7. Slots outside the range keep what they had.
  for (UINT i = 0; i < count && start + i < N; ++i) slots[start + i] = TComPtr<T>(items ? items[i] : nullptr);
}
}  // namespace

void ID3D11DeviceContext::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, void*) {
  // Targets from an earlier call are dropped first, so a call with one view leaves just that view
  // bound.
  for (auto& v : State.RenderTargets) v.Reset();
  State.RenderTargetCount = std::min(count, D3D11_RENDER_TARGET_SLOTS);
  Bind(State.RenderTargets, 0, State.RenderTargetCount, views);
}
void ID3D11DeviceContext::OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sampleMask) {
  State.Blend = TComPtr<ID3D11BlendState>(state);
  // No factor means 1 in all four channels.
  for (int i = 0; i < 4; ++i) State.BlendFactor[i] = factor ? factor[i] : 1.0f;
  State.SampleMask = sampleMask;
}
void ID3D11DeviceContext::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
  State.ViewportCount = viewports ? count : 0;
  // Just the first viewport is kept, though the count is recorded as given.
  if (count && viewports) State.Viewport = viewports[0];
}
void ID3D11DeviceContext::RSSetState(ID3D11RasterizerState* state) {
  State.Rasterizer = TComPtr<ID3D11RasterizerState>(state);
}
void ID3D11DeviceContext::VSSetShader(ID3D11VertexShader* shader, void* const*, UINT) {
  State.VertexShader = TComPtr<ID3D11VertexShader>(shader);
}
void ID3D11DeviceContext::PSSetShader(ID3D11PixelShader* shader, void* const*, UINT) {
  State.PixelShader = TComPtr<ID3D11PixelShader>(shader);
}
void ID3D11DeviceContext::VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) {
  Bind(State.VSConstants, start, count, buffers);
}
void ID3D11DeviceContext::PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) {
  Bind(State.PSConstants, start, count, buffers);
}
void ID3D11DeviceContext::PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) {
  Bind(State.Samplers, start, count, samplers);
}
void ID3D11DeviceContext::PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) {
  Bind(State.Resources, start, count, views);
}
void ID3D11DeviceContext::IASetInputLayout(ID3D11InputLayout* layout) {
  State.InputLayout = TComPtr<ID3D11InputLayout>(layout);
}
void ID3D11DeviceContext::IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                             const UINT* offsets) {
  // Only input slot 0 feeds the kernels.
  if (start != 0 || count == 0) return;
  State.VertexBuffer = TComPtr<ID3D11Buffer>(buffers ? buffers[0] : nullptr);
  State.VertexStride = strides ? strides[0] : 0;
  State.VertexOffset = offsets ? offsets[0] : 0;
}
void ID3D11DeviceContext::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) {
  State.IndexBuffer = TComPtr<ID3D11Buffer>(buffer);
  State.IndexFormat = format;
  State.IndexOffset = offset;
}
void ID3D11DeviceContext::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) { State.Topology = topology; }

void ID3D11DeviceContext::ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) {
  if (!view || !color) return;
  D3D11TexelStore* s = view->Store();
  // 16 bytes hold a pixel of the widest format. The clear itself is the store's, so it writes no
  // surface memory.
  uint8_t pixel[16] = {};
  if (D3D11PackColor(s->Format, color, pixel)) s->Clear(pixel);
}

void ID3D11DeviceContext::DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) {
  ++DrawCount;
  // Loaded once into a local, so the test and the call see the same function even if another
  // thread replaces it. Without one, the draw is just counted.
  if (D3D11DrawFunc draw = DrawFunc.load()) draw(*this, indexCount, startIndex, baseVertex);
}

void ID3D11DeviceContext::CopyResource(ID3D11Resource* dest, ID3D11Resource* source) {
  if (!dest || !source || dest == source || dest->Dimension != source->Dimension) return;
  // A mapped destination would have its memory replaced behind the caller's pointer. A mapped
  // source would share its block, and later writes through its pointer would show in the copy as
  // well.
  if (dest->Usage == D3D11_USAGE_IMMUTABLE || dest->MappedMask || source->MappedMask) return;
  if (dest->Dimension == D3D11_RESOURCE_DIMENSION_BUFFER) {
    auto* d = static_cast<ID3D11Buffer*>(dest);
    auto* s = static_cast<ID3D11Buffer*>(source);
    if (d->Bytes.size() == s->Bytes.size()) d->Bytes = s->Bytes;
    return;
  }
  if (dest->Stores.size() != source->Stores.size()) return;
  // All levels are compared before the first is copied, so a mismatch leaves the destination
  // whole.
  for (size_t i = 0; i < dest->Stores.size(); ++i) {
    const D3D11TexelStore& a = *dest->Stores[i];
    const D3D11TexelStore& b = *source->Stores[i];
    if (a.Width != b.Width || a.Height != b.Height || a.Depth != b.Depth || a.Format != b.Format) return;
  }
  for (size_t i = 0; i < dest->Stores.size(); ++i) dest->Stores[i]->CopyFrom(*source->Stores[i]);
}

void ID3D11DeviceContext::UpdateSubresource(ID3D11Resource* dest, UINT subresource, const D3D11_BOX* box,
                                            const void* data, UINT rowPitch, UINT depthPitch) {
  if (!dest || !data || dest->Usage != D3D11_USAGE_DEFAULT) return;
  const auto* src = static_cast<const uint8_t*>(data);
  if (dest->Dimension == D3D11_RESOURCE_DIMENSION_BUFFER) {
    auto* b = static_cast<ID3D11Buffer*>(dest);
    const size_t n = b->Bytes.size();
    size_t from = 0, to = n;
    if (box) from = box->left, to = box->right;
    // In a buffer the box gives a byte range by left and right. A constant buffer is replaced as a
    // whole, so a box is refused there.
    if (subresource != 0 || from >= to || to > n || (b->BindFlags & D3D11_BIND_CONSTANT_BUFFER && box)) return;
    std::memcpy(b->Bytes.data() + from, src, to - from);
    return;
  }
  if (subresource >= dest->Stores.size()) return;
  D3D11TexelStore& s = *dest->Stores[subresource];
  D3D11_BOX b{0, 0, 0, s.Width, s.Height, s.Depth};
  if (box) b = *box;
  // The box is not clipped: one that is empty or reaches past the surface is ignored entirely.
  if (b.left >= b.right || b.top >= b.bottom || b.front >= b.back || b.right > s.Width || b.bottom > s.Height ||
      b.back > s.Depth)
    return;
  // Tells PrepareWrite whether every slice of the rectangle gets written. Updating slice 1 of a
  // four-slice volume gives false, and the other slices then receive the clear value instead of
  // leftover bytes.
  const bool allSlices = b.front == 0 && b.back == s.Depth;
  const D3D11_RECT r{static_cast<INT>(b.left), static_cast<INT>(b.top), static_cast<INT>(b.right),
                     static_cast<INT>(b.bottom)};
  if (!s.PrepareWrite(r, allSlices)) return;
  const size_t bytes = static_cast<size_t>(b.right - b.left) * s.BytesPerPixel;
  // The source starts at the box's corner, so its rows and slices count from the box, while the
  // store's count from the surface.
  auto copyRows = [&](UINT z, UINT top, UINT bottom) {
    for (UINT y = top; y < bottom; ++y)
      std::memcpy(s.RowAddress(y, z) + static_cast<size_t>(b.left) * s.BytesPerPixel,
                  src + static_cast<size_t>(z - b.front) * depthPitch + static_cast<size_t>(y - b.top) * rowPitch,
                  bytes);
  };
  // A large picture (a video frame's plane) is copied in bands of rows on
  // the rasteriser's workers.
  constexpr UINT kBandRows = 64;
  constexpr size_t kParallelBytes = size_t{1} << 20;
  const UINT rows = b.bottom - b.top;
  // A 1920x1080 plane of one byte a pixel has 2,073,600 bytes, above the limit of 1,048,576, and
  // is split into 17 bands; the last has 56 rows.
  if (b.back - b.front == 1 && rows > kBandRows && bytes * rows >= kParallelBytes) {
    // PrepareWrite has already run, so the bands only write separate rows and need no lock. The
    // lambda refers to locals of this call, so the bands have to be finished when the parallel run
    // returns.
    D3D11RunParallel(static_cast<int>((rows + kBandRows - 1) / kBandRows), [&](int band) {
      const UINT top = b.top + static_cast<UINT>(band) * kBandRows;
      copyRows(b.front, top, std::min(b.bottom, top + kBandRows));
    });
    return;
  }
  for (UINT z = b.front; z < b.back; ++z) copyRows(z, b.top, b.bottom);
}

// Gives the caller a pointer straight into the resource's memory. Reading and writing need the
// matching CPU access flags, and a subresource must be unmapped before it is mapped again.
HRESULT ID3D11DeviceContext::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT,
                                 D3D11_MAPPED_SUBRESOURCE* mapped) {
  if (mapped) *mapped = D3D11_MAPPED_SUBRESOURCE{};
  if (!resource || !mapped) return E_INVALIDARG;
  if (HRESULT hr = Fault("Map")) return hr;
  const bool read = type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE;
  const bool write = type != D3D11_MAP_READ;
  if (type < D3D11_MAP_READ || type > D3D11_MAP_WRITE_NO_OVERWRITE) return E_INVALIDARG;
  if ((read && !(resource->CPUAccessFlags & D3D11_CPU_ACCESS_READ)) ||
      (write && !(resource->CPUAccessFlags & D3D11_CPU_ACCESS_WRITE)))
    return E_INVALIDARG;
  const bool discard = type == D3D11_MAP_WRITE_DISCARD || type == D3D11_MAP_WRITE_NO_OVERWRITE;
  // The discard and no-overwrite types go with dynamic resources and the other types with the
  // rest; a mix is refused.
  if (discard != (resource->Usage == D3D11_USAGE_DYNAMIC)) return E_INVALIDARG;
  if (resource->Dimension == D3D11_RESOURCE_DIMENSION_BUFFER) {
    if (subresource != 0 || (resource->MappedMask & 1)) return E_INVALIDARG;
    auto* b = static_cast<ID3D11Buffer*>(resource);
    mapped->pData = b->Bytes.data();
    mapped->RowPitch = mapped->DepthPitch = static_cast<UINT>(b->Bytes.size());
    resource->MappedMask |= 1;
    return S_OK;
  }
  if (subresource >= resource->Stores.size() || subresource >= 64 || (resource->MappedMask >> subresource & 1))
    return E_INVALIDARG;
  D3D11TexelStore& s = *resource->Stores[subresource];
  // A dynamic map takes the whole surface without filling it, so the memory may hold leftovers
  // until the caller writes it. Other maps get complete contents, and an own block if they write.
  if (!(discard ? s.PrepareWrite(s.FullRect(), true) : s.PrepareRead(write))) return E_OUTOFMEMORY;
  mapped->pData = s.Data();
  mapped->RowPitch = s.RowPitch;
  mapped->DepthPitch = s.DepthPitch;
  // Marked after the memory is ready, so a failed map leaves the subresource unmapped. The mask
  // has 64 bits, hence the limit on the index.
  resource->MappedMask |= uint64_t{1} << subresource;
  return S_OK;
}

void ID3D11DeviceContext::Unmap(ID3D11Resource* resource, UINT subresource) {
  // The caller wrote into the store itself, so there is nothing to copy back; a second unmap
  // changes nothing.
  if (resource && subresource < 64) resource->MappedMask &= ~(uint64_t{1} << subresource);
}

void ID3D11DeviceContext::DiscardResource(ID3D11Resource* resource) {
  // Ignored while some level is mapped, since the caller still holds a pointer into it.
  if (!resource || resource->Dimension == D3D11_RESOURCE_DIMENSION_BUFFER || resource->MappedMask) return;
  for (D3D11TexelStore* s : resource->Stores) s->Discard();
}

// Maps part of a default texture for writing, which Map refuses. Only pixels inside rect may be
// written: the used rectangle grows to cover them, and writes beyond it could go unseen.
HRESULT ID3D11DeviceContext::MapForUpdate(ID3D11Resource* resource, UINT subresource, const D3D11_RECT& rect,
                                          D3D11_MAPPED_SUBRESOURCE* mapped) {
  if (mapped) *mapped = D3D11_MAPPED_SUBRESOURCE{};
  if (!resource || !mapped) return E_INVALIDARG;
  if (HRESULT hr = Fault("MapForUpdate")) return hr;
  if (resource->Dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D || resource->Usage != D3D11_USAGE_DEFAULT ||
      subresource >= resource->Stores.size() || subresource >= 64 || (resource->MappedMask >> subresource & 1))
    return E_INVALIDARG;
  D3D11TexelStore& s = *resource->Stores[subresource];
  if (rect.IsEmpty() || rect.left < 0 || rect.top < 0 || rect.right > static_cast<INT>(s.Width) ||
      rect.bottom > static_cast<INT>(s.Height))
    return E_INVALIDARG;
  // Not overwrite: pixels that join the used rectangle get the clear value,
  // so whatever the caller leaves alone reads as it would without the map
  // (this costs only on the first map of a rectangle).
  if (!s.PrepareWrite(rect, false)) return E_OUTOFMEMORY;
  // Points at the start of the surface, not at the rectangle. For left 10 and top 4 with 4-byte
  // pixels and a pitch of 448, the first pixel is 4 * 448 + 10 * 4 = 1832 bytes in.
  mapped->pData = s.Data();
  mapped->RowPitch = s.RowPitch;
  mapped->DepthPitch = s.DepthPitch;
  resource->MappedMask |= uint64_t{1} << subresource;
  return S_OK;
}

// Creation ------------------------------------------------------------------------------------

HRESULT D3D11CreateDeviceAndSwapChain(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, void* software, UINT,
                                      const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                                      const DXGI_SWAP_CHAIN_DESC* swapChainDesc, IDXGISwapChain** swapChain,
                                      ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                      ID3D11DeviceContext** context) {
  if (swapChain) *swapChain = nullptr;
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  if (HRESULT hr = Fault("D3D11CreateDeviceAndSwapChain")) return hr;
  if (sdkVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
  // A given adapter goes with the unknown driver type; without one, the type must be hardware,
  // reference or WARP.
  if (adapter ? driverType != D3D_DRIVER_TYPE_UNKNOWN
              : (driverType != D3D_DRIVER_TYPE_HARDWARE && driverType != D3D_DRIVER_TYPE_REFERENCE &&
                 driverType != D3D_DRIVER_TYPE_WARP))
    return E_INVALIDARG;
  if (software) return E_INVALIDARG;
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  if (featureLevels && featureLevelCount) {
    bool found = false;
    // Takes the first level in the caller's order that lies between 9_1 and 11_0: a list of 11_1,
    // 11_0, 10_0 gives 11_0. No list gives 11_0 as well.
    for (UINT i = 0; i < featureLevelCount && !found; ++i)
      if (featureLevels[i] >= D3D_FEATURE_LEVEL_9_1 && featureLevels[i] <= D3D_FEATURE_LEVEL_11_0)
        level = featureLevels[i], found = true;
    if (!found) return DXGI_ERROR_UNSUPPORTED;
  }
  if (swapChain) {
    if (!swapChainDesc) return E_INVALIDARG;
    const DXGI_SWAP_CHAIN_DESC& d = *swapChainDesc;
    // The platform would take a size of 0 from the window; these windows
    // have no size to take.
    if (d.OutputWindow == 0 || d.BufferCount < 1 || d.BufferCount > 16 || d.BufferDesc.Width == 0 ||
        d.BufferDesc.Height == 0 || d.BufferDesc.Width > kMaxTextureSize || d.BufferDesc.Height > kMaxTextureSize ||
        d.SampleDesc.Count != 1 ||
        (d.BufferDesc.Format != DXGI_FORMAT_R8G8B8A8_UNORM && d.BufferDesc.Format != DXGI_FORMAT_B8G8R8A8_UNORM))
      return DXGI_ERROR_INVALID_CALL;
  }
  // Local pointers own the new objects until the end, so a failure below releases them and the
  // caller's pointers stay null.
  TComPtr<ID3D11Device> dev = TComPtr<ID3D11Device>::Adopt(new ID3D11Device(level));
  TComPtr<IDXGISwapChain> chain;
  if (swapChain) {
    chain = TComPtr<IDXGISwapChain>::Adopt(new IDXGISwapChain(dev.Get(), *swapChainDesc));
    if (HRESULT hr = chain->MakeBuffers(); FAILED(hr)) return hr;
  }
  if (featureLevel) *featureLevel = level;
  // Results are handed out after the last step that can fail. The chain and the context hold the
  // device themselves, so a caller may ask for either without asking for the device.
  if (context) dev->GetImmediateContext(context);
  if (swapChain) *swapChain = chain.Detach();
  if (device) *device = dev.Detach();
  return S_OK;
}
