// A drawer on an off-screen CPU device, items whose values and drawing come
// from the test, a tiled-texture source, small lookup cubes, and checks
// that a pass left the screen and the pools as it found them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"
#include "render3d/draw/DrawManager3D3.h"
#include "render3d/engine/DX11Wrapper.h"

namespace drawfx {

inline const T3DPoint UnitX{1, 0, 0}, UnitY{0, 1, 0};

inline TRefPtr<TSysBitmap> NewBitmap(int32_t w, int32_t h, const std::function<uint32_t(int32_t, int32_t)>& f) {
  InitSysPixelFormat();
  auto b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, PixelFormatByName(u"A8R8G8B8")));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->Row32(y)[x] = f(x, y);
  return b;
}

class TFxTextureSource : public ITextureSource {
 public:
  explicit TFxTextureSource(T3DScreen* screen) : Manager(MakeRef<TTextureManager6>(screen)) {}
  TRefPtr<TTextureManager6> Manager;
  struct Entry {
    TImage* Image;
    TTexKey Key;
    TRefPtr<TMultiTexture6> Texture;
  };
  std::vector<Entry> Entries;
  TMultiTexture6* GetTexture(TImage* image, const TTexKey& key) override {
    for (auto& e : Entries)
      if (e.Image == image && e.Key == key) return e.Texture.get();
    TSysBitmap* b = image->GetSysBitmap(true, true, false);
    if (!b) return nullptr;
    auto t = MakeRef<TMultiTexture6>(Manager.get());
    t->SetSource(b, false, TRect{0, 0, image->Width(), image->Height()}, key.Columns, key.Rows, key.Premultiplied,
                 key.Grid);
    Entries.push_back({image, key, t});
    return t.get();
  }

 protected:
  void Cleanup() override {
    Entries.clear();
    Manager.reset();
    ITextureSource::Cleanup();
  }
};

// An item whose values and drawing come from the test.
class TFxItem : public TDrawItem {
 public:
  float Blur = 0, Opacity = 100;
  bool Nested = false, Grading = false, TargetScale = false;
  int32_t BlurMode = 1;
  TColorGradeParams Grade;
  std::function<void(T3DDrawer*)> OnDraw;
  std::function<void(double, double)> OnPrepare;
  int Draws = 0;
  float GetBlur() override { return Blur; }
  float GetOpacity() override { return Opacity; }
  bool HasNestedOpacity() override { return Nested; }
  bool HasColorGrading() override { return Grading; }
  bool UsesTargetScale() override { return TargetScale; }
  int32_t GetBlurMode() override { return BlurMode; }
  void GetColorGrading(TColorGradeParams& p, T3DDrawer*) override { p = Grade; }
  void Draw(T3DDrawer* d) override {
    ++Draws;
    if (OnDraw) OnDraw(d);
  }
  void PrepareDraw(T3DDrawer*, double a, double b) override {
    if (OnPrepare) OnPrepare(a, b);
  }
};

// An item that fills a rectangle with one colour (ARGB, straight alpha).
inline TRefPtr<TFxItem> BoxItem(uint32_t colour, const TFloatRect& r) {
  auto item = MakeRef<TFxItem>();
  item->OnDraw = [colour, r](T3DDrawer* d) {
    TBoxParams p;
    p.Color1 = colour;
    p.Width = r.Right - r.Left;
    p.Height = r.Bottom - r.Top;
    d->DrawBox(T3DPoint{r.Left, r.Top, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p);
  };
  return item;
}

// A lookup cube of n entries per side as a volume texture: red along x,
// green along y, blue along the slices; `map` turns the identity colour
// (0..255 per channel) into the cube's entry.
class TFxCube : public TCustomTexture {
 public:
  TFxCube(T3DScreen* screen, int32_t n, std::function<uint32_t(uint32_t)> map)
      : TCustomTexture(screen), N(n), Map(std::move(map)) {
    Width = Height = n;
    Format = tkVolume;
  }
  int32_t N;
  std::function<uint32_t(uint32_t)> Map;
  T3DTexture* GetDeviceTexture() override {
    if (!DeviceTexture && Screen && Screen->IsReady()) {
      DeviceTexture = Screen->Renderer->CreateVolumeTexture(N, N, N);
      auto* v = DeviceTexture ? dynamic_cast<TVolumeSurface*>(DeviceTexture->GetSurface(0)) : nullptr;
      TSysBitmap* b = v ? v->LockBox(0, T3DBox{0, 0, 0, N, N, N}) : nullptr;
      if (!b) return DeviceTexture.get();
      auto level = [this](int32_t i) { return static_cast<uint32_t>((i * 255 + (N - 1) / 2) / (N - 1)); };
      for (int32_t z = 0; z < N; ++z)
        for (int32_t y = 0; y < N; ++y)
          for (int32_t x = 0; x < N; ++x)
            b->Row32(y + z * N)[x] = Map(0xFF000000u | (level(x) << 16) | (level(y) << 8) | level(z));
      v->UnlockBox(0, b);
    }
    return DeviceTexture.get();
  }
  void FillBits(TSysBitmap*) override {}
};

inline uint32_t Identity(uint32_t c) { return c; }
inline uint32_t Invert(uint32_t c) { return (c & 0xFF000000u) | (~c & 0xFFFFFFu); }

// A curve texture of 256 entries (16 rows alike), filled from `map`.
class TFxCurves : public TCustomTexture {
 public:
  TFxCurves(T3DScreen* screen, std::function<uint32_t(uint32_t)> map) : TCustomTexture(screen), Map(std::move(map)) {
    SetSize(TSize{256, 16});
  }
  std::function<uint32_t(uint32_t)> Map;
  void FillBits(TSysBitmap* b) override {
    for (int32_t y = 0; y < b->Height; ++y)
      for (int32_t x = 0; x < b->Width; ++x) {
        const auto v = static_cast<uint32_t>(x);
        b->Row32(y)[x] = Map(0xFF000000u | (v << 16) | (v << 8) | v);
      }
  }
};

inline int Channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// ARGB near another within a tolerance per channel.
inline ::testing::AssertionResult Near(uint32_t want, uint32_t got, int tolerance = 1) {
  for (int s = 0; s < 32; s += 8)
    if (std::abs(Channel(want, s) - Channel(got, s)) > tolerance) {
      char text[64];
      std::snprintf(text, sizeof text, "want %08X got %08X", want, got);
      return ::testing::AssertionFailure() << text;
    }
  return ::testing::AssertionSuccess();
}

// An off-screen 320 x 240 device and 3D screen with a drawer of type TDrawer
// on them, its textures from the fixture's texture source.
template <class TDrawer>
class TOffscreenDrawerTest : public ::testing::Test {
 protected:
  void SetUpScreen(int32_t w, int32_t h) {
    InitDX11Wrapper();
    W = w, H = h;
    Device = Get3DEngine()->CreateOffscreenDevice(w, h);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    ASSERT_TRUE(Screen->IsReady());
    TextureSourceFactory = [](T3DScreen* s) -> TRefPtr<ITextureSource> { return MakeRef<TFxTextureSource>(s); };
    D = MakeRef<TDrawer>(Screen.get());
    TextureSourceFactory = nullptr;
    D->PrepareResources();
    D->Offscreen = true;
  }
  void SetUp() override { SetUpScreen(320, 240); }
  void TearDown() override {
    D.reset();
    Screen.reset();
    Device.reset();
    BlurFilterFactory = nullptr;
    DirectionBlurFilterFactory = nullptr;
    NormalMapEnlargeFilterFactory = nullptr;
  }
  T3DViewParams ScreenView() const {
    T3DViewParams v;
    Screen->GetView(v);
    return v;
  }
  // Draws inside a frame with the screen's view (cleared first) and reads
  // the frame back; the passes inside must leave everything as they found
  // it.
  TRefPtr<TSysBitmap> Frame(const std::function<void(T3DDrawer*)>& draw, uint32_t clear = 0) {
    auto item = MakeRef<TFxItem>();
    item->OnDraw = [&](T3DDrawer* d) {
      Screen->Clear(clear, true);
      const size_t targets = Screen->TargetStack.size();
      T3DViewParams before;
      Screen->GetView(before);
      draw(d);
      ExpectBalanced(targets, before);
    };
    EXPECT_TRUE(D->Draw(item.get(), ScreenView()));
    auto out = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(W, H, PixelFormatByName(u"A8R8G8B8")));
    EXPECT_TRUE(D->ReadPixels(out.get()));
    return out;
  }
  void ExpectBalanced(size_t targets, const T3DViewParams& view) {
    EXPECT_EQ(targets, Screen->TargetStack.size());
    T3DViewParams now;
    Screen->GetView(now);
    EXPECT_EQ(view.Viewport, now.Viewport);
    EXPECT_FLOAT_EQ(view.ViewSize.X, now.ViewSize.X);
    EXPECT_FLOAT_EQ(view.Center.X, now.Center.X);
    EXPECT_TRUE(D->ShaderStack.empty());
    EXPECT_TRUE(D->MainPool->Lent.empty());
    EXPECT_TRUE(D->MotionPool->Lent.empty());
  }
  int32_t W = 0, H = 0;
  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
  TRefPtr<TDrawer> D;
};

using FxDrawer = TOffscreenDrawerTest<T3DDrawer>;

}  // namespace drawfx
