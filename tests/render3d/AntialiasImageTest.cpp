// A picture drawn through the draw manager on the CPU device off screen,
// with and without soft edges: both show the picture, and only the soft one
// fades its outer edges into the ring of pixels around it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imaging/SysImage.h"
#include "imaging/tqImage.h"
#include "render3d/draw/DrawManager3D3.h"
#include "tests/render3d/DrawFxFixture.h"

namespace {

constexpr uint32_t Red = 0xFFE61414u, Blue = 0xFF1414E6u, Black = 0xFF000000u;

using AntialiasImage = drawfx::FxDrawer;

// The image parameters an image object hands over: tinted white, smooth,
// a small negative mip bias.
TImageDrawParams ObjectParams(bool antialias) {
  TImageDrawParams p;
  p.Antialias = antialias;
  p.Smooth = 2;
  p.Tinted = true;
  p.TintColour = 0xFFFFFFu;
  p.MipBias = -0.5;
  return p;
}

TEST_F(AntialiasImage, APictureShowsWithAndWithoutSoftEdges) {
  struct TCase {
    const char* Name;
    int32_t Width, Height;  // of the picture, left half red, right half blue
    float Scale;            // screen pixels per picture pixel
  } cases[] = {
      {"at its size", 128, 64, 1},
      {"enlarged", 128, 64, 1.40625f},
      {"reduced, two tiles", 600, 400, 0.4f},
  };
  // Every image stays alive to the end: the fixture's texture source knows
  // its images by address.
  std::vector<TRefPtr<TSysBitmap>> bitmaps;
  std::vector<TRefPtr<TImage>> images;
  for (const TCase& c : cases)
    for (const bool antialias : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (antialias ? ", soft" : ", plain"));
      const int32_t w = c.Width;
      bitmaps.push_back(drawfx::NewBitmap(w, c.Height, [w](int32_t x, int32_t) { return x < w / 2 ? Red : Blue; }));
      images.push_back(TRefPtr<TImage>::Adopt(WrapBitmapAsImage(bitmaps.back().get(), false, u"photo.jpg")));
      TImage* image = images.back().get();
      const float x0 = 30, y0 = 20, k = c.Scale;
      const TImageDrawParams p = ObjectParams(antialias);
      auto out = Frame(
          [&](T3DDrawer* d) {
            d->DrawImage(image, T3DPoint{x0, y0, 0}, TFloatPoint{0, 0}, T3DPoint{k, 0, 0}, T3DPoint{0, k, 0}, p);
          },
          Black);
      const int32_t left = 30, top = 20, right = left + static_cast<int32_t>(std::lround(w * k)) - 1,
                    bottom = top + static_cast<int32_t>(std::lround(c.Height * k)) - 1;
      const int32_t midY = (top + bottom) / 2, quarter = (right - left) / 4;
      // The picture: its two halves, corners included.
      EXPECT_TRUE(drawfx::Near(Red, out->Row32(midY)[left + quarter], 3));
      EXPECT_TRUE(drawfx::Near(Blue, out->Row32(midY)[right - quarter], 3));
      EXPECT_TRUE(drawfx::Near(Red, out->Row32(top)[left], 3));
      EXPECT_TRUE(drawfx::Near(Blue, out->Row32(bottom)[right], 3));
      // The ring just outside: partly covered only with soft edges.
      for (const uint32_t ring : {out->Row32(midY)[left - 1], out->Row32(top - 1)[left + quarter],
                                  out->Row32(midY)[right + 1], out->Row32(bottom + 1)[right - quarter]}) {
        if (antialias) {
          EXPECT_NE(Black, ring);
          EXPECT_GT(drawfx::Channel(ring, 16) + drawfx::Channel(ring, 0), 0);
          EXPECT_LT(std::max(drawfx::Channel(ring, 16), drawfx::Channel(ring, 0)), 0xE6 - 8);
        } else {
          EXPECT_EQ(Black, ring);
        }
      }
      // Beyond it the screen stays black.
      EXPECT_EQ(Black, out->Row32(midY)[left - 3]);
      EXPECT_EQ(Black, out->Row32(top - 3)[left + quarter]);
      EXPECT_EQ(Black, out->Row32(midY)[right + 3]);
      EXPECT_EQ(Black, out->Row32(bottom + 3)[right - quarter]);
    }
}

}  // namespace
