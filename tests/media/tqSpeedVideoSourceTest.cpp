// Speed ramps: the point tables, both time mappings, the clip helper and the
// speed source over a stand-in frame source.
#include "media/tqSpeedVideoSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"

namespace {

TByteString B(const std::string& s) { return TByteString::FromUtf8(s); }

TSpeeds Ramp(const std::string& text) {
  TSpeeds s;
  s.Parse(B(text));
  s.ComputeOutputTimes();
  return s;
}

struct TMapCase {
  const char* speeds;
  double source;
  double output;
};

TEST(SpeedRamps, MapsBothWays) {
  const TMapCase cases[] = {
      // Normal speed throughout.
      {"0,1,1000,1", 0, 0},
      {"0,1,1000,1", 500, 500},
      {"0,1,1000,1", 3000, 3000},
      // Double speed: 2000 ms of source end at 1000 ms of output.
      {"0,2,1000,2", 1000, 500},
      {"0,2,1000,2", 2000, 1000},
      // From speed 1 to speed 3 over 2000 ms of source.
      {"0,1,2000,3", 2000, 1000},
      {"0,1,2000,3", 4000, 1000 + 2000.0 / 3},
      // A freeze of 2000 ms at source 1000, then speed rising to 1.
      {"1000,0,3000,0,5000,1", 500, 500},
      {"1000,0,3000,0,5000,1", 3000, 7000},
      {"1000,0,3000,0,5000,1", 4000, 8000},
      // One point: a constant speed.
      {"0,4", 400, 100},
      {"0,0", 400, 400},
      // No points: times pass through.
      {"", 1234, 1234},
  };
  for (const TMapCase& c : cases) {
    const TSpeeds s = Ramp(c.speeds);
    EXPECT_NEAR(c.output, SpeedSourceToOutput(c.source, s.Points), 1e-6) << c.speeds << " @" << c.source;
    EXPECT_NEAR(c.source, SpeedOutputToSource(c.output, s.Points), 1e-6) << c.speeds << " @" << c.output;
  }
}

TEST(SpeedRamps, TheFreezeHoldsTheSourceTime) {
  const TSpeeds s = Ramp("1000,0,3000,0,5000,1");
  ASSERT_EQ(3, s.Count());
  EXPECT_DOUBLE_EQ(1000, s.Points[1].SourceTime);
  EXPECT_DOUBLE_EQ(3000, s.Points[2].SourceTime);  // 5000 less the 2000 held
  EXPECT_DOUBLE_EQ(1000, s.Points[0].OutputTime);
  EXPECT_DOUBLE_EQ(3000, s.Points[1].OutputTime);
  EXPECT_DOUBLE_EQ(7000, s.Points[2].OutputTime);
  for (double t : {1000.0, 1500.0, 2999.0}) EXPECT_DOUBLE_EQ(1000, SpeedOutputToSource(t, s.Points)) << t;
  // Between the freeze and the last point the speed rises linearly from 0.
  EXPECT_NEAR(1500, SpeedOutputToSource(5000, s.Points), 1e-9);
}

TEST(SpeedRamps, ParsingKeepsBadListsAndReportsChanges) {
  TSpeeds s;
  EXPECT_TRUE(s.Parse(B("0,1,1000,2")));
  EXPECT_FALSE(s.Parse(B("0,1,1000,2")));
  EXPECT_FALSE(s.Parse(B("0,1,1000")));  // odd: unchanged
  ASSERT_EQ(2, s.Count());
  EXPECT_DOUBLE_EQ(2, s.Points[1].Speed);
  EXPECT_TRUE(s.Parse(B("5,1,1000,3")));
  EXPECT_TRUE(s.Parse(B("x,1,1000,3")));  // a non-number reads 0
  EXPECT_DOUBLE_EQ(0, s.Points[0].SourceTime);
  EXPECT_TRUE(s.Parse(B("")));
  EXPECT_EQ(0, s.Count());
}

// A clip object of the settings document.
TIniObject* NewClip(const std::vector<std::pair<std::string, std::string>>& values) {
  TIniObject* clip = new TIniObject();
  for (const auto& [k, v] : values) TIniList::WriteString(clip, Utf8ToUnicode(k), Utf8ToUnicode(v));
  return clip;
}

TEST(SpeedHelper, LoadsTheClipAndReparsesOnlyOnChange) {
  TIniObject* clip = NewClip({{"UseSpeeds", "1"}, {"Speeds", "1000,0,3000,0,5000,1"}, {"StartVideoTime", "1000"},
                              {"Duration", "4000"}, {"StartKIVTime", "250"}});
  TRefPtr<TSpeedHelper> helper = MakeRef<TSpeedHelper>(clip);
  ASSERT_EQ(3, helper->Points.Count());
  EXPECT_DOUBLE_EQ(1000, helper->GetOutputStart());
  EXPECT_DOUBLE_EQ(9000 - 1000, helper->GetOutputDuration());
  EXPECT_DOUBLE_EQ(1, helper->GetRate());
  EXPECT_DOUBLE_EQ(250, helper->GetKivStart());

  EXPECT_FALSE(helper->Load(clip));
  TIniList::WriteString(clip, u"Speeds", u"0,1,1000");  // odd: points kept
  EXPECT_TRUE(helper->Load(clip));
  EXPECT_EQ(3, helper->Points.Count());
  TIniList::WriteString(clip, u"Speeds", u"0,2,1000,2");
  EXPECT_TRUE(helper->Load(clip));
  EXPECT_DOUBLE_EQ(500, helper->GetOutputStart());
  TIniList::WriteString(clip, u"UseSpeeds", u"0");
  EXPECT_TRUE(helper->Load(clip));
  EXPECT_EQ(0, helper->Points.Count());
  TRefObject::Free(clip);
}

TEST(SpeedHelper, ConstantMultiplierWithoutARamp) {
  struct Case {
    const char* multiplier;
    double start, duration, rate;
  };
  const Case cases[] = {{"2", 500, 1500, 2}, {"0", 1000, 3000, 0}, {"0.5", 2000, 6000, 0.5}};
  for (const Case& c : cases) {
    TIniObject* clip = NewClip({{"StartVideoTime", "1000"}, {"Duration", "3000"}, {"FPSMultiplier", c.multiplier},
                                {"Speeds", "0,2,1000,2"}});
    TRefPtr<TSpeedHelper> helper = MakeRef<TSpeedHelper>(clip);
    EXPECT_DOUBLE_EQ(c.start, helper->GetOutputStart()) << c.multiplier;
    EXPECT_DOUBLE_EQ(c.duration, helper->GetOutputDuration()) << c.multiplier;
    EXPECT_DOUBLE_EQ(c.rate, helper->GetRate()) << c.multiplier;
    TRefObject::Free(clip);
  }
  // With "UseSpeeds" but an empty list, times pass through.
  TIniObject* clip = NewClip({{"UseSpeeds", "1"}, {"StartVideoTime", "700"}, {"Duration", "300"}});
  TRefPtr<TSpeedHelper> helper = MakeRef<TSpeedHelper>(clip);
  EXPECT_DOUBLE_EQ(700, helper->GetOutputStart());
  EXPECT_DOUBLE_EQ(300, helper->GetOutputDuration());
  EXPECT_DOUBLE_EQ(1234, helper->OutputToSource(1234));
  TRefObject::Free(clip);
}

// Frames by index at a fixed rate; remembers what it was asked.
class TCountingFrames : public TFrameSource {
 public:
  TCountingFrames(int32_t frames, double rate) {
    Params.FrameCount = frames;
    Params.FrameRate = rate;
    Params.Width = 8;
    Params.Height = 8;
  }
  std::vector<int32_t> Decoded;
  bool DecodeFrame(int32_t index) override {
    Decoded.push_back(index);
    return true;
  }
  bool GetYUVImage(TYUVImage*) override { return true; }
  bool GetBitmap(TSysBitmap*) override { return true; }
};

TEST(SpeedVideoSource, PresentsTheInnerSourceOnTheOutputTimeLine) {
  TCountingFrames* inner = new TCountingFrames(250, 25);  // 10 s
  TRefPtr<TSpeedVideoSource> speed = MakeRef<TSpeedVideoSource>(inner);
  TFrameInfo info;
  EXPECT_FALSE(speed->ReadFrameAt(0, info));  // no ramp yet
  TIniObject* clip = NewClip({{"UseSpeeds", "1"}, {"Speeds", "0,0.5,10000,0.5"}});
  EXPECT_TRUE(speed->LoadSpeeds(clip));
  // Twice as long: same frame count, half the rate.
  EXPECT_EQ(250, speed->Params.FrameCount);
  EXPECT_DOUBLE_EQ(12.5, speed->Params.FrameRate);
  EXPECT_NEAR(20000, speed->GetDurationMs(), 1e-6);
  EXPECT_FALSE(speed->LoadSpeeds(clip));

  ASSERT_TRUE(speed->ReadFrameAt(2000, info));  // output 2000 is source 1000
  EXPECT_EQ(25, inner->Decoded.back());
  EXPECT_NEAR(2000, info.Time, 1e-6);
  EXPECT_NEAR(2080, info.NextTime, 1e-6);
  ASSERT_TRUE(speed->ReadNextFrame(info));
  EXPECT_EQ(26, inner->Decoded.back());
  EXPECT_NEAR(2080, info.Time, 1e-6);
  // By index the inner frame of the same index.
  ASSERT_TRUE(speed->DecodeFrame(7));
  EXPECT_EQ(7, inner->Decoded.back());
  EXPECT_DOUBLE_EQ(0.5, speed->GetRangeFraction(0, 4000, 2000));
  EXPECT_DOUBLE_EQ(0, speed->GetRangeFraction(0, 4000, 5000));
  EXPECT_EQ(u"PF_BGRA8", speed->GetPixelFormatName());
  EXPECT_FALSE(speed->IsHardwareDecoded());
  TRefObject::Free(clip);
}

}  // namespace
