// The drop shadow's blur against a direct separable Gaussian over the same
// padded alpha: the shadow scales down by the blur factor and up again, so
// its cost should stay near the padded area's whatever the blur, where the
// direct convolution's grows with its width. Run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "effects/DropShadow2.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"

namespace {

constexpr int W = 400, H = 300;

TRefPtr<TSysBitmap> Shape() {
  auto b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(W, H, pfA8()));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) b->Row8(y)[x] = (x > 40 && x < 360 && y > 30 && y < 270) ? 255 : 0;
  return b;
}

void DropShadow(benchmark::State& state) {
  auto src = Shape();
  auto s = MakeRef<TDropShadow>(nullptr);
  s->SetBlur(static_cast<double>(state.range(0)));
  for (auto _ : state) {
    s->Render(src.get());
    benchmark::DoNotOptimize(s->Result->Row8(0));
  }
}

// The same padding and a Gaussian of sigma = Factor / 2 cut at 2.5 Factor,
// horizontally then vertically, in float.
void DirectGaussian(benchmark::State& state) {
  auto src = Shape();
  const double factor = static_cast<double>(state.range(0)) + 1;
  const int m = static_cast<int>(std::ceil(factor * 2.5));
  const int pw = W + 2 * m, ph = H + 2 * m;
  std::vector<float> kernel(static_cast<size_t>(2 * m + 1));
  float sum = 0;
  for (int i = -m; i <= m; ++i) sum += kernel[static_cast<size_t>(i + m)] = std::exp(-2.0f * i * i / float(factor * factor));
  for (float& k : kernel) k /= sum;
  std::vector<float> padded(static_cast<size_t>(pw) * ph), across(padded.size());
  std::vector<uint8_t> out(padded.size());
  for (auto _ : state) {
    std::fill(padded.begin(), padded.end(), 0.0f);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) padded[size_t(y + m) * pw + x + m] = src->Row8(y)[x];
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        float v = 0;
        for (int k = -m; k <= m; ++k) {
          const int xx = x + k;
          if (xx >= 0 && xx < pw) v += kernel[size_t(k + m)] * padded[size_t(y) * pw + xx];
        }
        across[size_t(y) * pw + x] = v;
      }
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        float v = 0;
        for (int k = -m; k <= m; ++k) {
          const int yy = y + k;
          if (yy >= 0 && yy < ph) v += kernel[size_t(k + m)] * across[size_t(yy) * pw + x];
        }
        out[size_t(y) * pw + x] = static_cast<uint8_t>(std::lround(std::fmin(v, 255.0f)));
      }
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK(DropShadow)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(DirectGaussian)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
