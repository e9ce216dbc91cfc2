// Textures, surfaces, vertex lists and the surface memory pool of the
// Direct3D 11 renderer.
#include <algorithm>
#include <cstring>

#include "host/d3d11/HostD3D11Raster.h"
#include "imaging/SysPixelFormat.h"
#include "render3d/engine/DX11Wrapper.h"

namespace {

TPixelFormat* Format(const char16_t* name) {
  InitSysPixelFormat();
  return PixelFormatByName(name);
}
TPixelFormat* FormatARGB() {
  static TPixelFormat* f = Format(u"A8R8G8B8");
  return f;
}
TPixelFormat* FormatPremulARGB() {
  static TPixelFormat* f = Format(u"A8r8g8b8");
  return f;
}

}  // namespace

// Pool -----------------------------------------------------------------------------

TSurfMemoryPool* SurfMemoryPool() {
  static TSurfMemoryPool* pool = new TSurfMemoryPool;  // lives for the process
  return pool;
}

TPoolItem* TSurfMemoryPool::Acquire(size_t size) {
  TPoolItem* item;
  if (!Items.empty()) {
    item = Items.back();
    Items.pop_back();
  } else {
    item = new TPoolItem;
  }
  item->Data.resize(size);
  return item;
}

void TSurfMemoryPool::Release(TPoolItem* item) {
  if (item) Items.push_back(item);
}

void TSurfMemoryPool::Cleanup() {
  for (TPoolItem* i : Items) TRefObject::Free(i);
  Items.clear();
  TRefObject::Cleanup();
}

// Textures ---------------------------------------------------------------------------

bool IsRenderTargetKind(T3DTextureKind kind) {
  return kind == tkRenderTarget || kind == tkRenderTargetPremul || kind == tkRenderTargetPremulAlt ||
         kind == tkRenderTarget64;
}

TDX11Texture::TDX11Texture(TDX11Renderer* renderer, int32_t width, int32_t height, int32_t depth, T3DTextureKind kind,
                           bool mipmapped)
    : Renderer(renderer), Width(width), Height(height), Depth(depth), Mipmapped(mipmapped) {
  Kind = kind;
  Size = TSize{width, height * depth};
  if (Renderer) Renderer->Textures.push_back(this);
  CreateResources();
}

DXGI_FORMAT TDX11Texture::Format() const {
  switch (Kind) {
    case tkAlpha8:
      return DXGI_FORMAT_R8_UNORM;
    case tkRGB565:
      return DXGI_FORMAT_B5G6R5_UNORM;
    case tkRenderTarget64:
      return DXGI_FORMAT_R16G16B16A16_UNORM;
    case tkLuminance16:
      return DXGI_FORMAT_R16_UNORM;
    case tkReadback:
      return ReadbackFormat;
    default:
      return DXGI_FORMAT_B8G8R8A8_UNORM;
  }
}

bool TDX11Texture::CreateResources() {
  if (!Renderer || !Renderer->Created) return false;
  TDXLockGuard lock;
  ID3D11Device* device = Renderer->DXDevice->Device.Get();
  if (Width < 1 || Height < 1 || Depth < 1) return false;
  if (Kind == tkVolume) {
    if (!Texture3D) {
      D3D11_TEXTURE3D_DESC d;
      d.Width = static_cast<UINT>(Width);
      d.Height = static_cast<UINT>(Height);
      d.Depth = static_cast<UINT>(Depth);
      d.MipLevels = 1;
      d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
      d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
      if (DX11Failed(device->CreateTexture3D(&d, nullptr, Texture3D.ReleaseAndGetAddressOf()))) return false;
    }
    return true;
  }
  if (!Texture2D) {
    D3D11_TEXTURE2D_DESC d;
    d.Width = static_cast<UINT>(Width);
    d.Height = static_cast<UINT>(Height);
    d.MipLevels = Kind == tkImage && Mipmapped ? 0 : 1;
    d.Format = Format();
    d.BindFlags =
        IsRenderTargetKind(Kind) ? D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE : D3D11_BIND_SHADER_RESOURCE;
    if (Kind == tkReadback) {
      d.Usage = D3D11_USAGE_STAGING;
      d.BindFlags = 0;
      d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    }
    if (DX11Failed(device->CreateTexture2D(&d, nullptr, Texture2D.ReleaseAndGetAddressOf()))) return false;
  }
  if (IsRenderTargetKind(Kind)) {
    if (!TargetView &&
        DX11Failed(device->CreateRenderTargetView(Texture2D.Get(), nullptr, TargetView.ReleaseAndGetAddressOf())))
      return false;
    if (!ShaderView &&
        DX11Failed(device->CreateShaderResourceView(Texture2D.Get(), nullptr, ShaderView.ReleaseAndGetAddressOf())))
      return false;
  }
  return true;
}

void TDX11Texture::ReleaseResources() {
  TDXLockGuard lock;
  TargetView.Reset();
  ShaderView.Reset();
  Texture2D.Reset();
  Texture3D.Reset();
}

void TDX11Texture::Cleanup() {
  ReleaseResources();
  {
    TDXLockGuard lock;
    if (Renderer) {
      auto& list = Renderer->Textures;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
      Renderer = nullptr;
    }
  }
  Surfaces.clear();
  T3DTexture::Cleanup();
}

T3DSurface* TDX11Texture::GetSurface(int32_t level) {
  if (level < 0) return nullptr;
  const size_t i = static_cast<size_t>(level);
  if (i < Surfaces.size() && Surfaces[i]) return Surfaces[i].get();
  TRefPtr<T3DSurface> s;
  if (Kind == tkVolume)
    s = MakeRef<TDX11VolumeSurface>(this);
  else
    s = MakeRef<TDX11Surface>(level, this);
  // Kept at its level also beyond the list's end, so that it is not lost.
  if (Surfaces.size() <= i) Surfaces.resize(i + 1);
  Surfaces[i] = s;
  return s.get();
}

int32_t TDX11Texture::GetLevelCount() {
  TDXLockGuard lock;
  if (Texture2D) return static_cast<int32_t>(Texture2D->Desc.MipLevels);
  if (Texture3D) return static_cast<int32_t>(Texture3D->Desc.MipLevels);
  return 0;
}

// Surfaces ---------------------------------------------------------------------------------

TDX11Surface::TDX11Surface(int32_t level, TDX11Texture* texture) : Level(level), Texture(texture) {}

TDX11Renderer* TDX11Surface::OwnRenderer() { return Texture ? Texture->Renderer : nullptr; }

TSize TDX11Surface::GetSize() { return Texture ? Texture->Size : TSize{}; }

TPixelFormat* TDX11Surface::GetPixelFormat() {
  switch (Texture ? Texture->Kind : static_cast<T3DTextureKind>(tkRenderTarget)) {
    case tkAlpha8: {
      static TPixelFormat* f = Format(u"A8");
      return f;
    }
    case tkRGB565: {
      static TPixelFormat* f = Format(u"B5G6R5");
      return f;
    }
    case tkRenderTarget64: {
      // R16G16B16A16 keeps red in the lowest 16 bits of a pixel: in the
      // names of the bitmap layer (highest channel first) that is A16B16G16R16.
      static TPixelFormat* f = Format(u"A16B16G16R16");
      return f;
    }
    case tkLuminance16: {
      static TPixelFormat* f = Format(u"Y16");
      return f;
    }
    default:
      return FormatARGB();
  }
}

TPixelFormat* T3DSurfaceRT::GetPixelFormat() { return FormatPremulARGB(); }

T3DSurfaceRT::T3DSurfaceRT(TDX11Renderer* renderer) : TDX11Surface(0, nullptr), Renderer(renderer) {}

namespace {

// Rows [0, h) of a rectangle w pixels wide through rows(top, bottom): a
// large one in the bands the draws are shaded in, on the device's workers,
// so that each worker reads back the rows it drew.
template <class F>
void InRowBands(int32_t w, int32_t h, const F& rows) {
  const int32_t kBandRows = std::max(1, D3D11RasterBandRows());
  const int32_t bands = h > 0 ? (h + kBandRows - 1) / kBandRows : 0;
  if (static_cast<int64_t>(w) * h < 256 * 256 || bands < 2) {
    rows(0, h);
    return;
  }
  D3D11RunParallel(bands, [&](int b) { rows(b * kBandRows, std::min(h, (b + 1) * kBandRows)); });
}

}  // namespace

bool TDX11Surface::ConvertToBitmap(TSysBitmap* bitmap, TRowConvert convert) {
  if (!convert || !bitmap || !bitmap->PixelFormat || bitmap->PixelFormat->BytesPerPixel != 3) return false;
  TDX11Renderer* r = OwnRenderer();
  if (!r || !r->Created) return false;
  if (!Texture || !IsRenderTargetKind(Texture->Kind)) return false;
  // A render target is read where it is drawn, with no read-back copy: a
  // copy shares the target's memory, and mapping it would make every pixel
  // of the allocation outside the drawn rectangle real (a copy of the
  // whole block and a fill of the rest) only to read the image's corner.
  const D3D11TexelStore* store = nullptr;
  D3D11_RECT used{};
  const uint8_t* data = nullptr;
  uint8_t clear[4] = {};
  {
    TDXLockGuard lock;
    ID3D11Texture2D* t = Texture->Texture2D.Get();
    if (!t || Texture->Format() != DXGI_FORMAT_B8G8R8A8_UNORM || static_cast<size_t>(Level) >= t->Stores.size())
      return false;
    store = t->Stores[static_cast<size_t>(Level)];
    if (!store || store->BytesPerPixel != 4) return false;
    // Settles a fill put off, before the rows are read from several workers.
    used = store->Used();
    data = store->Data();
    std::memcpy(clear, store->ClearValue(), sizeof clear);
  }
  const int32_t w = std::min(bitmap->Width, static_cast<int32_t>(store->Width));
  const int32_t h = std::min(bitmap->Height, static_cast<int32_t>(store->Height));
  if (w <= 0 || h <= 0) return true;
  // Pixels outside the used rectangle have the clear value: converted once.
  std::vector<uint8_t> clearIn(4 * static_cast<size_t>(w)), clearOut(3 * static_cast<size_t>(w));
  for (int32_t x = 0; x < w; ++x) std::memcpy(clearIn.data() + 4 * static_cast<size_t>(x), clear, 4);
  convert(clearIn.data(), clearOut.data(), static_cast<size_t>(w));
  const int32_t l = data ? std::clamp<int32_t>(used.left, 0, w) : 0;
  const int32_t rgt = data ? std::clamp<int32_t>(used.right, l, w) : 0;
  auto rows = [&](int32_t from, int32_t to) {
    for (int32_t y = from; y < to; ++y) {
      uint8_t* out = bitmap->Row8(y);
      const bool inside = data && y >= used.top && y < used.bottom && l < rgt;
      if (!inside) {
        std::memcpy(out, clearOut.data(), 3 * static_cast<size_t>(w));
        continue;
      }
      if (l > 0) std::memcpy(out, clearOut.data(), 3 * static_cast<size_t>(l));
      convert(data + static_cast<size_t>(y) * store->RowPitch + 4 * static_cast<size_t>(l),
              out + 3 * static_cast<size_t>(l), static_cast<size_t>(rgt - l));
      if (rgt < w) std::memcpy(out + 3 * static_cast<size_t>(rgt), clearOut.data(), 3 * static_cast<size_t>(w - rgt));
    }
  };
  InRowBands(w, h, rows);
  return true;
}

bool TDX11Surface::CopyToBitmap(TSysBitmap* bitmap) {
  TDX11Renderer* r = OwnRenderer();
  if (!r || !r->Created || !bitmap) return false;
  TDX11Texture* source = nullptr;
  TRect rect;
  TPixelFormat* format = FormatPremulARGB();
  {
    TDXLockGuard lock;
    ID3D11DeviceContext* context = r->DXDevice->Context.Get();
    if (Texture) {
      if (!Texture->Texture2D) return false;
      rect = TRect{0, 0, Texture->Size.Width, Texture->Size.Height};
      if (IsRenderTargetKind(Texture->Kind)) {
        const DXGI_FORMAT f = Texture->Format();
        TRefPtr<TDX11Texture>& copy = r->TargetReadbackTexture;
        if (!copy || copy->Size != Texture->Size || copy->ReadbackFormat != f) {
          copy.reset();
          auto t = MakeRef<TDX11Texture>(r, Texture->Width, Texture->Height, 1, tkReadback, false);
          if (f != t->ReadbackFormat) {
            t->ReleaseResources();
            t->ReadbackFormat = f;
            t->CreateResources();
          }
          copy = t;
        }
        if (!copy->Texture2D) return false;
        context->CopyResource(copy->Texture2D.Get(), Texture->Texture2D.Get());
        source = copy.get();
      } else {
        source = Texture;  // must be CPU-readable
      }
      if (Texture->Kind == tkRenderTarget) format = FormatARGB();
      if (Texture->Kind == tkRenderTarget64) format = GetPixelFormat();
    } else {
      // The back buffer: only off screen, from the off-screen texture.
      if (!r->Offscreen || !r->OffscreenTexture || !r->ReadbackTexture || !r->OffscreenTexture->Texture2D ||
          !r->ReadbackTexture->Texture2D)
        return false;
      rect = r->GetDeviceRect();
      context->CopyResource(r->ReadbackTexture->Texture2D.Get(), r->OffscreenTexture->Texture2D.Get());
      source = r->ReadbackTexture.get();
    }
    if (DX11Failed(context->Map(source->Texture2D.Get(), 0, D3D11_MAP_READ, 0, &Mapped))) return false;
  }
  // The source stays mapped while its rows are converted without the lock.
  const int32_t h = std::min(rect.Height(), source->Height), w = std::min(rect.Width(), source->Width);
  bool copied = false;
  if (w > 0 && h > 0) {
    TScanLines rows(static_cast<size_t>(h));
    for (int32_t i = 0; i < h; ++i)
      rows[static_cast<size_t>(i)] = static_cast<uint8_t*>(Mapped.pData) + static_cast<size_t>(i) * Mapped.RowPitch;
    TRefPtr<TRefBitmap> wrapper =
        MakeRef<TRefBitmap>(TSize{w, h}, format, rows, static_cast<int32_t>(Mapped.RowPitch), nullptr, false);
    // The bands are those the draws are shaded in, so that each worker
    // reads back the rows it drew.
    CopyRectInBands(bitmap, TRect{rect.Left, rect.Top, rect.Left + w, rect.Top + h}, wrapper.get(), TPoint{0, 0}, 0);
    copied = true;
  }
  {
    TDXLockGuard lock;
    if (r->DXDevice && source->Texture2D) {
      r->DXDevice->Context->Unmap(source->Texture2D.Get(), 0);
      // A read-back copy is made afresh for every read: its pixels are of no
      // more use, and letting go of the block it shares with the target
      // lets the target's next frame be drawn into the same memory (warm in
      // the caches) instead of a second block.
      if (source != Texture) r->DXDevice->Context->DiscardResource(source->Texture2D.Get());
    }
    Mapped = D3D11_MAPPED_SUBRESOURCE{};
  }
  return copied;
}

void CopyRectInBands(TSysBitmap* target, const TRect& rect, TBitmap* source, const TPoint& sourcePoint,
                     int32_t premultiply) {
  if (!target || !source) return;
  if (target->OnProgress || !dynamic_cast<TSysBitmap*>(source)) {
    target->CopyRect(rect, source, sourcePoint, premultiply);
    return;
  }
  InRowBands(rect.Width(), rect.Height(), [&](int32_t top, int32_t bottom) {
    target->CopyRect(TRect{rect.Left, rect.Top + top, rect.Right, rect.Top + bottom}, source,
                     TPoint{sourcePoint.X, sourcePoint.Y + top}, premultiply);
  });
}

namespace {

// The owner of a bitmap over a level's own memory (a lock in place): the
// device texture stays alive while the writer has its memory, also when the
// wrapper lets it go in between (device objects released or made again).
class TInPlaceLevel : public TRefObject {
 public:
  TComPtr<ID3D11Texture2D> Texture;
  TComPtr<ID3D11DeviceContext> Context;
  UINT Level = 0;
};

}  // namespace

TSysBitmap* TDX11Surface::Lock(const TRect& rect, uint32_t flags) {
  if (!Texture || !Texture->Renderer || !Texture->Renderer->Created) return nullptr;
  const int32_t w = rect.Width(), h = rect.Height();
  if (w < 1 || h < 1) return nullptr;
  TPixelFormat* format = GetPixelFormat();
  const size_t row = static_cast<size_t>(w) * static_cast<size_t>(format->BytesPerPixel);
  TDXLockGuard lock;
  // In place: a rectangle that fits the level, mapped at its top-left
  // corner, where the buffered unlock below uploads it whatever its
  // position (a texture's image lies in the top rows of its allocation,
  // though its lock rectangle is given upside down), pixel for pixel.
  ID3D11Texture2D* t = Texture->Texture2D.Get();
  const D3D11TexelStore* level = t && static_cast<size_t>(Level) < t->Stores.size() ? t->Stores[Level] : nullptr;
  if ((flags & lfInPlace) && level && static_cast<UINT>(w) <= level->Width && static_cast<UINT>(h) <= level->Height &&
      level->BytesPerPixel == static_cast<UINT>(format->BytesPerPixel)) {
    ID3D11DeviceContext* context = Texture->Renderer->DXDevice->Context.Get();
    D3D11_MAPPED_SUBRESOURCE m;
    if (!FAILED(context->MapForUpdate(t, static_cast<UINT>(Level), D3D11_RECT{0, 0, w, h}, &m))) {
      auto* item = new TInPlaceLevel;
      item->Texture = TComPtr<ID3D11Texture2D>(t);
      item->Context = TComPtr<ID3D11DeviceContext>(context);
      item->Level = static_cast<UINT>(Level);
      TScanLines rows(static_cast<size_t>(h));
      for (int32_t i = 0; i < h; ++i)
        rows[static_cast<size_t>(i)] = static_cast<uint8_t*>(m.pData) + static_cast<size_t>(i) * m.RowPitch;
      return new TRefBitmap(TSize{w, h}, format, rows, static_cast<int32_t>(m.RowPitch), item, false);
    }
    // Without memory for the level in place, the buffered way below.
  }
  TPoolItem* item = SurfMemoryPool()->Acquire(row * static_cast<size_t>(h));
  TScanLines rows(static_cast<size_t>(h));
  for (int32_t i = 0; i < h; ++i) rows[static_cast<size_t>(i)] = item->Data.data() + static_cast<size_t>(i) * row;
  return new TRefBitmap(TSize{w, h}, format, rows, static_cast<int32_t>(row), item, false);
}

bool TDX11Surface::Unlock(TSysBitmap*& bitmap) {
  if (!bitmap) return false;
  auto* ref = dynamic_cast<TRefBitmap*>(bitmap);
  auto* item = ref ? dynamic_cast<TPoolItem*>(ref->Owner) : nullptr;
  auto* inPlace = ref && !item ? dynamic_cast<TInPlaceLevel*>(ref->Owner) : nullptr;
  if (!item && !inPlace) return false;
  TDXLockGuard lock;
  // A buffer of the pool goes back to it whether or not the upload can
  // happen (the texture's resources may have been released since the lock).
  bool uploaded = false;
  if (inPlace) inPlace->Context->Unmap(inPlace->Texture.Get(), inPlace->Level);
  if (Texture && Texture->Renderer && Texture->Renderer->Created && Texture->Texture2D) {
    const D3D11TexelStore* level =
        static_cast<size_t>(Level) < Texture->Texture2D->Stores.size() ? Texture->Texture2D->Stores[Level] : nullptr;
    // Pixels written in place are where they belong, unless the texture was
    // made again since the lock: they are then uploaded from the old one.
    const uint8_t* source = item ? item->Data.data() : nullptr;
    UINT pitch = static_cast<UINT>(bitmap->BytesPerPixel() * bitmap->Width);
    if (inPlace && inPlace->Texture.Get() != Texture->Texture2D.Get()) {
      const D3D11TexelStore* old = inPlace->Texture->Stores[inPlace->Level];
      source = old->Data();
      pitch = old->RowPitch;
    }
    if (level && source) {
      // The upload starts at the level's top-left corner; what does not fit
      // the level is left out.
      const uint32_t w = std::min<uint32_t>(static_cast<uint32_t>(bitmap->Width), level->Width);
      const uint32_t h = std::min<uint32_t>(static_cast<uint32_t>(bitmap->Height), level->Height);
      D3D11_BOX box;
      MakeD3D11Box(box, 0, 0, 0, w, h, 1);
      Texture->Renderer->DXDevice->Context->UpdateSubresource(Texture->Texture2D.Get(), static_cast<UINT>(Level), &box,
                                                              source, pitch, 0);
    }
    Texture->ShaderView.Reset();
    uploaded = !DX11Failed(Texture->Renderer->DXDevice->Device->CreateShaderResourceView(
        Texture->Texture2D.Get(), nullptr, Texture->ShaderView.ReleaseAndGetAddressOf()));
  }
  if (item) SurfMemoryPool()->Release(item);
  if (inPlace) {
    inPlace->Texture.Reset();
    inPlace->Context.Reset();
    TRefObject::Free(inPlace);
  }
  TRefObject::Free(bitmap);
  bitmap = nullptr;
  return uploaded;
}

TDX11VolumeSurface::TDX11VolumeSurface(TDX11Texture* texture) : Texture(texture) {}

TPixelFormat* TDX11VolumeSurface::GetPixelFormat() { return FormatARGB(); }

TSysBitmap* TDX11VolumeSurface::LockBox(int32_t, const T3DBox& box) {
  if (!Texture || !Texture->Renderer || !Texture->Renderer->Created) return nullptr;
  BoxWidth = box.Right - box.Left;
  BoxHeight = box.Bottom - box.Top;
  BoxDepth = box.Back - box.Front;
  if (BoxWidth < 1 || BoxHeight < 1 || BoxDepth < 1) return nullptr;
  const size_t row = 4 * static_cast<size_t>(BoxWidth);
  Buffer.resize(row * static_cast<size_t>(BoxHeight) * static_cast<size_t>(BoxDepth));
  TScanLines rows(static_cast<size_t>(BoxHeight) * static_cast<size_t>(BoxDepth));
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = Buffer.data() + i * row;
  return new TRefBitmap(TSize{BoxWidth, BoxHeight * BoxDepth}, FormatARGB(), rows, static_cast<int32_t>(row), nullptr,
                        false);
}

bool TDX11VolumeSurface::UnlockBox(int32_t, TSysBitmap*& bitmap) {
  if (!bitmap) return false;
  TRefObject::Free(bitmap);
  bitmap = nullptr;
  if (!Texture || !Texture->Renderer || !Texture->Renderer->Created || !Texture->Texture3D) return false;
  TDXLockGuard lock;
  const D3D11TexelStore& s = *Texture->Texture3D->Stores[0];
  D3D11_BOX box;
  MakeD3D11Box(box, 0, 0, 0, std::min<uint32_t>(static_cast<uint32_t>(BoxWidth), s.Width),
               std::min<uint32_t>(static_cast<uint32_t>(BoxHeight), s.Height),
               std::min<uint32_t>(static_cast<uint32_t>(BoxDepth), s.Depth));
  const UINT row = 4 * static_cast<UINT>(BoxWidth);
  Texture->Renderer->DXDevice->Context->UpdateSubresource(Texture->Texture3D.Get(), 0, &box, Buffer.data(), row,
                                                          row * static_cast<UINT>(BoxHeight));
  Texture->ShaderView.Reset();
  return !DX11Failed(Texture->Renderer->DXDevice->Device->CreateShaderResourceView(
      Texture->Texture3D.Get(), nullptr, Texture->ShaderView.ReleaseAndGetAddressOf()));
}

// Vertex lists ---------------------------------------------------------------------------------

// Never destroyed: a render thread that is still winding down a stopped
// encoding when the process exits may make one more vertex list, and a
// layout freed by the exit handlers would be read after its free.
const TDXParamsList& DeviceVertexLayout() {
  static const TDXParamsList* const layout = [] {
    auto* l = new TDXParamsList;
    l->Init({dxpt_Vector4, dxpt_Vector4, dxpt_Vector4}, {u"POSITION", u"TEXCOORD", u"COLOR"});
    return l;
  }();
  return *layout;
}

TDX11VertexList::TDX11VertexList(TDX11Renderer* renderer) : Renderer(renderer) {
  if (Renderer) Renderer->VertexLists.push_back(this);
}

void TDX11VertexList::ReleaseBuffers() {
  VertexBuffer.reset();
  IndexBuffer.reset();
  IndexCount = 0;
}

void TDX11VertexList::Cleanup() {
  TDXLockGuard lock;
  ReleaseBuffers();
  if (Renderer) {
    auto& list = Renderer->VertexLists;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    Renderer = nullptr;
  }
  T3DVertexList::Cleanup();
}

bool TDX11VertexList::SetTriangleCount(int32_t first, int32_t triangles, int32_t) {
  if (!Renderer || !Renderer->Created) return false;
  TDXLockGuard lock;
  FirstIndex = first;
  IndexCount = 3 * std::max(0, triangles);
  if (IndexBuffer && IndexBuffer->Capacity >= IndexCount) return true;
  // 16-bit indices: at most 65,536 vertices.
  if (IndexCount > 65536) {
    IndexBuffer.reset();
    IndexCount = 0;
    return false;
  }
  IndexBuffer = MakeRef<TDXIndexList>(Renderer->DXDevice.get(), IndexCount);
  bool ok = IndexBuffer->Map();
  if (ok) {
    std::vector<uint16_t> indices(static_cast<size_t>(IndexCount));
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint16_t>(i);
    IndexBuffer->SetIndices(0, indices.data(), IndexCount, IndexCount);
    ok = IndexBuffer->Unmap();
  }
  if (!ok) {
    IndexBuffer.reset();
    IndexCount = 0;
  }
  return ok;
}

bool TDX11VertexList::SetVertices(int32_t at, const T3DVertex* vertices, int32_t high, int32_t first, int32_t count) {
  if (!Renderer || !Renderer->Created) return false;
  // Only records inside vertices[0 .. high] are read.
  if (!vertices || count < 0 || first < 0 || at < 0 || (count > 0 && first + count - 1 > high)) return false;
  TDXLockGuard lock;
  if (!VertexBuffer || VertexBuffer->Capacity < count)
    VertexBuffer = MakeRef<TDXVertexList>(Renderer->DXDevice.get(), DeviceVertexLayout(), count);
  if (!VertexBuffer->Map()) return false;
  std::vector<TVector4> position(static_cast<size_t>(count)), tex(static_cast<size_t>(count)),
      color(static_cast<size_t>(count));
  constexpr double k = 1.0 / 255;
  for (int32_t i = 0; i < count; ++i) {
    const T3DVertex& v = vertices[first + i];
    const size_t j = static_cast<size_t>(i);
    position[j] = TVector4{v.X, v.Y, v.Z, 1.0f};
    tex[j] = TVector4{v.Tex[0].U, v.Tex[0].V, v.Tex[1].U, v.Tex[1].V};
    color[j] =
        TVector4{static_cast<float>(((v.Color >> 16) & 0xFF) * k), static_cast<float>(((v.Color >> 8) & 0xFF) * k),
                 static_cast<float>((v.Color & 0xFF) * k), static_cast<float>(((v.Color >> 24) & 0xFF) * k)};
  }
  VertexBuffer->SetVector4Field(at, 0, position.data(), count, count);
  VertexBuffer->SetVector4Field(at, 1, tex.data(), count, count);
  VertexBuffer->SetVector4Field(at, 2, color.data(), count, count);
  VertexBuffer->Unmap();
  return true;
}
