/*
 * Checks a 3D drawer on an off-screen device by the pixels it leaves, the bounds it records for
 * items and the state it holds afterwards. Most tests pass a callback to Frame, which wraps it in
 * an item, draws that item with the screen's view and reads the target back. The drawer under test
 * is a subclass that logs which pass it was asked for, so the choice of pass can be tested without
 * real blur or group filters. Size fitting and the shader kernel are plain functions and are
 * tested without a device.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "core/containers/tqLists.h"
#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"
#include "render3d/draw/DrawManager3D3.h"
#include "render3d/draw/DrawManagerKernels.h"
#include "render3d/engine/DX11Wrapper.h"
#include "tests/render3d/DrawFxFixture.h"

namespace {

// Red spans 0 to 255 over 1000 columns and green over 700 rows, so the divisors fit only
// BigDrawer's screen; smaller bitmaps use just the start of the ramps. Blue changes by 3 per
// column and by 1 per row, modulo 256, so a shift of a single pixel shows up. At x = 500, y = 0
// red is 127 (127.6 truncated) and blue is 1500 & 255 = 220.
uint32_t Gradient(int32_t x, int32_t y) {
  return 0xFF000000u | (static_cast<uint32_t>(x * 255 / 999) << 16) | (static_cast<uint32_t>(y * 255 / 699) << 8) |
         static_cast<uint32_t>((x * 3 + y) & 0xFF);
}

// The generator is a plain function pointer, so a lambda passed here must not capture anything.
TRefPtr<TSysBitmap> MakeBitmap(int32_t w, int32_t h, uint32_t (*f)(int32_t, int32_t)) {
  // Comes before the lookup by name below, so that it does not depend on another test having set
  // up the formats.
  InitSysPixelFormat();
  auto b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, PixelFormatByName(u"A8R8G8B8")));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->Row32(y)[x] = f(x, y);
  return b;
}

using TTestTextureSource = drawfx::TFxTextureSource;

// An item whose values and drawing come from the test.
class TTestItem : public TDrawItem {
 public:
  // With these defaults Draw chooses no extra pass; a test changes only the value it is about.
  float Blur = 0, Opacity = 100;
  bool Nested = false, Grading = false;
  std::function<void(T3DDrawer*)> OnDraw;
  // Counts content draws, which tells a pass that draws the item once from one that recurses or
  // drops it.
  int Draws = 0;
  float GetBlur() override { return Blur; }
  float GetOpacity() override { return Opacity; }
  bool HasNestedOpacity() override { return Nested; }
  bool HasColorGrading() override { return Grading; }
  void Draw(T3DDrawer* d) override {
    ++Draws;
    if (OnDraw) OnDraw(d);
  }
};

// A drawer whose passes record what they were asked and draw plainly.
class TRecDrawer : public T3DDrawer {
 public:
  using T3DDrawer::T3DDrawer;
  std::vector<std::string> Log;
  // Draws the content directly, whereas the blur and sharpen passes below go back through DrawItem
  // and its choice of pass. That is why an item with both blur and nested opacity logs "blur" and
  // then "group".
  bool RunGroupPass(TDrawItem* item) override {
    Log.push_back("group");
    return DrawItemContent(item);
  }
  void RunBlurPass(TDrawItem* item, double radius) override {
    Log.push_back("blur " + std::to_string(radius));
    // The item still reports the same blur here, so this ends only if the drawer does not choose
    // the blur pass again for an item already inside it.
    DrawItem(item);  // the nested draw of the same item
  }
  void RunSharpenPass(TDrawItem* item, double strength) override {
    Log.push_back("sharpen " + std::to_string(strength));
    DrawItem(item);
  }
};

// Its Frame hides the fixture's one and leaves out the balance checks, so tests here check stacks
// and pools themselves where it matters.
class Drawer : public drawfx::TOffscreenDrawerTest<TRecDrawer> {
 protected:
  // Draws with the screen's view and reads the frame back.
  TRefPtr<TSysBitmap> Frame(const std::function<void(T3DDrawer*)>& draw, uint32_t clear = 0) {
    auto item = MakeRef<TTestItem>();
    item->OnDraw = [&](T3DDrawer* d) {
      // The clear is part of the item's drawing, so it falls inside the frame that Draw opens.
      Screen->Clear(clear, true);
      draw(d);
    };
    T3DViewParams v;
    Screen->GetView(v);
    EXPECT_TRUE(D->Draw(item.get(), v));
    auto out = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(W, H, PixelFormatByName(u"A8R8G8B8")));
    EXPECT_TRUE(D->ReadPixels(out.get()));
    return out;
  }
};

// Large enough for an image to need several texture tiles.
class BigDrawer : public Drawer {
 protected:
  void SetUp() override { SetUpScreen(1000, 700); }
};

const T3DPoint UnitX{1, 0, 0}, UnitY{0, 1, 0};

TEST_F(BigDrawer, AGradientImageReadsBackIdentically) {
  auto b = MakeBitmap(1000, 700, Gradient);
  auto image = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(b.get(), false, u"g.png"));
  TImageDrawParams p;
  // Smoothing is off so that each texel lands unchanged on its pixel; the comparison below allows
  // no tolerance.
  p.Smooth = 0;
  auto out = Frame([&](T3DDrawer* d) { d->DrawImage(image.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p); },
                   0xFF000000u);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) ASSERT_EQ(Gradient(x, y), out->Row32(y)[x]) << x << "," << y;
  // The cast holds because SetUpScreen installs a factory for this type while it creates the
  // drawer.
  auto* src = static_cast<TTestTextureSource*>(D->TextureSource.get());
  ASSERT_EQ(1u, src->Entries.size());
  // Four tiles make up the image, so the exact match above also proves that no seam shows between
  // them.
  EXPECT_EQ(4u, src->Entries[0].Texture->Tiles.size());
  EXPECT_EQ(255, src->Entries[0].Texture->Opacity);
}

TEST_F(Drawer, OpacityZeroBuildsNoTiles) {
  auto b = MakeBitmap(64, 64, Gradient);
  auto image = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(b.get(), false, u"g.png"));
  TImageDrawParams p;
  p.Opacity = 0;
  Frame([&](T3DDrawer* d) { d->DrawImage(image.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p); });
  auto* src = static_cast<TTestTextureSource*>(D->TextureSource.get());
  // The texture is still looked up and registered at opacity 0; only the building of its tiles is
  // left out.
  ASSERT_EQ(1u, src->Entries.size());
  EXPECT_TRUE(src->Entries[0].Texture->Tiles.empty());
}

// A prepared texture (a video frame, say) attached to the image.
class TSolidTexture : public TCustomTexture {
 public:
  explicit TSolidTexture(T3DScreen* s) : TCustomTexture(s) { SetSize(TSize{32, 32}); }
  void FillBits(TSysBitmap* b) override {
    for (int32_t y = 0; y < b->Height; ++y)
      for (int32_t x = 0; x < b->Width; ++x) b->Row32(y)[x] = 0xFF4080C0u;
  }
};

TEST_F(Drawer, APreparedTextureAtFullOpacityIsOpaque) {
  auto b = MakeBitmap(32, 32, Gradient);
  auto image = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(b.get(), false, u"v.png"));
  // The texture's colour occurs nowhere in the gradient bitmap, so the pixel below shows that the
  // attached texture was drawn in place of the image's own.
  image->GetTags()->Add(new TSolidTexture(Screen.get()));
  TImageDrawParams p;
  p.Smooth = 0;
  auto out =
      Frame([&](T3DDrawer* d) { d->DrawImage(image.get(), T3DPoint{10, 10, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p); });
  EXPECT_EQ(0xFF4080C0u, out->Row32(20)[20]);
  // The buffer still holds the quad after the frame; its vertex alpha must be 255, not merely give
  // an opaque pixel.
  EXPECT_EQ(255u, Screen->QuadBuffer->Vertices[0].Color >> 24);
  EXPECT_EQ(0u, out->Row32(5)[5]);
}

TEST_F(Drawer, BoxFillModesPutTheTableColoursAtTheCorners) {
  // The mean of both colours, 255 / 2 truncated to 0x7F in red and blue. Modes 0 to 3 run
  // diagonally and have it at two corners, 4 and 5 run vertically, 6 and 7 horizontally, and 8 is
  // plain.
  const uint32_t c1 = 0xFFFF0000u, c2 = 0xFF0000FFu, m = 0xFF7F007Fu;
  const struct {
    uint8_t Mode;
    uint32_t TL, TR, BL, BR;
  } cases[] = {{0, c1, m, m, c2},   {1, m, c1, c2, m},   {2, c2, m, m, c1},
               {3, m, c2, c1, m},   {4, c2, c2, c1, c1}, {5, c1, c1, c2, c2},
               {6, c1, c2, c1, c2}, {7, c2, c1, c2, c1}, {8, c1, c1, c1, c1}};
  for (const auto& c : cases) {
    TBoxParams p;
    p.FillMode = c.Mode;
    p.Color1 = c1;
    p.Color2 = c2;
    p.Width = 200;
    p.Height = 200;
    auto out = Frame([&](T3DDrawer* d) { d->DrawBox(T3DPoint{20, 20, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p); });
    // One level of tolerance is needed because a pixel's centre lies half a pixel inside the
    // corner: over 200 pixels that is about 0.64 of 255 levels.
    auto near = [&](uint32_t want, uint32_t got, const char* where) {
      for (int s = 0; s < 32; s += 8)
        EXPECT_NEAR(static_cast<int>((want >> s) & 0xFF), static_cast<int>((got >> s) & 0xFF), 1)
            << "mode " << int(c.Mode) << " " << where;
    };
    near(c.TL, out->Row32(20)[20], "top left");
    near(c.TR, out->Row32(20)[219], "top right");
    near(c.BL, out->Row32(219)[20], "bottom left");
    near(c.BR, out->Row32(219)[219], "bottom right");
  }
}

TEST_F(Drawer, ABoxAtOpacityZeroDrawsNothingAndGrowsNoBounds) {
  auto tracked = MakeRef<TTestItem>();
  TBoxParams p;
  p.Color1 = 0xFFFFFFFFu;
  p.Width = 50;
  p.Height = 40;
  p.Opacity = 0;
  auto out = Frame([&](T3DDrawer* d) {
    // Boxes drawn while an item is on this stack grow that item's bounds; pushing it by hand tests
    // this without a blur pass.
    d->BlurStack.push_back(tracked.get());
    d->DrawBox(T3DPoint{10, 10, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p);
    EXPECT_EQ(EmptyBounds, tracked->Bounds);
    p.Opacity = 50;
    d->DrawBox(T3DPoint{10, 10, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p);
    // Removes the entry pushed by hand, so the drawer finishes the frame with the stack as it was.
    d->BlurStack.clear();
  });
  EXPECT_EQ((TRect{10, 10, 60, 50}), tracked->Bounds);
  EXPECT_NEAR(127, static_cast<int>(out->Row32(20)[20] >> 24), 1);  // alpha trunc(255 x 0.5)
  EXPECT_EQ(0u, out->Row32(5)[5]);
}

TEST_F(Drawer, FillOutsidePaintsTheFourBandsOnly) {
  auto out = Frame([&](T3DDrawer* d) {
    // The fractional edges round to the nearest pixel: 40.4 to 40, so column 39 is painted and 40
    // is not, and 200.6 to 201, so row 200 stays clear and 201 is painted.
    d->View.ViewRect = TFloatRect{40.4f, 30, 280, 200.6f};
    d->FillOutside(TFColor{0x30, 0x20, 0x10});
  });
  // The colour's members run blue, green, red: {0x30, 0x20, 0x10} reads back as 0xFF102030.
  const uint32_t band = 0xFF102030u;
  EXPECT_EQ(band, out->Row32(0)[0]);
  EXPECT_EQ(band, out->Row32(29)[100]);
  EXPECT_EQ(band, out->Row32(100)[39]);
  EXPECT_EQ(band, out->Row32(100)[280]);
  EXPECT_EQ(band, out->Row32(201)[100]);
  EXPECT_EQ(0u, out->Row32(30)[40]);
  EXPECT_EQ(0u, out->Row32(200)[279]);
}

TEST_F(Drawer, ThePassDecision) {
  // A tiny positive blur counts as none, but a negative one of the same size still sharpens and is
  // logged as 0.000000 because to_string keeps six decimals. Blur reaches its pass divided by 1000
  // (2 gives 0.002), sharpening divided by 100 with the sign dropped (-50 gives 0.5). Nested
  // opacity needs a group only strictly between 0 and 100, while grading needs one even at 0.
  const struct {
    float Blur, Opacity;
    bool Nested, Grading;
    std::vector<std::string> Log;
  } cases[] = {
      {0.000005f, 100, false, false, {}},
      {-0.000005f, 100, false, false, {"sharpen 0.000000"}},
      {2, 100, false, false, {"blur 0.002000"}},
      {-50, 100, false, false, {"sharpen 0.500000"}},
      {0, 100, true, false, {}},
      {0, 60, true, false, {"group"}},
      {0, 0, true, false, {}},
      {0, 100, false, true, {"group"}},
      {0, 0, true, true, {"group"}},
      {2, 60, true, false, {"blur 0.002000", "group"}},  // the nested draw still groups
  };
  for (const auto& c : cases) {
    auto item = MakeRef<TTestItem>();
    item->Blur = c.Blur;
    item->Opacity = c.Opacity;
    item->Nested = c.Nested;
    item->Grading = c.Grading;
    // One drawer serves all the cases, so the log must start empty for each.
    D->Log.clear();
    T3DViewParams v;
    Screen->GetView(v);
    EXPECT_TRUE(D->Draw(item.get(), v));
    EXPECT_EQ(c.Log, D->Log) << c.Blur << " " << c.Opacity;
    EXPECT_EQ(1, item->Draws) << c.Blur << " " << c.Opacity;  // never recursed
    // A flag, stack entry or depth left behind would change the pass chosen for the next draw.
    EXPECT_FALSE(item->InEffect);
    EXPECT_TRUE(D->BlurStack.empty());
    EXPECT_EQ(0, D->DrawDepth);
  }
}

TEST_F(Drawer, TheBoundsOfABlurredItemWidenAsACornerNearsTheEye) {
  auto item = MakeRef<TTestItem>();
  // Any real blur will do: it sends the item through the blur pass, during which its bounds are
  // collected.
  item->Blur = 1;
  TBoxParams p;
  p.Width = 100;
  p.Height = 50;
  T3DPoint origin{40, 30, 0};
  item->OnDraw = [&](T3DDrawer* d) { d->DrawBox(origin, TFloatPoint{0, 0}, UnitX, UnitY, p); };
  T3DViewParams v;
  Screen->GetView(v);
  D->Draw(item.get(), v);
  EXPECT_EQ((TRect{40, 30, 140, 80}), item->Bounds);  // in the plane: the quad itself
  // Tilted towards the eye (at z = -240): the near edge (z = -100) projects
  // to (2, 67.3) .. (133.7, 67.3), so the quad spans (2, 30, 140, 68); with
  // k = 100 / 240 it widens to (1, 17, 215, 140) (30 x 7 / 12 is just below 17.5).
  const T3DPoint tilted{0, 1, -2};
  item->OnDraw = [&](T3DDrawer* d) { d->DrawBox(origin, TFloatPoint{0, 0}, UnitX, tilted, p); };
  D->Draw(item.get(), v);
  // Each edge moves by the fraction k towards the target's edge: the right one to 140 + 180 x 5 /
  // 12 = 215, the bottom one to 68 + 172 x 5 / 12 = 139.7, rounded to 140.
  EXPECT_EQ((TRect{1, 17, 215, 140}), item->Bounds);
  // A corner at the eye's depth reaches the target's edges.
  const T3DPoint atEye{0, 1, -240.0f / 50};
  // Times the box height of 50 this gives z = -240, so k is 1 and each edge goes all the way.
  item->OnDraw = [&](T3DDrawer* d) { d->DrawBox(origin, TFloatPoint{0, 0}, UnitX, atEye, p); };
  D->Draw(item.get(), v);
  EXPECT_EQ((TRect{0, 0, 320, 240}), item->Bounds);
}

TEST_F(Drawer, ViewsAndShaderStack) {
  T3DViewParams v;
  v.Viewport = TRect{10, 20, 110, 70};
  v.ViewRect = TFloatRect{0, 0, 50, 25};
  v.ViewSize = TFloatPoint{100, 50};
  v.Center = TFloatPoint{60, 45};
  T3DViewParams local;
  // The viewport moves to the origin and the centre moves with it: 60 - 10 = 50 and 45 - 20 = 25.
  T3DDrawer::MakeLocalView(local, v);
  EXPECT_EQ((TRect{0, 0, 100, 50}), local.Viewport);
  EXPECT_FLOAT_EQ(50, local.Center.X);
  EXPECT_FLOAT_EQ(25, local.Center.Y);
  T3DViewParams centred;
  // The 50 x 25 view rectangle is placed in the middle of the 100 x 50 viewport, at (100 - 50) / 2
  // = 25 and (50 - 25) / 2 = 12.5.
  T3DDrawer::MakeCenteredView(centred, v);
  EXPECT_FLOAT_EQ(25, centred.ViewRect.Left);
  EXPECT_FLOAT_EQ(12.5f, centred.ViewRect.Top);
  EXPECT_FLOAT_EQ(50, centred.ViewSize.X);
  D->View = v;
  // View rectangle width over view size, 50 / 100; a view size of 0 gives 1 instead of a division
  // by zero.
  EXPECT_DOUBLE_EQ(0.5, D->GetViewScale());
  D->View.ViewSize.X = 0;
  EXPECT_DOUBLE_EQ(1, D->GetViewScale());
  D->SetPixelView(TFloatPoint{3.6f, 0});
  // The offset 3.6 rounds to 4, and the viewport keeps the output's 320 x 240.
  EXPECT_EQ((TRect{4, 0, 324, 240}), D->View.Viewport);
  D->SetPixelShader(nullptr);  // popping an empty stack
  EXPECT_TRUE(D->ShaderStack.empty());
  D->Offscreen = false;
  EXPECT_TRUE(D->ReadPixels(nullptr));  // on screen: nothing to read
}

TEST(DrawSizes, FitIntoAndAround) {
  // Into gives the largest size of A's shape inside B, Around the smallest that covers B. For 1920
  // x 1080 and 1280 x 1024 that is a height of 1080 x 1280 / 1920 = 720, and a width of 1920 x
  // 1024 / 1080 = 1820.4, so 1820.
  const struct {
    TSize A, B, Into, Around;
  } cases[] = {
      {{1920, 1080}, {1280, 1024}, {1280, 720}, {1820, 1024}},
      {{1000, 1000}, {640, 480}, {480, 480}, {640, 640}},
      {{640, 480}, {320, 240}, {320, 240}, {320, 240}},  // equal ratios
      {{3, 2}, {5, 5}, {5, 3}, {8, 5}},                   // 3.333 and 7.5 round to even
      {{300, 200}, {1, 1}, {1, 1}, {2, 1}},
  };
  for (const auto& c : cases) {
    const TSize into = FitSizeInto(c.A, c.B), around = FitSizeAround(c.A, c.B);
    EXPECT_EQ(c.Into.Width, into.Width) << c.A.Width << "x" << c.A.Height;
    EXPECT_EQ(c.Into.Height, into.Height) << c.A.Width << "x" << c.A.Height;
    EXPECT_EQ(c.Around.Width, around.Width) << c.A.Width << "x" << c.A.Height;
    EXPECT_EQ(c.Around.Height, around.Height) << c.A.Width << "x" << c.A.Height;
  }
}

TEST_F(Drawer, AnEffectItemShowsOnlyWhatItsFilterDraws) {
  auto filter = MakeRef<TAlphaFilter>();
  filter->Setup(TRect{0, 0, 320, 240}, 1, 0);
  filter->DrawRect = filter->Rect;
  filter->SetTime(1);
  D->Effecter->SetRect(TRect{0, 0, 320, 240});
  auto item = MakeRef<TEffectItem>();
  item->Filter = filter.get();
  item->Controller = D->Effecter->Controller.get();
  // The buffer counts its draws over its whole life, so only the difference tells that the filter
  // drew exactly once.
  const int32_t before = D->Effecter->PlainBuffer->DrawCount;
  T3DViewParams v;
  Screen->GetView(v);
  EXPECT_TRUE(D->Draw(item.get(), v));
  EXPECT_EQ(before + 1, D->Effecter->PlainBuffer->DrawCount);
  EXPECT_EQ(0xFFFFFFFFu, D->Effecter->PlainBuffer->Vertices[0].Color);
}

TEST_F(Drawer, PoolsAndEffecterFollowTheViewport) {
  EXPECT_EQ((TRect{0, 0, 320, 240}), D->OutputRect);
  // The main pool's sides are the viewport's rounded up to powers of two, 320 to 512 and 240 to
  // 256; the small pool is half as wide.
  EXPECT_EQ(512, D->MainPool->Size.Width);
  EXPECT_EQ(256, D->MainPool->Size.Height);
  EXPECT_EQ(256, D->SmallPool->Size.Width);
  EXPECT_EQ((TRect{0, 0, 320, 240}), D->Effecter->Rect);
  // The eye stands one viewport height in front of the plane, the distance that the bounds test
  // above relies on.
  EXPECT_FLOAT_EQ(-240, D->Eye.Z);
  auto frame = D->CaptureFrame();
  ASSERT_NE(nullptr, frame.get());
  EXPECT_EQ(320, frame->Width());
}

}  // namespace

namespace {

TEST(DrawKernels, Premul4ModulatesAndNeverDividesByZero) {
  // T is the premultiplied texel and V the straight vertex colour, so each colour is multiplied by
  // V's colour and by V's alpha: green in the second case is 0.25 x 0.5 x 0.5 = 0.0625. A texel of
  // alpha 0 gives all zeros, whatever its colour.
  const struct {
    float T[4], V[4], Out[4];
  } cases[] = {
      {{0.5f, 0.25f, 0, 0.5f}, {1, 1, 1, 1}, {0.5f, 0.25f, 0, 0.5f}},
      {{0.5f, 0.25f, 0, 0.5f}, {1, 0.5f, 1, 0.5f}, {0.25f, 0.0625f, 0, 0.25f}},
      {{0.3f, 0.2f, 0.1f, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    float o[4];
    Premul4Pixel(c.T, c.V, o);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c.Out[i], o[i]) << i;
  }
}

TEST_F(Drawer, APremultipliedImageDrawsThroughPremul4AndPopsOnlyItsOwnShader) {
  // Without the shader the push below would pass null, which means pop, and the stack checks would
  // prove nothing.
  ASSERT_NE(nullptr, D->Premul4.get());
  auto b = MakeBitmap(16, 16, [](int32_t, int32_t) { return 0x80400000u; });  // premultiplied half red
  auto image = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(b.get(), false, u"p.png"));
  TImageDrawParams p;
  p.Premultiplied = true;
  p.Smooth = 0;
  auto outer = D->Premul4.get();
  auto out = Frame([&](T3DDrawer* d) {
    d->SetPixelShader(outer);  // a caller's shader
    TImageDrawParams straight;
    // Drawn from x = 40, clear of the pixel read at (8, 8).
    d->DrawImage(image.get(), T3DPoint{40, 0, 0}, TFloatPoint{0, 0}, UnitX, UnitY, straight);
    EXPECT_EQ(1u, d->ShaderStack.size());  // a straight image pushes nothing and pops nothing
    d->SetPixelShader(nullptr);
    d->DrawImage(image.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p);
    EXPECT_TRUE(d->ShaderStack.empty());
  });
  // Premultiplied over transparent black: the pixel as it was.
  EXPECT_NEAR(0x80, static_cast<int>(out->Row32(8)[8] >> 24), 1);
  // Red stays at 0x40; multiplied by the alpha a second time it would be about 0x20.
  EXPECT_NEAR(0x40, static_cast<int>((out->Row32(8)[8] >> 16) & 0xFF), 1);
}

}  // namespace
