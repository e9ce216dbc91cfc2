// Bilinear resizing, premultiplication and the fast pixel converters of the
// bitmaps beside libyuv and pixman doing the same work on the same pixels.
// Every case runs in at least 5 repetitions in random interleaved order (set
// below unless given on the command line), reported with min, median and
// spread. The anchors are linked into this program only; the product never
// links them.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <libyuv/scale_rgb.h>
#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"

namespace {

double MinOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }
double SpreadOf(const std::vector<double>& v) {
  if (v.empty()) return 0.0;
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return *lo > 0 ? (*hi - *lo) / *lo : 0.0;
}

// Every case with min and spread ((max - min) / min) beside mean and median.
#define MEASURED(fn) \
  BENCHMARK(fn)->ComputeStatistics("min", MinOf)->ComputeStatistics("spread", SpreadOf, benchmark::kPercentage)

TRefPtr<TSysBitmap> Frame(int w, int h, TPixelFormat* format, bool translucent = false) {
  TRefPtr<TSysBitmap> b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, format));
  const int bpp = b->BytesPerPixel();
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b->Row8(y);
    for (int x = 0; x < w * bpp; ++x) p[x] = static_cast<uint8_t>(x * 7 + y * 3);
    // Premultiplied-looking pixels: colour at most alpha.
    if (translucent && bpp == 4)
      for (int x = 0; x < w; ++x) {
        uint8_t* q = p + 4 * x;
        q[3] = static_cast<uint8_t>(x * 5 + y);
        for (int c = 0; c < 3; ++c) q[c] = std::min(q[c], q[3]);
      }
  }
  return b;
}

// The anchors get the same pixels in one block of packed rows (our bitmaps'
// rows need not be evenly spaced).
struct TPacked {
  std::vector<uint8_t> Bytes;
  int Stride = 0;
  uint8_t* Data() { return Bytes.data(); }
};

TPacked Packed(TSysBitmap* b) {
  TPacked p;
  p.Stride = b->Width * b->BytesPerPixel();
  p.Bytes.resize(static_cast<size_t>(p.Stride) * b->Height + 64);
  for (int y = 0; y < b->Height; ++y)
    std::memcpy(p.Bytes.data() + static_cast<size_t>(y) * p.Stride, b->Row8(y), static_cast<size_t>(p.Stride));
  return p;
}

// The three scales: 1.5 x and 3 x down from 1080p, 2 x up to 1080p. And 3 x
// down one pixel off the whole step: at an odd whole step (1920 -> 640) libyuv
// stops filtering and copies every third pixel, so only this fourth case sets
// its bilinear beside ours.
struct TScale {
  int sw, sh, dw, dh;
};
const TScale kScales[] = {
    {1920, 1080, 1280, 720}, {1920, 1080, 640, 360}, {960, 540, 1920, 1080}, {1920, 1080, 641, 361}};

void SetPixels(benchmark::State& state, const TScale& s) {
  state.SetItemsProcessed(state.iterations() * s.dw * s.dh);
}

void BM_Resize_Ours(benchmark::State& state) {
  const TScale& s = kScales[state.range(0)];
  const int bits = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  TPixelFormat* f = bits == 32 ? pfA8R8G8B8() : bits == 24 ? pfR8G8B8() : pfY8();
  auto src = Frame(s.sw, s.sh, f);
  auto dst = Frame(s.dw, s.dh, f);
  for (auto _ : state) {
    ResizeBitmapBilinear(dst.get(), src.get(), threads);
    benchmark::DoNotOptimize(dst->Row8(0)[0]);
  }
  SetPixels(state, s);
}

void BM_Resize_libyuv(benchmark::State& state) {
  const TScale& s = kScales[state.range(0)];
  const int bits = static_cast<int>(state.range(1));
  TPixelFormat* f = bits == 32 ? pfA8R8G8B8() : bits == 24 ? pfR8G8B8() : pfY8();
  auto srcBitmap = Frame(s.sw, s.sh, f);
  auto dstBitmap = Frame(s.dw, s.dh, f);
  TPacked src = Packed(srcBitmap.get()), dst = Packed(dstBitmap.get());
  const int ss = src.Stride, ds = dst.Stride;
  for (auto _ : state) {
    if (bits == 32)
      libyuv::ARGBScale(src.Data(), ss, s.sw, s.sh, dst.Data(), ds, s.dw, s.dh, libyuv::kFilterBilinear);
    else if (bits == 24)
      libyuv::RGBScale(src.Data(), ss, s.sw, s.sh, dst.Data(), ds, s.dw, s.dh, libyuv::kFilterBilinear);
    else
      libyuv::ScalePlane(src.Data(), ss, s.sw, s.sh, dst.Data(), ds, s.dw, s.dh, libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(dst.Data()[0]);
  }
  SetPixels(state, s);
}

void BM_Resize_pixman(benchmark::State& state) {
  const TScale& s = kScales[state.range(0)];
  auto srcBitmap = Frame(s.sw, s.sh, pfA8R8G8B8());
  auto dstBitmap = Frame(s.dw, s.dh, pfA8R8G8B8());
  TPacked src = Packed(srcBitmap.get()), dst = Packed(dstBitmap.get());
  pixman_image_t* from =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, s.sw, s.sh, reinterpret_cast<uint32_t*>(src.Data()), src.Stride);
  pixman_image_t* to =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, s.dw, s.dh, reinterpret_cast<uint32_t*>(dst.Data()), dst.Stride);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(s.sw) / s.dw),
                              pixman_double_to_fixed(static_cast<double>(s.sh) / s.dh));
  pixman_image_set_transform(from, &t);
  pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, s.dw, s.dh);
    benchmark::DoNotOptimize(dst.Data()[0]);
  }
  pixman_image_unref(from);
  pixman_image_unref(to);
  SetPixels(state, s);
}

// Scale index, bits, threads.
MEASURED(BM_Resize_Ours)->ArgsProduct({{0, 1, 2}, {32, 24, 8}, {1}})->ArgNames({"scale", "bits", "threads"});
MEASURED(BM_Resize_Ours)->ArgsProduct({{0, 1, 2}, {32}, {8}})->ArgNames({"scale", "bits", "threads"});
MEASURED(BM_Resize_libyuv)->ArgsProduct({{0, 1, 2}, {32, 24, 8}})->ArgNames({"scale", "bits"});
MEASURED(BM_Resize_Ours)->ArgsProduct({{3}, {32, 24, 8}, {1}})->ArgNames({"scale", "bits", "threads"});
MEASURED(BM_Resize_libyuv)->ArgsProduct({{3}, {32, 24, 8}})->ArgNames({"scale", "bits"});
MEASURED(BM_Resize_pixman)->ArgsProduct({{0, 1, 2}})->ArgNames({"scale"});

// A whole 1080p frame through one converter, in one call.
void Convert(benchmark::State& state, TPixelFormat* target, TPixelFormat* source, bool translucent) {
  auto src = Frame(1920, 1080, source, translucent);
  auto dst = Frame(1920, 1080, target);
  TPixelConverter* c = GetConverter(target, source);
  for (auto _ : state) {
    for (int y = 0; y < 1080; ++y) c->ConvertPixels(dst->Row8(y), src->Row8(y), 1920);
    benchmark::DoNotOptimize(dst->Row8(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}

using TYuvCall = int (*)(const uint8_t*, int, uint8_t*, int, int, int);
void ConvertYuv(benchmark::State& state, TPixelFormat* target, TPixelFormat* source, TYuvCall call,
                bool translucent) {
  auto srcBitmap = Frame(1920, 1080, source, translucent);
  auto dstBitmap = Frame(1920, 1080, target);
  TPacked src = Packed(srcBitmap.get()), dst = Packed(dstBitmap.get());
  for (auto _ : state) {
    call(src.Data(), src.Stride, dst.Data(), dst.Stride, 1920, 1080);
    benchmark::DoNotOptimize(dst.Data()[0]);
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}

void BM_Premultiply_Ours(benchmark::State& s) { Convert(s, pfA8r8g8b8(), pfA8R8G8B8(), true); }
void BM_Premultiply_libyuv(benchmark::State& s) {
  ConvertYuv(s, pfA8r8g8b8(), pfA8R8G8B8(), libyuv::ARGBAttenuate, true);
}
void BM_Unpremultiply_Ours(benchmark::State& s) { Convert(s, pfA8R8G8B8(), pfA8r8g8b8(), true); }
void BM_UnpremultiplyBitmap_Ours(benchmark::State& state) {
  auto src = Frame(1920, 1080, pfA8R8G8B8(), true);
  auto work = Frame(1920, 1080, pfA8R8G8B8());
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    work->CopyFrom(src.get());
    state.ResumeTiming();
    UnpremultiplyBitmap(work.get(), MakeFColorA(0, 0, 0, 0), threads);
    benchmark::DoNotOptimize(work->Row8(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
void BM_Unpremultiply_libyuv(benchmark::State& s) {
  ConvertYuv(s, pfA8R8G8B8(), pfA8r8g8b8(), libyuv::ARGBUnattenuate, true);
}
void BM_RGB24ToARGB_Ours(benchmark::State& s) { Convert(s, pfA8R8G8B8(), pfR8G8B8(), false); }
void BM_RGB24ToARGB_libyuv(benchmark::State& s) {
  ConvertYuv(s, pfA8R8G8B8(), pfR8G8B8(), libyuv::RGB24ToARGB, false);
}
void BM_ARGBToRGB24_Ours(benchmark::State& s) { Convert(s, pfR8G8B8(), pfA8R8G8B8(), false); }
void BM_ARGBToRGB24_libyuv(benchmark::State& s) {
  ConvertYuv(s, pfR8G8B8(), pfA8R8G8B8(), libyuv::ARGBToRGB24, false);
}
void BM_ARGBToABGR_Ours(benchmark::State& s) { Convert(s, pfA8B8G8R8(), pfA8R8G8B8(), false); }
void BM_ARGBToABGR_libyuv(benchmark::State& s) { ConvertYuv(s, pfA8B8G8R8(), pfA8R8G8B8(), libyuv::ARGBToABGR, false); }

MEASURED(BM_Premultiply_Ours);
MEASURED(BM_Premultiply_libyuv);
MEASURED(BM_Unpremultiply_Ours);
MEASURED(BM_UnpremultiplyBitmap_Ours)->Arg(1)->Arg(8)->ArgName("threads");
MEASURED(BM_Unpremultiply_libyuv);
MEASURED(BM_RGB24ToARGB_Ours);
MEASURED(BM_RGB24ToARGB_libyuv);
MEASURED(BM_ARGBToRGB24_Ours);
MEASURED(BM_ARGBToRGB24_libyuv);
MEASURED(BM_ARGBToABGR_Ours);
MEASURED(BM_ARGBToABGR_libyuv);


}  // namespace

int main(int argc, char** argv) {
  // The converter cache lives for the whole run; it is no leak to report.
  DisableMemLeakReport = true;
  // REELTUNE_IMAGING_SIMD=0 runs our side as the plain code (1 SSE2/SSSE3,
  // 2 AVX2), to show what the vector code gains.
  if (const char* level = std::getenv("REELTUNE_IMAGING_SIMD")) SetImagingSimdLimit(std::atoi(level));
  // At least five interleaved repetitions unless the command line says
  // otherwise; the benchmark defaults (one run each, in order) would compare
  // the two sides at different moments of the machine's load.
  std::vector<std::string> extra = {"--benchmark_repetitions=7", "--benchmark_enable_random_interleaving=true",
                                    "--benchmark_report_aggregates_only=true", "--benchmark_time_unit=ms"};
  std::vector<char*> args(argv, argv + argc);
  for (std::string& e : extra) {
    const std::string key = e.substr(0, e.find('='));
    bool given = false;
    for (int i = 1; i < argc; ++i) given = given || std::string(argv[i]).rfind(key, 0) == 0;
    if (!given) args.push_back(e.data());
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
