// Bilinear resizing and pixel conversion of full-HD frames.
#include <benchmark/benchmark.h>

#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "core/base/SysObj.h"

namespace {

TRefPtr<TSysBitmap> Frame(int w, int h, TPixelFormat* format) {
  TRefPtr<TSysBitmap> b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, format));
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b->Row8(y);
    for (int x = 0; x < w * b->BytesPerPixel(); ++x) p[x] = static_cast<uint8_t>(x * 7 + y * 3);
  }
  return b;
}

void BM_BilinearResize32_1080pTo720p(benchmark::State& state) {
  auto src = Frame(1920, 1080, pfA8R8G8B8());
  auto dst = Frame(1280, 720, pfA8R8G8B8());
  for (auto _ : state) {
    ResizeBitmapBilinear(dst.get(), src.get());
    benchmark::DoNotOptimize(dst->Row8(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * 1280 * 720);
}
BENCHMARK(BM_BilinearResize32_1080pTo720p)->Unit(benchmark::kMillisecond);

void BM_BilinearResize24_1080pTo720p(benchmark::State& state) {
  auto src = Frame(1920, 1080, pfR8G8B8());
  auto dst = Frame(1280, 720, pfR8G8B8());
  for (auto _ : state) {
    ResizeBitmapBilinear(dst.get(), src.get());
    benchmark::DoNotOptimize(dst->Row8(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * 1280 * 720);
}
BENCHMARK(BM_BilinearResize24_1080pTo720p)->Unit(benchmark::kMillisecond);

// A whole-frame copy through a converter, row by row as every copy does it.
void Convert(benchmark::State& state, TPixelFormat* target, TPixelFormat* source) {
  auto src = Frame(1920, 1080, source);
  auto dst = Frame(1920, 1080, target);
  for (auto _ : state) {
    dst->CopyFrom(src.get());
    benchmark::DoNotOptimize(dst->Row8(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}

void BM_Convert_R8G8B8_to_A8R8G8B8(benchmark::State& s) { Convert(s, pfA8R8G8B8(), pfR8G8B8()); }
void BM_Convert_A8R8G8B8_to_A8r8g8b8(benchmark::State& s) { Convert(s, pfA8r8g8b8(), pfA8R8G8B8()); }
void BM_Convert_A8R8G8B8_to_A8B8G8R8(benchmark::State& s) { Convert(s, pfA8B8G8R8(), pfA8R8G8B8()); }
BENCHMARK(BM_Convert_R8G8B8_to_A8R8G8B8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert_A8R8G8B8_to_A8r8g8b8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert_A8R8G8B8_to_A8B8G8R8)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The converter cache lives for the whole run; it is no leak to report.
  DisableMemLeakReport = true;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
