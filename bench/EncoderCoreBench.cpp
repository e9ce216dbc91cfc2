// Speed of a whole encoding (TKivEncoder::Encode2: render thread, render
// pool, split into planes, FFmpeg encoder thread) beside the x264-only
// encode of the same frames through TFFEncoder, in the same process run and
// interleaved. 250 frames of 1920 x 1080 at 25 fps, libx264 "-preset medium"
// with crf 23, into MP4, no sound. The renderer is a stand-in for the 3D
// device: it pans a busy picture (noise, gradients, a checker) 6 pixels a
// frame, which costs one row copy per row; the anchor copies the same
// picture's planes into the FFmpeg frame. Wall times, frame rates and CPU
// seconds of every round, then minimum and median. Run from a Release build:
//   encoder_core_bench [rounds (default 5)] [work folder (default a new one in $TMPDIR)]
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ChildRuns.h"
#include "core/io/zqFileStream.h"
#include "core/io/winFileAPI.h"
#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "documents/ini/tqIni.h"
#include "export/encoder/FFMpegEncoder.h"
#include "export/encoder/KivVideoEncoder.h"
#include "export/seams/ExportSeams.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 250;
// Twice the frame width, so that a cut of kWidth columns fits at whatever offset Offset() returns:
// the largest is 1914, and 1914 + 1920 = 3834 stays within 3840.
constexpr int kBaseWidth = 2 * kWidth;
constexpr int kStep = 6;  // even, so that chroma columns stay aligned

// The wide picture the frames are cut from, as planes and packed (V, U, Y).
struct TPicture {
  // Rows lie back to back without padding: Y has 3840 x 1080 samples, U and V 1920 x 540 each,
  // Packed three bytes per pixel. Both encoders index by these widths, so padding added here would
  // skew their copies.
  std::vector<uint8_t> Y, U, V, Packed;
};

// Built once, on the first call, and only read afterwards, so the render side can use it from
// other threads without a lock.
TPicture& Picture() {
  static TPicture p = [] {
    TPicture pic;
    pic.Y.resize(static_cast<size_t>(kBaseWidth) * kHeight);
    pic.U.resize(static_cast<size_t>(kBaseWidth / 2) * (kHeight / 2));
    pic.V.resize(pic.U.size());
    // A fixed seed gives the same noise in every run, which keeps results comparable between runs.
    uint32_t seed = 0x9E3779B9u;
    for (int r = 0; r < kHeight; ++r)
      for (int c = 0; c < kBaseWidth; ++c) {
        seed = seed * 1664525u + 1013904223u;
        int val = (c ^ r) & 0xFF;
        if (((c / 64) + (r / 64)) & 1) val = 255 - val;
        // The top three bits of the seed add -4 to 3. At c = 70, r = 0 the value 70 lies in an
        // inverted checker square and becomes 185; 185 * 3 / 4 gives 138, so the sample ends
        // between 134 and 141. The clamp keeps luma in the 16 to 235 video range.
        val = (val * 3 + (r * 255) / kHeight) / 4 + static_cast<int>(seed >> 29) - 4;
        pic.Y[static_cast<size_t>(r) * kBaseWidth + c] = static_cast<uint8_t>(std::clamp(val, 16, 235));
      }
    for (int r = 0; r < kHeight / 2; ++r)
      for (int c = 0; c < kBaseWidth / 2; ++c) {
        pic.U[static_cast<size_t>(r) * (kBaseWidth / 2) + c] = static_cast<uint8_t>(128 + 60 * std::sin(c * 0.01));
        pic.V[static_cast<size_t>(r) * (kBaseWidth / 2) + c] = static_cast<uint8_t>(128 + 60 * std::cos(r * 0.013));
      }
    pic.Packed.resize(static_cast<size_t>(kBaseWidth) * kHeight * 3);
    for (int r = 0; r < kHeight; ++r)
      for (int c = 0; c < kBaseWidth; ++c) {
        uint8_t* p = &pic.Packed[(static_cast<size_t>(r) * kBaseWidth + c) * 3];
        // The four pixels of a 2 x 2 block take the same chroma sample: r = 3, c = 5 reads 1 *
        // 1920 + 2 = 1922, as does r = 2, c = 4. Averaging a block or picking one of its pixels
        // therefore gives back the value in the U and V planes.
        const size_t ci = static_cast<size_t>(r / 2) * (kBaseWidth / 2) + c / 2;
        p[0] = pic.V[ci];
        p[1] = pic.U[ci];
        p[2] = pic.Y[static_cast<size_t>(r) * kBaseWidth + c];
      }
    return pic;
  }();
  return p;
}

// Both sides take their pan position from here, so frame n shows the same cut in both encodes.
// Frame 249 starts at column 1494; the modulo would first wrap at frame 320.
int Offset(int index) { return (index * kStep) % kWidth; }

// ---- The stand-in show ----

class TBenchRoot : public TRootItem {
 public:
  bool SelectSlidesAtTime(TSlideEntry* const*, int32_t, TThirdSlide*) override { return true; }
  bool IsAnimated() override { return true; }
};

// Draws by copying a cut of the packed picture into the output target and ignores the slides
// passed in. The time comes through a pointer to the services' Timing field, because the wrapper
// may be created before the slide producer has delivered the timing.
class TBenchWrapper : public T3DWrapper {
 public:
  explicit TBenchWrapper(TTiming** timing) : Timing(timing), Root(MakeRef<TBenchRoot>()) {}
  TRootItem* RootItem() override { return Root.get(); }
  bool NeedsOutput(const TRect&) override { return true; }
  void SetOutput(const TRect&, TRefObject*) override {}
  void SetOutputDirty(bool) override {}
  void SetupOutput(const TSize&, bool, bool, bool, bool, bool) override {}
  bool DrawSlides(TSlideEntry* const*, int32_t, TThirdSlide*) override {
    if (!Output.Target || !*Timing) return false;
    // CurrentTime counts milliseconds, 40 per frame: 80 gives index 2 and offset 12. Rounding
    // matters, since a time a hair below 80 would be cut down to index 1 and repeat a frame.
    const int index = static_cast<int>(std::lround((*Timing)->CurrentTime * 25 / 1000.0));
    const uint8_t* base = Picture().Packed.data() + static_cast<size_t>(Offset(index)) * 3;
    for (int r = 0; r < kHeight; ++r)
      std::memcpy(Output.Target->Row8(r), base + static_cast<size_t>(r) * kBaseWidth * 3, kWidth * 3);
    return true;
  }
  TTiming** Timing;
  TRefPtr<TBenchRoot> Root;
};

class TBenchSource : public TKivSource {
 public:
  TKIVEffectManager* EffectManager() override { return nullptr; }
};

class TBenchProducer : public TSlideProducer {
 public:
  void SetScreenSize(const TSize&, int32_t, int32_t, bool) override {}
  TRefObject* ProjectObject() override { return nullptr; }
};

// An empty cache whose span covers any time in the project; the null Entries() goes with a count
// of 0.
class TBenchCache : public TSlideCache {
 public:
  void Prepare(double) override {}
  double SpanStart() const override { return -1e300; }
  double SpanEnd() const override { return 1e300; }
  int32_t EntryCount() const override { return 0; }
  TSlideEntry* const* Entries() const override { return nullptr; }
};

class TBenchServices : public TShowServices {
 public:
  // The wrapper keeps the address of Timing, so this object has to outlive the wrappers it
  // creates.
  T3DWrapper* CreateDeviceWrapper() override { return new TBenchWrapper(&Timing); }
  TVideoFrameFactorySeam* CreateFrameFactory(T3DWrapper*, int32_t) override { return new TVideoFrameFactorySeam(); }
  TKivSource* CreateShowSource(TFileAccessor*, TIniFile*, bool) override { return new TBenchSource(); }
  TSlideProducer* CreateSlideProducer(TKivSource*, TTiming* timing, TVideoFrameFactorySeam*) override {
    Timing = timing;
    return new TBenchProducer();
  }
  TSlideCache* CreateSlideCache(TSlideProducer*, bool, int32_t) override { return new TBenchCache(); }
  TThirdSlide* CreateProjectOverlay(TFileAccessor*, TIniFile*, TRootItem*, TRefObject*) override {
    return new TThirdSlide();
  }
  TTiming* Timing = nullptr;
};

// ---- Timing ----

struct TCost {
  double Wall = 0;
  double Cpu = 0;
};

// Counts user and system time of all threads in the process, so a multithreaded encode can show
// more CPU seconds than wall seconds.
double CpuSeconds() {
  rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

template <class F>
TCost Measure(F&& f) {
  const double cpu = CpuSeconds();
  // The CPU readings sit outside the two clock readings, so their cost does not enter the wall
  // time.
  const auto t0 = std::chrono::steady_clock::now();
  f();
  const auto t1 = std::chrono::steady_clock::now();
  return TCost{std::chrono::duration<double>(t1 - t0).count(), CpuSeconds() - cpu};
}

bool RunOurs(const std::string& project, const std::string& out) {
  auto enc = MakeRef<TKivEncoder>();
  // Size, rate, preset and quality have to stay equal to the anchor's, or the final ratio compares
  // different encodes.
  if (!enc->Encode2(Utf8ToUnicode(project), Utf8ToUnicode(out), u"libx264", u"aac", u"-preset medium",
                    u"-crf %quality%", TSize{kWidth, kHeight}, 230, 25, 1, 128, 44100, 0, true, false, false, false,
                    false, false, true, false))
    return false;
  // The encoding runs on other threads; without this wait the clock would stop early and
  // IsCompleted() would be asked too soon.
  enc->WaitForEnd();
  return enc->IsCompleted();
}

bool RunAnchor(const std::string& out) {
  // Declared before the encoder, which gets only a raw pointer, so that it is destroyed after it.
  TRefPtr<TFileStream> stream = MakeRef<TFileStream>(Utf8ToUnicode(out), GENERIC_READ | GENERIC_WRITE,
                                                     FILE_SHARE_READ, CREATE_ALWAYS);
  auto enc = MakeRef<TFFEncoder>();
  enc->VideoCodecName = u"libx264";
  enc->Width = kWidth;
  enc->Height = kHeight;
  enc->FrameRateNum = 25;
  enc->FrameRateDen = 1;
  enc->FrameCallback = [](TFFEncoder*, AVFrame* f, int32_t index) {
    if (index >= kFrames) return false;
    const TPicture& p = Picture();
    const int off = Offset(index);
    for (int r = 0; r < kHeight; ++r)
      std::memcpy(f->data[0] + r * f->linesize[0], p.Y.data() + static_cast<size_t>(r) * kBaseWidth + off, kWidth);
    for (int r = 0; r < kHeight / 2; ++r) {
      // Chroma has half the columns, so offset 12 in luma is 6 here.
      const size_t at = static_cast<size_t>(r) * (kBaseWidth / 2) + off / 2;
      std::memcpy(f->data[1] + r * f->linesize[1], p.U.data() + at, kWidth / 2);
      std::memcpy(f->data[2] + r * f->linesize[2], p.V.data() + at, kWidth / 2);
    }
    return true;
  };
  if (!enc->Open(stream.get(), Utf8ToUnicode(out), u" -crf 23 -preset medium", String(), emVideoOnly, true))
    return false;
  // Stops at the 250th frame sent, or earlier when Encode() gives up; the count below then turns a
  // short encode into a failure.
  while (enc->VideoFramesSent() < kFrames)
    if (!enc->Encode()) break;
  const int32_t sent = enc->VideoFramesSent();
  return enc->CloseFile(true) && sent == kFrames;
}

using benchchild::Median;

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to one round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string dir;
  if (argc > 2) {
    dir = argv[2];
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/encore-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) return 1;
    dir = tmpl;
  }
  // The order matters: the lookup goes through a pointer that is bound by loading the libraries.
  if (!LoadFFmpeg(0) || !ff::avcodec_find_encoder_by_name("libx264")) {
    std::fprintf(stderr, "FFmpeg libraries or libx264 not found\n");
    return 1;
  }
  if (ff::av_log_set_level) ff::av_log_set_level(AV_LOG_ERROR);
  // Builds the picture before any clock runs; otherwise the first anchor run would pay for it.
  Picture();

  TBenchServices services;
  SetShowServices(&services);
  OpenProjectFileHook = [](const String& name, const String&, const String&, bool& refused) -> TIniFile* {
    refused = false;
    TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
    // On success release() hands the reference to the caller; on failure the smart pointer frees
    // the document.
    return doc->LoadFromFile(name) ? doc.release() : nullptr;
  };
  const std::string project = dir + "/bench.kiv";
  {
    FILE* f = std::fopen(project.c_str(), "wb");
    if (!f) return 1;
    // One slide ending at 250 * 40 = 10000 ms makes 250 frames at 25 fps. The printed rates divide
    // kFrames by the time, so the project's length must follow it.
    std::fprintf(f, "[Main]\nopt_scr_width=1920\nopt_scr_height=1080\n[Times]\nopt_slidescount=1\nopt_synchpos1=%d\n",
                 kFrames * 40);
    std::fclose(f);
  }

  std::vector<double> ours, anchor, oursCpu, anchorCpu;
  for (int i = 0; i < rounds; ++i) {
    bool okA = false, okO = false;
    const TCost a = Measure([&] { okA = RunAnchor(dir + "/anchor.mp4"); });
    const TCost o = Measure([&] { okO = RunOurs(project, dir + "/ours.mp4"); });
    if (!okA || !okO) {
      std::fprintf(stderr, "round %d failed (anchor %d, ours %d)\n", i, okA, okO);
      return 1;
    }
    anchor.push_back(a.Wall);
    ours.push_back(o.Wall);
    anchorCpu.push_back(a.Cpu);
    oursCpu.push_back(o.Cpu);
    std::printf("round %d: x264 only %.2f s (%.1f fps, %.1f cpu s), Encode2 %.2f s (%.1f fps, %.1f cpu s)\n", i, a.Wall,
                kFrames / a.Wall, a.Cpu, o.Wall, kFrames / o.Wall, o.Cpu);
    std::fflush(stdout);
  }
  const double aMin = *std::min_element(anchor.begin(), anchor.end());
  const double oMin = *std::min_element(ours.begin(), ours.end());
  std::printf("x264 only: min %.2f s (%.1f fps), median %.2f s (%.1f fps), median cpu %.1f s\n", aMin, kFrames / aMin,
              Median(anchor), kFrames / Median(anchor), Median(anchorCpu));
  std::printf("Encode2:   min %.2f s (%.1f fps), median %.2f s (%.1f fps), median cpu %.1f s\n", oMin, kFrames / oMin,
              Median(ours), kFrames / Median(ours), Median(oursCpu));
  // Frame rates are inverse to times, so the anchor's time goes on top: 4 s against 5 s for
  // Encode2 prints 80 %.
  std::printf("Encode2 frame rate / x264-only frame rate: %.1f %% (min), %.1f %% (median)\n", 100 * aMin / oMin,
              100 * Median(anchor) / Median(ours));
  // The services object lives on main's stack, so it is unregistered before it goes away.
  SetShowServices(nullptr);
  OpenProjectFileHook = nullptr;
  return 0;
}
