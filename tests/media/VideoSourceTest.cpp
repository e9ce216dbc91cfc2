// Video parameters, frame-index arithmetic, the source factory chain and the
// cache of file parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/io/zqFileUtilsEx.h"
#include "core/text/tqUnicode.h"
#include "media/tqVideoSource.h"
#include "tests/support/TestSupport.h"

namespace {

// A source that numbers its frames and remembers what it was asked.
class TCountingSource : public TFrameSource {
 public:
  // The defaults give frames of 40 ms and a duration of 400 ms, which the index tests count on.
  explicit TCountingSource(double rate = 25, int32_t frames = 10) {
    Params.FrameRate = rate;
    Params.FrameCount = frames;
  }
  std::vector<int32_t> Decoded;
  bool FailOdd = false;
  // The index is noted before the result is decided, so a failed decode shows up in Decoded too.
  bool DecodeFrame(int32_t index) override {
    Decoded.push_back(index);
    return !(FailOdd && index % 2 == 1);
  }
  bool GetYUVImage(TYUVImage*) override { return false; }
  bool GetBitmap(TSysBitmap*) override { return false; }
};

// Marks when it is cleaned up.
class TMarker : public TRefObject {
 public:
  // The flag is borrowed and written during cleanup, so the bool must outlive the marker.
  explicit TMarker(bool* cleaned) : Cleaned(cleaned) {}
  bool* Cleaned;

 protected:
  void Cleanup() override {
    *Cleaned = true;
    TRefObject::Cleanup();
  }
};

// Factory hooks of the tests, restored afterwards.
int FactoryCalls = 0;
TStream* LastStream = nullptr;
// Makes 75 frames at 25 a second, or at 50 when hardware decoding is asked for, so the frame rate
// of the result tells whether the options arrived.
TFrameSource* CountingFactory(TStream* stream, bool ownsStream, const String&, const TVideoExtParams& ext) {
  ++FactoryCalls;
  LastStream = stream;
  TCountingSource* s = new TCountingSource(ext.UseHardware ? 50 : 25, 75);
  s->Params.Width = 320;
  s->Params.CodecClass = u"OTHER";
  // A handed-over stream is freed along with the source; otherwise it stays with the caller.
  if (ownsStream) s->GetOwnedObjects()->Add(stream);
  return s;
}
// The length test comes first because size() - 4 would wrap around for a shorter name and substr
// would throw. Such names are accepted.
bool RefuseTxt(const String& name) { return name.size() < 4 || name.substr(name.size() - 4) != u".txt"; }

// The factory hooks are globals shared by the whole test program, so each test saves them before
// changing them and puts them back even after a failed assertion. The call counter restarts at 0
// for each test.
class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SavedFactory = VideoSourceFactory;
    SavedSupported = VideoSourceSupported;
    FactoryCalls = 0;
  }
  void TearDown() override {
    VideoSourceFactory = SavedFactory;
    VideoSourceSupported = SavedSupported;
  }
  TVideoSourceFactoryFunc SavedFactory = nullptr;
  TVideoSourceSupportedFunc SavedSupported = nullptr;
};

}  // namespace

// A duration is frames * 1000 / rate: 3 frames at 30000/1001 last 100.1 ms. A rate that is zero,
// negative or NAN gives 0 instead of a division result.
TEST(VideoParams, Durations) {
  struct Case {
    double rate;
    int32_t frames;
    double ms;
    int64_t rounded;
  } cases[] = {
      {25, 50, 2000, 2000},
      {0, 50, 0, 0},
      {NAN, 50, 0, 0},
      {-25, 50, 0, 0},
      {30000.0 / 1001, 3, 100.1, 100},
      {3, 1, 333.3333333333333, 333},
      {8, 1, 125, 125},
      {16, 1, 62.5, 62},  // halves to even
      {16, 3, 187.5, 188},
  };
  for (const Case& c : cases) {
    TVideoParams p;
    p.FrameRate = c.rate;
    p.FrameCount = c.frames;
    EXPECT_NEAR(c.ms, p.DurationMs(), 1e-9) << c.rate;
    EXPECT_EQ(c.rounded, p.DurationMsRounded()) << c.rate;
  }
  EXPECT_EQ(1, DefaultVideoParams.RateNumerator);
  EXPECT_EQ(1, DefaultVideoParams.RateDenominator);
  EXPECT_EQ(0, DefaultVideoParams.Width);
  EXPECT_TRUE(DefaultVideoParams.CodecClass.empty());
  EXPECT_TRUE(DefaultVideoExtParams.FilterString.empty());
  EXPECT_FALSE(DefaultVideoExtParams.UseHardware);
}

// The fraction is (time - start) / (end - start) with both ends included, so 25 in 0..100 gives
// 0.25. Times outside the range, empty or reversed ranges and NAN all give 0.
TEST(VideoSource, RangeFraction) {
  TRefPtr<TCountingSource> s = MakeRef<TCountingSource>();
  struct Case {
    double start, end, time, fraction;
  } cases[] = {{0, 100, 100, 1}, {0, 100, 0, 0}, {0, 100, 101, 0}, {0, 100, 25, 0.25},
               {10, 10, 10, 0},  {50, 0, 20, 0}, {0, NAN, 5, 0},   {0, 100, NAN, 0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.fraction, s->GetRangeFraction(c.start, c.end, c.time));
  EXPECT_EQ(u"PF_BGRA8", s->GetPixelFormatName());
  EXPECT_FALSE(s->IsHardwareDecoded());
}

// At 25 frames a second the index is time / 40 rounded down: 399.9 gives 9. Time 400 gives 10, one
// past the last frame, so the result is not limited to the frame count.
TEST(FrameSource, IndexArithmetic) {
  TRefPtr<TCountingSource> s = MakeRef<TCountingSource>(25, 10);
  EXPECT_EQ(9, s->TimeToFrame(399.9));
  EXPECT_EQ(10, s->TimeToFrame(400));
  EXPECT_EQ(0, s->TimeToFrame(-39));
  EXPECT_EQ(0, s->TimeToFrame(NAN));
  bool last = false;
  EXPECT_DOUBLE_EQ(320, s->GetFrameTime(8, last));
  EXPECT_FALSE(last);
  // The frame whose end reaches the duration exactly is the last one.
  EXPECT_DOUBLE_EQ(360, s->GetFrameTime(9, last));
  EXPECT_TRUE(last);
  TFrameInfo info;
  // 130 / 40 is 3.25, so frame 3 is read, and the info carries that frame's own start and end, not
  // the time asked for.
  ASSERT_TRUE(s->ReadFrameAt(130, info));
  EXPECT_EQ(3, info.Index);
  EXPECT_DOUBLE_EQ(120, info.Time);
  EXPECT_DOUBLE_EQ(160, info.NextTime);
  EXPECT_FALSE(info.IsLast);
  ASSERT_TRUE(s->ReadNextFrame(info));
  EXPECT_EQ(4, info.Index);
  EXPECT_EQ((std::vector<int32_t>{3, 4}), s->Decoded);
}

TEST(FrameSource, WithoutARateEveryFrameIsTheLast) {
  TRefPtr<TCountingSource> s = MakeRef<TCountingSource>(0, 10);
  TFrameInfo info;
  ASSERT_TRUE(s->ReadFrame(5, info));
  EXPECT_EQ(5, info.Index);
  EXPECT_EQ(0, info.Time);
  EXPECT_EQ(0, info.NextTime);
  EXPECT_TRUE(info.IsLast);
  EXPECT_EQ(0, s->GetDurationMs());
  bool last = false;
  EXPECT_EQ(0, s->GetFrameTime(5, last));
  // ReadFrame reports the frame as last, but GetFrameTime does not write its out parameter without
  // a rate, so a caller has to initialize it.
  EXPECT_FALSE(last) << "left untouched";
}

TEST(FrameSource, AFailedReadStillMovesOn) {
  TRefPtr<TCountingSource> s = MakeRef<TCountingSource>(25, 10);
  s->FailOdd = true;
  TFrameInfo info;
  ASSERT_TRUE(s->ReadFrameAt(0, info));
  EXPECT_FALSE(s->ReadNextFrame(info));
  EXPECT_TRUE(s->ReadNextFrame(info));
  EXPECT_EQ(2, info.Index);
  // Frame 0 was read, frame 1 failed and frame 2 was read; CurrentIndex is the frame the next read
  // will take. Without the step after a failure, reading would stick at frame 1.
  EXPECT_EQ(3, s->CurrentIndex);
}

TEST(FrameSource, OwnedObjectsGoWithTheSource) {
  bool a = false, b = false;
  TCountingSource* s = new TCountingSource();
  s->GetOwnedObjects()->Add(new TMarker(&a));
  s->GetOwnedObjects()->Add(new TMarker(&b));
  EXPECT_EQ(s->GetOwnedObjects(), s->OwnedObjects.get());
  TRefObject::Free(s);
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
}

TEST_F(FactoryTest, WithoutAFactoryNothingIsMade) {
  VideoSourceFactory = nullptr;
  TRefPtr<TMemoryStream> stream = MakeRef<TMemoryStream>();
  EXPECT_EQ(nullptr, CreateVideoSource(stream.get(), false, u"a.mp4"));
  EXPECT_EQ(1, stream->RefCount()) << "the stream is left alone";
}

// Ownership passes with the call even when no source comes back, so the caller must not free the
// stream again. The name is checked before the factory is asked, hence no factory calls.
TEST_F(FactoryTest, ARefusedNameFreesAHandedOverStream) {
  VideoSourceFactory = CountingFactory;
  VideoSourceSupported = RefuseTxt;
  bool cleaned = false;
  class TTrackedStream : public TMemoryStream {
   public:
    bool* Cleaned = nullptr;

   protected:
    void Cleanup() override {
      *Cleaned = true;
      TMemoryStream::Cleanup();
    }
  };
  TTrackedStream* stream = new TTrackedStream();
  stream->Cleaned = &cleaned;
  EXPECT_EQ(nullptr, CreateVideoSource(stream, true, u"notes.txt"));
  EXPECT_TRUE(cleaned);
  EXPECT_EQ(0, FactoryCalls);
}

TEST_F(FactoryTest, TheFactorysSourceIsCached) {
  VideoSourceFactory = CountingFactory;
  const std::string path = testsupport::MakeTempDir("src") + "/made.mp4";
  testsupport::WriteFile(path, "x");
  const String name = Utf8ToUnicode(path);
  TVideoExtParams ext;
  ext.UseHardware = true;
  TFrameSource* s = CreateVideoSourceEx(new TMemoryStream(), true, name, ext);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(50, s->Params.FrameRate) << "the options reach the factory";
  // The source is gone before the lookup, so the parameters must come from the cache entry left by
  // its creation. The rate of 50 shows that the entry describes this hardware source, as a fresh
  // default one would have 25.
  TRefObject::Free(s);
  TVideoParams p;
  GetVideoFileParams(p, name);
  EXPECT_EQ(1, FactoryCalls) << "the cache answers";
  EXPECT_EQ(320, p.Width);
  EXPECT_EQ(50, p.FrameRate);
}

TEST_F(FactoryTest, FileParametersAreDecodedOncePerFileVersion) {
  VideoSourceFactory = CountingFactory;
  const std::string path = testsupport::MakeTempDir("params") + "/clip.mp4";
  testsupport::WriteFile(path, "not really a clip");
  const String name = Utf8ToUnicode(path);
  TVideoParams p;
  GetVideoFileParams(p, name);
  EXPECT_EQ(1, FactoryCalls);
  EXPECT_EQ(320, p.Width);
  // 75 frames at 25 a second; the file's text is never parsed, since the counting factory ignores
  // the stream's content.
  EXPECT_EQ(3000, p.DurationMs());
  GetVideoFileParams(p, name);
  EXPECT_EQ(1, FactoryCalls) << "unchanged file: from the cache";
  // A new write time makes a new entry.
  TFileParams file;
  ASSERT_TRUE(QueryFileParams(name, file));
  TSystemTime later = file.LastWrite;
  // A whole year is added so that the time surely differs; writing the file again at once could
  // leave the same time on a coarse file clock.
  later.Year = static_cast<uint16_t>(later.Year + 1);
  ASSERT_TRUE(SetFileTimes(name, file.Created, later, later));
  GetVideoFileParams(p, name);
  EXPECT_EQ(2, FactoryCalls);
  EXPECT_NE(VideoParamsCacheKey(name), std::string());
  TVideoParams cached;
  EXPECT_TRUE(FindVideoParamsInCache(VideoParamsCacheKey(name), cached));
}

TEST_F(FactoryTest, AMissingFileGivesTheDefaults) {
  VideoSourceFactory = CountingFactory;
  TVideoParams p;
  // A value left over from earlier use must be overwritten by the defaults, not kept.
  p.Width = 99;
  GetVideoFileParams(p, Utf8ToUnicode(testsupport::TempRoot() + "/no/such/file.mp4"));
  EXPECT_EQ(0, p.Width);
  EXPECT_EQ(1, p.RateNumerator);
  EXPECT_EQ(0, FactoryCalls);
}

// Adding under a key already present changes nothing. The cache is shared by the program, so the
// keys here are chosen not to meet those of other tests.
TEST(VideoParamsCache, FirstEntryOfAKeyStays) {
  TVideoParams a, b;
  a.Width = 1;
  b.Width = 2;
  AddVideoParamsToCache("cache-test-key", a);
  AddVideoParamsToCache("cache-test-key", b);
  TVideoParams out;
  ASSERT_TRUE(FindVideoParamsInCache("cache-test-key", out));
  EXPECT_EQ(1, out.Width);
  EXPECT_FALSE(FindVideoParamsInCache("cache-test-other", out));
  // The slot array grows past its first 16 slots.
  for (int i = 0; i < 40; ++i) {
    TVideoParams p;
    p.Width = i;
    AddVideoParamsToCache("grow-" + std::to_string(i), p);
  }
  // This entry is the 34th added by the loop, so it went in beyond the first 16 slots.
  ASSERT_TRUE(FindVideoParamsInCache("grow-33", out));
  EXPECT_EQ(33, out.Width);
}

TEST(FrameSource, TheLastFrameIsLastAtEveryRate) {
  // Frame times and the duration are sums of a rounded frame length: at 24
  // and the 1001-based rates the last frame's end falls an ulp short of the
  // duration for many frame counts.
  for (double rate : {24.0, 25.0, 30000.0 / 1001, 24000.0 / 1001, 60000.0 / 1001}) {
    // Rounding depends on the frame count as well as the rate, so a single count could pass by
    // luck.
    for (int32_t frames = 1; frames <= 400; ++frames) {
      TRefPtr<TCountingSource> s = MakeRef<TCountingSource>(rate, frames);
      bool last = false;
      s->GetFrameTime(frames - 1, last);
      EXPECT_TRUE(last) << rate << " fps, " << frames << " frames";
      // A single frame has no predecessor. For longer clips, last is still true from the call
      // above, so this also proves that false gets written, and that the tolerance for rounding
      // does not reach a whole frame back.
      if (frames > 1) {
        s->GetFrameTime(frames - 2, last);
        EXPECT_FALSE(last) << rate << " fps, " << frames << " frames";
      }
    }
  }
}
