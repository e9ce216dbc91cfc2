// Audio sources: format arithmetic, block reading, the WAV reader with its
// header checks, the built-in converters and the open and convert functions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "media/tqAudioSource.h"
#include "tests/media/AudioTestSupport.h"

using namespace audiotest;

namespace {

const TAudioFormat kMix44 = MakeMixFormat(44100);
const TAudioFormat kMono44{44100, 16, sfSigned, MonoChannelSet};

// A block producer that hands out scripted block lengths and notes the
// Position it sees at each call.
class TScriptedBlocks : public TBlockAudioSource {
 public:
  explicit TScriptedBlocks(std::vector<int32_t> lengths)
      : TBlockAudioSource(kMix44, 1000, 0), Lengths(std::move(lengths)), Data(1000) {
    for (size_t i = 0; i < Data.size(); ++i) Data[i] = static_cast<uint8_t>(i);
  }
  std::vector<int32_t> Lengths;
  std::vector<int64_t> SeenPositions;
  std::vector<uint8_t> Data;
  size_t Next = 0;

 protected:
  int32_t ReadBlock(const uint8_t*& block) override {
    SeenPositions.push_back(Position);
    const int32_t n = Next < Lengths.size() ? Lengths[Next++] : -1;
    block = Data.data();
    return n;
  }
};

// A source that notes when it is freed.
class TWatchedSource : public TMemAudioSource {
 public:
  TWatchedSource(const TAudioFormat& f, bool* freed) : TMemAudioSource(f, std::vector<int16_t>(400)), Freed(freed) {}
  bool* Freed;

 protected:
  void Cleanup() override {
    *Freed = true;
    TMemAudioSource::Cleanup();
  }
};

std::string ValidWav() { return MakeWav(44100, 2, 16, SamplesBytes(Sine(100, 2, 44100, 440, 8000))); }

}  // namespace

// ---- format arithmetic ----

TEST(AudioFormatTest, FramesAndTimes) {
  EXPECT_EQ(4, GetBytesPerFrame(kMix44));
  EXPECT_EQ(2, GetBytesPerFrame(kMono44));
  EXPECT_EQ(6, GetBytesPerFrame(TAudioFormat{48000, 24, sfSigned, StereoChannelSet}));
  EXPECT_EQ(1, GetBytesPerFrame(TAudioFormat{8000, 4, 0, StereoChannelSet}));
  EXPECT_EQ(0, GetBytesPerFrame(TAudioFormat{8000, 16, sfSigned, TChannelSet{}}));

  TMemAudioSource s(kMix44, {});
  EXPECT_EQ(176400, s.MsToBytes(1000));
  // Whole frames, ties to even: 0.5 frame -> 0, 1.5 -> 2, 2.5 -> 2.
  TMemAudioSource k(TAudioFormat{1000, 16, sfSigned, StereoChannelSet}, {});
  EXPECT_EQ(0, k.MsToBytes(0.5));
  EXPECT_EQ(8, k.MsToBytes(1.5));
  EXPECT_EQ(8, k.MsToBytes(2.5));
  EXPECT_DOUBLE_EQ(1000.0, s.BytesToMs(176402));  // a partial frame does not count
  EXPECT_DOUBLE_EQ(0.0, AudioBytesToMs(TAudioFormat{}, 1000));

  TMemAudioSource positioned(kMix44, {}, 500);
  EXPECT_EQ(88200, positioned.Position);
  EXPECT_DOUBLE_EQ(500.0, positioned.GetPositionMs());
}

TEST(AudioFormatTest, ChannelSetsAndComparison) {
  EXPECT_EQ(MonoChannelSet, ChannelSetFromSpeakers(4));
  EXPECT_EQ(StereoChannelSet, ChannelSetFromSpeakers(3));
  EXPECT_EQ(25, ChannelSetFromSpeakers(0xFFFFFFFFu).Count);  // positions beyond 24 do not count
  TAudioFormat a = kMix44, b = kMix44;
  b.Channels.Count = 7;  // the counts are not compared
  EXPECT_TRUE(SameAudioFormat(a, b));
  b = FormatWithRate(a, 48000);
  EXPECT_FALSE(SameAudioFormat(a, b));
  EXPECT_EQ(48000, b.SampleRate);
  EXPECT_EQ(StereoChannelSet, MakeStereoFormat(kMono44).Channels);
  EXPECT_EQ((TSampleType{24, sfSigned}), MakeSampleType(24, sfSigned));
}

TEST(AudioFormatTest, RatiosAndResamplerBlocks) {
  struct Case {
    int32_t from, to, src, dst;
  } cases[] = {
      {44100, 48000, 1029, 1120},  // 147:160, k = 7
      {48000, 44100, 1120, 1029},  // 160:147
      {22050, 44100, 512, 1024},   // 1:2, k = 512
      {44100, 44100, 1024, 1024},  // 1:1, k = 1024
      {8000, 44100, 240, 1323},    // 80:441, k = 3
  };
  for (const Case& c : cases) {
    int32_t src = 0, dst = 0;
    ASSERT_TRUE(TAudioResampler::BlockFrames(c.from, c.to, src, dst)) << c.from << "->" << c.to;
    EXPECT_EQ(c.src, src) << c.from << "->" << c.to;
    EXPECT_EQ(c.dst, dst) << c.from << "->" << c.to;
    EXPECT_GE(dst, 1024);
  }
  int32_t src = 0, dst = 0;
  EXPECT_FALSE(TAudioResampler::BlockFrames(0, 44100, src, dst));
  EXPECT_FALSE(TAudioResampler::BlockFrames(44100, -1, src, dst));
  // Rates without a common divisor worth the name make no blocks of millions.
  EXPECT_FALSE(TAudioResampler::BlockFrames(2147483647, 44100, src, dst));

  int32_t a = 0, b = 0;
  MakeRatio(44100, 48000, a, b);
  EXPECT_EQ(147, a);
  EXPECT_EQ(160, b);
  MakeRatio(10, -4, a, b);
  EXPECT_EQ(-5, a);
  EXPECT_EQ(2, b);
  MakeRatio(6, 1, a, b);
  EXPECT_EQ(6, a);
  EXPECT_EQ(1, b);
  EXPECT_EQ(6, GreatestCommonDivisor(-12, 18));
  EXPECT_EQ(5, GreatestCommonDivisor(0, -5));
}

TEST(AudioFormatTest, LinearResamplingKeepsTheEndsAndInterpolates) {
  const std::vector<int16_t> src = {0, 1000, 100, -1000, 200, 3000};  // three stereo frames
  std::vector<int16_t> dst(10);
  ResampleLinear16(src.data(), dst.data(), 3, 5);
  // Positions 0, 0.5, 1, 1.5, 2 frames.
  EXPECT_EQ((std::vector<int16_t>{0, 1000, 50, 0, 100, -1000, 150, 1000, 200, 3000}), dst);
  std::vector<int16_t> one(2);
  ResampleLinear16(src.data(), one.data(), 3, 1);
  EXPECT_EQ((std::vector<int16_t>{0, 1000}), one);
}

// ---- block reading ----

TEST(BlockAudioSourceTest, ReadsSpanBlocksAndStopAtEmptyOrEndedOnes) {
  auto* s = new TScriptedBlocks({5, 0, 7, 3, -1});
  TRefPtr<TScriptedBlocks> hold = TRefPtr<TScriptedBlocks>::Adopt(s);
  uint8_t buf[64] = {};
  // The first read takes the 5-byte block and stops at the empty one.
  EXPECT_EQ(5, s->Read(buf, 63, 64));
  EXPECT_EQ(5, s->Position);
  // The next one asks again, spans the 7- and 3-byte blocks, and ends.
  EXPECT_EQ(10, s->Read(buf, 63, 64));
  EXPECT_EQ(15, s->Position);
  EXPECT_EQ(0, buf[0]);
  EXPECT_EQ(6, buf[6]);
  EXPECT_EQ(0, buf[7]);  // the 3-byte block starts again at the producer's byte 0
  EXPECT_LT(s->BlockLeft, 0);
  EXPECT_EQ(0, s->Read(buf, 63, 64));
  EXPECT_EQ(5u, s->Next);  // an ended source asks nothing more
  // Each block was asked for at the position of its first byte.
  EXPECT_EQ((std::vector<int64_t>{0, 5, 5, 12, 15}), s->SeenPositions);
}

TEST(BlockAudioSourceTest, AReadNeverPassesTheCallersBuffer) {
  auto* s = new TScriptedBlocks({100});
  TRefPtr<TScriptedBlocks> hold = TRefPtr<TScriptedBlocks>::Adopt(s);
  uint8_t buf[8] = {};
  EXPECT_EQ(8, s->Read(buf, 7, 100));
  EXPECT_EQ(0, s->Read(buf, -1, 100));
  EXPECT_EQ(8, s->Position);
}

// ---- WAV files ----

TEST(WavReaderTest, AListChunkBeforeTheDataIsSkipped) {
  const std::string data = SamplesBytes(Sine(441, 2, 44100, 440, 8000));
  const std::string list = Chunk("LIST", std::string("INFOISFT\x05\0\0\0test\0", 17));  // odd size: padded
  const std::string wav = MakeWav(44100, 2, 16, data, list);
  TRefPtr<TMemoryStream> s = TRefPtr<TMemoryStream>::Adopt(StreamOf(wav));
  TWavInfo info;
  ASSERT_EQ(1, ReadWavHeader(s.get(), info));
  EXPECT_EQ(12 + 24 + static_cast<int64_t>(list.size()) + 8, info.DataOffset);
  EXPECT_EQ(static_cast<int64_t>(data.size()), info.DataSize);
  EXPECT_EQ(kMix44, info.Format);
}

TEST(WavReaderTest, AnEmptyDataChunkOpensWithNoLength) {
  THooksOff off;
  TRefPtr<TAudioSource> src =
      TRefPtr<TAudioSource>::Adopt(OpenAudioSource(StreamOf(MakeWav(44100, 2, 16, "")), u"e.wav", true, 0));
  ASSERT_TRUE(src);
  EXPECT_EQ(0.0, src->DurationMs);
  EXPECT_EQ(0, src->Size);
  uint8_t buf[16];
  EXPECT_EQ(0, src->Read(buf, 15, 16));
}

TEST(WavReaderTest, SampleTypesFollowTheHeader) {
  struct Case {
    int tag, bits;
    TSampleFlags flags;
  } cases[] = {{1, 8, 0},         {1, 16, sfSigned},           {1, 24, sfSigned},
               {1, 32, sfSigned}, {3, 32, sfSigned | sfFloat}, {3, 64, sfSigned | sfFloat}};
  for (const Case& c : cases) {
    TRefPtr<TMemoryStream> s =
        TRefPtr<TMemoryStream>::Adopt(StreamOf(MakeWav(8000, 1, c.bits, std::string(64, '\0'), "", c.tag)));
    TWavInfo info;
    ASSERT_EQ(c.tag, ReadWavHeader(s.get(), info)) << c.bits;
    EXPECT_EQ(c.bits, info.Format.BitsPerSample);
    EXPECT_EQ(c.flags, info.Format.SampleFlags) << c.tag << "/" << c.bits;
    EXPECT_EQ(MonoChannelSet, info.Format.Channels);
  }
  // The built-in reader plays PCM only: a float file needs another opener.
  THooksOff off;
  EXPECT_EQ(nullptr, OpenAudioSource(StreamOf(MakeWav(8000, 1, 32, std::string(64, '\0'), "", 3)), u"f.wav", true, 0));
}

// Every row is no WAV source: refused without a crash, the stream position
// left where it was.
TEST(WavReaderTest, MalformedHeadersAreRejected) {
  const std::string data(400, '\x11');
  auto withFmt = [&](const std::string& fmt) { return Riff(Chunk("fmt ", fmt) + Chunk("data", data)); };
  std::string hugeFmt =
      std::string("RIFF\0\0\0\0WAVEfmt \xFF\xFF\xFF\x7F", 20) + FmtBody(1, 2, 44100, 16) + Chunk("data", data);
  std::string hugeData =
      Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 16)) + "data" + std::string("\x00\x10\x00\x00", 4) + data);
  std::string negativeChunk =
      Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 16)) + "JUNK" + std::string("\xF8\xFF\xFF\xFF", 4) + Chunk("data", data));
  std::string avi = "RIFF" + std::string("\x00\x10\x00\x00", 4) + "AVI LIST" + std::string(400, '\0');
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"36 bytes", ValidWav().substr(0, 36)},
      {"an AVI file", avi},
      {"form type not WAVE",
       std::string("RIFF\x40\0\0\0WAVX", 12) + Chunk("fmt ", FmtBody(1, 2, 44100, 16)) + Chunk("data", data)},
      {"no fmt chunk first", Riff(Chunk("junk", FmtBody(1, 2, 44100, 16)) + Chunk("data", data))},
      {"bits per sample 0", withFmt(FmtBody(1, 2, 44100, 0))},
      {"bits per sample 12", withFmt(FmtBody(1, 2, 44100, 12))},
      {"float of 16 bits", withFmt(FmtBody(3, 2, 44100, 16))},
      {"no channels", withFmt(FmtBody(1, 0, 44100, 16))},
      {"three channels", withFmt(FmtBody(1, 3, 44100, 16))},
      {"rate 0", withFmt(FmtBody(1, 2, 0, 16))},
      {"rate beyond reason", withFmt(FmtBody(1, 2, 2000000000, 16))},
      {"fmt chunk of 8 bytes", withFmt(FmtBody(1, 2, 44100, 16).substr(0, 8))},
      // The sample width lies past a 14-byte chunk: the id of the next chunk
      // reads as 16 bits, so only the chunk's size can refuse it.
      {"fmt chunk of 14 bytes",
       Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 16).substr(0, 14)) + Chunk("\x10\0pd", "pd") + Chunk("data", data))},
      {"fmt chunk larger than the file", hugeFmt},
      {"data larger than the file", hugeData},
      {"no data chunk", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 16)) + Chunk("LIST", data))},
      {"a chunk size with the top bit set", negativeChunk},
  };
  THooksOff off;
  for (const Case& c : cases) {
    TRefPtr<TMemoryStream> s = TRefPtr<TMemoryStream>::Adopt(StreamOf("xyz" + c.bytes));
    s->SetPosition(3);
    TWavInfo info;
    EXPECT_EQ(0, ReadWavHeader(s.get(), info)) << c.what;
    EXPECT_EQ(3, s->GetPosition()) << c.what;
    TRefObject::AddRef(s.get());
    EXPECT_EQ(nullptr, OpenAudioSource(s.get(), u"bad.wav", true, 0)) << c.what;
    EXPECT_EQ(1, s->RefCount()) << c.what;  // the reference handed over was dropped
  }
  // The same header, well formed, opens at the same offset.
  TRefPtr<TMemoryStream> s = TRefPtr<TMemoryStream>::Adopt(StreamOf("xyz" + ValidWav()));
  s->SetPosition(3);
  TWavInfo info;
  EXPECT_EQ(1, ReadWavHeader(s.get(), info));
  EXPECT_EQ(3 + 44, info.DataOffset);
}

// Random damage to a valid header never crashes, never hangs, and whatever
// opens describes data that lies inside the file.
TEST(WavReaderTest, TenThousandMutatedHeadersNeverCrash) {
  THooksOff off;
  const std::string valid =
      MakeWav(22050, 2, 16, SamplesBytes(Sine(64, 2, 22050, 440, 8000)), Chunk("LIST", std::string(10, 'x')));
  std::mt19937 rng(20240611);
  int opened = 0;
  for (int i = 0; i < 10000; ++i) {
    std::string bytes = valid;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % 64;  // the header and the first chunk headers
      switch (rng() % 4) {
        case 0:
          bytes[at] = static_cast<char>(rng());
          break;
        case 1:
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8)));
          break;
        case 2:
          bytes[at] = static_cast<char>(rng() % 2 ? 0xFF : 0x00);
          break;
        default:
          bytes.resize(rng() % bytes.size());
          break;
      }
      if (bytes.size() < 64) break;
    }
    TRefPtr<TMemoryStream> s = TRefPtr<TMemoryStream>::Adopt(StreamOf(bytes));
    TWavInfo info;
    const int32_t tag = ReadWavHeader(s.get(), info);
    if (tag == 0) {
      ASSERT_EQ(0, s->GetPosition());
      continue;
    }
    ASSERT_LE(info.DataOffset + info.DataSize, static_cast<int64_t>(bytes.size()));
    ASSERT_GT(info.Format.SampleRate, 0);
    ASSERT_LE(info.Format.SampleRate, MaxWavSampleRate);
    ASSERT_TRUE(info.Format.Channels.Count == 1 || info.Format.Channels.Count == 2);
    ASSERT_GT(info.Format.BitsPerSample, 0);
    s->SetPosition(0);
    TRefPtr<TAudioSource> src = TRefPtr<TAudioSource>::Adopt(OpenAudioSource(s.get(), u"m.wav", false, 0));
    if (!src) continue;
    ++opened;
    const std::vector<int16_t> all = ReadAll(src.get(), 1 << 20);
    ASSERT_LE(static_cast<int64_t>(all.size()) * 2, info.DataSize);
  }
  EXPECT_GT(opened, 100);  // the loop did exercise the reader, not only the refusals
}

TEST(WavReaderTest, ReadsOnlyTheDataChunkFromTheStartPosition) {
  THooksOff off;
  const std::vector<int16_t> samples = Sine(44100 * 2, 2, 44100, 440, 12000);
  const std::string wav = MakeWav(44100, 2, 16, SamplesBytes(samples)) + Chunk("LIST", std::string(4000, '\x7F'));
  const String file = WriteTempFile("twoseconds.wav", wav);
  TRefPtr<TAudioSource> src = TRefPtr<TAudioSource>::Adopt(OpenAudioSourceFile(file, 1000));
  ASSERT_TRUE(src);
  EXPECT_NE(nullptr, dynamic_cast<TWavAudioSource*>(src.get()));
  EXPECT_DOUBLE_EQ(2000.0, src->DurationMs);
  EXPECT_EQ(44100 * 4, src->Position);
  const std::vector<int16_t> rest = ReadAll(src.get(), 1 << 24, 7777 * 4);
  ASSERT_EQ(samples.size() / 2, rest.size());  // the trailing chunk is no sound
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), samples.begin() + samples.size() / 2));

  double ms = 0;
  EXPECT_TRUE(GetAudioFileDuration(file, ms));
  EXPECT_DOUBLE_EQ(2000.0, ms);
  EXPECT_FALSE(GetAudioFileDuration(u"/nonexistent/x.wav", ms));
  EXPECT_EQ(0.0, ms);
  EXPECT_EQ(nullptr, OpenAudioSourceFile(u"/nonexistent/x.wav", 0));
}

TEST(WavReaderTest, AStreamNotHandedOverGetsAReferenceOfItsOwn) {
  THooksOff off;
  TRefPtr<TMemoryStream> s = TRefPtr<TMemoryStream>::Adopt(StreamOf(ValidWav()));
  s->SetPosition(0);
  TAudioSource* src = OpenAudioSource(s.get(), u"v.wav", false, 0);
  ASSERT_NE(nullptr, src);
  EXPECT_EQ(2, s->RefCount());
  TRefObject::Free(src);
  EXPECT_EQ(1, s->RefCount());
  // GetAudioDuration puts the stream back where it was.
  s->SetPosition(5);
  double ms = 0;
  EXPECT_TRUE(GetAudioDuration(s.get(), u"v.wav", ms));
  EXPECT_NEAR(100.0 / 44.1, ms, 1e-9);
  EXPECT_EQ(5, s->GetPosition());
}

// ---- converting ----

TEST(ConvertAudioSourceTest, ChoosesTheBuiltInConverters) {
  THooksOff off;
  TAudioSource* same = new TMemAudioSource(kMix44, std::vector<int16_t>(100));
  EXPECT_EQ(same, ConvertAudioSource(same, kMix44));
  TRefObject::Free(same);

  TAudioSource* stereo22 = new TMemAudioSource(MakeMixFormat(22050), std::vector<int16_t>(100));
  TRefPtr<TAudioSource> r = TRefPtr<TAudioSource>::Adopt(ConvertAudioSource(stereo22, kMix44));
  auto* resampler = dynamic_cast<TAudioResampler*>(r.get());
  ASSERT_NE(nullptr, resampler);
  EXPECT_EQ(stereo22, resampler->Source.get());

  TAudioSource* mono = new TMemAudioSource(kMono44, std::vector<int16_t>(100));
  TRefPtr<TAudioSource> m = TRefPtr<TAudioSource>::Adopt(ConvertAudioSource(mono, kMix44));
  auto* doubler = dynamic_cast<TMono2StereoResampler*>(m.get());
  ASSERT_NE(nullptr, doubler);
  EXPECT_EQ(mono, doubler->Source.get());
  EXPECT_EQ(kMix44, doubler->Format);

  // Without a hook a mono source at another rate, or another sample type,
  // cannot be converted: nil, and the source is freed.
  bool freed = false;
  EXPECT_EQ(nullptr,
            ConvertAudioSource(new TWatchedSource(TAudioFormat{22050, 16, sfSigned, MonoChannelSet}, &freed), kMix44));
  EXPECT_TRUE(freed);
  freed = false;
  EXPECT_EQ(nullptr, ConvertAudioSource(new TWatchedSource(TAudioFormat{44100, 32, sfSigned, StereoChannelSet}, &freed),
                                        kMix44));
  EXPECT_TRUE(freed);
  EXPECT_EQ(nullptr, ConvertAudioSource(nullptr, kMix44));
}

TEST(ConvertAudioSourceTest, MonoFramesAreDoubled) {
  std::vector<int16_t> samples(5000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7 - 9000);
  TRefPtr<TAudioSource> m =
      TRefPtr<TAudioSource>::Adopt(new TMono2StereoResampler(new TMemAudioSource(kMono44, samples, 10)));
  EXPECT_EQ(441 * 4, m->Position);  // the wrapper starts where its source stands
  const std::vector<int16_t> out = ReadAll(m.get(), 1 << 20, 999 * 4);
  ASSERT_EQ(2 * (samples.size() - 441), out.size());
  for (size_t f = 0; f < samples.size() - 441; ++f) {
    ASSERT_EQ(samples[441 + f], out[2 * f]);
    ASSERT_EQ(samples[441 + f], out[2 * f + 1]);
  }
}

TEST(ConvertAudioSourceTest, ResamplerBlocksCoverTheirInputAndAShortLastOne) {
  // 1029 + 500 frames at 44.1 kHz -> one full block of 1120 frames and a
  // short one of ceil(1120 x 500 / 1029) = 545 frames.
  std::vector<int16_t> samples(2 * 1529);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i % 2 ? 1000 : -1000);
  TRefPtr<TAudioResampler> r = MakeRef<TAudioResampler>(new TMemAudioSource(kMix44, samples), 48000);
  EXPECT_EQ(1029, r->SrcFrames);
  EXPECT_EQ(1120, r->DstFrames);
  std::vector<uint8_t> buf(1 << 16);
  EXPECT_EQ(1120 * 4, r->Read(buf.data(), static_cast<int32_t>(buf.size()) - 1, 1120 * 4));
  const int16_t* s = reinterpret_cast<const int16_t*>(buf.data());
  EXPECT_EQ(-1000, s[0]);
  EXPECT_EQ(1000, s[1]);
  EXPECT_EQ(545 * 4, r->Read(buf.data(), static_cast<int32_t>(buf.size()) - 1, static_cast<int32_t>(buf.size())));
  EXPECT_EQ(-1000, s[0]);  // the start of the short block is real input, not padding
  EXPECT_EQ(0, r->Read(buf.data(), static_cast<int32_t>(buf.size()) - 1, static_cast<int32_t>(buf.size())));
}
