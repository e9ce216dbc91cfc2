/*
 * Recolours a rectangle of a 32-bit bitmap in place. The three shifts are converted once to units
 * of the 256 scale, then each pixel goes through RGBToHSL, has its values moved, and comes back
 * through HSLToRGB. HueToChannel works out one colour channel from two levels and a hue.
 */
#include "content/tqHSLAdjust.h"

#include <algorithm>
#include <cmath>

#include "imaging/tqPixelFormat.h"
#include "imaging/zqLoadCallBack.h"
#include "filters/tqKivColorHSL.h"

int32_t HueToChannel(double m1, double m2, double h) {
  if (h > 255)
    h -= 255;
  else if (h < 0)
    h += 255;
  double v;
  // 42.5 is a sixth of the 255-unit circle: the channel climbs from m1 to m2 over the first sixth,
  // holds until the half, falls back by two thirds and then rests at m1. With m1 0, m2 1 and h
  // 21.25, v is 0.5.
  if (h < 42.5)
    v = m1 + (m2 - m1) * h / 42.5;
  else if (h < 127.5)
    v = m2;
  else if (h < 170)
    v = m1 + (m2 - m1) * (170 - h) / 42.5;
  else
    v = m1;
  return static_cast<int32_t>(std::nearbyint(v * 255));
}

void AdjustBitmapHSL(TSysBitmap* b, const TRect& rect, int32_t hueShift, int32_t satShift, int32_t lightShift) {
  if ((hueShift == 0 && satShift == 0 && lightShift == 0) || !b || b->PixelFormat != pfA8R8G8B8()) return;
  const int32_t left = std::max(0, rect.Left), top = std::max(0, rect.Top);
  const int32_t right = std::min(b->Width, rect.Right), bottom = std::min(b->Height, rect.Bottom);
  if (left >= right || top >= bottom) return;
  // Integer division truncates towards zero; 64 bits keep huge shifts exact.
  const int64_t dh = int64_t(hueShift) * 256 / 360, ds = int64_t(satShift) * 256 / 100,
                dl = int64_t(lightShift) * 256 / 100;
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* px = b->Row8(y) + static_cast<size_t>(left) * 4;
    for (int32_t x = left; x < right; ++x, px += 4) {
      int32_t h = px[2], s = px[1], l = px[0];  // red, green, blue in; H, S, L out
      RGBToHSL(h, s, l);
      int64_t nh = h + dh;
      // Hue wraps where the other two values are clamped: 250 moved by 90 degrees (64 units) gives
      // 314 and ends at 58.
      if (nh < 0)
        nh += 256;
      else if (nh > 255)
        nh -= 256;
      // A shift beyond one circle stays within the scale.
      nh = std::clamp<int64_t>(nh, 0, 255);
      int32_t H = static_cast<int32_t>(nh);
      int32_t S = static_cast<int32_t>(std::clamp<int64_t>(s + ds, 0, 255));
      int32_t L = static_cast<int32_t>(std::clamp<int64_t>(l + dl, 0, 255));
      HSLToRGB(H, S, L);
      px[2] = static_cast<uint8_t>(std::clamp(H, 0, 255));
      px[1] = static_cast<uint8_t>(std::clamp(S, 0, 255));
      px[0] = static_cast<uint8_t>(std::clamp(L, 0, 255));
    }
    if (!CallLoadCallback(float(y - top + 1) / float(bottom - top))) return;
  }
}
