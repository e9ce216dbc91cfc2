/*
 * Paints bevels and arrow triangles into a bitmap as a series of one-colour FillRect calls, and
 * does nothing without a bitmap.
 */
#include "controls/tqThemedControlUtils.h"

void DrawBevelRect(TDirectBitmap* Bitmap, const TRect& R, TFColorA OuterTopLeft, TFColorA InnerTopLeft,
                   TFColorA OuterBottomRight, TFColorA InnerBottomRight, TFColorA Fill) {
  if (!Bitmap) return;
  const int32_t l = R.Left, t = R.Top, r = R.Right, b = R.Bottom;
  // FillRect clips, and an inverted rectangle fills nothing, so small
  // rectangles need no cases of their own.
  auto fill = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, TFColorA c) {
    if (x0 < x1 && y0 < y1) Bitmap->FillRect(TRect{x0, y0, x1, y1}, c);
  };
  // Later fills win shared pixels, so the order decides the corners: the outer bottom-right lines
  // come after the top-left ones and own the top-right and bottom-left pixels.
  fill(l, t, r, t + 1, OuterTopLeft);
  fill(l, t + 1, l + 1, b, OuterTopLeft);
  fill(l + 1, t + 1, r - 1, t + 2, InnerTopLeft);
  fill(l + 1, t + 2, l + 2, b - 1, InnerTopLeft);
  fill(l, b - 1, r, b, OuterBottomRight);
  fill(r - 1, t, r, b, OuterBottomRight);
  fill(l + 1, b - 2, r - 1, b - 1, InnerBottomRight);
  fill(r - 2, t + 1, r - 1, b - 2, InnerBottomRight);
  fill(l + 2, t + 2, r - 2, b - 2, Fill);
}

void DrawBevel(TDirectBitmap* Bitmap, TFColorA OuterTopLeft, TFColorA InnerTopLeft, TFColorA OuterBottomRight,
               TFColorA InnerBottomRight, TFColorA Fill) {
  if (!Bitmap) return;
  DrawBevelRect(Bitmap, TRect{0, 0, Bitmap->Width, Bitmap->Height}, OuterTopLeft, InnerTopLeft, OuterBottomRight,
                InnerBottomRight, Fill);
}

void DrawArrowGlyph(TDirectBitmap* Bitmap, int32_t X, int32_t Y, int32_t Height, TFColorA Color, bool PointsRight) {
  if (!Bitmap || Height < 2) return;
  const int32_t half = Height / 2;
  auto row = [&](int32_t y, int32_t width) {
    const int32_t left = PointsRight ? X : X + half - width;
    if (width > 0) Bitmap->FillRect(TRect{left, y, left + width, y + 1}, Color);
  };
  // Rows grow from the top and bottom edges towards the middle. Height 7 gives widths 1, 2, 3 from
  // each side and leaves row 3 to the call after the loop; with height 6 that call repaints row 3
  // at the same width.
  for (int32_t i = 1; i <= half; ++i) {
    row(Y + i - 1, i);
    row(Y + Height - i, i);
  }
  row(Y + half, half);
}
