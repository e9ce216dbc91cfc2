/*
 * Checks what a draw controller reports about its screen's device and when it passes a draw on to
 * the root item. Each test gets a fresh off-screen device, a screen on it and a capture of the
 * debug log, and builds its own controller on that screen. GetState is more than a getter: reading
 * it clears some bits, so the number and order of the calls matter in these tests.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "render3d/engine/DX11Wrapper.h"
#include "engine/tqKivEngineUtils2.h"
#include "tests/engine/EngineTraceLog.h"

namespace {

class TCountingItem : public TDrawItem {
 public:
  int Draws = 0;
  void Draw(T3DDrawer*) override { ++Draws; }
};

class DrawController : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDX11Wrapper();
    Device = Get3DEngine()->CreateOffscreenDevice(64, 48);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    // A failure here skips the test body, but TearDown still runs; resetting the Trace that is
    // still null does no harm.
    ASSERT_TRUE(Screen->IsReady());
    Trace = std::make_unique<enginetest::TTraceLines>();
  }
  void TearDown() override {
    // The capture goes first, which puts the default log back before the screen and device are
    // released.
    Trace.reset();
    Screen.reset();
    Device.reset();
  }
  T3DViewParams View() {
    T3DViewParams v;
    Screen->GetView(v);
    return v;
  }
  int Count(const std::string& line) { return Trace->Count(line); }
  // A lost device comes back the way a frame brings it back: the next
  // frame's device check makes a new renderer.
  void BringBack() {
    Screen->BeginDraw();
    Screen->EndDraw(false);
  }

  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
  std::unique_ptr<enginetest::TTraceLines> Trace;
};

}  // namespace

TEST_F(DrawController, BeforeInitDrawerNothingIsDrawnAndNeverInited) {
  auto c = MakeRef<TKivDrawController>(Screen.get());
  auto item = MakeRef<TCountingItem>();
  EXPECT_FALSE(c->Draw(item.get(), View()));
  EXPECT_EQ(item->Draws, 0);
  EXPECT_EQ(c->GetState(), static_cast<uint32_t>(dcDeviceUsable));
  c->Invalidate();
  EXPECT_EQ(c->GetState(), static_cast<uint32_t>(dcDeviceUsable | dcInvalid));
  EXPECT_EQ(c->GetState(), static_cast<uint32_t>(dcDeviceUsable));  // invalid was cleared
  // A lost device without a drawer: reported by no event, never inited.
  Screen->DeviceLost();
  EXPECT_EQ(c->GetState() & dcInited, 0u);
}

TEST_F(DrawController, DrawsTheRootItemOnceInited) {
  auto c = MakeRef<TKivDrawController>(Screen.get());
  c->InitDrawer();
  c->InitDrawer();  // the same drawer, prepared again
  ASSERT_TRUE(c->Drawer());
  // InitDrawer leaves the invalid bit set by itself; no Invalidate call is needed for the first
  // draw.
  EXPECT_EQ(c->GetState(), static_cast<uint32_t>(dcDeviceUsable | dcInvalid | dcInited));
  auto item = MakeRef<TCountingItem>();
  EXPECT_TRUE(c->Draw(item.get(), View()));
  EXPECT_EQ(item->Draws, 1);
}

TEST_F(DrawController, ALostDeviceThatCameBackGivesLostAndInitedOnce) {
  auto c = MakeRef<TKivDrawController>(Screen.get());
  c->InitDrawer();
  EXPECT_EQ(c->GetState() & (dcLost | dcInited), static_cast<uint32_t>(dcInited));
  Screen->DeviceLost();  // event 1 from the screen
  EXPECT_TRUE(c->Lost());
  EXPECT_EQ(Count("TKivDrawController.RndLost"), 1);
  // Still gone: lost, not inited, and the mark stays for the return.
  EXPECT_EQ(c->GetState() & (dcLost | dcInited | dcDeviceUsable), static_cast<uint32_t>(dcLost));
  BringBack();
  // The first read after the return carries both bits and uses up the lost one, so the second read
  // below shows inited alone.
  EXPECT_EQ(c->GetState() & (dcLost | dcInited), static_cast<uint32_t>(dcLost | dcInited));
  EXPECT_EQ(Count("TKivDrawController.GetState: Inited, not Reinited"), 1);
  EXPECT_EQ(c->GetState() & (dcLost | dcInited), static_cast<uint32_t>(dcInited));
}

TEST_F(DrawController, ARendererInTheLostStateIsNoUsableDevice) {
  auto c = MakeRef<TKivDrawController>(Screen.get());
  c->InitDrawer();
  ASSERT_TRUE(Screen->Renderer);
  // Set by hand, without DeviceLost: the state follows the renderer's flag at each read, and
  // clearing it brings both bits back without another InitDrawer.
  Screen->Renderer->Lost = true;
  EXPECT_EQ(c->GetState() & (dcDeviceUsable | dcInited), 0u);
  Screen->Renderer->Lost = false;
  EXPECT_EQ(c->GetState() & (dcDeviceUsable | dcInited), static_cast<uint32_t>(dcDeviceUsable | dcInited));
}

TEST_F(DrawController, ViewRectangleMovesAsOneAcrossThreads) {
  auto c = MakeRef<TKivDrawController>(Screen.get());
  EXPECT_EQ(c->GetRect(), (TRect{0, 0, 0, 0}));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const TRect r = c->GetRect();
      // The writer keeps the width at 100, so a Left of 5 paired with a Right of 106 gives 101 and
      // counts as torn. The zero rectangle from before the first SetRect is let through.
      if (r.Right - r.Left != 100 && !(r.Left == 0 && r.Right == 0)) ++torn;
    }
  });
  for (int i = 0; i < 2000; ++i) c->SetRect(TRect{i, i, i + 100, i + 50});
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(c->GetRect(), (TRect{1999, 1999, 2099, 2049}));
}

TEST_F(DrawController, ReleasedBeforeItsScreenLeavesNoScreenEvent) {
  auto c = MakeRef<TKivDrawController>(Screen.get());
  c->InitDrawer();
  // Shows that the controller was hooked up, so the null check after its release proves something.
  ASSERT_TRUE(Screen->Events);
  c.reset();
  EXPECT_EQ(Screen->Events, nullptr);
  Screen->DeviceLost();  // nobody is told any more
}
