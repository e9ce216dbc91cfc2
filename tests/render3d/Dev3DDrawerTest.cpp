// The 3D device drawer of drawn forms, on a substitute form whose presented
// frames the CPU device's present sink captures (a window's back buffer is
// never read back).
#include "render3d/draw/tqDev3DDrawer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/SysImage.h"
#include "surfaces/hostDrawForm.h"
#include "imaging/tqPixelFormat.h"
#include "render3d/engine/DX11Wrapper.h"
#include "platform/win32/winForms.h"
#include "tests/support/FreshApplication.h"

namespace {

constexpr TNativeTarget kWindow = 4242;

// A controller without a platform window: a fixed target, the client area
// 100 px right of and 50 px below the screen's origin.
class TSubstituteController : public TFormController {
 public:
  using TFormController::TFormController;
  HWND GetHandle() override { return kWindow; }
  TPoint ClientToScreen(const TPoint& P) override { return TPoint{P.X + 100, P.Y + 50}; }
};

class TSubstituteForm : public TDrawForm {
 public:
  explicit TSubstituteForm(bool Accelerated)
      : TDrawForm(Accelerated, [](TTqForm* f) { return new TSubstituteController(f); }) {}
  std::function<void(TDevDrawSurface*)> OnDraw;
  void Paint(TDevDrawSurface* S) override {
    if (OnDraw) OnDraw(S);
  }
};

struct TFrame {
  HWND Window = 0;
  uint32_t Width = 0, Height = 0;
  std::vector<uint32_t> Argb;
  uint32_t At(uint32_t x, uint32_t y) const { return Argb[size_t(y) * Width + x]; }
};

// Earlier handlers of the chain, for the factory's order.
int32_t gEarlierCalls = 0;
bool gEarlierAnswer = false;
std::vector<bool> gEarlierRequests;
bool EarlierHandler(TDrawForm*, bool Accelerated) {
  ++gEarlierCalls;
  gEarlierRequests.push_back(Accelerated);
  return gEarlierAnswer;
}
bool gEngineAvailable = true;
bool FakeAvailability() { return gEngineAvailable; }

class Dev3DDrawer : public testing::Test {
 protected:
  void SetUp() override {
    InitDX11Wrapper();
    savedAvailable_ = Is3DEngineAvailable.load();
    savedHook_ = CreateDrawSurfaceHook;
    CreateDrawSurfaceHook = nullptr;
    // The window forms install their own sink once; this test's records
    // the frames in its place.
    InitWinFormsUnit();
    SetD3D11PresentSink([this](const D3D11PresentFrame& f) {
      TFrame frame;
      frame.Window = f.Window;
      frame.Width = f.Width;
      frame.Height = f.Height;
      for (uint32_t y = 0; y < f.Height; ++y)
        for (uint32_t x = 0; x < f.Width; ++x) {
          const uint8_t* p = f.Pixels + size_t(y) * f.RowPitch + size_t(x) * 4;  // R, G, B, A
          frame.Argb.push_back(uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
      frames_.push_back(std::move(frame));
    });
    gEarlierCalls = 0;
    gEarlierAnswer = false;
    gEarlierRequests.clear();
    gEngineAvailable = true;
  }
  void TearDown() override {
    SetD3D11PresentSink(nullptr);
    UninstallDev3DDrawerFactory();
    CreateDrawSurfaceHook = savedHook_;
    Is3DEngineAvailable.store(savedAvailable_);
  }
  static TDev3DDrawer* DrawerOf(TDrawForm* F) {
    return F->Surface ? dynamic_cast<TDev3DDrawer*>(F->Surface->Drawer) : nullptr;
  }
  static uint32_t DrawCount(TDev3DDrawer* D) {
    auto* r = dynamic_cast<TDX11Renderer*>(D->Screen->Renderer.get());
    return r ? r->DXDevice->Context->DrawCount : 0;
  }

  TCreateDrawSurfaceFunc savedHook_ = nullptr;
  TIs3DEngineAvailableFunc savedAvailable_ = nullptr;
  std::vector<TFrame> frames_;
};

TEST_F(Dev3DDrawer, FactoryInFrontOfTheChain) {
  struct Case {
    bool Earlier;        // an earlier handler is installed
    bool EarlierAnswer;
    bool Available;
    bool Accelerated;
    bool Expect3D;
    std::vector<bool> EarlierRequests;
  };
  const Case cases[] = {
      {false, false, true, true, true, {}},
      // Acceleration not asked for and nobody else answers: tried once more
      // with it.
      {false, false, true, false, true, {}},
      {true, false, true, false, true, {false, true}},
      {true, true, true, false, false, {false}},
      {true, true, true, true, true, {true}},
      {true, false, false, false, false, {false, true}},  // no engine
  };
  for (const Case& c : cases) {
    UninstallDev3DDrawerFactory();
    CreateDrawSurfaceHook = c.Earlier ? EarlierHandler : nullptr;
    InstallDev3DDrawerFactory();
    gEarlierAnswer = c.EarlierAnswer;
    gEarlierRequests.clear();
    gEngineAvailable = c.Available;
    Is3DEngineAvailable.store(FakeAvailability);
    auto form = TRefPtr<TSubstituteForm>::Adopt(new TSubstituteForm(c.Accelerated));
    EXPECT_EQ(DrawerOf(form.get()) != nullptr, c.Expect3D) << c.Earlier << c.EarlierAnswer << c.Accelerated;
    EXPECT_EQ(form->IsAccelerated(), c.Expect3D);
    EXPECT_EQ(gEarlierRequests, c.EarlierRequests) << c.Earlier << c.EarlierAnswer << c.Accelerated;
    if (c.Expect3D) {
      TDev3DDrawer* d = DrawerOf(form.get());
      EXPECT_EQ(d->Device->Form, form.get());
      EXPECT_EQ(d->Device->Window, kWindow);
    }
  }
}

TEST_F(Dev3DDrawer, FramesReadBackAtAnyDeviceOrigin) {
  InstallDev3DDrawerFactory();
  // A 64 x 64 image of distinct opaque pixels.
  auto* bmp = new TDirectBitmap(64, 64, pfA8R8G8B8());
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) bmp->Rows32[size_t(y)][size_t(x)] = MakeFColorA(uint8_t(x * 4), uint8_t(y * 4), 77, 255);
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(ImageFromBitmap(bmp, true, nullptr));

  std::vector<TFrame> results;
  for (TPoint origin : {TPoint{0, 0}, TPoint{10, 10}}) {
    frames_.clear();
    auto form = TRefPtr<TSubstituteForm>::Adopt(new TSubstituteForm(true));
    TDev3DDrawer* d = DrawerOf(form.get());
    ASSERT_NE(d, nullptr);
    TDevDrawSurface* s = form->Surface;
    s->BeginDraw(kWindow, TRect{origin.X, origin.Y, origin.X + 96, origin.Y + 80});
    EXPECT_EQ(d->Device->Area, (TRect{origin.X, origin.Y, origin.X + 96, origin.Y + 80}));
    EXPECT_EQ(d->Device->Origin, (TPoint{origin.X + 100, origin.Y + 50})) << "the form's client-to-screen";

    // Frame 1: an opaque fill of the whole area is one clear, no quad; a
    // transparent fill draws nothing.
    uint32_t draws = 0;
    form->OnDraw = [&](TDevDrawSurface* S) {
      const uint32_t before = DrawCount(d);
      S->FillRect(TRect{0, 0, 96, 80}, MakeFColorA(0, 0, 255, 255));
      S->FillRect(TRect{0, 0, 40, 40}, MakeFColorA(255, 0, 0, 0));
      draws = DrawCount(d) - before;
    };
    s->Paint(TRect{0, 0, 96, 80});
    EXPECT_EQ(draws, 0u);
    ASSERT_FALSE(frames_.empty()) << "the frame went to the present sink";
    EXPECT_EQ(frames_.back().Width, 96u);
    EXPECT_EQ(frames_.back().At(5, 5), 0xFF0000FFu);

    // Frame 2: a 64 x 64 image at opacity 1 reads back exactly; a partial
    // fill is a quad.
    form->OnDraw = [&](TDevDrawSurface* S) {
      S->FillRect(TRect{0, 0, 96, 80}, MakeFColorA(0, 0, 255, 255));
      S->DrawImage(image.get(), TRect{0, 0, 96, 80}, 16, 8);
      const uint32_t before = DrawCount(d);
      S->FillRect(TRect{84, 70, 94, 78}, MakeFColorA(0, 255, 0, 255));
      draws = DrawCount(d) - before;
    };
    s->Paint(TRect{0, 0, 96, 80});
    EXPECT_GE(draws, 1u);
    const TFrame& f = frames_.back();
    int32_t wrong = 0;
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 64; ++x) wrong += f.At(uint32_t(16 + x), uint32_t(8 + y)) != bmp->Rows32[size_t(y)][size_t(x)];
    EXPECT_EQ(wrong, 0) << "device origin " << origin.X;
    EXPECT_EQ(f.At(90, 75), 0xFF00FF00u);
    EXPECT_EQ(f.At(2, 2), 0xFF0000FFu) << "no stale pixels";
    results.push_back(f);
  }
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].Argb, results[1].Argb) << "the same frames at (10, 10) as at (0, 0)";
}

TEST_F(Dev3DDrawer, AreasDrawnAreInvalidatedAgainForTheOtherBuffer) {
  InstallDev3DDrawerFactory();
  auto form = TRefPtr<TSubstituteForm>::Adopt(new TSubstituteForm(true));
  TDev3DDrawer* d = DrawerOf(form.get());
  ASSERT_NE(d, nullptr);
  std::vector<TRect> drawn;
  form->OnDraw = [&](TDevDrawSurface* S) {
    drawn.push_back(S->GetVisibleRect());
    S->FillRect(TRect{0, 0, 50, 40}, MakeFColorA(9, 9, 9, 255));
  };
  form->Surface->BeginDraw(kWindow, TRect{0, 0, 50, 40});
  form->Surface->Paint(TRect{0, 0, 50, 40});
  EXPECT_TRUE(d->KeepDirty);
  // The first frame's area is drawn again at the next frames: the area of
  // BeginDraw stays dirty for one frame more than an invalidated one.
  EXPECT_EQ(d->InvalidRect, (TRect{0, 0, 50, 40}));
  form->Surface->Paint(TRect{});
  EXPECT_EQ(drawn.back(), (TRect{0, 0, 50, 40}));
  form->Surface->Paint(TRect{});
  EXPECT_EQ(drawn.back(), (TRect{0, 0, 50, 40}));
  form->Surface->Paint(TRect{});
  EXPECT_TRUE(drawn.back().IsEmpty());
  EXPECT_TRUE(d->InvalidRect.IsEmpty());
  // A small area drawn in one frame is drawn again in the next.
  form->Surface->Paint(TRect{5, 5, 10, 10});
  EXPECT_EQ(drawn.back(), (TRect{5, 5, 10, 10}));
  EXPECT_EQ(d->InvalidRect, (TRect{5, 5, 10, 10}));
  form->Surface->Paint(TRect{});
  EXPECT_EQ(drawn.back(), (TRect{5, 5, 10, 10}));
  EXPECT_TRUE(d->InvalidRect.IsEmpty());

  // Clips: cut to the area, the empty clip for nothing.
  EXPECT_TRUE(d->SetClip(TRect{40, 30, 90, 90}));
  EXPECT_EQ(d->Clip, (TRect{40, 30, 50, 40}));
  EXPECT_FALSE(d->SetClip(TRect{60, 60, 70, 70}));
  EXPECT_EQ(d->Clip, InvertedEmptyRect);
  EXPECT_FALSE(d->SetClip(TRect{}));
}

// The whole chain on a headless host window: the host handler wraps the 3D
// drawer in its paint-message surface, and the refresh of a paint presents
// through the 3D screen.
class THostForm : public TDrawForm {
 public:
  using TDrawForm::TDrawForm;
  int32_t Paints = 0;
  void Paint(TDevDrawSurface* S) override {
    ++Paints;
    S->FillRect(TRect{0, 0, GetWidth(), GetHeight()}, MakeFColorA(200, 100, 50, 255));
  }
};

TEST_F(Dev3DDrawer, HostWindowSurfaceOverTheAcceleratedDrawer) {
  HostUseHeadless();
  InstallHostDrawSurfaceHook();
  InstallDev3DDrawerFactory();
  {
    auto form = TRefPtr<THostForm>::Adopt(new THostForm(true));
    form->SetClientSize(48, 32);
    ASSERT_NE(dynamic_cast<THostDrawSurface*>(form->Surface), nullptr);
    TDev3DDrawer* d = DrawerOf(form.get());
    ASSERT_NE(d, nullptr);
    const HWND window = form->Controller->GetHandle();
    EXPECT_EQ(d->Device->Window, window);
    frames_.clear();
    form->Show();
    HostProcessMessages(0);
    EXPECT_GE(form->Paints, 1);
    ASSERT_FALSE(frames_.empty());
    EXPECT_EQ(frames_.back().Window, window);
    EXPECT_EQ(frames_.back().At(10, 10), 0xFFC86432u);
    // Acceleration off: the host window's own software drawer.
    form->SetAccelerated(false);
    EXPECT_FALSE(form->IsAccelerated());
    EXPECT_NE(dynamic_cast<THostDevDrawer*>(form->Surface->Drawer), nullptr);
  }
  UninstallDev3DDrawerFactory();
  UninstallHostDrawSurfaceHook();
  HostCloseDisplay();
  testsupport::FreshApplication();
}

}  // namespace
