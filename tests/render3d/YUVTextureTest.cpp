// Video pictures held as plane textures: layouts, lock sizes, the edge
// padding that bilinear sampling reads, and freeing while a plane is locked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/log/tqLog.h"
#include "media/tqYUVPlanes.h"
#include "render3d/engine/DX11Wrapper.h"
#include "render3d/video/YUVImage.h"

namespace {

using namespace std::chrono_literals;

class YUVTexture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDX11Wrapper();
    Device = Get3DEngine()->CreateOffscreenDevice(64, 64);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    ASSERT_TRUE(Screen->IsReady());
  }
  void TearDown() override {
    Screen.reset();
    Device.reset();
  }
  static const D3D11TexelStore* Store(TYUVLockTexture* t) {
    auto* d = dynamic_cast<TDX11Texture*>(t->DeviceTexture.get());
    return d && d->Texture2D ? d->Texture2D->Stores[0] : nullptr;
  }
  static uint8_t At(TYUVLockTexture* t, int32_t x, int32_t y) {
    return *Store(t)->PixelAt(static_cast<UINT>(x), static_cast<UINT>(y), 0);
  }
  // Writes sample (x * 7 + y * 3) & 255 into the picture part of the plane.
  static void WritePattern(TSysBitmap* b, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) b->Row8(y)[x] = static_cast<uint8_t>((x * 7 + y * 3) & 255);
  }

  // Random bytes over the lock's picture part (the writer's share); the
  // padding is left to ReleasePlane or PadPlaneEdges.
  static void WriteRandom(TSysBitmap* b, int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    const int32_t bytes = w * b->BytesPerPixel();
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < bytes; ++x) b->Row8(y)[x] = static_cast<uint8_t>(rng());
  }
  // The picture size of a plane of the image (in the lock's pixels).
  static TSize PictureOf(const T3DYUV& image, int32_t plane) {
    const bool chroma = plane == YUVPlaneU || plane == YUVPlaneV;
    return TSize{chroma ? image.Width / 2 : image.Width, chroma ? image.Height / 2 : image.Height};
  }
  // The texels of the plane's level 0 over a rectangle at its top-left
  // corner (clipped to the level), byte for byte, row after row.
  static std::vector<uint8_t> Texels(TYUVLockTexture* t, int32_t w, int32_t h) {
    const D3D11TexelStore* s = Store(t);
    const UINT bpp = s->BytesPerPixel;
    const UINT cw = std::min<UINT>(s->Width, static_cast<UINT>(w)),
               ch = std::min<UINT>(s->Height, static_cast<UINT>(h));
    const D3D11_RECT u = s->Used();
    std::vector<uint8_t> v;
    for (UINT y = 0; y < ch; ++y)
      for (UINT x = 0; x < cw;) {
        const INT xi = static_cast<INT>(x), yi = static_cast<INT>(y);
        if (s->Data() && yi >= u.top && yi < u.bottom && xi >= u.left && xi < u.right) {
          // A run of texels in memory.
          const UINT end = std::min<UINT>(cw, static_cast<UINT>(u.right));
          const uint8_t* p = s->PixelAt(x, y, 0);
          v.insert(v.end(), p, p + static_cast<size_t>(end - x) * bpp);
          x = end;
        } else {
          const uint8_t* p = s->PixelAt(x, y, 0);
          v.insert(v.end(), p, p + bpp);
          ++x;
        }
      }
    return v;
  }

  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
};

TEST(YUVPadding, PaddedSizeIsTheNextPowerOfTwoButAtMostEightMore) {
  const struct {
    int32_t N, Padded;
  } cases[] = {{1920, 1928}, {1080, 1088}, {1024, 1024}, {1020, 1024}, {720, 728}, {1025, 1033}, {1, 1}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(c.Padded, PaddedPlaneSize(c.N)) << c.N;
}

TEST_F(YUVTexture, PlaneLayoutLocksPaddedPlanesAndRepeatsTheLastColumnAndRow) {
  auto image = MakeRef<T3DYUV>(Screen.get(), 1920, 1080, false, false);
  ASSERT_TRUE(image->YTexture && image->UTexture && image->VTexture);
  EXPECT_FALSE(image->RGBATexture || image->GreyTexture || image->IsRGBA || image->IsGrey);
  const struct {
    int32_t Plane, LockW, LockH, PicW, PicH;
  } planes[] = {{0, 1928, 1088, 1920, 1080}, {1, 964, 544, 960, 540}, {2, 964, 544, 960, 540}};
  for (const auto& p : planes) {
    TSysBitmap* b = image->GetPlane(p.Plane);
    ASSERT_TRUE(b) << p.Plane;
    EXPECT_EQ(p.LockW, b->Width);
    EXPECT_EQ(p.LockH, b->Height);
    EXPECT_EQ(1, image->LockCount);
    WritePattern(b, p.PicW, p.PicH);
    ASSERT_TRUE(image->ReleasePlane(p.Plane, b));
    EXPECT_EQ(0, image->LockCount);
    TYUVLockTexture* t = image->PlaneTexture(p.Plane);
    for (int32_t y : {0, 17, p.PicH - 1})
      for (int32_t x = p.PicW; x < p.LockW; ++x) ASSERT_EQ(At(t, p.PicW - 1, y), At(t, x, y)) << x << "," << y;
    for (int32_t y = p.PicH; y < p.LockH; ++y)
      for (int32_t x : {0, 5, p.PicW - 1}) ASSERT_EQ(At(t, x, p.PicH - 1), At(t, x, y)) << x << "," << y;
    // The corner past both holds the last picture sample too.
    for (int32_t y = p.PicH; y < p.LockH; ++y)
      for (int32_t x = p.PicW; x < p.LockW; ++x) ASSERT_EQ(At(t, p.PicW - 1, p.PicH - 1), At(t, x, y)) << x << "," << y;
  }
  image->Commit();
}

// The plane locks write the level in place; the buffered lock of the
// surface (a pool buffer, copied at the unlock) is the reference: both leave
// the same texels, frame after frame, padding included.
TEST_F(YUVTexture, InPlaceLocksLeaveTheTexelsOfBufferedLocks) {
  const struct {
    int32_t W, H;
    bool RGBA, Sixteen;
  } cases[] = {{1920, 1080, false, false}, {1921, 1081, false, false}, {17, 9, false, false},
               {64, 48, false, false},     {100, 16, false, true},     {40, 30, true, false}};
  for (const auto& c : cases) {
    auto inPlace = MakeRef<T3DYUV>(Screen.get(), c.W, c.H, c.RGBA, c.Sixteen);
    auto buffered = MakeRef<T3DYUV>(Screen.get(), c.W, c.H, c.RGBA, c.Sixteen);
    const std::vector<int32_t> planes = c.RGBA ? std::vector<int32_t>{YUVPlaneRGBA} : std::vector<int32_t>{0, 1, 2};
    for (uint32_t frame = 0; frame < 2; ++frame)
      for (int32_t plane : planes) {
        // 16-bit and RGBA planes are not padded: their writer fills the
        // whole lock (a buffer's bytes past the picture are undefined).
        const bool padded = !c.RGBA && !c.Sixteen;
        const TSize pic = padded ? PictureOf(*inPlace, plane) : inPlace->LockSize(plane);
        const uint32_t seed = frame * 10 + static_cast<uint32_t>(plane) + 1;
        TSysBitmap* a = inPlace->GetPlane(plane);
        ASSERT_TRUE(a) << c.W;
        // In place: the bitmap's rows are the level's.
        EXPECT_EQ(Store(inPlace->PlaneTexture(plane))->Data(), a->Row8(0)) << c.W << " plane " << plane;
        WriteRandom(a, pic.Width, pic.Height, seed);
        ASSERT_TRUE(inPlace->ReleasePlane(plane, a));

        const TSize lock = buffered->LockSize(plane);
        T3DSurface* surface = buffered->PlaneTexture(plane)->GetDeviceTexture()->GetSurface(0);
        TSysBitmap* b = surface->Lock(TRect{0, 0, lock.Width, lock.Height}, 0);
        ASSERT_TRUE(b) << c.W;
        EXPECT_NE(Store(buffered->PlaneTexture(plane))->Data(), b->Row8(0));
        WriteRandom(b, pic.Width, pic.Height, seed);
        buffered->PadPlaneEdges(plane, b);
        ASSERT_TRUE(surface->Unlock(b));

        // The lock and a margin around it, where either way could differ.
        const int32_t w = lock.Width + 16, h = lock.Height + 16;
        EXPECT_TRUE(Texels(inPlace->PlaneTexture(plane), w, h) == Texels(buffered->PlaneTexture(plane), w, h))
            << c.W << "x" << c.H << " plane " << plane << " frame " << frame;
      }
    EXPECT_EQ(0, inPlace->LockCount);
  }
}

// What an in-place lock hands out is the last picture; rows the writer
// leaves alone keep it, and the padding follows what the rows then hold.
TEST_F(YUVTexture, InPlaceLockShowsTheLastPictureAndAPartialWriteKeepsIt) {
  auto image = MakeRef<T3DYUV>(Screen.get(), 60, 40, false, false);
  TSysBitmap* b = image->GetPlane(0);
  ASSERT_TRUE(b);
  WritePattern(b, 60, 40);
  ASSERT_TRUE(image->ReleasePlane(0, b));
  b = image->GetPlane(0);
  ASSERT_TRUE(b);
  for (int32_t y : {0, 39})
    for (int32_t x : {0, 59}) EXPECT_EQ(static_cast<uint8_t>((x * 7 + y * 3) & 255), b->Row8(y)[x]) << x << "," << y;
  for (int32_t y = 0; y < 20; ++y) std::memset(b->Row8(y), 9, 60);
  ASSERT_TRUE(image->ReleasePlane(0, b));
  TYUVLockTexture* t = image->YTexture.get();
  EXPECT_EQ(9, At(t, 59, 19));
  EXPECT_EQ(9, At(t, 63, 19));  // padding of a written row
  EXPECT_EQ((59 * 7 + 30 * 3) & 255, At(t, 59, 30));
  EXPECT_EQ((59 * 7 + 39 * 3) & 255, At(t, 62, 45));  // the corner, from the kept last row
}

// The device texture is made again between lock and unlock: the pixels
// written into the old one are uploaded into the new one, as a buffered
// lock's would be.
TEST_F(YUVTexture, InPlaceLockSurvivesTheTextureBeingMadeAgain) {
  auto image = MakeRef<T3DYUV>(Screen.get(), 64, 48, false, false);
  TSysBitmap* b = image->GetPlane(0);
  ASSERT_TRUE(b);
  auto* device = dynamic_cast<TDX11Texture*>(image->YTexture->DeviceTexture.get());
  ASSERT_TRUE(device);
  const ID3D11Texture2D* before = device->Texture2D.Get();
  device->ReleaseResources();
  ASSERT_TRUE(device->CreateResources());
  ASSERT_NE(before, device->Texture2D.Get());
  WritePattern(b, 64, 48);  // into the old texture's memory, still alive
  EXPECT_TRUE(image->ReleasePlane(0, b));
  EXPECT_EQ(0, image->LockCount);
  for (int32_t y : {0, 21, 47})
    for (int32_t x : {0, 33, 63}) ASSERT_EQ((x * 7 + y * 3) & 255, At(image->YTexture.get(), x, y)) << x << "," << y;
  EXPECT_EQ(0u, device->Texture2D->MappedMask);
}

// Without memory for the level in place the lock is buffered, with the
// same result.
TEST_F(YUVTexture, AFailedMapInPlaceFallsBackToABuffer) {
  auto image = MakeRef<T3DYUV>(Screen.get(), 64, 48, false, false);
  SetD3D11FaultHook([](std::string_view call) { return call == "MapForUpdate" ? E_OUTOFMEMORY : S_OK; });
  TSysBitmap* b = image->GetPlane(0);
  SetD3D11FaultHook(nullptr);
  ASSERT_TRUE(b);
  const D3D11TexelStore* s = Store(image->YTexture.get());
  EXPECT_TRUE(s->Data() == nullptr || s->Data() != b->Row8(0));
  WritePattern(b, 64, 48);
  EXPECT_TRUE(image->ReleasePlane(0, b));
  EXPECT_EQ((5 * 7 + 40 * 3) & 255, At(image->YTexture.get(), 5, 40));
  EXPECT_EQ(0, image->LockCount);
}

TEST_F(YUVTexture, ChromaIsAllocatedAtHalfTheLumaAllocationAndLocksStayInside) {
  const struct {
    int32_t W, H, ChromaW, ChromaLockW;
  } cases[] = {{1921, 1080, 960, 964}, {1025, 1025, 512, 516}, {20, 20, 10, 14}, {1024, 1024, 512, 512}};
  for (const auto& c : cases) {
    auto image = MakeRef<T3DYUV>(Screen.get(), c.W, c.H, false, false);
    for (TYUVLockTexture* t : {image->UTexture.get(), image->VTexture.get()}) {
      EXPECT_EQ(c.ChromaW, t->Width) << c.W;
      EXPECT_EQ(image->YTexture->AllocWidth / 2, t->AllocWidth) << c.W;
      EXPECT_EQ(image->YTexture->AllocHeight / 2, t->AllocHeight) << c.W;
    }
    for (int32_t plane = 0; plane < 3; ++plane) {
      const TSize s = image->LockSize(plane);
      EXPECT_LE(s.Width, image->PlaneTexture(plane)->AllocWidth) << c.W;
      EXPECT_LE(s.Height, image->PlaneTexture(plane)->AllocHeight) << c.W;
    }
    EXPECT_EQ(c.ChromaLockW, image->LockSize(1).Width) << c.W;
  }
}

TEST_F(YUVTexture, SmallPicturesArePaddedIntoTheirMinimumAllocation) {
  // 16 x 16 sits in 32 x 32 textures (chroma 8 x 8 in 16 x 16): without
  // padding, sampling the last half texel would read texels never written.
  const struct {
    int32_t W, H, LockW, LockH;
  } cases[] = {{16, 16, 24, 24}, {20, 9, 28, 17}, {32, 32, 32, 32}, {1, 1, 9, 9}};
  for (const auto& c : cases) {
    auto image = MakeRef<T3DYUV>(Screen.get(), c.W, c.H, false, false);
    EXPECT_EQ(c.LockW, image->LockSize(0).Width) << c.W;
    EXPECT_EQ(c.LockH, image->LockSize(0).Height) << c.W;
    EXPECT_EQ(c.LockW / 2, image->LockSize(1).Width) << c.W;
  }
}

TEST_F(YUVTexture, OddWidthRepeatsTheLastChromaColumn) {
  auto image = MakeRef<T3DYUV>(Screen.get(), 1921, 64, false, false);
  TSysBitmap* b = image->GetPlane(1);
  ASSERT_TRUE(b);
  ASSERT_EQ(964, b->Width);
  WritePattern(b, 960, 32);
  ASSERT_TRUE(image->ReleasePlane(1, b));
  for (int32_t x = 960; x < 964; ++x) EXPECT_EQ(At(image->UTexture.get(), 959, 3), At(image->UTexture.get(), x, 3));
}

TEST_F(YUVTexture, NoPaddingWhereThereIsNoRoomOr16BitOrRGBA) {
  // Picture sides that are powers of two leave nothing to pad; 16-bit and
  // RGBA planes are never padded. The bytes past the picture keep what the
  // writer put there.
  const struct {
    int32_t W, H;
    bool RGBA, Sixteen;
    int32_t Plane;
  } cases[] = {{1024, 16, false, false, 0}, {100, 16, false, true, 0}, {100, 16, true, false, 4}};
  for (const auto& c : cases) {
    auto image = MakeRef<T3DYUV>(Screen.get(), c.W, c.H, c.RGBA, c.Sixteen);
    TSysBitmap* b = image->GetPlane(c.Plane);
    ASSERT_TRUE(b) << c.W;
    const int32_t bytes = b->Width * b->BytesPerPixel();
    for (int32_t y = 0; y < b->Height; ++y)
      for (int32_t x = 0; x < bytes; ++x) b->Row8(y)[x] = static_cast<uint8_t>(x < c.W ? 1 : 0x5A);
    std::vector<std::vector<uint8_t>> copy;
    for (int32_t y = 0; y < b->Height; ++y) copy.emplace_back(b->Row8(y), b->Row8(y) + bytes);
    image->PadPlaneEdges(c.Plane, b);
    for (int32_t y = 0; y < b->Height; ++y)
      ASSERT_EQ(0, std::memcmp(copy[static_cast<size_t>(y)].data(), b->Row8(y), static_cast<size_t>(bytes)))
          << c.W << " row " << y;
    EXPECT_TRUE(image->ReleasePlane(c.Plane, b));
  }
}

TEST_F(YUVTexture, RGBALayoutHasOnlyTheColourPlane) {
  auto image = MakeRef<T3DYUV>(Screen.get(), 40, 30, true, false);
  EXPECT_TRUE(image->IsRGBA);
  ASSERT_TRUE(image->RGBATexture);
  EXPECT_FALSE(image->YTexture || image->UTexture || image->VTexture || image->GreyTexture);
  for (int32_t plane : {0, 1, 2, 3}) EXPECT_EQ(nullptr, image->GetPlane(plane)) << plane;
  EXPECT_EQ(0, image->LockCount);
  TSysBitmap* b = image->GetPlane(4);
  ASSERT_TRUE(b);
  EXPECT_EQ(32, b->PixelFormat->BitsPerPixel);
  EXPECT_EQ(48, b->Width);                  // padded: min(64, 40 + 8)
  EXPECT_FALSE(image->ReleasePlane(0, b));  // not the plane it came from
  EXPECT_TRUE(image->ReleasePlane(4, b));
  EXPECT_FALSE(image->ReleasePlane(4, nullptr));
  EXPECT_EQ(0, image->LockCount);
}

TEST_F(YUVTexture, FreeingWaitsForALockedPlane) {
  TRefPtr<T3DYUV> image = MakeRef<T3DYUV>(Screen.get(), 64, 48, false, false);
  TSysBitmap* b = image->GetPlane(0);
  ASSERT_TRUE(b);
  T3DYUV* raw = image.get();  // alive while its cleanup waits
  auto freed = std::async(std::launch::async, [&image] { image.reset(); });
  EXPECT_EQ(std::future_status::timeout, freed.wait_for(50ms));
  EXPECT_TRUE(raw->ReleasePlane(0, b));
  EXPECT_EQ(std::future_status::ready, freed.wait_for(5s));
}

// A writer that raises between taking the planes and handing them back
// still hands them back: the holder does it on the way out.
TEST_F(YUVTexture, PlanesHeldByAHolderGoBackWhenTheWriterRaises) {
  for (const bool rgba : {false, true}) {
    auto image = MakeRef<T3DYUV>(Screen.get(), 64, 48, rgba, false);
    try {
      TImagePlanesHold hold(image.get());
      ASSERT_TRUE(hold.Locked());
      EXPECT_EQ(rgba ? 1 : 3, image->LockCount);
      throw std::runtime_error("the decoder failed half way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(0, image->LockCount) << rgba;
    try {
      TImagePlaneHold hold(image.get(), rgba ? YUVPlaneRGBA : YUVPlaneY);
      ASSERT_TRUE(hold.get());
      throw std::runtime_error("the picture could not be drawn");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(0, image->LockCount) << rgba;
  }
}

// A plane that never comes back must not hang the release: it is waited for
// a bounded time, logged, and the picture goes. Run in a child process that
// an alarm ends, so a wait without bound fails here instead of hanging.
TEST_F(YUVTexture, FreeingGivesUpOnAPlaneNeverHandedBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(10);
        T3DYUV::PlaneReturnTimeoutMs = 100;
        std::vector<String> messages;
        SetDebugOutputSink([&](const String& s) { messages.push_back(s); });
        TRefPtr<T3DYUV> image = MakeRef<T3DYUV>(Screen.get(), 64, 48, false, false);
        if (!image->GetPlane(1)) std::_Exit(2);
        const auto start = std::chrono::steady_clock::now();
        image.reset();
        SetDebugOutputSink(nullptr);
        if (std::chrono::steady_clock::now() - start > 5s) std::_Exit(3);
        const bool logged = std::any_of(messages.begin(), messages.end(), [](const String& m) {
          return m.find(u"not handed back") != String::npos;
        });
        std::_Exit(logged ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(YUVTexture, AFailedUnlockStillBalancesTheLock) {
  TRefPtr<T3DYUV> image = MakeRef<T3DYUV>(Screen.get(), 64, 48, false, false);
  TSysBitmap* b = image->GetPlane(0);
  ASSERT_TRUE(b);
  // The device objects go between lock and unlock.
  dynamic_cast<TDX11Texture*>(image->YTexture->DeviceTexture.get())->ReleaseResources();
  image->YTexture->ReleaseDeviceObjects();
  EXPECT_FALSE(image->ReleasePlane(0, b));
  EXPECT_EQ(0, image->LockCount);
  auto freed = std::async(std::launch::async, [&image] { image.reset(); });
  EXPECT_EQ(std::future_status::ready, freed.wait_for(5s));
}

TEST_F(YUVTexture, EmptyOrNegativeSizesGiveNoPlanes) {
  for (const TSize& size : {TSize{0, 0}, TSize{-5, 10}, TSize{10, -1}}) {
    auto image = MakeRef<T3DYUV>(Screen.get(), size.Width, size.Height, false, false);
    for (int32_t plane : {0, 1, 2}) EXPECT_EQ(nullptr, image->GetPlane(plane)) << size.Width << "x" << size.Height;
    EXPECT_EQ(0, image->LockCount);
    image->Commit();
  }
}

TEST_F(YUVTexture, LockingWithoutADeviceGivesNil) {
  auto image = MakeRef<T3DYUV>(Screen.get(), 64, 48, false, false);
  Screen->DeviceLost();
  EXPECT_EQ(nullptr, image->GetPlane(0));
  EXPECT_EQ(0, image->LockCount);
  image->Commit();  // nothing to prepare, and no crash
}

}  // namespace

// The decoder's copy writes the padding with the rows (large planes past the
// cache) and tells the image: the textures then hold the texels of a plain
// copy that the release pads, frame after frame, also for odd and small
// pictures.
TEST_F(YUVTexture, RowsCopiedWithTheirPaddingLeaveTheTexelsOfTheReleasesPadding) {
  const TSize sizes[] = {{1920, 1080}, {1921, 1081}, {1930, 1090}, {853, 479}, {17, 9}};
  for (const TSize& size : sizes) {
    auto fused = MakeRef<T3DYUV>(Screen.get(), size.Width, size.Height, false, false);
    auto apart = MakeRef<T3DYUV>(Screen.get(), size.Width, size.Height, false, false);
    for (uint32_t frame = 0; frame < 2; ++frame) {
      // Source planes as a decoder gives them: the rounded-up chroma half,
      // rows further apart than the picture is wide.
      std::vector<uint8_t> src[3];
      int32_t w[3], h[3], stride[3];
      for (int32_t p = 0; p < 3; ++p) {
        w[p] = p ? (size.Width + 1) / 2 : size.Width;
        h[p] = p ? (size.Height + 1) / 2 : size.Height;
        stride[p] = (w[p] + 63) / 64 * 64 + 32;
        src[p].resize(static_cast<size_t>(stride[p]) * static_cast<size_t>(h[p]));
        std::mt19937 rng(frame * 10 + static_cast<uint32_t>(p) + 1);
        for (uint8_t& v : src[p]) v = static_cast<uint8_t>(rng());
      }
      TImagePlanesHold hold(fused.get());
      ASSERT_TRUE(hold.Locked());
      for (int32_t p = 0; p < 3; ++p) CopyPlaneRows(hold.Planes, p, src[p].data(), stride[p], w[p], h[p]);
      ASSERT_TRUE(hold.Unlock());
      for (int32_t p = 0; p < 3; ++p) {
        TSysBitmap* b = apart->GetPlane(p);
        ASSERT_TRUE(b);
        const int32_t n = std::min(w[p], b->Width);
        for (int32_t y = 0; y < std::min(h[p], b->Height); ++y)
          std::memcpy(b->Row8(y), src[p].data() + static_cast<size_t>(y) * stride[p], static_cast<size_t>(n));
        ASSERT_TRUE(apart->ReleasePlane(p, b));
        const TSize lock = apart->LockSize(p);
        EXPECT_TRUE(Texels(fused->PlaneTexture(p), lock.Width + 16, lock.Height + 16) ==
                    Texels(apart->PlaneTexture(p), lock.Width + 16, lock.Height + 16))
            << size.Width << "x" << size.Height << " plane " << p << " frame " << frame;
      }
    }
    EXPECT_EQ(0, fused->LockCount);
  }
}

// A writer's word that it wrote the padding holds for the lock it was given
// in: the release keeps the writer's bytes, and the next lock, written
// without the word, is padded again. The word without a lock is ignored.
TEST_F(YUVTexture, PaddingWrittenByTheWriterIsKeptForThatLockOnly) {
  auto image = MakeRef<T3DYUV>(Screen.get(), 40, 20, false, false);
  TYUVLockTexture* t = image->PlaneTexture(0);
  auto fill = [](TSysBitmap* b, uint8_t pad) {
    for (int32_t y = 0; y < b->Height; ++y)
      for (int32_t x = 0; x < b->Width; ++x) b->Row8(y)[x] = x < 40 && y < 20 ? static_cast<uint8_t>(x + y) : pad;
  };
  TSysBitmap* b = image->GetPlane(0);
  ASSERT_TRUE(b);
  EXPECT_EQ((TSize{40, 20}), image->PlanePicture(0, b));
  fill(b, 0x5A);
  image->PlaneEdgesWritten(0);
  ASSERT_TRUE(image->ReleasePlane(0, b));
  EXPECT_EQ(0x5A, At(t, 40, 3));
  EXPECT_EQ(0x5A, At(t, 2, 20));

  image->PlaneEdgesWritten(0);
  b = image->GetPlane(0);
  ASSERT_TRUE(b);
  fill(b, 0x5A);
  ASSERT_TRUE(image->ReleasePlane(0, b));
  EXPECT_EQ(At(t, 39, 3), At(t, 40, 3));
  EXPECT_EQ(At(t, 2, 19), At(t, 2, 20));
  // 16-bit planes and the colour planes have no picture to repeat from.
  auto sixteen = MakeRef<T3DYUV>(Screen.get(), 40, 20, false, true);
  TSysBitmap* s = sixteen->GetPlane(0);
  ASSERT_TRUE(s);
  EXPECT_EQ(TSize{}, sixteen->PlanePicture(0, s));
  EXPECT_TRUE(sixteen->ReleasePlane(0, s));
}
