/*
 * Runs a TFrameShowViewer in a headless 400 x 300 window, with the engine drawing off screen and a
 * fake music output that the tests move on by hand. A test opens the "stop" project, then
 * alternates message pumping, form ticks and repaints until the state it waits for is there. The
 * form's ticks step a hidden viewer; the animator's loop plays a visible one, unless the host is
 * busy.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "imaging/SysPixelFormat.h"
#include "viewer/tqFrameShowViewer.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/MusicFakes.h"
#include "tests/viewer/HeadlessForm.h"

namespace {

// A window of 400 x 300 with the viewer at (10, 10), 320 x 240, drawn on the
// CPU device off screen.
class ShowViewer : public ::testing::Test {
 protected:
  // The music factory is a global, so it is saved here and swapped before any show opens.
  void SetUp() override {
    SavedFactory = MusicPlayerFactory;
    MusicPlayerFactory = &musicfake::MakeRecordedOutput;
    Window = std::make_unique<viewertest::THeadlessWindow>(400, 300);
    Form = Window->Form.get();
    Form->Screen = Env.Screen.get();
    Host = MakeRef<viewertest::TTestHost>();
    Viewer = new TFrameShowViewer(Window->Top->CreateChildFrame(), Host.get());
    Viewer->SetBoundsRect(TRect{10, 10, 330, 250});
    Viewer->OnPosition = [this](TFrameShowViewer*, int32_t p, int32_t) { LastPosition = p; };
  }
  void TearDown() override {
    // The services go while the viewer still lives; the recorded outputs are cleared last, once
    // the viewer that may use them is gone.
    Host.reset();
    Window.reset();  // and with it the viewer
    MusicPlayerFactory = SavedFactory;
    musicfake::ClearRecordedOutputs();
  }
  void Open(int32_t start = 0) {
    auto project = enginefix::Project("stop");
    Viewer->OpenShow(nullptr, project.get(), start);
  }
  static void Advance(double ms) {
    musicfake::AdvanceRecordedOutputs(ms);
  }
  // One pass of the form: queue, ticks, repaint.
  void Pass() {
    Env.Pump();
    Form->RunTicks();
    Viewer->RepaintNow();
  }

  // Built before SetUp and destroyed after TearDown, so the screen outlives the form, which holds
  // only a bare pointer to it.
  enginefix::TEnvironment Env{400, 300};
  TMusicPlayerFactoryFunc SavedFactory = nullptr;
  std::unique_ptr<viewertest::THeadlessWindow> Window;
  viewertest::THeadlessForm* Form = nullptr;
  TRefPtr<viewertest::TTestHost> Host;
  TFrameShowViewer* Viewer = nullptr;  // the window's
  int32_t LastPosition = -1;
};

}  // namespace

TEST_F(ShowViewer, PositionAndPauseBeforeTheFirstOpenChangeNothing) {
  Viewer->SetPosition(1000, false);
  Viewer->SetPaused(false);
  EXPECT_EQ(nullptr, Viewer->Engine());
  EXPECT_TRUE(Viewer->Paused());
  EXPECT_TRUE(Viewer->Animator()->Paused());
  // An empty queue shows that SetPaused(false) without a show has not started the animator's loop.
  EXPECT_EQ(0, Env.App->QueuedCount());
  Open(1000);
  ASSERT_NE(nullptr, Viewer->Engine());
  EXPECT_EQ(TRect({10, 10, 330, 250}), Viewer->Engine()->DrawController()->GetRect());
  EXPECT_EQ(1000, Viewer->Engine()->ShowTime());
}

TEST_F(ShowViewer, DirtyRectanglesOverPartOfTheViewTakeInTheWholeView) {
  TRect r{10, 10, 170, 250};
  EXPECT_FALSE(Viewer->WidenDirtyRect(r));  // no engine yet
  Open();
  const TRect view{10, 10, 330, 250};
  // A rectangle that overlaps the view without holding all of it grows to the union of both: {0,
  // 0, 100, 100} keeps its left and top and takes 330 and 250 from the view. The result is true
  // only when the rectangle changed.
  const struct {
    TRect In, Want;
    bool Changed;
  } cases[] = {
      {{10, 10, 170, 250}, view, true},              // half of the view
      {{0, 0, 100, 100}, {0, 0, 330, 250}, true},    // a corner and beyond
      {{0, 0, 400, 300}, {0, 0, 400, 300}, false},   // all of it and more
      {view, view, false},                           // exactly the view
      {{340, 0, 400, 50}, {340, 0, 400, 50}, false}, // none of it
      {{}, {}, false},                               // empty
  };
  for (const auto& c : cases) {
    TRect got = c.In;
    EXPECT_EQ(c.Changed, Viewer->WidenDirtyRect(got)) << c.In.Left << "," << c.In.Top;
    EXPECT_EQ(c.Want, got) << c.In.Left << "," << c.In.Top;
  }
  // Through the form: a partial invalidation repaints the whole view.
  Viewer->RepaintNow();  // what the first layout left
  Form->InvalidateRect(TRect{100, 100, 120, 120});
  EXPECT_EQ(view, Form->LastPainted);
}

TEST_F(ShowViewer, HiddenAndRunningTheEngineKeepsAdvancingWithoutDrawing) {
  Host->SetBusy(true);  // keeps the animator's loop from running
  Viewer->SetVisible(false);
  Form->RunTicks();  // the pass that hides it
  Form->Repaints = 0;
  Open(0);
  ASSERT_TRUE(Env.PumpUntil([&] {
    Form->RunTicks();
    Viewer->Engine()->Update();
    return Viewer->Engine()->CurrentSlides()->Covers(0) && Viewer->Engine()->AreSlidesReady();
  }));
  Viewer->SetPaused(false);
  double before = Viewer->Engine()->ShowTime();
  bool active = false;
  // 80 rounds of 20 ms give 1600 ms of music; the check below asks for just over 200, which leaves
  // room for a slow start.
  for (int i = 0; i < 80; ++i) {
    Env.Pump();
    Form->RunTicks();  // each tick updates the engine and schedules the next
    active = active || Viewer->Engine()->Active();
    Advance(20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(active);
  EXPECT_GT(Viewer->Engine()->ShowTime(), before + 200);
  EXPECT_TRUE(Form->TicksPending());  // still stepping
  EXPECT_EQ(0, Viewer->Engine()->FramesDrawn());
  EXPECT_EQ(0, Form->Repaints);
}

TEST_F(ShowViewer, APausedPreviewRepaintsOnceItsSlidesAreReady) {
  Open(500);
  Viewer->Engine()->DrawController()->Drawer()->Offscreen = true;
  ASSERT_TRUE(Env.PumpUntil([&] {
    Form->RunTicks();
    Viewer->RepaintNow();
    // A frame could be drawn before any slide is loaded, so the drawn count alone might end the
    // wait too soon.
    return Viewer->Engine()->FramesDrawn() > 0 && !Viewer->ReadyCheckPending() &&
           Viewer->Engine()->AreSlidesReady() && Viewer->Engine()->CurrentSlides()->GetCount() > 0;
  }));
  EXPECT_GT(Form->Repaints, 0);
  Viewer->Invalidate();
  Viewer->RepaintNow();
  auto b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(400, 300, PixelFormatByName(u"A8R8G8B8")));
  ASSERT_TRUE(Viewer->Engine()->DrawController()->Drawer()->ReadPixels(b.get()));
  // Column 170 and row 130 are the view's centre (10 + 320 / 2, 10 + 240 / 2); the mask drops
  // alpha and leaves pure red.
  const uint32_t p = reinterpret_cast<const uint32_t*>(b->Rows[130])[170] & 0xFFFFFFu;
  EXPECT_EQ(0xFF0000u, p);
}

TEST_F(ShowViewer, PlaysThroughTheAnimatorUntilPaused) {
  Open(0);
  Viewer->Engine()->DrawController()->Drawer()->Offscreen = true;
  ASSERT_TRUE(Env.PumpUntil([&] {
    Pass();
    return Viewer->Engine()->AreSlidesReady() && Viewer->Engine()->CurrentSlides()->GetCount() > 0;
  }));
  int ticks = 0;
  Viewer->Animator()->OnStateChanged = nullptr;
  // The viewer's own handler is copied before it is replaced, so the wrapper calls it and not
  // itself.
  auto tick = Viewer->Animator()->OnTick;
  Viewer->Animator()->OnTick = [&](double t, bool paused) {
    tick(t, paused);
    Advance(16);
    // Without this pause the loop would go on and Env.Pump() below would not return.
    if (++ticks == 60) Viewer->SetPaused(true);
  };
  Viewer->SetPaused(false);
  Env.Pump();  // runs the loop until the 60th tick pauses it
  EXPECT_EQ(60, ticks);
  EXPECT_TRUE(Viewer->Paused());
  EXPECT_GT(Viewer->Engine()->FramesDrawn(), 10);
  EXPECT_GT(Viewer->Engine()->ShowTime(), 100);
}
