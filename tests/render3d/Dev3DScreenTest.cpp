/*
 * Checks the 3D screen and its DX11 renderer by drawing and reading the texels back from the
 * device's stores. The fixture makes an offscreen device, then a screen on it, and opens one
 * frame, so its tests can draw at once and a BeginDraw in them nests unless that frame was ended
 * first. Textures take their pixels from a function, and the expected value of a pixel is computed
 * from the same function. Positions are checked against projection formulas written out in the
 * tests. The tests of frame ends and device loss close and reopen the frame themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "host/d3d11/HostD3D11Raster.h"
#include "render3d/engine/DX11Wrapper.h"
#include "render3d/screen/Dev3DApp2.h"

namespace {

// An image texture whose pixels come from a function (ARGB).
class TFuncTexture : public TCustomTexture {
 public:
  TFuncTexture(T3DScreen* screen, int32_t w, int32_t h, std::function<uint32_t(int32_t, int32_t)> f)
      : TCustomTexture(screen), Pixel(std::move(f)) {
    SetSize(TSize{w, h});
  }
  // Can be swapped after an upload; the new pixels reach the device once ContentsValid is cleared
  // and the device texture is asked for again.
  std::function<uint32_t(int32_t, int32_t)> Pixel;
  int32_t Fills = 0;
  const uint8_t* FirstRow = nullptr;  // of the last fill's bitmap
  void FillBits(TSysBitmap* b) override {
    ++Fills;
    // The address tells where the fill wrote: it equals the start of the level's store when the
    // bitmap lies over the device memory, and differs when the fill goes through a buffer.
    FirstRow = b->Row8(0);
    for (int32_t y = 0; y < b->Height; ++y)
      for (int32_t x = 0; x < b->Width; ++x) b->Row32(y)[x] = Pixel(x, y);
  }
};

class Screen3D : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDX11Wrapper();
    Device = Get3DEngine()->CreateOffscreenDevice(W, H);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    // If this fails, gtest skips the test body but still runs TearDown, with no frame open.
    ASSERT_TRUE(Screen->IsReady());
    Screen->BeginDraw();
  }
  void TearDown() override {
    // A test may have ended the frame itself, as the one on unlinked handlers does, so EndDraw is
    // called just for a frame still open. The screen is then released before the device it was set
    // on.
    if (Screen->DrawNesting > 0) Screen->EndDraw(false);
    Screen.reset();
    Device.reset();
  }
  TDX11Renderer* Renderer() { return dynamic_cast<TDX11Renderer*>(Screen->Renderer.get()); }
  // ARGB of a pixel of the current target.
  uint32_t Pixel(int32_t x, int32_t y) {
    // Reads level 0 of whatever target is current, so a pushed texture would be read in place of
    // the offscreen device. The frame must still be open on the wanted target.
    auto* s = dynamic_cast<TDX11Surface*>(Renderer()->CurrentTarget);
    const D3D11TexelStore* st = s->Texture->Texture2D->Stores[0];
    uint32_t v;
    std::memcpy(&v, st->PixelAt(static_cast<UINT>(x), static_cast<UINT>(y), 0), 4);
    return v;
  }
  // Shift 0 gives blue, 8 green, 16 red and 24 alpha.
  static int Channel(uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }
  // Draws the whole texture from the world's origin at w x h. The two step vectors are world units
  // per texel: a 32-texel texture drawn 64 wide steps by 2, a 256-texel one by 0.25.
  void Draw(TCustomTexture* t, float w, float h) {
    Screen->DrawTexture(t, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{w / t->Width, 0, 0},
                        T3DPoint{0, h / t->Height, 0}, TFloatRect{0, 0, static_cast<float>(t->Width),
                                                                  static_cast<float>(t->Height)});
  }

  static constexpr int32_t W = 320, H = 240;
  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
};

// Opaque pseudo-random colours. The product wraps at 32 bits, and the shift by 8 leaves its top
// byte zero, so the alpha comes from the constant alone and is 255 at each texel. A swapped,
// shifted or blended texel therefore shows up as a different value.
uint32_t Noise(int32_t x, int32_t y) {
  return 0xFF000000u | ((static_cast<uint32_t>(x) * 7919u + static_cast<uint32_t>(y) * 104729u) * 2654435761u >> 8);
}

// The expected values fit 1000 / rate - 1 in whole numbers, held between 1 and 15: 144 gives 6 - 1
// = 5, 75 gives 13 - 1 = 12, 30 gives 32 and is cut to 15, 2000 gives -1 and is raised to 1. A
// rate of zero or less counts like 60.
TEST(Screen3DFrames, FrameIntervalFollowsTheRefreshRate) {
  const struct {
    int32_t Rate, Interval;
  } cases[] = {{144, 5}, {60, 15}, {0, 15}, {-5, 15}, {30, 15}, {500, 1}, {2000, 1}, {75, 12}};
  for (const auto& c : cases) EXPECT_EQ(c.Interval, T3DScreen::FrameIntervalFor(c.Rate)) << c.Rate;
}

TEST_F(Screen3D, NestedFramesEndOnceAndTheStackKeepsItsLastEntry) {
  // Nests inside the frame the fixture opened, so two EndDraw calls are needed before the frame
  // counter moves.
  Screen->BeginDraw();
  EXPECT_TRUE(Screen->EndDraw(true));  // inner: nothing happens
  EXPECT_EQ(0, Screen->FrameCounter);
  EXPECT_TRUE(Screen->EndDraw(true));
  EXPECT_EQ(1, Screen->FrameCounter);
  Screen->BeginDraw();
  ASSERT_EQ(1u, Screen->TargetStack.size());
  T3DSurface* bottom = Screen->TargetStack[0]->Surface;
  // A null target takes the top entry off the stack, but the bottom one stays, so the renderer is
  // not left without a target.
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  ASSERT_EQ(1u, Screen->TargetStack.size());
  EXPECT_EQ(bottom, Renderer()->GetRenderTarget());
}

TEST_F(Screen3D, PushedTextureGetsAViewportOfItsAllocation) {
  auto t = MakeRef<TFuncTexture>(Screen.get(), 200, 100, Noise);
  // Set before the device texture is first asked for, since that call makes the texture in the
  // format it finds.
  t->SetFormat(tkRenderTarget);
  ASSERT_NE(nullptr, t->GetDeviceTexture());
  Screen->SetRenderTarget(t->DeviceTexture.get(), 0, 0, false);
  // The viewport spans the allocation, not the image: 200 x 100 is rounded up to powers of two,
  // 256 x 128. Popping the target below brings back the 320 x 240 view.
  EXPECT_EQ((TRect{0, 0, 256, 128}), Screen->Viewport);
  EXPECT_EQ((TRect{0, 0, 256, 128}), Renderer()->ViewportRect);
  Screen->SetRenderTarget(nullptr, 0, 0, false);
  EXPECT_EQ((TRect{0, 0, W, H}), Screen->Viewport);
  // An empty viewport leaves the view as it was.
  T3DViewParams v;
  Screen->GetView(v);
  // Zero width is enough to count as empty, even with a height of 40.
  v.Viewport = TRect{10, 10, 10, 50};
  Screen->SetView(v);
  EXPECT_EQ((TRect{0, 0, W, H}), Screen->Viewport);
}

// Where the screen's three transforms put a world point, in pixels.
TFloatPoint Project(const T3DScreen& s, double x, double y, double z) {
  // Row vector times matrix, with element (k, c) at 4 * k + c. The transforms are applied in their
  // stored order, and the result of one is copied back before the next starts.
  double v[4] = {x, y, z, 1};
  for (const T3DMatrix& m : s.Transforms) {
    double r[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) r[c] += v[k] * m[static_cast<size_t>(4 * k + c)];
    std::memcpy(v, r, sizeof v);
  }
  const double W = s.Viewport.Width(), H = s.Viewport.Height();
  // Divides by w, then maps -1..1 to the viewport, with y turned over because pixels count
  // downwards: (0, 0) lands at (160, 120) in a 320 x 240 viewport. The viewport's own offset is
  // not added, so it has to start at (0, 0).
  return TFloatPoint{static_cast<float>((v[0] / v[3] + 1) / 2 * W), static_cast<float>((1 - v[1] / v[3]) / 2 * H)};
}

TEST_F(Screen3D, ViewMapsPixelsAndDepthAsTheFormulaSays) {
  // In the default view a point at depth 0 lands on the pixel of the same coordinates, which the
  // texture tests below rely on.
  TFloatPoint a = Project(*Screen, 0, 0, 0), b = Project(*Screen, W, H, 0);
  EXPECT_NEAR(0, a.X, 1e-3);
  EXPECT_NEAR(0, a.Y, 1e-3);
  EXPECT_NEAR(W, b.X, 1e-3);
  EXPECT_NEAR(H, b.Y, 1e-3);
  // A non-default view: a slide in the right half, shifted, with a centre.
  T3DViewParams v;
  Screen->GetView(v);
  v.ViewRect = TFloatRect{160, 20, 320, 140};
  v.ViewSize = TFloatPoint{640, 480};
  v.Center = TFloatPoint{12, -7};
  v.ShiftX = 0.25;
  v.ShiftY = -0.5;
  Screen->SetView(v);
  // Both scales are 0.25 here. For the point (100, 50, 0) the divisor is 1, so X = 160 + 80 + 0.25
  // * (100 + 12 - 160 + 40) = 238 and Y = 20 + 60 + 0.25 * (50 - 7 - 120 - 60) = 45.75. The depth
  // is scaled by the view's height of 480, not by the target's.
  const double t = DepthFactor, fw = 160, fh = 120, sx = fw / 640, sy = fh / 480;
  for (const T3DPoint& p : {T3DPoint{100, 50, 0}, T3DPoint{400, 300, 200}, T3DPoint{-30, 90, -100}}) {
    const double d = 1 + p.Z * t / 480;
    const double X = 160 + fw / 2 + sx * ((p.X + 12 - W / 2.0) + 0.25 * W / 2) / d;
    const double Y = 20 + fh / 2 + sy * ((p.Y - 7 - H / 2.0) - 0.5 * H / 2) / d;
    const TFloatPoint q = Project(*Screen, p.X, p.Y, p.Z);
    EXPECT_NEAR(X, q.X, 1e-2);
    EXPECT_NEAR(Y, q.Y, 1e-2);
  }
}

TEST_F(Screen3D, QuadTurnedAboutYLandsWhereTheProjectionSays) {
  Screen->Clear(0xFF000000u, false);
  // A quad of half-width 80 turned by 30 degrees: its sides lie about 69.3 units left and right of
  // the centre, at depths -40 and 40. The different depths make the two sides project to unequal
  // distances from the centre.
  const double a = 30 * M_PI / 180, hw = 80, hh = 50, cx = W / 2.0, cy = H / 2.0;
  const float dx = static_cast<float>(hw * std::cos(a)), dz = static_cast<float>(hw * std::sin(a));
  const T3DPoint tl{static_cast<float>(cx) - dx, static_cast<float>(cy - hh), -dz};
  const T3DPoint tr{static_cast<float>(cx) + dx, static_cast<float>(cy - hh), dz};
  const T3DPoint bl{tl.X, static_cast<float>(cy + hh), -dz}, br{tr.X, static_cast<float>(cy + hh), dz};
  Screen->FillQuad(tl, tr, bl, br, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
  const double t = DepthFactor;
  auto X = [&](const T3DPoint& p) { return W / 2.0 + (p.X - W / 2.0) / (1 + p.Z * t / H); };
  const int y = H / 2;
  int first = -1, last = -1;
  // Finds the span of full white on the middle row. A pixel is filled when its centre is covered,
  // so the left edge lies within half a pixel of first, and the right edge within half a pixel of
  // last + 1.
  for (int x = 0; x < W; ++x)
    if (Channel(Pixel(x, y), 0) == 255) {
      if (first < 0) first = x;
      last = x;
    }
  EXPECT_NEAR(X(tl), first, 0.5);
  EXPECT_NEAR(X(tr), last + 1, 0.5);
}

TEST_F(Screen3D, TextureDrawsReadBackAsTheImageSays) {
  // 1:1, point sampled: the same pixels.
  auto img = MakeRef<TFuncTexture>(Screen.get(), W, H, Noise);
  // With this flag off, as for the checkerboard below, neighbouring texels are blended and an
  // exact comparison would not hold.
  img->PointSampling = true;
  Screen->Clear(0xFF000000u, false);
  Draw(img.get(), W, H);
  for (int32_t y = 0; y < H; y += 3)
    for (int32_t x = 0; x < W; ++x) ASSERT_EQ(Noise(x, y), Pixel(x, y)) << x << "," << y;

  // 2x, bilinear, of a one-texel checkerboard: the analytic blend of the
  // four nearest texels (clamped at the border).
  auto checker = [](int32_t x, int32_t y) { return ((x + y) & 1) ? 0xFFFFFFFFu : 0xFF000000u; };
  auto c = MakeRef<TFuncTexture>(Screen.get(), 32, 32, checker);
  Screen->Clear(0xFF000000u, false);
  Draw(c.get(), 64, 64);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      // Maps the pixel's centre to texel space, where texel centres are whole numbers. Pixel (1,
      // 1) gives u = v = 0.25, so fx = fy = 0.25 and the value is (0.25 * 0.75 + 0.75 * 0.25) *
      // 255, about 95.6. Pixel 0 gives -0.25, which needs floor rather than a cast to reach texel
      // -1, clamped to 0.
      const double u = (x + 0.5) / 2 - 0.5, v = (y + 0.5) / 2 - 0.5;
      const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
      const double fx = u - x0, fy = v - y0;
      auto at = [&](int i, int j) {
        return (checker(std::clamp(i, 0, 31), std::clamp(j, 0, 31)) & 0xFF) / 255.0;
      };
      const double e = ((at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                        (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy) *
                       255;
      ASSERT_NEAR(e, Channel(Pixel(x, y), 8), 1) << x << "," << y;
    }

  // A mipmapped 256 x 256 checker of 8-texel cells drawn at 64 x 64 gives
  // level 2: cells of 2 pixels.
  auto big = [](int32_t x, int32_t y) { return (((x / 8) + (y / 8)) & 1) ? 0xFFFFFFFFu : 0xFF000000u; };
  auto m = MakeRef<TFuncTexture>(Screen.get(), 256, 256, big);
  // 256 texels over 64 pixels is 4 texels a pixel. The 4 x 4 blocks behind a level 2 texel lie
  // wholly inside one 8-texel cell, so averaging leaves pure black and white, and pixel (x, y)
  // must match texel (4x, 4y).
  m->SetMipmapped(true);
  Screen->Clear(0xFF000000u, false);
  Draw(m.get(), 64, 64);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x)
      ASSERT_NEAR(static_cast<int>(big(4 * x, 4 * y) & 0xFF), Channel(Pixel(x, y), 16), 1) << x << "," << y;
}

TEST_F(Screen3D, OpacityReachesTheVerticesAndZeroDrawsNothing) {
  auto t = MakeRef<TFuncTexture>(Screen.get(), 16, 16, Noise);
  t->Opacity = 0;
  const int32_t before = Screen->QuadBuffer->DrawCount;
  Draw(t.get(), 16, 16);
  EXPECT_EQ(before, Screen->QuadBuffer->DrawCount);
  t->Opacity = 128;
  Draw(t.get(), 16, 16);
  EXPECT_EQ(before + 1, Screen->QuadBuffer->DrawCount);
  // The quad is two triangles of three vertices. The list still holds them after the draw, so the
  // opacity can be read from the top byte of their colours.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(128u, Screen->QuadBuffer->Vertices[static_cast<size_t>(i)].Color >> 24);
}

TEST_F(Screen3D, AntialiasedQuadsDrawTheCellsOfTheirEdges) {
  TFloatFrame3D f;
  InitFloatFrame3D(f, T3DPoint{100, 80, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{0, 0, 1});
  // The eye of the default view: in front of the plane, at the view's height.
  const T3DPoint eye{W / 2.0f, H / 2.0f, -static_cast<float>(H)};
  const TFloatRect r{0, 0, 60, 40};
  // Each bit asks for one soft edge. With none the quad is a single cell of 2 triangles; with all
  // four it is 3 x 3 cells, 18 triangles; with the two bits of 5 it is three cells, 6 triangles.
  for (uint32_t flags : {0u, 15u, 5u}) {
    TAntialiasGrid g;
    // The flags are passed in and out: the computation may clear edges, so the loop's value is
    // kept for the comparison.
    uint32_t f2 = flags;
    Screen->ComputeAntialiasedQuad(g, f, TFloatPoint{0, 0}, eye, r, f2);
    EXPECT_EQ(flags, f2);
    Screen->DrawAntialiasedQuad(nullptr, 0, g, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, f2);
    EXPECT_EQ(flags == 0 ? 2 : flags == 15 ? 18 : 6, Screen->GridBuffer->LastTriangles) << flags;
  }
  // The ring is one pixel wide: point 4 lies a pixel left of corner 5.
  TAntialiasGrid g;
  uint32_t all = 15;
  Screen->ComputeAntialiasedQuad(g, f, TFloatPoint{0, 0}, eye, r, all);
  // The points form rows of four, so 5 is row 1, column 1, the quad's own corner, with 4 to its
  // left and 1 above it. The quad lies at depth 0, where one unit is one pixel.
  EXPECT_NEAR(g.Points[5].X - 1, g.Points[4].X, 1e-4);
  EXPECT_NEAR(g.Points[5].Y - 1, g.Points[1].Y, 1e-4);
  // Seen edge-on (turned 90 degrees about Y): no soft edges.
  TFloatFrame3D side;
  // The plane x = 160 contains the eye, which also has x = 160, so the quad shrinks to a line and
  // all the edge bits are cleared.
  InitFloatFrame3D(side, T3DPoint{W / 2.0f, 80, 0}, T3DPoint{0, 0, 1}, T3DPoint{0, 1, 0}, T3DPoint{-1, 0, 0});
  uint32_t flags = 15;
  Screen->ComputeAntialiasedQuad(g, side, TFloatPoint{0, 0}, eye, r, flags);
  EXPECT_EQ(0u, flags);
}

TEST_F(Screen3D, BatchesBeyondTheRequestedSizeFlushInSeveralDraws) {
  auto* b = Screen->QuadBuffer.get();
  // Room for fewer triangles than are added, so the batch has to split instead of dropping the
  // rest or writing past its end. LastTriangles then tells the size of the last draw, not of the
  // batch.
  b->Allocate(2, 2);
  const int32_t before = b->DrawCount;
  b->BeginBatch(nullptr, 0);
  for (int i = 0; i < 5; ++i)
    b->AddTriangle(T3DPoint{0, 0, 0}, T3DPoint{10, 0, 0}, T3DPoint{0, 10, 0}, nullptr, 0xFFFF0000u, 0xFFFF0000u,
                   0xFFFF0000u, 0);
  b->Flush();
  EXPECT_EQ(before + 3, b->DrawCount);  // 2 + 2 + 1
  EXPECT_EQ(1, b->LastTriangles);
}

TEST_F(Screen3D, ShadersAreRemadeOnceAfterALoss) {
  TShader* s = Screen->GetBuiltinShader(6, false);
  ASSERT_NE(nullptr, s->GetDeviceShader());
  // The fixture's frame is closed before the loss. The TShader object outlives the loss and just
  // its device shader goes, so s can still be used below.
  Screen->EndDraw(false);
  Screen->DeviceLost();
  EXPECT_FALSE(Screen->IsReady());
  EXPECT_EQ(nullptr, s->DeviceShader.get());
  Screen->BeginDraw();
  ASSERT_TRUE(Screen->IsReady());
  // BeginDraw alone has remade the shader, without a GetDeviceShader call, and on the new
  // renderer. The next frame must find the same object, not make another.
  TDrawOperator* first = s->DeviceShader.get();
  EXPECT_NE(nullptr, first);
  EXPECT_EQ(Screen->Renderer.get(), first->Renderer);
  Screen->EndDraw(false);
  Screen->BeginDraw();
  EXPECT_EQ(first, s->DeviceShader.get());
}

TEST_F(Screen3D, ObjectsUnregisterInConstantTimeAndHandlersUnlink) {
  const size_t base = Screen->Objects.size();
  auto a = MakeRef<TFuncTexture>(Screen.get(), 4, 4, Noise);
  auto b = MakeRef<TFuncTexture>(Screen.get(), 4, 4, Noise);
  auto c = MakeRef<TFuncTexture>(Screen.get(), 4, 4, Noise);
  const int32_t bi = b->Index;
  b.reset();
  EXPECT_EQ(base + 2, Screen->Objects.size());
  // The last object, c, is moved into the freed slot and its Index updated, so nothing else in the
  // list shifts. Code that keeps an index must therefore read it again after an object is
  // released.
  EXPECT_EQ(bi, c->Index);
  EXPECT_EQ(c.get(), Screen->Objects[static_cast<size_t>(bi)]);

  std::vector<int> calls;
  auto h1 = MakeRef<TScreenEvent>(Screen.get(), [&](T3DScreen*, int32_t k, intptr_t) { calls.push_back(10 + k); });
  auto h2 = MakeRef<TScreenEvent>(Screen.get(), [&](T3DScreen*, int32_t k, intptr_t) { calls.push_back(20 + k); });
  auto h3 = MakeRef<TScreenEvent>(Screen.get(), [&](T3DScreen*, int32_t k, intptr_t) { calls.push_back(30 + k); });
  h2.reset();
  Screen->EndDraw(false);
  Screen->DeviceLost();
  // The tens tell the handler and the units the event kind, here 1 for the loss. Ending the frame
  // added no entry. The vector is declared before the handlers that capture it, so it outlives
  // them.
  EXPECT_EQ((std::vector<int>{31, 11}), calls);  // newest first, the freed one gone
}

TEST_F(Screen3D, TextureSizesAndMipLevels) {
  const struct {
    // Sizes round up to a power of two of at least 32, and zero or less gives 0.
    int32_t Size, Alloc;
  } sizes[] = {{100, 128}, {20, 32}, {33, 64}, {1, 32}, {0, 0}, {-4, 0}, {256, 256}, {257, 512}};
  for (const auto& s : sizes) EXPECT_EQ(s.Alloc, TextureAllocSize(s.Size)) << s.Size;
  EXPECT_EQ((TRect{0, 0, 100, 20}), TCustomTexture::LevelRect(100, 20, 0));
  // Sizes are halved with whole-number division and kept at 1 or more, and the rectangle stays on
  // the image's bottom edge: level 1 is 50 x 10 at rows 10 to 20, level 5 is 3 x 1 at row 19.
  EXPECT_EQ((TRect{0, 10, 50, 20}), TCustomTexture::LevelRect(100, 20, 1));
  EXPECT_EQ((TRect{0, 19, 3, 20}), TCustomTexture::LevelRect(100, 20, 5));
  for (int l = 7; l <= 8; ++l) {
    const TRect r = TCustomTexture::LevelRect(100, 20, l);
    EXPECT_EQ(1, r.Width()) << l;
    EXPECT_EQ(1, r.Height()) << l;
  }
  auto none = MakeRef<TFuncTexture>(Screen.get(), 0, 0, Noise);
  EXPECT_EQ(nullptr, none->GetDeviceTexture());
  auto m = MakeRef<TFuncTexture>(Screen.get(), 100, 20, Noise);
  m->SetMipmapped(true);
  ASSERT_NE(nullptr, m->GetDeviceTexture());
  // The count follows the allocation of 128 x 32, not the image: 128 halves seven times down to 1,
  // which makes eight levels.
  EXPECT_EQ(8, m->DeviceTexture->GetLevelCount());
  EXPECT_TRUE(m->ContentsValid);
  // Turning mipmaps off and on again on a texture that was mipmapped keeps it.
  T3DTexture* dt = m->DeviceTexture.get();
  m->SetMipmapped(false);
  m->SetMipmapped(true);
  EXPECT_EQ(dt, m->DeviceTexture.get());
  // One never mipmapped and already uploaded is made again.
  auto p = MakeRef<TFuncTexture>(Screen.get(), 100, 20, Noise);
  // Uploads a single level first. Turning mipmaps on then drops the device texture at once, and
  // the next request makes one with room for the whole chain.
  ASSERT_NE(nullptr, p->GetDeviceTexture());
  p->SetMipmapped(true);
  EXPECT_EQ(nullptr, p->DeviceTexture.get());
  ASSERT_NE(nullptr, p->GetDeviceTexture());
  EXPECT_EQ(8, p->DeviceTexture->GetLevelCount());
}

// A texture's levels are filled in place (the writer gets the level's own
// memory, whatever the allocation around the image) and hold what a fill
// through a buffer copied at the unlock holds: plain and premultiplied, one
// level and mipmapped, and when filled again.
TEST_F(Screen3D, TexturesFillTheirLevelsInPlaceWithTheTexelsOfABufferedFill) {
  const struct {
    int32_t W, H;
    bool Premultiplied, Mipmapped;
  } cases[] = {{100, 20, false, false}, {100, 20, true, false}, {37, 50, false, true}, {64, 64, true, true}};
  // The alpha varies from texel to texel, so premultiplying changes the colours and a fill that
  // skipped it would differ.
  const auto translucent = [](int32_t x, int32_t y) {
    return (static_cast<uint32_t>(x * 5 + y * 3) & 0xFFu) << 24 | (Noise(x, y) & 0xFFFFFFu);
  };
  // Collects the image's part of each level and leaves out the rest of the allocation: 100 x 20
  // texels of 128 x 32 at level 0. A texture of another class gives an empty list.
  const auto texels = [](TFuncTexture* t) {
    std::vector<uint32_t> v;
    auto* d = dynamic_cast<TDX11Texture*>(t->DeviceTexture.get());
    for (int32_t l = 0; d && l < t->DeviceTexture->GetLevelCount(); ++l) {
      const D3D11TexelStore* st = d->Texture2D->Stores[static_cast<size_t>(l)];
      const TRect r = TCustomTexture::LevelRect(t->Width, t->Height, l);
      for (int32_t y = 0; y < r.Height(); ++y)
        for (int32_t x = 0; x < r.Width(); ++x) {
          uint32_t p;
          std::memcpy(&p, st->PixelAt(static_cast<UINT>(x), static_cast<UINT>(y), 0), 4);
          v.push_back(p);
        }
    }
    return v;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " premultiplied " << c.Premultiplied << " mipmapped "
                                    << c.Mipmapped);
    // The first texture is filled in place, the second through a buffer, from the same pixels and
    // settings.
    TRefPtr<TFuncTexture> t[2];
    for (int i = 0; i < 2; ++i) {
      t[i] = MakeRef<TFuncTexture>(Screen.get(), c.W, c.H, translucent);
      t[i]->SetPremultiplied(c.Premultiplied);
      t[i]->SetMipmapped(c.Mipmapped);
    }
    ASSERT_NE(nullptr, t[0]->GetDeviceTexture());
    auto* d = dynamic_cast<TDX11Texture*>(t[0]->DeviceTexture.get());
    ASSERT_TRUE(d && d->Texture2D);
    EXPECT_EQ(d->Texture2D->Stores[0]->Data(), t[0]->FirstRow);
    // Without memory in place the fill goes through a buffer.
    SetD3D11FaultHook([](std::string_view call) { return call == "MapForUpdate" ? E_OUTOFMEMORY : S_OK; });
    // The hook makes the mapping fail, yet the request must still succeed by way of the buffer.
    ASSERT_NE(nullptr, t[1]->GetDeviceTexture());
    // The hook stays in force until it is replaced, so leaving it set would push the in-place fill
    // of the next case through a buffer too.
    SetD3D11FaultHook(nullptr);
    EXPECT_NE(dynamic_cast<TDX11Texture*>(t[1]->DeviceTexture.get())->Texture2D->Stores[0]->Data(), t[1]->FirstRow);
    EXPECT_TRUE(texels(t[0].get()) == texels(t[1].get()));
    // Filled again, the in-place texture shows the new pixels.
    for (TFuncTexture* x : {t[0].get(), t[1].get()}) {
      x->Pixel = Noise;
      // Without this the next request would keep the old texels, since changing the function does
      // not mark the texture.
      x->ContentsValid = false;
    }
    ASSERT_NE(nullptr, t[0]->GetDeviceTexture());
    SetD3D11FaultHook([](std::string_view call) { return call == "MapForUpdate" ? E_OUTOFMEMORY : S_OK; });
    ASSERT_NE(nullptr, t[1]->GetDeviceTexture());
    SetD3D11FaultHook(nullptr);
    // One fill for the upload and one for the refill: the smaller levels do not call FillBits
    // again.
    EXPECT_EQ(2, t[0]->Fills);
    EXPECT_TRUE(texels(t[0].get()) == texels(t[1].get()));
    uint32_t corner;
    std::memcpy(&corner, d->Texture2D->Stores[0]->PixelAt(static_cast<UINT>(c.W - 1), static_cast<UINT>(c.H - 1), 0), 4);
    // Holds for the premultiplied cases too, because Noise is opaque and multiplying by an alpha
    // of 255 changes nothing.
    EXPECT_EQ(Noise(c.W - 1, c.H - 1), corner);
  }
}

// The renderer's clearing, drawing and constants.

TEST_F(Screen3D, ClearsReplaceWholeTargetsAndBlendParts) {
  TDX11Renderer* r = Renderer();
  // Reaches one pixel past the target on each side, so it covers it and the colour is stored as
  // given, alpha 0x80 included, rather than blended.
  const TRect all{-1, -1, W + 1, H + 1};
  ASSERT_TRUE(r->Clear(&all, 0, 1, 0x80FF0000u, 1, cfColor));
  EXPECT_EQ(0x80FF0000u, Pixel(5, 5));
  // Leaves out the last column, which is enough to turn the clear into a blended fill; that column
  // keeps the first colour.
  const TRect part{0, 0, W - 1, H};
  ASSERT_TRUE(r->Clear(&part, 0, 1, 0x800000FFu, 0, cfColor));
  const uint32_t p = Pixel(5, 5);
  EXPECT_NEAR(127, Channel(p, 16), 1);  // red 255 x (1 - 0.5)
  EXPECT_NEAR(128, Channel(p, 0), 1);   // blue 255 x 0.5
  EXPECT_EQ(0x80FF0000u, Pixel(W - 1, 5));
}

TEST_F(Screen3D, ConstantsUploadWithTheLastIndexAndTheSelectedOperatorDrawsAll) {
  TDX11Renderer* r = Renderer();
  TRefPtr<TDrawOperator> op = CreateDrawOperatorFromCode(r, DX11BuiltinShaderCode(9), 2, 2);
  ASSERT_NE(nullptr, op.get());
  auto* dop = dynamic_cast<TDX11DrawOperator*>(op.get());
  r->SetDrawOperator(op.get());
  const float a[2] = {1, 2}, b[4] = {3, 4, 5, 6};
  // The last argument is the index of the last float, not a count: 1 hands over both values of a,
  // and 3 the four of b. Index 0 is just stored; the buffer appears once index 1 is set, with the
  // six floats packed in order.
  EXPECT_TRUE(r->SetConstant(0, a, 1));
  EXPECT_EQ(nullptr, dop->ConstantBuffer.get());
  ASSERT_EQ(1u, dop->Constants.size());
  EXPECT_TRUE(r->SetConstant(1, b, 3));
  ASSERT_NE(nullptr, dop->ConstantBuffer.get());
  float got[6];
  std::memcpy(got, dop->ConstantBuffer->Buffer->Bytes.data(), sizeof got);
  EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 6}), std::vector<float>(got, got + 6));

  // Every draw but fills uses the selected operator (replace, colour).
  Screen->Clear(0xFF000000u, false);
  Screen->FillQuad(T3DPoint{0, 0, 0}, T3DPoint{10, 0, 0}, T3DPoint{0, 10, 0}, T3DPoint{10, 10, 0}, 0x40FF0000u,
                   0x40FF0000u, 0x40FF0000u, 0x40FF0000u);
  EXPECT_EQ(0x40FF0000u, Pixel(5, 5));  // replaced, not blended
  const TRect part{20, 20, 30, 30};
  // A partial clear brings its own blending operator, so it blends although a replacing one is
  // still selected.
  r->Clear(&part, 0, 1, 0x800000FFu, 0, cfColor);
  EXPECT_NEAR(128, Channel(Pixel(25, 25), 0), 1);  // the fill blends
  r->SetDrawOperator(nullptr);
  // Another class of texture binds nothing.
  EXPECT_FALSE(r->SetTexture(0, nullptr));
}

TEST_F(Screen3D, DrawAnswersFalseWhenNothingIsDrawn) {
  TDX11Renderer* r = Renderer();
  TShader* s = Screen->GetBuiltinShader(6, false);
  // A new list holds no vertices. The shader is a real one in both calls, so the false comes from
  // the vertex list.
  TRefPtr<T3DVertexList> empty = r->CreateVertexList();
  EXPECT_FALSE(r->Draw(nullptr, -1, 0, empty.get(), s->GetDeviceShader()));
  EXPECT_FALSE(r->Draw(nullptr, -1, 0, nullptr, s->GetDeviceShader()));
}

// A window device whose area does not start at the window's corner: a
// transparent full clear still replaces.
TEST(Screen3DWindow, FullClearOfAnOffsetAreaReplaces) {
  InitDX11Wrapper();
  auto device = MakeRef<TDrawDevice>(7u);
  // The area is 64 x 48 with its corner at (100, 50), so comparing it with the target's size needs
  // the offset taken into account.
  device->SetArea(TRect{100, 50, 164, 98}, TPoint{0, 0}, false);
  auto screen = MakeRef<T3DScreen>();
  screen->SetDevice(device.get());
  ASSERT_TRUE(screen->IsReady());
  screen->BeginDraw();
  auto* r = dynamic_cast<TDX11Renderer*>(screen->Renderer.get());
  screen->Clear(0xFFFF0000u, false);
  // Fully transparent black is the telling colour: blended, it would leave the red of the clear
  // before, while replacing gives 0.
  screen->Clear(0x00000000u, false);
  const D3D11TexelStore* st = r->BackBufferView->Store();
  uint32_t v;
  std::memcpy(&v, st->PixelAt(3, 3, 0), 4);
  EXPECT_EQ(0u, v);
  screen->EndDraw(false);
}

}  // namespace
