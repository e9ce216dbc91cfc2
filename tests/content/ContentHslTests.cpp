/*
 * Checks the conversion between RGB and a hue, saturation and lightness scaled to 255, then the
 * bitmap adjustment that shifts pixels on that scale. The conversions work in place: the same
 * three integers hold red, green, blue before the call and H, S, L after it. The bitmap tests
 * paint a one-row picture, shift it and read it back.
 */
#include <gtest/gtest.h>

#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "content/tqHSLAdjust.h"
#include "filters/tqKivColorHSL.h"

namespace {

struct Rgb {
  int32_t R, G, B;
};

// Writes blue, green, red in that byte order, which At reverses. Four-byte formats get the odd
// alpha 77, so an adjustment that touches alpha shows up.
TRefPtr<TSysBitmap> Pixels(TPixelFormat* format, const std::vector<Rgb>& colors) {
  TRefPtr<TSysBitmap> b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(int32_t(colors.size()), 1, format));
  for (size_t i = 0; i < colors.size(); ++i) {
    uint8_t* p = b->Row8(0) + i * size_t(b->BytesPerPixel());
    p[0] = uint8_t(colors[i].B), p[1] = uint8_t(colors[i].G), p[2] = uint8_t(colors[i].R);
    if (b->BytesPerPixel() == 4) p[3] = 77;
  }
  return b;
}

Rgb At(TSysBitmap* b, int32_t x) {
  const uint8_t* p = b->Row8(0) + size_t(x) * size_t(b->BytesPerPixel());
  return Rgb{p[2], p[1], p[0]};
}

}  // namespace

TEST(HslConversion, KnownColoursAndTheirWayBack) {
  struct Case {
    Rgb In;
    int32_t H, S, L;
    // The way back starts from rounded H, S and L, so it may miss In by a unit: 200, 100, 50
    // returns as 200, 99, 50.
    Rgb Back;
  } cases[] = {
      {{255, 0, 0}, 0, 255, 128, {255, 1, 1}},  // S by the unrounded L of 127.5
      {{128, 128, 128}, 0, 0, 128, {128, 128, 128}},
      {{200, 100, 50}, 14, 153, 125, {200, 99, 50}},
      {{85, 0, 1}, 254, 255, 42, {84, 0, 2}},  // hue -0.5 wraps to 254.5 first, then rounds to even
  };
  for (const Case& c : cases) {
    int32_t h = c.In.R, s = c.In.G, l = c.In.B;
    RGBToHSL(h, s, l);
    EXPECT_EQ(h, c.H) << c.In.R << "," << c.In.G << "," << c.In.B;
    EXPECT_EQ(s, c.S) << c.In.R << "," << c.In.G << "," << c.In.B;
    EXPECT_EQ(l, c.L) << c.In.R << "," << c.In.G << "," << c.In.B;
    HSLToRGB(h, s, l);
    EXPECT_EQ(h, c.Back.R);
    EXPECT_EQ(s, c.Back.G);
    EXPECT_EQ(l, c.Back.B);
  }
}

TEST(HslConversion, HueToChannelSegmentsAndWrap) {
  struct Case {
    double Hue;
    int32_t Value;
  } cases[] = {{0, 51}, {21.25, 102}, {42.5, 153}, {127.4, 153}, {148.75, 102}, {170, 51}, {276.25, 102}, {-85, 51}};
  // The ends 0.2 and 0.6 are 51 and 153 of 255. A ramp takes 42.5 units, so 21.25 gives 0.4, or
  // 102; 276.25 and -85 wrap to 21.25 and 170.
  for (const Case& c : cases) EXPECT_EQ(HueToChannel(0.2, 0.6, c.Hue), c.Value) << c.Hue;
}

TEST(HslAdjust, ShiftsOfPixels) {
  // Zero shifts leave even a 24-bit bitmap alone; others need "A8R8G8B8".
  TRefPtr<TSysBitmap> rgb = Pixels(pfR8G8B8(), {{200, 100, 50}});
  AdjustBitmapHSL(rgb.get(), TRect{0, 0, 1, 1}, 0, 0, 0);
  AdjustBitmapHSL(rgb.get(), TRect{0, 0, 1, 1}, 90, 0, 0);
  EXPECT_EQ(At(rgb.get(), 0).R, 200);

  TRefPtr<TSysBitmap> b = Pixels(pfA8R8G8B8(), {{200, 100, 50}, {10, 200, 30}, {255, 0, 0}});
  AdjustBitmapHSL(b.get(), TRect{0, 0, 3, 1}, 0, -100, 0);
  for (int32_t x = 0; x < 3; ++x) {
    const Rgb c = At(b.get(), x);
    EXPECT_EQ(c.R, c.G) << x;
    EXPECT_EQ(c.G, c.B) << x;
    EXPECT_EQ(b->Row8(0)[x * 4 + 3], 77);  // alpha untouched
  }
  // Without saturation each channel equals the lightness, (200 + 50) / 2 = 125.
  EXPECT_EQ(At(b.get(), 0).R, 125);

  // A full circle of 360 degrees is 256 units: one unit past the 255 scale.
  TRefPtr<TSysBitmap> c = Pixels(pfA8R8G8B8(), {{200, 100, 50}});
  AdjustBitmapHSL(c.get(), TRect{0, 0, 1, 1}, 360, 0, 0);
  int32_t h = At(c.get(), 0).R, s = At(c.get(), 0).G, l = At(c.get(), 0).B;
  RGBToHSL(h, s, l);
  // Hue 14 + 256 - 255 = 15; the tolerance covers rounding through RGB.
  EXPECT_NEAR(h, 15, 1);

  // The rectangle is clipped; an empty one does nothing.
  TRefPtr<TSysBitmap> d = Pixels(pfA8R8G8B8(), {{200, 100, 50}, {200, 100, 50}});
  AdjustBitmapHSL(d.get(), TRect{1, -5, 99, 99}, 0, 0, 100);
  EXPECT_EQ(At(d.get(), 0).R, 200);
  EXPECT_EQ(At(d.get(), 1).R, 255);
  // Left 2 lies beyond right 1, so this rectangle is empty.
  AdjustBitmapHSL(d.get(), TRect{2, 0, 1, 1}, 0, 0, -100);
  EXPECT_EQ(At(d.get(), 0).R, 200);
}
