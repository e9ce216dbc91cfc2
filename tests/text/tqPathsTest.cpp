/*
 * Checks the vector path code, from parsing SVG path text into items to storing, measuring and
 * flattening the shapes. The parser returns 0 on success or a 1-based position where it stopped,
 * and it appends to the path it is given, even when it fails later. It stores a point with a kind
 * that counts down to the end of a curve: 3, 2, 1 for a cubic, 2, 1 for a quadratic and 1 alone
 * for a line, with 0 for a move. Rectangle builders and matrices are tested on their own, and
 * flattening sends its points to a callback.
 */
#include "text/vector/tqPaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct Item {
  float X, Y;
  int32_t Kind;
};

std::vector<Item> Items(const TPath& p) {
  std::vector<Item> r;
  for (int32_t i = 0; i < p.Count; ++i)
    r.push_back({p.Items[size_t(i)].X, p.Items[size_t(i)].Y, p.Items[size_t(i)].Kind});
  return r;
}

void ExpectItems(const TPath& p, const std::vector<Item>& want) {
  auto got = Items(p);
  // In a helper, ASSERT returns from the helper only: it keeps the loop from reading past a short
  // list, but the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].X, want[i].X, 1e-4) << "item " << i;
    EXPECT_NEAR(got[i].Y, want[i].Y, 1e-4) << "item " << i;
    EXPECT_EQ(got[i].Kind, want[i].Kind) << "item " << i;
  }
}

TEST(SvgPath, ResultPositions) {
  struct Case {
    const char16_t* Text;
    int32_t Result;
    int32_t Items;
  } cases[] = {
      {u"", 0, 0},
      {u"   ", 0, 0},
      {u"Z", 2, 0},      // the first command must be a move
      {u"L 1 2", 2, 0},  // likewise, position just past the letter
      {u"5", 1, 0},      // a repetition with no command before
      {u"M 1,2 L 3 4", 0, 2},
      {u"M1,2L3,4", 0, 2},
      {u"M 1,,2", 5, 0},                 // a second comma
      {u"M ,1 2", 3, 0},                 // a comma before a number
      {u"M 10-5 0", 5, 0},               // one run "10-5", rejected at the minus
      {u"M 1 2 +3 4", 7, 1},             // a plus sign cannot start a repetition
      {u"M 1 2 A 1 1 0 0 0 3 3", 7, 1},  // arcs are refused at the letter
      {u"M 1", 4, 0},                    // missing Y: Length + 1
      {u"M 1 2 Z 3 4", 9, 1},            // after Z a move is expected
      {u"M 1 2 Z m 1 1", 0, 2},
      {u"M 0 0 S 1 1 2 2", 8, 1},  // S right after a move
      {u"M 0 0 T 1 1", 8, 1},
      {u"M 1e", 5, 0},  // exponent without digits: Length + 1
      {u"M 1.5.5 0", 6, 0},
      {u"M 1e400 0", 3, 0},  // beyond the single range
  };
  for (const Case& c : cases) {
    // The parser appends, so each case needs its own path for the item count to be right.
    TPath p;
    EXPECT_EQ(ParseSvgPath(c.Text, p, 0), c.Result)
        << std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text));
    EXPECT_EQ(p.Count, c.Items) << std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text));
  }
}

TEST(SvgPath, RunsOf256CharactersFail) {
  TPath p;
  // 254 zeros and a 1 make 255 characters, the longest run that is accepted. One more zero makes
  // 256 and fails at 3, where the number starts. Leading zeros keep the value at 1, so only the
  // length matters.
  EXPECT_EQ(ParseSvgPath(u"M " + String(254, u'0') + u"1 0", p, 0), 0);  // 255 characters
  EXPECT_FLOAT_EQ(p.Items[0].X, 1);
  EXPECT_EQ(ParseSvgPath(u"M " + String(255, u'0') + u"1 0", p, 0), 3);
}

TEST(SvgPath, ImplicitRepetitionsAfterMoves) {
  TPath abs, rel;
  ASSERT_EQ(ParseSvgPath(u"M 1 2 3 4", abs, 0), 0);
  ExpectItems(abs, {{1, 2, pkMove}, {3, 4, pkLine}});
  // Further pairs after a move become lines. With m they are relative, so the second point is 1 +
  // 3 and 2 + 4.
  ASSERT_EQ(ParseSvgPath(u"m 1 2 3 4", rel, 0), 0);
  ExpectItems(rel, {{1, 2, pkMove}, {4, 6, pkLine}});
}

TEST(SvgPath, HorizontalAndVerticalKeepTheOtherCoordinate) {
  struct Case {
    const char16_t* Text;
    float X, Y;
  } cases[] = {{u"M 0 0 h 5", 5, 0}, {u"M 10 0 h -5", 5, 0}, {u"M 3 4 H 9", 9, 4},
               {u"M 3 4 v 2", 3, 6}, {u"M 3 4 V -1", 3, -1}, {u"M 0 0 h 1 2 3", 6, 0}};
  // The last case repeats h for each number from where the previous one ended, so x becomes 1 + 2
  // + 3 = 6.
  for (const Case& c : cases) {
    TPath p;
    ASSERT_EQ(ParseSvgPath(c.Text, p, 0), 0);
    const TPathItem& last = p.Items[size_t(p.Count - 1)];
    EXPECT_FLOAT_EQ(last.X, c.X);
    EXPECT_FLOAT_EQ(last.Y, c.Y);
    EXPECT_EQ(last.Kind, pkLine);
  }
}

TEST(SvgPath, ChainedRelativeCurveIsAQuarterCircle) {
  TPath chained, plain;
  const char16_t* text = u"m 10,6.5 c 0,1.932 -1.932,1.568 -1.568,0";
  // With 1 as the last argument each pair is added to the pair before it: 6.5 + 1.932 = 8.432,
  // then 10 - 1.932 = 8.068 and 8.432 + 1.568 = 10, and so on to 6.5, 10.
  ASSERT_EQ(ParseSvgPath(text, chained, 1), 0);
  ExpectItems(chained, {{10, 6.5f, pkMove}, {10, 8.432f, pkCubic}, {8.068f, 10, pkQuadratic}, {6.5f, 10, pkLine}});
  // With 0 all three pairs count from the start point 10, 6.5, so the last one is 10 - 1.568 =
  // 8.432 and 6.5.
  ASSERT_EQ(ParseSvgPath(text, plain, 0), 0);
  ExpectItems(plain, {{10, 6.5f, pkMove}, {10, 8.432f, 3}, {8.068f, 8.068f, 2}, {8.432f, 6.5f, 1}});
}

TEST(SvgPath, ReflectedControlPoints) {
  TPath p;
  ASSERT_EQ(ParseSvgPath(u"M 0 0 L 2 0 S 3 1 4 0", p, 0), 0);
  // The reflection of (0, 0) about (2, 0).
  ExpectItems(p, {{0, 0, 0}, {2, 0, 1}, {4, 0, 3}, {3, 1, 2}, {4, 0, 1}});
  TPath q;
  // T mirrors the control point 1, 2 about the current point 2, 0, which gives 2 * 2 - 1 = 3 and 0
  // - 2 = -2.
  ASSERT_EQ(ParseSvgPath(u"M 0 0 Q 1 2 2 0 T 4 0", q, 0), 0);
  ExpectItems(q, {{0, 0, 0}, {1, 2, 2}, {2, 0, 1}, {3, -2, 2}, {4, 0, 1}});
  TPath c;
  ASSERT_EQ(ParseSvgPath(u"M 0 0 C 0 1 2 1 2 0 S 4 -1 4 0", c, 0), 0);
  // Item 4 is the first control point of S, after the move and the three items of C: 2, 1 mirrored
  // about 2, 0.
  EXPECT_FLOAT_EQ(c.Items[4].X, 2);
  EXPECT_FLOAT_EQ(c.Items[4].Y, -1);
}

TEST(SvgPath, FailureKeepsWhatWasAppendedAndDoesNotClear) {
  TPath p;
  AddPathItem(p, 7, 7, pkMove);
  // The failure is at the x, the eleventh character. The move before it is kept, but the line with
  // only one coordinate adds no item.
  EXPECT_EQ(ParseSvgPath(u"M 1 2 L 3 x", p, 0), 11);
  ASSERT_EQ(p.Count, 2);
  EXPECT_FLOAT_EQ(p.Items[1].X, 1);
}

TEST(SvgPath, NumbersIgnoreTheLocale) {
  // A decimal comma is a separator, never a decimal point.
  TPath p;
  ASSERT_EQ(ParseSvgPath(u"M 1,5 2.25e1,0", p, 0), 0);
  ExpectItems(p, {{1, 5, 0}, {22.5f, 0, 1}});
  ASSERT_EQ(p.Count, 2);
}

TEST(SvgPath, SkipCharsInSetStopsAtWideCharacters) {
  TCharSet set = MakeCharSet("ab");
  // The result is the 1-based position of the first character outside the set, or the length plus
  // 1 if there is none.
  EXPECT_EQ(SkipCharsInSet(u"abac", set, 1), 4);
  EXPECT_EQ(SkipCharsInSet(u"ab", set, 1), 3);
  String wide = u"a";
  wide.push_back(char16_t(0x161));  // 'a' + 256 must not alias 'a'
  EXPECT_EQ(SkipCharsInSet(wide, set, 1), 2);
}

TEST(PathItems, GrowthRule) {
  TPath p;
  AllocPathItem(p);
  EXPECT_EQ(p.Items.size(), 16u);
  // Fills the first 16 slots, so that the next allocation is the one that has to grow the array.
  for (int i = 1; i < 16; ++i) AllocPathItem(p);
  AllocPathItem(p);
  EXPECT_EQ(p.Items.size(), 32u);
  EXPECT_EQ(p.Count, 17);
  // Setting Count to 0 is enough to start over: the next item gets index 0 and the larger array is
  // given up.
  p.Count = 0;
  EXPECT_EQ(AllocPathItem(p), 0);
  EXPECT_EQ(p.Items.size(), 16u);  // a fresh array of 16 slots
}

TEST(PathItems, Bounds) {
  TPath onlyBreaks;
  AddPathItem(onlyBreaks, 5, 5, pkBreak);
  AddPathItem(onlyBreaks, 6, 6, pkBreak);
  TFloatRect r = GetPathBounds(onlyBreaks);
  // Breaks carry coordinates but are not measured, so 5 and 6 leave no trace and the rectangle
  // stays at zero.
  EXPECT_EQ(r.Left, 0);
  EXPECT_EQ(r.Right, 0);

  TPath p;
  // A break before the first figure is skipped, while the one after it ends the measuring.
  AddPathItem(p, 0, 0, pkBreak);
  AddPathItem(p, 1, 2, pkMove);
  AddPathItem(p, 5, -1, pkQuadratic);  // control points count
  AddPathItem(p, 3, 4, pkQuadratic);
  AddPathItem(p, 0, 0, pkBreak);
  AddPathItem(p, 100, 100, pkMove);  // a later figure does not
  r = GetPathBounds(p);
  EXPECT_EQ(r.Left, 1);
  EXPECT_EQ(r.Top, -1);
  EXPECT_EQ(r.Right, 5);
  EXPECT_EQ(r.Bottom, 4);
}

TEST(PathItems, RectangleBuilders) {
  TPath p;
  // The arguments are left, top, width and height, so the far corner is 1 + 3 and 2 + 4.
  EXPECT_EQ(AddRectPath(p, 1, 2, 3, 4), 4);
  ExpectItems(p, {{1, 2, 0}, {4, 2, 1}, {4, 6, 1}, {1, 6, 1}, {1, 2, 1}});
  TPath f;
  AddFrameRectPath(f, 10, 10, 20, 10, 2);
  // The frame is two closed rectangles of five items each. With a thickness of 2 the inner one
  // spans 12 to 28 across and 12 to 18 down, so it starts at item 5 and goes first to 12, 18.
  ASSERT_EQ(f.Count, 10);
  EXPECT_EQ(f.Items[5].Kind, pkMove);
  EXPECT_FLOAT_EQ(f.Items[6].X, 12);  // inner figure runs down first
  EXPECT_FLOAT_EQ(f.Items[6].Y, 18);
  TPath r;
  AddRoundRectPath(r, 0, 0, 10, 10, 5);
  ASSERT_EQ(r.Count, 17);
  EXPECT_FLOAT_EQ(r.Items[2].X, 10 - float(0.448 * 5));
  EXPECT_EQ(r.Items[2].Kind, pkCubic);
  TPath q;
  AddRoundRectPathQuad(q, 0, 0, 10, 10, 2);
  ASSERT_EQ(q.Count, 13);
  EXPECT_EQ(q.Items[12].Kind, pkQuadratic);
}

TEST(PathMatrix, ProductAppliesTheLeftFactorFirst) {
  // Moving first gives (1 + 1) * 10 = 20 and (1 + 2) * 100 = 300. In the other order the same
  // point becomes 1 * 10 + 1 = 11 and 1 * 100 + 2 = 102.
  TPathMatrix m = MultiplyMatrix3(TranslationMatrix(1, 2), ScalingMatrix(10, 100));
  TFloatPoint p = TransformFloatPointM(m, 1, 1);
  EXPECT_FLOAT_EQ(p.X, 20);
  EXPECT_FLOAT_EQ(p.Y, 300);
  m = MultiplyMatrix3(ScalingMatrix(10, 100), TranslationMatrix(1, 2));
  p = TransformFloatPointM(m, 1, 1);
  EXPECT_FLOAT_EQ(p.X, 11);
  EXPECT_FLOAT_EQ(p.Y, 102);
}

// Gathers the flattened points. The flattener takes a plain function and a context pointer, so the
// static Emit gets its collector back from that pointer.
struct Collected {
  std::vector<TFloatPoint> Points;
  static void Emit(void* c, const TFloatPoint& p) { static_cast<Collected*>(c)->Points.push_back(p); }
};

TEST(Curves, FlattenEmitsEndPointsOnly) {
  Collected c;
  TCurveFlattener f;
  InitCurveFlattener(f, 2.0f);
  f.Emit = Collected::Emit;
  f.EmitContext = &c;
  for (auto& p : f.Points) p = TFloatPoint{3, 4};
  // Order is the number of points in use, 4 for a cubic and 3 for a quadratic; 1 makes no curve
  // and emits nothing.
  f.Order = 4;
  FlattenCurve(f);
  ASSERT_EQ(c.Points.size(), 1u);  // four equal points: exactly one
  c.Points.clear();
  f.Order = 1;
  FlattenCurve(f);
  EXPECT_TRUE(c.Points.empty());

  // A quarter circle of radius 100: every piece shorter than 2 in x and y,
  // the last point the curve's end.
  f.Points[0] = {100, 0};
  f.Points[1] = {100, 55.2f};
  f.Points[2] = {55.2f, 100};
  f.Points[3] = {0, 100};
  f.Order = 4;
  FlattenCurve(f);
  // x falls from 100 to 0 in steps shorter than 2, which takes more than 50 points.
  ASSERT_GT(c.Points.size(), 50u);
  // The start point is not emitted, so the first step is measured from the curve's own first
  // point.
  TFloatPoint prev = f.Points[0];
  for (const TFloatPoint& p : c.Points) {
    EXPECT_LT(std::fabs(p.X - prev.X), 2.0f);
    EXPECT_LT(std::fabs(p.Y - prev.Y), 2.0f);
    prev = p;
  }
  EXPECT_FLOAT_EQ(prev.X, 0);
  EXPECT_FLOAT_EQ(prev.Y, 100);
}

TEST(Curves, NaNPointsEndAtOnce) {
  Collected c;
  TCurveFlattener f;
  InitCurveFlattener(f, 2.0f);
  f.Emit = Collected::Emit;
  f.EmitContext = &c;
  f.Points[0] = {0, 0};
  // Comparisons with NaN are false, so a piece holding this point never counts as flat however
  // often it is halved. The flattener has to stop by another rule and emit just the end point.
  f.Points[1] = {std::nanf(""), 0};
  f.Points[2] = {5, 5};
  f.Order = 3;
  FlattenCurve(f);  // would otherwise recurse to 2^32 points
  ASSERT_EQ(c.Points.size(), 1u);
  EXPECT_FLOAT_EQ(c.Points[0].X, 5);
}

TEST(Curves, EvaluationForms) {
  // At 0.5 the weights are 0.25, 0.5 and 0.25, so 0, 1, 2 gives 0.5 + 0.5 = 1.
  EXPECT_DOUBLE_EQ(QuadBezier(0, 1, 2, 0.5), 1);
  EXPECT_DOUBLE_EQ(CubicBezier(0, 0, 1, 1, 0.5), 0.5);
  EXPECT_DOUBLE_EQ(CubicBezier(2, 5, 7, 9, 1.0), 9);
  TCurveFlattener f;
  f.Order = 5;
  TFloatPoint p = BezierSegmentPoint(f, 0.5f);
  EXPECT_EQ(p.X, 0);
  EXPECT_FALSE(IsSegmentFlat({std::nanf(""), 0}, {0, 0}, {1, 1}, 2));
  EXPECT_TRUE(IsSegmentFlat({0.5f, 0.5f}, {0, 0}, {1, 1}, 2));
  // The width here is exactly the limit of 2, which already counts as not flat.
  EXPECT_FALSE(IsSegmentFlat({0.5f, 0.5f}, {0, 0}, {2, 1}, 2));  // strict
}

}  // namespace
