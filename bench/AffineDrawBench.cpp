// The thumbnail's affine picture drawing against pixman's bilinear affine
// composite: a 256 x 256 premultiplied picture scaled and turned by 30
// degrees into a 200 x 200 destination, composed over it. Run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "widgets/tqAffineImageDraw.h"

namespace {

constexpr int kSrc = 256, kDst = 200;
constexpr double kAngle = 0.5235987755982988;  // 30 degrees
constexpr double kScale = 0.55;

// Colours are multiplied by alpha, so none exceeds it, and alpha stays within 128 to 255. At (128,
// 0) alpha is 128, red 127 * 128 / 255 = 63 and blue 64, giving 0x803F0040.
uint32_t SourcePixel(int x, int y) {
  const uint32_t a = 128 + ((x ^ y) & 127);
  const uint32_t r = (x * 255 / kSrc) * a / 255, g = (y * 255 / kSrc) * a / 255, b = ((x + y) & 255) * a / 255;
  return b | (g << 8) | (r << 16) | (a << 24);
}

// Source (u, v) to destination: centred, scaled and turned.
void Placement(double& ox, double& oy, double& ux, double& uy, double& vx, double& vy) {
  const double c = std::cos(kAngle) * kScale, s = std::sin(kAngle) * kScale;
  // (ux, uy) is the destination step for one source column and (vx, vy) for one row, at right
  // angles and both 0.55 long.
  ux = c, uy = s, vx = -s, vy = c;
  // The origin is where source (0, 0) lands, about (74.2, 3.8), so that the source centre (128,
  // 128) falls on (100, 100).
  ox = kDst / 2.0 - (ux * kSrc + vx * kSrc) / 2;
  oy = kDst / 2.0 - (uy * kSrc + vy * kSrc) / 2;
}

void Ours(benchmark::State& state) {
  auto src = TRefPtr<TSysDirectWrapper>::Adopt(NewSysDirectWrapper(kSrc, kSrc, pfA8r8g8b8()));
  for (int y = 0; y < kSrc; ++y)
    for (int x = 0; x < kSrc; ++x) src->Row32(y)[x] = SourcePixel(x, y);
  auto dst = TRefPtr<TSysDirectWrapper>::Adopt(NewSysDirectWrapper(kDst, kDst, pfA8r8g8b8()));
  double ox, oy, ux, uy, vx, vy;
  Placement(ox, oy, ux, uy, vx, vy);
  TAffineParams params;
  SetupAffine(params, kSrc, kSrc, TFloatPoint{float(ox), float(oy)}, TFloatPoint{float(ux), float(uy)},
              TFloatPoint{float(vx), float(vy)});
  for (auto _ : state) {
    // The destination is not cleared between passes, so each one composes over the result of the
    // last.
    DrawAffine(params, dst.get(), src.get(), TRect{0, 0, kDst, kDst}, 255);
    benchmark::DoNotOptimize(dst->Row32(kDst / 2)[kDst / 2]);
  }
}
BENCHMARK(Ours);

void Pixman(benchmark::State& state) {
  // The pixman images use this memory without owning it, so the vectors must outlive both.
  std::vector<uint32_t> srcPixels(size_t(kSrc) * kSrc), dstPixels(size_t(kDst) * kDst, 0);
  for (int y = 0; y < kSrc; ++y)
    for (int x = 0; x < kSrc; ++x) srcPixels[size_t(y) * kSrc + size_t(x)] = SourcePixel(x, y);
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSrc, kSrc, srcPixels.data(), kSrc * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kDst, kDst, dstPixels.data(), kDst * 4);
  double ox, oy, ux, uy, vx, vy;
  Placement(ox, oy, ux, uy, vx, vy);
  // pixman maps destination to source: the inverse of the placement.
  const double det = ux * vy - vx * uy;
  // The determinant is 0.55 squared, 0.3025, so a step of one destination pixel to the right moves
  // about (1.57, -0.91) in the source.
  const double a = vy / det, b = -vx / det, c = -uy / det, d = ux / det;
  pixman_transform_t t;
  // Also sets the bottom row to 0, 0, 1, which the assignments below leave alone and an affine map
  // needs.
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = pixman_double_to_fixed(a);
  t.matrix[0][1] = pixman_double_to_fixed(b);
  // The offset is the inverse applied to the negated origin, so destination (ox, oy) maps back to
  // source (0, 0).
  t.matrix[0][2] = pixman_double_to_fixed(-(a * ox + b * oy));
  t.matrix[1][0] = pixman_double_to_fixed(c);
  t.matrix[1][1] = pixman_double_to_fixed(d);
  t.matrix[1][2] = pixman_double_to_fixed(-(c * ox + d * oy));
  pixman_image_set_transform(src, &t);
  // Without this pixman would sample the nearest pixel, which is less work than the bilinear
  // blend.
  pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kDst, kDst);
    benchmark::DoNotOptimize(dstPixels[size_t(kDst / 2) * kDst + kDst / 2]);
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
}
BENCHMARK(Pixman);

}  // namespace

BENCHMARK_MAIN();
