#include <gtest/gtest.h>

#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "content/tqBtnWizzard.h"

namespace {

String U(const std::string& s) { return String(s.begin(), s.end()); }

uint32_t PixelOf(const TImagePtr& image, int32_t x, int32_t y) {
  auto* b = dynamic_cast<TSysBitmap*>(image->Store->GetBitmap(0, pfA8R8G8B8(), TSysBitmap::ClassInfo()));
  return b->Row32(y)[x];
}

}  // namespace

TEST(ButtonWizard, ThemeColoursAndKeys) {
  struct Case {
    const char* Text;
    TFColorA Color;
  } cases[] = {{"FF0000FF", MakeFColorA(255, 0, 0, 255)}, {"80FF0000", MakeFColorA(0, 0, 255, 128)},
               {"FFzz00FF", MakeFColorA(255, 0, 0, 255)}, {"FF", MakeFColorA(0, 0, 0, 255)}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(ParseThemeColor(U(c.Text)), c.Color) << c.Text;
  int32_t state = -1;
  String theme;
  ASSERT_TRUE(ParseCustomBtnKey(U("CustomBtn:2:{\"a\":1}"), state, theme));
  EXPECT_EQ(state, 2);
  EXPECT_EQ(theme, U("{\"a\":1}"));
  ASSERT_TRUE(ParseCustomBtnKey(U("CustomBtn:x"), state, theme));
  EXPECT_EQ(state, 0);
  EXPECT_FALSE(ParseCustomBtnKey(U("Button: 1"), state, theme));
}

TEST(ButtonWizard, DefaultsAreAGreyRoundedRectangle) {
  TKivButtonGenerator g;
  const TRect r = g.GetPatchRect(0);
  EXPECT_EQ(r.Left, 25);
  EXPECT_EQ(r.Top, 25);
  EXPECT_EQ(r.Right, 1175);
  EXPECT_EQ(r.Bottom, 375);
  TImagePtr image = g.Render(0);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 1202);
  EXPECT_EQ(image->Height(), 402);
  EXPECT_EQ(PixelOf(image, 600, 200), 0xFF808080u);  // grey fill
  EXPECT_EQ(PixelOf(image, 1, 1) >> 24, 0u);         // the rounded corner is empty
  EXPECT_EQ(PixelOf(image, 600, 2) >> 24, 255u);     // the border band
  EXPECT_EQ(PixelOf(image, 1201, 200) >> 24, 0u);
}

TEST(ButtonWizard, ThemeTextStatesAndDifferences) {
  TKivButtonGenerator g;
  g.LoadFromText(U("{\"Name\":\"Blue\",\"None\":{\"Border\":{\"Radius\":0.2,\"Width\":0.1,\"Color\":\"FF00FF00\"},"
                   "\"FillColor\":{\"FillType\":3,\"Color1\":\"FFFF0000\",\"Color2\":\"FF0000FF\"}},"
                   "\"Pressed\":{\"Border\":{\"Radius\":0.2,\"Width\":0.1,\"Color\":\"FF00FF00\"},"
                   "\"FillColor\":{\"FillType\":3,\"Color1\":\"FFFF0000\",\"Color2\":\"FF0000FF\"}}}"));
  EXPECT_EQ(g.Name, U("Blue"));
  const TRect r = g.GetPatchRect(0);
  EXPECT_EQ(r.Left, 50);  // 400 * 0.1 * 0.25 + 400 * 0.2 * 0.5
  // "Hot" is missing: the defaults of an empty state, which all differ
  // from the normal state here.
  const TButtonStateParams hot = g.GetStateParams(1);
  EXPECT_EQ(hot.Radius, 0);
  EXPECT_EQ(hot.Width, 0);
  EXPECT_EQ(hot.FillType, 0);
  EXPECT_EQ(hot.Color1, 0xFF808080u);
  TImagePtr hover = g.Render(1);
  EXPECT_EQ(PixelOf(hover, 0, 0), 0xFF808080u);  // a plain grey rectangle
  EXPECT_EQ(PixelOf(hover, 1199, 399), 0xFF808080u);
  // "Pressed" equals "None": nothing differs.
  for (bool d : g.Pressed.Differs) EXPECT_FALSE(d);
  // The horizontal gradient runs from blue on the left to red on the right.
  TImagePtr normal = g.Render(0);
  const uint32_t left = PixelOf(normal, 60, 200), right = PixelOf(normal, 1140, 200);
  EXPECT_GT(left & 0xFF, 200u);
  EXPECT_GT((right >> 16) & 0xFF, 200u);
  // Text that is not JSON leaves everything as it was.
  g.LoadFromText(U("{not json"));
  EXPECT_EQ(g.GetPatchRect(0).Left, 50);
  // A generator of the key renders the state of its theme text.
  EXPECT_TRUE(g.RenderCustomKey(U("CustomBtn:1:{}")));
}
