// A decoded 1920 x 1080 YUV 4:2:0 frame on its way to the encoder's bitmap
// through the video frame textures, beside swscale doing the conversion
// alone.
//
//   VideoFrame/Ours/<graded>/<rows>: the frame's planes written into a
//       T3DYUV (plane locks, as a decoder writes them), drawn 1:1 with
//       DrawVideoFrame through the plain kernel onto an off-screen
//       1920 x 1080 target, read back into a 24-bit bitmap. graded 1: through
//       two identity cubes of 64 per side (what a graded clip costs); 0:
//       without lookups. rows 1: the device's row path (the default); 0: span
//       by span, the path every other kernel takes.
//   VideoFrame/OursOneThread: ours whole, ungraded, on one thread (the
//       anchor's own count).
//   VideoFrame/Stage/<n>: ours in parts: 0 the upload, 1 the draw, 2 the
//       draw graded, 3 the read-back.
//   VideoFrame/InFrame/<n>: stage n (0, 1 or 3) timed inside whole frames.
//   VideoFrame/Swscale: the anchor: sws_scale of the same planes from
//       YUV420P to BGR24 at the same size (one thread, BT.709 limited range).
//
// Run from a Release build, interleaved:
//   video_frame_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
// VIDEO_BENCH_THREADS=n limits the threads of our rasteriser (1: the calling
// thread alone). At the end, both sides on one thread in alternating rounds
// (VIDEO_BENCH_ROUNDS, 7; 0 leaves them out), min and median and the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "host/d3d11/HostD3D11Raster.h"
#include "host/d3d11/HostD3D11VideoFast.h"
#include "imaging/SysPixelFormat.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/tqYUVPlanes.h"
#include "render3d/engine/DX11Wrapper.h"
#include "render3d/video/tqVideoFrameUtils.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080, kCube = 64;

// The frame: a busy but smooth picture (chroma interpolation differs between
// the two sides, so sharp chroma edges would hide what the comparison tells).
struct TPlanes {
  std::vector<uint8_t> Y, U, V;
  TPlanes() : Y(static_cast<size_t>(kW) * kH), U(static_cast<size_t>(kW / 2) * (kH / 2)), V(U.size()) {
    auto wave = [](double a, double lo, double hi) {
      return static_cast<uint8_t>(lo + (hi - lo) * (0.5 + 0.5 * std::sin(a)));
    };
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) Y[static_cast<size_t>(y) * kW + x] = wave(x / 23.0 + y / 41.0, 16, 235);
    for (int32_t y = 0; y < kH / 2; ++y)
      for (int32_t x = 0; x < kW / 2; ++x) {
        U[static_cast<size_t>(y) * (kW / 2) + x] = wave(x / 37.0 - y / 29.0, 40, 216);
        V[static_cast<size_t>(y) * (kW / 2) + x] = wave(x / 31.0 + y / 43.0 + 1, 40, 216);
      }
  }
};
const TPlanes& Planes() {
  static TPlanes* p = new TPlanes;
  return *p;
}

// Writes the planes through the image's locks, as the decoder's copy does
// (the edge padding with the rows).
class TPlaneSource : public TFrameSource {
 public:
  TPlaneSource() {
    Params.Width = kW;
    Params.Height = kH;
    Params.FrameRate = 25;
    Params.FrameCount = 1000;
  }
  bool DecodeFrame(int32_t) override { return true; }
  bool GetYUVImage(TYUVImage* image) override {
    const TPlanes& p = Planes();
    const std::vector<uint8_t>* planes[3] = {&p.Y, &p.U, &p.V};
    TImagePlanesHold hold(image);
    if (!hold.Locked()) return false;
    for (int32_t i = 0; i < 3; ++i) {
      const int32_t w = i ? kW / 2 : kW, h = i ? kH / 2 : kH;
      CopyPlaneRows(hold.Planes, i, planes[i]->data(), w, w, h);
    }
    if (!hold.Unlock()) return false;
    image->Commit();
    return true;
  }
  bool GetBitmap(TSysBitmap*) override { return false; }
};

class TIdentityCube : public TCustomTexture {
 public:
  explicit TIdentityCube(T3DScreen* screen) : TCustomTexture(screen) { SetSize(TSize{kCube, kCube * kCube}); }
  T3DTexture* GetDeviceTexture() override {
    if (!DeviceTexture && Screen && Screen->IsReady()) {
      DeviceTexture = Screen->Renderer->CreateVolumeTexture(kCube, kCube, kCube);
      auto* v = DeviceTexture ? dynamic_cast<TVolumeSurface*>(DeviceTexture->GetSurface(0)) : nullptr;
      if (!v) return nullptr;
      T3DBox box;
      box.Right = box.Bottom = box.Back = kCube;
      TSysBitmap* b = v->LockBox(0, box);
      if (!b) return nullptr;
      auto id = [](int i) { return static_cast<uint32_t>(i * 256 / kCube + i * 256 / kCube / kCube); };
      for (int z = 0; z < kCube; ++z)
        for (int g = 0; g < kCube; ++g)
          for (int r = 0; r < kCube; ++r) b->Row32(g + z * kCube)[r] = 0xFF000000u | id(r) << 16 | id(g) << 8 | id(z);
      v->UnlockBox(0, b);
    }
    return DeviceTexture.get();
  }
  void FillBits(TSysBitmap*) override {}
};

struct TOurs {
  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
  TRefPtr<TVideoFrameFactory3D> Factory;
  TRefPtr<TPlaneSource> Source;
  TRefPtr<TVideoFrame> Frame;
  TRefPtr<TIdentityCube> Cube1, Cube2;
  TRefPtr<TSysBitmap> Out;

  TOurs() {
    InitDX11Wrapper();
    Device = Get3DEngine()->CreateOffscreenDevice(kW, kH);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    Factory = MakeRef<TVideoFrameFactory3D>(Screen.get(), true);
    Source = MakeRef<TPlaneSource>();
    Frame = Factory->CreateFrame(Source.get());
    Cube1 = MakeRef<TIdentityCube>(Screen.get());
    Cube2 = MakeRef<TIdentityCube>(Screen.get());
    InitSysPixelFormat();
    Out = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(kW, kH, PixelFormatByName(u"R8G8B8")));
  }
  bool Run(bool graded) { return Upload() && Draw(graded) && Readback(); }
  bool Upload() {
    auto* f = static_cast<TVideoFrame3D*>(Frame.get());
    return f->ReadImage(Source.get());
  }
  bool Draw(bool graded) {
    T3DScreen& s = *Screen;
    auto* f = static_cast<TVideoFrame3D*>(Frame.get());
    s.BeginDraw();
    s.Clear(0xFF000000u, false);
    TVideoDrawParams p;
    p.SourceRect = TFloatRect{0, 0, kW, kH};
    if (graded) {
      p.Grading.Kind = 1;
      p.Grading.Texture1 = Cube1.get();
      p.Grading.Texture2 = Cube2.get();
    }
    DrawVideoFrame(f, nullptr, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, p);
    s.EndDraw(false);
    return true;
  }
  bool Readback() {
    T3DSurface* back = nullptr;
    Screen->Renderer->GetBackBuffer(back);
    return back && back->CopyToBitmap(Out.get());
  }
};
TOurs& Ours() {
  static TOurs* o = new TOurs;
  return *o;
}

void VideoFrameOurs(benchmark::State& state) {
  TOurs& o = Ours();
  const bool graded = state.range(0) != 0;
  // range 1: 1 the device's row path for the video kernels (the default),
  // 0 span by span through the kernels' own functions.
  const bool before = SetD3D11VideoRowPath(state.range(1) != 0);
  for (auto _ : state) {
    if (!o.Run(graded)) state.SkipWithError("frame failed");
    benchmark::DoNotOptimize(o.Out->Row8(kH - 1)[0]);
  }
  SetD3D11VideoRowPath(before);
}

// The whole frame, ungraded, on the calling thread alone: swscale's one
// thread against ours, so that the figure does not lean on idle cores.
void VideoFrameOursOneThread(benchmark::State& state) {
  TOurs& o = Ours();
  const UINT threads = GetD3D11RasterThreads();
  SetD3D11RasterThreads(1);
  for (auto _ : state) {
    if (!o.Run(false)) state.SkipWithError("frame failed");
    benchmark::DoNotOptimize(o.Out->Row8(kH - 1)[0]);
  }
  SetD3D11RasterThreads(threads);
}

// The three stages of ours alone (range 0: upload, 1: the draw ungraded, 2:
// graded, 3: the read-back), to see where the time goes.
void VideoFrameStage(benchmark::State& state) {
  TOurs& o = Ours();
  const int64_t stage = state.range(0);
  if (!o.Run(false)) state.SkipWithError("frame failed");
  for (auto _ : state) {
    const bool ok = stage == 0 ? o.Upload() : stage == 3 ? o.Readback() : o.Draw(stage == 2);
    if (!ok) state.SkipWithError("stage failed");
    benchmark::DoNotOptimize(o.Out->Row8(kH - 1)[0]);
  }
}

// One stage timed inside whole frames (range 0 as for the stages): what a
// stage costs when the others run between its calls, as in a conversion.
void VideoFrameInFrame(benchmark::State& state) {
  TOurs& o = Ours();
  const int64_t stage = state.range(0);
  for (auto _ : state) {
    bool ok = true;
    double seconds = 0;
    for (int64_t s = 0; s < 3 && ok; ++s) {
      const auto t0 = std::chrono::steady_clock::now();
      ok = s == 0 ? o.Upload() : s == 1 ? o.Draw(false) : o.Readback();
      if (s == (stage == 3 ? 2 : stage)) seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    if (!ok) state.SkipWithError("stage failed");
    state.SetIterationTime(seconds);
    benchmark::DoNotOptimize(o.Out->Row8(kH - 1)[0]);
  }
}

struct TSws {
  SwsContext* Context = nullptr;
  std::vector<uint8_t> Out;
  TSws() {
    if (!LoadFFmpeg(0) || !ff::sws_getContext) return;
    Context = ff::sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr,
                                 nullptr);
    if (!Context) return;
    const int* table = ff::sws_getCoefficients(SWS_CS_ITU709);
    ff::sws_setColorspaceDetails(Context, table, 0, table, 1, 0, 1 << 16, 1 << 16);
    Out.resize(static_cast<size_t>(kW) * kH * 3 + 64);
  }
};
TSws& Sws() {
  static TSws* s = new TSws;
  return *s;
}

// The anchor's frame: the planes through sws_scale into its BGR24 buffer.
void SwsFrame(TSws& s) {
  const TPlanes& p = Planes();
  const uint8_t* src[4] = {p.Y.data(), p.U.data(), p.V.data(), nullptr};
  const int srcStride[4] = {kW, kW / 2, kW / 2, 0};
  uint8_t* dst[4] = {s.Out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {kW * 3, 0, 0, 0};
  ff::sws_scale(s.Context, src, srcStride, 0, kH, dst, dstStride);
}

void VideoFrameSwscale(benchmark::State& state) {
  TSws& s = Sws();
  if (!s.Context) {
    state.SkipWithError("swscale not loaded");
    return;
  }
  for (auto _ : state) {
    SwsFrame(s);
    benchmark::DoNotOptimize(s.Out[static_cast<size_t>(kW) * 3 * (kH - 1)]);
  }
}

// One thread on each side, in alternating rounds of a few frames (ours on
// the calling thread alone, ungraded): min and median of the time a frame
// of each, and their ratio, the figure whose goal is 2 at most.
void OneThreadSummary(int rounds) {
  TOurs& o = Ours();
  TSws& s = Sws();
  if (!s.Context || rounds < 1) return;
  using Clock = std::chrono::steady_clock;
  constexpr int kFrames = 5;
  const UINT threads = GetD3D11RasterThreads();
  SetD3D11RasterThreads(1);
  std::vector<double> ours, anchor;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    for (int k = 0; k < kFrames; ++k) o.Run(false);
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFrames);
    t0 = Clock::now();
    for (int k = 0; k < kFrames; ++k) SwsFrame(s);
    anchor.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFrames);
  }
  SetD3D11RasterThreads(threads);
  std::sort(ours.begin(), ours.end());
  std::sort(anchor.begin(), anchor.end());
  const double oursMedian = ours[ours.size() / 2], anchorMedian = anchor[anchor.size() / 2];
  std::fprintf(stderr,
               "one thread each, ms a frame (min / median of %d rounds): ours %.2f / %.2f, swscale %.2f / %.2f; "
               "ratio of medians %.2f (goal <= 2)\n",
               rounds, ours.front(), oursMedian, anchor.front(), anchorMedian, oursMedian / anchorMedian);
}

// The largest channel difference between our frame and swscale's (both
// BT.709 limited range; ours is the encoder's bitmap, blue first as well).
int FrameDifference() {
  TOurs& o = Ours();
  TSws& s = Sws();
  if (!s.Context || !o.Run(false)) return -1;
  SwsFrame(s);
  int d = 0, at = 0, row = 0;
  for (int32_t y = 1; y < kH - 1; ++y)
    for (int32_t x = 3; x < 3 * (kW - 1); ++x) {
      const int e = std::abs(o.Out->Row8(y)[x] - s.Out[static_cast<size_t>(y) * kW * 3 + x]);
      if (e > d) d = e, at = x, row = y;
    }
  if (d > 0)
    std::fprintf(stderr, "largest at byte %d of row %d: ours %d, swscale %d\n", at, row, o.Out->Row8(row)[at],
                 s.Out[static_cast<size_t>(row) * kW * 3 + at]);
  return d;
}

}  // namespace

BENCHMARK(VideoFrameOurs)
    ->Name("VideoFrame/Ours")
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(VideoFrameOursOneThread)->Name("VideoFrame/OursOneThread")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VideoFrameStage)->Name("VideoFrame/Stage")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VideoFrameInFrame)
    ->Name("VideoFrame/InFrame")
    ->Args({0})
    ->Args({1})
    ->Args({3})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(VideoFrameSwscale)->Name("VideoFrame/Swscale")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  DisableMemLeakReport = true;  // the device and frame live for the run
  if (const char* t = std::getenv("VIDEO_BENCH_THREADS")) SetD3D11RasterThreads(static_cast<UINT>(std::atoi(t)));
  std::fprintf(stderr, "cores: %u\n", std::thread::hardware_concurrency());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* rounds = std::getenv("VIDEO_BENCH_ROUNDS");
  OneThreadSummary(rounds ? std::atoi(rounds) : 7);
  std::fprintf(stderr, "largest channel difference ours vs swscale: %d\n", FrameDifference());
  return 0;
}
