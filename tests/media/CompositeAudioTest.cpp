// The composite audio description (stored, read back, joined) and the mixer
// that plays one, with its fades, envelopes, reversed items and clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/text/tqByteString.h"
#include "documents/ini/tqIni.h"
#include "media/MediaUnits.h"
#include "media/tqCompositeAudio.h"
#include "media/tqCompositeAudioSource.h"
#include "tests/media/AudioTestSupport.h"
#include "tests/support/MediaFixtures.h"

using namespace audiotest;

namespace {

const TAudioFormat kMix44 = MakeMixFormat(44100);
// At this rate 10 ms are 441 frames, the length of the mixer's automatic fades in the tests below.
constexpr int kRate = 44100;

// A description text made from a document written here.
String TextOf(TIniFile* doc) {
  // Writes the document as one line and puts the GUID in front. Tests can so build descriptions
  // with contents that TCompositeParams would not produce itself.
  TByteString line;
  EXPECT_TRUE(TIniList::SaveToValueText(doc, line));
  return CompositeTextGUID + line.ToStr();
}

// Points as pairs of time in milliseconds and volume per mille, which can be compared in one step.
std::vector<std::pair<int32_t, int32_t>> PointsOf(const TVolumeParams* v) {
  std::vector<std::pair<int32_t, int32_t>> p;
  for (int32_t i = 0; i < v->GetCount(); ++i) p.emplace_back(v->GetPoint(i)->Time, v->GetPoint(i)->Volume);
  return p;
}

// The mixer of a description, as the player builds it: every item added with
// its reverse filter and its envelopes (volumes per mille become factors).
TRefPtr<TCompositeAudioSource> MixerOf(const TCompositeParams& params, double positionMs) {
  TRefPtr<TCompositeAudioSource> mixer = MakeRef<TCompositeAudioSource>(params.Duration, positionMs, kRate);
  for (int32_t i = 0; i < params.GetCount(); ++i) {
    const TCompositeItem* it = params.GetItem(i);
    TSourceItem* item = mixer->AddItem(it->FileName, it->TimeLine, it->BeginTime, it->Duration);
    // AddItem returns null for an item that is already over at the mixer's position; there is then
    // nothing to attach filters or envelopes to.
    if (!item) continue;
    if (it->Reverse) item->AddFilter(ReverseFilterKind, String());
    for (int32_t e = 0; e < it->Volumes->GetCount(); ++e) {
      std::vector<TFloatPoint> points;
      it->Volumes->GetItem(e)->GetPoints(points, 1000);
      // The second argument is the index of the last point, not the number of points: two points
      // give 1. An empty list would give -1, so it is skipped.
      if (!points.empty()) item->AddVolumeList(points.data(), static_cast<int32_t>(points.size()) - 1, 2147483647);
    }
  }
  return mixer;
}

// Holds a sum or product within 16 bits at the limits instead of letting it wrap round.
int16_t Clip(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }
// A factor as a whole number with 16 fractional bits: 1.0 becomes 65536 and 0.5 becomes 32768.
int64_t Gain(double factor) { return static_cast<int64_t>(std::nearbyint(factor * 65536.0)); }
// The division drops the fraction towards zero: -3 at factor 0.5 gives -98304 / 65536 = -1, where
// a right shift would give -2. The reference has to match the mixer to the last bit, so this
// rounding matters.
int16_t Scale(int16_t s, double factor) { return Clip(Gain(factor) * s / 65536); }

// The factor of a piecewise linear envelope (points in frames) at a frame.
double EnvelopeAt(const std::vector<std::pair<int64_t, double>>& points, int64_t frame) {
  if (frame < points.front().first) return points.front().second;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const auto& [a, fa] = points[i];
    const auto& [b, fb] = points[i + 1];
    // The range includes a and excludes b, so two points on the same frame form a step and never
    // lead to a division by zero.
    if (frame >= a && frame < b) return fa + (fb - fa) * static_cast<double>(frame - a) / static_cast<double>(b - a);
  }
  return points.back().second;
}

// The period is half a wave, counted in frames: with 50, frames 0 to 49 are positive and 50 to 99
// negative. All channels carry the same value.
std::vector<int16_t> Square(int frames, int channels, int period, int16_t level) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) s[static_cast<size_t>(f) * channels + c] = (f / period) % 2 ? -level : level;
  return s;
}

}  // namespace

// ---- the description ----

TEST(CompositeParamsTest, SavedTextReadsBackTheSame) {
  TRefPtr<TCompositeParams> p = MakeRef<TCompositeParams>();
  p->Duration = 12000;
  TCompositeItem* a = p->AddItem(u"/music/one \u00e9.mp3", 0);
  a->BeginTime = 250;
  a->Duration = 8000;
  TVolumeParams* v = a->NewVolumeParams();
  v->AddPoint(0, 0);
  v->AddPoint(500, 1000);
  v->AddPoint(8000, 1200);
  // A second envelope on the same item; the two must come back apart and in order, not merged into
  // one list of points.
  a->NewVolumeParams()->AddPoint(100, 700);
  TCompositeItem* b = p->AddItem(u"/music/two.wav", 4000);
  b->Duration = 3000;
  b->Reverse = true;
  p->NewMainVolumeParams()->AddPoint(0, 900);
  const String text = p->SaveToText();
  ASSERT_TRUE(IsCompositeText(text));
  EXPECT_EQ(String::npos, text.find_first_of(u"\r\n"));  // one line

  TRefPtr<TCompositeParams> q = MakeRef<TCompositeParams>();
  ASSERT_TRUE(q->LoadFromText(text));
  EXPECT_EQ(12000, q->Duration);
  ASSERT_EQ(2, q->GetCount());
  const TCompositeItem* qa = q->GetItem(0);
  EXPECT_EQ(u"/music/one \u00e9.mp3", qa->FileName);
  EXPECT_EQ(0, qa->TimeLine);
  EXPECT_EQ(250, qa->BeginTime);
  EXPECT_EQ(8000, qa->Duration);
  EXPECT_FALSE(qa->Reverse);
  ASSERT_EQ(2, qa->Volumes->GetCount());
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {500, 1000}, {8000, 1200}}),
            PointsOf(qa->Volumes->GetItem(0)));
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{100, 700}}), PointsOf(qa->Volumes->GetItem(1)));
  EXPECT_TRUE(q->GetItem(1)->Reverse);
  EXPECT_EQ(4000, q->GetItem(1)->TimeLine);
  ASSERT_NE(nullptr, q->MainVolume);
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, 900}}), PointsOf(q->MainVolume->GetItem(0)));
  // An unset Reverse is not written at all.
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  // The GUID is cut off to get at the document inside, so that the stored keys themselves can be
  // checked.
  ASSERT_TRUE(doc->LoadFromValueText(TByteString::FromStr(text.substr(CompositeTextGUID.size()))));
  EXPECT_EQ(nullptr, TIniList::FindValue(TIniFile::FindSection(doc.get(), u"0"), u"Reverse"));
  EXPECT_EQ(u"1", TIniFile::ReadString(doc.get(), u"1", u"Reverse", u""));
  // The second point of the first envelope of the first item has its own section, with its time,
  // 500, under key 0.
  EXPECT_EQ(u"500", TIniFile::ReadString(doc.get(), u"Vol_0_0_1", u"0", u""));
}

TEST(CompositeParamsTest, DescriptionsBackToBackAreJoined) {
  TRefPtr<TCompositeParams> first = MakeRef<TCompositeParams>();
  first->Duration = 10000;
  first->AddItem(u"a.wav", 0)->Duration = 10000;
  first->AddItem(u"b.wav", 2000)->Duration = 1000;
  TRefPtr<TCompositeParams> second = MakeRef<TCompositeParams>();
  second->Duration = 5000;
  TCompositeItem* c = second->AddItem(u"c.wav", 1500);
  c->Duration = 2000;
  c->NewVolumeParams()->AddPoint(0, 1000);
  second->NewMainVolumeParams()->AddPoint(300, 800);
  TRefPtr<TCompositeParams> joined = MakeRef<TCompositeParams>();
  // Two texts are simply put one after the other. The lengths add up, 10000 + 5000, and the second
  // description's items move by the first one's length: 1500 becomes 11500.
  ASSERT_TRUE(joined->LoadFromText(first->SaveToText() + second->SaveToText()));
  EXPECT_EQ(15000, joined->Duration);
  ASSERT_EQ(3, joined->GetCount());
  EXPECT_EQ(u"c.wav", joined->GetItem(2)->FileName);
  EXPECT_EQ(11500, joined->GetItem(2)->TimeLine);
  EXPECT_EQ(1, joined->GetItem(2)->Volumes->GetCount());
  // Items of the first description stay where they were.
  EXPECT_EQ(2000, joined->GetItem(1)->TimeLine);
  // The main volume keeps its own times.
  ASSERT_NE(nullptr, joined->MainVolume);
  EXPECT_EQ(300, joined->MainVolume->GetItem(0)->GetPoint(0)->Time);
}

// A description may stand in an item's FileName (the player opens it as a
// mixer): stored and read back it stays one item, two levels deep, also when
// another description follows back to back.
TEST(CompositeParamsTest, NestedDescriptionsReadBackInTheirItems) {
  // Makes a description of one item whose track ends where the item does, so inner is 100 + 2000 =
  // 2100 long, the duration outer gives it below.
  auto single = [](const String& fileName, int32_t timeLine, int32_t duration) {
    TRefPtr<TCompositeParams> p = MakeRef<TCompositeParams>();
    p->Duration = timeLine + duration;
    p->AddItem(fileName, timeLine)->Duration = duration;
    return p->SaveToText();
  };
  const String innermost = single(u"tone.wav", 0, 2000);
  const String inner = single(innermost, 100, 2000);
  TRefPtr<TCompositeParams> outer = MakeRef<TCompositeParams>();
  outer->Duration = 4000;
  outer->AddItem(inner, 500)->Duration = 2100;
  outer->AddItem(u"b.wav", 3000)->Duration = 1000;

  TRefPtr<TCompositeParams> back = MakeRef<TCompositeParams>();
  ASSERT_TRUE(back->LoadFromText(outer->SaveToText()));
  EXPECT_EQ(4000, back->Duration);
  ASSERT_EQ(2, back->GetCount());
  // The nested text has the GUID in it too. Cutting the outer text at each GUID would tear this
  // item apart.
  EXPECT_EQ(inner, back->GetItem(0)->FileName);
  EXPECT_EQ(500, back->GetItem(0)->TimeLine);
  EXPECT_EQ(u"b.wav", back->GetItem(1)->FileName);
  TRefPtr<TCompositeParams> nested = MakeRef<TCompositeParams>();
  ASSERT_TRUE(nested->LoadFromText(back->GetItem(0)->FileName));
  ASSERT_EQ(1, nested->GetCount());
  EXPECT_EQ(innermost, nested->GetItem(0)->FileName);

  // back still holds two items from the load above. Three afterwards, not five, shows that loading
  // replaces the contents; joining happens within one text.
  ASSERT_TRUE(back->LoadFromText(outer->SaveToText() + single(inner, 0, 2100)));
  EXPECT_EQ(4000 + 2100, back->Duration);
  ASSERT_EQ(3, back->GetCount());
  EXPECT_EQ(inner, back->GetItem(2)->FileName);
  // The added item starts at 0 in its own description and so lands at the first one's length,
  // 4000.
  EXPECT_EQ(4000, back->GetItem(2)->TimeLine);
}

TEST(CompositeParamsTest, DamagedTextsReadTolerantly) {
  // A FadeCount beyond 1,000,000 ends the item list at that item.
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TIniFile::WriteInteger(doc.get(), u"Main", u"Duration", 3000);
  for (int i = 0; i < 3; ++i) {
    TIniFile::WriteString(doc.get(), IntToStr(i), u"FileName", u"f" + IntToStr(i) + u".wav");
    // Only the middle item has a count beyond the limit. It is dropped along with the item after
    // it, which leaves one.
    TIniFile::WriteInteger(doc.get(), IntToStr(i), u"FadeCount", i == 1 ? 1000001 : 0);
  }
  TIniFile::WriteBool(doc.get(), u"0", u"Reverse", true);
  TRefPtr<TCompositeParams> p = MakeRef<TCompositeParams>();
  ASSERT_TRUE(p->LoadFromText(TextOf(doc.get())));
  ASSERT_EQ(1, p->GetCount());
  EXPECT_TRUE(p->GetItem(0)->Reverse);
  // A count at the limit with no points costs look-ups, not envelopes.
  TIniFile::WriteInteger(doc.get(), u"1", u"FadeCount", 1000000);
  // Exactly 1,000,000 is still accepted, so all three items are read again.
  ASSERT_TRUE(p->LoadFromText(TextOf(doc.get())));
  EXPECT_EQ(3, p->GetCount());
  EXPECT_EQ(0, p->GetItem(1)->Volumes->GetCount());

  const String garbage[] = {u"", u"no guid here", CompositeTextGUID, CompositeTextGUID + u"\\q\\"};
  for (const String& text : garbage) {
    // p still holds three items when the loop starts, so a count of 0 also shows that a failed
    // load clears what was there.
    EXPECT_FALSE(p->LoadFromText(text)) << UnicodeToUtf8(text);
    EXPECT_EQ(0, p->GetCount());
  }
  // Items without a track length: read, but no description.
  EXPECT_FALSE(p->LoadFromText(CompositeTextGUID + u"[0]\\nFileName=x"));
  // The load reported failure, yet the item is there: callers must go by the result and not by the
  // count.
  EXPECT_EQ(1, p->GetCount());
  EXPECT_FALSE(IsCompositeText(u"9213AB40"));
}

TEST(CompositeParamsTest, OlderVolumeTextsBecomeAnEnvelope) {
  TRefPtr<TCompositeItem> item = MakeRef<TCompositeItem>();
  item->Duration = 1500;
  // Old texts count time in frames and volume up to 65536, so 44100:32768 becomes 1000 ms and 500.
  // The point at 88200 lies at 2000 ms, beyond the item's 1500, so the envelope is cut there with
  // the value on the line between 500 and 0, which is 250.
  item->ParseVolumePoints(u"0:65536,44100:32768,88200:0,132300:65536", 0);
  ASSERT_EQ(1, item->Volumes->GetCount());
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, 1000}, {1000, 500}, {1500, 250}}),
            PointsOf(item->Volumes->GetItem(0)));

  TRefPtr<TCompositeItem> same = MakeRef<TCompositeItem>();
  same->Duration = 100000;
  // 4410 frames are 100 ms, less the 50 passed in gives 50. The next entry has the same time and
  // moves to 51. "junk" has no colon and is skipped; "x:y" reads as 0:0 and moves up to 52, and
  // the last entry to 53.
  same->ParseVolumePoints(u"4410:65536, 4410:0,junk,x:y,4410:32768", 50);
  // A number that does not parse counts as 0, and times still increase.
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{50, 1000}, {51, 0}, {52, 0}, {53, 500}}),
            PointsOf(same->Volumes->GetItem(0)));
}

TEST(CompositeParamsTest, DurationOfAFile) {
  THooksOff off;
  const String file = WriteTempFile("half.wav", MakeWav(8000, 1, 16, std::string(8000, '\0')));
  // 8000 bytes of 16-bit mono are 4000 frames, half a second at 8000 Hz.
  EXPECT_EQ(500, GetAudioFileDurationMs(file));
  EXPECT_EQ(0, GetAudioFileDurationMs(u"/nonexistent.wav"));
}

// ---- the mixer ----

class CompositeMixTest : public ::testing::TestWithParam<bool> {};

// Two generated WAV sine files: the first from 500 ms for 1,500 ms under an
// envelope (faded in because it starts inside its file, faded out because it
// is cut before the file's end), the second reversed from 1,000 ms on the
// track, over the first where both sound (and clipping there). The mix is
// compared, sample for sample, with the reference computed here.
TEST_P(CompositeMixTest, TwoItemsMixIntoTheReference) {
  // An optional, because the object has to live to the end of the test, not just to the end of the
  // else branch, and must not exist at all in the FFmpeg run.
  std::optional<THooksOff> off;
  if (GetParam()) {
    ASSERT_TRUE(mediafixtures::EnsureFFmpeg());
    InitAudioSourceUnits();
  } else {
    off.emplace();
  }
  const std::vector<int16_t> a = Sine(3 * kRate, 2, kRate, 440, 30000);
  const std::vector<int16_t> b = Sine(2 * kRate, 1, kRate, 1000, 30000);
  const String fileA = WriteTempFile("a.wav", MakeWav(kRate, 2, 16, SamplesBytes(a)));
  const String fileB = WriteTempFile("b.wav", MakeWav(kRate, 1, 16, SamplesBytes(b)));

  TRefPtr<TCompositeParams> params = MakeRef<TCompositeParams>();
  params->Duration = 2500;
  TCompositeItem* one = params->AddItem(fileA, 0);
  one->BeginTime = 500;
  one->Duration = 1500;
  TVolumeParams* env = one->NewVolumeParams();
  env->AddPoint(0, 1000);
  env->AddPoint(1000, 500);
  env->AddPoint(1500, 500);
  TCompositeItem* two = params->AddItem(fileB, 1000);
  two->BeginTime = 200;
  two->Duration = 1000;
  two->Reverse = true;
  TRefPtr<TCompositeParams> loaded = MakeRef<TCompositeParams>();
  // The mix is made from the text read back, so a value lost in storing shows up as wrong samples.
  ASSERT_TRUE(loaded->LoadFromText(params->SaveToText()));

  TRefPtr<TCompositeAudioSource> mixer = MixerOf(*loaded, 0);
  // 2500 ms are 110250 frames, each of 4 bytes: two channels of 16 bits.
  ASSERT_EQ(110250 * 4, mixer->Size);
  const std::vector<int16_t> mix = ReadAll(mixer.get(), mixer->Size, 10000);
  ASSERT_EQ(2u * 110250, mix.size());

  // The envelope's times in frames: 1000 ms are 44100 and 1500 ms are 66150.
  const std::vector<std::pair<int64_t, double>> userEnv = {{0, 1.0}, {44100, 0.5}, {66150, 0.5}};
  // The rise takes the first 441 frames, and the fall starts at 66150 - 441 = 65709.
  const std::vector<std::pair<int64_t, double>> fade1 = {{0, 0.0}, {441, 1.0}, {65709, 1.0}, {66150, 0.0}};
  // The two points at 44100 make a step right after the item's last frame. The loop stops at k =
  // 44099, so the reversed item plays at full volume to its end.
  const std::vector<std::pair<int64_t, double>> fade2 = {{0, 0.0}, {441, 1.0}, {44100, 1.0}, {44100, 0.0}};
  int clipped = 0;
  for (int64_t f = 0; f < 110250; ++f) {
    for (int c = 0; c < 2; ++c) {
      int16_t s1 = 0, s2 = 0;
      if (f < 66150) {
        // BeginTime of 500 ms skips 22050 frames of the file.
        s1 = a[static_cast<size_t>(2 * (22050 + f) + c)];
        // Each scaling drops a fraction, so the order counts: first the item's own envelope, then
        // the fade. Multiplying the factors first could differ by one from the mixer.
        s1 = Scale(Scale(s1, EnvelopeAt(userEnv, f)), EnvelopeAt(fade1, f));
      }
      if (f >= 44100 && f < 88200) {
        const int64_t k = f - 44100;
        // 200 ms are 8820 frames. The part's last frame, 8820 + 44099, is heard first and frame
        // 8820 last. The file is mono, so both channels get the same sample.
        s2 = Scale(b[static_cast<size_t>(8820 + 44099 - k)], EnvelopeAt(fade2, k));
      }
      const int64_t sum = static_cast<int64_t>(s1) + s2;
      // Adds one for each sample that went past the 16-bit range, so the test can show below that
      // clipping really took place.
      clipped += sum != Clip(sum);
      ASSERT_EQ(Clip(sum), mix[static_cast<size_t>(2 * f + c)]) << "frame " << f << " channel " << c;
    }
  }
  EXPECT_GT(clipped, 1000);
  // Past the track's end the mixer goes on with silence; consumers stop at Size.
  std::vector<uint8_t> more(4096, 0xAA);
  EXPECT_EQ(4096, mixer->Read(more.data(), 4095, 4096));
  EXPECT_EQ(std::vector<uint8_t>(4096, 0), more);
}

// The same test runs twice; false keeps the hooks off, and true sets up the FFmpeg units.
INSTANTIATE_TEST_SUITE_P(BuiltInAndFFmpegReaders, CompositeMixTest, ::testing::Values(false, true));

TEST(CompositeSourceTest, AnItemLaterOnTheTimeLineIsPrecededBySilence) {
  THooksOff off;
  const std::vector<int16_t> a = Sine(kRate, 2, kRate, 300, 20000);
  const String file = WriteTempFile("one.wav", MakeWav(kRate, 2, 16, SamplesBytes(a)));
  TRefPtr<TCompositeAudioSource> mixer = MakeRef<TCompositeAudioSource>(2000, 0, kRate);
  TSourceItem* item = mixer->AddItem(file, 1000, 0, 1000);
  ASSERT_NE(nullptr, item);
  // 1000 ms on the track, in bytes of the mix: 44100 frames of 4 bytes.
  EXPECT_EQ(44100 * 4, item->StartBytes);
  const std::vector<int16_t> mix = ReadAll(mixer.get(), mixer->Size, 65536);
  ASSERT_EQ(2u * 88200, mix.size());
  EXPECT_TRUE(std::all_of(mix.begin(), mix.begin() + 2 * 44100, [](int16_t s) { return s == 0; }));
  // BeginTime 0 and the whole file: no fade at either end.
  EXPECT_TRUE(std::equal(a.begin(), a.end(), mix.begin() + 2 * 44100));
  // An automatic fade is kept as a volume list as well, so a count of 0 confirms that none was
  // added.
  EXPECT_EQ(0, item->VolumeListCount);
}

TEST(CompositeSourceTest, FullScaleItemsInPhaseClip) {
  THooksOff off;
  const String file = WriteTempFile("square.wav", MakeWav(kRate, 2, 16, SamplesBytes(Square(kRate, 2, 50, 30000))));
  TRefPtr<TCompositeAudioSource> mixer = MakeRef<TCompositeAudioSource>(1000, 0, kRate);
  mixer->AddItem(file, 0, 0, 1000);
  mixer->AddItem(file, 0, 0, 1000);
  const std::vector<int16_t> mix = ReadAll(mixer.get(), mixer->Size);
  ASSERT_EQ(2u * 44100, mix.size());
  // 30000 + 30000 = 60000 is held at 32767. Wrapping round would give a negative sample instead.
  EXPECT_EQ(32767, mix[0]);
  // Frame 50, left channel, the start of the first negative half wave: -60000 is held at -32768.
  EXPECT_EQ(-32768, mix[2 * 50]);
  EXPECT_EQ(32767, *std::max_element(mix.begin(), mix.end()));
  EXPECT_EQ(-32768, *std::min_element(mix.begin(), mix.end()));
}

TEST(CompositeSourceTest, ItemsWhoseTimeHasPassed) {
  THooksOff off;
  const std::vector<int16_t> a = Sine(3 * kRate, 2, kRate, 300, 20000);
  const String file = WriteTempFile("three.wav", MakeWav(kRate, 2, 16, SamplesBytes(a)));
  // The mixer starts at 1,000 ms.
  TRefPtr<TCompositeAudioSource> mixer = MakeRef<TCompositeAudioSource>(2500, 1000, kRate);
  // The item ends at 1000 ms, exactly where the mixer starts. An end equal to the position already
  // counts as passed.
  EXPECT_EQ(nullptr, mixer->AddItem(file, 0, 0, 1000));  // over before the start
  TSourceItem* item = mixer->AddItem(file, 500, 0, 2000);
  ASSERT_NE(nullptr, item);
  // Size covers the whole track and Position is where the mixer started, so 1500 ms, or 66150
  // frames, are left to read.
  const std::vector<int16_t> mix = ReadAll(mixer.get(), mixer->Size - mixer->Position);
  ASSERT_EQ(2u * 66150, mix.size());
  // It starts at once, 500 ms into its file, rising from silence in 10 ms.
  for (int64_t k = 0; k < 66150; ++k) {
    const double fadeIn = k < 441 ? k / 441.0 : 1.0;
    // The item stops at 2000 ms of a file of 3000, so it is faded out over its last 441 frames.
    // The two fades do not overlap, so the smaller factor is the one in force.
    const double fadeOut = k >= 65709 ? 1.0 - (k - 65709) / 441.0 : 1.0;
    for (int c = 0; c < 2; ++c)
      ASSERT_EQ(Scale(a[static_cast<size_t>(2 * (22050 + k) + c)], std::min(fadeIn, fadeOut)),
                mix[static_cast<size_t>(2 * k + c)])
          << k;
  }
  // Once the mix has passed an item's end, adding it is refused.
  EXPECT_EQ(nullptr, mixer->AddItem(file, 1000, 0, 1000));
}

TEST(CompositeSourceTest, ItemsJoiningWhilePlayingStartAtOnce) {
  THooksOff off;
  const String file =
      WriteTempFile("join.wav", MakeWav(kRate, 2, 16, SamplesBytes(Sine(3 * kRate, 2, kRate, 300, 9000))));
  TRefPtr<TCompositeAudioSource> mixer = MakeRef<TCompositeAudioSource>(3000, 0, kRate);
  mixer->AddItem(file, 0, 0, 3000);
  mixer->AddItem(file, 200, 0, 2000);
  std::vector<uint8_t> block(static_cast<size_t>(mixer->BlockBytes));
  ASSERT_EQ(mixer->BlockBytes, mixer->Read(block.data(), mixer->BlockBytes - 1, mixer->BlockBytes));
  // NextItem is the index of the first item not yet started. The item at 200 ms has started too,
  // after a single block.
  EXPECT_EQ(2, mixer->NextItem);
  // Its start lies before an item already playing: it is active at once.
  TSourceItem* late = mixer->AddItem(file, 100, 0, 2000);
  ASSERT_NE(nullptr, late);
  // The items are kept in order of their start, so the new one at 100 ms goes between those at 0
  // and 200. NextItem has to move along with it, or the item at 200 would be started a second
  // time.
  EXPECT_EQ(3, mixer->NextItem);
  // An item that becomes active is put at the head of the list.
  EXPECT_EQ(late, mixer->ActiveItems);
  EXPECT_EQ(late, mixer->ItemArray[1].get());
  ASSERT_EQ(mixer->BlockBytes, mixer->Read(block.data(), mixer->BlockBytes - 1, mixer->BlockBytes));
  // Looked at after another Read, by which time the item's source has been opened.
  EXPECT_NE(nullptr, late->Source);
  EXPECT_EQ(1, late->VolumeListCount);  // joined late: faded in
}

TEST(CompositeSourceTest, AnEnvelopeFromFullToSilenceHalvesAtItsMiddle) {
  THooksOff off;
  const String file =
      WriteTempFile("dc.wav", MakeWav(kRate, 2, 16, SamplesBytes(std::vector<int16_t>(2 * 2 * kRate, 20000))));
  TRefPtr<TCompositeAudioSource> mixer = MakeRef<TCompositeAudioSource>(2000, 0, kRate);
  // The item plays the whole file from its beginning, so no automatic fade mixes with the envelope
  // under test.
  TSourceItem* item = mixer->AddItem(file, 0, 0, 2000);
  const TFloatPoint points[] = {{0, 1.0f}, {1000, 0.0f}};
  item->AddVolumeList(points, 1, 2);
  const std::vector<int16_t> mix = ReadAll(mixer.get(), mixer->Size);
  ASSERT_EQ(2u * 88200, mix.size());
  EXPECT_EQ(20000, mix[0]);
  // Frame 22050 is at 500 ms, halfway between the points: a factor of 0.5 makes 10000 out of
  // 20000.
  EXPECT_EQ(10000, mix[2 * 22050]);
  EXPECT_EQ(10000, mix[2 * 22050 + 1]);
  EXPECT_EQ(0, mix[2 * 44100]);
  EXPECT_EQ(0, mix[2 * 88199]);  // after the last point its factor holds
}

TEST(CompositeSourceTest, AReversedItemReadsOnlyItsOwnPart) {
  // A ten-second source; the item plays the 2,000 ms after 3,000 ms backwards.
  std::vector<int16_t> samples(2 * 10 * kRate);
  // The left sample is the frame number modulo 30000 and the right one is 7 less, so swapped
  // channels or a shift by one frame show up. The values stay between -7 and 29999 and fit 16
  // bits.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i / 2) % 30000 - (i % 2) * 7);
  // The source writes to this counter through a pointer, so it is declared before the mixer and
  // outlives it.
  int64_t bytesRead = 0;
  int opened = 0;
  TRefPtr<TCompositeAudioSource> mixer = MakeRef<TCompositeAudioSource>(2000, 0, kRate);
  // Takes the place of opening a file. The mixer passes the item's name and the position in
  // milliseconds to start from, and keeps the source it gets back.
  mixer->OpenHook = [&](const String& name, double ms) -> TAudioSource* {
    EXPECT_EQ(u"ten seconds", name);
    EXPECT_EQ(3000.0, ms);
    ++opened;
    auto* s = new TMemAudioSource(kMix44, samples, ms);
    s->ReadCounter = &bytesRead;
    return s;
  };
  TSourceItem* item = mixer->AddItem(u"ten seconds", 0, 3000, 2000);
  item->AddFilter(ReverseFilterKind, String());
  const std::vector<int16_t> mix = ReadAll(mixer.get(), mixer->Size, 30000);
  ASSERT_EQ(2u * 88200, mix.size());
  EXPECT_EQ(1, opened);
  // 2000 ms are 88200 frames of 4 bytes. The reversing source has to read its part forwards before
  // it can play it backwards, and must stop at the item's end.
  EXPECT_EQ(88200 * 4, bytesRead);  // not the seven seconds to the end of the file
  ASSERT_NE(nullptr, dynamic_cast<TReverseAudioSource*>(item->Source.get()));
  // Backwards, frame by frame (pairs intact), faded in because BeginTime > 0.
  for (int64_t k = 0; k < 88200; ++k) {
    // The part begins at frame 132300, which is 3000 ms. The first frame heard is its last,
    // 220499, and the last one heard is 132300.
    const int64_t f = 132300 + 88199 - k;
    const double fade = k < 441 ? k / 441.0 : 1.0;
    for (int c = 0; c < 2; ++c)
      ASSERT_EQ(Scale(samples[static_cast<size_t>(2 * f + c)], fade), mix[static_cast<size_t>(2 * k + c)]) << k;
  }
}

TEST(CompositeSourceTest, ReversingIsSwitchedOffProgramWide) {
  std::vector<int16_t> samples(2 * kRate);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i % 20000);
  TRefPtr<TCompositeAudioSource> mixer = MakeRef<TCompositeAudioSource>(500, 0, kRate);
  mixer->OpenHook = [&](const String&, double ms) -> TAudioSource* { return new TMemAudioSource(kMix44, samples, ms); };
  TSourceItem* item = mixer->AddItem(u"x", 0, 0, 500);
  item->AddFilter(ReverseFilterKind, String());
  // Switched off after the filter was added and before anything is read, and the mix still plays
  // forwards: the flag counts later than AddFilter. It is global, so it is set back right after
  // the read.
  ReverseAudioEnabled = false;
  const std::vector<int16_t> mix = ReadAll(mixer.get(), mixer->Size);
  ReverseAudioEnabled = true;
  ASSERT_EQ(2u * 22050, mix.size());
  // Forwards (up to the fade-out of an item cut before its file's end).
  EXPECT_TRUE(std::equal(mix.begin(), mix.begin() + 2 * 21609, samples.begin()));
}

TEST(CompositeSourceTest, AShortSourceIsPaddedAndAMissingFileIsSilent) {
  THooksOff off;
  TRefPtr<TCompositeAudioSource> mixer = MakeRef<TCompositeAudioSource>(1000, 0, kRate);
  // The hook is not yet set here. That does no harm, because the file is opened later, while
  // reading, and the hook passes other names on to the usual opener.
  TSourceItem* missing = mixer->AddItem(u"/nonexistent/gone.wav", 0, 0, 1000);
  // A reversed item longer than what its source holds: silence first, then
  // the source backwards.
  const std::vector<int16_t> samples(2 * 4410, 1234);
  mixer->OpenHook = [&](const String& name, double ms) -> TAudioSource* {
    if (name != u"short") return OpenAudioSourceFile(name, ms);
    return new TMemAudioSource(kMix44, samples, ms);
  };
  TSourceItem* item = mixer->AddItem(u"short", 0, 0, 1000);
  item->AddFilter(ReverseFilterKind, String());
  const std::vector<int16_t> mix = ReadAll(mixer.get(), mixer->Size);
  ASSERT_EQ(2u * 44100, mix.size());
  // An item whose file cannot be opened is marked finished and the mix goes on without it.
  EXPECT_TRUE(missing->Finished);
  EXPECT_EQ(nullptr, missing->Source);
  // Reversing puts the missing 900 ms in front. The constant samples fill the last 100 ms up to
  // the final frame, with no fade.
  EXPECT_TRUE(std::all_of(mix.begin(), mix.end() - 2 * 4410, [](int16_t s) { return s == 0; }));
  EXPECT_TRUE(std::all_of(mix.end() - 2 * 4410, mix.end(), [](int16_t s) { return s == 1234; }));
}

TEST(CompositeSourceTest, FramesReverseWhole) {
  uint8_t stereo[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The arguments are the data, its length in bytes and the size of a frame. Frames change places
  // while the bytes inside a frame keep their order, so channels and byte order stay intact.
  ReverseFrames(stereo, 12, 4);
  EXPECT_EQ((std::vector<uint8_t>{9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4}), std::vector<uint8_t>(stereo, stereo + 12));
  uint8_t mono[6] = {1, 2, 3, 4, 5, 6};
  ReverseFrames(mono, 6, 2);
  EXPECT_EQ((std::vector<uint8_t>{5, 6, 3, 4, 1, 2}), std::vector<uint8_t>(mono, mono + 6));
  uint8_t odd[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // With an odd number of frames the middle one stays where it is.
  ReverseFrames(odd, 9, 3);
  EXPECT_EQ((std::vector<uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3}), std::vector<uint8_t>(odd, odd + 9));
  uint8_t small[3] = {1, 2, 3};
  // A frame larger than the data leaves it as it was, and so does a frame size of 0 in the next
  // call, which must not end in a division by zero.
  ReverseFrames(small, 3, 4);
  ReverseFrames(small, 3, 0);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), std::vector<uint8_t>(small, small + 3));
}
