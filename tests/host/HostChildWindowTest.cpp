// Child windows, the menu band and the input grab of the window stand-in,
// on both backends: headless and a private Xvfb.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/window/HostWindow.h"
#include "tests/support/BackendTest.h"

namespace {

// What the test's windows were sent, per window.
struct TLog {
  struct Entry {
    HWND Window;
    std::uint32_t Msg;
    std::uintptr_t WParam;
    std::intptr_t LParam;
  };
  std::vector<Entry> Entries;
  int Count(HWND W, std::uint32_t Msg) const {
    int n = 0;
    for (const Entry& e : Entries) n += e.Window == W && e.Msg == Msg;
    return n;
  }
};
// Null outside a test, when the window procedure has no log to write to.
TLog* Log = nullptr;
// Each window paints its client area with the colour in its user data.
std::intptr_t FillProc(HWND W, std::uint32_t Msg, std::uintptr_t WP, std::intptr_t LP) {
  if (Log) Log->Entries.push_back({W, Msg, WP, LP});
  if (Msg == HWM_PAINT) {
    HostPaintStruct ps;
    HostBeginPaint(W, ps);
    HostRect r;
    HostGetClientRect(W, r);
    const std::uint32_t c = std::uint32_t(HostGetWindowLongPtr(W, HGWLP_USERDATA));
    // The buffer covers the whole client area in rows of Right * 4 bytes. Right and Bottom serve
    // as its size because the client rectangle starts at (0, 0).
    std::vector<std::uint32_t> row(size_t(r.Right) * size_t(r.Bottom), c);
    HostBlt(ps.DC, 0, 0, r.Right, r.Bottom,
            HostPixels{reinterpret_cast<const std::uint8_t*>(row.data()), r.Right * 4, r.Right, r.Bottom, 32}, 0, 0);
    HostEndPaint(W, ps);
    return 0;
  }
  return HostDefWindowProc(W, Msg, WP, LP);
}

class HostChildWindows : public testsupport::BackendTest {
 protected:
  static void SetUpTestSuite() {
    BackendTest::SetUpTestSuite();
    HostWndClass c;
    c.Name = u"HostChildTest";
    c.Proc = FillProc;
    HostRegisterClass(c);
  }
  void SetUp() override {
    BackendTest::SetUp();
    Log = &log_;
  }
  void TearDown() override {
    // The base goes first while the log is still set: messages sent during its teardown land in
    // log_, which is still alive. The pointer must be cleared before the fixture, and log_ with
    // it, is destroyed.
    BackendTest::TearDown();
    Log = nullptr;
  }
  // A parent of 0 makes a top-level window; otherwise the window is a child placed in the parent's
  // client coordinates. The tests show it themselves, after its colour is in the user data, where
  // FillProc looks for it.
  HWND Make(HWND Parent, std::int32_t X, std::int32_t Y, std::int32_t W, std::int32_t H, std::uint32_t Rgb) {
    HostCreateParams p;
    p.ClassName = u"HostChildTest";
    p.Style = Parent ? HWS_CHILD : 0;
    p.Parent = Parent;
    p.X = X;
    p.Y = Y;
    p.Width = W;
    p.Height = H;
    const HWND w = HostCreateWindowEx(p);
    HostSetWindowLongPtr(w, HGWLP_USERDATA, std::intptr_t(Rgb));
    return w;
  }
  static std::uint32_t At(HostDC DC, std::int32_t X, std::int32_t Y) {
    std::vector<std::uint32_t> px;
    EXPECT_TRUE(HostReadPixels(DC, X, Y, 1, 1, px));
    // The top byte is masked off, so only red, green and blue are compared. 0xDEAD stands for a
    // read without pixels and is no colour these tests paint.
    return px.empty() ? 0xDEADu : px[0] & 0xFFFFFFu;
  }

  TLog log_;
};

TEST_P(HostChildWindows, AChildPaintsAtItsRectangleInItsParent) {
  const HWND top = Make(0, 10, 10, 60, 40, 0x102030);
  const HWND child = Make(top, 20, 10, 15, 12, 0xA0B0C0);
  HostShowWindow(top, true);
  HostShowWindow(child, true);
  Pump();
  const HostDC dc = HostGetDC(top);
  // The child covers x 20 to 34 and y 10 to 21, as 20 + 15 and 10 + 12 are just past it. The
  // probes stand on both sides of its left, right and bottom edges.
  EXPECT_EQ(At(dc, 19, 10), 0x102030u);
  EXPECT_EQ(At(dc, 20, 10), 0xA0B0C0u);
  EXPECT_EQ(At(dc, 34, 21), 0xA0B0C0u);
  EXPECT_EQ(At(dc, 35, 21), 0x102030u);
  EXPECT_EQ(At(dc, 34, 22), 0x102030u);
  // The parent painted over it again: the child comes back on top.
  HostInvalidateRect(top, nullptr, true);
  Pump();
  EXPECT_EQ(At(dc, 25, 15), 0xA0B0C0u);
  // Moved and resized in the parent's client coordinates.
  HostSetWindowPos(child, 2, 3, 5, 5);
  HostInvalidateRect(top, nullptr, true);
  Pump();
  EXPECT_EQ(At(dc, 2, 3), 0xA0B0C0u);
  EXPECT_EQ(At(dc, 25, 15), 0x102030u);
  std::int32_t x = 0, y = 0, px = 0, py = 0;
  HostClientToScreen(child, x, y);
  HostClientToScreen(top, px, py);
  EXPECT_EQ(x - px, 2);
  EXPECT_EQ(y - py, 3);
  // Destroying the parent takes the child along.
  HostDestroyWindow(top);
  EXPECT_FALSE(HostIsWindow(child));
  EXPECT_EQ(log_.Count(child, HWM_DESTROY), 1);
}

// Where a window stands is kept between questions; a move of this program's
// own is seen at once, in the same turn, for the window and its children.
TEST_P(HostChildWindows, TheScreenPlaceFollowsMovesAtOnce) {
  const HWND top = Make(0, 10, 10, 60, 40, 0x102030);
  const HWND child = Make(top, 20, 10, 15, 12, 0xA0B0C0);
  HostShowWindow(top, true);
  HostShowWindow(child, true);
  Pump();
  std::int32_t x0 = 0, y0 = 0;
  // The starting place is measured, not taken to be (10, 10), and moves are checked as shifts from
  // it: going to x = 200 must add 190.
  HostClientToScreen(top, x0, y0);
  const struct {
    std::int32_t TopX, TopY, ChildX, ChildY;
  } moves[] = {{200, 150, 20, 10}, {40, 60, 20, 10}, {40, 60, 3, 4}};
  for (const auto& m : moves) {
    SCOPED_TRACE(std::to_string(m.TopX) + "," + std::to_string(m.TopY) + " " + std::to_string(m.ChildX));
    HostSetWindowPos(top, m.TopX, m.TopY, 60, 40);
    HostSetWindowPos(child, m.ChildX, m.ChildY, 15, 12);
    std::int32_t x = 0, y = 0, cx = 5, cy = 6;
    // No Pump may stand between the moves and these questions, or the test would no longer show
    // that moves count at once. The child's point starts at (5, 6), not at its origin: for the
    // last move cx - x is 3 + 5 = 8.
    HostClientToScreen(top, x, y);
    HostClientToScreen(child, cx, cy);
    EXPECT_EQ(x - x0, m.TopX - 10);
    EXPECT_EQ(y - y0, m.TopY - 10);
    EXPECT_EQ(cx - x, m.ChildX + 5);
    EXPECT_EQ(cy - y, m.ChildY + 6);
  }
}

TEST_P(HostChildWindows, TheMenuBandTakesRowsAboveTheClientArea) {
  const HWND top = Make(0, 0, 0, 50, 40, 0x0000FF);
  HostShowWindow(top, true);
  Pump();
  ASSERT_TRUE(HostSetMenuBand(top, 8));
  EXPECT_EQ(HostGetMenuBand(top), 8);
  HostRect client;
  HostGetClientRect(top, client);
  // The band is taken out of the client area, not added to the window: of 40 rows outside, 8 go to
  // the band and 32 are left.
  EXPECT_EQ(client, (HostRect{0, 0, 50, 32}));
  EXPECT_GE(log_.Count(top, HWM_SIZE), 1);
  EXPECT_GE(log_.Count(top, HWM_NCPAINT), 1);
  HostRect window;
  HostGetWindowRect(top, window);
  EXPECT_EQ(window.Bottom - window.Top, 40);
  std::int32_t cx = 0, cy = 0;
  HostClientToScreen(top, cx, cy);
  EXPECT_EQ(cy - window.Top, 8);
  // The band's own pixels through the window's context; the client's start
  // below it.
  std::vector<std::uint32_t> band(50 * 8, 0x00FF00);
  ASSERT_TRUE(HostBlt(HostGetWindowDC(top), 0, 0, 50, 8,
                      HostPixels{reinterpret_cast<const std::uint8_t*>(band.data()), 200, 50, 8, 32}, 0, 0));
  Pump();
  // Row 7 is the band's last and row 8 the client's first; (5, 8) in the window's context and (5,
  // 0) in the client's are the same pixel.
  EXPECT_EQ(At(HostGetWindowDC(top), 5, 7), 0x00FF00u);
  EXPECT_EQ(At(HostGetWindowDC(top), 5, 8), 0x0000FFu);
  EXPECT_EQ(At(HostGetDC(top), 5, 0), 0x0000FFu);
  // A client blit cannot reach the band.
  std::vector<std::uint32_t> red(4, 0xFF0000);
  HostBlt(HostGetDC(top), 0, -2, 2, 2, HostPixels{reinterpret_cast<const std::uint8_t*>(red.data()), 8, 2, 2, 32},
          0, 0);
  // Client rows -2 and -1 are window rows 6 and 7, so an unclipped blit would have turned this
  // pixel red.
  EXPECT_EQ(At(HostGetWindowDC(top), 0, 7), 0x00FF00u);
  // Growing the window keeps the band.
  HostSetClientSize(top, 60, 30);
  HostGetClientRect(top, client);
  EXPECT_EQ(client, (HostRect{0, 0, 60, 30}));
  HostGetWindowRect(top, window);
  EXPECT_EQ(window.Bottom - window.Top, 38);
}

// Injected input takes the same way on both backends: these run headless.
class HostChildWindowsInput : public HostChildWindows {};

TEST_P(HostChildWindowsInput, PointerInputOnTheBandIsNonClient) {
  const HWND top = Make(0, 0, 0, 50, 40, 0);
  HostShowWindow(top, true);
  HostSetMenuBand(top, 10);
  HostInput in;
  in.Kind = HostInputKind::ButtonDown;
  in.Button = 1;
  in.X = 4;
  // Input coordinates count from the client area's corner, so under a band of 10 rows -3 is window
  // row 7, inside the band. The later press at 2 is in the client area.
  in.Y = -3;
  HostInjectInput(top, in);
  in.Kind = HostInputKind::ButtonUp;
  HostInjectInput(top, in);
  in.Kind = HostInputKind::ButtonDown;
  in.Y = 2;
  HostInjectInput(top, in);
  Pump();
  EXPECT_EQ(log_.Count(top, HWM_NCLBUTTONDOWN), 1);
  EXPECT_EQ(log_.Count(top, HWM_NCLBUTTONUP), 1);
  EXPECT_EQ(log_.Count(top, HWM_LBUTTONDOWN), 1);
  for (const TLog::Entry& e : log_.Entries)
    if (e.Msg == HWM_NCLBUTTONDOWN) {
      EXPECT_EQ(e.WParam, HHTMENU);
      std::int32_t x = 4, y = -3;
      HostClientToScreen(top, x, y);
      // The position is in screen coordinates, x in the low 16 bits and y in the next 16. The
      // masks keep a negative x from spreading its sign bits over y.
      EXPECT_EQ(e.LParam, std::intptr_t(x & 0xFFFF) | (std::intptr_t(y & 0xFFFF) << 16));
    }
}

TEST_P(HostChildWindowsInput, AGrabTakesInputMeantForOtherWindowsUntilReleased) {
  const HWND owner = Make(0, 0, 0, 100, 100, 0);
  const HWND popup = Make(0, 30, 40, 20, 20, 0);
  HostShowWindow(owner, true);
  HostShowWindow(popup, true);
  ASSERT_TRUE(HostGrabInput(popup));
  EXPECT_EQ(HostGetGrab(), popup);
  HostInput in;
  in.Kind = HostInputKind::ButtonDown;
  in.Button = 1;
  in.X = 5;
  in.Y = 6;
  // The input is injected for the owner, but the popup must get it. The owner's point (5, 6) is
  // (-25, -34) seen from the popup at (30, 40).
  HostInjectInput(owner, in);
  HostInput key;
  key.Kind = HostInputKind::KeyDown;
  key.VirtualKey = 0x1B;
  HostInjectInput(owner, key);
  Pump();
  EXPECT_EQ(log_.Count(owner, HWM_LBUTTONDOWN), 0);
  EXPECT_EQ(log_.Count(popup, HWM_KEYDOWN), 1);
  // This must stop the test on a missing message, or the loop below would pass without checking
  // anything.
  ASSERT_EQ(log_.Count(popup, HWM_LBUTTONDOWN), 1);
  for (const TLog::Entry& e : log_.Entries)
    if (e.Window == popup && e.Msg == HWM_LBUTTONDOWN) {
      EXPECT_EQ(e.LParam, std::intptr_t((5 - 30) & 0xFFFF) | (std::intptr_t((6 - 40) & 0xFFFF) << 16))
          << "in the popup's coordinates, outside it";
    }
  // Destroying the grabbing window ends the grab.
  HostDestroyWindow(popup);
  EXPECT_EQ(HostGetGrab(), 0u);
  // The same click as before now reaches the owner, whose count was still 0.
  HostInjectInput(owner, in);
  Pump();
  EXPECT_EQ(log_.Count(owner, HWM_LBUTTONDOWN), 1);
}

// The parameter picks the backend; false is the headless one.
INSTANTIATE_TEST_SUITE_P(Backends, HostChildWindows, testing::Values(false, true), testsupport::BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, HostChildWindowsInput, testing::Values(false), testsupport::BackendName);

}  // namespace
