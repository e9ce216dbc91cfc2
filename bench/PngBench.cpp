// Decoding a 4000 x 3000 RGBA PNG (plain and Adam7) through the PNG store
// (LoadPngStore and its level 0) beside libpng and libspng reading the same
// file into blue, green, red, alpha rows. Run with repetitions and random
// interleaving, e.g.
//   png_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/codecs/SysPngLoader.h"
#include "imaging/tqImage.h"
#include "tests/imaging/PngTestSupport.h"

namespace {

// A photo-like picture: smooth gradients with fine noise, so that every
// filter type is chosen somewhere and the data compresses as photos do.
const std::string& TestFile(bool interlaced) {
  static std::string files[2];
  std::string& f = files[interlaced ? 1 : 0];
  if (f.empty()) {
    pngtest::TPngSpec s;
    s.Width = 4000;
    s.Height = 3000;
    s.ColorType = PNG_COLOR_TYPE_RGBA;
    s.BitDepth = 8;
    s.Interlaced = interlaced;
    s.Rows.assign(3000, std::vector<uint8_t>(4000 * 4));
    uint32_t seed = 12345;
    for (int y = 0; y < 3000; ++y)
      for (int x = 0; x < 4000; ++x) {
        seed = seed * 1103515245u + 12345u;
        const int noise = static_cast<int>(seed >> 28) - 8;
        uint8_t* p = &s.Rows[static_cast<size_t>(y)][static_cast<size_t>(x) * 4];
        p[0] = static_cast<uint8_t>(std::clamp(x * 255 / 4000 + noise, 0, 255));
        p[1] = static_cast<uint8_t>(std::clamp(y * 255 / 3000 + noise, 0, 255));
        p[2] = static_cast<uint8_t>(std::clamp(((x + y) / 16) % 256 + noise / 2, 0, 255));
        p[3] = static_cast<uint8_t>(x < 200 ? x : 255);
      }
    f = pngtest::WritePng(s);
  }
  return f;
}

void BM_Ours(benchmark::State& state, bool interlaced) {
  const std::string& file = TestFile(interlaced);
  for (auto _ : state) {
    TRefPtr<TStringStream> s = MakeRef<TStringStream>(file);
    TImageLoadCallback cb;
    TRefPtr<TBitmapStore> store = TRefPtr<TBitmapStore>::Adopt(LoadPngStore(s.get(), u"bench.png", false, cb));
    TBitmap* b = store ? store->GetBitmap(0, nullptr, nullptr) : nullptr;
    if (!b) state.SkipWithError("no store");
    benchmark::DoNotOptimize(b);
  }
}

void BM_Libpng(benchmark::State& state, bool interlaced) {
  const std::string& file = TestFile(interlaced);
  for (auto _ : state) {
    // The same work as ours: the file's bytes into a memory stream first.
    TRefPtr<TStringStream> s = MakeRef<TStringStream>(file);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::vector<uint8_t>> rows;
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_read_struct(&png, &info, nullptr);
      state.SkipWithError("libpng failed");
      break;
    }
    pngtest::TReadState st{&s->DataString(), 0};
    png_set_read_fn(png, &st, pngtest::ReadFromString);
    png_read_info(png, info);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    rows.assign(h, std::vector<uint8_t>(static_cast<size_t>(w) * 4));
    std::vector<png_bytep> ptrs;
    for (auto& r : rows) ptrs.push_back(r.data());
    png_read_image(png, ptrs.data());
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(rows.data());
  }
}

void BM_Spng(benchmark::State& state, bool interlaced) {
  const std::string& file = TestFile(interlaced);
  for (auto _ : state) {
    TRefPtr<TStringStream> s = MakeRef<TStringStream>(file);
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, s->DataString().data(), file.size());
    size_t size = 0;
    spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    std::vector<uint8_t> out(size);
    if (spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, 0) != 0) state.SkipWithError("spng failed");
    // Into blue, green, red, alpha order as the others give.
    for (size_t i = 0; i < size; i += 4) std::swap(out[i], out[i + 2]);
    spng_ctx_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
}

double MinOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void Configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf)->MinTime(1.0);
}

BENCHMARK_CAPTURE(BM_Ours, plain, false)->Apply(Configure);
BENCHMARK_CAPTURE(BM_Libpng, plain, false)->Apply(Configure);
BENCHMARK_CAPTURE(BM_Spng, plain, false)->Apply(Configure);
BENCHMARK_CAPTURE(BM_Ours, adam7, true)->Apply(Configure);
BENCHMARK_CAPTURE(BM_Libpng, adam7, true)->Apply(Configure);
BENCHMARK_CAPTURE(BM_Spng, adam7, true)->Apply(Configure);

}  // namespace

BENCHMARK_MAIN();
