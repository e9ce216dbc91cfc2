#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "render3d/draw/DrawManagerKernels.h"
#include "tests/render3d/DrawFxFixture.h"

namespace {

using namespace drawfx;

using Masks = FxDrawer;

const TFloatRect Whole{0, 0, 320, 240};
constexpr float NoChroma[3] = {1, 1, 1};

// The separable blend functions of the W3C compositing model (and the
// clamped sum and difference), backdrop cb and source cs.
double W3CBlend(int mode, double cb, double cs) {
  auto multiply = [](double b, double s) { return b * s; };
  auto screen = [](double b, double s) { return b + s - b * s; };
  auto hardLight = [&](double b, double s) { return s <= 0.5 ? multiply(b, 2 * s) : screen(b, 2 * s - 1); };
  switch (mode) {
    case 0:
      return std::min(1.0, cb + cs);
    case 1:
      return std::max(0.0, cb - cs);
    case 2:
      return multiply(cb, cs);
    case 3:
      return screen(cb, cs);
    case 4:
      return std::max(cb, cs);
    case 5:
      return std::min(cb, cs);
    case 6:
      return hardLight(cs, cb);
    case 7:
      return hardLight(cb, cs);
    default: {
      if (cs <= 0.5) return cb - (1 - 2 * cs) * cb * (1 - cb);
      const double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
      return cb + (2 * cs - 1) * (d - cb);
    }
  }
}

TEST_F(Masks, MultiplyOfGrey128OverGrey204) {
  auto source = BoxItem(0xFF808080u, Whole);
  auto backdrop = BoxItem(0xFFCCCCCCu, Whole);
  auto out = Frame([&](T3DDrawer* d) {
    d->DrawMasked(source.get(), backdrop.get(), nullptr, 100, 4, 2, TFloatPoint{0, 0}, NoChroma);
  });
  EXPECT_TRUE(Near(0xFF666666u, out->Row32(100)[100]));
}

TEST_F(Masks, AllNineBlendModesOfHalfTransparentColoursFollowTheW3CModel) {
  // Straight colours whose premultiplied bytes are exact.
  const double as = 0.6, ab = 0.8;
  const double cs[3] = {200 / 255.0, 100 / 255.0, 50 / 255.0};
  const double cb[3] = {150 / 255.0, 50 / 255.0, 250 / 255.0};
  auto source = BoxItem(0x99C86432u, Whole);
  auto backdrop = BoxItem(0xCC9632FAu, Whole);
  for (int mode = 0; mode <= 8; ++mode) {
    auto out = Frame(
        [&](T3DDrawer* d) {
          d->DrawMasked(source.get(), backdrop.get(), nullptr, 100, 4, mode, TFloatPoint{0, 0}, NoChroma);
        },
        0xFFFFFFFFu);
    // The premultiplied composite, drawn over the opaque white of the target.
    const double ao = as + ab * (1 - as);
    uint32_t want = 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
      const double co = as * (1 - ab) * cs[c] + as * ab * W3CBlend(mode, cb[c], cs[c]) + (1 - as) * ab * cb[c];
      want |= static_cast<uint32_t>(std::lround((co + (1 - ao)) * 255)) << (16 - 8 * c);
    }
    EXPECT_TRUE(Near(want, out->Row32(120)[160])) << "mode " << mode;
  }
}

TEST(DrawKernelFunctions, BlendModesNeverDivideByATransparentAlpha) {
  const float clear[4] = {0, 0, 0, 0}, red[4] = {1, 0, 0, 1};
  float o[4];
  BlendModesPixel(2, clear, clear, 1, o);
  for (float v : o) EXPECT_EQ(0, v);
  BlendModesPixel(2, red, clear, 1, o);  // nothing below: the source itself
  EXPECT_FLOAT_EQ(1, o[0]);
  EXPECT_FLOAT_EQ(1, o[3]);
  BlendModesPixel(99, red, red, 0.5f, o);  // an unknown mode keeps the backdrop
  EXPECT_FLOAT_EQ(1, o[0]);
  EXPECT_FLOAT_EQ(0.5f, o[3]);
}

TEST_F(Masks, AThresholdMaskHidesAllAtZeroAndShowsAllAtHundred) {
  const uint32_t masks[] = {0xFFFFFFFFu, 0xFF808080u, 0xFF000000u, 0xFF20C040u};
  auto content = BoxItem(0xFFFF0000u, Whole);
  for (const uint32_t m : masks) {
    auto mask = BoxItem(m, Whole);
    for (const double opacity : {0.0, 100.0}) {
      auto out = Frame(
          [&](T3DDrawer* d) {
            d->DrawMasked(mask.get(), content.get(), nullptr, opacity, 3, 0, TFloatPoint{10, 0}, NoChroma);
          },
          0xFF0000FFu);
      EXPECT_EQ(opacity == 0 ? 0xFF0000FFu : 0xFFFF0000u, out->Row32(100)[100]) << std::hex << m << " " << opacity;
    }
  }
  // Half way with a band of 20 %: grey 128 lies just above the band's
  // middle (0.4 to 0.6) and lets a little over half through.
  auto grey = BoxItem(0xFF808080u, Whole);
  auto out = Frame(
      [&](T3DDrawer* d) {
        d->DrawMasked(grey.get(), content.get(), nullptr, 50, 3, 0, TFloatPoint{20, 0}, NoChroma);
      },
      0xFF0000FFu);
  EXPECT_TRUE(Near(0xFF82007Du, out->Row32(100)[100], 2));
}

TEST_F(Masks, AColourMaskGivesTheContentItsAlpha) {
  const struct {
    uint32_t Mask, Content, Want;
  } cases[] = {
      {0xFF808080u, 0xFFFF0000u, 0xFF80007Fu},  // grey: half of the content
      {0xFFFF0000u, 0xFFFFFFFFu, 0xFFFF0000u},  // coloured: the content tinted
      {0xFF000000u, 0xFFFF0000u, 0xFF0000FFu},  // black: nothing
      {0xFFFFFFFFu, 0xFF00FF00u, 0xFF00FF00u},  // white: all of it
  };
  for (const auto& c : cases) {
    auto mask = BoxItem(c.Mask, Whole);
    auto content = BoxItem(c.Content, Whole);
    auto out = Frame(
        [&](T3DDrawer* d) {
          d->DrawMasked(mask.get(), content.get(), nullptr, 100, 0, 0, TFloatPoint{0, 0}, NoChroma);
        },
        0xFF0000FFu);
    EXPECT_TRUE(Near(c.Want, out->Row32(100)[100])) << std::hex << c.Mask;
  }
  // The opacity scales the result.
  auto white = BoxItem(0xFFFFFFFFu, Whole);
  auto red = BoxItem(0xFFFF0000u, Whole);
  auto out = Frame(
      [&](T3DDrawer* d) {
        d->DrawMasked(white.get(), red.get(), nullptr, 50, 0, 0, TFloatPoint{0, 0}, NoChroma);
      },
      0xFF0000FFu);
  EXPECT_TRUE(Near(0xFF80007Fu, out->Row32(100)[100]));
  // An opacity that is not a number draws nothing, for every kind.
  for (int32_t kind = 0; kind <= 4; ++kind) {
    out = Frame(
        [&](T3DDrawer* d) {
          d->DrawMasked(white.get(), red.get(), nullptr, std::nan(""), kind, 2, TFloatPoint{10, 10}, NoChroma);
        },
        0xFF0000FFu);
    EXPECT_EQ(0xFF0000FFu, out->Row32(100)[100]) << "kind " << kind;
  }
}

// Red on the left half, green on the right.
TRefPtr<TFxItem> SplitItem() {
  auto item = MakeRef<TFxItem>();
  item->OnDraw = [](T3DDrawer* d) {
    TBoxParams p;
    p.Width = 160;
    p.Height = 240;
    p.Color1 = 0xFFFF0000u;
    d->DrawBox(T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p);
    p.Color1 = 0xFF00FF00u;
    d->DrawBox(T3DPoint{160, 0, 0}, TFloatPoint{0, 0}, UnitX, UnitY, p);
  };
  return item;
}

TEST_F(Masks, NormalAndChromaMapsDisplaceTheContent) {
  auto content = SplitItem();
  const float redOnly[3] = {1, 0, 0};
  const struct {
    int32_t Kind;
    uint32_t Map;
    const float* Factors;
    int32_t X;
    uint32_t Want;
  } cases[] = {
      // The flat normal leaves the content as it is.
      {1, 0xFF8080FFu, NoChroma, 100, 0xFFFF0000u},
      {1, 0xFF8080FFu, NoChroma, 157, 0xFFFF0000u},
      {1, 0xFF8080FFu, NoChroma, 163, 0xFF00FF00u},
      {2, 0xFF8080FFu, NoChroma, 157, 0xFFFF0000u},
      {2, 0xFF8080FFu, NoChroma, 163, 0xFF00FF00u},
      // x + 0.5: each pixel shows the content 20 pixels to its right
      // (scale 40, a view of the output's size).
      {1, 0xFFFF80FFu, NoChroma, 100, 0xFFFF0000u},
      {1, 0xFFFF80FFu, NoChroma, 150, 0xFF00FF00u},
      // Only red moves: at 150 it comes from the green half, green stays.
      {2, 0xFFFF80FFu, redOnly, 150, 0xFF000000u},
      {2, 0xFFFF80FFu, redOnly, 100, 0xFFFF0000u},
      {2, 0xFFFF80FFu, redOnly, 200, 0xFF00FF00u},
  };
  for (const auto& c : cases) {
    auto map = BoxItem(c.Map, Whole);
    auto out = Frame([&](T3DDrawer* d) {
      d->DrawMasked(map.get(), content.get(), nullptr, 100, c.Kind, 0, TFloatPoint{40, 40}, c.Factors);
    });
    EXPECT_TRUE(Near(c.Want, out->Row32(100)[c.X], 2))
        << "kind " << c.Kind << " map " << std::hex << c.Map << std::dec << " x " << c.X;
  }
  // With nothing drawn the map target stays the flat normal.
  auto empty = MakeRef<TFxItem>();
  auto out = Frame([&](T3DDrawer* d) {
    d->DrawMasked(empty.get(), content.get(), nullptr, 100, 1, 0, TFloatPoint{40, 40}, NoChroma);
  });
  EXPECT_EQ(0xFFFF0000u, out->Row32(100)[100]);
}

TEST_F(Masks, AChromaMapTakesTheMeanAlphaOfItsThreeSamples) {
  // Opaque red on the left half, nothing on the right; only red moves 20
  // pixels right: at 150 red comes from the empty half, green and blue from
  // the red one, so two of three samples are opaque.
  auto content = BoxItem(0xFFFF0000u, TFloatRect{0, 0, 160, 240});
  auto map = BoxItem(0xFFFF80FFu, Whole);
  const float redOnly[3] = {1, 0, 0};
  auto out = Frame(
      [&](T3DDrawer* d) {
        d->DrawMasked(map.get(), content.get(), nullptr, 100, 2, 0, TFloatPoint{40, 40}, redOnly);
      },
      0xFFFFFFFFu);
  EXPECT_TRUE(Near(0xFF555555u, out->Row32(100)[150], 2)) << "black at two thirds over white";
  EXPECT_TRUE(Near(0xFFFF0000u, out->Row32(100)[100], 2));
}

TEST_F(Masks, ContentAtTargetScaleShowsUndisplacedOutsideTheView) {
  // The slide fills x 40 to 280; the content is drawn at the target's
  // scale, red from 40 to 200 and green beyond.
  T3DViewParams slide = ScreenView();
  slide.ViewRect = TFloatRect{40, 0, 280, 240};
  slide.ViewSize = TFloatPoint{240, 240};
  slide.Center = TFloatPoint{40, 0};
  auto content = SplitItem();
  auto map = BoxItem(0xFFFF80FFu, TFloatRect{-40, 0, 280, 240});
  for (const bool targetScale : {false, true}) {
    content->TargetScale = targetScale;
    auto holder = MakeRef<TFxItem>();
    holder->OnDraw = [&](T3DDrawer* d) {
      d->DrawMasked(map.get(), content.get(), nullptr, 100, 1, 0, TFloatPoint{40, 40}, NoChroma);
    };
    auto out = Frame([&](T3DDrawer* d) { d->Draw(holder.get(), slide); }, 0xFF0000FFu);
    // Inside the view both displace by 20 pixels (scale 40 over 240 units
    // on 240 pixels).
    EXPECT_TRUE(Near(0xFF00FF00u, out->Row32(100)[185], 2)) << targetScale;
    EXPECT_TRUE(Near(0xFFFF0000u, out->Row32(100)[100], 2)) << targetScale;
    // Outside the view at target scale the content is as drawn: nothing
    // left of it, green right of it. Displaced there, the left takes the
    // red and the right reaches past the content's end.
    EXPECT_TRUE(Near(targetScale ? 0xFF0000FFu : 0xFFFF0000u, out->Row32(100)[30], 2)) << targetScale;
    EXPECT_TRUE(Near(targetScale ? 0xFF00FF00u : 0xFF0000FFu, out->Row32(100)[310], 2)) << targetScale;
  }
}

TEST_F(Masks, APatternIsTiledUnderTheContentAndOnlyThen) {
  auto tile = NewBitmap(16, 16, [](int32_t x, int32_t) { return x < 8 ? 0xFFFFFF00u : 0xFFFF00FFu; });
  auto pattern = TRefPtr<TImage>::Adopt(WrapBitmapAsImage(tile.get(), false, u"pattern.png"));
  auto white = BoxItem(0xFFFFFFFFu, Whole);
  auto content = BoxItem(0xFF0000FFu, TFloatRect{100, 100, 150, 150});
  for (const bool withPattern : {false, true}) {
    auto out = Frame([&](T3DDrawer* d) {
      d->DrawMasked(white.get(), content.get(), withPattern ? pattern.get() : nullptr, 100, 0, 0, TFloatPoint{0, 0},
                    NoChroma);
    });
    EXPECT_EQ(0xFF0000FFu, out->Row32(120)[120]);
    if (withPattern) {
      EXPECT_EQ(0xFFFFFF00u, out->Row32(4)[4]);
      EXPECT_EQ(0xFFFF00FFu, out->Row32(4)[12]);
      EXPECT_EQ(0xFFFF00FFu, out->Row32(230)[316]) << "tiles reach the far corner";
    } else {
      EXPECT_EQ(0u, out->Row32(4)[4]) << "the content target holds only the content";
      EXPECT_EQ(0u, out->Row32(230)[316]);
    }
  }
}

TEST(DrawKernelFunctions, TheThresholdBandAndTheGreyColourMask) {
  const struct {
    float M, Low, High, Want;
  } band[] = {
      {0.3f, 0.4f, 0.6f, 0}, {0.7f, 0.4f, 0.6f, 1}, {0.5f, 0.4f, 0.6f, 0.5f}, {1, 1, 1.1f, 0}, {0, -0.1f, 0, 1}};
  for (const auto& c : band) EXPECT_NEAR(c.Want, IntervalChannel(c.M, c.Low, c.High, 1 / (c.High - c.Low)), 1e-5);
  const float grey[4] = {0.25f, 0.25f, 0.25f, 1}, content[4] = {0.5f, 0.25f, 0, 0.5f};
  float o[4];
  Premul3Pixel(grey, content, 1, o);
  EXPECT_FLOAT_EQ(1, o[0]);
  EXPECT_FLOAT_EQ(0.5f, o[1]);
  EXPECT_FLOAT_EQ(0.125f, o[3]);
  const float none[4] = {0, 0, 0, 0};
  Premul3Pixel(grey, none, 1, o);
  for (float v : o) EXPECT_EQ(0, v);
}

}  // namespace
