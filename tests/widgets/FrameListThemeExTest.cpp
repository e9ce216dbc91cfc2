#include "widgets/tqFrameListThemeEx.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "tests/widgets/WidgetFixtures.h"

namespace {

// Keeps the last colour filled into each pixel and the gradients drawn.
class TPixelSurface : public TDrawSurfaceEx {
 public:
  std::map<std::pair<int32_t, int32_t>, TFColorA> Pixels;
  struct TDraw {
    TImage* Image;
    TRect Clip;
    tqDrawSurface::TImageDrawParams Params;
  };
  std::vector<TDraw> Images;
  bool RectVisible(const TRect&) override { return true; }
  void FillRect(const TRect& R, TFColorA C) override {
    for (int32_t y = R.Top; y < R.Bottom; ++y)
      for (int32_t x = R.Left; x < R.Right; ++x) Pixels[{x, y}] = C;
  }
  void DrawText(TTextElement*, const TPoint&, const TRect&) override {}
  void DrawImage(TImage*, const TRect&, int32_t, int32_t) override {}
  void DrawImageEx(TImage* I, const TRect& C, tqDrawSurface::TImageDrawParams& P) override {
    Images.push_back({I, C, P});
  }
  bool Has(int32_t x, int32_t y) const { return Pixels.count({x, y}) != 0; }
  TFColorA At(int32_t x, int32_t y) const {
    auto it = Pixels.find({x, y});
    return it == Pixels.end() ? 0 : it->second;
  }
  // Rows of column x that hold a pixel of the colour.
  std::string Column(int32_t x, int32_t height, TFColorA c) const {
    std::string s;
    for (int32_t y = 0; y < height; ++y) s += Has(x, y) && At(x, y) == c ? '#' : '.';
    return s;
  }
};

class LightListTheme : public ::testing::Test {
 protected:
  widgetfix::TStyledTree T;
  TRefPtr<TMyListTheme> Theme = MakeRef<TMyListTheme>(T.Styles.get());
  static constexpr int32_t W = 50;

  // Items of height 10 stacked from y = 0, with the states given.
  void DrawList(TPixelSurface& s, const std::vector<uint32_t>& states, bool focused = true) {
    for (size_t i = 0; i < states.size(); ++i) {
      const uint32_t prev = i ? states[i - 1] : 0, next = i + 1 < states.size() ? states[i + 1] : 0;
      const int32_t top = int32_t(i) * 10;
      Theme->DrawItem(focused, true, states[i], prev, next, &s, TRect{0, top, W, top + 10});
    }
  }
};

TEST_F(LightListTheme, ADisabledItemDrawsNothingAndTakesTheShadowColourForItsText) {
  TPixelSurface s;
  Theme->DrawItem(true, false, lsSelected | lsHot, 0, 0, &s, TRect{0, 0, W, 20});
  EXPECT_TRUE(s.Pixels.empty());
  EXPECT_TRUE(s.Images.empty());
  TFontParams font = T.Styles->TxtFont;
  font.Color = TFColor{1, 2, 3};
  EXPECT_TRUE(Theme->GetItemFont(true, false, 0, font));
  EXPECT_EQ(font.Color, FColorAToFColor(T.Styles->Shadow3D));
  const TFontParams before = font;
  EXPECT_FALSE(Theme->GetItemFont(true, true, lsSelected, font));
  EXPECT_EQ(font.Color, before.Color);
  // Nothing for an empty rectangle either.
  Theme->DrawItem(true, true, lsHot, 0, 0, &s, TRect{0, 0, 0, 20});
  EXPECT_TRUE(s.Pixels.empty());
}

TEST_F(LightListTheme, MarkedNeighboursFormOneFrameAndTheSelectedItemKeepsItsOwn) {
  struct Case {
    const char* name;
    std::vector<uint32_t> states;
    const char* left;  // column 0: the side lines
    const char* rows;  // which rows hold a top or bottom line (column 10)
  };
  const uint32_t m = lsHot, sm = lsSelected | lsHot;
  const Case cases[] = {
      // The side lines stop short of every line across, so each boundary
      // shows as one line.
      {"three marked", {m, m, m}, ".#########.#########.########.", "#.........#.........#........#"},
      // The selected item draws both its lines; the marked one below it
      // leaves out its own top line.
      {"selected in the middle", {m, sm, m}, ".#########.########.#########.", "#.........#........#.........#"},
      {"selected alone", {0, lsSelected, 0}, "...........########...........", "..........#........#.........."},
  };
  for (const Case& c : cases) {
    TPixelSurface s;
    DrawList(s, c.states);
    const TFColorA markedFrame = Theme->ItemColor(125, 162, 206, false, true);
    const TFColorA selectedFrame = Theme->ItemColor(125, 162, 206, true, true);
    std::string left, rows;
    for (int32_t y = 0; y < 30; ++y) {
      left += s.Has(0, y) ? '#' : '.';
      rows += s.Has(10, y) && (s.At(10, y) == markedFrame || s.At(10, y) == selectedFrame) ? '#' : '.';
    }
    EXPECT_EQ(left, c.left) << c.name;
    EXPECT_EQ(rows, c.rows) << c.name;
  }
  // The selected item's frame is opaque with its corners softened; the
  // marked ones' at half opacity.
  TPixelSurface s;
  DrawList(s, {m, sm, m});
  EXPECT_EQ(s.At(10, 10) >> 24, 255u);
  EXPECT_EQ(s.At(10, 0) >> 24, 128u);
  const TFColorA corner = Theme->ItemColor(175, 199, 227, true, true);
  for (auto [x, y] : {std::pair{1, 11}, std::pair{W - 2, 11}, std::pair{1, 18}, std::pair{W - 2, 18}})
    EXPECT_EQ(s.At(x, y), corner) << x << "," << y;
  // Only marked items get the gradient, stretched between the side lines.
  ASSERT_EQ(s.Images.size(), 3u);
  EXPECT_EQ(s.Images[1].Clip.Left, 1);
  EXPECT_EQ(s.Images[1].Clip.Right, W - 1);
  EXPECT_FLOAT_EQ(s.Images[1].Params.AxisX.X, float(W - 2) / 64);
  TPixelSurface alone;
  DrawList(alone, {0, lsSelected, 0});
  EXPECT_TRUE(alone.Images.empty());
}

TEST_F(LightListTheme, WithoutTheFocusFrameAndGradientAreGreyAtHalfOpacity) {
  struct Case {
    bool selected, focused;
    TFColorA want;
  };
  // The frame colour's mean is (125 + 162 + 206) / 3 = 164; every colour
  // then goes through the store's colour mapping.
  const auto mapped = [&](uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return T.Store->RecolorColor(MakeFColorA(r, g, b, a));
  };
  const Case cases[] = {{true, true, mapped(125, 162, 206, 255)},
                        {false, true, mapped(125, 162, 206, 128)},
                        {true, false, mapped(164, 164, 164, 127)},
                        {false, false, mapped(164, 164, 164, 64)}};
  for (const Case& c : cases) EXPECT_EQ(Theme->ItemColor(125, 162, 206, c.selected, c.focused), c.want);
  TPixelSurface s;
  DrawList(s, {lsHot}, false);
  EXPECT_EQ(s.At(10, 0), mapped(164, 164, 164, 64));
  ASSERT_EQ(s.Images.size(), 1u);
  auto* g = s.Images[0].Image->GetDirectBitmap();
  ASSERT_NE(g, nullptr);
  // The top colour (220, 235, 252) in grey: 235.
  EXPECT_EQ(g->Rows32[0][0], mapped(235, 235, 235, 64));
}

TEST_F(LightListTheme, TheGradientFollowsTheItemHeight) {
  TPixelSurface s;
  Theme->DrawItem(true, true, lsHot, 0, 0, &s, TRect{0, 0, W, 20});
  ASSERT_NE(Theme->Gradients[0][1], nullptr);
  EXPECT_EQ(Theme->Gradients[0][1]->Height(), 20);
  TImage* first = Theme->Gradients[0][1];
  Theme->DrawItem(true, true, lsHot, 0, 0, &s, TRect{0, 20, W, 40});
  EXPECT_EQ(Theme->Gradients[0][1], first) << "same height: kept";
  Theme->DrawItem(true, true, lsHot, 0, 0, &s, TRect{0, 40, W, 70});
  ASSERT_NE(Theme->Gradients[0][1], nullptr);
  EXPECT_EQ(Theme->Gradients[0][1]->Height(), 30);
  auto* g = Theme->Gradients[0][1]->GetDirectBitmap();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Width, 64);
  // Top colour at the top, the middle one at half height, towards the
  // bottom one at the end.
  EXPECT_EQ(g->Rows32[0][0], Theme->ItemColor(220, 235, 252, false, true));
  EXPECT_EQ(g->Rows32[15][0], Theme->ItemColor(209, 229, 252, false, true));
  EXPECT_LT((g->Rows32[29][0] >> 8) & 0xFF, (g->Rows32[15][0] >> 8) & 0xFF);
}

TEST(LightListThemeFactory, LightSetsGetTheLightThemeAndDarkOnesThePreviousFactorys) {
  const TCreateListThemeHook saved = CreateListThemeHook;
  InstallLightListTheme();
  InstallLightListTheme();  // a second install must not chain to itself
  {
    widgetfix::TStyledTree light(false), dark(true);
    EXPECT_NE(dynamic_cast<TMyListTheme*>(GetListTheme(light.Styles.get())), nullptr);
    TListTheme* plain = GetListTheme(dark.Styles.get());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(dynamic_cast<TMyListTheme*>(plain), nullptr);
  }
  CreateListThemeHook = saved;
}

}  // namespace
