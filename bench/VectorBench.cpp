// Vector filling and the software image drawers against pixman, in the same
// run: a filled 256-sided polygon (our rasterizer against pixman's triangle
// rasterization into an a8 mask composited OVER), a 1080p to 720p bilinear
// placement, straight and turned by 15 degrees (TBilinearDrawer on 24-bit
// rows against pixman's bilinear transform on its fastest 32-bit path), and
// the 32-bit weight-map resize against pixman's bilinear scaling.
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/SysBitmap.h"
#include "imaging/drawing/SysBilinearDrawer.h"
#include "imaging/drawing/SysBitmapResize.h"
#include "imaging/tqPixelFormat.h"
#include "text/vector/tqRasterHelper.h"

namespace {

// Pairs of benchmarks do the same drawing job with our code and with pixman, so the two times in a
// pair can be set side by side. Bitmaps, paths and transforms are built before the timed loop,
// which then draws again and again onto the same target without clearing it. Corner gives both
// polygon fills their outline, and Placement gives both bilinear drawers their geometry, which the
// pixman side has to invert. Frame and Block fill the source images by one byte formula. Reading a
// pixel at the target's centre after a draw keeps its result in use.
constexpr int Canvas = 1000;
constexpr int Sides = 256;
// Around the centre (500, 500) this reaches from 20 to 980, so the outline stays inside the canvas
// and no clipping enters the times.
constexpr double Radius = 480;

// Corner(0) is (980, 500) and Corner(64) is (500, 980). Corner(Sides) is a full turn, which is
// corner 0 again up to rounding; both fills use it to close the outline.
TFloatPoint Corner(int i) {
  const double a = 2 * M_PI * i / Sides;
  return TFloatPoint{static_cast<float>(500 + Radius * std::cos(a)), static_cast<float>(500 + Radius * std::sin(a))};
}

void BM_FillPolygon_Ours(benchmark::State& state) {
  TRefPtr<TDirectBitmap> target = TRefPtr<TDirectBitmap>::Adopt(new TDirectBitmap(Canvas, Canvas, pfA8R8G8B8()));
  TRefPtr<TRasterHelper> helper = MakeRef<TRasterHelper>();
  helper->SetTarget(target.get());
  helper->Color = 0xC0336699u;
  TPath path;
  AddPathItem(path, Corner(0).X, Corner(0).Y, pkMove);
  // Runs to Sides inclusive: the last line leads back to the starting corner.
  for (int i = 1; i <= Sides; ++i) AddPathItem(path, Corner(i).X, Corner(i).Y, pkLine);
  for (auto _ : state) {
    helper->FillPath(path, false);
    benchmark::DoNotOptimize(target->Rows32[500][500]);
  }
  helper->ExtractTarget();
}
BENCHMARK(BM_FillPolygon_Ours)->Unit(benchmark::kMillisecond);

void BM_FillPolygon_Pixman(benchmark::State& state) {
  std::vector<uint32_t> bits(size_t(Canvas) * Canvas);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, Canvas, Canvas, bits.data(), Canvas * 4);
  // Each 8-bit channel of 0xC0336699 is doubled into 16 bits, then the colours are scaled by 3/4
  // for the alpha (0xC0 of 0xFF is about 0.753): red 0x3333 = 13107 becomes 9830.
  pixman_color_t colour{0x3333 * 3 / 4, 0x6666 * 3 / 4, 0x9999 * 3 / 4, 0xC0C0};  // premultiplied
  pixman_image_t* src = pixman_image_create_solid_fill(&colour);
  std::vector<pixman_triangle_t> fan;
  const TFloatPoint c{500, 500};
  // A fan from the centre covers the polygon because it is convex: 256 triangles, the last between
  // corners 255 and 256.
  for (int i = 0; i < Sides; ++i) {
    const TFloatPoint a = Corner(i), b = Corner(i + 1);
    fan.push_back(pixman_triangle_t{{pixman_double_to_fixed(c.X), pixman_double_to_fixed(c.Y)},
                                    {pixman_double_to_fixed(a.X), pixman_double_to_fixed(a.Y)},
                                    {pixman_double_to_fixed(b.X), pixman_double_to_fixed(b.Y)}});
  }
  for (auto _ : state) {
    // The triangles' coverage is gathered in one a8 mask and blended once, so edges shared by
    // neighbours are not composited twice.
    pixman_composite_triangles(PIXMAN_OP_OVER, src, dst, PIXMAN_a8, 0, 0, 0, 0, static_cast<int>(fan.size()),
                               fan.data());
    benchmark::DoNotOptimize(bits[500 * Canvas + 500]);
  }
  // Pixman does not own the pixels it was given, so the vector has to outlive the image.
  pixman_image_unref(src);
  pixman_image_unref(dst);
}
BENCHMARK(BM_FillPolygon_Pixman)->Unit(benchmark::kMillisecond);

// The formula counts bytes, not pixels, and wraps at 256: byte 40 of row 2 is 280 + 6 = 286,
// stored as 30. Four-byte formats then get alpha 255, so the frame is opaque. Rows are reached
// through Row8, with no assumption that they adjoin.
TRefPtr<TSysBitmap> Frame(int w, int h, TPixelFormat* format) {
  TRefPtr<TSysBitmap> b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, format));
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b->Row8(y);
    for (int x = 0; x < w * b->BytesPerPixel(); ++x) p[x] = static_cast<uint8_t>(x * 7 + y * 3);
    if (b->BytesPerPixel() == 4)
      for (int x = 0; x < w; ++x) p[x * 4 + 3] = 255;
  }
  return b;
}

// The placement of a 1920 x 1080 frame into 1280 x 720, turned by Degrees
// about the target's centre.
struct TPlacement {
  // A source point (x, y) lands on O + x * U + y * V.
  TFloatPoint O, U, V;
};

// At 0 degrees U is (0.667, 0), V is (0, 0.667) and O is (0, 0). At 15 degrees U is about (0.644,
// 0.173), V about (-0.173, 0.644) and O moves to about (115, -153) to keep the centres together.
TPlacement Placement(double degrees) {
  const double k = 1280.0 / 1920.0, a = degrees * M_PI / 180;
  const double ux = k * std::cos(a), uy = k * std::sin(a), vx = -k * std::sin(a), vy = k * std::cos(a);
  // Source centre (960, 540) lands on the target centre (640, 360).
  const double ox = 640 - (ux * 960 + vx * 540), oy = 360 - (uy * 960 + vy * 540);
  return TPlacement{{float(ox), float(oy)}, {float(ux), float(uy)}, {float(vx), float(vy)}};
}

void Drawer(benchmark::State& state, double degrees) {
  auto src = Frame(1920, 1080, pfR8G8B8());
  auto dst = Frame(1280, 720, pfR8G8B8());
  TRefPtr<TBilinearDrawer> d = MakeRef<TBilinearDrawer>(8, 8);
  d->SetSource(src.get(), false);
  const TPlacement p = Placement(degrees);
  for (auto _ : state) {
    // Prepare is inside the loop, so its cost counts towards each frame.
    d->Prepare(TRect{0, 0, 1280, 720}, p.O, p.U, p.V);
    d->Draw(dst.get());
    benchmark::DoNotOptimize(dst->Row8(360)[640]);
  }
}

// The same pattern as Frame in one block, the layout pixman needs.
std::vector<uint32_t> Block(int w, int h) {
  std::vector<uint32_t> b(size_t(w) * h);
  uint8_t* p = reinterpret_cast<uint8_t*>(b.data());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 4; ++x) p[size_t(y) * w * 4 + x] = (x & 3) == 3 ? 255 : static_cast<uint8_t>(x * 7 + y * 3);
  return b;
}

void Pixman(benchmark::State& state, double degrees) {
  auto src = Block(1920, 1080);
  auto dst = Block(1280, 720);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1920, 1080, src.data(), 1920 * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, 1280, 720, dst.data(), 1280 * 4);
  // Pixman maps destination to source: the inverse of the placement.
  const TPlacement p = Placement(degrees);
  // U and V are perpendicular and of length 2/3, so the determinant is 4/9 at any angle. At 0
  // degrees a and e become 0.667 / 0.444 = 1.5, and target (640, 360) reads source (960, 540).
  const double det = double(p.U.X) * p.V.Y - double(p.V.X) * p.U.Y;
  const double a = p.V.Y / det, b = -p.V.X / det, c = -p.U.Y / det, e = p.U.X / det;
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = pixman_double_to_fixed(a);
  t.matrix[0][1] = pixman_double_to_fixed(b);
  // The inverse is applied to the target point minus O; multiplied out, that leaves this constant
  // term. The 16.16 rounding of a coefficient is at most 1/131072, about 0.01 source pixel across
  // 1280 columns.
  t.matrix[0][2] = pixman_double_to_fixed(-(a * p.O.X + b * p.O.Y));
  t.matrix[1][0] = pixman_double_to_fixed(c);
  t.matrix[1][1] = pixman_double_to_fixed(e);
  t.matrix[1][2] = pixman_double_to_fixed(-(c * p.O.X + e * p.O.Y));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  for (auto _ : state) {
    // No repeat mode is set, so when turned, target pixels outside the source are written as zero,
    // not skipped.
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, 1280, 720);
    benchmark::DoNotOptimize(dst[360 * 1280 + 640]);
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
}

void BM_Scale1080To720_Ours(benchmark::State& s) { Drawer(s, 0); }
void BM_Scale1080To720_Pixman(benchmark::State& s) { Pixman(s, 0); }
void BM_Rotate15_Ours(benchmark::State& s) { Drawer(s, 15); }
void BM_Rotate15_Pixman(benchmark::State& s) { Pixman(s, 15); }
BENCHMARK(BM_Scale1080To720_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scale1080To720_Pixman)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate15_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate15_Pixman)->Unit(benchmark::kMillisecond);

void BM_WeightMap32_Ours(benchmark::State& state) {
  auto src = Frame(1920, 1080, pfA8R8G8B8());
  auto dst = Frame(1280, 720, pfA8R8G8B8());
  for (auto _ : state) {
    // The whole resize is one call, so whatever it sets up for these rectangles is timed too.
    ResizeWeightMap32(dst.get(), src.get(), TRect{0, 0, 1280, 720}, TRect{0, 0, 1920, 1080}, 0);
    benchmark::DoNotOptimize(dst->Row8(360)[640]);
  }
}
BENCHMARK(BM_WeightMap32_Ours)->Unit(benchmark::kMillisecond);

void BM_WeightMap32_Pixman(benchmark::State& state) {
  auto src = Block(1920, 1080);
  auto dst = Block(1280, 720);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1920, 1080, src.data(), 1920 * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1280, 720, dst.data(), 1280 * 4);
  pixman_transform_t t;
  // The factors take coordinate 1279 to 1919 and 719 to 1079, so they are slightly above 1.5:
  // about 1.5004 and 1.5007.
  pixman_transform_init_scale(&t, pixman_double_to_fixed(1919.0 / 1279.0), pixman_double_to_fixed(1079.0 / 719.0));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, 1280, 720);
    benchmark::DoNotOptimize(dst[360 * 1280 + 640]);
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
}
BENCHMARK(BM_WeightMap32_Pixman)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The converter cache lives for the whole run; it is no leak to report.
  DisableMemLeakReport = true;
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv; anything left, such as a mistyped option,
  // stops the run before a benchmark starts.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
