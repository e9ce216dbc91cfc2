/*
 * Checks the two steps that place a box in an area: TextCommentAnchor turns an alignment and
 * margin into two relative points, and PlaceAnchoredRect turns these into whole pixels. The zero
 * point is the middle, both of the area and of the box.
 */
#include <gtest/gtest.h>

#include "content/KivTextTypes.h"

TEST(AnchoredPlacement, NineAlignmentsInAFullHdArea) {
  struct Case {
    int32_t Align;
    float Margin;
    TRect Expected;
  } cases[] = {
      {tca_RightBottom, 0, {1720, 980, 1920, 1080}}, {tca_Center, 0, {860, 490, 1060, 590}},
      {tca_LeftTop, 0, {0, 0, 200, 100}},           {tca_LeftTop, 10, {96, 54, 296, 154}},
      {tca_Top, 10, {860, 54, 1060, 154}},          {tca_RightTop, 10, {1624, 54, 1824, 154}},
      {tca_Right, 0, {1720, 490, 1920, 590}},       {tca_Bottom, 0, {860, 980, 1060, 1080}},
      {tca_LeftBottom, 0, {0, 980, 200, 1080}},     {tca_Left, 0, {0, 490, 200, 590}},
      {42, 10, {860, 490, 1060, 590}},              {-1, 0, {860, 490, 1060, 590}},
  };
  // A margin of 10 insets by 5 percent of the area on a side: 1920 * 0.05 = 96 and 1080 * 0.05 =
  // 54. Unknown alignments such as 42 centre the box and ignore the margin.
  for (const Case& c : cases) {
    TFloatPoint pos, anchor;
    TextCommentAnchor(c.Align, c.Margin, pos, anchor);
    TRect r;
    PlaceAnchoredRect(r, pos, anchor, TRect{0, 0, 1920, 1080}, 200, 100);
    EXPECT_EQ(r.Left, c.Expected.Left) << c.Align << "/" << c.Margin;
    EXPECT_EQ(r.Top, c.Expected.Top) << c.Align << "/" << c.Margin;
    EXPECT_EQ(r.Right, c.Expected.Right) << c.Align << "/" << c.Margin;
    EXPECT_EQ(r.Bottom, c.Expected.Bottom) << c.Align << "/" << c.Margin;
  }
}

TEST(AnchoredPlacement, OffsetAreasAndTiesToEven) {
  TRect r;
  // Point 100 + round(101 * 0.5) = 100 + 50 (50.5 to even); left 150 - round(2.5) = 148.
  PlaceAnchoredRect(r, TFloatPoint{0, 0}, TFloatPoint{0, 0}, TRect{100, 10, 201, 21}, 5, 5);
  EXPECT_EQ(r.Left, 148);
  EXPECT_EQ(r.Right, 153);
  EXPECT_EQ(r.Top, 14);  // 10 + round(5.5) = 16; 16 - round(2.5) = 14
  // Huge inputs stay in range.
  PlaceAnchoredRect(r, TFloatPoint{1e30f, 0}, TFloatPoint{0, 0}, TRect{0, 0, 100, 100}, 10, 10);
  // The result saturates instead of wrapping round to a negative edge.
  EXPECT_EQ(r.Right, INT32_MAX);
}
