// The blur filter of the draw manager's targets on the CPU graphics device
// against libvips' gaussblur and OpenCV's GaussianBlur on the same 1920 x
// 1080 RGBA bytes: ours from the upload of the picture to the read-back of
// the blurred frame, the anchors from their input in memory to their output
// in memory. The anchors' sigma is the one our filter's impulse response
// has at that radius (measured first). The three run interleaved, each
// round in turn; the wall times of every round and their minimum and median
// are printed. Run from a Release build:
//   filter_bench [rounds (default 7)]
// FILTER_BENCH_STAGES=1 adds the median time of each of our stages;
// FILTER_BENCH_OURS_ONLY=1 leaves the anchors out (for profiling ours);
// FILTER_BENCH_RADIUS=r runs that caller radius alone.
#include <vips/vips.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "effects3d/Dev3DFilters2.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/tqPixelFormat.h"
#include "render3d/engine/DX11Wrapper.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A texture that takes its pixels from a bitmap every time it is made
// valid again: one upload per round.
class TUploadTexture : public TCustomTexture {
 public:
  using TCustomTexture::TCustomTexture;
  TSysBitmap* Bitmap = nullptr;
  void FillBits(TSysBitmap* b) override {
    CopyRectInBands(b, TRect{0, 0, Bitmap->Width, Bitmap->Height}, Bitmap, TPoint{0, 0}, pmNoPremultiply);
  }
};

struct TOurs {
  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
  TRefPtr<TRenderTargetManager> Pool;
  TRefPtr<TUploadTexture> Upload;
  TRefPtr<Dev3DFilters2::TBlurFilter> Filter;
  TRefPtr<TSysBitmap> Out;

  void Open(TSysBitmap* picture) {
    InitDX11Wrapper();
    Device = Get3DEngine()->CreateOffscreenDevice(kWidth, kHeight);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    Pool = MakeRef<TRenderTargetManager>(true, false, true);
    Pool->SetSize(kWidth, kHeight);
    Upload = MakeRef<TUploadTexture>(Screen.get());
    Upload->SetSize(TSize{kWidth, kHeight});
    Upload->Bitmap = picture;
    Filter = MakeRef<Dev3DFilters2::TBlurFilter>(Screen.get());
    Filter->Prepare();
    Out = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(kWidth, kHeight, pfA8R8G8B8()));
  }
  void Blur(double radius) {
    Screen->BeginDraw();
    T3DViewParams view;
    Screen->GetView(view);
    view.Viewport = TRect{0, 0, kWidth, kHeight};
    view.ViewRect = TFloatRect{0, 0, kWidth, kHeight};
    view.ViewSize = TFloatPoint{kWidth, kHeight};
    view.Center = TFloatPoint{0, 0};
    TRefPtr<TRenderTargetTexture> input = Pool->Acquire(Screen.get());
    Upload->ContentsValid = false;  // uploaded again
    Screen->SetRenderTarget(input->GetDeviceTexture(), 0, 0, true);
    Screen->Clear(0, true);
    Screen->SetView(view);
    const auto t0 = std::chrono::steady_clock::now();
    Upload->GetDeviceTexture();  // filled here: its own stage
    const auto tf = std::chrono::steady_clock::now();
    Screen->DrawTexture(Upload.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                        TFloatRect{0, 0, kWidth, kHeight});
    const auto t1 = std::chrono::steady_clock::now();
    Screen->SetRenderTarget(nullptr, 0, 0, true);
    Screen->Clear(0, true);
    Filter->SetParams(radius, TRect{0, 0, kWidth, kHeight}, TFloatRect{0, 0, kWidth, kHeight}, false, false, false);
    Filter->Apply(input.get(), view);
    Screen->EndDraw(false);
    const auto t2 = std::chrono::steady_clock::now();
    T3DSurface* back = nullptr;
    if (Screen->Renderer->GetBackBuffer(back) && back) back->CopyToBitmap(Out.get());
    const auto t3 = std::chrono::steady_clock::now();
    using ms = std::chrono::duration<double, std::milli>;
    Stages[0].push_back(ms(tf - t0).count()), Stages[1].push_back(ms(t1 - tf).count());
    Stages[2].push_back(ms(t2 - t1).count()), Stages[3].push_back(ms(t3 - t2).count());
  }
  // Time spent filling the texture, in the upload draw, the blur passes and
  // the read-back, every run.
  std::vector<double> Stages[4];
};

// The sigma of our blur along x: the spread of the alpha an opaque 2 x 2
// impulse leaves on its row.
double MeasuredSigma(TOurs& ours, TSysBitmap* picture, double radius) {
  TRefPtr<TSysBitmap> impulse = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(kWidth, kHeight, pfA8R8G8B8()));
  const int cx = kWidth / 2, cy = kHeight / 2;
  for (int y = cy; y < cy + 2; ++y)
    for (int x = cx; x < cx + 2; ++x) impulse->Row32(y)[x] = 0xFFFFFFFFu;
  ours.Upload->Bitmap = impulse.get();
  ours.Blur(radius);
  ours.Upload->Bitmap = picture;
  double sum = 0, moment = 0, second = 0;
  for (int x = 0; x < kWidth; ++x) {
    const double a = (ours.Out->Row32(cy)[x] >> 24) & 0xFF;
    sum += a;
    moment += a * (x + 0.5);
    second += a * (x + 0.5) * (x + 0.5);
  }
  if (sum <= 0) return 0.5;
  const double mean = moment / sum;
  const double variance = second / sum - mean * mean;
  // The 2-pixel impulse itself spreads by 1/3 of a pixel squared.
  return std::sqrt(std::max(0.25, variance - 1.0 / 3));
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Ms(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void Report(const char* name, std::vector<double> v) {
  std::printf("  %-22s min %8.2f ms  median %8.2f ms\n", name, *std::min_element(v.begin(), v.end()), Median(v));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (VIPS_INIT(argv[0])) {
    std::fprintf(stderr, "filter_bench: libvips does not start\n");
    return 1;
  }
  InitSysPixelFormat();
  // Opaque detail: gradients and a checker, so that nothing is constant.
  TRefPtr<TSysBitmap> picture = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(kWidth, kHeight, pfA8R8G8B8()));
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t r = static_cast<uint32_t>(x * 255 / kWidth), g = static_cast<uint32_t>(y * 255 / kHeight);
      const uint32_t b = ((x / 32 + y / 32) & 1) ? 220u : 30u;
      picture->Row32(y)[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 4), out(bytes.size());
  for (int y = 0; y < kHeight; ++y) std::memcpy(&bytes[static_cast<size_t>(y) * kWidth * 4], picture->Row32(y), kWidth * 4);

  const bool oursOnly = std::getenv("FILTER_BENCH_OURS_ONLY") != nullptr;
  TOurs ours;
  ours.Open(picture.get());
  std::vector<double> radii{14.0, 56.0};
  if (const char* r = std::getenv("FILTER_BENCH_RADIUS")) radii = {std::atof(r)};
  for (const double radius : radii) {
    const double sigma = MeasuredSigma(ours, picture.get(), radius);
    std::printf("caller radius %.0f: measured sigma %.3f px, %d rounds\n", radius, sigma, rounds);
    std::vector<double> tOurs, tVips, tCv;
    for (auto& s : ours.Stages) s.clear();
    for (int i = 0; i < rounds + 1; ++i) {
      const double a = Ms([&] { ours.Blur(radius); });
      const double b = oursOnly ? 0 : Ms([&] {
        VipsImage* in = vips_image_new_from_memory(bytes.data(), bytes.size(), kWidth, kHeight, 4, VIPS_FORMAT_UCHAR);
        VipsImage* blurred = nullptr;
        if (in && vips_gaussblur(in, &blurred, sigma, nullptr) == 0) {
          size_t size = 0;
          void* mem = vips_image_write_to_memory(blurred, &size);
          if (mem && size == out.size()) std::memcpy(out.data(), mem, size);
          g_free(mem);
        }
        if (blurred) g_object_unref(blurred);
        if (in) g_object_unref(in);
      });
      const double c = oursOnly ? 0 : Ms([&] {
        cv::Mat src(kHeight, kWidth, CV_8UC4, bytes.data()), dst(kHeight, kWidth, CV_8UC4, out.data());
        cv::GaussianBlur(src, dst, cv::Size(0, 0), sigma);
      });
      if (i == 0) continue;  // warm-up: caches, pools, thread starts
      tOurs.push_back(a), tVips.push_back(b), tCv.push_back(c);
    }
    Report("ours (upload..read)", tOurs);
    if (std::getenv("FILTER_BENCH_STAGES"))
      std::printf("  ours by stage (median) fill %.2f ms, upload draw %.2f ms, blur %.2f ms, read-back %.2f ms\n",
                  Median(ours.Stages[0]), Median(ours.Stages[1]), Median(ours.Stages[2]), Median(ours.Stages[3]));
    if (oursOnly) continue;
    Report("libvips gaussblur", tVips);
    Report("OpenCV GaussianBlur", tCv);
  }
  vips_shutdown();
  return 0;
}
