#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/tqFrameInterpolation.h"

namespace {

// Raw clock readings with uneven steps: 10, 25, 5, 20 ms again and again.
std::vector<double> Raw(int n) {
  static const double steps[] = {10, 25, 5, 20};
  std::vector<double> v;
  double t = 1000;
  for (int i = 0; i < n; ++i) {
    t += steps[i % 4];
    v.push_back(t);
  }
  return v;
}

}  // namespace

TEST(FrameInterp, RawDuringWarmUpThenMeanStepPulledTowardsRaw) {
  TFrameInterpolator f;
  const std::vector<double> raw = Raw(60);
  for (int i = 0; i < 48; ++i) ASSERT_EQ(f.Next(raw[i]), raw[i]) << "value " << i + 1;
  // Value 49: the previous value plus the mean of the last 32 steps, then a
  // sixth of the remaining difference.
  double mean = 0;
  for (int i = 48 - 31; i <= 48; ++i) mean += raw[i] - raw[i - 1];
  mean /= 32;
  double expect = raw[47] + mean;
  expect += (raw[48] - expect) / 6;
  EXPECT_NEAR(f.Next(raw[48]), expect, 1e-9);
  // Smoothing goes on: the values advance by about the mean step (15 ms).
  double prev = expect;
  for (int i = 49; i < 60; ++i) {
    const double v = f.Next(raw[i]);
    EXPECT_NEAR(v - prev, 15, 6) << i;
    EXPECT_NEAR(v, raw[i], 12) << i;
    prev = v;
  }
}

TEST(FrameInterp, HoldPassesRawValuesAndStopsTheWarmUp) {
  TFrameInterpolator f;
  f.SetHold(true);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(f.Next(i * 7.0), i * 7.0);
  EXPECT_EQ(f.WarmUp(), TFrameInterpolator::kWarmUp);
  EXPECT_EQ(f.Samples(), 0);
  // Releasing: the next value is still raw and ends the hold.
  f.SetHold(false);
  EXPECT_TRUE(f.Holding());
  EXPECT_EQ(f.Next(1000), 1000);
  EXPECT_FALSE(f.Holding());
  EXPECT_EQ(f.WarmUp(), TFrameInterpolator::kWarmUp);  // still under the hold
}

TEST(FrameInterp, HoldAfterWarmUpKeepsTheRingAndGivesRawValuesAfterAStart) {
  TFrameInterpolator f;
  const std::vector<double> raw = Raw(80);
  for (int i = 0; i < 60; ++i) f.Next(raw[i]);
  f.SetHold(true);
  EXPECT_EQ(f.Next(5000), 5000);
  EXPECT_EQ(f.Next(5000), 5000);
  f.SetHold(false);
  // The first value after a start is the raw one (the hold still passes it).
  EXPECT_EQ(f.Next(5000), 5000);
  // Then smoothing with the old ring resumes at once.
  const double v = f.Next(5040);
  EXPECT_GT(v, 5000);
  EXPECT_LT(v, 5035);
  EXPECT_TRUE(std::isfinite(v));
}

TEST(FrameInterp, ReleaseWithoutHoldChangesNothing) {
  TFrameInterpolator f;
  f.SetHold(false);
  EXPECT_FALSE(f.Holding());
  EXPECT_EQ(f.Next(3), 3);
  EXPECT_EQ(f.WarmUp(), TFrameInterpolator::kWarmUp - 1);
}
