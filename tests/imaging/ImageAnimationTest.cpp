/*
 * Checks the helpers for animated images: reading a list of frame intervals from text, comparing
 * parameter sets and finding a frame's cell in an atlas. Each test calls plain functions on local
 * values, so their order does not matter.
 */
#include "imaging/drawing/ImageAnimation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(AnimationIntervals, Parsing) {
  struct Case {
    const char16_t* Text;
    int32_t Count;
    std::vector<int32_t> Intervals;
  } cases[] = {
      {u"40", 3, {40, 40, 40}},
      {u"10,20", 3, {10, 20, 20}},
      {u"", 3, {100, 100, 100}},
      {u"10,x,30", 3, {10, 0, 30}},
      {u"10,,30", 3, {10, 0, 30}},
      {u"1,2,3,4,5", 2, {1, 2}},
      {u"1,2", 0, {}},
      {u"", 0, {}},
      {u"5", -2, {}},
  };
  // The result has exactly Count entries: the last value is repeated, surplus ones are dropped and
  // unreadable items count as 0. Empty text gives 100 throughout, and a Count of zero or less
  // gives an empty list.
  for (const Case& c : cases) {
    TImageAnimationParams p;
    p.Count = c.Count;
    ParseAnimationIntervals(c.Text, p);
    EXPECT_EQ(p.Intervals, c.Intervals) << c.Count;
  }
}

TEST(AnimationParams, Comparison) {
  TImageAnimationParams a = DefaultAnimationParams(), b = DefaultAnimationParams();
  EXPECT_FALSE(a.Enabled);
  EXPECT_EQ(a.Columns, 1);
  EXPECT_TRUE(SameAnimationParams(a, b));
  a.Intervals = {10, 20};
  b.Intervals = {10, 21};
  EXPECT_FALSE(SameAnimationParams(a, b));  // one interval differs
  b.Intervals = {10, 20};
  EXPECT_TRUE(SameAnimationParams(a, b));
  b.Offset = -0.0;  // bit for bit: -0 is not 0
  EXPECT_FALSE(SameAnimationParams(a, b));
  b.Offset = 0;
  b.RepCount = 2;
  EXPECT_FALSE(SameAnimationParams(a, b));
  EXPECT_FALSE(SameIntervalArrays({1}, {1, 1}));
}

TEST(AnimationParams, AtlasCell) {
  TFloatRect r;
  // Cells are 100 / 4 = 25 wide and 50 / 2 = 25 high, so column 1, row 1 starts at (25, 25).
  AtlasCellRect(r, 100, 50, 4, 2, 1, 1);
  EXPECT_EQ(r.Left, 25);
  EXPECT_EQ(r.Top, 25);
  EXPECT_EQ(r.Right, 50);
  EXPECT_EQ(r.Bottom, 50);
  AtlasCellRect(r, 100, 30, 3, 1, 2, 0);
  EXPECT_FLOAT_EQ(r.Left, 66.666664f);
  EXPECT_EQ(r.Right, 100);
  AtlasCellRect(r, 100, 50, 0, 2, 0, 0);  // no columns: no trap
  EXPECT_TRUE(std::isnan(r.Left) || std::isinf(r.Left));
}

}  // namespace
