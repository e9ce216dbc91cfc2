// Drawn forms on the host windows: the surface-hook chain, the paint
// messages and refreshes, closing and the last form; headless, then on a
// private Xvfb with the window read back.
#include "surfaces/hostDrawForm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/SysImage.h"
#include "imaging/tqPixelFormat.h"
#include "tests/surfaces/SurfaceTestFonts.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/XvfbServer.h"

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>

namespace {

// Shows a test form that paints a red block on white, then checks the paint counts, the surface
// and drawer behind it and the pixels that reach the window. The headless fixture puts
// FrontHandler ahead of the host's surface hook, so a test can hand in its own drawer before the
// host handler runs. The X11 tests use the host hook alone, on a server they start themselves. The
// hook, the pinned fonts, the open display and the application are global, so set-up and clean-up
// must pair up and keep their order.
const TFColorA kBackground = MakeFColorA(255, 255, 255, 255);
const TFColorA kRed = MakeFColorA(220, 20, 30, 255);

class TTestForm : public TDrawForm {
 public:
  using TDrawForm::TDrawForm;
  int32_t Paints = 0;
  std::vector<TRect> VisibleRects;
  // Runs after the fixed picture is drawn and the paint is counted, so a test can draw over it,
  // start a nested paint or throw.
  std::function<void(TTestForm*, TDevDrawSurface*)> Extra;
  void Paint(TDevDrawSurface* S) override {
    ++Paints;
    VisibleRects.push_back(S->GetVisibleRect());
    S->FillRect(TRect{0, 0, GetWidth(), GetHeight()}, kBackground);
    S->FillRect(TRect{10, 10, 60, 40}, kRed);
    if (Extra) Extra(this, S);
  }
};

// Drawers that a handler in front of the host one hands on: one that says it
// is accelerated, and one that records what it presents.
class TAcceleratedDrawer : public THostDevDrawer {
 public:
  // Changes only the answer; the drawing and presenting stay those of THostDevDrawer, so these
  // tests need no 3D device.
  bool IsAccelerated() override { return true; }
};
class TRecordingDrawer : public THostDevDrawer {
 public:
  std::vector<TRect> Presented;
  bool Present(TRefreshParams* P) override {
    // Recorded before the base call, so the rectangle is logged even when presenting fails.
    Presented.push_back(P->Rect);
    return THostDevDrawer::Present(P);
  }
};

// Read while a form gets its surface, so a test must set it before it creates the form.
bool gRecording = false;
TCreateDrawSurfaceFunc gSaved = nullptr;
int32_t gFrontCalls = 0;
// Runs first, as the 3D layer's handler does.
bool FrontHandler(TDrawForm* Form, bool Accelerated) {
  ++gFrontCalls;
  // Steps in only when the form has no surface yet and a special drawer is wanted; a plain form
  // goes to the saved handler untouched.
  if (!Form->Surface && (Accelerated || gRecording)) {
    TDevDrawer* d = Accelerated ? static_cast<TDevDrawer*>(new TAcceleratedDrawer) : new TRecordingDrawer;
    Form->SetSurface(new TDevDrawSurface(d));
  }
  // The call is handed on even after a surface was set here. The tests rely on this: they expect a
  // THostDrawSurface that still holds the drawer chosen above.
  return gSaved ? gSaved(Form, Accelerated) : true;
}

class DrawFormHeadless : public testing::Test {
 protected:
  static void SetUpTestSuite() { surfacetest::PinFonts(); }
  static void TearDownTestSuite() { surfacetest::UnpinFonts(); }
  void SetUp() override {
    HostUseHeadless();
    InstallHostDrawSurfaceHook();
    // Must come after the host hook is installed and before FrontHandler replaces it, or the chain
    // would miss the host handler or call itself.
    gSaved = CreateDrawSurfaceHook;
    CreateDrawSurfaceHook = FrontHandler;
    gRecording = false;
    gFrontCalls = 0;
    testsupport::FreshApplication();
  }
  void TearDown() override {
    // Undoes SetUp in reverse: FrontHandler leaves the chain before the host hook is uninstalled,
    // and the display closes after that.
    CreateDrawSurfaceHook = gSaved;
    UninstallHostDrawSurfaceHook();
    HostCloseDisplay();
    testsupport::FreshApplication();
  }
  static TRefPtr<TTestForm> NewForm(int32_t W, int32_t H, bool Accelerated = false) {
    // Adopt takes over the reference that new created, so the form dies with its last TRefPtr.
    auto form = TRefPtr<TTestForm>::Adopt(new TTestForm(Accelerated));
    form->SetClientSize(W, H);
    return form;
  }
  // Reads from the window, not from the back buffer, so a match shows that the picture was
  // presented. A failed read gives 0, which matches neither the red nor the white the tests look
  // for.
  static uint32_t WindowPixel(TTestForm* F, int32_t X, int32_t Y) {
    std::vector<uint32_t> px;
    EXPECT_TRUE(HostReadPixels(HostGetDC(F->Controller->GetHandle()), X, Y, 1, 1, px));
    return px.empty() ? 0 : px[0];
  }
};

TEST_F(DrawFormHeadless, ShownFormReachesTheWindow) {
  auto form = NewForm(100, 80);
  ASSERT_NE(dynamic_cast<THostDrawSurface*>(form->Surface), nullptr);
  ASSERT_NE(dynamic_cast<THostDevDrawer*>(form->Surface->Drawer), nullptr);
  EXPECT_FALSE(form->IsAccelerated());
  form->Show();
  EXPECT_TRUE(form->Visible);
  EXPECT_GE(form->Paints, 1);
  EXPECT_EQ(form->Surface->Drawer->GetDrawRect(), (TRect{0, 0, 100, 80}));
  // The mask drops the alpha byte, which the window pixels do not carry. Point (20, 20) lies
  // inside the red block, (5, 5) outside it.
  EXPECT_EQ(WindowPixel(form.get(), 20, 20), kRed & 0xFFFFFFu);
  EXPECT_EQ(WindowPixel(form.get(), 5, 5), 0xFFFFFFu);
  // The server's own paint message (the exposure of showing) repaints.
  const int32_t before = form->Paints;
  HostProcessMessages(0);
  EXPECT_EQ(form->Paints, before + 1);
  EXPECT_EQ(HostProcessMessages(0), 0) << "nothing is left to paint";
  // A new size re-creates the back buffer and repaints.
  form->SetClientSize(120, 90);
  EXPECT_EQ(form->Surface->Drawer->GetDrawRect(), (TRect{0, 0, 120, 90}));
  // This point lies outside the old 100 x 80 area, and no messages are processed in between, so
  // the resize itself must have repainted.
  EXPECT_EQ(WindowPixel(form.get(), 115, 85), 0xFFFFFFu);
}

TEST_F(DrawFormHeadless, PaintMessages) {
  auto form = NewForm(100, 100);
  form->Show();
  HostProcessMessages(0);
  auto* surface = static_cast<THostDrawSurface*>(form->Surface);
  const HWND window = form->Controller->GetHandle();

  // A paint message that arrives while painting draws nothing, and its
  // update region is taken all the same.
  form->Paints = 0;
  form->Extra = [&](TTestForm*, TDevDrawSurface*) {
    // Stops the recursion should the nested paint get through, so the test fails on the count
    // instead of running without end.
    if (form->Paints > 1) return;
    HostRect r{0, 0, 10, 10};
    HostInvalidateRect(window, &r, false);
    // Forces the paint message now, while the outer paint is still on the stack.
    HostUpdateWindow(window);
    HostRect left;
    EXPECT_FALSE(HostGetUpdateRect(window, left));
  };
  HostRect all{0, 0, 100, 100};
  HostInvalidateRect(window, &all, false);
  HostProcessMessages(0);
  EXPECT_EQ(form->Paints, 1);
  EXPECT_EQ(surface->PaintDepth, 0);
  EXPECT_EQ(surface->RefreshDepth, 0);
  form->Extra = nullptr;

  // An empty paint rectangle repaints the whole drawer rectangle.
  form->VisibleRects.clear();
  TFormMessage m{HWM_PAINT, 0, 0, 0};
  bool handled = false;
  // Called directly with no update region pending, which is what makes the paint rectangle empty.
  surface->WMPaint(window, m, handled);
  EXPECT_TRUE(handled);
  ASSERT_EQ(form->VisibleRects.size(), 1u);
  EXPECT_EQ(form->VisibleRects[0], (TRect{0, 0, 100, 100}));

  // A failing paint ends the message with both depths restored.
  form->Extra = [](TTestForm*, TDevDrawSurface*) { throw std::runtime_error("paint"); };
  HostInvalidateRect(window, &all, false);
  // The message handler is called directly so that the exception arrives here without passing
  // through the message loop.
  EXPECT_THROW(surface->WMPaint(window, m, handled), std::runtime_error);
  EXPECT_EQ(surface->PaintDepth, 0);
  EXPECT_EQ(surface->RefreshDepth, 0);
  HostRect left;
  // The region must be gone even after the throw, or the same failing paint would be asked for
  // again.
  EXPECT_FALSE(HostGetUpdateRect(window, left));
  form->Extra = nullptr;
}

TEST_F(DrawFormHeadless, RefreshWidensByTheMargin) {
  // Set before NewForm, since the drawer is chosen when the form gets its surface.
  gRecording = true;
  auto form = NewForm(100, 100);
  form->Show();
  HostProcessMessages(0);
  auto* drawer = dynamic_cast<TRecordingDrawer*>(form->Surface->Drawer);
  ASSERT_NE(drawer, nullptr) << "the host handler keeps the drawer it was given";
  struct Case {
    TRect R;
    int32_t Margin;
    TRect Presented;
  };
  // The margin is added on all four sides and the result clipped to the 100 x 100 form. In the
  // first case 10 - 32 is cut to 0 and 20 + 32 gives 52; in the second 60 - 32 = 28 and 70 - 32 =
  // 38, while 122 and 127 are cut to 100.
  const Case cases[] = {
      {{10, 10, 20, 20}, 32, {0, 0, 52, 52}},
      {{60, 70, 90, 95}, 32, {28, 38, 100, 100}},
      {{10, 10, 20, 20}, 0, {10, 10, 20, 20}},
  };
  for (const Case& c : cases) {
    RefreshMargin = c.Margin;
    drawer->Presented.clear();
    const int32_t paints = form->Paints;
    form->Surface->Refresh(c.R);
    ASSERT_EQ(drawer->Presented.size(), 1u);
    EXPECT_EQ(drawer->Presented[0], c.Presented) << c.R.Left << " margin " << c.Margin;
    EXPECT_EQ(form->Paints, paints) << "a refresh only copies";
  }
  // The margin is a global, so it is set back for the tests that follow.
  RefreshMargin = 32;
  // A foreign target is refused: the surface repaints instead.
  TRefPtr<THostRefreshParams> p = MakeRef<THostRefreshParams>();
  p->Target = 12345;
  p->Rect = TRect{0, 0, 5, 5};
  // The qualified call goes past the recording override straight to the host drawer's own check.
  EXPECT_FALSE(drawer->THostDevDrawer::Present(p.get()));
}

TEST_F(DrawFormHeadless, AccelerationSwitchesRecreateTheSurface) {
  auto form = NewForm(50, 40, true);
  EXPECT_TRUE(form->IsAccelerated());
  ASSERT_NE(dynamic_cast<THostDrawSurface*>(form->Surface), nullptr) << "the host surface over the accelerated drawer";
  TDevDrawSurface* first = form->Surface;
  form->SetAccelerated(true);  // the current state: nothing happens
  EXPECT_EQ(form->Surface, first);
  form->SetAccelerated(false);
  EXPECT_FALSE(form->IsAccelerated());
  EXPECT_NE(dynamic_cast<THostDevDrawer*>(form->Surface->Drawer), nullptr);
  TDevDrawSurface* second = form->Surface;
  EXPECT_NE(second, first);
  form->SetAccelerated(true);
  EXPECT_TRUE(form->IsAccelerated());
  EXPECT_NE(form->Surface, second);
  // One call for creating the form and one for each real switch; setting the current state again
  // must not reach the hook.
  EXPECT_EQ(gFrontCalls, 3);
  // The surface follows the client area and still paints.
  form->Show();
  EXPECT_EQ(form->Surface->Drawer->GetDrawRect(), (TRect{0, 0, 50, 40}));
  EXPECT_EQ(WindowPixel(form.get(), 15, 15), kRed & 0xFFFFFFu);
}

TEST_F(DrawFormHeadless, ClosingHidesAndTheLastFormTerminates) {
  bool terminated = false;
  Application()->OnTerminate = [&](TRefObject*) { terminated = true; };
  // Counts are compared with this starting value, so forms left alive elsewhere do not upset the
  // checks.
  const int32_t live = LiveFormCount();
  {
    auto a = NewForm(30, 30);
    auto b = NewForm(30, 30);
    EXPECT_EQ(LiveFormCount(), live + 2);
    a->Show();
    const HWND window = a->Controller->GetHandle();
    // Closing only hides: the window goes on existing until the last reference to the form is
    // dropped below.
    HostSendMessage(window, HWM_CLOSE, 0, 0);
    EXPECT_FALSE(a->Visible);
    EXPECT_FALSE(HostIsWindowVisible(window));
    // Starts at a different value, so caHide can only come from CloseQuery.
    int32_t action = caNone;
    b->CloseQuery(action);
    EXPECT_EQ(action, caHide);
    a.reset();
    EXPECT_FALSE(HostIsWindow(window));
    EXPECT_FALSE(Application()->Terminating()) << "one form is still alive";
  }
  EXPECT_EQ(LiveFormCount(), live);
  // The application terminates with the last form of all, so this can be checked only if none was
  // alive before the test.
  if (live == 0) {
    EXPECT_TRUE(Application()->Terminating());
    EXPECT_TRUE(terminated);
  }
  // The handler holds a reference to a local variable and must be gone before the function
  // returns.
  Application()->OnTerminate = nullptr;
}

TEST_F(DrawFormHeadless, NoBackendStillPaintsIntoTheBackBuffer) {
  // Done after SetUp, so the surface hooks are still in place and only the windows are lacking.
  HostCloseDisplay();  // no windows can be made
  auto form = NewForm(40, 30);
  form->Show();
  EXPECT_TRUE(form->Visible) << "recorded by the form when the controller cannot apply it";
  ASSERT_NE(form->Surface->Drawer, nullptr);
  EXPECT_EQ(form->Surface->Drawer->Target, 0u);
  auto* back = static_cast<TSysDevDrawer*>(form->Surface->Drawer)->BackBuffer;
  ASSERT_NE(back, nullptr);
  // With no window to read, the back buffer is checked directly: row 20, column 20 lies in the red
  // block. Its pixels are 24 bits wide, so the colour is converted to drop the alpha.
  EXPECT_EQ(back->Row24(20)[20], FColorAToFColor(kRed));
}

// ---- on a private X server ----

TEST(DrawFormX11, FormShowsFillImageAndTextOnTheServer) {
  // Declared first and so destroyed last: the display is closed further down, before the
  // destructor stops the server.
  testsupport::XvfbServer server;
  std::string error;
  if (!server.Start(400, 300, 24, error)) {
    // Skipping returns from the test at once, which is fine here because nothing global has been
    // set up yet.
    GTEST_SKIP() << "no X server for this test: " << error;
  }
  surfacetest::PinFonts();
  ASSERT_TRUE(HostOpenX11Display(server.Display()));
  InstallHostDrawSurfaceHook();

  // A 16 x 16 image: blue along x, green along y.
  auto* bmp = new TDirectBitmap(16, 16, pfR8G8B8());
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) bmp->Rows24[size_t(y)][size_t(x)] = MakeFColor(0, uint8_t(y * 16), uint8_t(x * 16));
  TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(ImageFromBitmap(bmp, true, nullptr));
  TFontParams font;
  MakeFontParams(font, u"DejaVu Sans", 18, 0, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);

  {
    // Lives in an inner block so that the form and its window go away before the hook is removed
    // and the display closed.
    auto form = TRefPtr<TTestForm>::Adopt(new TTestForm(false));
    form->SetCaption(u"Reeltune drawn form");
    form->SetClientSize(160, 100);
    form->Extra = [&](TTestForm*, TDevDrawSurface* s) {
      // The image covers x 80 to 95 and y 10 to 25, clear of the red block, which ends at 60, and
      // of the text, which starts at y 55.
      s->DrawImage(image.get(), TRect{0, 0, 160, 100}, 80, 10);
      TRefPtr<TTextElement> text = TRefPtr<TTextElement>::Adopt(s->CreateTextElement(u"Reeltune", 1, 8, font, 0));
      s->DrawText(text.get(), TPoint{10, 55}, TRect{0, 0, 160, 100});
    };
    form->Show();
    // The server is another process and its messages arrive in their own time, so several rounds
    // are run before the window is read.
    for (int i = 0; i < 20; ++i) HostProcessMessages(20);
    ASSERT_GE(form->Paints, 1);

    const HWND window = form->Controller->GetHandle();
    std::vector<uint32_t> px;
    ASSERT_TRUE(HostReadPixels(HostGetDC(window), 0, 0, 160, 100, px));
    const std::string shot = surfacetest::SaveReviewBmp(px, 160, 100, "DrawFormX11.bmp");
    std::cout << "screenshot: " << shot << " (shared memory " << (HostUsesSharedMemory() ? "on" : "off") << ")\n";
    // The pixels lie row by row, 160 to a row, so (30, 25) is at index 25 * 160 + 30 = 4030.
    auto at = [&](int32_t x, int32_t y) { return px[size_t(y) * 160 + size_t(x)]; };
    EXPECT_EQ(at(2, 2), 0xFFFFFFu);
    EXPECT_EQ(at(30, 25), kRed & 0xFFFFFFu);
    // Right and bottom edges are exclusive: the block to (60, 40) has its last red pixel at (59,
    // 39), and (60, 40) is white again.
    EXPECT_EQ(at(59, 39), kRed & 0xFFFFFFu);
    EXPECT_EQ(at(60, 40), 0xFFFFFFu);
    // Blue is the low byte and green the next one: image point (7, 9) has blue 112 and green 144,
    // so 0x9070 is expected at (87, 19).
    for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {7, 9}, {15, 15}})
      EXPECT_EQ(at(80 + x, 10 + y), uint32_t(x * 16) | (uint32_t(y * 16) << 8)) << x << "," << y;
    int dark = 0, inBand = 0;
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = 0; x < 160; ++x) {
        // All three channels must be below 80, which keeps out the red block with its 220 of red.
        const bool isDark = (at(x, y) & 0xFF) < 80 && ((at(x, y) >> 8) & 0xFF) < 80 && ((at(x, y) >> 16) & 0xFF) < 80;
        // The image is left out because its upper left part is dark too and would be counted as
        // text.
        if (!isDark || (x >= 80 && x < 96 && y >= 10 && y < 26)) continue;
        ++dark;
        inBand += y >= 55 && y < 90 && x >= 10;
      }
    EXPECT_GT(dark, 100) << "the line of text";
    // Equal counts mean that no dark pixel lies outside the band where the text was placed, x from
    // 10 and y 55 to 89.
    EXPECT_EQ(inBand, dark) << "all dark pixels belong to the text";
  }
  UninstallHostDrawSurfaceHook();
  HostCloseDisplay();
  surfacetest::UnpinFonts();
  testsupport::FreshApplication();
}

// Another client (a window manager, say) resizes the window: the form
// follows the server's size and paints the new area.
TEST(DrawFormX11, ServerSideResizeIsFollowed) {
  testsupport::XvfbServer server;
  std::string error;
  if (!server.Start(300, 200, 24, error)) {
    GTEST_SKIP() << "no X server for this test: " << error;
  }
  surfacetest::PinFonts();  // the default font of the surface, from the pinned set
  ASSERT_TRUE(HostOpenX11Display(server.Display()));
  InstallHostDrawSurfaceHook();
  {
    auto form = TRefPtr<TTestForm>::Adopt(new TTestForm(false));
    form->SetClientSize(80, 60);
    form->Show();
    // Lets the messages of showing pass first, so that the resize below meets a settled window.
    for (int i = 0; i < 10; ++i) HostProcessMessages(20);
    // A second connection of its own plays the other client, so the form can learn of the change
    // only from the server.
    Display* dpy = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(dpy, nullptr);
    ::Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned int n = 0;
    XQueryTree(dpy, root, &root, &parent, &children, &n);
    ASSERT_GE(n, 1u);
    // XQueryTree lists children from bottom to top, so the last one is the topmost window.
    XResizeWindow(dpy, children[n - 1], 120, 90);
    XFree(children);
    // Waits until the server has handled the resize before this connection is closed.
    XSync(dpy, False);
    XCloseDisplay(dpy);
    // Ends as soon as the form has taken the new width, and after 40 rounds at the latest, so a
    // missed resize fails the checks instead of hanging.
    for (int i = 0; i < 40 && form->GetWidth() != 120; ++i) HostProcessMessages(25);
    // A few more rounds give the repaint time to reach the window after the size has changed.
    for (int i = 0; i < 5; ++i) HostProcessMessages(20);
    EXPECT_EQ(form->GetWidth(), 120);
    EXPECT_EQ(form->GetHeight(), 90);
    EXPECT_EQ(form->Surface->Drawer->GetDrawRect(), (TRect{0, 0, 120, 90}));
    const HWND window = form->Controller->GetHandle();
    std::vector<uint32_t> px;
    ASSERT_TRUE(HostReadPixels(HostGetDC(window), 0, 0, 120, 90, px));
    // Point (115, 85) lies outside the old 80 x 60 window, so white there comes from a paint at
    // the new size.
    EXPECT_EQ(px[size_t(85) * 120 + 115], 0xFFFFFFu) << "the new area is painted";
    EXPECT_EQ(px[size_t(20) * 120 + 20], kRed & 0xFFFFFFu);
  }
  // The form is already gone here; the hook, the display and the fonts are then released in the
  // reverse order of their set-up.
  UninstallHostDrawSurfaceHook();
  HostCloseDisplay();
  surfacetest::UnpinFonts();
  testsupport::FreshApplication();
}

}  // namespace
