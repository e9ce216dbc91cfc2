// Conversions between RGB, HSB and HSL and the colour at a point of a
// colour field: ties between channels, rounding of halves, hues outside the
// circle, and the modes a space rejects.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "widgets/tqFrameColorControls.h"

namespace {

struct TRgb {
  int R, G, B;
};

TFColor C(TRgb V) { return MakeFColor(uint8_t(V.R), uint8_t(V.G), uint8_t(V.B)); }

void ExpectColor(const TFColor& Got, TRgb Want) {
  EXPECT_EQ(Got.R, Want.R);
  EXPECT_EQ(Got.G, Want.G);
  EXPECT_EQ(Got.B, Want.B);
}

TEST(ColorConversions, EveryGreyHasNoHueAndItsLevelAsBrightness) {
  for (int L = 0; L <= 255; ++L) {
    double Chroma = 9, H, S, B, Sl, Ll;
    EXPECT_EQ(RGBToHue(C({L, L, L}), Chroma), -1) << L;
    EXPECT_EQ(Chroma, 0) << L;
    RGBToHSB(C({L, L, L}), H, S, B);
    EXPECT_EQ(H, -1);
    EXPECT_EQ(S, 0);
    EXPECT_DOUBLE_EQ(B, L / 255.0);
    RGBToHSL(C({L, L, L}), H, Sl, Ll);
    EXPECT_EQ(Sl, 0);
    EXPECT_DOUBLE_EQ(Ll, L / 255.0);
  }
}

TEST(ColorConversions, HueSaturationBrightnessAndLightnessOfColours) {
  struct {
    TRgb Rgb;
    double Hue, Chroma, S, B, Shsl, L;
  } const Cases[] = {
      {{255, 0, 0}, 0, 1, 1, 1, 1, 0.5},
      // Green and blue tie: green is tested first.
      {{0, 255, 255}, 180, 1, 1, 1, 1, 0.5},
      // Red and green tie: red is tested first.
      {{255, 255, 0}, 60, 1, 1, 1, 1, 0.5},
      {{255, 0, 255}, 300, 1, 1, 1, 1, 0.5},
      // Red is largest and (g - b) / C is negative: the hue wraps.
      {{255, 0, 128}, 360 - 30 * 128 / 127.5, 1, 1, 1, 1, 0.5},
      {{0, 0, 128}, 240, 128 / 255.0, 1, 128 / 255.0, 1, 64 / 255.0},
      // Lightness above one half takes the other saturation formula.
      {{255, 128, 128}, 0, 127 / 255.0, 127 / 255.0, 1, 1, 383 / 510.0},
  };
  for (const auto& T : Cases) {
    double Chroma, H, S, B, L;
    EXPECT_NEAR(RGBToHue(C(T.Rgb), Chroma), T.Hue, 1e-9) << T.Rgb.R << "," << T.Rgb.G << "," << T.Rgb.B;
    EXPECT_NEAR(Chroma, T.Chroma, 1e-12);
    RGBToHSB(C(T.Rgb), H, S, B);
    EXPECT_NEAR(S, T.S, 1e-12);
    EXPECT_NEAR(B, T.B, 1e-12);
    RGBToHSL(C(T.Rgb), H, S, L);
    EXPECT_NEAR(S, T.Shsl, 1e-12);
    EXPECT_NEAR(L, T.L, 1e-12);
  }
  double Chroma;
  EXPECT_NEAR(RGBToHue(C({255, 0, 128}), Chroma), 329.88, 0.01);
}

TEST(ColorConversions, HSBToRGBAtTheEdgesOfTheHueCircle) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  const double Inf = std::numeric_limits<double>::infinity();
  struct {
    double H, S, B;
    TRgb Want;
    bool Result;
  } const Cases[] = {
      {0, 1, 1, {255, 0, 0}, true},
      {360, 1, 1, {255, 0, 0}, true},
      {720, 1, 1, {255, 0, 0}, true},
      {Inf, 1, 1, {255, 0, 0}, true},
      {120, 1, 1, {0, 255, 0}, true},
      {240, 1, 1, {0, 0, 255}, true},
      {359.9, 1, 1, {255, 0, 0}, true},
      // No hue: the grey of b - s*b, and false.
      {-1, 0.5, 0.8, {102, 102, 102}, false},
      {-1, 1, 1, {0, 0, 0}, false},
      {-1, 0, 1, {255, 255, 255}, false},
      // Another negative hue is the first sextant without its second part.
      {-5, 1, 1, {255, 0, 0}, true},
      {-Inf, 0.5, 1, {255, 128, 128}, true},
      // Not a number falls through every sextant: only m remains.
      {NaN, 0.5, 1, {128, 128, 128}, true},
      // Halves round to even: 0.5 * 255 = 127.5 gives 128, 0.3 * 255 = 76.5 gives 76.
      {0, 0.5, 1, {255, 128, 128}, true},
      {0, 0, 0.3, {76, 76, 76}, true},
      // Parts past 255 are cut, below 0 raised; bad components give 0.
      {0, 0, 2, {255, 255, 255}, true},
      {0, 2, 1, {255, 0, 0}, true},
      {0, NaN, 1, {0, 0, 0}, true},
      {0, 1, -1, {0, 0, 0}, true},
  };
  for (const auto& T : Cases) {
    TFColor Got;
    EXPECT_EQ(HSBToRGB(T.H, T.S, T.B, Got), T.Result) << T.H << " " << T.S << " " << T.B;
    ExpectColor(Got, T.Want);
  }
}

TEST(ColorConversions, HSLToRGBSharesTheHueRules) {
  struct {
    double H, S, L;
    TRgb Want;
    bool Result;
  } const Cases[] = {
      {0, 1, 0.5, {255, 0, 0}, true},       {360, 1, 0.5, {255, 0, 0}, true}, {0, 1, 1, {255, 255, 255}, true},
      {0, 1, 0, {0, 0, 0}, true},           {-1, 1, 0.5, {0, 0, 0}, false}, {-1, 0.5, 0.5, {64, 64, 64}, false},
      {210, 0.5, 0.25, {32, 64, 96}, true},
  };
  for (const auto& T : Cases) {
    TFColor Got;
    EXPECT_EQ(HSLToRGB(T.H, T.S, T.L, Got), T.Result) << T.H << " " << T.S << " " << T.L;
    ExpectColor(Got, T.Want);
  }
}

TEST(ColorConversions, RoundTripsReproduceEveryColourOfAGrid) {
  // Steps of 15 reach 0 and 255 and put lightness above and below one half.
  for (int R = 0; R <= 255; R += 15)
    for (int G = 0; G <= 255; G += 15)
      for (int B = 0; B <= 255; B += 15) {
        double H, S, V;
        TFColor Back;
        RGBToHSL(C({R, G, B}), H, S, V);
        HSLToRGB(H, S, V, Back);
        ExpectColor(Back, {R, G, B});
        RGBToHSB(C({R, G, B}), H, S, V);
        HSBToRGB(H, S, V, Back);
        ExpectColor(Back, {R, G, B});
        if (testing::Test::HasFailure()) return;
      }
}

TEST(ColorConversions, ColorAtPositionInEachSpaceAndMode) {
  struct {
    double X, Y;
    int Space, Mode;
    double Value;
    TRgb Want;
    double H, S, B;
  } const Cases[] = {
      // round(63.75) = 64, round(127.5) = 128.
      {0.25, 0.5, 0, 0, 1, {255, 64, 128}, -2, 0, 0},
      {0.25, 0.5, 0, 1, 1, {64, 255, 128}, -2, 0, 0},
      {0.25, 0.5, 0, 2, 1, {64, 128, 255}, -2, 0, 0},
      // RGB sources outside 0..1 are clamped.
      {-3, 7, 0, 0, 0, {0, 0, 255}, -2, 0, 0},
      // HSB: the out components are the computed ones.
      {1, 1, 1, 4, 0, {255, 0, 0}, 0, 1, 1},
      {0.5, 1, 1, 5, 1, {0, 255, 255}, 180, 1, 1},
      {0.5, 0.5, 1, 6, 1, {128, 255, 255}, 180, 0.5, 1},
      // A hue source below 0 is no hue, above 1 a full turn (red again).
      {0.5, 1, 1, 4, -0.5, {128, 128, 128}, -1, 0.5, 1},
      {1, 1, 1, 4, 2, {255, 0, 0}, 360, 1, 1},
      // HSL: the out components are the HSB ones of the colour.
      {1, 0.5, 2, 4, 0, {255, 0, 0}, 0, 1, 1},
      {0, 0, 2, 7, 0.75, {191, 191, 191}, -1, 0, 191 / 255.0},
  };
  for (const auto& T : Cases) {
    TFColor Got;
    double H = 0, S = 0, B = 0;
    ASSERT_TRUE(ColorAtPosition(T.X, T.Y, T.Space, T.Mode, T.Value, Got, H, S, B)) << T.Space << "/" << T.Mode;
    ExpectColor(Got, T.Want);
    double Hw, Sw, Bw;
    if (T.H == -2) {  // RGB: the out components are the colour's
      RGBToHSB(Got, Hw, Sw, Bw);
    } else {
      Hw = T.H, Sw = T.S, Bw = T.B;
    }
    EXPECT_NEAR(H, Hw, 1e-9) << T.Space << "/" << T.Mode;
    EXPECT_NEAR(S, Sw, 1e-9);
    EXPECT_NEAR(B, Bw, 1e-9);
  }
}

TEST(ColorConversions, ModesInvalidInTheirSpaceWriteNothing) {
  const int Invalid[][2] = {{1, 7}, {2, 6}, {0, 4}, {1, 0}, {2, 2}, {0, 3}, {1, 3}, {2, 3}, {0, 8}, {3, 0}, {-1, 4}};
  for (const auto& P : Invalid) {
    TFColor Got = MakeFColor(1, 2, 3);
    double H = 7, S = 8, B = 9;
    EXPECT_FALSE(ColorAtPosition(0.5, 0.5, P[0], P[1], 0.5, Got, H, S, B)) << P[0] << "/" << P[1];
    ExpectColor(Got, {1, 2, 3});
    EXPECT_EQ(H, 7);
    EXPECT_EQ(S, 8);
    EXPECT_EQ(B, 9);
  }
}

}  // namespace
