#include <gtest/gtest.h>

#include <vector>

#include "render3d/engine/Dev3DScreenInfo.h"
#include "engine/tqAppServices.h"
#include "tests/support/FreshApplication.h"
#include "viewer/tqFrame3DPanel.h"
#include "tests/viewer/HeadlessForm.h"

namespace {

class TRateInfo : public T3DScreenInfo {
 public:
  explicit TRateInfo(int32_t rate) : Rate(rate) {}
  int32_t Rate;
  int32_t GetRefreshRate() override { return Rate; }
};

// The animator on a scripted clock: every tick takes the next frame time of
// the script, sleeps move the clock, and the last frame pauses it.
class PlayAnimator : public ::testing::Test {
 protected:
  void SetUp() override {
    App = testsupport::FreshApplication();
    Host = MakeRef<viewertest::TTestHost>();
    Animator = MakeRef<TPlayAnimator>(Host.get(), [this] { return Now; });
    Animator->Wait = [this](uint32_t ms) {
      Slept.push_back(static_cast<int32_t>(ms));
      Now += ms;
    };
    Animator->OnTick = [this](double t, bool) {
      Times.push_back(t);
      const size_t i = Times.size() - 1;
      Now += i < Frames.size() ? Frames[i] : 10;
      if (Times.size() >= Stop) Animator->SetPaused(true);
    };
  }
  void TearDown() override {
    Animator.reset();
    DoneWinApplicationUnit();
  }
  void Run(std::vector<double> frames) {
    Frames = std::move(frames);
    Times.clear();
    Slept.clear();
    Stop = Frames.size();
    Animator->SetPaused(false);
    App->ProcessMessages(0, 0);
  }

  TWinApplication* App = nullptr;
  TRefPtr<viewertest::TTestHost> Host;
  TRefPtr<TPlayAnimator> Animator;
  double Now = 1000;
  std::vector<double> Frames, Times;
  std::vector<int32_t> Slept;
  size_t Stop = 0;
};

}  // namespace

TEST(PlayAnimatorInterval, FromTheRefreshRate) {
  const struct {
    int32_t Rate, Want;
  } cases[] = {{60, 15}, {144, 5}, {1000, 1}, {5000, 1}, {30, 15}, {0, 15}, {61, 15}, {120, 7}};
  for (const auto& c : cases) EXPECT_EQ(c.Want, TPlayAnimator::IntervalFor(c.Rate)) << c.Rate;
  // The display's rate comes from the 3D engine's monitor information.
  Set3DScreenInfo(new TRateInfo(144));
  testsupport::FreshApplication();
  auto a = MakeRef<TPlayAnimator>(nullptr);
  EXPECT_EQ(5, a->Interval());
  Set3DScreenInfo(nullptr);
  auto b = MakeRef<TPlayAnimator>(nullptr);
  EXPECT_EQ(15, b->Interval());
  a.reset();
  b.reset();
  DoneWinApplicationUnit();
}

TEST_F(PlayAnimator, SleepsOutTheIntervalInsteadOfSpinning) {
  Run({4, 10, 15, 20});
  ASSERT_EQ(4u, Times.size());
  // The first frame only sets the time; later ones sleep what is left.
  EXPECT_EQ((std::vector<int32_t>{11, 5}), Slept);
  EXPECT_DOUBLE_EQ(15, Times[1] - Times[0]);
  EXPECT_DOUBLE_EQ(15, Times[2] - Times[1]);
  EXPECT_DOUBLE_EQ(15, Times[3] - Times[2]);
  EXPECT_FALSE(Animator->LoopPending());
}

// What is posted while the animator waits out an interval is handled when
// it comes, not after the interval; the next frame still keeps the interval.
TEST_F(PlayAnimator, MessagesDuringTheWaitAreHandledAsTheyCome) {
  std::vector<double> handledAt;
  const uint32_t id = App->RegisterHandler(
      TEventMethod(&handledAt, [this, &handledAt](TRefObject*, uint32_t, TEventParam) { handledAt.push_back(Now); }));
  bool posted = false;
  Animator->Wait = [&](uint32_t ms) {
    Slept.push_back(static_cast<int32_t>(ms));
    if (!posted) {
      // A message comes 3 ms into the first wait and ends it.
      posted = true;
      Now += 3;
      App->PostEvent(id, nullptr);
      return;
    }
    Now += ms;
  };
  const double start = Now;
  Run({4, 10, 15, 20});
  ASSERT_EQ(4u, Times.size());
  ASSERT_EQ(1u, handledAt.size());
  // On the clock: the first frame took 4 ms, the message came 3 ms later.
  EXPECT_DOUBLE_EQ(start + 7, handledAt[0]) << "not handled when it came";
  // The first wait goes on for what is left of its interval.
  EXPECT_EQ((std::vector<int32_t>{11, 8, 5}), Slept);
  EXPECT_DOUBLE_EQ(15, Times[1] - Times[0]);
  EXPECT_DOUBLE_EQ(15, Times[2] - Times[1]);
}

TEST_F(PlayAnimator, AfterAPauseTheTimeGoesOnFromTheLastOne) {
  Run({10, 10, 10});
  const double last = Times.back();
  Now += 60000;  // a long pause
  Run({10, 10});
  ASSERT_EQ(2u, Times.size());
  EXPECT_DOUBLE_EQ(last, Times[0]);
  EXPECT_DOUBLE_EQ(last + 15, Times[1]);
}

TEST_F(PlayAnimator, ASlowFrameResynchronisesInsteadOfJumping) {
  Run({10, 50, 10, 10});
  ASSERT_EQ(4u, Times.size());
  EXPECT_EQ(1, Animator->Resyncs());
  EXPECT_DOUBLE_EQ(Times[1], Times[2]);  // the 50 ms frame is not handed on
  EXPECT_DOUBLE_EQ(Times[2] + 15, Times[3]);
  // 44 ms (below three intervals and 50 ms) is only late, not resynchronised.
  Run({10, 44, 10});
  EXPECT_EQ(1, Animator->Resyncs());
  EXPECT_DOUBLE_EQ(Times[1] + 44, Times[2]);
}

TEST_F(PlayAnimator, ABusyWindowPausesAndServicesGoingAwayStop) {
  Host->SetBusy(true);
  Run({10});
  EXPECT_TRUE(Times.empty());
  EXPECT_TRUE(Animator->Paused());
  Host->SetBusy(false);
  Host.reset();  // the services go away
  EXPECT_TRUE(Animator->Stopped());
  Animator->SetPaused(false);
  App->ProcessMessages(0, 0);
  EXPECT_TRUE(Times.empty());
}
