// Decoding a 4000 x 3000 photo-like JPEG through the JPEG store
// (LoadJpegStore and its level 0) beside a plain libjpeg-turbo loop over the
// same file with the same DCT method (fast integer) and blue, green, red
// output into a new image buffer. Run with repetitions and random
// interleaving, e.g.
//   image_codec_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <memory>

#include "imaging/codecs/SysJpegLoader.h"
#include "tests/imaging/CodecTestFiles.h"

namespace {

const codectest::Bytes& TestFile() {
  static const codectest::Bytes file = codectest::MakeJpeg({4000, 3000, 3, false, 90});
  return file;
}

void BM_JpegStoreLevel0(benchmark::State& State) {
  const codectest::Bytes& file = TestFile();
  TRefPtr<TMemoryStream> stream = codectest::StreamOf(file);
  for (auto _ : State) {
    stream->SetPosition(0);
    TImageLoadCallback none;
    TRefPtr<TBitmapStore> store = TRefPtr<TBitmapStore>::Adopt(LoadJpegStore(stream.get(), u"photo.jpg", false, none));
    TBitmap* level0 = store ? store->GetBitmap(0, nullptr, nullptr) : nullptr;
    if (!level0) {
      State.SkipWithError("no level 0");
      break;
    }
    benchmark::DoNotOptimize(level0);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * 4000 * 3000 * 3);
}

void BM_PlainLibjpeg(benchmark::State& State) {
  const codectest::Bytes& file = TestFile();
  for (auto _ : State) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_IFAST;
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    const size_t stride = (size_t(d.output_width) * 3 + 3) & ~size_t(3);
    std::unique_ptr<uint8_t[]> image(new uint8_t[stride * d.output_height]);
    JSAMPROW rows[4];
    while (d.output_scanline < d.output_height) {
      const int n = std::min<int>(d.rec_outbuf_height, int(d.output_height - d.output_scanline));
      for (int i = 0; i < n; ++i) rows[i] = image.get() + stride * (d.output_scanline + JDIMENSION(i));
      jpeg_read_scanlines(&d, rows, JDIMENSION(n));
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(image.get());
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * 4000 * 3000 * 3);
}

}  // namespace

BENCHMARK(BM_JpegStoreLevel0)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainLibjpeg)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
