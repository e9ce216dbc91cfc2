// The CPU device's row path for the video kernels gives the bytes of the
// span-by-span path: every kernel it takes, graded or not, opaque or blended
// over what is there, at odd sizes, scales, mirrored, sheared and clipped at
// the target's edges; and the plain code (vector level 0) agrees as well.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/d3d11/HostD3D11Raster.h"
#include "host/d3d11/HostD3D11VideoFast.h"
#include "media/tqYUVPlanes.h"
#include "render3d/engine/DX11Wrapper.h"
#include "render3d/video/tqVideoFrameUtils.h"

namespace {

// Pseudo-random but fixed plane samples, different per frame and plane.
uint8_t Noise(int32_t n, int32_t p, int32_t x, int32_t y) {
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(p + 3 * n) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // Mostly inside the video range, some samples outside it.
  return static_cast<uint8_t>(8 + h % 240);
}

class TNoiseSource : public TFrameSource {
 public:
  TNoiseSource(int32_t w, int32_t h) {
    Params.Width = w;
    Params.Height = h;
    Params.FrameRate = 25;
    Params.FrameCount = 2;
  }
  int32_t Current = 0;
  bool DecodeFrame(int32_t index) override {
    Current = index;
    return index >= 0 && index < Params.FrameCount;
  }
  bool GetYUVImage(TYUVImage* image) override {
    TYUVPlanes planes;
    if (!LockImagePlanes(image, planes)) return false;
    const int32_t w = Params.Width, h = Params.Height;
    for (int32_t p = 0; p < 3 && p < planes.PlaneCount; ++p) {
      TSysBitmap* b = planes.Planes[p];
      const int32_t pw = p ? w / 2 : w, ph = p ? h / 2 : h;
      for (int32_t y = 0; y < std::min(ph, b->Height); ++y)
        for (int32_t x = 0; x < std::min(pw, b->Width); ++x) b->Row8(y)[x] = Noise(Current, p, x, y);
    }
    const bool ok = UnlockImagePlanes(image, planes);
    if (ok) image->Commit();
    return ok;
  }
  bool GetBitmap(TSysBitmap*) override { return false; }
};

// A colour cube of n entries per side from a function of the entry's
// coordinates.
class TCube : public TCustomTexture {
 public:
  TCube(T3DScreen* screen, int32_t n, std::function<uint32_t(int, int, int)> f)
      : TCustomTexture(screen), N(n), Entry(std::move(f)) {
    SetSize(TSize{n, n * n});
  }
  int32_t N;
  std::function<uint32_t(int, int, int)> Entry;
  T3DTexture* GetDeviceTexture() override {
    if (!DeviceTexture && Screen && Screen->IsReady()) {
      DeviceTexture = Screen->Renderer->CreateVolumeTexture(N, N, N);
      auto* v = DeviceTexture ? dynamic_cast<TVolumeSurface*>(DeviceTexture->GetSurface(0)) : nullptr;
      if (!v) return nullptr;
      T3DBox box;
      box.Right = box.Bottom = box.Back = N;
      TSysBitmap* b = v->LockBox(0, box);
      if (!b) return nullptr;
      for (int z = 0; z < N; ++z)
        for (int g = 0; g < N; ++g)
          for (int r = 0; r < N; ++r) b->Row32(g + z * N)[r] = Entry(r, g, z);
      v->UnlockBox(0, b);
    }
    return DeviceTexture.get();
  }
  void FillBits(TSysBitmap*) override {}
};

enum class TKernel { Plain, Even, Odd, Blend };
const char* KernelName(TKernel k) {
  switch (k) {
    case TKernel::Plain:
      return "plain";
    case TKernel::Even:
      return "field 1";
    case TKernel::Odd:
      return "field 2";
    default:
      return "blend";
  }
}

struct TGeometry {
  const char* Name;
  int32_t W, H;           // the frame
  int32_t TW, TH;         // the target
  T3DPoint Origin, AxisX, AxisY;
  bool RowPath;           // the row path takes (some of) it
};

const TGeometry Geometries[] = {
    {"1:1", 64, 48, 64, 48, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, true},
    {"odd size, offset", 33, 17, 64, 48, {3, 2, 0}, {1, 0, 0}, {0, 1, 0}, true},
    {"2^k + 1 wide", 1025, 9, 1040, 12, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, true},
    {"up 1.5, fractional origin", 40, 30, 64, 48, {1.25f, 0.5f, 0}, {1.5f, 0, 0}, {0, 1.5f, 0}, true},
    {"down 0.5", 80, 60, 48, 40, {0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}, true},
    {"down 0.3", 150, 100, 48, 32, {0.5f, 0, 0}, {0.3f, 0, 0}, {0, 0.3f, 0}, true},
    {"2 x 0.75", 30, 40, 64, 32, {0, 1, 0}, {2, 0, 0}, {0, 0.75f, 0}, true},
    {"clipped left and top", 64, 48, 48, 40, {-10.5f, -7, 0}, {1, 0, 0}, {0, 1, 0}, true},
    {"clipped right and bottom", 64, 48, 48, 40, {30, 20.25f, 0}, {1, 0, 0}, {0, 1, 0}, true},
    {"mirrored", 40, 24, 48, 32, {44, 2, 0}, {-1, 0, 0}, {0, 1, 0}, true},
    {"sheared", 40, 24, 64, 32, {2, 1, 0}, {1, 0, 0}, {0.4f, 1, 0}, true},
    {"turned", 40, 24, 64, 64, {20, 2, 0}, {0.8f, 0.6f, 0}, {-0.6f, 0.8f, 0}, false},
    {"large, parallel bands", 320, 180, 256, 160, {-3, -2, 0}, {0.85f, 0, 0}, {0, 0.9f, 0}, true},
};

class VideoFastRows : public ::testing::Test {
 protected:
  void Open(int32_t w, int32_t h) {
    Close();
    InitDX11Wrapper();
    Device = Get3DEngine()->CreateOffscreenDevice(w, h);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    ASSERT_TRUE(Screen->IsReady());
    Screen->BeginDraw();
    Factory = MakeRef<TVideoFrameFactory3D>(Screen.get(), true);
    TargetW = w, TargetH = h;
  }
  void Close() {
    Factory.reset();
    if (Screen && Screen->DrawNesting > 0) Screen->EndDraw(false);
    Screen.reset();
    Device.reset();
  }
  void TearDown() override {
    Close();
    SetD3D11VideoRowPath(true);
    SetD3D11VideoRowWide(true);
    SetD3D11RasterSimdLimit(2);
  }
  TRefPtr<TVideoFrame3D> Frame(TNoiseSource* source, int32_t index) {
    TRefPtr<TVideoFrame> f = Factory->CreateFrame(source);
    auto* f3 = static_cast<TVideoFrame3D*>(f.get());
    TFrameInfo info;
    EXPECT_TRUE(source->ReadFrame(index, info));
    EXPECT_TRUE(f3->ReadImage(source));
    return TRefPtr<TVideoFrame3D>::Share(f3);
  }
  std::vector<uint8_t> Target() {
    auto* r = dynamic_cast<TDX11Renderer*>(Screen->Renderer.get());
    auto* s = dynamic_cast<TDX11Surface*>(r->CurrentTarget);
    const D3D11TexelStore& st = *s->Texture->Texture2D->Stores[0];
    std::vector<uint8_t> bytes(static_cast<size_t>(TargetW) * TargetH * 4);
    for (int32_t y = 0; y < TargetH; ++y)
      for (int32_t x = 0; x < TargetW; ++x)
        std::memcpy(&bytes[(static_cast<size_t>(y) * TargetW + x) * 4],
                    st.PixelAt(static_cast<UINT>(x), static_cast<UINT>(y), 0), 4);
    return bytes;
  }
  // Where two pictures differ first, or "" when they are the same.
  std::string Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) {
        const size_t px = i / 4;
        return "pixel (" + std::to_string(px % TargetW) + ", " + std::to_string(px / TargetW) + ") channel " +
               std::to_string(i % 4) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
      }
    return "";
  }

  int32_t TargetW = 0, TargetH = 0;
  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
  TRefPtr<TVideoFrameFactory3D> Factory;
};

TEST_F(VideoFastRows, GiveTheBytesOfTheSpanPathForEveryKernelAndGeometry) {
  const bool vector = D3D11RasterSimdLevel() >= 2;
  const bool wide = D3D11VideoRowWideUsable();
  for (const TGeometry& g : Geometries) {
    Open(g.TW, g.TH);
    auto source = MakeRef<TNoiseSource>(g.W, g.H);
    auto a = Frame(source.get(), 0), b = Frame(source.get(), 1);
    // Lookups of an uneven size with a colour twist, so that every corner
    // weight shows.
    auto twist = MakeRef<TCube>(Screen.get(), 17, [](int r, int gr, int bl) {
      auto c = [](int v) { return static_cast<uint32_t>(std::min(255, v * 255 / 16)); };
      return 0xFF000000u | c(16 - gr) << 16 | c((r + bl) / 2) << 8 | c(r);
    });
    auto warm = MakeRef<TCube>(Screen.get(), 17, [](int r, int gr, int bl) {
      auto c = [](int v) { return static_cast<uint32_t>(std::min(255, v * 15)); };
      return 0xFF000000u | c(r + 1) << 16 | c(gr) << 8 | c(bl / 2);
    });
    for (TKernel k : {TKernel::Plain, TKernel::Even, TKernel::Odd, TKernel::Blend})
      for (bool graded : {false, true})
        for (float opacity : {100.0f, 50.0f}) {
          TVideoDrawParams p;
          p.Opacity = opacity;
          p.SourceRect = TFloatRect{0, 0, static_cast<float>(g.W), static_cast<float>(g.H)};
          p.FieldMode = k == TKernel::Even ? 1 : k == TKernel::Odd ? 2 : 0;
          p.BlendFactor = 0.3;
          p.ColorStandard = graded ? 1 : 0;
          if (graded) {
            p.Grading.Kind = 1;
            p.Grading.Amount = 0.35f;
            p.Grading.Texture1 = twist.get();
            p.Grading.Texture2 = warm.get();
          }
          auto draw = [&] {
            Screen->Clear(0xFF336699u, false);
            // Half opacity blends over a drawn picture, not only over the
            // clear colour.
            if (opacity < 100) {
              TVideoDrawParams under;
              under.SourceRect = TFloatRect{0, 0, static_cast<float>(g.W) / 2, static_cast<float>(g.H)};
              DrawVideoFrame(b.get(), nullptr, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0},
                             T3DPoint{0, 1, 0}, under);
            }
            ResetD3D11VideoRowPixels();
            DrawVideoFrame(a.get(), k == TKernel::Blend ? b.get() : nullptr, g.Origin, TFloatPoint{0, 0}, g.AxisX,
                           g.AxisY, p);
            return Target();
          };
          const std::string what = std::string(g.Name) + ", " + KernelName(k) + (graded ? ", graded" : "") +
                                   ", opacity " + std::to_string(static_cast<int>(opacity));
          const std::vector<uint8_t> rows = draw();
          if (vector) {
            if (g.RowPath)
              EXPECT_GT(GetD3D11VideoRowPixels(), 0) << what;
            else
              EXPECT_EQ(0, GetD3D11VideoRowPixels()) << what;
          }
          // Sixteen pixels at a time (the plain kernel ungraded, on
          // processors with AVX-512, where the columns are shared by the
          // rows: u does not change down a column) against eight.
          if (vector && wide) {
            const bool sixteen = g.RowPath && g.AxisY.X == 0 && k == TKernel::Plain && !graded;
            if (sixteen)
              EXPECT_GT(GetD3D11VideoRowWidePixels(), 0) << what;
            else
              EXPECT_EQ(0, GetD3D11VideoRowWidePixels()) << what;
            SetD3D11VideoRowWide(false);
            const std::vector<uint8_t> eight = draw();
            EXPECT_EQ(0, GetD3D11VideoRowWidePixels()) << what;
            SetD3D11VideoRowWide(true);
            EXPECT_EQ("", Difference(rows, eight)) << what << ": sixteen pixels at a time vs eight";
          }
          SetD3D11VideoRowPath(false);
          const std::vector<uint8_t> spans = draw();
          EXPECT_EQ(0, GetD3D11VideoRowPixels());
          SetD3D11VideoRowPath(true);
          EXPECT_EQ("", Difference(rows, spans)) << what << ": row path vs span path";
          // The SSE2 spans and the plain code (no row path below AVX2) as
          // well.
          for (int level : {1, 0}) {
            SetD3D11RasterSimdLimit(level);
            const std::vector<uint8_t> lower = draw();
            EXPECT_EQ(0, GetD3D11VideoRowPixels());
            SetD3D11RasterSimdLimit(2);
            EXPECT_EQ("", Difference(rows, lower)) << what << ": row path vs vector level " << level;
          }
        }
  }
}

// The frame the encoder draws most: 1920 x 1080 drawn 1:1 onto a target of
// its size (planes allocated wider and taller than the picture), through
// every path: sixteen pixels at a time, eight, and span by span.
TEST_F(VideoFastRows, FullHDFrameOneToOneGivesTheSameBytesOnEveryPath) {
  Open(1920, 1080);
  auto source = MakeRef<TNoiseSource>(1920, 1080);
  auto a = Frame(source.get(), 0);
  TVideoDrawParams p;
  p.SourceRect = TFloatRect{0, 0, 1920, 1080};
  auto draw = [&] {
    Screen->Clear(0xFF000000u, false);
    ResetD3D11VideoRowPixels();
    DrawVideoFrame(a.get(), nullptr, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, p);
    return Target();
  };
  const std::vector<uint8_t> sixteen = draw();
  if (D3D11VideoRowWideUsable() && D3D11RasterSimdLevel() >= 2) {
    EXPECT_GT(GetD3D11VideoRowWidePixels(), 1900 * 1000);
  }
  SetD3D11VideoRowWide(false);
  const std::vector<uint8_t> eight = draw();
  SetD3D11VideoRowWide(true);
  SetD3D11VideoRowPath(false);
  const std::vector<uint8_t> spans = draw();
  SetD3D11VideoRowPath(true);
  EXPECT_EQ("", Difference(sixteen, eight)) << "sixteen pixels at a time vs eight";
  EXPECT_EQ("", Difference(sixteen, spans)) << "row path vs span path";
}

// What the row path leaves to the kernel: the chroma key, per-channel
// curves, and planes sampled through another address mode are drawn span by
// span (no row pixels), with their usual results.
TEST_F(VideoFastRows, LeaveKeyAndCurvesToTheSpanPath) {
  Open(32, 16);
  auto source = MakeRef<TNoiseSource>(32, 16);
  auto a = Frame(source.get(), 0);
  TVideoDrawParams key;
  key.SourceRect = TFloatRect{0, 0, 32, 16};
  key.KeyEnabled = true;
  key.KeyTolerance = 0.1f;
  ResetD3D11VideoRowPixels();
  Screen->Clear(0xFF000000u, false);
  DrawVideoFrame(a.get(), nullptr, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, key);
  EXPECT_EQ(0, GetD3D11VideoRowPixels());
  // A frame without lookups is drawn ungraded through the row path.
  TVideoDrawParams plain;
  plain.SourceRect = key.SourceRect;
  plain.Grading.Kind = 1;
  DrawVideoFrame(a.get(), nullptr, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, plain);
  if (D3D11RasterSimdLevel() >= 2) {
    EXPECT_EQ(32 * 16, GetD3D11VideoRowPixels());
  }
  // Below the AVX2 level the row path is never taken.
  SetD3D11RasterSimdLimit(1);
  ResetD3D11VideoRowPixels();
  DrawVideoFrame(a.get(), nullptr, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, plain);
  EXPECT_EQ(0, GetD3D11VideoRowPixels());
}

}  // namespace
