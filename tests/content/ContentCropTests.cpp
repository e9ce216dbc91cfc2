/*
 * Checks the rectangle and border thickness that ComputeBorderCrop yields for a 1920 x 1080
 * picture. The rows of a table switch aspect, margins and border on, and one loop copies each row
 * into fresh parameters, so no case sees the settings of another. Rows with values out of range
 * pin what those fall back to.
 */
#include <gtest/gtest.h>

#include "slides/objects/tqBorderParams.h"

// The picture framing of image and video objects, as the show's producers
// rely on it.
TEST(PictureCrop, AspectZoomPanAndScale) {
  struct Case {
    const char* What;
    uint8_t Aspect, Margins, Border;
    // Zoom is a percentage of the fitted frame and PanX one of its free travel: at 50 the 1080
    // square shrinks to 540, leaving 690 on either side, so a pan of 100 moves Left from 690 to
    // 1380.
    float AspectValue, Zoom, PanX;
    TFloatRect Margin;
    double Scale;
    TFloatRect Expected;
    float Thickness;
  } cases[] = {
      {"defaults", 0, 0, 0, 0, 100, 0, {0, 0, 0, 0}, 1, {0, 0, 1920, 1080}, 0},
      {"square frame", 1, 0, 1, 1, 100, 0, {0, 0, 0, 0}, 1, {420, 0, 1500, 1080}, 16.2f},
      {"zoom and pan", 1, 0, 0, 1, 50, 100, {0, 0, 0, 0}, 1, {1380, 270, 1920, 810}, 0},
      {"zoom out of range", 1, 0, 0, 1, 250, 0, {0, 0, 0, 0}, 1, {420, 0, 1500, 1080}, 0},
      {"pan clamped", 1, 0, 0, 1, 50, 400, {0, 0, 0, 0}, 1, {1380, 270, 1920, 810}, 0},
      {"margins", 0, 1, 0, 0, 100, 0, {10, 0, 10, 50}, 1, {192, 0, 1728, 540}, 0},
      {"crossing margins", 0, 1, 0, 0, 100, 0, {60, 0, 60, 0}, 1, {0, 0, 1920, 1080}, 0},
      {"meeting margins", 0, 1, 0, 0, 100, 0, {50, 0, 50, 0}, 1, {960, 0, 961, 1080}, 0},
      {"meeting at the right edge", 0, 1, 0, 0, 100, 0, {100, 0, 0, 0}, 1, {1919, 0, 1920, 1080}, 0},
      {"meeting rows", 0, 1, 0, 0, 100, 0, {0, 25, 0, 75}, 1, {0, 270, 1920, 271}, 0},
      {"pixel scale 2", 0, 0, 1, 0, 100, 0, {0, 0, 0, 0}, 2, {0, 0, 1920, 1080}, 16.2f},
      {"pixel scale 2, square", 1, 0, 0, 1, 100, 0, {0, 0, 0, 0}, 2, {690, 0, 1230, 1080}, 0},
  };
  for (const Case& c : cases) {
    TBorderParams p;
    p.EnableAspect = c.Aspect, p.EnableCrop = c.Margins, p.EnableBorder = c.Border;
    p.Aspect = c.AspectValue, p.VisiblePercent = c.Zoom, p.Offset = TFloatPoint{c.PanX, 0};
    p.CropRect = c.Margin;
    TFloatRect r;
    // Starts at a value no case expects, so a thickness left unwritten fails.
    float thickness = -1;
    ComputeBorderCrop(r, p, 1920, 1080, c.Scale, thickness);
    EXPECT_NEAR(r.Left, c.Expected.Left, 1e-3) << c.What;
    EXPECT_NEAR(r.Top, c.Expected.Top, 1e-3) << c.What;
    EXPECT_NEAR(r.Right, c.Expected.Right, 1e-3) << c.What;
    EXPECT_NEAR(r.Bottom, c.Expected.Bottom, 1e-3) << c.What;
    EXPECT_NEAR(thickness, c.Thickness, 1e-3) << c.What;
  }
}
