// Test doubles of the layers above the export pipeline: a show whose device
// wrapper paints every frame as packed video-range YUV with the frame index
// in the luma (and a bar that moves), counting its draws; a root item whose
// IsAnimated follows a script; a project opener over the settings document;
// an audio track list read from a [Music] section. Installed for the length
// of a scope by TShowDoubles.
#pragma once

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/io/tqStream.h"
#include "core/io/zqFileStream.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "export/seams/ExportSeams.h"
#include "media/MediaUnits.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace exporttest {

// What the doubles saw and how they behave; shared by every object the fake
// services make.
struct TShowScript {
  double Fps = 25;  // to turn a draw's time into a frame index
  // IsAnimated at a show time; empty: always animated.
  std::function<bool(double)> Animated;
  // Draws that fail (counted from 0) before the device works.
  int32_t FailingDraws = 0;
  std::mutex Lock;
  std::vector<std::pair<double, int32_t>> Draws;  // (time, field mode)
  std::atomic<int32_t> DrawCount{0};
  std::atomic<int32_t> OutputSetups{0};
  TSize LastRenderSize;
  bool LastFill = false;
  int32_t LastMotionBlur = -1;
  double LastMotionBlurPow2 = -1;
};

class TFakeRoot : public TRootItem {
 public:
  explicit TFakeRoot(TShowScript* s) : S(s) {}
  // The clock of the transform this root belongs to.
  TRefPtr<TTiming> Timing;
  bool SelectSlidesAtTime(TSlideEntry* const*, int32_t, TThirdSlide*) override { return true; }
  bool IsAnimated() override {
    S->LastMotionBlur = MotionBlurFrames;
    S->LastMotionBlurPow2 = MotionBlurFramesPow2;
    if (!S->Animated) return true;
    return S->Animated(Timing ? Timing->CurrentTime : 0);
  }
  TShowScript* S;
};

class TFakeWrapper : public T3DWrapper {
 public:
  explicit TFakeWrapper(TShowScript* s) : S(s), Root(MakeRef<TFakeRoot>(s)) {}
  TRootItem* RootItem() override { return Root.get(); }
  bool NeedsOutput(const TRect& r) override { return r.Width() > 0 && r.Height() > 0; }
  void SetOutput(const TRect&, TRefObject*) override {}
  void SetOutputDirty(bool) override {}
  void SetupOutput(const TSize& size, bool, bool, bool, bool, bool) override {
    S->LastRenderSize = size;
    ++S->OutputSetups;
  }
  bool DrawSlides(TSlideEntry* const*, int32_t, TThirdSlide*) override {
    const double t = Root->Timing ? Root->Timing->CurrentTime : 0;
    {
      std::lock_guard<std::mutex> g(S->Lock);
      S->Draws.emplace_back(t, Output.FieldMode);
    }
    if (S->DrawCount++ < S->FailingDraws) return false;
    if (!Output.Target) return false;
    Paint(Output.Target, static_cast<int>(std::lround(t * S->Fps / 1000.0)));
    return true;
  }
  // Y = the index's luma, neutral chroma, and a brighter bar 16 pixels wide
  // that moves 8 pixels a frame through the lower half.
  static void Paint(TSysBitmap* b, int index) {
    const uint8_t luma = mediafixtures::LumaOfIndex(index);
    std::vector<uint8_t> row(static_cast<size_t>(b->Width) * 3);
    for (int32_t x = 0; x < b->Width; ++x) {
      row[3 * x] = 128;
      row[3 * x + 1] = 128;
      row[3 * x + 2] = luma;
    }
    std::vector<uint8_t> barRow = row;
    const int32_t barX = b->Width > 16 ? (index * 8) % (b->Width - 16) : 0;
    for (int32_t x = barX; x < std::min(b->Width, barX + 16); ++x) barRow[3 * x + 2] = 235;
    for (int32_t y = 0; y < b->Height; ++y)
      std::memcpy(b->Row8(y), (y >= b->Height / 2 ? barRow : row).data(), row.size());
  }
  TShowScript* S;
  TRefPtr<TFakeRoot> Root;
};

class TFakeSource : public TKivSource {
 public:
  TKIVEffectManager* EffectManager() override { return nullptr; }
};

class TFakeProducer : public TSlideProducer {
 public:
  TFakeProducer(TShowScript* s, TTiming* t) : S(s), Timing(TRefPtr<TTiming>::Share(t)) {}
  void SetScreenSize(const TSize&, int32_t, int32_t, bool fill) override { S->LastFill = fill; }
  TRefObject* ProjectObject() override { return nullptr; }
  TShowScript* S;
  TRefPtr<TTiming> Timing;
};

class TFakeCache : public TSlideCache {
 public:
  void Prepare(double t) override {
    Start = t - 1000;
    End = t + 1000;
  }
  double SpanStart() const override { return Start; }
  double SpanEnd() const override { return End; }
  int32_t EntryCount() const override { return 0; }
  TSlideEntry* const* Entries() const override { return nullptr; }
  double Start = 1, End = 0;
};

class TFakeServices : public TShowServices {
 public:
  explicit TFakeServices(TShowScript* s) : S(s) {}
  T3DWrapper* CreateDeviceWrapper() override {
    LastWrapper = new TFakeWrapper(S);
    return LastWrapper;
  }
  TVideoFrameFactorySeam* CreateFrameFactory(T3DWrapper*, int32_t) override { return new TVideoFrameFactorySeam(); }
  TKivSource* CreateShowSource(TFileAccessor*, TIniFile*, bool) override { return new TFakeSource(); }
  // The transform makes its wrapper, then (in its set-up, on the same
  // thread) the producer over its clock: that wrapper draws by that clock.
  TSlideProducer* CreateSlideProducer(TKivSource*, TTiming* timing, TVideoFrameFactorySeam*) override {
    if (LastWrapper) LastWrapper->Root->Timing = TRefPtr<TTiming>::Share(timing);
    return new TFakeProducer(S, timing);
  }
  TSlideCache* CreateSlideCache(TSlideProducer*, bool, int32_t) override { return new TFakeCache(); }
  TThirdSlide* CreateProjectOverlay(TFileAccessor*, TIniFile*, TRootItem*, TRefObject*) override {
    return new TThirdSlide();
  }
  TShowScript* S;
  TFakeWrapper* LastWrapper = nullptr;  // not owned
};

// The tracks of [Music]: "FileName", "Start", "Length" (ms); the project's
// length from [Times].
class TFakeAudioParser : public TKivAudioParser {
 public:
  bool Load(TIniFile* project, TKIVEffectManager*) override {
    const String name = TIniFile::ReadString(project, u"Music", u"FileName", String());
    if (!name.empty())
      Tracks.push_back(TKivAudioTrack{name, TIniFile::ReadFloat(project, u"Music", u"Start", 0),
                                      TIniFile::ReadFloat(project, u"Music", u"Length", 0)});
    const int32_t slides = TIniFile::ReadInteger(project, u"Times", u"opt_slidescount", 0);
    Length = TIniFile::ReadInteger(project, u"Times", u"opt_synchpos" + IntToStr(slides), 0);
    return true;
  }
  int32_t TrackCount() const override { return static_cast<int32_t>(Tracks.size()); }
  TKivAudioTrack Track(int32_t i) const override { return Tracks[static_cast<size_t>(i)]; }
  int32_t ProjectLengthMs() const override { return Length; }
  std::vector<TKivAudioTrack> Tracks;
  int32_t Length = 0;
};

// Installs the doubles for the length of a scope.
class TShowDoubles {
 public:
  TShowDoubles() : Services(&Script) {
    InitAudioSourceUnits();
    OldServices = SetShowServices(&Services);
    OpenProjectFileHook = [](const String& fileName, const String&, const String&, bool& refused) -> TIniFile* {
      refused = false;
      TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
      if (!doc->LoadFromFile(fileName)) return nullptr;
      return doc.release();
    };
    CreateAudioParserHook = [] { return static_cast<TKivAudioParser*>(new TFakeAudioParser()); };
    ProjectQuestions().HasMusic = [](TIniFile* p) {
      return !TIniFile::ReadString(p, u"Music", u"FileName", String()).empty();
    };
  }
  ~TShowDoubles() {
    SetShowServices(OldServices);
    OpenProjectFileHook = nullptr;
    CreateAudioParserHook = nullptr;
    ProjectQuestions().HasMusic = nullptr;
  }
  TShowScript Script;
  TFakeServices Services;
  TShowServices* OldServices = nullptr;
};

// A 16-bit stereo WAV of a 440 Hz tone.
inline void WriteToneWav(const std::string& path, int rate, double seconds) {
  const uint32_t frames = static_cast<uint32_t>(rate * seconds);
  std::string d;
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) d.push_back(static_cast<char>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { d.push_back(static_cast<char>(v)); d.push_back(static_cast<char>(v >> 8)); };
  d += "RIFF";
  u32(36 + frames * 4);
  d += "WAVEfmt ";
  u32(16); u16(1); u16(2); u32(static_cast<uint32_t>(rate)); u32(static_cast<uint32_t>(rate) * 4); u16(4); u16(16);
  d += "data";
  u32(frames * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * 440.0 * i / rate)));
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v));
  }
  testsupport::WriteFile(path, d);
}

// A project of one slide ending at endMs on a screen, optionally with one
// music item.
inline std::string WriteProject(const std::string& dir, int endMs, int screenW, int screenH,
                                const std::string& music = std::string(), double musicMs = 0,
                                const std::string& extraMain = std::string()) {
  std::string text = "[Main]\nopt_scr_width=" + std::to_string(screenW) + "\nopt_scr_height=" + std::to_string(screenH) +
                     "\nopt_repeat=loop\n" + extraMain + "[Times]\nopt_slidescount=1\nopt_synchpos1=" +
                     std::to_string(endMs) + "\n";
  if (!music.empty())
    text += "[Music]\nFileName=" + music + "\nStart=0\nLength=" + std::to_string(static_cast<int>(musicMs)) + "\n";
  const std::string path = dir + "/project.kiv";
  testsupport::WriteFile(path, text);
  return path;
}

// The mean luma of the top-left 8 x 8 block of every frame, decoded by the
// ffmpeg command.
inline std::vector<double> FrameCornerLumas(const std::string& path) {
  std::vector<double> out;
  const std::string cmd = "ffmpeg -v error -i '" + path + "' -vf crop=8:8:0:0 -pix_fmt yuv420p -f rawvideo - 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  // 64 luma bytes, then 16 + 16 of chroma.
  uint8_t block[96];
  while (std::fread(block, 1, 96, p) == 96) {
    double sum = 0;
    for (int i = 0; i < 64; ++i) sum += block[i];
    out.push_back(sum / 64);
  }
  pclose(p);
  return out;
}

}  // namespace exporttest
