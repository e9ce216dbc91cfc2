/*
 * Works out which part of a picture is shown and how wide its border is, and compares two sets of
 * framing settings. The calculation runs in a space stretched by the pixel aspect: first the
 * aspect window, then the border width, then the crop, and last the way back to pixels and the
 * clipping to the picture.
 */
#include "slides/objects/tqBorderParams.h"

#include <algorithm>
#include <bit>
#include <cmath>

const TBorderParams& DefaultBorderParams() {
  static const TBorderParams d;
  return d;
}

namespace {

bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

}  // namespace

bool SameBorderParams(const TBorderParams& a, const TBorderParams& b) {
  return a.EnableBorder == b.EnableBorder && a.EnableCrop == b.EnableCrop && a.EnableAspect == b.EnableAspect &&
         SameBits(a.BorderWidth, b.BorderWidth) && a.BorderColor == b.BorderColor &&
         SameBits(a.CropRect.Left, b.CropRect.Left) && SameBits(a.CropRect.Top, b.CropRect.Top) &&
         SameBits(a.CropRect.Right, b.CropRect.Right) && SameBits(a.CropRect.Bottom, b.CropRect.Bottom) &&
         SameBits(a.Aspect, b.Aspect) && SameBits(a.VisiblePercent, b.VisiblePercent) && a.Offset.X == b.Offset.X &&
         a.Offset.Y == b.Offset.Y;
}

void ComputeBorderCrop(TFloatRect& source, const TBorderParams& p, int32_t w, int32_t h, double pixelAspect,
                       float& borderWidth) {
  // An infinite or NaN pixel aspect counts as 1 too.
  const double factor = pixelAspect <= 0.001 || !std::isfinite(pixelAspect) ? 1.0 : pixelAspect;
  const double W = w * factor, H = h;
  double l = 0, t = 0, r = W, b = H;
  if (p.EnableAspect && W > 0 && H > 0) {
    double a = p.Aspect;
    // The negated test also catches NaN, which a plain a < 0.001 would let through.
    if (!(a >= 0.001) || !std::isfinite(a)) a = W / H;
    double rw, rh;
    if (W / H > a) {
      rh = H, rw = H * a;
    } else {
      rw = W, rh = W / a;
    }
    double v = p.VisiblePercent;
    if (!(v >= 0.001) || v > 100) v = 100;
    rw *= v / 100, rh *= v / 100;
    const double ox = std::clamp(static_cast<double>(std::isfinite(p.Offset.X) ? p.Offset.X : 0), -100.0, 100.0);
    const double oy = std::clamp(static_cast<double>(std::isfinite(p.Offset.Y) ? p.Offset.Y : 0), -100.0, 100.0);
    // For 1920 x 1080 with aspect 1, 50 percent visible and x offset 100, the window is 540 x 540
    // and cx is 960 + 690 = 1650, so it spans 1380 to 1920 and just touches the right edge.
    const double cx = W / 2 + ox / 100 * (W - rw) / 2, cy = H / 2 + oy / 100 * (H - rh) / 2;
    l = cx - rw / 2, r = cx + rw / 2, t = cy - rh / 2, b = cy + rh / 2;
  }
  // Taken before the crop, so cropping does not thin the border: 1.5 percent of a window 540 high
  // is 8.1.
  borderWidth = p.EnableBorder ? static_cast<float>((b - t) * p.BorderWidth / 100) : 0.0f;
  if (p.EnableCrop) {
    // Both sizes are fixed first, so opposite margins are percents of the same length.
    const double rw = r - l, rh = b - t;
    l += rw * p.CropRect.Left / 100, r -= rw * p.CropRect.Right / 100;
    t += rh * p.CropRect.Top / 100, b -= rh * p.CropRect.Bottom / 100;
  }
  l /= factor, r /= factor;
  // Margins that meet leave one pixel, not nothing: to the right (below)
  // when there is room, else to the left (above). Margins that cross give
  // the whole picture.
  auto widen = [](double& lo, double& hi, double size) {
    // At width 100, margins of 50 and 50 give 50 to 51, while a left margin of 100 gives 99 to
    // 100.
    if (hi - lo >= 0 && hi - lo < 0.001) {
      if (size - lo >= 1.01) hi = lo + 1;
      else lo = hi - 1;
    }
  };
  widen(l, r, w);
  widen(t, b, h);
  const TFloatRect whole{0, 0, static_cast<float>(w), static_cast<float>(h)};
  TFloatRect out;
  const TFloatRect window{static_cast<float>(l), static_cast<float>(t), static_cast<float>(r), static_cast<float>(b)};
  if (!IntersectFloatRect(out, window, whole) || IsEmptyFloatRect(out)) out = whole;
  source = out;
}
