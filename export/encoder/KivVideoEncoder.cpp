#include "export/encoder/KivVideoEncoder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <new>

#include "core/base/zqTypes.h"
#include "core/io/winFileAPI.h"
#include "core/io/zqFileStream.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "export/encoder/KivAudioSource.h"
#include "export/encoder/RoadTrace.h"
#include "export/form/EncoderParams.h"
#include "export/seams/ExportSeams.h"
#include "imaging/SysBitmapTransforms.h"
#include "imaging/tqPixelFormat.h"
#include "media/ffmpeg/FFMpegAudioSource.h"
#include "media/ffmpeg/FFMpegBind.h"

namespace {

void Log(const String& text) { GetDebugLog()->Add(text); }

uint32_t NowMs() {
  const uint32_t t = GetMsSinceStart();
  return t == 0 ? 1 : t;  // 0 means "not started"
}

// Encoding steps that fail in a row without a frame or a stop before the
// loop gives up (a broken audio path would otherwise spin for ever).
constexpr int32_t MaxFailedSteps = 1000;

// The output's partial file: remembers the file API's code of the first
// write that failed, because FFmpeg turns every failed write into its own
// I/O error, and a full disk is worth telling apart.
class TPartialOutputStream : public TFileStream {
 public:
  using TFileStream::TFileStream;
  int32_t WriteData(const void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override {
    try {
      return TFileStream::WriteData(buffer, bufferLength, offset, count);
    } catch (...) {
      uint32_t none = 0;
      const uint32_t code = TFileAPI::GetLastError();
      WriteError.compare_exchange_strong(none, code ? code : ERROR_IO_DEVICE);
      throw;
    }
  }
  std::atomic<uint32_t> WriteError{0};

 protected:
  ~TPartialOutputStream() override = default;
};

// The system's text of a file API code as part of a sentence.
String SystemReason(uint32_t code) {
  std::string text = FileErrorMessage(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Utf8ToUnicode(text);
}

bool IsDiskFull(uint32_t code) { return code == ERROR_DISK_FULL || code == ERROR_FILE_TOO_LARGE; }

}  // namespace

String PartialOutputFileName(const String& outputFile) {
  const size_t slash = outputFile.find_last_of(u'/');
  const String folder = slash == String::npos ? String() : outputFile.substr(0, slash + 1);
  const String name = slash == String::npos ? outputFile : outputFile.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  const bool hasExt = dot != String::npos && dot > 0;
  return folder + u"." + (hasExt ? name.substr(0, dot) : name) + u".partial" + (hasExt ? name.substr(dot) : String());
}

String CheckFrameBounds(int32_t width, int32_t height, int32_t rateNumerator, int32_t rateDenominator) {
  if (width <= 0 || height <= 0) return u"no frame size";
  if (width > MaxFrameSide || height > MaxFrameSide ||
      static_cast<int64_t>(width) * height > MaxFramePixels)
    return u"the frame size " + IntToStr(width) + u" x " + IntToStr(height) + u" is too large (at most " +
           IntToStr(MaxFrameSide) + u" a side and " + Int64ToStr(MaxFramePixels) + u" pixels)";
  if ((width & 1) || (height & 1))
    return u"the frame size " + IntToStr(width) + u" x " + IntToStr(height) + u" is not even";
  if (rateNumerator <= 0 || rateDenominator <= 0) return u"no frame rate";
  const double rate = static_cast<double>(rateNumerator) / rateDenominator;
  if (rate < MinFrameRate || rate > MaxFrameRate)
    return u"the frame rate " + IntToStr(rateNumerator) + u"/" + IntToStr(rateDenominator) +
           u" is out of range (1/1000 to 1000 frames a second)";
  return String();
}

// ---- Pixel helpers ----

namespace {
// The chroma of a block of pixels is the rounded mean of its samples, as
// decoders take it back (centred between the rows, between the columns of
// a pair); one sample of the block would alias sharp colour edges and sit
// half a pixel off.
inline uint8_t Mean2(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
inline uint8_t Mean4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint8_t>((a + b + c + d + 2) >> 2);
}
}  // namespace

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels of two rows (48 bytes each, V U Y per pixel): the luma of
// both rows and the eight block means of each chroma plane, as Mean4 takes
// them (the sum of the four plus 2, shifted by 2: exact in 16 bits).
static __attribute__((target("ssse3"))) inline __m128i Pick(__m128i a, __m128i b, __m128i c, __m128i ka, __m128i kb,
                                                      __m128i kc) {
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, ka), _mm_shuffle_epi8(b, kb)), _mm_shuffle_epi8(c, kc));
}
// The eight means of sixteen samples of two rows: pairs of each row summed
// (unsigned bytes times 1), the rows added.
static __attribute__((target("ssse3"))) inline __m128i Means8(__m128i r0, __m128i r1) {
  const __m128i ones = _mm_set1_epi8(1);
  const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(r0, ones), _mm_maddubs_epi16(r1, ones));
  return _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2), _mm_setzero_si128());
}
// Byte k of the 48 at 3 i + channel: picked from the three loads of
// sixteen pixels (A, B, C), for luma and each chroma channel.
struct TSplitMasks {
  __m128i yA, yB, yC, uA, uB, uC, vA, vB, vC;
};
static __attribute__((target("ssse3"))) inline TSplitMasks SplitMasks() {
  return {_mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
          _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1),
          _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15),
          _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
          _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1),
          _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14),
          _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
          _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1),
          _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13)};
}
static __attribute__((target("ssse3"))) void Split420Block16(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                                                      uint8_t* ur, uint8_t* vr) {
  const TSplitMasks k = SplitMasks();
  const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0));
  const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 16));
  const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 32));
  const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1));
  const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 16));
  const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 32));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), Pick(a0, b0, c0, k.yA, k.yB, k.yC));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), Pick(a1, b1, c1, k.yA, k.yB, k.yC));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(ur),
                   Means8(Pick(a0, b0, c0, k.uA, k.uB, k.uC), Pick(a1, b1, c1, k.uA, k.uB, k.uC)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(vr),
                   Means8(Pick(a0, b0, c0, k.vA, k.vB, k.vC), Pick(a1, b1, c1, k.vA, k.vB, k.vC)));
}

// The same over thirty-two pixels: each 128-bit lane does the sixteen-pixel
// block above (the second lane the block 48 bytes on), so the shuffles stay
// in their lanes and every instruction does two blocks.
static __attribute__((target("avx2"))) inline __m256i Pick2(__m256i a, __m256i b, __m256i c, __m128i ka, __m128i kb,
                                                      __m128i kc) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, _mm256_broadcastsi128_si256(ka)),
                                         _mm256_shuffle_epi8(b, _mm256_broadcastsi128_si256(kb))),
                         _mm256_shuffle_epi8(c, _mm256_broadcastsi128_si256(kc)));
}
static __attribute__((target("avx2"))) inline __m128i Means16(__m256i r0, __m256i r1) {
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(r0, ones), _mm256_maddubs_epi16(r1, ones));
  const __m256i m = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2),
                                        _mm256_setzero_si256());
  // The eight means of each lane sit in its low half.
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(m, 0x08));
}
static __attribute__((target("avx2"))) inline __m256i Load2(const uint8_t* p) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), 1);
}
static __attribute__((target("avx2"))) void Split420Block32(const uint8_t* s0, const uint8_t* s1, uint8_t* y0,
                                                     uint8_t* y1, uint8_t* ur, uint8_t* vr) {
  const TSplitMasks k = SplitMasks();
  const __m256i a0 = Load2(s0), b0 = Load2(s0 + 16), c0 = Load2(s0 + 32);
  const __m256i a1 = Load2(s1), b1 = Load2(s1 + 16), c1 = Load2(s1 + 32);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0), Pick2(a0, b0, c0, k.yA, k.yB, k.yC));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1), Pick2(a1, b1, c1, k.yA, k.yB, k.yC));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ur),
                   Means16(Pick2(a0, b0, c0, k.uA, k.uB, k.uC), Pick2(a1, b1, c1, k.uA, k.uB, k.uC)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(vr),
                   Means16(Pick2(a0, b0, c0, k.vA, k.vB, k.vC), Pick2(a1, b1, c1, k.vA, k.vB, k.vC)));
}
#endif

void SplitYUV420P(TSysBitmap* source, uint8_t* y, uint8_t* u, uint8_t* v, int32_t yLineSize, int32_t chromaLineSize) {
  const int32_t w = source->Width / 2 * 2, h = source->Height / 2 * 2;
#if defined(__x86_64__) || defined(__i386__)
  static const bool blocks = __builtin_cpu_supports("ssse3");
  static const bool wideBlocks = __builtin_cpu_supports("avx2");
#else
  constexpr bool blocks = false;
#endif
  for (int32_t row = 0; row < h; row += 2) {
    const uint8_t* s0 = source->Row8(row);
    const uint8_t* s1 = source->Row8(row + 1);
    uint8_t* y0 = y + static_cast<ptrdiff_t>(row) * yLineSize;
    uint8_t* y1 = y0 + yLineSize;
    uint8_t* ur = u + static_cast<ptrdiff_t>(row / 2) * chromaLineSize;
    uint8_t* vr = v + static_cast<ptrdiff_t>(row / 2) * chromaLineSize;
    int32_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (wideBlocks)
      for (; x + 32 <= w; x += 32, s0 += 96, s1 += 96) {
        // The rows were written by the read-back's workers on other cores,
        // and their lines come slowly: asked for some 2 KiB ahead (past the
        // row's end is only a hint, never a fault), fewer blocks wait.
        _mm_prefetch(reinterpret_cast<const char*>(s0) + 2048, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(s0) + 2112, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(s1) + 2048, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(s1) + 2112, _MM_HINT_T0);
        Split420Block32(s0, s1, y0 + x, y1 + x, ur + x / 2, vr + x / 2);
      }
    if (blocks)
      for (; x + 16 <= w; x += 16, s0 += 48, s1 += 48)
        Split420Block16(s0, s1, y0 + x, y1 + x, ur + x / 2, vr + x / 2);
#endif
    for (; x < w; x += 2, s0 += 6, s1 += 6) {
      y0[x] = s0[2];
      y0[x + 1] = s0[5];
      y1[x] = s1[2];
      y1[x + 1] = s1[5];
      ur[x / 2] = Mean4(s0[1], s0[4], s1[1], s1[4]);
      vr[x / 2] = Mean4(s0[0], s0[3], s1[0], s1[3]);
    }
  }
}

void SplitNV12(TSysBitmap* source, uint8_t* y, uint8_t* uv, int32_t yLineSize, int32_t uvLineSize) {
  const int32_t w = source->Width / 2 * 2, h = source->Height / 2 * 2;
  for (int32_t row = 0; row < h; row += 2) {
    const uint8_t* s0 = source->Row8(row);
    const uint8_t* s1 = source->Row8(row + 1);
    uint8_t* y0 = y + static_cast<ptrdiff_t>(row) * yLineSize;
    uint8_t* y1 = y0 + yLineSize;
    uint8_t* c = uv + static_cast<ptrdiff_t>(row / 2) * uvLineSize;
    for (int32_t x = 0; x < w; x += 2, s0 += 6, s1 += 6) {
      y0[x] = s0[2];
      y0[x + 1] = s0[5];
      y1[x] = s1[2];
      y1[x + 1] = s1[5];
      c[x] = Mean4(s0[1], s0[4], s1[1], s1[4]);
      c[x + 1] = Mean4(s0[0], s0[3], s1[0], s1[3]);
    }
  }
}

void SplitYUV422P(TSysBitmap* source, uint8_t* y, uint8_t* u, uint8_t* v, int32_t yLineSize, int32_t chromaLineSize) {
  const int32_t w = source->Width / 2 * 2, h = source->Height;
  for (int32_t row = 0; row < h; ++row) {
    const uint8_t* s = source->Row8(row);
    uint8_t* yr = y + static_cast<ptrdiff_t>(row) * yLineSize;
    uint8_t* ur = u + static_cast<ptrdiff_t>(row) * chromaLineSize;
    uint8_t* vr = v + static_cast<ptrdiff_t>(row) * chromaLineSize;
    for (int32_t x = 0; x < w; x += 2, s += 6) {
      yr[x] = s[2];
      yr[x + 1] = s[5];
      ur[x / 2] = Mean2(s[1], s[4]);
      vr[x / 2] = Mean2(s[0], s[3]);
    }
  }
}

uint8_t ClampToByte(double v) {
  if (!(v > 0)) return 0;
  if (v > 255) return 255;
  return static_cast<uint8_t>(v);
}

void YUV24ToRGB24(TSysBitmap* source, TSysBitmap* target) {
  const int32_t w = std::min(source->Width, target->Width);
  const int32_t h = std::min(source->Height, target->Height);
  for (int32_t row = 0; row < h; ++row) {
    const uint8_t* s = source->Row8(row);
    uint8_t* d = target->Row8(row);
    for (int32_t x = 0; x < w; ++x, s += 3, d += 3) {
      const double yy = (s[2] - 16) * 1.1644;
      const double u = s[1] - 128, v = s[0] - 128;
      d[2] = ClampToByte(yy + v * 1.596);
      d[1] = ClampToByte(yy - v * 0.813 - u * 0.391);
      d[0] = ClampToByte(yy + u * 2.018);
    }
  }
}

// ---- TFrameReadAhead ----

void TAVFrameFree::operator()(AVFrame* frame) const {
  if (frame) ff::av_frame_free(&frame);
}

int32_t ReadAheadFrames(int32_t asked, int64_t frameBytes) {
  if (asked <= 0 || frameBytes <= 0) return asked;
  const int64_t fit = std::max<int64_t>(2, ReadAheadBudgetBytes / frameBytes);
  return static_cast<int32_t>(std::min<int64_t>(asked, fit));
}

void TFrameReadAhead::Run() {
  for (int32_t index = 0; index < Total; ++index) {
    {
      TMonitorLock guard(*this);
      while (!Terminated() && static_cast<int32_t>(Ready.size()) >= Depth) Wait();
      if (Terminated()) break;
    }
    TAVFramePtr frame = Acquire ? Acquire() : TAVFramePtr();
    bool read = false, filled = false;
    {
      roadtrace::TScope trace(roadtrace::stPoolRead, index);
      read = frame && Fill && Monitor && Monitor->ReadFrameInPlace(index, [&](TSysBitmap* rendered) {
        roadtrace::TScope split(roadtrace::stYuvSplit, index);
        filled = Fill(rendered, frame.get());
      });
    }
    if (!read || !filled) break;
    // Taking the lock wakes a waiting Take.
    TMonitorLock guard(*this);
    Ready.push_back(std::move(frame));
  }
  TMonitorLock guard(*this);
  Ended = true;
}

bool TFrameReadAhead::Take(TAVFramePtr& frame) {
  TMonitorLock guard(*this);
  while (Ready.empty() && !Ended && !Terminated()) Wait();
  if (Ready.empty()) return false;
  frame = std::move(Ready.front());
  Ready.pop_front();
  return true;
}

void TFrameReadAhead::Cleanup() {
  if (State() == asRunning) {
    Terminate();
    WaitFor();
  }
  Ready.clear();
  TActiveMonitor::Cleanup();
}

// ---- TKivEncoder ----

bool TKivEncoder::Encode2(const String& projectFile, const String& outputFile, const String& videoCodec,
                          const String& audioCodec, const String& videoOptions, const String& qualityTemplate,
                          const TSize& frameSize, int32_t rate, int32_t rateNumerator, int32_t rateDenominator,
                          int32_t audioBitRate, int32_t audioSampleRate, int32_t lengthLimit, bool qualityMode,
                          bool lossless, bool interlaced, bool fieldOrder, bool lineAveraging, bool fill,
                          bool colorCorrection, bool probeOnly) {
  ProbeOnly = probeOnly;
  SemiPlanar = videoCodec == u"h264_nvenc" || videoCodec == u"h264_qsv" || videoCodec == u"h264_amf";
  // huffyuv takes no 4:2:0 frames.
  Planar422 = videoCodec == u"huffyuv";
  FrameWidth = frameSize.Width;
  FrameHeight = frameSize.Height;
  Transpose = FrameWidth < FrameHeight;
  // Checked before anything of that size is made.
  const String bounds = CheckFrameBounds(FrameWidth, FrameHeight, rateNumerator, rateDenominator);
  if (!bounds.empty()) return Fail(bounds);
  FrameRate = static_cast<double>(rateNumerator) / rateDenominator;
  // Without colour correction the render output only compresses the drawn
  // R, G and B into video range and hands them on as Y, U and V: every
  // colour of the file would be wrong (red shown as green, white as
  // magenta). Such a file is refused rather than written.
  if (!colorCorrection && !probeOnly) {
    Log(u"TKivEncoder.Encode2: the video cannot be encoded without colour correction (flags bit 0): the render "
        u"output would write R, G and B as Y, U and V; turn colour correction on");
    return false;
  }

  {
    TMonitorLock guard(*this);
    Progress = FirstPassShare = 0;
  }
  bool setUp = true;
  if (!Monitor) {
    Monitor = MakeRef<TRenderMonitor>();
    // Read ahead, each frame leaves its slot as soon as it is there: one
    // slot being written and one being read keep both threads going.
    if (ReadAheadDepth > 0) Monitor->PoolSlots = 2;
    if (!probeOnly)
      Monitor->FirstPassCallback = [this](double pass, double overall, TSysBitmap* preview) {
        FirstPassProgress(pass, overall, preview);
      };
    setUp = Monitor->Setup(projectFile, frameSize, TSize{0, 0}, lengthLimit, FrameRate, interlaced, lineAveraging,
                           fieldOrder, colorCorrection, fill, probeOnly);
    if (setUp && Monitor->FrameServerMode) {
      const int32_t flags = (interlaced ? 1 : 0) + (fieldOrder ? 2 : 0) + (lineAveraging ? 4 : 0) + (fill ? 8 : 0) +
                            (colorCorrection ? 16 : 0);
      const String descriptor = Monitor->SharedPoolName + u"|" + IntToStr(FrameWidth) + u"|" + IntToStr(FrameHeight) +
                                u"|0|0|" + IntToStr(rateNumerator) + u"|" + IntToStr(rateDenominator) + u"|" +
                                IntToStr(lengthLimit) + u"|" + IntToStr(flags) + u"|" + projectFile;
      // An argument array, not a command line: the project's name cannot
      // turn into further arguments or shell text.
      RunProcess({"/proc/self/exe", "-frameserver", UnicodeToUtf8(descriptor)}, false);
    }
  }
  // A project that cannot be rendered would give an empty video reported as
  // done; only the hardware probe goes on without one.
  if (!setUp && !probeOnly) {
    Log(u"TKivEncoder.Encode2: the project cannot be rendered: " + projectFile);
    return Fail(Monitor->ErrorText.empty() ? u"the project cannot be rendered: " + projectFile : Monitor->ErrorText);
  }
  Duration_ = Monitor->Duration();
  Total = static_cast<int32_t>(Duration_ * FrameRate * 0.001);

  TIniFile* project = Monitor->Project();
  const bool hasAudio = ProjectHasMusic(project) || ProjectHasAudioItems(project);

  FF = MakeRef<TFFEncoder>();
  FF->VideoCodecName = videoCodec;
  FF->VideoBitRate = (qualityMode || videoCodec == u"huffyuv") ? 0 : static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(rate) * 1000, INT32_MAX));
  if (Transpose) {
    FF->Width = FrameHeight;
    FF->Height = FrameWidth;
    FF->Rotation = 90.0;
    Log(u"FF transpone: w, h= " + IntToStr(FF->Width) + u", " + IntToStr(FF->Height));
  } else {
    FF->Width = FrameWidth;
    FF->Height = FrameHeight;
    Log(u"FF NO transpone: w, h= " + IntToStr(FF->Width) + u", " + IntToStr(FF->Height));
  }
  FF->PixelFormat = SemiPlanar ? AV_PIX_FMT_NV12 : Planar422 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
  Log(u"TKivEncoder.Encode2, Num, Den= " + IntToStr(rateNumerator) + u", " + IntToStr(rateDenominator));
  FF->FrameRateNum = rateNumerator;
  FF->FrameRateDen = rateDenominator;
  // With colour correction the 3D output converts with the BT.601 matrix:
  // say so in the stream, or players decode it with the wrong one.
  if (colorCorrection) FF->ColorSpace = AVCOL_SPC_SMPTE170M;

  String options = videoOptions;
  if (lossless)
    options = u"-crf 0 " + videoOptions;
  else if (qualityMode)
    options = ApplyQualityTemplate(qualityTemplate, QualityValueText(rate)) + u" " + videoOptions;

  FF->FrameCallback = [this](TFFEncoder* e, AVFrame* f, int32_t i) { return ReadVideoFrame(e, f, i); };
  FF->AudioSampleRate = audioSampleRate;
  FF->AudioCodecName = audioCodec;
  FF->ChannelMask = 3;
  FF->AudioBitRate = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(audioBitRate) * 1000, INT32_MAX));

  if (!OpenPartialOutput(outputFile)) return false;

  if (hasAudio) {
    TKIVEffectManager* effects = nullptr;
    if (TKivVideoTransform* transform = Monitor->Transform())
      if (TKivSource* source = transform->ShowSource()) effects = source->EffectManager();
    Audio = TRefPtr<TAudioSource>::Adopt(CreateProjectAudioSource(project, 44100, effects));
    TAudioFormat format = Audio ? Audio->Format : TAudioFormat{};
    format.SampleRate = audioSampleRate;
    if (!SetAudioFormat(format)) {
      Log(u"Exit by audio format");
      DiscardOutput();
      return Fail(u"the project's audio cannot be converted to " + IntToStr(audioSampleRate) + u" Hz");
    }
    FF->InputSampleRate = audioSampleRate;
    FF->SetInputChannelMask(SpeakersToChannelLayout(format.Channels));
    FF->InputSampleFormat = AudioFormatToAVSampleFormat(format);
    FF->AudioCallback = [this](TFFEncoder* e, void* b, int32_t n) { return ReadAudio(e, b, n); };
    if (!FF->Open(Output.get(), outputFile, options, String(), emVideoAudio, true)) {
      Log(u"Failed to CreateFile");
      FF->CloseFile(false);
      DiscardOutput();
      return Fail(FF->ErrorText().empty() ? u"the encoder cannot be set up for " + outputFile : FF->ErrorText());
    }
  } else if (!FF->Open(Output.get(), outputFile, options, String(), emVideoOnly, true)) {
    FF->CloseFile(false);
    DiscardOutput();
    return Fail(FF->ErrorText().empty() ? u"the encoder cannot be set up for " + outputFile : FF->ErrorText());
  }

  {
    TMonitorLock guard(*this);
    Elapsed = FinalElapsed = ElapsedAtPause = 0;
    StartTick = NowMs();
    // Progress and the first-pass share were reset before the render thread
    // started: its first pass may have reported since.
    AllFramesSent = Finished = false;
  }
  if (probeOnly) return true;
  // The frames are read from the render pool ahead of the encoder thread
  // into frames of the encoder's own format; without the read-ahead (none
  // asked, or it could not be started) the frame callback reads them itself.
  if (const AVFrame* f = FF->VideoFrame()) {
    FrameFormat = f->format;
    EncodedWidth = f->width;
    EncodedHeight = f->height;
  }
  if (ReadAheadDepth > 0 && FrameFormat >= 0) {
    int64_t frameBytes = 0;
    if (const AVFrame* f = FF->VideoFrame())
      for (const AVBufferRef* b : f->buf)
        if (b) frameBytes += static_cast<int64_t>(b->size);
    SwapShell.reset(ff::av_frame_alloc());
    ReadAhead = MakeRef<TFrameReadAhead>(
        Monitor.get(), Total, ReadAheadFrames(ReadAheadDepth, frameBytes), [this] { return AcquireFrame(); },
        [this](TSysBitmap* rendered, AVFrame* frame) {
          KeepPreview(rendered);
          return FillFromRendered(rendered, frame);
        });
    if (!SwapShell || !ReadAhead->Start()) ReadAhead.reset();
  }
  if (Start([this] { EncodeLoop(); })) return true;
  EndReadAhead();
  ReadAhead.reset();
  FF->CloseFile(false);
  DiscardOutput();
  return Fail(u"the encoder thread cannot be started");
}

bool TKivEncoder::Fail(const String& reason) {
  Log(u"TKivEncoder: " + reason);
  TMonitorLock guard(*this);
  if (ErrorText.empty()) ErrorText = reason;
  return false;
}

String TKivEncoder::GetErrorText() {
  TMonitorLock guard(*this);
  return ErrorText;
}

bool TKivEncoder::OpenPartialOutput(const String& outputFile) {
  OutputFile = outputFile;
  const String partial = PartialOutputFileName(outputFile);
  try {
    // Exclusive: the lock tells a running encoding of the same output from
    // the leftover of a killed one, which is taken over and cut.
    auto stream = MakeRef<TPartialOutputStream>(partial, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
    stream->Truncate();
    Output = stream;
  } catch (const EFileError& e) {
    if (e.ErrorCode == ERROR_SHARING_VIOLATION) return Fail(u"another conversion is writing " + outputFile);
    return Fail(u"cannot write " + outputFile + u": " + SystemReason(e.ErrorCode));
  } catch (const std::exception& e) {
    return Fail(u"cannot write " + outputFile + u": " + Utf8ToUnicode(e.what()));
  }
  PartialFile = partial;
  return true;
}

void TKivEncoder::DiscardOutput() {
  if (PartialFile.empty()) return;
  // Deleted while the lock is held, so that no other run can have taken the
  // name over in between.
  if (!FileAPIClass().DeleteFile(PartialFile) && TFileAPI::GetLastError() != ERROR_FILE_NOT_FOUND)
    Log(u"TKivEncoder: cannot delete the partial file " + PartialFile + u": " +
        SystemReason(TFileAPI::GetLastError()));
  PartialFile.clear();
  Output.reset();
}

bool TKivEncoder::PublishOutput() {
  if (PartialFile.empty() || !Output) return false;
  // On disk before it takes the output's name: a crash just after the rename
  // must not leave a name that points at a file still partly in the cache.
  if (fdatasync(static_cast<int>(Output->Handle())) != 0) {
    const uint32_t code = Win32ErrorFromErrno(errno);
    DiscardOutput();
    return Fail((IsDiskFull(code) ? u"disk full while writing " + OutputFile
                                  : u"cannot write " + OutputFile + u": " + SystemReason(code)));
  }
  if (!FileAPIClass().MoveFile(PartialFile, OutputFile, MOVEFILE_REPLACE_EXISTING)) {
    const uint32_t code = TFileAPI::GetLastError();
    DiscardOutput();
    return Fail(u"cannot write " + OutputFile + u": " + SystemReason(code));
  }
  PartialFile.clear();
  Output.reset();
  return true;
}

void TKivEncoder::EndReadAhead() {
  // Kept, not released: the encoder thread may still hold on to it.
  TRefPtr<TFrameReadAhead> reader = ReadAhead;
  if (!reader) return;
  // A reader waiting for a frame wakes when the pool stops; one waiting for
  // room wakes here.
  reader->Terminate();
  reader->WaitFor();
}

void TKivEncoder::EncodeLoop() {
  int32_t failed = 0;
  for (;;) {
    const bool ok = FF->Encode();
    if (Terminated() || IsAllFramesSent()) break;
    failed = ok ? 0 : failed + 1;
    if (failed >= MaxFailedSteps) {
      Log(u"TKivEncoder: encoding makes no progress; stopped");
      break;
    }
  }
  FinishEncoding();
}

void TKivEncoder::FinishEncoding() {
  bool allDone = false;
  {
    TMonitorLock guard(*this);
    allDone = AllFramesDone;
  }
  // An encoding that ends early (stopped, or no progress) stops the
  // rendering too, as Stop does, so that the read-ahead does not wait for a
  // frame that is no longer wanted.
  if (!allDone && Monitor) Monitor->Terminate();
  EndReadAhead();
  const bool closed = FF->CloseFile(true);
  bool complete = false, stopped = false;
  {
    TMonitorLock guard(*this);
    stopped = Stopped || Terminated();
    complete = AllFramesDone && closed && !stopped;
  }
  // Only a complete file takes the output's name; anything else goes, and an
  // older output stays as it was.
  const auto* stream = dynamic_cast<TPartialOutputStream*>(Output.get());
  const uint32_t writeError = stream ? stream->WriteError.load() : 0;
  if (complete) {
    complete = PublishOutput();
  } else {
    DiscardOutput();
    if (writeError != 0)
      Fail(IsDiskFull(writeError) ? u"disk full while writing " + OutputFile
                                  : u"cannot write " + OutputFile + u": " + SystemReason(writeError));
    else if (stopped)
      Fail(u"the conversion was stopped");
    else if (!FF->ErrorText().empty())
      Fail(FF->ErrorText());
    else if (!closed)
      Fail(u"the encoder could not finish " + OutputFile);
    else
      Fail(u"the show did not deliver all its frames");
  }
  roadtrace::Flush();
  TMonitorLock guard(*this);
  Finished = true;
  Completed = complete;
}

void TKivEncoder::WaitWhilePaused() {
  std::unique_lock<std::mutex> lk(GateMutex);
  GateChanged.wait(lk, [this] { return !GatePaused || Terminated(); });
}

void TKivEncoder::UpdateElapsed() {
  TMonitorLock guard(*this);
  if (FinalElapsed > 0)
    Elapsed = FinalElapsed;
  else if (StartTick != 0)
    Elapsed = NowMs() - StartTick;
  else
    Elapsed = 0;
}

TRefPtr<TSysBitmap> TKivEncoder::AcquireFrameBitmap(int32_t width, int32_t height) {
  for (size_t i = BitmapPool.size(); i-- > 0;) {
    if (BitmapPool[i]->Width == width && BitmapPool[i]->Height == height) {
      TRefPtr<TSysBitmap> b = std::move(BitmapPool[i]);
      BitmapPool.erase(BitmapPool.begin() + static_cast<ptrdiff_t>(i));
      return b;
    }
  }
  return TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(width, height, pfR8G8B8()));
}

void TKivEncoder::ReleaseFrameBitmap(TRefPtr<TSysBitmap> bitmap) {
  if (bitmap) BitmapPool.push_back(std::move(bitmap));
}

TAVFramePtr TKivEncoder::AcquireFrame() {
  TAVFramePtr frame;
  {
    TMonitorLock guard(*this);
    if (!FramePool.empty()) {
      frame = std::move(FramePool.back());
      FramePool.pop_back();
    }
  }
  if (!frame) {
    frame.reset(ff::av_frame_alloc());
    if (!frame) return frame;
    frame->format = FrameFormat;
    frame->width = EncodedWidth;
    frame->height = EncodedHeight;
    if (ff::av_frame_get_buffer(frame.get(), 0) < 0) return TAVFramePtr();
  }
  // The buffers came back from the encoder, which may still hold them.
  if (ff::av_frame_make_writable(frame.get()) < 0) return TAVFramePtr();
  return frame;
}

void TKivEncoder::KeepPreview(TSysBitmap* rendered) {
  TRefPtr<TSysBitmap> bmp;
  {
    TMonitorLock guard(*this);
    // A frame has come: the first pass, whose previews are RGB, is over.
    FirstPass = false;
    if (LastFrame) return;
    bmp = AcquireFrameBitmap(rendered->Width, rendered->Height);
  }
  bmp->CopyFrom(rendered);
  TMonitorLock guard(*this);
  if (LastFrame)
    ReleaseFrameBitmap(std::move(bmp));
  else
    LastFrame = std::move(bmp);
}

bool TKivEncoder::FillFromRendered(TSysBitmap* rendered, AVFrame* frame) {
  if (!Transpose) return FillFrame(rendered, frame);
  if (!Rotated || Rotated->Width != FrameHeight || Rotated->Height != FrameWidth)
    Rotated = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(FrameHeight, FrameWidth, pfR8G8B8()));
  RotateCCW24(rendered, Rotated.get());
  return FillFrame(Rotated.get(), frame);
}

bool TKivEncoder::FillFrame(TSysBitmap* source, AVFrame* frame) {
  if (!frame || source->Width != frame->width || source->Height != frame->height) return false;
  if (SemiPlanar)
    SplitNV12(source, frame->data[0], frame->data[1], frame->linesize[0], frame->linesize[1]);
  else if (Planar422)
    SplitYUV422P(source, frame->data[0], frame->data[1], frame->data[2], frame->linesize[0], frame->linesize[1]);
  else
    SplitYUV420P(source, frame->data[0], frame->data[1], frame->data[2], frame->linesize[0], frame->linesize[1]);
  return true;
}

bool TKivEncoder::ReadVideoFrame(TFFEncoder*, AVFrame* frame, int32_t index) {
  WaitWhilePaused();
  {
    TMonitorLock guard(*this);
    if (Terminated() || index >= Total) {
      FirstPass = false;
      Progress = 100;
      AllFramesSent = true;
      if (!Terminated()) AllFramesDone = true;
      // Nothing is filled, so nothing may be encoded: a true answer would
      // append a copy of the previous frame (or uninitialised memory when
      // there was none).
      return false;
    }
  }
  UpdateElapsed();
  {
    TMonitorLock guard(*this);
    const double r = index / (Duration_ * FrameRate * 0.001);
    Progress = ((1 - FirstPassShare) * r + FirstPassShare) * 99.9;
  }
  if (ReadAhead) {
    TAVFramePtr ready;
    bool read = false;
    {
      roadtrace::TScope trace(roadtrace::stTake, index);
      read = ReadAhead->Take(ready);
    }
    const bool filled = read && !Terminated() && ready->format == frame->format && ready->width == frame->width &&
                        ready->height == frame->height;
    if (filled) {
      // The filled buffers become the encoder's frame; its own go back for
      // a later frame, so that no frame is copied again.
      ff::av_frame_move_ref(SwapShell.get(), frame);
      ff::av_frame_move_ref(frame, ready.get());
      ff::av_frame_move_ref(ready.get(), SwapShell.get());
    }
    TMonitorLock guard(*this);
    if (ready) FramePool.push_back(std::move(ready));
    // A frame read but not filled (stopped meanwhile) is not encoded either.
    return filled;
  }
  TRefPtr<TSysBitmap> bmp;
  {
    TMonitorLock guard(*this);
    bmp = AcquireFrameBitmap(FrameWidth, FrameHeight);
  }
  bool read = false;
  {
    roadtrace::TScope trace(roadtrace::stPoolRead, index);
    read = bmp && Monitor->ReadFrame(index, bmp.get());
  }
  bool filled = false;
  if (read && !Terminated()) {
    roadtrace::TScope trace(roadtrace::stYuvSplit, index);
    filled = FillFromRendered(bmp.get(), frame);
  }
  TMonitorLock guard(*this);
  // The encoder thread asks for frame 0 while the render thread may still
  // run its first pass; that pass is over only once a frame has come.
  if (read) FirstPass = false;
  if (filled) {
    ReleaseFrameBitmap(std::move(LastFrame));
    LastFrame = std::move(bmp);
    return true;
  }
  ReleaseFrameBitmap(std::move(bmp));
  // A frame read but not filled (stopped meanwhile) is not encoded either.
  return false;
}

int32_t TKivEncoder::ReadAudio(TFFEncoder*, void* buffer, int32_t byteCount) {
  WaitWhilePaused();
  {
    TMonitorLock guard(*this);
    FirstPass = false;
    if (Terminated()) return -1;
  }
  if (!Audio || byteCount <= 0) return 0;
  return Audio->Read(buffer, byteCount - 1, byteCount);
}

bool TKivEncoder::SetAudioFormat(const TAudioFormat& format) {
  if (!Audio) return false;
  TRefPtr<TAudioSource> old = Audio;  // the converter takes over one reference
  TAudioSource* converted = ConvertAudioSource(TRefPtr<TAudioSource>(old).release(), format);
  if (!converted) {
    // ConvertAudioSource freed the reference it was given; Audio still holds
    // its own.
    return false;
  }
  Audio = TRefPtr<TAudioSource>::Adopt(converted);
  return true;
}

void TKivEncoder::FirstPassProgress(double /*pass*/, double overall, TSysBitmap* preview) {
  WaitWhilePaused();
  TRefPtr<TSysBitmap> bmp;
  {
    TMonitorLock guard(*this);
    FirstPass = true;
    FirstPassShare = overall;
    Progress = overall * 99.9;
    if (preview) bmp = AcquireFrameBitmap(preview->Width, preview->Height);
  }
  UpdateElapsed();
  if (!bmp) return;
  bmp->CopyFrom(preview);
  TMonitorLock guard(*this);
  ReleaseFrameBitmap(std::move(LastFrame));
  LastFrame = std::move(bmp);
}

TImage* TKivEncoder::GetPreviewImage() {
  TRefPtr<TSysBitmap> frame;
  bool firstPass = false;
  {
    TMonitorLock guard(*this);
    frame = std::move(LastFrame);
    firstPass = FirstPass;
  }
  if (!frame) return nullptr;
  TRefPtr<TSysBitmap> rgb;
  if (!firstPass) {
    rgb = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(frame->Width, frame->Height, pfR8G8B8()));
    YUV24ToRGB24(frame.get(), rgb.get());
    TMonitorLock guard(*this);
    ReleaseFrameBitmap(std::move(frame));
  } else {
    rgb = std::move(frame);
  }
  if (!CreateImageFromBitmap) return nullptr;
  return CreateImageFromBitmap(rgb.release(), true, u"EncoderPreview");
}

void TKivEncoder::SetPaused(bool paused) {
  {
    TMonitorLock guard(*this);
    if (paused == Paused) return;
    if (paused)
      ElapsedAtPause = Elapsed;
    else
      StartTick = NowMs() - ElapsedAtPause;
    Paused = paused;
  }
  {
    std::lock_guard<std::mutex> g(GateMutex);
    GatePaused = paused;
  }
  GateChanged.notify_all();
}

void TKivEncoder::Terminate() {
  TActiveMonitor::Terminate();
  { std::lock_guard<std::mutex> g(GateMutex); }
  GateChanged.notify_all();
}

void TKivEncoder::Stop() {
  {
    TMonitorLock guard(*this);
    if (FinalElapsed == 0) FinalElapsed = NowMs() - StartTick;
    Stopped = true;
  }
  // Not under the encoder's lock: the monitor and its pool take their own.
  if (Monitor) Monitor->Terminate();
  Terminate();
}

bool TKivEncoder::IsPaused() {
  TMonitorLock guard(*this);
  return Paused;
}
double TKivEncoder::GetProgress() {
  TMonitorLock guard(*this);
  return Progress;
}
uint32_t TKivEncoder::GetElapsedMs() {
  TMonitorLock guard(*this);
  return Elapsed;
}
bool TKivEncoder::IsFinished() {
  TMonitorLock guard(*this);
  return Finished;
}
bool TKivEncoder::IsAllFramesSent() {
  TMonitorLock guard(*this);
  return AllFramesSent;
}
bool TKivEncoder::IsCompleted() {
  TMonitorLock guard(*this);
  return Completed;
}
bool TKivEncoder::IsFirstPass() {
  TMonitorLock guard(*this);
  return FirstPass;
}

void TKivEncoder::Cleanup() {
  if (Monitor) {
    Monitor->Terminate();
    // The read-ahead uses the monitor: it ends before the monitor goes.
    EndReadAhead();
    Monitor->WaitFor();
    Monitor->FreeObjects();
    Monitor.reset();
  }
  // The encoder thread holds a reference while it runs, so it has normally
  // ended here; should it not have, it is stopped and waited for before
  // anything it uses is freed.
  if (State() == asRunning) {
    Terminate();
    WaitFor();
  }
  ReadAhead.reset();
  Audio.reset();
  BitmapPool.clear();
  FramePool.clear();
  SwapShell.reset();
  LastFrame.reset();
  Rotated.reset();
  // A file still open here never completed (a probe, or a set-up given up
  // on): it is closed and goes.
  if (FF) FF->CloseFile(false);
  FF.reset();
  DiscardOutput();
  Output.reset();
  TActiveMonitor::Cleanup();
}
