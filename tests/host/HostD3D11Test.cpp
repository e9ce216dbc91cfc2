/*
 * Drives the host implementation of Direct3D 11 and DXGI through its public calls and checks the
 * results against known pixels, counters and error codes. Each test builds its own TDevice,
 * creates resources with its helpers, sends work through the immediate context and looks at the
 * outcome, either by mapping a staging copy or by reading the texel stores directly. Much of it
 * pins down how pixel memory is handled: clears that allocate nothing, copies that share a block,
 * and writes that split it again. The fault hook, present sink, draw function and raster thread
 * limit are set through free functions outside any device, so a test that sets one puts it back
 * before it ends. The statistics are also shared, which is why tests compare them with a value
 * taken earlier.
 */
#include "host/d3d11/HostD3D11.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "host/d3d11/HostD3D11Kernels.h"
#include "host/d3d11/HostD3D11Raster.h"

namespace {

// Fixture holding one device with its context and swap chain. The helpers report failures through
// EXPECT_EQ and still return, so a failed creation hands the caller an empty pointer along with a
// recorded test failure.
struct TDevice {
  TComPtr<ID3D11Device> Device;
  TComPtr<ID3D11DeviceContext> Context;
  TComPtr<IDXGISwapChain> Chain;
  D3D_FEATURE_LEVEL Level{};
  // Starts as a failure code and then holds what creation returned. The constructor doesn't assert
  // on it, so a test can build a TDevice with bad arguments and compare the error.
  HRESULT Result = E_FAIL;

  // The default window is the plain number 1; no real window is opened. Passing 0 for it, or a
  // zero width, makes creation fail, which the first test relies on.
  explicit TDevice(UINT w = 64, UINT h = 32, HWND window = 1) {
    DXGI_SWAP_CHAIN_DESC d;
    d.BufferDesc.Width = w;
    d.BufferDesc.Height = h;
    d.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    d.BufferCount = 2;
    d.OutputWindow = window;
    d.Windowed = 1;
    d.SwapEffect = DXGI_SWAP_EFFECT_SEQUENTIAL;
    // A single requested level leaves no fallback: creation either gives 10_0 or fails, so Level
    // can be compared exactly.
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_10_0};
    Result = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 1, D3D11_SDK_VERSION,
                                           &d, Chain.ReleaseAndGetAddressOf(), Device.ReleaseAndGetAddressOf(), &Level,
                                           Context.ReleaseAndGetAddressOf());
  }

  // Creates a texture with one mip level and no initial data. EXPECT_EQ is needed here because the
  // ASSERT macros of GoogleTest return without a value and can't be used in a function that
  // returns something.
  TComPtr<ID3D11Texture2D> Texture(UINT w, UINT h, D3D11_USAGE usage, UINT bind, UINT cpu,
                                   DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM) {
    D3D11_TEXTURE2D_DESC d;
    d.Width = w;
    d.Height = h;
    d.MipLevels = 1;
    d.Format = format;
    d.Usage = usage;
    d.BindFlags = bind;
    d.CPUAccessFlags = cpu;
    TComPtr<ID3D11Texture2D> t;
    EXPECT_EQ(S_OK, Device->CreateTexture2D(&d, nullptr, t.ReleaseAndGetAddressOf()));
    return t;
  }
  // Bound both as render target and as shader resource, with no CPU access. Its pixels therefore
  // have to be read through a staging copy or straight from its store.
  TComPtr<ID3D11Texture2D> Target(UINT w, UINT h) {
    return Texture(w, h, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0);
  }
  // Staging textures take no bind flags; creation with one is refused, as the texture creation
  // test shows. This one can be mapped for reading but not for writing.
  TComPtr<ID3D11Texture2D> Staging(UINT w, UINT h) {
    return Texture(w, h, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  }
  TComPtr<ID3D11RenderTargetView> View(ID3D11Texture2D* t) {
    TComPtr<ID3D11RenderTargetView> v;
    EXPECT_EQ(S_OK, Device->CreateRenderTargetView(t, nullptr, v.ReleaseAndGetAddressOf()));
    return v;
  }
  // The BGRA pixels of a texture through a staging copy, row by row.
  std::vector<uint32_t> Read(ID3D11Texture2D* t) {
    // The size comes from the texture itself, while the staging copy always has the BGRA format of
    // Texture's default argument. Use this helper for BGRA textures, where one pixel is one
    // uint32_t.
    D3D11_TEXTURE2D_DESC d;
    t->GetDesc(&d);
    TComPtr<ID3D11Texture2D> s = Staging(d.Width, d.Height);
    Context->CopyResource(s.Get(), t);
    D3D11_MAPPED_SUBRESOURCE m;
    std::vector<uint32_t> px;
    // A failed map yields an empty vector, so callers that index the result depend on the map
    // having worked.
    if (Context->Map(s.Get(), 0, D3D11_MAP_READ, 0, &m) != S_OK) return px;
    for (UINT y = 0; y < d.Height; ++y) {
      // Rows are found by RowPitch in bytes, not by width, because a row can be padded: 5 pixels
      // of 8 bytes fill 40 bytes but occupy 64. Only the Width pixels of each row are appended, so
      // the result is tightly packed and pixel (x, y) sits at y * Width + x.
      const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(m.pData) + y * m.RowPitch);
      px.insert(px.end(), row, row + d.Width);
    }
    Context->Unmap(s.Get(), 0);
    return px;
  }
};

TEST(HostD3D11, CreatesDeviceAtTheRequestedLevelAndRejectsBadArguments) {
  TDevice dev;
  ASSERT_EQ(S_OK, dev.Result);
  EXPECT_EQ(D3D_FEATURE_LEVEL_10_0, dev.Level);
  EXPECT_EQ(D3D_FEATURE_LEVEL_10_0, dev.Device->GetFeatureLevel());
  DXGI_SWAP_CHAIN_DESC d;
  ASSERT_EQ(S_OK, dev.Chain->GetDesc(&d));
  EXPECT_EQ(2u, d.BufferCount);

  // These temporaries go through the same constructor as a good device, so just the one changed
  // argument can cause the error.
  EXPECT_EQ(DXGI_ERROR_INVALID_CALL, TDevice(64, 32, 0).Result);  // no window
  EXPECT_EQ(DXGI_ERROR_INVALID_CALL, TDevice(0, 32).Result);
  // Each failing row changes one argument of the first, successful row: the driver type, the SDK
  // number or the feature level. A wrong argument gives E_INVALIDARG, whereas a level that can't
  // be provided gives DXGI_ERROR_UNSUPPORTED.
  struct TCase {
    D3D_DRIVER_TYPE Driver;
    UINT Sdk;
    D3D_FEATURE_LEVEL Level;
    HRESULT Expected;
  } cases[] = {
      {D3D_DRIVER_TYPE_HARDWARE, D3D11_SDK_VERSION, D3D_FEATURE_LEVEL_10_0, S_OK},
      {D3D_DRIVER_TYPE_SOFTWARE, D3D11_SDK_VERSION, D3D_FEATURE_LEVEL_10_0, E_INVALIDARG},
      {D3D_DRIVER_TYPE_HARDWARE, 6, D3D_FEATURE_LEVEL_10_0, E_INVALIDARG},
      {D3D_DRIVER_TYPE_HARDWARE, D3D11_SDK_VERSION, static_cast<D3D_FEATURE_LEVEL>(0xC000), DXGI_ERROR_UNSUPPORTED},
  };
  for (const TCase& c : cases) {
    TComPtr<ID3D11Device> device;
    // The swap chain description and the outputs for chain, level and context are all null here,
    // so this also shows that a device can be created on its own.
    EXPECT_EQ(c.Expected, D3D11CreateDeviceAndSwapChain(nullptr, c.Driver, nullptr, 0, &c.Level, 1, c.Sdk, nullptr,
                                                        nullptr, device.ReleaseAndGetAddressOf(), nullptr, nullptr));
    // The pointer must be set exactly when the call succeeds; a failed creation hands out no
    // device.
    EXPECT_EQ(c.Expected == S_OK, static_cast<bool>(device));
  }
}

// Walks the usual DXGI route: the device is queried for IDXGIDevice, that gives the adapter, and
// the adapter's parent is the factory. Each step needs the object from the step before, hence the
// ASSERTs.
TEST(HostD3D11, AdapterChainFromDeviceToFactoryAndVendorZero) {
  TDevice dev;
  TComPtr<IDXGIDevice> dxgi;
  ASSERT_EQ(S_OK, dev.Device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(dxgi.ReleaseAndGetAddressOf())));
  TComPtr<IDXGIAdapter> adapter;
  ASSERT_EQ(S_OK, dxgi->GetAdapter(adapter.ReleaseAndGetAddressOf()));
  TComPtr<IDXGIFactory> factory;
  ASSERT_EQ(S_OK, adapter->GetParent(IID_IDXGIFactory, reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())));
  EXPECT_EQ(S_OK, factory->MakeWindowAssociation(1, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER));

  DXGI_ADAPTER_DESC desc;
  ASSERT_EQ(S_OK, adapter->GetDesc(&desc));
  EXPECT_EQ(0u, desc.VendorId);
  EXPECT_EQ(u"Reeltune CPU device", std::u16string(desc.Description));
  TComPtr<IDXGIAdapter> second;
  // Index 1 is already past the end, so a loop that enumerates adapters until DXGI_ERROR_NOT_FOUND
  // stops after the first.
  EXPECT_EQ(DXGI_ERROR_NOT_FOUND, factory->EnumAdapters(1, second.ReleaseAndGetAddressOf()));
  void* none = nullptr;
  // A device is not a buffer, so the query must fail and leave the output pointer null.
  EXPECT_EQ(E_NOINTERFACE, dev.Device->QueryInterface(IID_ID3D11Buffer, &none));
  EXPECT_EQ(nullptr, none);
}

TEST(HostD3D11, ObjectsKeepTheDeviceAliveAndAllAreFreed) {
  // Taken before the device exists, so the device, its context and its swap chain count as well
  // when the total is compared at the end.
  const int64_t before = GetD3D11Statistics().LiveObjects;
  {
    TDevice dev;
    TComPtr<ID3D11Texture2D> t = dev.Target(8, 8);
    TComPtr<ID3D11RenderTargetView> v = dev.View(t.Get());
    // The cast treats the address of the smart pointer as an array of one raw pointer, which works
    // as long as TComPtr holds nothing but that pointer. The view stays bound when the scope ends,
    // so the final count also shows that the context lets go of its bindings.
    dev.Context->OMSetRenderTargets(1, reinterpret_cast<ID3D11RenderTargetView* const*>(&v), nullptr);
    // Drops the fixture's own reference while the texture lives on. GetDevice must still return a
    // device, so the child objects can't rely on the caller to keep it alive.
    dev.Device.Reset();
    TComPtr<ID3D11Device> back;
    t->GetDevice(back.ReleaseAndGetAddressOf());
    EXPECT_TRUE(back);
  }
  EXPECT_EQ(before, GetD3D11Statistics().LiveObjects);
}

TEST(HostD3D11, ClearIsLazyAndReadsBackTheColourEverywhere) {
  TDevice dev;
  // Read after the device is created, so whatever that allocates is not blamed on the clear.
  const int64_t allocations = GetD3D11Statistics().PixelAllocations;
  TComPtr<ID3D11Texture2D> t = dev.Target(2048, 2048);
  TComPtr<ID3D11RenderTargetView> v = dev.View(t.Get());
  // The alpha of 128 / 255 packs to exactly 128, or 0x80, which makes the byte order of the pixel
  // visible in the check further down.
  const float red[4] = {1, 0, 0, 128.0f / 255};
  dev.Context->ClearRenderTargetView(v.Get(), red);
  // A 2048 x 2048 BGRA picture would need at least 16 MiB. The clear must be remembered as a
  // colour alone, with neither bytes held by the texture nor a block counted in the statistics.
  EXPECT_EQ(0u, t->PixelBytes());
  EXPECT_EQ(allocations, GetD3D11Statistics().PixelAllocations);

  // A copy of a cleared texture takes no memory either.
  TComPtr<ID3D11Texture2D> s = dev.Staging(2048, 2048);
  dev.Context->CopyResource(s.Get(), t.Get());
  EXPECT_EQ(0u, s->PixelBytes());
  D3D11_MAPPED_SUBRESOURCE m;
  // Mapping is the point where the staging texture has to offer real memory, filled with the
  // remembered colour. The last pixel of the last row is checked because a fill that stops early
  // would show there.
  ASSERT_EQ(S_OK, dev.Context->Map(s.Get(), 0, D3D11_MAP_READ, 0, &m));
  EXPECT_EQ(0u, m.RowPitch % 64);
  const auto* last = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(m.pData) + 2047 * m.RowPitch);
  EXPECT_EQ(0x80FF0000u, last[2047]);  // bytes B, G, R, A = 0, 0, 255, 128
  dev.Context->Unmap(s.Get(), 0);
  // Filling the copy must not make the source allocate as well.
  EXPECT_EQ(0u, t->PixelBytes());
}

TEST(HostD3D11, NeverWrittenTextureReadsAsZeros) {
  TDevice dev;
  TComPtr<ID3D11Texture2D> t = dev.Target(100, 7);
  for (uint32_t p : dev.Read(t.Get())) ASSERT_EQ(0u, p);
  // The read went through a staging copy, so the zeros were produced there and the source still
  // holds no memory.
  EXPECT_EQ(0u, t->PixelBytes());
}

TEST(HostD3D11, UploadsGrowTheUsedRectangleAndKeepTheClearColourAround) {
  TDevice dev;
  TComPtr<ID3D11Texture2D> t = dev.Target(16, 8);
  TComPtr<ID3D11RenderTargetView> v = dev.View(t.Get());
  const float blue[4] = {0, 0, 1, 1};
  dev.Context->ClearRenderTargetView(v.Get(), blue);
  // Six pixels for a box two wide and three high. The source pitch of 8 bytes is two 4-byte
  // pixels, so the rows are {1, 2}, {3, 4} and {5, 6}.
  const uint32_t px[2 * 3] = {1, 2, 3, 4, 5, 6};
  D3D11_BOX box{4, 2, 0, 6, 5, 1};
  dev.Context->UpdateSubresource(t.Get(), 0, &box, px, 8, 0);
  // One pixel at (10, 6), apart from the first box. The pixels between the two boxes now lie
  // within the joined rectangle without ever having been uploaded.
  D3D11_BOX box2{10, 6, 0, 11, 7, 1};
  const uint32_t one = 7;
  dev.Context->UpdateSubresource(t.Get(), 0, &box2, &one, 4, 0);
  // The used rectangle is the bounding box of both uploads: the smaller left and top (4, 2) and
  // the larger right and bottom (11, 7). The store must fill the gaps inside it with the clear
  // colour, which the loop below checks pixel by pixel.
  EXPECT_EQ((D3D11_RECT{4, 2, 11, 7}), t->Stores[0]->Used());
  const std::vector<uint32_t> r = dev.Read(t.Get());
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 0; x < 16; ++x) {
      uint32_t expected = 0xFF0000FFu;  // blue: bytes B, G, R, A = 255, 0, 0, 255
      // Maps a texture position back to its source index. For (5, 3) that is (3 - 2) * 2 + (5 - 4)
      // = 3, so the value is 4.
      if (x >= 4 && x < 6 && y >= 2 && y < 5) expected = px[(y - 2) * 2 + (x - 4)];
      if (x == 10 && y == 6) expected = 7;
      ASSERT_EQ(expected, r[y * 16 + x]) << x << "," << y;
    }
  // A later clear forgets the pixels but keeps the memory for reuse.
  const size_t bytes = t->PixelBytes();
  dev.Context->ClearRenderTargetView(v.Get(), blue);
  EXPECT_TRUE(t->Stores[0]->Used().IsEmpty());
  EXPECT_EQ(bytes, t->PixelBytes());
}

// Large uploads (a video frame's planes) are copied in bands of rows on the
// rasteriser's workers: every row lands at its place, nothing beside the box
// is touched, whatever the thread limit.
TEST(HostD3D11, LargeUploadsLandRowByRowInBands) {
  TDevice dev;
  struct TCase {
    const char* Name;
    UINT W, H;
    DXGI_FORMAT Format;
    D3D11_BOX Box;
    UINT Threads;
  };
  // The boxes start off the texture's origin so that a mistake in the left or top offset shows.
  // The 8-bit plane runs once with the limit at 0 and once at 1, and both runs must give the same
  // bytes. The other cases cover 4-byte pixels and an upload small enough to go as one piece.
  const TCase cases[] = {
      {"plane, all workers", 2048, 1100, DXGI_FORMAT_R8_UNORM, {5, 3, 0, 1933, 1091, 1}, 0},
      {"plane, calling thread", 2048, 1100, DXGI_FORMAT_R8_UNORM, {5, 3, 0, 1933, 1091, 1}, 1},
      {"colour, partial last band", 700, 420, DXGI_FORMAT_B8G8R8A8_UNORM, {0, 1, 0, 700, 418, 1}, 0},
      {"small, one piece", 300, 100, DXGI_FORMAT_R8_UNORM, {1, 1, 0, 299, 99, 1}, 0},
  };
  for (const TCase& c : cases) {
    SetD3D11RasterThreads(c.Threads);
    TComPtr<ID3D11Texture2D> t = dev.Texture(c.W, c.H, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, c.Format);
    const UINT bpp = c.Format == DXGI_FORMAT_R8_UNORM ? 1 : 4;
    // Here w counts bytes, not pixels: 700 BGRA pixels give 2800. The extra 13 bytes per row make
    // the source pitch differ from the row length and from any alignment, so code that mixes up
    // the two strides puts rows in the wrong place.
    const UINT w = (c.Box.right - c.Box.left) * bpp, h = c.Box.bottom - c.Box.top, pitch = w + 13;
    // The value depends on both coordinates, so shifted or swapped rows are noticed. Setting the
    // lowest bit keeps every byte non-zero, and a byte that was never written, which reads as
    // zero, can't pass for a good one.
    auto value = [](UINT x, UINT y) { return static_cast<uint8_t>((x * 7 + y * 13 + (x ^ y)) | 1); };
    std::vector<uint8_t> src(static_cast<size_t>(pitch) * h);
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x) src[static_cast<size_t>(y) * pitch + x] = value(x, y);
    dev.Context->UpdateSubresource(t.Get(), 0, &c.Box, src.data(), pitch, 0);
    const D3D11TexelStore& s = *t->Stores[0];
    // The used rectangle must equal the box exactly, however many bands the copy was split into.
    EXPECT_EQ((D3D11_RECT{static_cast<INT>(c.Box.left), static_cast<INT>(c.Box.top), static_cast<INT>(c.Box.right),
                          static_cast<INT>(c.Box.bottom)}),
              s.Used())
        << c.Name;
    for (UINT y = 0; y < h; ++y) {
      const uint8_t* row = s.RowAddress(c.Box.top + y, 0) + c.Box.left * bpp;
      for (UINT x = 0; x < w; ++x)
        if (row[x] != value(x, y)) {
          ADD_FAILURE() << c.Name << ": byte " << x << " of row " << y << " is " << int(row[x]) << ", not "
                        << int(value(x, y));
          // Ends the outer loop too, so a broken case reports its first wrong byte instead of
          // thousands.
          y = h;
          break;
        }
    }
  }
  // The limit applies beyond this device and would otherwise carry over into later tests.
  SetD3D11RasterThreads(0);
}

TEST(HostD3D11, CopiesShareMemoryUntilEitherSideWrites) {
  TDevice dev;
  TComPtr<ID3D11Texture2D> t = dev.Target(64, 16);
  TComPtr<ID3D11RenderTargetView> v = dev.View(t.Get());
  TComPtr<ID3D11Texture2D> s = dev.Staging(64, 16);
  std::vector<uint32_t> frame(64 * 16);
  // One whole frame: a clear, then an upload over everything. The null box means the full texture,
  // and 256 is the pitch of 64 pixels of 4 bytes. Pixel i holds base + i, so any position tells
  // both its frame and its place.
  auto draw = [&](uint32_t base) {
    const float black[4] = {0, 0, 0, 1};
    dev.Context->ClearRenderTargetView(v.Get(), black);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = base + static_cast<uint32_t>(i);
    dev.Context->UpdateSubresource(t.Get(), 0, nullptr, frame.data(), 256, 0);
  };
  draw(100);
  dev.Context->CopyResource(s.Get(), t.Get());
  // Equal data pointers show that the copy only took a reference to the block and moved no pixels.
  EXPECT_EQ(t->Stores[0]->Data(), s->Stores[0]->Data());
  // Drawing on after the copy (no clear) keeps both pictures.
  D3D11_BOX one{3, 2, 0, 4, 3, 1};
  const uint32_t dot = 7;
  // A write to one pixel while the block is shared forces the target onto a block of its own, and
  // the rest of the picture has to move along with it.
  dev.Context->UpdateSubresource(t.Get(), 0, &one, &dot, 4, 0);
  EXPECT_NE(t->Stores[0]->Data(), s->Stores[0]->Data());
  // The staging copy keeps the old value 100 + 2 * 64 + 3 = 231 at (3, 2), the target has the 7,
  // and (5, 0) in the target is still 105, which shows that the untouched pixels were carried
  // over.
  EXPECT_EQ(100u + 2 * 64 + 3, *reinterpret_cast<const uint32_t*>(s->Stores[0]->PixelAt(3, 2, 0)));
  EXPECT_EQ(7u, *reinterpret_cast<const uint32_t*>(t->Stores[0]->PixelAt(3, 2, 0)));
  EXPECT_EQ(100u + 5, *reinterpret_cast<const uint32_t*>(t->Stores[0]->PixelAt(5, 0, 0)));

  // Frame after frame: draw, copy, read. After the first rounds no block is
  // taken from the system any more.
  for (int i = 0; i < 3; ++i) {
    draw(1000u * static_cast<uint32_t>(i));
    dev.Context->CopyResource(s.Get(), t.Get());
  }
  // Counted after three warm-up rounds, by which time the blocks that target and copy need in turn
  // exist. From here on the counter must stand still.
  const int64_t allocations = GetD3D11Statistics().PixelAllocations;
  for (uint32_t i = 0; i < 5; ++i) {
    draw(5000 * i);
    dev.Context->CopyResource(s.Get(), t.Get());
    D3D11_MAPPED_SUBRESOURCE m;
    ASSERT_EQ(S_OK, dev.Context->Map(s.Get(), 0, D3D11_MAP_READ, 0, &m));
    const auto* last = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(m.pData) + 15 * m.RowPitch);
    // The last pixel of the frame, index 15 * 64 + 63 = 1023. In the final round it is 20000 +
    // 1023 = 21023.
    EXPECT_EQ(5000 * i + 15 * 64 + 63, last[63]);
    dev.Context->Unmap(s.Get(), 0);
  }
  EXPECT_EQ(allocations, GetD3D11Statistics().PixelAllocations);
  // A write map of a shared staging texture gets memory of its own.
  TComPtr<ID3D11Texture2D> rw =
      dev.Texture(64, 16, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE);
  dev.Context->CopyResource(rw.Get(), t.Get());
  D3D11_MAPPED_SUBRESOURCE m;
  // Mapping for writing has to separate the block before the caller gets the pointer, as later
  // writes through that pointer can't be noticed. The target's first pixel must stay at 20000, the
  // base of the last frame drawn.
  ASSERT_EQ(S_OK, dev.Context->Map(rw.Get(), 0, D3D11_MAP_READ_WRITE, 0, &m));
  static_cast<uint32_t*>(m.pData)[0] = 1;
  dev.Context->Unmap(rw.Get(), 0);
  EXPECT_EQ(5000u * 4, *reinterpret_cast<const uint32_t*>(t->Stores[0]->PixelAt(0, 0, 0)));
}

// Writing a level in place gives the bytes an UpdateSubresource of the same
// pixels gives: inside the rectangle what was written, around it what the
// level held (the clear value where it never held pixels), the same used
// rectangle.
TEST(HostD3D11, MapForUpdateWritesWhatAnUploadWouldWrite) {
  TDevice dev;
  struct TCase {
    const char* Name;
    UINT W, H;
    DXGI_FORMAT Format;
    D3D11_RECT Rect;
    bool Earlier;  // a smaller upload before, so the rectangle joins used pixels
  };
  // The rectangles differ in whether they start at the origin and cover the full level, and the
  // formats use 1, 2 and 4 bytes per pixel. In the third case the earlier upload covers {1, 1, 5,
  // 4} and the new one {3, 5, 50, 33}; they don't touch, so the used rectangle becomes {1, 1, 50,
  // 33} and the gap must show the clear value.
  const TCase cases[] = {
      {"whole plane", 37, 21, DXGI_FORMAT_R8_UNORM, {0, 0, 37, 21}, false},
      {"top-left part", 64, 40, DXGI_FORMAT_R8_UNORM, {0, 0, 45, 27}, false},
      {"inner part over earlier pixels", 64, 40, DXGI_FORMAT_R8_UNORM, {3, 5, 50, 33}, true},
      {"colour, odd size", 19, 13, DXGI_FORMAT_B8G8R8A8_UNORM, {0, 0, 17, 13}, true},
      {"16 bits", 30, 9, DXGI_FORMAT_R16_UNORM, {0, 1, 29, 9}, false},
  };
  for (const TCase& c : cases) {
    const UINT bind = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    TComPtr<ID3D11Texture2D> a = dev.Texture(c.W, c.H, D3D11_USAGE_DEFAULT, bind, 0, c.Format);
    TComPtr<ID3D11Texture2D> b = dev.Texture(c.W, c.H, D3D11_USAGE_DEFAULT, bind, 0, c.Format);
    const UINT bpp = DXGIFormatBytes(c.Format);
    const float grey[4] = {0.5f, 0.25f, 0.75f, 1};
    // Both textures get the same history. Texture a then takes an ordinary upload and serves as
    // the reference for b, which is written in place.
    for (ID3D11Texture2D* t : {a.Get(), b.Get()}) {
      // The temporary view lives until the end of the statement, which is long enough for the
      // clear.
      dev.Context->ClearRenderTargetView(dev.View(t).Get(), grey);
      if (c.Earlier) {
        // The box is 4 by 3 pixels, so even at 4 bytes per pixel 48 of these 64 bytes are enough.
        const std::vector<uint8_t> dots(64, 0x33);
        const D3D11_BOX box{1, 1, 0, 5, 4, 1};
        dev.Context->UpdateSubresource(t, 0, &box, dots.data(), 4 * bpp, 0);
      }
    }
    const UINT w = static_cast<UINT>(c.Rect.right - c.Rect.left), h = static_cast<UINT>(c.Rect.bottom - c.Rect.top);
    auto value = [](UINT x, UINT y) { return static_cast<uint8_t>((x * 11 + y * 5 + (x ^ y)) | 1); };
    std::vector<uint8_t> src(static_cast<size_t>(w) * bpp * h);
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w * bpp; ++x) src[static_cast<size_t>(y) * w * bpp + x] = value(x, y);
    const D3D11_BOX box{static_cast<UINT>(c.Rect.left),  static_cast<UINT>(c.Rect.top),    0,
                        static_cast<UINT>(c.Rect.right), static_cast<UINT>(c.Rect.bottom), 1};
    dev.Context->UpdateSubresource(a.Get(), 0, &box, src.data(), w * bpp, 0);
    D3D11_MAPPED_SUBRESOURCE m;
    ASSERT_EQ(S_OK, dev.Context->MapForUpdate(b.Get(), 0, c.Rect, &m)) << c.Name;
    EXPECT_EQ(b->Stores[0]->RowPitch, m.RowPitch) << c.Name;
    // The mapped pointer addresses the level's origin, not the corner of the rectangle, so the
    // writer adds the top rows and the left bytes itself. For {3, 5, 50, 33} in an 8-bit plane the
    // first byte goes to 5 * RowPitch + 3.
    for (UINT y = 0; y < h; ++y)
      std::memcpy(static_cast<uint8_t*>(m.pData) + static_cast<size_t>(c.Rect.top + y) * m.RowPitch +
                      static_cast<size_t>(c.Rect.left) * bpp,
                  src.data() + static_cast<size_t>(y) * w * bpp, static_cast<size_t>(w) * bpp);
    dev.Context->Unmap(b.Get(), 0);
    // The mask is back at zero once the level is unmapped, so it can be mapped again.
    EXPECT_EQ(0u, b->MappedMask) << c.Name;
    EXPECT_EQ(a->Stores[0]->Used(), b->Stores[0]->Used()) << c.Name;
    // Compares the full level, not just the rectangle, because PixelAt also answers for pixels
    // outside the used part.
    for (UINT y = 0; y < c.H; ++y)
      for (UINT x = 0; x < c.W; ++x)
        ASSERT_EQ(0, std::memcmp(a->Stores[0]->PixelAt(x, y, 0), b->Stores[0]->PixelAt(x, y, 0), bpp))
            << c.Name << ": pixel " << x << "," << y;
  }
}

TEST(HostD3D11, MapForUpdateRulesAndWhatItLeavesUnwritten) {
  TDevice dev;
  TComPtr<ID3D11Texture2D> t = dev.Texture(32, 16, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0);
  D3D11_MAPPED_SUBRESOURCE m;
  const struct {
    const char* Name;
    D3D11_RECT Rect;
  } bad[] = {{"empty", {0, 0, 0, 4}},
             {"past the right", {0, 0, 33, 4}},
             {"past the bottom", {0, 0, 4, 17}},
             {"negative", {-1, 0, 4, 4}}};
  for (const auto& c : bad) EXPECT_EQ(E_INVALIDARG, dev.Context->MapForUpdate(t.Get(), 0, c.Rect, &m)) << c.Name;
  EXPECT_EQ(E_INVALIDARG, dev.Context->MapForUpdate(t.Get(), 1, D3D11_RECT{0, 0, 4, 4}, &m));
  EXPECT_EQ(E_INVALIDARG, dev.Context->MapForUpdate(nullptr, 0, D3D11_RECT{0, 0, 4, 4}, &m));
  // In-place mapping is refused for both staging and dynamic textures; the successful calls in
  // these tests all use default usage.
  for (TComPtr<ID3D11Texture2D> other :
       {dev.Staging(32, 16),
        dev.Texture(32, 16, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE)})
    EXPECT_EQ(E_INVALIDARG, dev.Context->MapForUpdate(other.Get(), 0, D3D11_RECT{0, 0, 4, 4}, &m));
  // None of the refused calls may leave a level marked as mapped, or the valid map that follows
  // would fail.
  EXPECT_EQ(0u, t->MappedMask);

  // Pixels the writer leaves alone keep what they had: zeros at first, then
  // the last picture.
  ASSERT_EQ(S_OK, dev.Context->MapForUpdate(t.Get(), 0, D3D11_RECT{0, 0, 32, 16}, &m));
  EXPECT_EQ(0u, *static_cast<const uint32_t*>(m.pData));
  // Writes one pixel out of the whole mapped rectangle. The others must keep their zeros, since
  // the rectangle counts as used after the unmap whether or not the caller filled it.
  static_cast<uint32_t*>(m.pData)[1] = 0x11223344u;
  // Mapped: a second map, copies from and to it are refused.
  D3D11_MAPPED_SUBRESOURCE again;
  EXPECT_EQ(E_INVALIDARG, dev.Context->MapForUpdate(t.Get(), 0, D3D11_RECT{0, 0, 4, 4}, &again));
  TComPtr<ID3D11Texture2D> s = dev.Staging(32, 16);
  // CopyResource returns nothing, so the refusal shows in the staging store still having no block.
  dev.Context->CopyResource(s.Get(), t.Get());
  EXPECT_EQ(nullptr, s->Stores[0]->Data());
  dev.Context->Unmap(t.Get(), 0);
  ASSERT_EQ(S_OK, dev.Context->MapForUpdate(t.Get(), 0, D3D11_RECT{0, 0, 8, 8}, &m));
  EXPECT_EQ(0x11223344u, static_cast<const uint32_t*>(m.pData)[1]);
  dev.Context->Unmap(t.Get(), 0);

  // A level that shares its block with a copy gets one of its own: the
  // copy keeps the old pixels.
  dev.Context->CopyResource(s.Get(), t.Get());
  // Confirms that the block really is shared; without that, the different pointers after the next
  // map would prove nothing.
  ASSERT_EQ(t->Stores[0]->Data(), s->Stores[0]->Data());
  ASSERT_EQ(S_OK, dev.Context->MapForUpdate(t.Get(), 0, D3D11_RECT{0, 0, 32, 16}, &m));
  EXPECT_NE(t->Stores[0]->Data(), s->Stores[0]->Data());
  static_cast<uint32_t*>(m.pData)[1] = 5;
  dev.Context->Unmap(t.Get(), 0);
  EXPECT_EQ(0x11223344u, *reinterpret_cast<const uint32_t*>(s->Stores[0]->PixelAt(1, 0, 0)));
  EXPECT_EQ(5u, *reinterpret_cast<const uint32_t*>(t->Stores[0]->PixelAt(1, 0, 0)));

  // The hook is asked by call name and answers with the result to give; S_OK lets a call go ahead.
  // Here it simulates running out of memory in MapForUpdate.
  SetD3D11FaultHook([](std::string_view call) { return call == "MapForUpdate" ? E_OUTOFMEMORY : S_OK; });
  EXPECT_EQ(E_OUTOFMEMORY, dev.Context->MapForUpdate(t.Get(), 0, D3D11_RECT{0, 0, 4, 4}, &m));
  // The struct still held the pointer of the previous map, so a null here means the failing call
  // cleared it. The mask must be zero as well, because the caller won't unmap after an error.
  EXPECT_EQ(nullptr, m.pData);
  SetD3D11FaultHook(nullptr);
  EXPECT_EQ(0u, t->MappedMask);
}

// A read-back copy that is discarded lets go of the block it shares, so the
// target's next frame is drawn into the same memory: no second block.
TEST(HostD3D11, DiscardedCopyLeavesTheTargetItsBlock) {
  TDevice dev;
  TComPtr<ID3D11Texture2D> t = dev.Target(64, 16);
  TComPtr<ID3D11RenderTargetView> v = dev.View(t.Get());
  TComPtr<ID3D11Texture2D> s = dev.Staging(64, 16);
  std::vector<uint32_t> frame(64 * 16);
  const float black[4] = {0, 0, 0, 1};
  const uint8_t* block = nullptr;
  for (uint32_t i = 0; i < 4; ++i) {
    dev.Context->ClearRenderTargetView(v.Get(), black);
    for (size_t k = 0; k < frame.size(); ++k) frame[k] = 1000 * i + static_cast<uint32_t>(k);
    dev.Context->UpdateSubresource(t.Get(), 0, nullptr, frame.data(), 256, 0);
    // Remembers the block of the first frame. Every later frame must land in the same one, which
    // works if no copy still holds it when the next frame is drawn.
    if (i == 0) block = t->Stores[0]->Data();
    EXPECT_EQ(block, t->Stores[0]->Data()) << "frame " << i;
    dev.Context->CopyResource(s.Get(), t.Get());
    D3D11_MAPPED_SUBRESOURCE m;
    ASSERT_EQ(S_OK, dev.Context->Map(s.Get(), 0, D3D11_MAP_READ, 0, &m));
    // Reads the fourth pixel of the second row. RowPitch is in bytes, so it is divided by 4 to
    // index uint32_t values.
    EXPECT_EQ(1000 * i + 64 + 3, static_cast<const uint32_t*>(m.pData)[m.RowPitch / 4 + 3]);
    // Still mapped: not discarded.
    dev.Context->DiscardResource(s.Get());
    EXPECT_TRUE(t->Stores[0]->Shared());
    dev.Context->Unmap(s.Get(), 0);
    dev.Context->DiscardResource(s.Get());
    EXPECT_FALSE(t->Stores[0]->Shared());
    EXPECT_TRUE(s->Stores[0]->Used().IsEmpty());
    // The target keeps its pixels.
    EXPECT_EQ(1000 * i + 5, *reinterpret_cast<const uint32_t*>(t->Stores[0]->PixelAt(5, 0, 0)));
  }
  // A discarded store of its own keeps its memory and reads as its clear
  // value.
  const float red[4] = {1, 0, 0, 1};
  dev.Context->ClearRenderTargetView(v.Get(), red);
  dev.Context->UpdateSubresource(t.Get(), 0, nullptr, frame.data(), 256, 0);
  // This time the store is not shared, so the discard empties the used rectangle but keeps the
  // block. Pixel (5, 3) then reads as red, the last clear colour, and not as the uploaded value.
  dev.Context->DiscardResource(t.Get());
  EXPECT_EQ(block, t->Stores[0]->Data());
  EXPECT_EQ(0xFFFF0000u, *reinterpret_cast<const uint32_t*>(t->Stores[0]->PixelAt(5, 3, 0)));
}

TEST(HostD3D11, MapRulesFollowUsageAndAccess) {
  TDevice dev;
  D3D11_BUFFER_DESC bd;
  bd.ByteWidth = 64;
  bd.Usage = D3D11_USAGE_DYNAMIC;
  bd.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  bd.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  TComPtr<ID3D11Buffer> b;
  ASSERT_EQ(S_OK, dev.Device->CreateBuffer(&bd, nullptr, b.ReleaseAndGetAddressOf()));
  D3D11_MAPPED_SUBRESOURCE m;
  // The buffer was created for CPU writing alone, so a read map is refused while a discarding
  // write map works.
  EXPECT_EQ(E_INVALIDARG, dev.Context->Map(b.Get(), 0, D3D11_MAP_READ, 0, &m));
  ASSERT_EQ(S_OK, dev.Context->Map(b.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m));
  D3D11_MAPPED_SUBRESOURCE again;
  EXPECT_EQ(E_INVALIDARG, dev.Context->Map(b.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &again));  // mapped twice
  std::memset(m.pData, 0xAB, 64);
  dev.Context->Unmap(b.Get(), 0);
  // Checks the buffer's own storage after Unmap; the last of the 64 bytes shows that the full
  // width was mapped.
  EXPECT_EQ(0xAB, b->Bytes[63]);

  TComPtr<ID3D11Texture2D> t = dev.Target(4, 4);
  // A default texture can't be mapped through Map at all, unlike through MapForUpdate. The staging
  // texture below has one level, so subresource 1 doesn't exist, and it doesn't accept a
  // discarding map.
  EXPECT_EQ(E_INVALIDARG, dev.Context->Map(t.Get(), 0, D3D11_MAP_READ, 0, &m));
  TComPtr<ID3D11Texture2D> s = dev.Staging(4, 4);
  EXPECT_EQ(E_INVALIDARG, dev.Context->Map(s.Get(), 1, D3D11_MAP_READ, 0, &m));
  EXPECT_EQ(E_INVALIDARG, dev.Context->Map(s.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m));

  struct TCase {
    UINT Width;
    UINT Bind;
    D3D11_USAGE Usage;
    UINT Cpu;
    // Constant buffers must be a multiple of 16 bytes and at most 65536, so 65552 fails as the
    // next multiple. The 6-byte index buffer succeeds because that rule doesn't apply to it.
    // Dynamic usage needs CPU write access, and default usage must not have it.
    HRESULT Expected;
  } buffers[] = {
      {0, D3D11_BIND_VERTEX_BUFFER, D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE, E_INVALIDARG},
      {24, D3D11_BIND_CONSTANT_BUFFER, D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE, E_INVALIDARG},  // not 16s
      {65552, D3D11_BIND_CONSTANT_BUFFER, D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE, E_INVALIDARG},
      {48, D3D11_BIND_VERTEX_BUFFER, D3D11_USAGE_DYNAMIC, 0, E_INVALIDARG},
      {48, D3D11_BIND_VERTEX_BUFFER, D3D11_USAGE_DEFAULT, D3D11_CPU_ACCESS_WRITE, E_INVALIDARG},
      {48, D3D11_BIND_VERTEX_BUFFER, D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE, S_OK},
      {6, D3D11_BIND_INDEX_BUFFER, D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE, S_OK},
  };
  for (const TCase& c : buffers) {
    D3D11_BUFFER_DESC d;
    d.ByteWidth = c.Width;
    d.BindFlags = c.Bind;
    d.Usage = c.Usage;
    d.CPUAccessFlags = c.Cpu;
    TComPtr<ID3D11Buffer> x;
    EXPECT_EQ(c.Expected, dev.Device->CreateBuffer(&d, nullptr, x.ReleaseAndGetAddressOf())) << c.Width;
  }
}

TEST(HostD3D11, TextureCreationChecksSizeFormatAndBinding) {
  TDevice dev;
  struct TCase {
    UINT W, H, Mips;
    DXGI_FORMAT Format;
    D3D11_USAGE Usage;
    UINT Bind, Cpu;
    HRESULT Expected;
  } cases[] = {
      {0, 4, 1, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, E_INVALIDARG},
      {16385, 4, 1, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, E_INVALIDARG},
      {4, 4, 4, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, E_INVALIDARG},
      {4, 4, 1, DXGI_FORMAT_R16_UINT, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, E_INVALIDARG},
      {4, 4, 1, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_READ,
       E_INVALIDARG},
      {4, 4, 1, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, E_INVALIDARG},
      {4, 4, 0, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, S_OK},
      {5, 3, 1, DXGI_FORMAT_R16G16B16A16_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, S_OK},
      {5, 3, 1, DXGI_FORMAT_R8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, S_OK},
      {5, 3, 1, DXGI_FORMAT_R16_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, S_OK},
      {5, 3, 1, DXGI_FORMAT_B5G6R5_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, S_OK},
  };
  for (const TCase& c : cases) {
    D3D11_TEXTURE2D_DESC d;
    d.Width = c.W;
    d.Height = c.H;
    d.MipLevels = c.Mips;
    d.Format = c.Format;
    d.Usage = c.Usage;
    d.BindFlags = c.Bind;
    d.CPUAccessFlags = c.Cpu;
    TComPtr<ID3D11Texture2D> t;
    EXPECT_EQ(c.Expected, dev.Device->CreateTexture2D(&d, nullptr, t.ReleaseAndGetAddressOf())) << c.W << "x" << c.H;
  }
  // A full chain of a 4 x 4 texture has three levels; a view needs the binding.
  D3D11_TEXTURE2D_DESC d;
  d.Width = d.Height = 4;
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  TComPtr<ID3D11Texture2D> t;
  ASSERT_EQ(S_OK, dev.Device->CreateTexture2D(&d, nullptr, t.ReleaseAndGetAddressOf()));
  // Overwrites the request with the texture's own description, which gives the number of levels
  // actually made.
  t->GetDesc(&d);
  EXPECT_EQ(3u, d.MipLevels);
  TComPtr<ID3D11RenderTargetView> v;
  // The texture is bound as a shader resource only, so it can't get a render target view.
  EXPECT_EQ(E_INVALIDARG, dev.Device->CreateRenderTargetView(t.Get(), nullptr, v.ReleaseAndGetAddressOf()));
  // The row pitch of 5 pixels of 8 bytes is one 64-byte block.
  TComPtr<ID3D11Texture2D> wide =
      dev.Texture(5, 3, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, DXGI_FORMAT_R16G16B16A16_UNORM);
  EXPECT_EQ(64u, wide->Stores[0]->RowPitch);
}

TEST(HostD3D11, VolumeUploadAndFormatsOfClears) {
  TDevice dev;
  D3D11_TEXTURE3D_DESC d;
  d.Width = 4;
  d.Height = 3;
  d.Depth = 2;
  d.MipLevels = 1;
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  TComPtr<ID3D11Texture3D> t;
  ASSERT_EQ(S_OK, dev.Device->CreateTexture3D(&d, nullptr, t.ReleaseAndGetAddressOf()));
  std::vector<uint32_t> src(4 * 3 * 2);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint32_t>(i + 1);
  D3D11_BOX box{0, 0, 0, 4, 3, 2};
  // The row pitch is 4 pixels of 4 bytes, 16, and the slice pitch is 3 such rows, 48. Pixel (3, 2,
  // 1) is source index 12 + 8 + 3 = 23 and holds 24; pixel (0, 1, 0) is index 4 and holds 5.
  dev.Context->UpdateSubresource(t.Get(), 0, &box, src.data(), 16, 48);
  const D3D11TexelStore& s = *t->Stores[0];
  EXPECT_EQ(24u, *reinterpret_cast<const uint32_t*>(s.PixelAt(3, 2, 1)));
  EXPECT_EQ(5u, *reinterpret_cast<const uint32_t*>(s.PixelAt(0, 1, 0)));

  struct TCase {
    DXGI_FORMAT Format;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {DXGI_FORMAT_B8G8R8A8_UNORM, {0, 128, 255, 64}},
      {DXGI_FORMAT_R8G8B8A8_UNORM, {255, 128, 0, 64}},
      {DXGI_FORMAT_R8_UNORM, {255}},
      {DXGI_FORMAT_R16_UNORM, {0xFF, 0xFF}},
      {DXGI_FORMAT_B5G6R5_UNORM, {0x00, 0xFC}},  // red 31, green 32 of 63, blue 0
      {DXGI_FORMAT_R16G16B16A16_UNORM, {0xFF, 0xFF, 0x80, 0x80, 0, 0, 0x40, 0x40}},
  };
  // Red, green, blue, alpha. At 16 bits, 128 / 255 scales to 128 * 257 = 0x8080 and 64 / 255 to
  // 0x4040. In 5-6-5, green is 128 / 255 * 63 = 31.6, rounded to 32, and with red at 31 the pixel
  // is 0xFC00, stored low byte first.
  const float c[4] = {1.0f, 128.0f / 255, 0, 64.0f / 255};
  for (const TCase& k : cases) {
    uint8_t p[16] = {};
    ASSERT_TRUE(D3D11PackColor(k.Format, c, p));
    EXPECT_EQ(k.Bytes, std::vector<uint8_t>(p, p + k.Bytes.size())) << k.Format;
  }
  uint8_t p[16];
  // Out-of-range input is clamped before it is scaled: -1 becomes 0 and 2 becomes 255. NaN has to
  // be caught too, since it compares false with everything, and it counts as 0.
  const float nan[4] = {std::numeric_limits<float>::quiet_NaN(), -1, 2, 0};
  ASSERT_TRUE(D3D11PackColor(DXGI_FORMAT_R8G8B8A8_UNORM, nan, p));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 255, 0}), std::vector<uint8_t>(p, p + 4));
}

TEST(HostD3D11, SwapChainResizeWaitsForOutsideReferences) {
  TDevice dev(64, 32);
  TComPtr<ID3D11Texture2D> buffer;
  ASSERT_EQ(S_OK,
            dev.Chain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(buffer.ReleaseAndGetAddressOf())));
  // The view holds a reference to the back buffer. Releasing the texture pointer alone is
  // therefore not enough, and the first resize is refused; it succeeds once the view is gone too.
  TComPtr<ID3D11RenderTargetView> view = dev.View(buffer.Get());
  buffer.Reset();
  EXPECT_EQ(DXGI_ERROR_INVALID_CALL, dev.Chain->ResizeBuffers(2, 128, 64, DXGI_FORMAT_R8G8B8A8_UNORM, 0));
  view.Reset();
  ASSERT_EQ(S_OK, dev.Chain->ResizeBuffers(2, 128, 64, DXGI_FORMAT_R8G8B8A8_UNORM, 0));
  ASSERT_EQ(S_OK,
            dev.Chain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(buffer.ReleaseAndGetAddressOf())));
  D3D11_TEXTURE2D_DESC d;
  buffer->GetDesc(&d);
  EXPECT_EQ(128u, d.Width);
  // Never drawn, never presented: the buffers hold no memory.
  EXPECT_EQ(0u, buffer->PixelBytes());
  // Two buffers have the indices 0 and 1, so 2 is out of range.
  EXPECT_EQ(DXGI_ERROR_INVALID_CALL,
            dev.Chain->GetBuffer(2, IID_ID3D11Texture2D, reinterpret_cast<void**>(buffer.ReleaseAndGetAddressOf())));
}

TEST(HostD3D11, PresentGoesToTheSinkOnlyWhenOneIsInstalled) {
  TDevice dev(8, 4, 77);
  // Without a sink the call still succeeds and is counted, which is why the count at the end is 2
  // although the sink ran once.
  EXPECT_EQ(S_OK, dev.Chain->Present(1, 0));
  D3D11PresentFrame seen;
  int calls = 0;
  SetD3D11PresentSink([&](const D3D11PresentFrame& f) {
    seen = f;
    ++calls;
  });
  EXPECT_EQ(S_OK, dev.Chain->Present(1, 0));
  // The sink refers to local variables of this test, so it has to be removed before they go out of
  // scope.
  SetD3D11PresentSink(nullptr);
  EXPECT_EQ(1, calls);
  EXPECT_EQ(77u, seen.Window);
  EXPECT_EQ(8u, seen.Width);
  EXPECT_EQ(2u, dev.Chain->PresentCount());
}

// Copies each vertex and then multiplies x by the first float of constant slot 0; the other
// components pass through unchanged.
void ScaleKernel(const D3D11VertexData* in, D3D11VertexData* out, UINT n, const D3D11KernelConstants& k) {
  float s[4];
  k.Vector4(0, 0, s);
  for (UINT i = 0; i < n; ++i) {
    out[i] = in[i];
    out[i].Position[0] = in[i].Position[0] * s[0];
  }
}
// A span has four floats per pixel in Out0, so Count * 4 values are written.
void WhiteKernel(const D3D11PixelSpan& span) {
  for (UINT i = 0; i < span.Count * 4; ++i) span.Out0[i] = 1;
}

TEST(HostD3D11, ShadersAreRegisteredKernelsFoundByTheirToken) {
  TDevice dev;
  // A kernel needs a name and a function for its stage. The three refused entries lack a name,
  // lack a function, or end in 3 where the accepted ones end in 1.
  ASSERT_TRUE(D3D11RegisterKernel({"test.scale", D3D11ShaderStage::Vertex, ScaleKernel, nullptr, 0, 1}));
  ASSERT_TRUE(D3D11RegisterKernel({"test.white", D3D11ShaderStage::Pixel, nullptr, WhiteKernel, 0, 1}));
  EXPECT_FALSE(D3D11RegisterKernel({"", D3D11ShaderStage::Pixel, nullptr, WhiteKernel, 0, 1}));
  EXPECT_FALSE(D3D11RegisterKernel({"test.none", D3D11ShaderStage::Pixel, nullptr, nullptr, 0, 1}));
  EXPECT_FALSE(D3D11RegisterKernel({"test.three", D3D11ShaderStage::Pixel, nullptr, WhiteKernel, 0, 3}));

  // The bytecode stands for a kernel by name, and the shader created from it points at the
  // registered function itself.
  const std::string vs = D3D11KernelBytecode("test.scale");
  const std::string ps = D3D11KernelBytecode("test.white");
  TComPtr<ID3D11VertexShader> v;
  ASSERT_EQ(S_OK, dev.Device->CreateVertexShader(vs.data(), vs.size(), nullptr, v.ReleaseAndGetAddressOf()));
  EXPECT_EQ(ScaleKernel, v->Kernel->Vertex);
  TComPtr<ID3D11PixelShader> p;
  // The stage is part of the match: a vertex kernel's token can't create a pixel shader. The DXBC
  // strings fail as well, because they lead to no registered kernel.
  EXPECT_EQ(E_INVALIDARG, dev.Device->CreatePixelShader(vs.data(), vs.size(), nullptr, p.ReleaseAndGetAddressOf()));
  EXPECT_EQ(S_OK, dev.Device->CreatePixelShader(ps.data(), ps.size(), nullptr, p.ReleaseAndGetAddressOf()));
  EXPECT_EQ(E_INVALIDARG, dev.Device->CreatePixelShader("DXBC", 4, nullptr, p.ReleaseAndGetAddressOf()));
  EXPECT_EQ(E_INVALIDARG, dev.Device->CreatePixelShader("DXBCnope", 8, nullptr, p.ReleaseAndGetAddressOf()));

  const D3D11_INPUT_ELEMENT_DESC ok[] = {{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, 0, 0}};
  const D3D11_INPUT_ELEMENT_DESC bad[] = {{"POSITION", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 0, 0, 0}};
  TComPtr<ID3D11InputLayout> layout;
  // A layout needs at least one element, a format that suits the semantic, and the bytecode of a
  // vertex kernel. Each failing call breaks one of these.
  EXPECT_EQ(E_INVALIDARG, dev.Device->CreateInputLayout(ok, 0, vs.data(), vs.size(), layout.ReleaseAndGetAddressOf()));
  EXPECT_EQ(E_INVALIDARG, dev.Device->CreateInputLayout(bad, 1, vs.data(), vs.size(), layout.ReleaseAndGetAddressOf()));
  EXPECT_EQ(E_INVALIDARG, dev.Device->CreateInputLayout(ok, 1, ps.data(), ps.size(), layout.ReleaseAndGetAddressOf()));
  ASSERT_EQ(S_OK, dev.Device->CreateInputLayout(ok, 1, vs.data(), vs.size(), layout.ReleaseAndGetAddressOf()));
  EXPECT_EQ("POSITION", layout->Elements[0].SemanticName);

  // Constants past a buffer's end read as zeros.
  const float scale[2] = {3, 9};
  D3D11KernelConstants k;
  // The slot holds 8 bytes, two floats, while Vector4 reads four. The first two come back as 3 and
  // 9 and the missing two as zeros, without a read beyond the array.
  k.Slots[0] = {reinterpret_cast<const uint8_t*>(scale), 8};
  float got[4];
  k.Vector4(0, 0, got);
  EXPECT_EQ(9.0f, got[1]);
  EXPECT_EQ(0.0f, got[2]);
  D3D11VertexData in{{2, 1, 0, 1}, {}, {}}, out{};
  // Runs the kernel through the shader object with the same constants: x is 2 * 3 = 6.
  v->Kernel->Vertex(&in, &out, 1, k);
  EXPECT_EQ(6.0f, out.Position[0]);
}

TEST(HostD3D11, DrawIndexedGoesToTheInstalledRasteriser) {
  TDevice dev;
  // Static, so the lambda below can reach it without capturing anything.
  static UINT seen = 0;
  dev.Context->DrawIndexed(3, 0, 0);
  // With no draw function installed the call has no visible output but is still counted.
  EXPECT_EQ(1u, dev.Context->DrawCount);
  SetD3D11DrawFunc([](ID3D11DeviceContext&, UINT count, UINT, INT) { seen = count; });
  dev.Context->DrawIndexed(6, 0, 0);
  SetD3D11DrawFunc(nullptr);
  EXPECT_EQ(6u, seen);
}

TEST(HostD3D11, FaultHookAnswersForTheNamedCall) {
  TDevice dev;
  SetD3D11FaultHook([](std::string_view call) { return call == "CreateRasterizerState" ? E_OUTOFMEMORY : S_OK; });
  D3D11_RASTERIZER_DESC r;
  TComPtr<ID3D11RasterizerState> s;
  EXPECT_EQ(E_OUTOFMEMORY, dev.Device->CreateRasterizerState(&r, s.ReleaseAndGetAddressOf()));
  // Made while the hook is active: the fault hits the named call and leaves other creations alone.
  // The helper itself checks for S_OK.
  TComPtr<ID3D11Texture2D> t = dev.Target(2, 2);
  SetD3D11FaultHook(nullptr);
  EXPECT_EQ(S_OK, dev.Device->CreateRasterizerState(&r, s.ReleaseAndGetAddressOf()));
  // 7 is not a value of the cull mode enumeration. With the hook gone, the error comes from the
  // check of the description.
  r.CullMode = static_cast<D3D11_CULL_MODE>(7);
  EXPECT_EQ(E_INVALIDARG, dev.Device->CreateRasterizerState(&r, s.ReleaseAndGetAddressOf()));
}

}  // namespace
