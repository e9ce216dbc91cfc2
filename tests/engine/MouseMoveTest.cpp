#include <gtest/gtest.h>

#include "engine/MouseMoveDetection.h"
#include "tests/engine/ShowOverlayClock.h"

namespace {

using showtest::TScriptedClock;

TEST(MouseMove, OnlyMovesBeyondFivePixelsCount) {
  struct TCase {
    int32_t Dx, Dy;
    bool Counts;
  };
  const TCase cases[] = {{3, 2, false}, {3, 3, true},  {-3, -3, true}, {0, 5, false}, {5, 0, false},
                         {6, 0, true},  {0, -6, true}, {-2, 3, false}, {0, 0, false}};
  TScriptedClock clock;
  for (const TCase& c : cases) {
    auto d = MakeRef<TMouseMoveDetector>();
    EXPECT_FALSE(d->MouseMoved(100, 100));  // the first position only
    clock.Advance(7);
    EXPECT_EQ(c.Counts, d->MouseMoved(100 + c.Dx, 100 + c.Dy)) << c.Dx << ", " << c.Dy;
    // A move that does not count changes nothing: the next is measured from
    // the first position.
    EXPECT_EQ(c.Counts ? 100 + c.Dx : 100, d->LastX);
    EXPECT_EQ(c.Counts ? TScriptedClock::Low() : 0u, d->LastMoveTime);
  }
  // Small steps that add up count once they are 6 away from the last
  // counted position.
  auto d = MakeRef<TMouseMoveDetector>();
  d->MouseMoved(0, 0);
  EXPECT_FALSE(d->MouseMoved(2, 2));
  EXPECT_FALSE(d->MouseMoved(3, 2));
  EXPECT_TRUE(d->MouseMoved(3, 3));
  // Far-apart coordinates do not overflow the distance.
  EXPECT_TRUE(d->MouseMoved(2147483647, -2147483647 - 1));
}

// The idle rules, at an ordinary clock value and just before the low 32
// bits wrap (the interval then runs across the wrap).
class MouseMoveAcrossWrap : public ::testing::TestWithParam<uint32_t> {
 protected:
  TScriptedClock Clock;
  void SetUp() override { Clock.SetLow(GetParam()); }
};

TEST_P(MouseMoveAcrossWrap, IntervalZeroIsIdleOneMillisecondAfterAMove) {
  auto d = MakeRef<TMouseMoveDetector>();
  d->Interval = 0;
  d->MouseMoved(0, 0);
  ASSERT_TRUE(d->MouseMoved(10, 10));
  EXPECT_FALSE(d->IsIdle());
  Clock.Advance(1);
  EXPECT_TRUE(d->IsIdle());
}

TEST_P(MouseMoveAcrossWrap, ResetChoosesIdleNowOrAFreshQuietTime) {
  auto d = MakeRef<TMouseMoveDetector>();
  d->Interval = 1000;
  d->Reset(true);
  EXPECT_TRUE(d->IsIdle());
  d->Reset(false);
  EXPECT_FALSE(d->IsIdle());  // the quiet time starts now
  Clock.Advance(1000);
  EXPECT_FALSE(d->IsIdle());
  Clock.Advance(1);
  EXPECT_TRUE(d->IsIdle());
  // A counted move restarts the quiet time too.
  d->MouseMoved(0, 0);
  ASSERT_TRUE(d->MouseMoved(0, 50));
  Clock.Advance(999);
  EXPECT_FALSE(d->IsIdle());
  Clock.Advance(2);
  EXPECT_TRUE(d->IsIdle());
}

INSTANTIATE_TEST_SUITE_P(Clock, MouseMoveAcrossWrap, ::testing::Values(5000u, 0xFFFFFFFFu - 500, 0xFFFFFFFFu));

}  // namespace
