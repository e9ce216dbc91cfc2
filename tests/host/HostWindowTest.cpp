// The window stand-in of host/window: headless, and on a private Xvfb.
#include "host/window/HostWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/XvfbServer.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

struct Recorder {
  std::vector<std::uint32_t> Messages;
  std::vector<HostRect> Paints;
  bool Draw = true;
  HostWndProc Proc() {
    return [this](HWND w, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
      Messages.push_back(msg);
      if (msg == HWM_PAINT && Draw) {
        HostPaintStruct ps;
        HostBeginPaint(w, ps);
        Paints.push_back(ps.PaintRect);
        HostEndPaint(w, ps);
        return 0;
      }
      return HostDefWindowProc(w, msg, wp, lp);
    };
  }
  int Count(std::uint32_t msg) const {
    int n = 0;
    for (auto m : Messages) n += m == msg;
    return n;
  }
};

// 24-bit rows: pixel (x, y) is blue x, green y, red 7.
std::vector<std::uint8_t> Pattern24(int w, int h, int stride) {
  std::vector<std::uint8_t> bits(size_t(stride) * size_t(h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bits[size_t(y * stride + x * 3)] = std::uint8_t(x);
      bits[size_t(y * stride + x * 3 + 1)] = std::uint8_t(y);
      bits[size_t(y * stride + x * 3 + 2)] = 7;
    }
  return bits;
}

std::uint32_t Expected(int x, int y) { return std::uint32_t(x) | (std::uint32_t(y) << 8) | (7u << 16); }

// 24-bit rows of varied bytes (every value of each channel occurs).
std::vector<std::uint8_t> Noise24(int w, int h, int stride, unsigned seed) {
  std::vector<std::uint8_t> bits(size_t(stride) * size_t(h), 0);
  unsigned v = seed;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 3; ++i) {
      v = v * 1103515245u + 12345u;
      bits[size_t(y * stride + i)] = std::uint8_t(v >> 16);
    }
  return bits;
}

// The word a 24-bit source pixel becomes, byte by byte.
std::uint32_t Word24(const std::uint8_t* p, std::uint32_t alpha) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | alpha;
}

// Window pixels (0, 0, w, h) against a 24-bit source put at (X, Y) from
// (SX, SY), cut to the window; the rest must still read Outside.
int WrongPixels(const std::vector<std::uint32_t>& px, int w, int h, const std::vector<std::uint8_t>& bits,
                int stride, int sw, int sh, int X, int Y, int SX, int SY, std::uint32_t Outside) {
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx = x - X + SX, sy = y - Y + SY;
      const bool inside = x >= X && y >= Y && sx >= 0 && sy >= 0 && sx < sw && sy < sh;
      const std::uint32_t want = inside ? Word24(&bits[size_t(sy * stride + sx * 3)], 0) : Outside;
      wrong += px[size_t(y * w + x)] != want;
    }
  return wrong;
}

// A hidden window of a registered class, made the way forms make theirs
// (its native window comes with the first show); paints are counted.
int gLayeredPaints = 0;
std::intptr_t CountingProc(HWND w, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
  if (msg == HWM_PAINT) {
    ++gLayeredPaints;
    HostPaintStruct ps;
    HostBeginPaint(w, ps);
    HostEndPaint(w, ps);
    return 0;
  }
  return HostDefWindowProc(w, msg, wp, lp);
}
HWND NewHiddenClassWindow(int W, int H) {
  static bool registered = false;
  if (!registered) {
    HostWndClass c;
    c.Name = u"LayeredTestWindow";
    c.Proc = &CountingProc;
    registered = HostRegisterClass(c) != 0;
  }
  HostCreateParams p;
  p.ClassName = u"LayeredTestWindow";
  p.Width = W;
  p.Height = H;
  gLayeredPaints = 0;
  return registered ? HostCreateWindowEx(p) : 0;
}

class HostWindowHeadless : public testing::Test {
 protected:
  void SetUp() override { HostUseHeadless(); }
  void TearDown() override { HostCloseDisplay(); }
};

TEST(HostWindowNoBackend, CreatesNothing) {
  HostCloseDisplay();
  EXPECT_EQ(HostCreateWindow(u"x", 10, 10, nullptr), 0u);
  EXPECT_EQ(HostDisplay(), HostDisplayKind::Unset);
}

TEST_F(HostWindowHeadless, UpdateRegionAndPaintMessages) {
  Recorder rec;
  HWND w = HostCreateWindow(u"form", 100, 80, rec.Proc());
  ASSERT_NE(w, 0u);
  HostRect r;
  EXPECT_FALSE(HostGetUpdateRect(w, r));
  // Nothing to paint: no message.
  HostUpdateWindow(w);
  EXPECT_EQ(rec.Count(HWM_PAINT), 0);

  // Rectangles are united and cut to the client area.
  HostRect a{10, 10, 20, 20}, b{90, 70, 200, 200};
  HostInvalidateRect(w, &a, false);
  HostInvalidateRect(w, &b, false);
  ASSERT_TRUE(HostGetUpdateRect(w, r));
  EXPECT_EQ(r, (HostRect{10, 10, 100, 80}));
  HostUpdateWindow(w);
  ASSERT_EQ(rec.Paints.size(), 1u);
  EXPECT_EQ(rec.Paints[0], (HostRect{10, 10, 100, 80}));
  EXPECT_FALSE(HostGetUpdateRect(w, r));

  // Showing invalidates the whole client area; the loop sends the paint.
  HostShowWindow(w, true);
  EXPECT_EQ(rec.Count(HWM_SHOWWINDOW), 1);
  EXPECT_EQ(HostProcessMessages(0), 1);
  EXPECT_EQ(rec.Paints.back(), (HostRect{0, 0, 100, 80}));

  // A procedure that leaves the paint to the default gets it validated.
  rec.Draw = false;
  HostInvalidateRect(w, nullptr, false);
  HostProcessMessages(0);
  EXPECT_FALSE(HostGetUpdateRect(w, r));
  EXPECT_EQ(HostProcessMessages(0), 0);

  HostDestroyWindow(w);
  EXPECT_EQ(rec.Messages.back(), HWM_DESTROY);
  EXPECT_FALSE(HostIsWindow(w));
  EXPECT_EQ(HostWindowCount(), 0u);
}

TEST_F(HostWindowHeadless, ResizeTellsTheProcedureAndKeepsPixels) {
  Recorder rec;
  HWND w = HostCreateWindow(u"form", 4, 4, rec.Proc());
  auto bits = Pattern24(4, 4, 12);
  HostDC dc = HostGetDC(w);
  ASSERT_TRUE(HostBlt(dc, 0, 0, 4, 4, HostPixels{bits.data(), 12, 4, 4, 24}, 0, 0));
  ASSERT_TRUE(HostSetClientSize(w, 6, 2));
  EXPECT_EQ(rec.Count(HWM_SIZE), 1);
  HostRect c;
  HostGetClientRect(w, c);
  EXPECT_EQ(c, (HostRect{0, 0, 6, 2}));
  std::vector<std::uint32_t> px;
  ASSERT_TRUE(HostReadPixels(dc, 0, 0, 6, 2, px));
  EXPECT_EQ(px[3], Expected(3, 0));
  EXPECT_EQ(px[6 + 1], Expected(1, 1));
  EXPECT_EQ(px[5], 0u);
  // The same size again says nothing.
  HostSetClientSize(w, 6, 2);
  EXPECT_EQ(rec.Count(HWM_SIZE), 1);
  HostReleaseDC(w, dc);
  HostDestroyWindow(w);
}

// A picture given to a layered window before its first show is what it
// shows (the drag windows and popup shadows set theirs, then show).
TEST_F(HostWindowHeadless, ALayeredWindowKeepsThePixelsGivenBeforeItIsShown) {
  HWND w = NewHiddenClassWindow(4, 4);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(HostSetWindowLayered(w, true));
  auto bits = Pattern24(4, 4, 12);
  HostDC dc = HostGetDC(w);
  ASSERT_TRUE(HostBlt(dc, 0, 0, 4, 4, HostPixels{bits.data(), 12, 4, 4, 24}, 0, 0));
  EXPECT_FALSE(HostIsWindowVisible(w));
  HostShowWindow(w, true);
  HostProcessMessages(0);
  std::vector<std::uint32_t> px;
  ASSERT_TRUE(HostReadPixels(dc, 0, 0, 4, 4, px));
  EXPECT_EQ(px[2 * 4 + 3], Expected(3, 2));
  HostReleaseDC(w, dc);
  HostDestroyWindow(w);
}

// The window under a point is the newest shown one there that takes the
// pointer: a click-through window over another (a popup's shadow over the
// popup) is passed over, as the pointer's events pass through it.
TEST_F(HostWindowHeadless, TheWindowUnderAPointSkipsHiddenAndClickThroughWindows) {
  Recorder rec;
  HWND below = HostCreateWindow(u"below", 100, 80, rec.Proc());
  HWND above = HostCreateWindow(u"above", 100, 80, rec.Proc());
  ASSERT_NE(below, 0u);
  ASSERT_NE(above, 0u);
  for (HWND w : {below, above}) {
    HostSetWindowPos(w, 10, 10, 100, 80);
    HostShowWindow(w, true);
  }
  EXPECT_EQ(HostWindowFromPoint(50, 50), above);
  EXPECT_EQ(HostWindowFromPoint(5, 5), 0u) << "outside both";
  ASSERT_TRUE(HostSetClickThrough(above, true));
  EXPECT_EQ(HostWindowFromPoint(50, 50), below);
  HostSetClickThrough(above, false);
  HostShowWindow(above, false);
  EXPECT_EQ(HostWindowFromPoint(50, 50), below);
  HostDestroyWindow(above);
  HostDestroyWindow(below);
}

TEST_F(HostWindowHeadless, BltIsCutToSourceAndClient) {
  HWND w = HostCreateWindow(u"form", 8, 8, nullptr);
  HostDC dc = HostGetDC(w);
  const int stride = 16;  // 5 pixels of 3 bytes, padded
  auto bits = Pattern24(5, 5, stride);
  struct Case {
    int X, Y, W, H, SX, SY;
    int ProbeX, ProbeY;  // a window pixel that must hold source (PX, PY)
    int PX, PY;
  };
  const Case cases[] = {
      {0, 0, 5, 5, 0, 0, 4, 4, 4, 4},      // plain
      {-2, 0, 5, 5, 0, 0, 0, 0, 2, 0},     // left of the window: source moves along
      {6, 6, 5, 5, 0, 0, 7, 7, 1, 1},      // past the right and bottom
      {0, 0, 9, 9, 3, 3, 1, 1, 4, 4},      // bigger than what the source has
      {2, 2, 3, 3, -1, -1, 3, 3, 0, 0},    // negative source point
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> none(64, 0);
    HostPixels clear{reinterpret_cast<const std::uint8_t*>(none.data()), 32, 8, 8, 32};
    HostBlt(dc, 0, 0, 8, 8, clear, 0, 0);
    ASSERT_TRUE(HostBlt(dc, c.X, c.Y, c.W, c.H, HostPixels{bits.data(), stride, 5, 5, 24}, c.SX, c.SY));
    std::vector<std::uint32_t> px;
    ASSERT_TRUE(HostReadPixels(dc, 0, 0, 8, 8, px));
    EXPECT_EQ(px[size_t(c.ProbeY * 8 + c.ProbeX)], Expected(c.PX, c.PY)) << c.X << "," << c.Y;
  }
  // Rectangles at the ends of the range are cut without overflow.
  std::vector<std::uint32_t> before, after;
  HostReadPixels(dc, 0, 0, 8, 8, before);
  EXPECT_TRUE(HostBlt(dc, INT32_MIN, 0, INT32_MAX, 5, HostPixels{bits.data(), stride, 5, 5, 24}, 0, 0));
  EXPECT_TRUE(HostBlt(dc, 0, 0, 5, 5, HostPixels{bits.data(), stride, 5, 5, 24}, INT32_MAX, INT32_MIN));
  HostReadPixels(dc, 0, 0, 8, 8, after);
  EXPECT_EQ(before, after);
  EXPECT_FALSE(HostReadPixels(dc, 0, 0, INT32_MAX, INT32_MAX, after));
  // Rows running upward (a bottom-up DIB seen top row first).
  HostPixels up{bits.data() + 4 * stride, -stride, 5, 5, 24};
  HostBlt(dc, 0, 0, 5, 5, up, 0, 0);
  std::vector<std::uint32_t> px;
  HostReadPixels(dc, 0, 0, 1, 1, px);
  EXPECT_EQ(px[0], Expected(0, 4));
  // Reads outside the client area give 0; bad arguments fail.
  ASSERT_TRUE(HostReadPixels(dc, 7, 7, 2, 2, px));
  EXPECT_EQ(px[3], 0u);
  EXPECT_FALSE(HostBlt(dc, 0, 0, 1, 1, HostPixels{bits.data(), stride, 5, 5, 16}, 0, 0));
  EXPECT_FALSE(HostBlt(0, 0, 0, 1, 1, HostPixels{bits.data(), stride, 5, 5, 24}, 0, 0));
  EXPECT_FALSE(HostReadPixels(dc, 0, 0, 0, 1, px));
  EXPECT_EQ(HostScreenBitsPerPixel(), 32);
  std::vector<std::uint8_t> data;
  EXPECT_FALSE(HostGetRootWindowProperty("_ICC_PROFILE", data));
}

// The row conversion against the byte-by-byte one, for the lengths around
// its vector steps and its streamed rows, at every alignment of the output
// and with either alpha; the source ends where the row does, so a read past
// it is caught by the address sanitizer.
TEST(HostRow24To32, MatchesTheBytewiseConversion) {
  const int lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 17, 33, 511, 512, 513, 515, 1000, 1921};
  for (int n : lengths)
    for (int offset = 0; offset < 4; ++offset)
      for (std::uint32_t alpha : {0u, 0xFF000000u}) {
        const std::vector<std::uint8_t> row = Noise24(n, 1, n * 3, unsigned(n * 7 + offset));
        std::vector<std::uint32_t> out(size_t(n + 8), 0xDEADBEEFu);
        HostRow24To32(row.data(), out.data() + offset, n, alpha);
        int wrong = 0;
        for (int x = 0; x < n; ++x) wrong += out[size_t(offset + x)] != Word24(&row[size_t(x) * 3], alpha);
        EXPECT_EQ(wrong, 0) << n << " pixels at +" << offset;
        for (int i = 0; i < offset; ++i) EXPECT_EQ(out[size_t(i)], 0xDEADBEEFu) << "before, " << n;
        for (int i = offset + n; i < n + 8; ++i) EXPECT_EQ(out[size_t(i)], 0xDEADBEEFu) << "after, " << n;
      }
}

// Rows long enough for the streamed conversion, cut on every side, with
// odd widths and padded rows.
struct WideBlt {
  int X, Y, SX, SY;
};
const WideBlt kWideBlts[] = {
    {0, 0, 0, 0},    // the whole source
    {-3, 1, 0, 0},   // cut at the left: the source moves along
    {5, -1, 2, 1},   // from inside the source, cut at the top
    {100, 2, 0, 0},  // past the right and the bottom
};
struct BltGeometry {
  int W, H;         // the window
  int SrcW, SrcH;   // the source, odd-sized
  int Stride() const { return SrcW * 3 + 1; }
};
// Wider than the streamed rows' threshold headless; the test server's
// screen is narrower, where the rows take the vector steps.
constexpr BltGeometry kWide{700, 4, 613, 3}, kOnScreen{300, 4, 253, 3};

TEST_F(HostWindowHeadless, WideBltsMatchTheBytewiseConversion) {
  const BltGeometry g = kWide;
  HWND w = HostCreateWindow(u"form", g.W, g.H, nullptr);
  HostDC dc = HostGetDC(w);
  const auto bits = Noise24(g.SrcW, g.SrcH, g.Stride(), 3);
  const std::vector<std::uint32_t> none(size_t(g.W) * size_t(g.H), 0);
  for (const WideBlt& c : kWideBlts) {
    HostBlt(dc, 0, 0, g.W, g.H, HostPixels{reinterpret_cast<const std::uint8_t*>(none.data()), g.W * 4, g.W, g.H, 32},
            0, 0);
    ASSERT_TRUE(HostBlt(dc, c.X, c.Y, g.SrcW, g.SrcH, HostPixels{bits.data(), g.Stride(), g.SrcW, g.SrcH, 24}, c.SX,
                        c.SY));
    std::vector<std::uint32_t> px;
    ASSERT_TRUE(HostReadPixels(dc, 0, 0, g.W, g.H, px));
    EXPECT_EQ(WrongPixels(px, g.W, g.H, bits, g.Stride(), g.SrcW, g.SrcH, c.X, c.Y, c.SX, c.SY, 0), 0)
        << c.X << "," << c.Y;
  }
  HostReleaseDC(w, dc);
  HostDestroyWindow(w);
}

// ---- on a private X server ----

class HostWindowX11 : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::SuiteXvfb::Start(320, 240, 24);
    server_ = testsupport::SuiteXvfb::Server();
    error_ = testsupport::SuiteXvfb::Error();
  }
  static void TearDownTestSuite() {
    HostCloseDisplay();
    testsupport::SuiteXvfb::Stop();
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) {
      GTEST_SKIP() << "no X server for this test: " << error_;
    }
  }
  void TearDown() override {
    HostCloseDisplay();
    HostDisableSharedMemory(false);
  }

  // Pumps until the window has been painted once.
  static bool WaitForPaint(Recorder& rec) {
    for (int i = 0; i < 100 && rec.Paints.empty(); ++i) HostProcessMessages(50);
    return !rec.Paints.empty();
  }

  static testsupport::XvfbServer* server_;
  static std::string error_;
};
testsupport::XvfbServer* HostWindowX11::server_ = nullptr;
std::string HostWindowX11::error_;

TEST_F(HostWindowX11, PixelsReachTheServerWithAndWithoutSharedMemory) {
  for (bool shm : {true, false}) {
    HostDisableSharedMemory(!shm);
    ASSERT_TRUE(HostOpenX11Display(server_->Display()));
    if (!shm) {
      EXPECT_FALSE(HostUsesSharedMemory());
    }
    EXPECT_EQ(HostScreenBitsPerPixel(), 32);
    EXPECT_EQ(HostScreenGreenBits(), 8);
    Recorder rec;
    HWND w = HostCreateWindow(u"Fenêtre", 40, 30, rec.Proc());
    ASSERT_NE(w, 0u);
    HostShowWindow(w, true);
    ASSERT_TRUE(WaitForPaint(rec));
    auto bits = Pattern24(20, 10, 60);
    HostDC dc = HostGetDC(w);
    ASSERT_TRUE(HostBlt(dc, 5, 5, 20, 10, HostPixels{bits.data(), 60, 20, 10, 24}, 0, 0));
    std::vector<std::uint32_t> px;
    ASSERT_TRUE(HostReadPixels(dc, 5, 5, 20, 10, px));
    int wrong = 0;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x) wrong += px[size_t(y * 20 + x)] != Expected(x, y);
    EXPECT_EQ(wrong, 0) << (shm ? "shared memory" : "plain copy");
    // A resize goes through the server and back.
    HostSetClientSize(w, 50, 35);
    HostRect c;
    HostGetClientRect(w, c);
    EXPECT_EQ(c, (HostRect{0, 0, 50, 35}));
    ASSERT_TRUE(HostBlt(dc, 45, 30, 5, 5, HostPixels{bits.data(), 60, 20, 10, 24}, 0, 0));
    ASSERT_TRUE(HostReadPixels(dc, 49, 34, 1, 1, px));
    EXPECT_EQ(px[0], Expected(4, 4));
    HostReleaseDC(w, dc);
    HostCloseDisplay();
  }
}

// The same wide blits on the server, with and without shared memory, each
// over a grey picture put just before (the image is written again while the
// server may still be taking the previous put).
TEST_F(HostWindowX11, WideBltsMatchTheBytewiseConversion) {
  const BltGeometry g = kOnScreen;
  // Outlives the display, which a failed assertion leaves to the fixture.
  static Recorder rec;
  for (bool shm : {true, false}) {
    HostDisableSharedMemory(!shm);
    ASSERT_TRUE(HostOpenX11Display(server_->Display()));
    rec.Paints.clear();
    HWND w = HostCreateWindow(u"wide", g.W, g.H, rec.Proc());
    ASSERT_NE(w, 0u);
    HostShowWindow(w, true);
    ASSERT_TRUE(WaitForPaint(rec));
    HostDC dc = HostGetDC(w);
    const auto bits = Noise24(g.SrcW, g.SrcH, g.Stride(), 5);
    const auto grey = std::vector<std::uint8_t>(size_t(g.W) * 3 * size_t(g.H), 0x40);
    for (const WideBlt& c : kWideBlts) {
      ASSERT_TRUE(HostBlt(dc, 0, 0, g.W, g.H, HostPixels{grey.data(), g.W * 3, g.W, g.H, 24}, 0, 0));
      ASSERT_TRUE(HostBlt(dc, c.X, c.Y, g.SrcW, g.SrcH, HostPixels{bits.data(), g.Stride(), g.SrcW, g.SrcH, 24},
                          c.SX, c.SY));
      std::vector<std::uint32_t> px;
      ASSERT_TRUE(HostReadPixels(dc, 0, 0, g.W, g.H, px));
      EXPECT_EQ(WrongPixels(px, g.W, g.H, bits, g.Stride(), g.SrcW, g.SrcH, c.X, c.Y, c.SX, c.SY, 0x404040u), 0)
          << (shm ? "shared memory " : "plain copy ") << c.X << "," << c.Y;
    }
    HostReleaseDC(w, dc);
    HostDestroyWindow(w);
    HostCloseDisplay();
  }
}

TEST_F(HostWindowX11, ALayeredWindowKeepsThePixelsGivenBeforeItIsShown) {
  ASSERT_TRUE(HostOpenX11Display(server_->Display()));
  HWND w = NewHiddenClassWindow(6, 5);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(HostSetWindowLayered(w, true));
  auto bits = Pattern24(6, 5, 18);
  HostDC dc = HostGetDC(w);
  ASSERT_TRUE(HostBlt(dc, 0, 0, 6, 5, HostPixels{bits.data(), 18, 6, 5, 24}, 0, 0));
  HostShowWindow(w, true);
  for (int i = 0; i < 10; ++i) HostProcessMessages(20);
  std::vector<std::uint32_t> px;
  ASSERT_TRUE(HostReadPixels(dc, 0, 0, 6, 5, px));
  int wrong = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) wrong += px[size_t(y * 6 + x)] != Expected(x, y);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(gLayeredPaints, 0) << "a layered window is never asked to paint";
  HostReleaseDC(w, dc);
  HostDestroyWindow(w);
  HostCloseDisplay();
}

TEST_F(HostWindowX11, RootWindowProperty) {
  ASSERT_TRUE(HostOpenX11Display(server_->Display()));
  std::vector<std::uint8_t> data;
  EXPECT_FALSE(HostGetRootWindowProperty("_ICC_PROFILE", data));
  Display* dpy = XOpenDisplay(server_->Display().c_str());
  ASSERT_NE(dpy, nullptr);
  const unsigned char bytes[] = {1, 2, 3, 250, 0, 9};
  Atom atom = XInternAtom(dpy, "_ICC_PROFILE", False);
  XChangeProperty(dpy, DefaultRootWindow(dpy), atom, XA_CARDINAL, 8, PropModeReplace, bytes, 6);
  XSync(dpy, False);
  ASSERT_TRUE(HostGetRootWindowProperty("_ICC_PROFILE", data));
  EXPECT_EQ(data, std::vector<std::uint8_t>(bytes, bytes + 6));
  XDeleteProperty(dpy, DefaultRootWindow(dpy), atom);
  XCloseDisplay(dpy);
}

TEST_F(HostWindowX11, ACaptionGivenBeforeTheFirstShowNamesTheWindow) {
  ASSERT_TRUE(HostOpenX11Display(server_->Display()));
  // A window of a class gets its X window when it is first shown.
  static bool registered = false;
  if (!registered) {
    HostWndClass c;
    c.Name = u"NamedLaterWindow";
    c.Proc = [](HWND w, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
      return HostDefWindowProc(w, msg, wp, lp);
    };
    registered = HostRegisterClass(c) != 0;
  }
  ASSERT_TRUE(registered);
  HostCreateParams p;
  p.ClassName = u"NamedLaterWindow";
  p.Caption = u"Before";
  p.Width = 20;
  p.Height = 20;
  HWND w = HostCreateWindowEx(p);
  ASSERT_NE(w, 0u);
  HostShowWindow(w, true);
  for (int i = 0; i < 5; ++i) HostProcessMessages(20);
  Display* dpy = XOpenDisplay(server_->Display().c_str());
  ASSERT_NE(dpy, nullptr);
  const auto newestName = [dpy] {
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned int n = 0;
    XQueryTree(dpy, root, &root, &parent, &children, &n);
    std::string name;
    char* text = nullptr;
    if (n > 0 && XFetchName(dpy, children[n - 1], &text) && text) {
      name = text;
      XFree(text);
    }
    if (children) XFree(children);
    return name;
  };
  EXPECT_EQ("Before", newestName());
  HostSetWindowText(w, u"After");
  // The name went out on the program's own connection: the server may
  // answer this client's query before it has read it.
  std::string name;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       (name = newestName()) != "After" && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ("After", name);
  XCloseDisplay(dpy);
  HostDestroyWindow(w);
}

// What a window manager sends when the user closes the program's newest
// top-level window.
void SendCloseRequest(const std::string& Name) {
  Display* dpy = XOpenDisplay(Name.c_str());
  ASSERT_NE(dpy, nullptr);
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
  unsigned int n = 0;
  XQueryTree(dpy, root, &root, &parent, &children, &n);
  ASSERT_GE(n, 1u);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = children[n - 1];
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  XSendEvent(dpy, children[n - 1], False, NoEventMask, &e);
  XFree(children);
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

TEST_F(HostWindowX11, CloseRequestReachesTheProcedure) {
  ASSERT_TRUE(HostOpenX11Display(server_->Display()));
  Recorder rec;
  HWND w = HostCreateWindow(u"x", 20, 20, rec.Proc());
  HostShowWindow(w, true);
  ASSERT_TRUE(WaitForPaint(rec));
  SendCloseRequest(server_->Display());
  for (int i = 0; i < 40 && rec.Count(HWM_CLOSE) == 0; ++i) HostProcessMessages(50);
  EXPECT_EQ(rec.Count(HWM_CLOSE), 1);
  HostDestroyWindow(w);
}

// A queue that never runs empty (a worker posting faster than a busy
// thread takes: here the procedure posts the next message as it handles
// one) still lets the server's events in: the window manager's close
// arrives, as input and exposures do.
TEST_F(HostWindowX11, TheServersEventsComeInWhilePostedMessagesNeverRunOut) {
  ASSERT_TRUE(HostOpenX11Display(server_->Display()));
  constexpr std::uint32_t kAgain = HWM_USER + 1;
  Recorder rec;
  HostWndProc record = rec.Proc();
  HWND w = HostCreateWindow(u"x", 20, 20, [&](HWND h, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    if (msg == kAgain) HostPostMessage(h, kAgain, 0, 0);
    return record(h, msg, wp, lp);
  });
  HostShowWindow(w, true);
  ASSERT_TRUE(WaitForPaint(rec));
  HostPostMessage(w, kAgain, 0, 0);
  SendCloseRequest(server_->Display());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  HostMsg m;
  while (rec.Count(HWM_CLOSE) == 0 && std::chrono::steady_clock::now() < end)
    if (HostPeekMessage(m, 0, 0, 0, true)) HostDispatchMessage(m);
  EXPECT_EQ(rec.Count(HWM_CLOSE), 1) << "the posted stream kept the close out";
  HostDestroyWindow(w);
}

}  // namespace

namespace {

// The roles' choice of a backend from the environment.
TEST(HostWindowChoice, HeadlessWithoutADisplayOrWhenAskedFor) {
  const char* savedDisplay = std::getenv("DISPLAY");
  const std::string keep = savedDisplay ? savedDisplay : "";
  struct TCase {
    const char* Display;  // nil: unset
    const char* Wanted;
  };
  // A display that cannot open falls back too.
  const TCase cases[] = {{nullptr, nullptr}, {":4242", "headless"}, {"", nullptr}, {":4243", nullptr}};
  for (const TCase& c : cases) {
    if (c.Display)
      setenv("DISPLAY", c.Display, 1);
    else
      unsetenv("DISPLAY");
    if (c.Wanted)
      setenv("REELTUNE_DISPLAY", c.Wanted, 1);
    else
      unsetenv("REELTUNE_DISPLAY");
    EXPECT_EQ(HostChooseDisplay(), HostDisplayKind::Headless) << (c.Display ? c.Display : "unset");
    HostCloseDisplay();
  }
  unsetenv("REELTUNE_DISPLAY");
  if (savedDisplay)
    setenv("DISPLAY", keep.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace
