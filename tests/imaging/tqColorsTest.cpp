/*
 * Checks colour text, channel arithmetic and font parameter comparison against worked values. Text
 * is read by ByteStrToColor, ByteStrToColorDef or StrToColor and written by ColorToStr, and one
 * test sends a colour through both directions. The arithmetic cases pin down how each function
 * rounds and treats alpha, where a result one step off is easy to miss. The tests share no state.
 */
#include "imaging/tqColors.h"

#include <gtest/gtest.h>

namespace {

TEST(ColorText, ParsesTheAcceptedShapes) {
  struct Case {
    const char* text;
    TFColorA expected;
  } cases[] = {
      {"#FF8000", MakeFColorA(255, 128, 0, 255)},
      {"#ff8000,80", MakeFColorA(255, 128, 0, 80)},
      {"#FF8000,999", MakeFColorA(255, 128, 0, 255)},
      {"#FF8000,#80", MakeFColorA(255, 128, 0, 128)},
      {"#FF8000,abc", MakeFColorA(255, 128, 0, 255)},  // malformed alpha: opaque
      {"#FFZ000", MakeFColorA(0, 0, 0, 255)},          // bad digit: the field is worth 0
      {"255,0,0", MakeFColorA(255, 0, 0, 255)},
      {"255,0,0,128", MakeFColorA(255, 0, 0, 128)},
      {"256,x,7", MakeFColorA(0, 0, 7, 255)},           // low eight bits, malformed is 0
      {"16711680", MakeFColorA(0, 0, 255, 255)},       // a COLORREF: blue
      {"255", MakeFColorA(255, 0, 0, 255)},
      {"junk", MakeFColorA(0, 0, 0, 255)},
  };
  // Excess is treated differently by field: 256 as red keeps its low eight bits and is 0, while
  // 999 as alpha is 255, not 231. A bad hex digit costs the whole number, so the FF for red is
  // lost too.
  for (const Case& c : cases) EXPECT_EQ(ByteStrToColor(c.text), c.expected) << c.text;
}

TEST(ColorText, OtherShapesGiveTheDefault) {
  const TFColorA def = MakeFColorA(1, 2, 3, 4);
  // With five or six fields the caller's default comes back whole, alpha included; StrToColor
  // takes no default and gives ZeroColor.
  for (const char* text : {"", "1,2,3,4,5", "1,2,3,4,5,6"}) EXPECT_EQ(ByteStrToColorDef(text, def), def) << text;
  EXPECT_EQ(StrToColor(u""), ZeroColor);
  EXPECT_EQ(StrToColor(u"1,2,3,4,5"), ZeroColor);
  EXPECT_EQ(StrToColor(u"#0000FF"), MakeFColorA(0, 0, 255, 255));
}

TEST(ColorText, WritesTheThreeFormats) {
  const TFColorA orange = MakeFColorA(255, 128, 0, 255);
  EXPECT_EQ(ColorToStr(orange, 1, false), "#FF8000");
  // An alpha of 255 is left out even when asked for; text without alpha reads back as opaque.
  EXPECT_EQ(ColorToStr(orange, 1, true), "#FF8000");
  EXPECT_EQ(ColorToStr(MakeFColorA(255, 128, 0, 128), 1, true), "#FF8000,128");
  EXPECT_EQ(ColorToStr(orange, 2, false), "255,128,0");
  // Red is the low byte: 255 + 128 * 256 = 33023.
  EXPECT_EQ(ColorToStr(orange, 0, false), "33023");
  // What is written reads back.
  const TFColorA c = MakeFColorA(12, 34, 56, 78);
  for (int format = 0; format < 3; ++format) EXPECT_EQ(ByteStrToColor(ColorToStr(c, format, true)), c);
}

TEST(ColorMath, BlendTruncatesTowardZero) {
  const TFColor a = MakeFColor(200, 10, 0), b = MakeFColor(100, 20, 255);
  EXPECT_EQ(BlendFColor(a, b, 0), a);
  EXPECT_EQ(BlendFColor(a, b, 256), b);
  // Rounding down would give -1 and a red of 199.
  EXPECT_EQ(BlendFColor(a, b, 1).R, 200);  // -100 / 256 truncates to 0
  EXPECT_EQ(BlendFColor(a, b, 128), MakeFColor(150, 15, 127));
  EXPECT_EQ(BlendFColorA(MakeFColorA(0, 0, 0, 0), MakeFColorA(255, 255, 255, 255), 128),
            MakeFColorA(127, 127, 127, 127));
}

TEST(ColorMath, SmallOperations) {
  EXPECT_EQ(FColorToColorRef(MakeFColor(1, 2, 3)), 0x030201u);
  EXPECT_EQ(ColorRefToFColor(0x030201u), MakeFColor(1, 2, 3));
  EXPECT_EQ(PremultiplyColor(MakeFColorA(200, 100, 50, 128)), MakeFColorA(100, 50, 25, 128));
  EXPECT_EQ(PremultiplyColor(MakeFColorA(200, 100, 50, 0)), ZeroColor);
  // Full alpha must leave the channels as they are; 200 * 255 / 256 would give 199.
  EXPECT_EQ(PremultiplyColor(MakeFColorA(200, 100, 50, 255)), MakeFColorA(200, 100, 50, 255));
  EXPECT_EQ(InvertFColorA(MakeFColorA(0, 10, 255, 7)), MakeFColorA(255, 245, 0, 7));
  // Each channel is averaged and cut on its own: (3 + 4) / 2 is 3, with no carry into a neighbour.
  EXPECT_EQ(AverageFColorA(MakeFColorA(255, 0, 3, 255), MakeFColorA(0, 0, 4, 254)), MakeFColorA(127, 0, 3, 254));
  EXPECT_EQ(ClearAlpha(MakeFColorA(1, 2, 3, 4)), MakeFColorA(1, 2, 3, 0));
  // The last argument makes two fully transparent colours equal whatever their channels; an alpha
  // of 1 is already too much for that.
  EXPECT_FALSE(SameFColorA(MakeFColorA(1, 2, 3, 0), MakeFColorA(4, 5, 6, 0), false));
  EXPECT_TRUE(SameFColorA(MakeFColorA(1, 2, 3, 0), MakeFColorA(4, 5, 6, 0), true));
  EXPECT_FALSE(SameFColorA(MakeFColorA(1, 2, 3, 1), MakeFColorA(4, 5, 6, 1), true));
}

TEST(ColorMath, BlendPixelOver) {
  TFColorA p = MakeFColorA(10, 20, 30, 200);
  BlendPixelOver(p, MakeFColorA(255, 255, 255, 0));
  EXPECT_EQ(p, MakeFColorA(10, 20, 30, 200));  // transparent colour: unchanged

  p = MakeFColorA(10, 20, 30, 0);
  BlendPixelOver(p, MakeFColorA(1, 2, 3, 40));
  EXPECT_EQ(p, MakeFColorA(1, 2, 3, 40));  // over nothing: the colour

  p = MakeFColorA(0, 0, 0, 255);
  BlendPixelOver(p, MakeFColorA(255, 100, 0, 128));
  // Red is 255 * 128 / 256 = 127. Alpha is 128 + 255 - 127 = 256, which has to be held at 255.
  EXPECT_EQ(p, MakeFColorA(127, 50, 0, 255));

  for (int a = 1; a < 255; a += 17)
    for (int pa = 1; pa < 255; pa += 23) {
      p = MakeFColorA(255, 0, 128, static_cast<uint8_t>(pa));
      BlendPixelOver(p, MakeFColorA(255, 255, 0, static_cast<uint8_t>(a)));
      int t = a + pa - (a * pa) / 256;
      EXPECT_EQ(AlphaOf(p), t < 256 ? t : 255);
      EXPECT_GE(RedOf(p), 250);  // both sides red 255: stays near the top, never wraps
    }
}

TEST(FontParams, ComparisonsAndAssignment) {
  TFontParams a, b;
  MakeFontParams(a, u"DejaVu Sans", 12, fsBold, MakeFColor(1, 2, 3), MakeFColor(9, 9, 9), true);
  MakeFontParams(b, u"DejaVu Sans", 12, fsBold, MakeFColor(1, 2, 3), MakeFColor(0, 0, 0), true);
  EXPECT_TRUE(SameFontParams(a, b));
  EXPECT_TRUE(SameFontParamsColors(a, b));  // the second colour does not count
  b.SingleColor = false;
  EXPECT_FALSE(SameFontParamsColors(a, b));
  a.SingleColor = false;
  // Once neither side is single-coloured the second colour counts, and 9,9,9 differs from 0,0,0.
  EXPECT_FALSE(SameFontParamsColors(a, b));
  b.Name = u"dejavu sans";
  EXPECT_FALSE(SameFontParams(a, b));

  // The result tells whether b changed. After the name is copied, name, size and style all match,
  // so the next assignment gives false.
  EXPECT_TRUE(AssignFontParams(b, a, fpName));
  EXPECT_EQ(b.Name, a.Name);
  EXPECT_FALSE(AssignFontParams(b, a, fpName | fpSize | fpStyle));
  EXPECT_TRUE(AssignFontParams(b, a, fpColors));
  EXPECT_TRUE(SameFontParamsColors(a, b));
  EXPECT_FALSE(AssignFontParams(b, a, fpName | fpSize | fpStyle | fpColors));
}

}  // namespace
