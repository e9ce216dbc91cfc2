/*
 * Checks the float scalar, point, rectangle and frame helpers on small inputs whose results can be
 * worked out by hand. Edge behaviour gets as much weight as the arithmetic: NaN in either
 * argument, negative zero, zero-length vectors, touching rectangles and axes that span no frame.
 * The frame tests go out to world coordinates and back, so each mapping is checked against its
 * inverse. Each test builds its own values and depends on no other.
 */
#include "imaging/geometry/tqFloatTypes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace {

// Ordered comparisons with NaN are false, so which argument or branch a helper falls back on
// becomes visible.
const float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(FloatTypes, InvertedEmptyRectHasItsBitPatterns) {
  EXPECT_EQ(std::bit_cast<uint32_t>(InvertedEmptyFloatRect.Left), 0x7F7FC99Eu);
  EXPECT_EQ(std::bit_cast<uint32_t>(InvertedEmptyFloatRect.Top), 0x7F7FC99Eu);
  EXPECT_EQ(std::bit_cast<uint32_t>(InvertedEmptyFloatRect.Right), 0x00000001u);
  EXPECT_EQ(std::bit_cast<uint32_t>(InvertedEmptyFloatRect.Bottom), 0x00000001u);
  EXPECT_TRUE(IsEmptyFloatRect(InvertedEmptyFloatRect));
}

TEST(FloatTypes, ConstructionAndConversion) {
  // The last two arguments are a size, not a corner: 10 + 30 = 40 and 20 + 40 = 60.
  const TFloatRect b = FloatBounds(10, 20, 30, 40);
  EXPECT_TRUE(SameFloatRect(b, FloatRect(10, 20, 40, 60)));
  EXPECT_TRUE(SameFloatRect(SizeToFloatRect(TSize{7, 9}), FloatRect(0, 0, 7, 9)));
  EXPECT_TRUE(SameFloatRect(RectToFloatRect(TRect{-1, 2, 3, 4}), FloatRect(-1, 2, 3, 4)));
  // The sums are 64-bit: the extreme rectangle has its centre at -0.5.
  const TFloatPoint c = RectCenterFloat(TRect{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX});
  EXPECT_FLOAT_EQ(c.X, -0.5f);
  EXPECT_FLOAT_EQ(c.Y, float(INT32_MAX));
  const T3DPoint p = FloatPointTo3DPoint(FloatPoint(1, 2), 3);
  EXPECT_EQ(p.X, 1);
  EXPECT_EQ(p.Z, 3);
}

TEST(FloatTypes, ScalarsLetNaNLose) {
  struct Row {
    float a, b, min, max;
  };
  // EXPECT_EQ compares with ==, so the row with -0 passes whichever zero comes back.
  for (const Row& r : {Row{1, 2, 1, 2}, Row{2, 1, 1, 2}, Row{-0.0f, 0.0f, 0.0f, 0.0f}}) {
    EXPECT_EQ(MinFloat(r.a, r.b), r.min);
    EXPECT_EQ(MaxFloat(r.a, r.b), r.max);
  }
  // When one argument is NaN the second one is returned: (NaN, 3) gives 3, but (3, NaN) gives NaN.
  // Swapping arguments at a call therefore changes the result.
  EXPECT_EQ(MinFloat(NaN, 3), 3);
  EXPECT_TRUE(std::isnan(MinFloat(3, NaN)));
  EXPECT_TRUE(std::isnan(MaxFloat(3, NaN)));
  EXPECT_EQ(ClampFloat(5, 0, 1), 1);
  EXPECT_EQ(ClampFloat(-5, 0, 1), 0);
  EXPECT_TRUE(std::isnan(ClampFloat(NaN, 0, 1)));
  // NaN bounds limit nothing, so the value comes back as it was.
  EXPECT_EQ(ClampFloat(0.5f, NaN, NaN), 0.5f);
}

TEST(FloatTypes, VectorArithmetic) {
  const TFloatPoint a{1, 2}, b{4, 6};
  const TFloatPoint d = FloatPointDelta(a, b);  // B - A, not A - B
  EXPECT_EQ(d.X, 3);
  EXPECT_EQ(d.Y, 4);
  // Second minus first here too: 2 - 1 = 1 and 4 - 1 = 3.
  const T3DPoint s = Sub3DPoint(T3DPoint{1, 1, 1}, T3DPoint{2, 3, 4});
  EXPECT_EQ(s.X, 1);
  EXPECT_EQ(s.Z, 3);
  EXPECT_EQ(DotFloatPoint(a, b), 16);
  // X cross Y must give +Z; swapped operands would give -1.
  const T3DPoint x = Cross3D(T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0});
  EXPECT_EQ(x.X, 0);
  EXPECT_EQ(x.Y, 0);
  EXPECT_EQ(x.Z, 1);
  // Maps (x, y) to (y, -x). A plain comparison with 0 could not tell -0 from +0, hence the signbit
  // check.
  const TFloatPoint m = RotateFloatPointMinus90(TFloatPoint{0, 5});
  EXPECT_EQ(m.X, 5);
  EXPECT_TRUE(std::signbit(m.Y));  // -0: the sign bit flipped
  const TFloatPoint p = RotateFloatPointPlus90(TFloatPoint{1, 2});
  EXPECT_EQ(p.X, -2);
  EXPECT_EQ(p.Y, 1);
  EXPECT_FLOAT_EQ(Distance3D(T3DPoint{0, 0, 0}, T3DPoint{2, 3, 6}), 7);
  const T3DPoint c3 = Combine3DPoints3(T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{0, 0, 1}, 2, 3, 4);
  EXPECT_EQ(c3.X, 2);
  EXPECT_EQ(c3.Y, 3);
  EXPECT_EQ(c3.Z, 4);
}

// The cut lies between 2.9e-39 and 3e-39 in magnitude. NaN also yields false, so a false result
// does not prove that the value is a number.
TEST(FloatTypes, IsNotZeroThreshold) {
  EXPECT_FALSE(IsNotZero(0));
  EXPECT_FALSE(IsNotZero(2.9e-39));
  EXPECT_TRUE(IsNotZero(3e-39));
  EXPECT_TRUE(IsNotZero(-3e-39));
  EXPECT_FALSE(IsNotZero(std::nan("")));
}

TEST(FloatTypes, LengthsAndNormalising) {
  // The tolerance shrinks with the result, which makes it a relative error of 1e-5: for 12345 the
  // root is about 0.009 and the slack about 9e-8.
  for (float x : {0.25f, 1.0f, 2.0f, 100.0f, 12345.0f}) EXPECT_NEAR(FastInvSqrt(x), 1 / std::sqrt(x), 1e-5 / std::sqrt(x));
  const TFloatPoint l = SetFloatPointLength(TFloatPoint{3, 4}, 10);
  EXPECT_NEAR(l.X, 6, 1e-4);
  EXPECT_NEAR(l.Y, 8, 1e-4);
  const T3DPoint n = Normalize3D(T3DPoint{0, 0, -4});
  EXPECT_NEAR(n.Z, -1, 1e-5);
  // Zero vectors come back unchanged.
  EXPECT_TRUE(SameFloatPoint(SetFloatPointLength(TFloatPoint{0, 0}, 5), TFloatPoint{0, 0}));
  EXPECT_TRUE(SameFloatPoint(NormalizeByMaxAxis(TFloatPoint{0, 0}), TFloatPoint{0, 0}));
  // Divides by the larger magnitude and keeps the signs: -2 / 8 = -0.25, 8 / 8 = 1.
  const TFloatPoint q = NormalizeByMaxAxis(TFloatPoint{-2, 8});
  EXPECT_FLOAT_EQ(q.X, -0.25f);
  EXPECT_FLOAT_EQ(q.Y, 1);
}

TEST(FloatTypes, Rectangles) {
  TFloatRect r;
  // Touching rectangles share no area.
  EXPECT_FALSE(IntersectFloatRect(r, FloatRect(0, 0, 10, 10), FloatRect(10, 0, 20, 10)));
  // A failed intersection still writes its output, so r never keeps an older rectangle.
  EXPECT_TRUE(SameFloatRect(r, InvertedEmptyFloatRect));
  EXPECT_TRUE(IntersectFloatRect(r, FloatRect(0, 0, 10, 10), FloatRect(5, -5, 20, 8)));
  EXPECT_TRUE(SameFloatRect(r, FloatRect(5, 0, 10, 8)));
  // A NaN edge does not count as empty, so "not empty" alone does not promise a usable area.
  EXPECT_FALSE(IsEmptyFloatRect(FloatRect(0, 0, NaN, 1)));
  EXPECT_TRUE(IsEmptyFloatRect(FloatRect(0, 0, 0, 1)));
  TFloatRect o = FloatRect(1, 2, 3, 4);
  EXPECT_TRUE(OffsetFloatRect(o, 10, 20));
  EXPECT_TRUE(SameFloatRect(o, FloatRect(11, 22, 13, 24)));
  EXPECT_EQ(FloatRectWidth(o), 2);
  EXPECT_EQ(FloatRectHeight(o), 2);
}

TEST(FloatTypes, Frames2D) {
  TFloatFrame2D f;
  // The determinant is 2 * 3 - 0 * 1 = 6, so the frame can be inverted. The point below lands at
  // (10 + 3 - 2, 20 - 6) = (11, 14).
  ASSERT_TRUE(InitFloatFrame2D(f, TFloatPoint{10, 20}, TFloatPoint{2, 0}, TFloatPoint{1, 3}));
  const TFloatPoint w = FrameToWorld2D(f, TFloatPoint{1.5f, -2});
  const TFloatPoint back = WorldToFrame2D(f, w);
  EXPECT_NEAR(back.X, 1.5, 1e-5);
  EXPECT_NEAR(back.Y, -2, 1e-5);
  // Parallel axes: no frame, and every point maps to (0, 0).
  EXPECT_FALSE(InitFloatFrame2D(f, TFloatPoint{1, 1}, TFloatPoint{1, 2}, TFloatPoint{2, 4}));
  // The failed call overwrites the valid frame from above. With InvDet at 0 the later mapping
  // yields zeros instead of dividing by zero.
  EXPECT_EQ(f.InvDet, 0);
  const TFloatPoint z = WorldToFrame2D(f, TFloatPoint{7, -3});
  EXPECT_EQ(z.X, 0);
  EXPECT_EQ(z.Y, 0);
}

TEST(FloatTypes, Frames3D) {
  TFloatFrame3D f;
  ASSERT_TRUE(InitFloatFrame3D(f, T3DPoint{1, 2, 3}, T3DPoint{2, 0, 0}, T3DPoint{0.5f, 1, 0}, T3DPoint{0, 0.25f, 4}));
  const T3DPoint abc{0.5f, -1.25f, 2};
  const T3DPoint w = FrameToWorld3D(f, abc);
  const T3DPoint back = WorldToFrame3D(f, w);
  EXPECT_NEAR(back.X, abc.X, 1e-5);
  EXPECT_NEAR(back.Y, abc.Y, 1e-5);
  EXPECT_NEAR(back.Z, abc.Z, 1e-5);
  // A vector ignores the origin: X is 2, where a point would give 1 + 2 = 3.
  const T3DPoint v = FrameVectorToWorld3D(f, T3DPoint{1, 0, 0});
  EXPECT_EQ(v.X, 2);
  // The scaled form equals the plain one applied to (X, Y, Z / s).
  for (float s : {1.0f, 2.0f, 0.5f, -3.0f}) {
    // Z is multiplied by s here, so the scaled call has to divide it out again to arrive at abc.
    const T3DPoint p{w.X, w.Y, w.Z * s};
    const T3DPoint a = WorldToFrame3DScaled(f, p, s);
    EXPECT_NEAR(a.X, abc.X, 1e-4) << s;
    EXPECT_NEAR(a.Y, abc.Y, 1e-4) << s;
    EXPECT_NEAR(a.Z, abc.Z, 1e-4) << s;
  }
  TFloatFrame3D g = f;
  // InvDet follows from the axes and is left out of the comparison, whereas a changed axis counts.
  g.InvDet = 99;
  EXPECT_TRUE(SameFloatFrame3D(f, g));
  g.AxisW.Z = 5;
  EXPECT_FALSE(SameFloatFrame3D(f, g));
  EXPECT_FALSE(InitFloatFrame3D(g, T3DPoint{}, T3DPoint{1, 0, 0}, T3DPoint{2, 0, 0}, T3DPoint{0, 0, 1}));
}

}  // namespace
