#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "documents/ini/tqIni.h"
#include "export/encoder/KivVideoTransform2.h"
#include "imaging/SysPixelFormat.h"
#include "render3d/engine/DX11Wrapper.h"
#include "drawproxy/ProxyConfig.h"
#include "render3d/screen/ProxyOutputKernels.h"

namespace {

struct TRGB {
  int R, G, B;
};

// The show of the tests: red, green, blue slides of 2,000 ms, the green one
// dissolving in over its first 1,000 ms.
TRGB ShowColourAt(double t, double& mix, TRGB& previous) {
  static const TRGB colours[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  const int slide = std::clamp(static_cast<int>(std::floor(t / 2000)), 0, 2);
  previous = colours[std::max(0, slide - 1)];
  mix = slide == 1 ? std::min(1.0, (t - 2000) / 1000) : 1;
  return colours[slide];
}

uint32_t Opaque(const TRGB& c) {
  return 0xFF000000u | (static_cast<uint32_t>(c.R) << 16) | (static_cast<uint32_t>(c.G) << 8) |
         static_cast<uint32_t>(c.B);
}

// A root item that fills the view with solid colour by the show's time (or
// as a test's painter says), counting its selections and draws.
class TFillRoot : public TShowRootItem {
 public:
  explicit TFillRoot(TTiming* clock) : Clock(clock) {}
  TTiming* Clock;  // not owned
  std::function<void(TFillRoot*, T3DDrawer*)> Painter;
  double Time = -1;
  int Selections = 0, Draws = 0;

  bool SelectSlidesAtTime(TRefObject* const*, int32_t, TRefObject*, bool) override {
    ++Selections;
    const double t = Clock ? Clock->CurrentTime : 0;
    Changed = t != Time;
    Time = t;
    return t >= 0;
  }
  void Draw(T3DDrawer* d) override {
    ++Draws;
    if (Painter) {
      Painter(this, d);
      return;
    }
    double mix;
    TRGB previous;
    const TRGB c = ShowColourAt(Time, mix, previous);
    if (mix < 1) Fill(d, 0, 0, Width(), Height(), Opaque(previous), 100);
    Fill(d, 0, 0, Width(), Height(), Opaque(c), static_cast<float>(mix * 100));
  }
  float Width() const { return View.ViewSize.X; }
  float Height() const { return View.ViewSize.Y; }
  static void Fill(T3DDrawer* d, float x, float y, float w, float h, uint32_t colour, float opacity = 100) {
    TBoxParams p;
    p.Color1 = colour;
    p.Width = w;
    p.Height = h;
    p.Opacity = opacity;
    d->DrawBox(T3DPoint{x, y, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, p);
  }
};

// The five flags of the pipeline's size check, in the proxy's terms.
struct TOptions {
  bool Interlaced = false, BlendLines = false, TopFieldFirst = true, YUV = false, TVRange = false;
};

class DrawProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDX11Wrapper();
    InitSysPixelFormat();
    Clock = MakeRef<TTiming>();
    ShowRootFactory = [this](bool) -> TRefPtr<TShowRootItem> {
      auto r = MakeRef<TFillRoot>(Clock.get());
      Roots.push_back(r.get());
      return r;
    };
  }
  void TearDown() override {
    Proxy.reset();
    ShowRootFactory = nullptr;
  }

  TFillRoot* Root() const { return Roots.empty() ? nullptr : Roots.back(); }
  proxy3d::T3DWrapper* Wrapper() const { return static_cast<proxy3d::T3DWrapper*>(Proxy->Wrapper.get()); }

  // The pipeline's size check: the proxy remade when it asks, then the
  // off-screen flag in every case.
  void SizeCheck() {
    const TRect r{0, 0, W, H};
    if (Proxy->NeedsOutput(r)) {
      ++SizeChanges;
      Proxy->SetOutput(r, nullptr);
      // Colour correction is YUV; not being a frame-server child is TV range.
      Proxy->SetupOutput(TSize{W, H}, Options.Interlaced, Options.BlendLines, Options.TopFieldFirst, Options.YUV,
                         Options.TVRange);
    }
    Proxy->SetOutputDirty(Offscreen);
  }
  void Open(const TOptions& options, int32_t w = 320, int32_t h = 240) {
    Options = options;
    W = w, H = h;
    Proxy = TRefPtr<TDrawProxy>::Adopt(CreateDrawProxy());
    SizeCheck();
  }
  TRefPtr<TSysBitmap> NewFrame() {
    auto b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(W, H, PixelFormatByName(u"R8G8B8")));
    for (int32_t y = 0; y < H; ++y) std::memset(b->Row8(y), 0x55, static_cast<size_t>(W) * 3);
    return b;
  }
  // One pass as the pipeline draws it: a failure runs the size check and
  // one more draw, whose result counts.
  bool Pass(double t, int32_t field, TSysBitmap* target) {
    Clock->CurrentTime = t;
    Proxy->Output.Target = target;
    Proxy->Output.FieldMode = field;
    bool ok = Proxy->DrawSlides(nullptr, 0, nullptr);
    if (!ok) {
      ++Retries;
      SizeCheck();
      ok = Proxy->DrawSlides(nullptr, 0, nullptr);
    }
    Proxy->Output.Target = nullptr;
    return ok;
  }
  // A whole frame: one pass, or the two fields at t1 and t2.
  TRefPtr<TSysBitmap> Frame(double t1, double t2 = -1) {
    auto b = NewFrame();
    if (Options.Interlaced) {
      EXPECT_TRUE(Pass(t1, 1, b.get()));
      EXPECT_TRUE(Pass(t2 < 0 ? t1 : t2, 2, b.get()));
    } else {
      EXPECT_TRUE(Pass(t1, 0, b.get()));
    }
    return b;
  }
  // Red, green, blue of a pixel: the pipeline's "R8G8B8" holds Y, U, V there.
  static TRGB At(TSysBitmap* b, int32_t x, int32_t y) {
    const uint8_t* p = b->Row8(y) + 3 * x;
    return TRGB{p[2], p[1], p[0]};
  }
  static void ExpectNear(const TRGB& want, const TRGB& got, const std::string& where, int tolerance = 1) {
    EXPECT_NEAR(want.R, got.R, tolerance) << where;
    EXPECT_NEAR(want.G, got.G, tolerance) << where;
    EXPECT_NEAR(want.B, got.B, tolerance) << where;
  }
  // Every pixel of the frame near one colour.
  static void ExpectSolid(TSysBitmap* b, const TRGB& want, const std::string& where) {
    for (int32_t y = 0; y < b->Height; ++y)
      for (int32_t x = 0; x < b->Width; ++x) {
        const TRGB c = At(b, x, y);
        if (std::abs(c.R - want.R) > 1 || std::abs(c.G - want.G) > 1 || std::abs(c.B - want.B) > 1) {
          ExpectNear(want, c, where + " at " + std::to_string(x) + "," + std::to_string(y));
          return;
        }
      }
  }

  TRefPtr<TTiming> Clock;
  std::vector<TFillRoot*> Roots;  // owned by their proxies
  TRefPtr<TDrawProxy> Proxy;
  TOptions Options;
  bool Offscreen = true;
  int32_t W = 320, H = 240;
  int SizeChanges = 0, Retries = 0;
};

TEST_F(DrawProxy, ProgressiveCopyReadsTheShowAsDrawn) {
  Open(TOptions{});
  ASSERT_NE(nullptr, Root());
  const struct {
    double Time;
    TRGB Want;
  } cases[] = {{500, {255, 0, 0}}, {2500, {128, 127, 0}}, {3500, {0, 255, 0}}, {5000, {0, 0, 255}}};
  for (const auto& c : cases) {
    auto b = Frame(c.Time);
    ExpectSolid(b.get(), c.Want, "time " + std::to_string(c.Time));
  }
  EXPECT_EQ(1, SizeChanges);
  EXPECT_EQ(0, Retries);
}

TEST_F(DrawProxy, TheReadBackKeepsRowsAndColumnsInPlace) {
  Open(TOptions{});
  Root()->Painter = [](TFillRoot* r, T3DDrawer* d) {
    TFillRoot::Fill(d, 0, 0, r->Width(), r->Height(), 0xFF000000u);
    TFillRoot::Fill(d, 0, 0, r->Width(), 10, 0xFFFFFFFFu);  // a band at the top
    TFillRoot::Fill(d, 300, 0, 20, r->Height(), 0xFF0000FFu);  // and one at the right
  };
  auto b = Frame(500);
  ExpectNear({255, 255, 255}, At(b.get(), 0, 0), "top left");
  ExpectNear({255, 255, 255}, At(b.get(), 299, 9), "band's last row");
  ExpectNear({0, 0, 0}, At(b.get(), 0, 10), "below the band");
  ExpectNear({0, 0, 0}, At(b.get(), 0, 239), "bottom left");
  ExpectNear({0, 0, 255}, At(b.get(), 300, 120), "right band");
  ExpectNear({0, 0, 0}, At(b.get(), 299, 120), "left of the right band");
}

// Every output kernel writes alpha 1 onto a replaced back buffer: a white
// frame after a black one keeps no trace of it.
TEST_F(DrawProxy, EveryOutputConvertsBlackRedWhiteWithoutTraceOfTheFrameBefore) {
  const TRGB copyBlack{0, 0, 0}, copyRed{255, 0, 0}, copyWhite{255, 255, 255};
  const TRGB tvBlack{16, 16, 16}, tvRed{235, 16, 16}, tvWhite{235, 235, 235};
  const TRGB yuvBlack{16, 128, 128}, yuvWhite{235, 128, 128};
  // Both BT.601 roads give the code values that decode back to full red.
  const TRGB red709{63, 102, 240}, red601{81, 90, 240}, redTV601 = red601;
  const struct {
    const char* Name;
    TOptions Options;
    TRGB Black, Red, White;
  } cases[] = {
      {"copy", {false, false, true, false, false}, copyBlack, copyRed, copyWhite},
      {"TV range", {false, false, true, false, true}, tvBlack, tvRed, tvWhite},
      {"YUV BT.709", {false, false, true, true, false}, yuvBlack, red709, yuvWhite},
      {"TV range, BT.601", {false, false, true, true, true}, yuvBlack, redTV601, yuvWhite},
      {"line blending", {false, true, true, false, true}, copyBlack, copyRed, copyWhite},
      {"line blending, BT.601", {false, true, true, true, false}, yuvBlack, red601, yuvWhite},
      {"weave", {true, false, true, false, true}, copyBlack, copyRed, copyWhite},
      {"weave, BT.601", {true, false, false, true, false}, yuvBlack, red601, yuvWhite},
      {"weave, line blending", {true, true, false, false, false}, copyBlack, copyRed, copyWhite},
      {"weave, line blending, BT.601", {true, true, true, true, true}, yuvBlack, red601, yuvWhite},
  };
  for (const auto& c : cases) {
    Roots.clear();
    Open(c.Options);
    uint32_t colour = 0;
    Root()->Painter = [&](TFillRoot* r, T3DDrawer* d) { TFillRoot::Fill(d, 0, 0, r->Width(), r->Height(), colour); };
    colour = 0xFF000000u;
    auto black = Frame(100, 120);
    ExpectSolid(black.get(), c.Black, std::string(c.Name) + " black");
    colour = 0xFFFF0000u;
    auto red = Frame(140, 160);
    ExpectSolid(red.get(), c.Red, std::string(c.Name) + " red");
    colour = 0xFFFFFFFFu;
    auto white = Frame(180, 200);
    ExpectSolid(white.get(), c.White, std::string(c.Name) + " white after black");
  }
}

TEST_F(DrawProxy, AnUncoveredPartIsBlackNotThePreviousFrame) {
  Open(TOptions{});
  bool full = true;
  Root()->Painter = [&](TFillRoot* r, T3DDrawer* d) {
    TFillRoot::Fill(d, 0, 0, full ? r->Width() : 100, r->Height(), 0xFFFFFFFFu);
  };
  Frame(100);
  full = false;
  auto b = Frame(140);
  ExpectNear({255, 255, 255}, At(b.get(), 50, 50), "covered");
  ExpectNear({0, 0, 0}, At(b.get(), 200, 50), "uncovered");
}

// Each field is drawn at its own time into its own target; the even rows
// (0 at the top) come from the field handed first to the weave: the earlier
// one with top field first, else the later one.
TEST_F(DrawProxy, InterlacedRowsComeFromTheirFieldsTime) {
  const struct {
    bool TopFieldFirst, BlendLines;
    TRGB Even, Odd;
  } cases[] = {{true, false, {255, 0, 0}, {0, 255, 0}},
               {false, false, {0, 255, 0}, {255, 0, 0}},
               {true, true, {255, 0, 0}, {0, 255, 0}}};
  for (const auto& c : cases) {
    Roots.clear();
    TOptions o;
    o.Interlaced = true;
    o.TopFieldFirst = c.TopFieldFirst;
    o.BlendLines = c.BlendLines;
    Open(o, 320, 240);
    std::vector<double> drawnAt;
    Root()->Painter = [&](TFillRoot* r, T3DDrawer* d) {
      drawnAt.push_back(r->Time);
      double mix;
      TRGB previous;
      TFillRoot::Fill(d, 0, 0, r->Width(), r->Height(), Opaque(ShowColourAt(r->Time, mix, previous)));
    };
    auto b = Frame(500, 3500);
    EXPECT_EQ((std::vector<double>{500, 3500}), drawnAt);
    for (int32_t y = 0; y < H; ++y) {
      const TRGB want = y % 2 == 0 ? c.Even : c.Odd;
      const TRGB got = At(b.get(), 7, y);
      if (std::abs(got.R - want.R) > 1 || std::abs(got.G - want.G) > 1 || std::abs(got.B - want.B) > 1) {
        ExpectNear(want, got, "top field first " + std::to_string(c.TopFieldFirst) + ", blend " +
                                  std::to_string(c.BlendLines) + ", row " + std::to_string(y));
        break;
      }
    }
  }
}

TEST_F(DrawProxy, TheFirstFieldReadsNothingBack) {
  TOptions o;
  o.Interlaced = true;
  Open(o);
  auto b = NewFrame();
  ASSERT_TRUE(Pass(500, 1, b.get()));
  EXPECT_EQ(0x55, b->Row8(0)[0]);
  ASSERT_TRUE(Pass(600, 2, b.get()));
  EXPECT_NE(0x55, b->Row8(0)[0]);
}

// Each row is the average of itself and the row below, one row of the image
// apart; the last row of the image averages with itself.
TEST_F(DrawProxy, LineBlendingAveragesWithTheNextRowAndTheLastRowWithItself) {
  TOptions o;
  o.BlendLines = true;
  Open(o, 320, 240);
  Root()->Painter = [](TFillRoot* r, T3DDrawer* d) {
    TFillRoot::Fill(d, 0, 0, r->Width(), r->Height(), 0xFF000000u);
    TFillRoot::Fill(d, 0, 100, r->Width(), 1, 0xFFFFFFFFu);
    TFillRoot::Fill(d, 0, r->Height() - 1, r->Width(), 1, 0xFFFFFFFFu);
  };
  auto b = Frame(500);
  const struct {
    int32_t Row;
    int Want;
  } rows[] = {{98, 0}, {99, 128}, {100, 128}, {101, 0}, {237, 0}, {238, 128}, {239, 255}};
  for (const auto& r : rows) EXPECT_NEAR(r.Want, At(b.get(), 5, r.Row).G, 1) << "row " << r.Row;
}

TEST_F(DrawProxy, AFailedFrameIsFollowedByTheSizeCheckAndOneMoreDrawThatCounts) {
  Open(TOptions{});
  ASSERT_EQ(1, SizeChanges);
  // The device goes: the proxy must notice it and make a new one.
  Wrapper()->Screen->DeviceLost();
  EXPECT_FALSE(Proxy->Wrapper->Drawer->IsDeviceReady());
  auto b = Frame(500);
  EXPECT_EQ(1, Retries);
  EXPECT_EQ(2, SizeChanges);
  ExpectSolid(b.get(), {255, 0, 0}, "after the retry");

  // Nothing selected: both draws fail and the second answer is the result.
  auto none = NewFrame();
  EXPECT_FALSE(Pass(-5, 0, none.get()));
  EXPECT_EQ(2, Retries);
  EXPECT_EQ(0x55, none->Row8(0)[0]);
}

TEST_F(DrawProxy, SizeChangedOfEmptyAndEqualRectangles) {
  Open(TOptions{});
  ASSERT_TRUE(Proxy->Wrapper->Drawer->IsDeviceReady());
  const struct {
    TRect Stored, Asked;
    bool Want;
  } cases[] = {
      {{0, 0, 320, 240}, {0, 0, 320, 240}, false},
      {{0, 0, 320, 240}, {0, 0, 640, 480}, true},
      {{0, 0, 320, 240}, {0, 0, 0, 0}, true},  // empty asked, stored not empty
      {{5, 5, 5, 5}, {0, 0, 0, 0}, false},     // both empty
      {{0, 0, 0, 0}, {0, 0, 0, 0}, false},
      {{0, 0, 0, 0}, {0, 0, 320, 240}, true},
  };
  for (const auto& c : cases) {
    Proxy->Rect = c.Stored;
    EXPECT_EQ(c.Want, Proxy->SizeChanged(c.Asked)) << c.Stored.Right << " " << c.Asked.Right;
  }
  Proxy->Rect = TRect{0, 0, 320, 240};
  Wrapper()->Screen->DeviceLost();
  EXPECT_TRUE(Proxy->SizeChanged(TRect{0, 0, 320, 240}));  // not ready
}

TEST_F(DrawProxy, WithOffscreenOffTheRootIsDrawnButNothingIsReadBack) {
  Offscreen = false;
  Open(TOptions{});
  auto b = NewFrame();
  EXPECT_TRUE(Pass(500, 0, b.get()));
  EXPECT_EQ(1, Root()->Draws);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < 3 * W; ++x) ASSERT_EQ(0x55, b->Row8(y)[x]);
}

TEST_F(DrawProxy, NoRootItemFactoryMeansNoFrame) {
  ShowRootFactory = nullptr;
  Open(TOptions{});
  EXPECT_EQ(nullptr, Proxy->RootItem());
  auto b = NewFrame();
  EXPECT_FALSE(Pass(500, 0, b.get()));
}

// A progressive frame read straight out of its target through the colour
// kernel's row code holds the bytes of the output pass and its read-back:
// boxes of many colours and opacities over part of the frame (the rest
// keeps the target's clear value, outside what the draws wrote), at a size
// whose rows end inside a block of eight pixels.
TEST_F(DrawProxy, AFrameReadThroughTheKernelIsTheOutputPassByteForByte) {
  if (!ProxyOutputRowsTo24(OutputKernelTVRangeYUV601)) GTEST_SKIP() << "the device takes no byte code here";
  const struct {
    const char* Name;
    TOptions Options;
  } kernels[] = {
      {"copy", {false, false, true, false, false}},
      {"TV range", {false, false, true, false, true}},
      {"YUV BT.709", {false, false, true, true, false}},
      {"TV range, BT.601", {false, false, true, true, true}},
  };
  const struct {
    int32_t W, H;
    float Left, Top;  // where the boxes start: the pixels before keep the clear value
  } sizes[] = {{320, 240, 0, 0}, {317, 239, 13, 7}};
  for (const auto& k : kernels)
    for (const auto& z : sizes) {
      Roots.clear();
      Open(k.Options, z.W, z.H);
      Root()->Painter = [&](TFillRoot* r, T3DDrawer* d) {
        uint32_t h = 2166136261u;
        for (float y = z.Top; y < r->Height() - 20; y += 19)
          for (float x = z.Left; x < r->Width() - 30; x += 23) {
            h = (h ^ static_cast<uint32_t>(x * 7 + y)) * 16777619u;
            TFillRoot::Fill(d, x, y, 21, 17, 0xFF000000u | (h & 0xFFFFFFu), static_cast<float>(30 + h % 71));
          }
      };
      const bool was = proxy3d::T3DWrapper::SetReadThroughKernel(false);
      auto pass = Frame(500);
      proxy3d::T3DWrapper::SetReadThroughKernel(true);
      auto read = Frame(600);
      proxy3d::T3DWrapper::SetReadThroughKernel(was);
      const std::string where = std::string(k.Name) + " " + std::to_string(z.W) + "x" + std::to_string(z.H);
      for (int32_t y = 0; y < z.H; ++y)
        ASSERT_EQ(0, std::memcmp(pass->Row8(y), read->Row8(y), 3 * static_cast<size_t>(z.W)))
            << where << ", row " << y;
      // The frame is a picture (inside the boxes), not one colour.
      int differ = 0;
      for (int j = 1; j < 4; ++j)
        differ += std::memcmp(read->Row8(static_cast<int32_t>(z.Top) + 5) + 3 * (static_cast<int32_t>(z.Left) + 5),
                              read->Row8(static_cast<int32_t>(z.Top) + 5 + 19 * j) +
                                  3 * (static_cast<int32_t>(z.Left) + 5 + 23 * j),
                              3) != 0;
      EXPECT_GT(differ, 0)          << where;
    }
}

// The frame read through the kernel leaves the back buffer as it was: the
// output pass did not run.
TEST_F(DrawProxy, AFrameReadThroughTheKernelLeavesTheBackBuffer) {
  if (!ProxyOutputRowsTo24(OutputKernelTVRangeYUV601)) GTEST_SKIP() << "the device takes no byte code here";
  Open(TOptions{false, false, true, true, true});
  uint32_t colour = 0xFFFF0000u;
  Root()->Painter = [&](TFillRoot* r, T3DDrawer* d) { TFillRoot::Fill(d, 0, 0, r->Width(), r->Height(), colour); };
  auto backBuffer = [&] {
    auto b = NewFrame();
    T3DSurface* back = nullptr;
    EXPECT_TRUE(Wrapper()->Screen->Renderer->GetBackBuffer(back) && back && back->CopyToBitmap(b.get()));
    return At(b.get(), 10, 10);
  };
  const bool was = proxy3d::T3DWrapper::SetReadThroughKernel(false);
  Frame(100);
  const TRGB red = backBuffer();
  ExpectNear({81, 90, 240}, red, "the pass's red");
  proxy3d::T3DWrapper::SetReadThroughKernel(true);
  colour = 0xFFFFFFFFu;
  auto white = Frame(200);
  proxy3d::T3DWrapper::SetReadThroughKernel(was);
  ExpectSolid(white.get(), {235, 128, 128}, "white read through the kernel");
  ExpectNear(red, backBuffer(), "the back buffer after it");
}

TEST_F(DrawProxy, TheOutputKernelTable) {
  const struct {
    bool Interlaced, BlendLines, YUV, TVRange;
    const char* Want;
  } cases[] = {
      {true, false, false, true, OutputKernelWeave},
      {true, false, true, false, OutputKernelWeaveYUV601},
      {true, true, false, false, OutputKernelWeaveBlend},
      {true, true, true, true, OutputKernelWeaveBlendYUV601},
      {false, true, false, true, OutputKernelBlend},
      {false, true, true, false, OutputKernelBlendYUV601},
      {false, false, false, true, OutputKernelTVRange},
      {false, false, true, true, OutputKernelTVRangeYUV601},
      {false, false, false, false, OutputKernelCopy},
      {false, false, true, false, OutputKernelYUV709},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(c.Want, proxy3d::T3DWrapper::OutputKernelFor(c.Interlaced, c.BlendLines, c.YUV, c.TVRange));
}

// ---- Through the export pipeline's video transform ----

// The show services below the proxy: a source, a producer over the
// transform's clock, a cache without slides and an overlay.
class TTestServices : public TShowServices {
 public:
  TTiming** ClockSlot = nullptr;
  T3DWrapper* CreateDeviceWrapper() override { return nullptr; }
  TVideoFrameFactorySeam* CreateFrameFactory(T3DWrapper*, int32_t) override { return new TVideoFrameFactorySeam(); }
  TKivSource* CreateShowSource(TFileAccessor*, TIniFile*, bool) override { return new TSource(); }
  TSlideProducer* CreateSlideProducer(TKivSource*, TTiming* timing, TVideoFrameFactorySeam*) override {
    *ClockSlot = timing;
    return new TProducer();
  }
  TSlideCache* CreateSlideCache(TSlideProducer*, bool, int32_t) override { return new TCache(); }
  TThirdSlide* CreateProjectOverlay(TFileAccessor*, TIniFile*, TRootItem*, TRefObject*) override {
    return new TThirdSlide();
  }

 private:
  class TSource : public TKivSource {
   public:
    TKIVEffectManager* EffectManager() override { return nullptr; }
  };
  class TProducer : public TSlideProducer {
   public:
    void SetScreenSize(const TSize&, int32_t, int32_t, bool) override {}
    TRefObject* ProjectObject() override { return nullptr; }
  };
  class TCache : public TSlideCache {
   public:
    void Prepare(double) override {}
    double SpanStart() const override { return 0; }
    double SpanEnd() const override { return 1e9; }
    int32_t EntryCount() const override { return 0; }
    TSlideEntry* const* Entries() const override { return nullptr; }
  };
};

class ThroughTheTransform : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDX11Wrapper();
    InitSysPixelFormat();
    Services.ClockSlot = &Clock;
    Old = SetShowServices(&Services);
    RegisterDrawProxy();
    ShowRootFactory = [this](bool) -> TRefPtr<TShowRootItem> {
      auto r = MakeRef<TFillRoot>(nullptr);
      Root = r.get();
      return r;
    };
  }
  void TearDown() override {
    ShowRootFactory = nullptr;
    SetShowServices(Old);
  }
  TTestServices Services;
  TShowServices* Old = nullptr;
  TTiming* Clock = nullptr;
  TFillRoot* Root = nullptr;
};

TEST_F(ThroughTheTransform, TheTransformDrawsThroughTheProxy) {
  // Registering again keeps the one set, which passes the rest on.
  TShowServices* installed = GetShowServices();
  RegisterDrawProxy();
  EXPECT_EQ(installed, GetShowServices());
  EXPECT_NE(&Services, installed);
  const struct {
    bool Interlaced, ColorCorrection, NotFrameServerChild;
    TRGB Even, Odd;
  } cases[] = {
      {false, true, true, {81, 90, 240}, {81, 90, 240}},       // red, TV range then BT.601
      {false, false, true, {235, 16, 16}, {235, 16, 16}},      // red in TV range
      {true, false, false, {255, 0, 0}, {0, 255, 0}},          // red field over green field
  };
  for (const auto& c : cases) {
    Root = nullptr;
    auto transform = MakeRef<TKivVideoTransform>(c.Interlaced, false, true, c.ColorCorrection, c.NotFrameServerChild);
    ASSERT_NE(nullptr, dynamic_cast<TDrawProxy*>(transform->DeviceWrapper()));
    ASSERT_NE(nullptr, Root);
    auto project = MakeRef<TIniFile>();
    ASSERT_TRUE(transform->Setup(nullptr, project.get(), false, TSize{64, 48}, TFloatRect{0, 0, 64, 48}));
    ASSERT_NE(nullptr, Clock);
    Root->Clock = Clock;
    auto b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(64, 48, PixelFormatByName(u"R8G8B8")));
    ASSERT_TRUE(transform->RenderFrame(500, 3500, b.get()));
    const uint8_t* even = b->Row8(10) + 30;
    const uint8_t* odd = b->Row8(11) + 30;
    for (int k = 0; k < 3; ++k) {
      const int wantEven[3] = {c.Even.B, c.Even.G, c.Even.R}, wantOdd[3] = {c.Odd.B, c.Odd.G, c.Odd.R};
      EXPECT_NEAR(wantEven[k], even[k], 1) << "interlaced " << c.Interlaced << " byte " << k;
      EXPECT_NEAR(wantOdd[k], odd[k], 1) << "interlaced " << c.Interlaced << " byte " << k;
    }
  }
}

TEST_F(ThroughTheTransform, TheProjectValuesReachTheShowsRootItem) {
  auto transform = MakeRef<TKivVideoTransform>(false, false, true, false, false);
  ASSERT_NE(nullptr, Root);
  auto project = MakeRef<TIniFile>();
  TIniFile::WriteString(project.get(), u"Main", u"opt_scr_hidercolor", u"1056816");  // 0x102030
  TIniFile::WriteString(project.get(), u"Main", u"opt_motion_blur_frames", u"3");
  TIniFile::WriteString(project.get(), u"Main", u"opt_motion_blur_fade", u"40");
  TIniFile::WriteString(project.get(), u"Main", u"opt_scr_unsharpamount", u"0.5");
  ASSERT_TRUE(transform->Setup(nullptr, project.get(), false, TSize{32, 32}, TFloatRect{0, 0, 32, 32}));
  Root->Clock = Clock;
  auto b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(32, 32, PixelFormatByName(u"R8G8B8")));
  ASSERT_TRUE(transform->RenderFrame(500, 500, b.get()));
  EXPECT_EQ((TFColor{0x30, 0x20, 0x10}), Root->HiderColor);
  EXPECT_EQ(3, Root->MotionBlurFrames);
  EXPECT_EQ(4.0, Root->MotionBlurWeightBase);
  EXPECT_EQ(40, Root->MotionBlurFade);
  EXPECT_FLOAT_EQ(0.5f, Root->UnsharpAmount);
}

}  // namespace
