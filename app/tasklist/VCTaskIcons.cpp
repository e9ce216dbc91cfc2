#include "app/tasklist/VCTaskIcons.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "imaging/tqPixelFormat.h"

namespace {

// Shapes are drawn on a 16 x 16 unit canvas; every pixel is sampled on a
// grid of kSamples x kSamples points, so edges stay soft at any size.
constexpr float kUnit = 16.0f;
constexpr int32_t kSamples = 4;

struct TPt {
  float X, Y;
};
struct TShape {
  std::vector<TPt> Points;  // a convex or concave polygon, any winding
  uint32_t Color;           // 0xRRGGBB
};

bool Inside(const std::vector<TPt>& poly, float x, float y) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const TPt& a = poly[i];
    const TPt& b = poly[j];
    if ((a.Y > y) != (b.Y > y) && x < (b.X - a.X) * (y - a.Y) / (b.Y - a.Y) + a.X) in = !in;
  }
  return in;
}

// A band along the diagonal from the lower left to the upper right: from
// u0 to u1 along it, v0 to v1 across it (units of the canvas, centred).
std::vector<TPt> Band(float u0, float u1, float v0, float v1) {
  const float c = 0.70710678f;  // 45 degrees
  auto at = [&](float u, float v) { return TPt{8 + (u + v) * c, 8 + (-u + v) * c}; };
  return {at(u0, v0), at(u1, v0), at(u1, v1), at(u0, v1)};
}

std::vector<TShape> PencilShapes() {
  const float c = 0.70710678f;
  auto at = [&](float u, float v) { return TPt{8 + (u + v) * c, 8 + (-u + v) * c}; };
  return {
      {Band(-4.0f, 5.0f, -2.2f, 2.2f), 0xE8B020},   // the painted body
      {Band(-4.0f, 5.0f, -2.2f, -0.8f), 0xC88A10},  // its shaded side
      {Band(5.0f, 6.2f, -2.2f, 2.2f), 0x9098A0},    // the metal band
      {Band(6.2f, 8.2f, -2.2f, 2.2f), 0xE06A7A},    // the rubber end
      {{at(-4.0f, -2.2f), at(-4.0f, 2.2f), at(-8.2f, 0)}, 0xF0D2A0},  // the cut wood
      {{at(-6.6f, -0.85f), at(-6.6f, 0.85f), at(-8.2f, 0)}, 0x303030},  // the lead
  };
}

std::vector<TShape> EraserShapes() {
  return {
      {Band(-6.5f, 6.5f, -3.0f, 3.0f), 0x4A78C8},  // the sleeve
      {Band(-6.5f, -1.0f, -3.0f, 3.0f), 0xF07890},  // the rubber
      {Band(-6.5f, 6.5f, 1.8f, 3.0f), 0x2C4C8C},   // the sleeve's shadow side
      {Band(-6.5f, -1.0f, 1.8f, 3.0f), 0xC04860},   // the rubber's shadow side
  };
}

}  // namespace

int32_t TaskIconSide(double scale) {
  if (scale >= 2.0) return 32;
  if (scale >= 1.5) return 24;
  if (scale >= 1.25) return 20;
  return 16;
}

TDirectBitmap* DrawTaskIconBitmap(TTaskIcon icon, int32_t side) {
  side = std::max(1, side);
  auto* bitmap = new TDirectBitmap(side, side, pfA8R8G8B8());
  const std::vector<TShape> shapes = icon == TTaskIcon::Pencil ? PencilShapes() : EraserShapes();
  const float step = kUnit / static_cast<float>(side);
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) {
      // Per sample the topmost shape wins; the pixel is the mean of the
      // samples, premultiplied while summed, straight when stored.
      float r = 0, g = 0, b = 0, covered = 0;
      for (int32_t sy = 0; sy < kSamples; ++sy)
        for (int32_t sx = 0; sx < kSamples; ++sx) {
          const float ux = (static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / kSamples) * step;
          const float uy = (static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / kSamples) * step;
          for (auto it = shapes.rbegin(); it != shapes.rend(); ++it)
            if (Inside(it->Points, ux, uy)) {
              r += static_cast<float>(it->Color >> 16 & 255);
              g += static_cast<float>(it->Color >> 8 & 255);
              b += static_cast<float>(it->Color & 255);
              covered += 1;
              break;
            }
        }
      uint32_t pixel = 0;
      if (covered > 0) {
        const auto alpha = static_cast<uint32_t>(std::lround(255.0f * covered / (kSamples * kSamples)));
        pixel = alpha << 24 | static_cast<uint32_t>(std::lround(r / covered)) << 16 |
                static_cast<uint32_t>(std::lround(g / covered)) << 8 | static_cast<uint32_t>(std::lround(b / covered));
      }
      bitmap->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)] = pixel;
    }
  return bitmap;
}

void InvertIconColors(TDirectBitmap* bitmap) {
  if (!bitmap) return;
  for (std::vector<uint32_t>& row : bitmap->Rows32)
    for (uint32_t& p : row) p = (p & 0xFF000000u) | (~p & 0x00FFFFFFu);
}

TImage* CreateTaskIcon(TTaskIcon icon, double scale, bool dark) {
  TDirectBitmap* bitmap = DrawTaskIconBitmap(icon, TaskIconSide(scale));
  if (dark) InvertIconColors(bitmap);
  return ImageFromBitmap(bitmap, true, TProgressCallback());
}
