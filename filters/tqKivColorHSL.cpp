/*
 * Converts one pixel between red-green-blue and hue-saturation-lightness in place; inputs are
 * clamped first and results rounded to whole numbers, so a round trip is not exact: pure red
 * becomes (0, 255, 128) and comes back as (255, 1, 1).
 */
#include "filters/tqKivColorHSL.h"

#include <algorithm>

#include "core/base/zqTypes.h"

namespace {

int32_t RoundHalfEven(double x) { return static_cast<int32_t>(MathRound(x)); }

int32_t Clamp255(int32_t v) { return std::clamp(v, 0, 255); }

// A single wrap is enough, since HSLToRGB passes hues from 0 - 85 to 255 + 85; the level climbs
// from m1 to m2, holds, then falls back.
double HueChannel(double m1, double m2, double h) {
  if (h < 0) h += 255;
  if (h > 255) h -= 255;
  if (h < 42.5) return m1 + (m2 - m1) * h / 42.5;
  if (h < 127.5) return m2;
  if (h < 170) return m1 + (m2 - m1) * (170 - h) / 42.5;
  return m1;
}

}  // namespace

void RGBToHSL(int32_t& r, int32_t& g, int32_t& b) {
  const int32_t R = Clamp255(r), G = Clamp255(g), B = Clamp255(b);
  const int32_t mx = std::max({R, G, B}), mn = std::min({R, G, B});
  // The saturation formula is chosen by the unrounded lightness: pure red
  // has L = 127.5, which is below 128 (and rounds to 128 only afterwards).
  const double lf = (mx + mn) / 2.0;
  const int32_t l = RoundHalfEven(lf);
  if (mx == mn) {
    r = 0;
    g = 0;
    b = l;
    return;
  }
  const double d = mx - mn;
  // Neither divisor can be 0, as equal channels have returned above; the lightest pair left, 255
  // and 254, divides by 2.
  const int32_t s = lf < 128 ? RoundHalfEven(255 * d / (mx + mn)) : RoundHalfEven(255 * d / (511 - mx - mn));
  double h;
  if (mx == R)
    h = (G - B) / d;
  else if (mx == G)
    h = 2 + (B - R) / d;
  else
    h = 4 + (R - G) / d;
  // Brought into range before rounding.
  h *= 42.5;
  // Magenta lies at -1 sixth, -42.5, which wraps to 212.5 and rounds to 212.
  if (h < 0) h += 255;
  if (h > 255) h -= 255;
  const int32_t hue = RoundHalfEven(h);
  r = hue;
  g = Clamp255(s);
  b = Clamp255(l);
}

void HSLToRGB(int32_t& h, int32_t& s, int32_t& l) {
  const int32_t H = Clamp255(h), S = Clamp255(s), L = Clamp255(l);
  if (S == 0) {
    h = L;
    s = L;
    l = L;
    return;
  }
  const double m2 = L < 128 ? L * (255.0 + S) / 255.0 : L + S - L * S / 255.0;
  const double m1 = 2.0 * L - m2;
  h = Clamp255(RoundHalfEven(HueChannel(m1, m2, H + 85.0)));
  s = Clamp255(RoundHalfEven(HueChannel(m1, m2, H)));
  l = Clamp255(RoundHalfEven(HueChannel(m1, m2, H - 85.0)));
}
