/*
 * Drives a whole show engine against recorded music outputs instead of real ones and checks show
 * time, pausing, end reports, drawn frames and event delivery. Time moves only when a test
 * advances the outputs, while slides are built on a loader thread, so tests wait for a condition
 * before they rely on a picture or a running clock. Engine events reach the handlers through the
 * environment's queue, which has to be pumped before their results can be checked. The usual order
 * is open, settle, start, play, then look at the collected events.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host/priority/HostPriority.h"
#include "imaging/SysPixelFormat.h"
#include "engine/tqAppServices.h"
#include "engine/tqKivEngine2.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/MusicFakes.h"

namespace {

struct TPositionEvent {
  int32_t Position, Length;
  bool Ended;
};

// Starts each test with an engine on a 320 x 240 view and handlers that only collect. SetUp has to
// install the recorded factory before the engine is made, so that its players come from it.
class ShowEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    SavedFactory = MusicPlayerFactory;
    MusicPlayerFactory = &musicfake::MakeRecordedOutput;
    Engine = MakeRef<TKivEngine>(Env.Screen.get(), true, true);
    Engine->DrawController()->SetRect(TRect{0, 0, 320, 240});
    Engine->OnPosition = [this](TCustomKivEngine*, int32_t p, int32_t l, bool e) { Positions.push_back({p, l, e}); };
    Engine->OnEvent = [this](TCustomKivEngine*, TKivEventData* d) {
      if (d->Kind == keFirstFrame) ++FirstFrames;
      if (d->Kind == keScreenParams) ++ScreenEvents;
    };
  }
  void TearDown() override {
    // The engine goes first, while the factory, the counters and the position list its handlers
    // write to are still there. Left to the destructor, the members declared after it would be
    // destroyed before it.
    Engine.reset();
    MusicPlayerFactory = SavedFactory;
    musicfake::ClearRecordedOutputs();
  }
  void Open(const std::string& repeat = "stop", int32_t start = 0, int slides = 3) {
    auto project = enginefix::Project(repeat, slides);
    Engine->OpenShow(nullptr, project.get(), false, false, start);
  }
  // Pumps until the current slides cover the show time (loader built them).
  bool Settle() {
    // Update is repeated inside the wait because the slides become current only as the engine
    // takes them over. A false result means the wait ended without them, so callers assert it.
    return Env.PumpUntil([&] {
      Engine->Update();
      return Engine->CurrentSlides()->Covers(Engine->ShowTime()) && Engine->AreSlidesReady();
    });
  }
  static void Advance(double ms) {
    musicfake::AdvanceRecordedOutputs(ms);
  }
  // Steps of the running show: the clock moves by stepMs each, the player's
  // thread gets a moment to follow.
  void Play(int steps, double stepMs, const std::function<void()>& each = nullptr) {
    // The callback runs after the step and the pump but before the clock moves, so it sees the
    // state that step left. Play(60, 40) covers 2400 ms of show time.
    for (int i = 0; i < steps; ++i) {
      Engine->Step();
      Env.Pump();
      if (each) each();
      Advance(stepMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(6));
    }
  }
  bool StartPlaying() {
    // Lifting the pause does not start the show at once; it takes further steps until the engine
    // reports itself active.
    Engine->SetPauseEvent(false);
    return Env.PumpUntil([&] {
      Engine->Step();
      return Engine->Active();
    });
  }
  int EndEvents() const {
    int n = 0;
    for (const auto& p : Positions) n += p.Ended;
    return n;
  }
  uint32_t Pixel(int32_t x, int32_t y) {
    Engine->DrawController()->Drawer()->Offscreen = true;
    auto b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(320, 240, PixelFormatByName(u"A8R8G8B8")));
    EXPECT_TRUE(Engine->DrawController()->Drawer()->ReadPixels(b.get()));
    // The mask drops alpha, so callers compare plain RRGGBB values.
    return reinterpret_cast<const uint32_t*>(b->Rows[y])[x] & 0xFFFFFFu;
  }

  enginefix::TEnvironment Env;
  TMusicPlayerFactoryFunc SavedFactory = nullptr;
  TRefPtr<TKivEngine> Engine;
  std::vector<TPositionEvent> Positions;
  int FirstFrames = 0, ScreenEvents = 0;
};

}  // namespace

TEST_F(ShowEngine, AStartBeyondTheLengthOpensAtTheLength) {
  const struct {
    int32_t Start;
    // Three slides make a show of 6000 ms. A start of 99999 is cut to 6000 and -5 is raised to 0.
    double Want;
  } cases[] = {{0, 0}, {2500, 2500}, {6000, 6000}, {99999, 6000}, {-5, 0}};
  for (const auto& c : cases) {
    Open("stop", c.Start);
    EXPECT_EQ(c.Want, Engine->ShowTime()) << c.Start;
  }
  Env.Pump();
  EXPECT_EQ(5, ScreenEvents);  // one per open
}

TEST_F(ShowEngine, TwoPositionRequestsAreBothCarriedOutAndTheFirstsEventsDropped) {
  Open();
  ASSERT_TRUE(Settle());
  Positions.clear();
  Engine->SetPosition(1000);
  Engine->Update();  // posts 1000 under the first serial
  Engine->SetPosition(3000);
  EXPECT_EQ(3000, Engine->ShowTime());
  EXPECT_EQ(Engine->Serial(), Engine->CurrentSerial());
  Engine->Update();
  // Nothing was pumped since the first Update, so the event for 1000 is still waiting here. Its
  // serial is no longer the current one, and only events for 3000 get through.
  Env.Pump();
  ASSERT_FALSE(Positions.empty());
  for (const auto& p : Positions) EXPECT_EQ(3000, p.Position);
  Engine->SetPosition(-1);  // ignored
  EXPECT_EQ(3000, Engine->ShowTime());
}

TEST_F(ShowEngine, PausedStateSurvivesAPositionRequestAndARunningShowGoesOn) {
  Open();
  ASSERT_TRUE(Settle());
  Engine->SetPosition(1500);
  EXPECT_TRUE(Engine->Paused());
  EXPECT_FALSE(Engine->Active());
  ASSERT_TRUE(StartPlaying());
  Engine->SetPosition(500);
  EXPECT_FALSE(Engine->Paused());
  EXPECT_FALSE(Engine->Active());  // stopped for the move
  EXPECT_EQ(500, Engine->ShowTime());
  EXPECT_TRUE(Env.PumpUntil([&] {
    Engine->Step();
    return Engine->Active();
  }));
}

TEST_F(ShowEngine, AShowThatStopsReportsItsEndOnceAndNeverPassesIt) {
  for (const char* repeat : {"stop", "close"}) {
    Positions.clear();
    Open(repeat, 5500);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(6000, Engine->StopTime());
    ASSERT_TRUE(StartPlaying());
    double highest = 0;
    // Starting at 5500 leaves 500 ms, and 2400 ms are played, so the clock has ample room to
    // overrun if the stop time did not hold it.
    Play(60, 40, [&] { highest = std::max(highest, Engine->ShowTime()); });
    EXPECT_LE(highest, 6000) << repeat;
    EXPECT_EQ(1, EndEvents()) << repeat;
    for (const auto& p : Positions)
      if (p.Ended) {
        EXPECT_TRUE(p.Position == 6000 && p.Length == 6000) << repeat;
      }
    // Back into the show and on to the end: no second report.
    Engine->SetPosition(5800);
    // The list is not cleared before this second run of 1600 ms over the last 200, so a repeated
    // end report would raise the count to 2.
    Play(40, 40);
    EXPECT_EQ(1, EndEvents()) << repeat;
  }
  // Loading the show anew does report it again.
  Engine->SetPauseEvent(true);
  Positions.clear();
  Open("stop", 5900);
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(StartPlaying());
  Play(40, 40);
  EXPECT_EQ(1, EndEvents());
}

TEST_F(ShowEngine, ARepeatingShowGivesThePlayerNoEnd) {
  Open("");
  EXPECT_EQ(TKivEngine::kEndless, Engine->StopTime());
  // The literal is 3.4E38 rounded to single precision and widened again, so the comparison can be
  // exact.
  EXPECT_EQ(3.3999999521443642E38, Engine->StopTime());
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(StartPlaying());
  EXPECT_EQ(TKivEngine::kEndless, Engine->MusicPlayer()->RequestedDuration.load());
}

TEST_F(ShowEngine, OpeningWhileRunningKeepsTheOldPlayerUntilTheNextStop) {
  Open("");
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(StartPlaying());
  // Kept for comparison only: the test holds no reference to this player, so the pointer must not
  // be followed once the engine has replaced it.
  TKivMusicPlayer* old = Engine->MusicPlayer();
  Open("stop", 1000);
  EXPECT_EQ(old, Engine->MusicPlayer());
  Engine->SetPauseEvent(true);
  Engine->Step();
  EXPECT_FALSE(Engine->Active());
  EXPECT_NE(old, Engine->MusicPlayer());
  EXPECT_NE(nullptr, Engine->MusicPlayer());
}

TEST_F(ShowEngine, ALostAndRecreatedDeviceStopsTheStepAndReportsTheFirstFrameAgain) {
  Open("");
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(StartPlaying());
  Play(3, 40);
  EXPECT_EQ(1, FirstFrames);
  Env.Screen->DeviceLost();
  Env.Screen->BeginDraw();  // the next frame's device check brings it back
  Env.Screen->EndDraw(false);
  Engine->Step();
  EXPECT_FALSE(Engine->Active());
  // The pause was never set, so stepping alone has to bring the show back to running.
  EXPECT_TRUE(Env.PumpUntil([&] {
    Engine->Step();
    return Engine->Active();
  }));
  Play(2, 40);
  EXPECT_EQ(2, FirstFrames);
}

TEST_F(ShowEngine, FramesReadAsTheShowIsDrawn) {
  Open();
  const struct {
    int32_t Time;
    // At 2500 the show is half way from the red slide to the green one, hence 128 and 127. The
    // tolerance of 1 allows for rounding in the blend.
    int R, G, B;
  } cases[] = {{500, 255, 0, 0}, {2500, 128, 127, 0}, {3500, 0, 255, 0}, {5000, 0, 0, 255}};
  for (const auto& c : cases) {
    Engine->SetPosition(c.Time);
    ASSERT_TRUE(Settle()) << c.Time;
    Engine->DrawController()->Drawer()->Offscreen = true;
    Engine->Paint(true);
    const uint32_t p = Pixel(160, 120);
    EXPECT_NEAR(c.R, static_cast<int>((p >> 16) & 0xFF), 1) << c.Time;
    EXPECT_NEAR(c.G, static_cast<int>((p >> 8) & 0xFF), 1) << c.Time;
    EXPECT_NEAR(c.B, static_cast<int>(p & 0xFF), 1) << c.Time;
  }
}

TEST_F(ShowEngine, AShowWithoutSlidesEndsOnceAtZero) {
  // With no slides the length is 0, so the start of 500 is cut to 0, and even the repeating show
  // has to report an end instead of running on.
  for (const char* repeat : {"stop", ""}) {
    Positions.clear();
    Open(repeat, 500, 0);
    EXPECT_EQ(0, Engine->ShowTime());
    Engine->SetPauseEvent(false);
    Play(20, 40);
    EXPECT_EQ(0, Engine->ShowTime()) << repeat;
    EXPECT_EQ(1, EndEvents()) << repeat;
    for (const auto& p : Positions)
      if (p.Ended) {
        EXPECT_TRUE(p.Position == 0 && p.Length == 0) << repeat;
      }
    // Pausing and stepping once stops the show, so the next round does not open over a running
    // one.
    Engine->SetPauseEvent(true);
    Engine->Step();
  }
}

TEST_F(ShowEngine, EventsAfterTheOwnerListClosedAreDropped) {
  Open();
  Env.App->Retire();  // from now on posts to it are refused
  // Counted after the retirement: the show's own threads may still post
  // between the opening and it, and those posts are accepted.
  const int32_t before = Env.App->QueuedCount();
  Engine->SetPosition(1000);
  Engine->Update();
  EXPECT_EQ(before, Env.App->QueuedCount());
  EXPECT_TRUE(Positions.empty());
}

TEST_F(ShowEngine, QueueCommandsSnapshotAndDialogs) {
  Open();
  Engine->SetPosition(500);
  ASSERT_TRUE(Settle());
  Engine->DrawController()->Drawer()->Offscreen = true;
  TRefPtr<TSysBitmap> snapshot;
  // This replaces the fixture's handler, so the event counters stand still in this test. The cast
  // gives null for any other object, which the later assertion catches.
  Engine->OnEvent = [&](TCustomKivEngine*, TKivEventData* d) {
    if (d->Kind == keSnapshot) snapshot = TRefPtr<TSysBitmap>::Share(dynamic_cast<TSysBitmap*>(d->Object));
  };
  Engine->Queue()->PostEvent(ecSnapshot, nullptr);
  Engine->Queue()->PostEvent(ecCloseDialog, nullptr);  // no dialog: nothing
  Engine->Queue()->PostEvent(ecHelpDialog, nullptr);   // no help dialog in the project: nothing
  // Update carries out the queued commands, and the pump then delivers the snapshot event to the
  // handler.
  Engine->Update();
  Env.Pump();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(320, snapshot->Width);
  EXPECT_EQ(0xFF0000u, reinterpret_cast<const uint32_t*>(snapshot->Rows[120])[160] & 0xFFFFFFu);
}

TEST(ShowEngineLoadMode, RaisesAndRestoresOnlyThisProcess) {
  const struct {
    int32_t Mode;
    // Mode 2 is set twice to show that raising does not add up: a single 0 brings the normal class
    // back and leaves the process as later tests expect it.
    uint32_t Class;
  } cases[] = {{2, HIGH_PRIORITY_CLASS}, {2, HIGH_PRIORITY_CLASS}, {0, NORMAL_PRIORITY_CLASS}};
  for (const auto& c : cases) {
    SetLoadMode(c.Mode);  // a refused raise is only logged
    EXPECT_EQ(c.Mode, GetLoadMode());
    EXPECT_EQ(c.Class, GetPriorityClass());
  }
}
