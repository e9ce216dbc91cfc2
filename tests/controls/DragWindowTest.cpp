// Drag windows: one pooled window shared by successive drags, the picture
// centred on the point, moves of a hidden drag form, a drag form without a
// picture, and the window as the window system holds it (layered, shaped by
// the picture's alpha without a compositor, passing clicks through),
// headless and on a private X server.
#include "controls/tqFrameDragDropUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "imaging/tqBitmap.h"
#include "surfaces/hostDrawForm.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include "tests/controls/XServerFixtures.h"

namespace {

// A 31 x 20 picture: an opaque red disc-ish block on a transparent ground
// with a half-covered rim, so that the shape keeps only part of it.
TImage* Picture(int32_t W = 31, int32_t H = 20) {
  auto* b = new TDirectBitmap(W, H, pfA8R8G8B8());
  b->FillRect(TRect{0, 0, W, H}, 0x40FFFFFFu);          // a faint ground: cut away
  b->FillRect(TRect{2, 2, W - 2, H - 2}, 0xFFC02020u);  // kept
  return CreateImageFromBitmap(b, true, u"drag.bmp");
}

HWND HandleOf(TFormServices* S) {
  auto* d = dynamic_cast<TDrawFormServices*>(S);
  return d && d->Form && d->Form->Controller ? d->Form->Controller->GetHandle() : 0;
}

TRect Bounds(TFormServices* S) {
  TRect r;
  S->GetBoundsRect(r);
  return r;
}

using xfix::FindByName;

class DragWindows : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      XVFB_OR_SKIP(Server, 400, 300);
    } else {
      HostUseHeadless();
    }
    InstallHostDrawSurfaceHook();
    testsupport::FreshApplication();
    InstallDrawFormServices();
    Started = true;
  }
  void TearDown() override {
    if (!Started) return;
    FreeDragWindowPool();
    FormServicesFactory() = nullptr;
    FreeThemeControlStyles();
    UninstallHostDrawSurfaceHook();
    HostCloseDisplay();
    testsupport::FreshApplication();
  }
  void Pump() {
    for (int i = 0; i < (GetParam() ? 10 : 1); ++i) HostProcessMessages(GetParam() ? 20 : 0);
  }
  testsupport::XvfbServer Server;
  bool Started = false;
};

}  // namespace

TEST_P(DragWindows, TwoDragsInARowShareOnePooledWindow) {
  auto first = TRefPtr<TDragForm>::Adopt(new TDragForm(Picture()));
  EXPECT_EQ(nullptr, first->Window);  // borrowed only when shown
  first->SetPosition(TPoint{100, 100}, true);
  TFormServices* window = first->Window;
  ASSERT_NE(nullptr, window);
  EXPECT_TRUE(first->IsShown());
  EXPECT_EQ((TRect{85, 90, 116, 110}), Bounds(window));
  EXPECT_EQ(nullptr, first->Image);  // handed to the window
  EXPECT_EQ((TPoint{31, 20}), first->Size);
  first = nullptr;
  EXPECT_EQ(1, DragWindowPoolCount());
  EXPECT_FALSE(window->IsVisible());

  auto second = TRefPtr<TDragForm>::Adopt(new TDragForm(Picture(10, 10)));
  second->SetPosition(TPoint{40, 40}, true);
  EXPECT_EQ(window, second->Window);
  EXPECT_EQ(0, DragWindowPoolCount());
  EXPECT_EQ((TRect{35, 35, 45, 45}), Bounds(window));
}

TEST_P(DragWindows, AHiddenDragFormOnlyKeepsItsPositionUntilShown) {
  auto drag = TRefPtr<TDragForm>::Adopt(new TDragForm(Picture()));
  drag->MoveTo(50, 60);
  EXPECT_EQ((TPoint{50, 60}), drag->Position);
  EXPECT_EQ(nullptr, drag->Window);
  drag->Show();
  ASSERT_TRUE(drag->IsShown());
  EXPECT_EQ((TRect{35, 50, 66, 70}), Bounds(drag->Window));
  drag->MoveTo(200, 150);  // shown: the window follows
  EXPECT_EQ((TRect{185, 140, 216, 160}), Bounds(drag->Window));
  drag->SetPosition(TPoint{10, 10}, false);
  EXPECT_FALSE(drag->IsShown());
  drag->MoveTo(300, 200);  // hidden again: stays hidden
  EXPECT_FALSE(drag->IsShown());
  drag->Show();
  EXPECT_EQ((TRect{285, 190, 316, 210}), Bounds(drag->Window));
  // A new picture while shown is placed about the same centre.
  drag->SetImage(Picture(11, 7));
  EXPECT_EQ((TRect{295, 197, 306, 204}), Bounds(drag->Window));
}

TEST_P(DragWindows, ADragFormWithoutAPictureNeverShows) {
  auto drag = TRefPtr<TDragForm>::Adopt(new TDragForm(nullptr));
  drag->SetPosition(TPoint{100, 100}, true);
  ASSERT_NE(nullptr, drag->Window);
  EXPECT_FALSE(drag->IsShown());
  drag->Show();
  EXPECT_FALSE(drag->IsShown());
  // Taking the picture away hides a shown window.
  drag->SetImage(Picture());
  drag->Show();
  EXPECT_TRUE(drag->IsShown());
  drag->SetImage(nullptr);
  EXPECT_FALSE(drag->IsShown());
  EXPECT_EQ((TPoint{0, 0}), drag->Size);
  TDragForm* raw = drag.release();
  EXPECT_TRUE(FreeObjectVar(raw));
  EXPECT_EQ(nullptr, raw);
  EXPECT_EQ(1, DragWindowPoolCount());
  TDragForm* none = nullptr;
  EXPECT_FALSE(FreeObjectVar(none));
}

TEST_P(DragWindows, TheWindowIsLayeredShapedAndPassesClicksThrough) {
  auto drag = TRefPtr<TDragForm>::Adopt(new TDragForm(Picture()));
  drag->SetPosition(TPoint{100, 100}, true);
  TFormServices* window = drag->Window;
  window->SetCaption(u"dragwindow");
  Pump();
  const HWND w = HandleOf(window);
  ASSERT_NE(0, w);
  EXPECT_TRUE(HostIsWindowVisible(w));
  EXPECT_TRUE(HostIsWindowLayered(w));
  EXPECT_TRUE(HostGetClickThrough(w));
  ASSERT_FALSE(HostCompositorRunning());
  // Opaque without a compositor: the faint ground is cut away, the block
  // inside is kept.
  const std::vector<HostRect> shape = HostGetWindowShape(w);
  ASSERT_FALSE(shape.empty());
  HostRect box = shape[0];
  for (const HostRect& r : shape) {
    box.Left = std::min(box.Left, r.Left);
    box.Top = std::min(box.Top, r.Top);
    box.Right = std::max(box.Right, r.Right);
    box.Bottom = std::max(box.Bottom, r.Bottom);
  }
  EXPECT_EQ((HostRect{2, 2, 29, 18}), box);
  // The window's pixels are the picture's.
  std::vector<uint32_t> px;
  ASSERT_TRUE(HostReadPixels(HostGetDC(w), 0, 0, 31, 20, px));
  EXPECT_EQ(0xC02020u, px[10 * 31 + 15] & 0xFFFFFFu);
  if (!GetParam()) return;
  // What the server holds: mapped, bounded by the shape, no input area.
  Display* d = XOpenDisplay(Server.Display().c_str());
  ASSERT_NE(nullptr, d);
  const Window x = FindByName(d, DefaultRootWindow(d), "dragwindow");
  ASSERT_NE(0u, x);
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(d, x, &a));
  EXPECT_EQ(IsViewable, a.map_state);
  EXPECT_TRUE(a.override_redirect);
  int count = 0, order = 0;
  XRectangle* input = XShapeGetRectangles(d, x, ShapeInput, &count, &order);
  EXPECT_EQ(0, count) << "clicks pass through";
  if (input) XFree(input);
  XRectangle* bounding = XShapeGetRectangles(d, x, ShapeBounding, &count, &order);
  EXPECT_GT(count, 0);
  if (bounding) XFree(bounding);
  XCloseDisplay(d);
}

INSTANTIATE_TEST_SUITE_P(WindowSystems, DragWindows, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Xvfb" : "Headless"; });
