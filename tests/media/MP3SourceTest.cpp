// The MP3 source over libmpg123, on MP3 files encoded at test time with
// libmp3lame through the loaded FFmpeg libraries.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/text/tqUnicode.h"
#include "media/MediaUnits.h"
#include "media/ffmpeg/FFMpegAudioSource.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/tqMP3Source.h"
#include "tests/media/AudioEncodeSupport.h"
#include "tests/media/AudioTestSupport.h"
#include "tests/support/MediaFixtures.h"

using namespace audiotest;

namespace {

// Interleaved 16-bit samples as an MP3 file (with the encoder's gapless
// header); empty on success, else the reason.
std::string EncodeMp3(const std::string& path, const std::vector<int16_t>& samples, int rate, int channels) {
  return EncodeAudioFile(path, "libmp3lame", "mp3", AV_SAMPLE_FMT_S16P, samples, rate, channels);
}

// Three seconds of stereo at 44.1 kHz: a tone whose pitch rises, so that
// every stretch of it is unlike the others.
const std::vector<int16_t>& Chirp() {
  static const std::vector<int16_t> s = [] {
    std::vector<int16_t> v(2 * 132300);
    double phase = 0;
    for (int f = 0; f < 132300; ++f) {
      phase += 2 * M_PI * (200.0 + f / 132300.0 * 2000.0) / 44100.0;
      v[2 * static_cast<size_t>(f)] = static_cast<int16_t>(std::lround(12000 * std::sin(phase)));
      v[2 * static_cast<size_t>(f) + 1] = static_cast<int16_t>(std::lround(12000 * std::cos(phase)));
    }
    return v;
  }();
  return s;
}

class MP3SourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitAudioSourceUnits();
    static std::string reason;
    static const std::string path = [] {
      const std::string p = testsupport::MakeTempDir("mp3") + "/chirp.mp3";
      reason = EncodeMp3(p, Chirp(), 44100, 2);
      return reason.empty() ? p : std::string();
    }();
    if (path.empty()) GTEST_SKIP() << "no MP3 file could be made: " << reason;
    Path = path;
  }
  std::string Path;
};

}  // namespace

TEST(MP3ReaderTest, SeekCallbackClampsToTheStream) {
  TRefPtr<TMemoryStream> s = TRefPtr<TMemoryStream>::Adopt(StreamOf(std::string(1000, 'x')));
  TRefPtr<TMP3Source> r = MakeRef<TMP3Source>(s.get());
  EXPECT_EQ(2, s->RefCount());
  struct Case {
    off_t offset;
    int whence;
    off_t result;
  } cases[] = {
      {-10, SEEK_END, 990}, {10, SEEK_END, 1000}, {-5, SEEK_SET, 0},      {300, SEEK_SET, 300},
      {20, SEEK_CUR, 320},  {-400, SEEK_CUR, 0},  {5000, SEEK_SET, 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, TMP3Source::SeekCallback(r.get(), c.offset, c.whence)) << c.offset;
  // An unknown origin answers 0 and moves nothing.
  EXPECT_EQ(0, TMP3Source::SeekCallback(r.get(), 10, 7));
  EXPECT_EQ(1000, r->ReadPos);
}

TEST(MP3ReaderTest, ReadCallbackReadsAtItsOwnPosition) {
  std::string bytes(1000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  TRefPtr<TMemoryStream> s = TRefPtr<TMemoryStream>::Adopt(StreamOf(bytes));
  TRefPtr<TMP3Source> r = MakeRef<TMP3Source>(s.get());
  TMP3Source::SeekCallback(r.get(), 500, SEEK_SET);
  s->SetPosition(3);  // someone else moved the stream
  char buf[10];
  EXPECT_EQ(10, TMP3Source::ReadCallback(r.get(), buf, 10));
  EXPECT_EQ(static_cast<char>(500 % 251), buf[0]);
  EXPECT_EQ(510, r->ReadPos);
  r->EnableScanCache();
  EXPECT_EQ(10, TMP3Source::ReadCallback(r.get(), buf, 10));
  EXPECT_EQ(static_cast<char>(510 % 251), buf[0]);
  r->DisableScanCache();
  TMP3Source::SeekCallback(r.get(), -4, SEEK_END);
  EXPECT_EQ(4, TMP3Source::ReadCallback(r.get(), buf, 10));
  EXPECT_EQ(0, TMP3Source::ReadCallback(r.get(), buf, 10));
}

TEST_F(MP3SourceTest, OpenedAt1500msStartsAtSample66150) {
  const String name = Utf8ToUnicode(Path);
  TRefPtr<TAudioSource> whole = TRefPtr<TAudioSource>::Adopt(OpenAudioSourceFile(name, 0));
  TRefPtr<TAudioSource> late = TRefPtr<TAudioSource>::Adopt(OpenAudioSourceFile(name, 1500));
  ASSERT_TRUE(whole);
  ASSERT_TRUE(late);
  auto* src = dynamic_cast<TMpg123AudioSource*>(late.get());
  ASSERT_NE(nullptr, src);
  EXPECT_EQ(MakeMixFormat(44100), src->Format);
  EXPECT_EQ(66150 * 4, src->Position);
  EXPECT_EQ(66150, src->Decoder->SamplePos);
  // The encoder's gapless header gives the exact length of the material.
  EXPECT_EQ(132300, src->Decoder->SampleCount);
  EXPECT_DOUBLE_EQ(3000.0, src->DurationMs);

  const std::vector<int16_t> all = ReadAll(whole.get(), 1 << 24);
  ASSERT_EQ(2u * 132300, all.size());
  const std::vector<int16_t> rest = ReadAll(late.get(), 1 << 24);
  ASSERT_EQ(2u * (132300 - 66150), rest.size());
  // The seek lands on the very sample: what follows is what a decode from
  // the start gives there, and it follows the original signal.
  int maxDiff = 0;
  for (size_t i = 0; i < 2 * 4410; ++i) maxDiff = std::max(maxDiff, std::abs(rest[i] - all[2 * 66150 + i]));
  EXPECT_LE(maxDiff, 8);
  double err = 0, sig = 0;
  for (size_t i = 0; i < 2 * 4410; ++i) {
    err += std::pow(rest[i] - Chirp()[2 * 66150 + i], 2);
    sig += std::pow(Chirp()[2 * 66150 + i], 2);
  }
  EXPECT_LT(err / sig, 0.01);

  // At or past the end nothing is left to open.
  for (double ms : {3000.0, 60000.0}) {
    TRefPtr<TAudioSource> end = TRefPtr<TAudioSource>::Adopt(OpenAudioSourceFile(name, ms));
    if (end) {
      EXPECT_GE(end->Position, end->Size) << ms;
    }
  }
}

TEST_F(MP3SourceTest, DecoderReportsTheEndOnce) {
  TRefPtr<TMemoryStream> s = TRefPtr<TMemoryStream>::Adopt(StreamOf(mediafixtures::ReadWholeFile(Path)));
  TRefPtr<TMP3Decoder> d = MakeRef<TMP3Decoder>();
  ASSERT_TRUE(d->Open(s.get(), u"chirp.mp3"));
  EXPECT_EQ(44100, d->Rate);
  EXPECT_EQ(2, d->ChannelCount);
  EXPECT_GT(d->Bitrate, 0);
  uint64_t bytes = 0;
  int reads = 0;
  while (!d->EndOfStream && reads < 100000) {
    ASSERT_TRUE(d->Read());
    bytes += d->BytesDone;
    ++reads;
  }
  EXPECT_TRUE(d->EndOfStream);
  EXPECT_EQ(132300u * 4, bytes);
  EXPECT_EQ(132300, d->SamplePos);
  ASSERT_TRUE(d->Read());
  EXPECT_EQ(0u, d->BytesDone);
  d->Close();
  EXPECT_FALSE(d->Read());
  EXPECT_EQ(1, s->RefCount());  // the reader's reference went with the close
}

TEST_F(MP3SourceTest, OnlyMp3NamesAreTakenAndBadFilesGoOn) {
  const std::string bytes = mediafixtures::ReadWholeFile(Path);
  struct Case {
    const char16_t* name;
    bool mpg123;
  } cases[] = {{u"a.mp3", true}, {u"B.MP3", true}, {u"c.Mp3", true}, {u"d.mp2", false}, {u"e.mp3.wav", false}};
  for (const Case& c : cases) {
    TRefPtr<TAudioSource> src = TRefPtr<TAudioSource>::Adopt(MP3OpenHook(StreamOf(bytes), c.name, true, 0));
    ASSERT_TRUE(src) << UnicodeToUtf8(c.name);
    EXPECT_EQ(c.mpg123, dynamic_cast<TMpg123AudioSource*>(src.get()) != nullptr) << UnicodeToUtf8(c.name);
  }
  // A WAV file named .mp3: libmpg123 finds no MP3 in it, FFmpeg plays it.
  const std::string wav = MakeWav(8000, 1, 16, SamplesBytes(Sine(8000, 1, 8000, 300, 9000)));
  TRefPtr<TMemoryStream> s = TRefPtr<TMemoryStream>::Adopt(StreamOf(wav));
  TRefPtr<TAudioSource> src = TRefPtr<TAudioSource>::Adopt(OpenAudioSource(s.get(), u"wrong.mp3", false, 0));
  ASSERT_TRUE(src);
  EXPECT_EQ(nullptr, dynamic_cast<TMpg123AudioSource*>(src.get()));
  EXPECT_EQ(8000, src->Format.SampleRate);
}
