// The FFmpeg audio decoder, the FFmpeg audio source and converter, on WAV
// files and signals made at test time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "media/MediaUnits.h"
#include "media/ffmpeg/FFMpegAudioSource.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "media/ffmpeg/FFMpegDll2Audio.h"
#include "tests/media/AudioEncodeSupport.h"
#include "tests/media/AudioTestSupport.h"
#include "tests/media/MediaTestHelpers.h"
#include "tests/support/MediaFixtures.h"

using namespace audiotest;

namespace {

// Checks FFmpeg decoding, resampling and audio sources against signals generated in the tests,
// mostly sample for sample. Input is a sine wrapped as an in-memory WAV, fed to a converter
// directly, or encoded to lossless FLAC where planar or damaged data is needed. OneShotResample
// supplies the reference for resampled output, and DecodeAll drains a decoder through
// ReadNextFrame, Data and DataSize. Sizes are in bytes: a 16-bit stereo frame takes 4, hence the
// divisions by 4 for frames and by 2 for samples.
const TAudioFormat kMix44 = MakeMixFormat(44100);
const TAudioFormat kMix48 = MakeMixFormat(48000);

// A failed assertion in SetUp makes GoogleTest skip the test body, so no test calls an unbound ff
// function.
class FFMpegAudioTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mediafixtures::EnsureFFmpeg()); }
};

// The whole signal converted by FFmpeg's resampler in one call and flushed:
// what a converter that loses or repeats nothing at its block boundaries
// must deliver.
std::vector<int16_t> OneShotResample(const std::vector<int16_t>& in, int inRate, int inChannels, int outRate) {
  AVChannelLayout inLayout = {}, outLayout = {};
  ff::av_channel_layout_default(&inLayout, inChannels);
  // The output is stereo whatever the input, which is why the sizes below count two samples a
  // frame.
  ff::av_channel_layout_default(&outLayout, 2);
  SwrContext* swr = nullptr;
  ff::swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout, AV_SAMPLE_FMT_S16, inRate, 0,
                          nullptr);
  ff::swr_init(swr);
  const int inFrames = static_cast<int>(in.size()) / inChannels;
  // The scaled length plus 4096 spare frames, times two channels. The product needs 64 bits:
  // 100,003 frames x 44,100 is about 4.4 billion, beyond int32_t.
  std::vector<int16_t> out(static_cast<size_t>(2 * (static_cast<int64_t>(inFrames) * outRate / inRate + 4096)));
  uint8_t* o = reinterpret_cast<uint8_t*>(out.data());
  const uint8_t* i = reinterpret_cast<const uint8_t*>(in.data());
  // swr_convert counts samples per channel, so the capacity passed is half the vector's size.
  int n = ff::swr_convert(swr, &o, static_cast<int>(out.size() / 2), &i, inFrames);
  int total = n;
  for (;;) {
    o = reinterpret_cast<uint8_t*>(out.data() + 2 * total);
    // Null input drains the samples the filter still holds back. Each call writes behind the
    // frames already delivered and is told only the space left.
    n = ff::swr_convert(swr, &o, static_cast<int>(out.size() / 2) - total, nullptr, 0);
    if (n <= 0) break;
    total += n;
  }
  out.resize(static_cast<size_t>(2 * total));
  ff::swr_free(&swr);
  ff::av_channel_layout_uninit(&inLayout);
  ff::av_channel_layout_uninit(&outLayout);
  return out;
}

// Every read of the decoder until it ends; the samples and the sizes.
std::vector<int16_t> DecodeAll(TFFMpegAudio* a, std::vector<int32_t>* sizes = nullptr) {
  std::vector<int16_t> out;
  while (a->ReadNextFrame()) {
    const int16_t* s = reinterpret_cast<const int16_t*>(a->Data());
    // DataSize is in bytes, so half of it is the number of 16-bit samples over all channels.
    out.insert(out.end(), s, s + a->DataSize() / 2);
    if (sizes) sizes->push_back(a->DataSize());
  }
  return out;
}

}  // namespace

// ---- formats ----

TEST(FFMpegAudioFormatTest, SampleFormatsBothWays) {
  // The -1 rows are types FFmpeg has no sample format for: signed 8-bit, unsigned 16-bit, 24-bit
  // and 16-bit float.
  struct Case {
    int32_t bits;
    TSampleFlags flags;
    int32_t av;
  } cases[] = {
      {8, 0, AV_SAMPLE_FMT_U8},
      {8, sfPlanar, AV_SAMPLE_FMT_U8P},
      {8, sfSigned, -1},
      {16, sfSigned, AV_SAMPLE_FMT_S16},
      {16, sfSigned | sfPlanar, AV_SAMPLE_FMT_S16P},
      {24, sfSigned, -1},
      {32, sfSigned, AV_SAMPLE_FMT_S32},
      {64, sfSigned | sfPlanar, AV_SAMPLE_FMT_S64P},
      {32, sfSigned | sfFloat, AV_SAMPLE_FMT_FLT},
      {64, sfSigned | sfFloat | sfPlanar, AV_SAMPLE_FMT_DBLP},
      {16, sfSigned | sfFloat, -1},
      {16, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.av, AudioFormatToAVSampleFormat(MakeSampleType(c.bits, c.flags))) << c.bits << "/" << int(c.flags);
    // Only types with an FFmpeg format can make the way back; -1 is checked on its own below.
    if (c.av >= 0) {
      EXPECT_EQ(MakeSampleType(c.bits, c.flags), AVSampleFormatToSampleType(c.av));
    }
  }
  EXPECT_EQ((TSampleType{32, sfSigned | sfFloat}), AVSampleFormatToSampleType(AV_SAMPLE_FMT_FLT));
  // Unknown codes give an empty type with 0 bits, not a default format.
  EXPECT_EQ((TSampleType{0, 0}), AVSampleFormatToSampleType(99));
  EXPECT_EQ((TSampleType{0, 0}), AVSampleFormatToSampleType(-1));
}

TEST(FFMpegAudioFormatTest, SpeakerPositionsAndChannelMasks) {
  // Front left and front right are bits 0 and 1, together 3; mono is front centre, bit 2, so 4.
  EXPECT_EQ(3u, SpeakersToChannelLayout(StereoChannelSet));
  EXPECT_EQ(4u, SpeakersToChannelLayout(MonoChannelSet));
  // 0x60F has bits 0 to 3, 9 and 10 set: a 5.1 layout with side speakers, six in all.
  EXPECT_EQ(6, ChannelLayoutToSpeakers(0x60F).Count);
  // The high positions: FFmpeg's bits 29 to 35.
  EXPECT_EQ(AV_CH_STEREO_LEFT, SpeakersToChannelLayout(ChannelSetFromSpeakers(1u << 18)));
  // Both ends of the range are checked: speaker bit 18 maps to FFmpeg's bit 29 and bit 24 to bit
  // 35, a shift of 11. Bit 35 needs a 64-bit mask.
  EXPECT_EQ(AV_CH_LOW_FREQUENCY_2, SpeakersToChannelLayout(ChannelSetFromSpeakers(1u << 24)));
  EXPECT_EQ(ChannelSetFromSpeakers(1u << 24), ChannelLayoutToSpeakers(AV_CH_LOW_FREQUENCY_2));
  // Bits without a speaker position are ignored.
  EXPECT_EQ(0, ChannelLayoutToSpeakers(uint64_t{1} << 20).Count);
  EXPECT_TRUE(IsPlanarFormat(TAudioFormat{44100, 16, sfSigned | sfPlanar, StereoChannelSet}));
  EXPECT_FALSE(IsPlanarFormat(kMix44));
}

// ---- converter ----

TEST_F(FFMpegAudioTest, ConverterDeliversFullBlocksAndExactlyTheInputsLength) {
  // 100,003 frames at 48 kHz: ceil(100003 x 147 / 160) = 91,878 frames at
  // 44.1 kHz, 1,029 frames a block, not one lost or repeated at the joins.
  const int frames = 100003;
  const std::vector<int16_t> in = Sine(frames, 2, 48000, 997, 20000);
  TAudioSource* converted = FFMpegConvertHook(new TMemAudioSource(kMix48, in), kMix44);
  // The hook returns a raw pointer with one reference, which Adopt takes over without adding
  // another.
  TRefPtr<TAudioSource> hold = TRefPtr<TAudioSource>::Adopt(converted);
  auto* c = dynamic_cast<TFFMpegAudioConverter*>(converted);
  ASSERT_NE(nullptr, c);
  // The rates divided by their greatest common divisor, 300: 48000 / 300 = 160 and 44100 / 300 =
  // 147.
  EXPECT_EQ(160, c->InUnits);
  EXPECT_EQ(147, c->OutUnits);
  // A block is seven such units: 7 x 160 = 1120 frames in and 7 x 147 = 1029 out. Whole units keep
  // the block lengths free of rounding.
  EXPECT_EQ(1120 * 4, c->InBytes);
  EXPECT_EQ(1029 * 4, c->OutBytes);
  std::vector<int16_t> out;
  std::vector<int32_t> sizes;
  std::vector<uint8_t> buf(1029 * 4);
  for (;;) {
    const int32_t n = c->Read(buf.data(), static_cast<int32_t>(buf.size()) - 1, static_cast<int32_t>(buf.size()));
    if (n <= 0) break;
    sizes.push_back(n / 4);
    const int16_t* s = reinterpret_cast<const int16_t*>(buf.data());
    out.insert(out.end(), s, s + n / 2);
  }
  ASSERT_FALSE(sizes.empty());
  // Only the last block may be short: 89 full blocks make 91,581 frames, which leaves 297.
  for (size_t i = 0; i + 1 < sizes.size(); ++i) ASSERT_EQ(1029, sizes[i]) << "block " << i;
  EXPECT_EQ(91878u, out.size() / 2);
  // Position counts the bytes delivered, not frames.
  EXPECT_EQ(91878 * 4, c->Position);
  const std::vector<int16_t> ref = OneShotResample(in, 48000, 2, 44100);
  // The reference may be one stereo frame shorter than the converter's rounded-up length, so only
  // the common part is compared.
  ASSERT_GE(ref.size() + 2, out.size());
  EXPECT_TRUE(
      std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(std::min(out.size(), ref.size())), ref.begin()));
}

TEST_F(FFMpegAudioTest, FloatMonoReachesTheMixFormatAtFullLevel) {
  // Mono 32-bit float at 44.1 kHz: FFmpeg converts the sample type, the
  // built-in doubler makes the stereo pair (no -3 dB centre downmix).
  InitAudioSourceUnits();
  // Each 32-bit float fills two int16_t slots, so 3000 mono frames need 6000 elements. The vector
  // only carries raw bytes here.
  std::vector<int16_t> raw(2 * 3000);
  for (int i = 0; i < 3000; ++i) {
    const float v = static_cast<float>(i % 100 - 50) / 100.0f;
    // memcpy moves the float's bits without breaking the aliasing rules.
    std::memcpy(&raw[2 * static_cast<size_t>(i)], &v, 4);
  }
  TRefPtr<TAudioSource> c = TRefPtr<TAudioSource>::Adopt(ConvertAudioSource(
      new TMemAudioSource(TAudioFormat{44100, 32, sfSigned | sfFloat, MonoChannelSet}, raw), kMix44));
  ASSERT_NE(nullptr, dynamic_cast<TMono2StereoResampler*>(c.get()));
  // The doubler is the outer source and pulls from the FFmpeg converter, so the sample type
  // changes before the channel count does.
  EXPECT_NE(nullptr, dynamic_cast<TFFMpegAudioConverter*>(static_cast<TMono2StereoResampler*>(c.get())->Source.get()));
  const std::vector<int16_t> out = ReadAll(c.get(), 1 << 20);
  ASSERT_EQ(2u * 3000, out.size());
  for (int i = 0; i < 3000; i += 37) {
    const float v = static_cast<float>(i % 100 - 50) / 100.0f;
    // -0.5 must come out near -16384; a -3 dB downmix would give about -11585. The tolerance of 1
    // allows for rounding.
    EXPECT_NEAR(v * 32768, out[2 * static_cast<size_t>(i)], 1) << i;
    EXPECT_EQ(out[2 * static_cast<size_t>(i)], out[2 * static_cast<size_t>(i) + 1]);
  }
}

// A refusal must leave the source as it was, so that the caller can still use it or free it.
TEST_F(FFMpegAudioTest, ConvertHookRefusesWhatFFmpegCannotName) {
  struct Case {
    const char* what;
    TAudioFormat from, to;
  } cases[] = {
      {"24-bit source", TAudioFormat{44100, 24, sfSigned, StereoChannelSet}, kMix44},
      {"planar target", kMix48, TAudioFormat{44100, 16, sfSigned | sfPlanar, StereoChannelSet}},
      {"no speakers", TAudioFormat{44100, 16, sfSigned, TChannelSet{2, 0}}, kMix44},
      {"rate 0", TAudioFormat{0, 16, sfSigned, StereoChannelSet}, kMix44},
  };
  for (const Case& c : cases) {
    // The local reference is the only one, so a count of 1 after the call shows that the hook
    // neither kept nor released the source.
    TRefPtr<TMemAudioSource> src = MakeRef<TMemAudioSource>(c.from, std::vector<int16_t>(64));
    EXPECT_EQ(nullptr, FFMpegConvertHook(src.get(), c.to)) << c.what;
    EXPECT_EQ(1, src->RefCount()) << c.what;  // untouched: ConvertAudioSource decides
  }
  EXPECT_EQ(nullptr, FFMpegConvertHook(nullptr, kMix44));
}

// ---- decoder ----

TEST_F(FFMpegAudioTest, DecoderResamplesWithoutLosingSamplesBetweenPackets) {
  // Two seconds plus 333 frames, so the length is not a whole number of 160-frame units and the
  // end is tested too.
  const int frames = 48000 * 2 + 333;
  const std::vector<int16_t> in = Sine(frames, 2, 48000, 441, 15000);
  TRefPtr<TMemoryStream> s = TRefPtr<TMemoryStream>::Adopt(StreamOf(MakeWav(48000, 2, 16, SamplesBytes(in))));
  TRefPtr<TFFMpegAudio> a = MakeRef<TFFMpegAudio>();
  // With false the decoder ignores the stream's rate and delivers 44.1 kHz stereo.
  ASSERT_TRUE(a->Open(s.get(), u"in.wav", false));
  EXPECT_EQ(1, a->AudioStreamCount());
  EXPECT_EQ(48000, a->AudioInfo().SampleRate);
  EXPECT_EQ(2, a->AudioInfo().Channels);
  EXPECT_EQ(44100, a->OutSampleRate());
  EXPECT_EQ(2, a->OutChannels());
  EXPECT_EQ(4 * 44100, a->BytesPerSecond());
  std::vector<int32_t> sizes;
  const std::vector<int16_t> out = DecodeAll(a.get(), &sizes);
  // Several reads are needed for the test to mean anything, as samples could only go missing
  // between them.
  EXPECT_GT(sizes.size(), 2u);
  const std::vector<int16_t> ref = OneShotResample(in, 48000, 2, 44100);
  ASSERT_EQ(ref.size(), out.size());  // the held-back samples came at the end
  EXPECT_TRUE(std::equal(out.begin(), out.end(), ref.begin()));
  // Reading on after the end keeps returning false.
  EXPECT_FALSE(a->ReadNextFrame());
}

TEST_F(FFMpegAudioTest, StreamFormatIsCopiedWithoutAResampler) {
  const std::vector<int16_t> in = Sine(30000, 2, 48000, 300, 9000);
  TRefPtr<TMemoryStream> s = TRefPtr<TMemoryStream>::Adopt(StreamOf(MakeWav(48000, 2, 16, SamplesBytes(in))));
  TRefPtr<TFFMpegAudio> a = MakeRef<TFFMpegAudio>();
  ASSERT_TRUE(a->Open(s.get(), u"in.wav", true));
  EXPECT_EQ(48000, a->OutSampleRate());
  ASSERT_TRUE(a->ReadNextFrame());
  // Asked after the first read, when a block has already been delivered without conversion.
  EXPECT_FALSE(a->HasResampler());
  // Bytes over 192,000 bytes a second, in microseconds: 4096 bytes last 21,333.3, rounded to
  // 21,333.
  const double us = a->DataSize() * 1000000.0 / (4 * 48000);
  EXPECT_EQ(static_cast<int64_t>(std::nearbyint(us)), a->DataDuration());
  // The first block was read above, and DecodeAll starts with the next one, so it has to be kept
  // here.
  std::vector<int16_t> out(reinterpret_cast<const int16_t*>(a->Data()),
                           reinterpret_cast<const int16_t*>(a->Data()) + a->DataSize() / 2);
  const std::vector<int16_t> rest = DecodeAll(a.get());
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(in, out);
}

TEST_F(FFMpegAudioTest, PlanarOutputHoldsOnePlaneAfterAnother) {
  // S16P asked of a packed stream (WAV: converted) and of a planar one
  // (FLAC: copied as decoded): each read holds the left plane, then the
  // right one.
  const std::vector<int16_t> in = Sine(20000, 2, 44100, 440, 12000);
  const std::string flacPath = testsupport::MakeTempDir("planar") + "/sine.flac";
  const std::string error = EncodeAudioFile(flacPath, "flac", "flac", AV_SAMPLE_FMT_S16, in, 44100, 2);
  // An empty string means the file was encoded; any other text gives the reason to skip, such as a
  // missing encoder.
  if (!error.empty()) GTEST_SKIP() << error;
  const std::pair<const char16_t*, std::string> files[] = {{u"sine.wav", MakeWav(44100, 2, 16, SamplesBytes(in))},
                                                           {u"sine.flac", mediafixtures::ReadWholeFile(flacPath)}};
  for (const auto& [name, bytes] : files) {
    TRefPtr<TFFMpegAudio> a = MakeRef<TFFMpegAudio>();
    // The format is set before Open, which then prepares the output.
    a->SetSampleFormat(AV_SAMPLE_FMT_S16P);
    TRefPtr<TMemoryStream> s = TRefPtr<TMemoryStream>::Adopt(StreamOf(bytes));
    ASSERT_TRUE(a->Open(s.get(), name, true));
    std::vector<int16_t> out;
    while (a->ReadNextFrame()) {
      const int16_t* planes = reinterpret_cast<const int16_t*>(a->Data());
      // DataSize covers both planes. 4608 bytes are 1152 frames: left samples at 0 to 1151, right
      // samples from 1152 on.
      const int32_t frames = a->DataSize() / 4;
      for (int32_t f = 0; f < frames; ++f) {
        // Interleaving the planes again allows a direct comparison with the packed input.
        out.push_back(planes[f]);
        out.push_back(planes[frames + f]);
      }
    }
    EXPECT_EQ(in, out) << UnicodeToUtf8(name);
  }
}

TEST_F(FFMpegAudioTest, MonoStaysMonoOnlyWhenTheStreamFormatIsTaken) {
  const std::string wav = MakeWav(22050, 1, 16, SamplesBytes(Sine(22050, 1, 22050, 300, 9000)));
  for (bool streamFormat : {true, false}) {
    TRefPtr<TMemoryStream> s = TRefPtr<TMemoryStream>::Adopt(StreamOf(wav));
    TRefPtr<TFFMpegAudio> a = MakeRef<TFFMpegAudio>();
    ASSERT_TRUE(a->Open(s.get(), u"mono.wav", streamFormat));
    // The last argument of Open decides both values: true keeps 22,050 Hz mono, false gives 44,100
    // Hz stereo.
    EXPECT_EQ(streamFormat ? 1 : 2, a->OutChannels());
    EXPECT_EQ(streamFormat ? 22050 : 44100, a->OutSampleRate());
    const TAudioFormat f = FFMpegAudioFormat(a.get());
    EXPECT_EQ(streamFormat ? MonoChannelSet : StereoChannelSet, f.Channels);
    ASSERT_TRUE(a->ReadNextFrame());
  }
}

TEST_F(FFMpegAudioTest, AFileWithoutSoundHasNoAudioStream) {
  ASSERT_FALSE(mediafixtures::H264Clip().empty());
  mediatest::TLogCapture log;
  TRefPtr<TMemoryStream> s = TRefPtr<TMemoryStream>::Adopt(mediatest::MemoryStreamOf(mediafixtures::H264Clip()));
  TRefPtr<TFFMpegAudio> a = MakeRef<TFFMpegAudio>();
  // Opening succeeds for a file with video alone; the lack of sound shows in the stream count and
  // in the failing read.
  ASSERT_TRUE(a->Open(s.get(), u"clip.mp4", true));
  EXPECT_EQ(0, a->AudioStreamCount());
  EXPECT_EQ(44100, a->OutSampleRate());  // no stream rate to take
  EXPECT_FALSE(a->ReadNextFrame());
  EXPECT_EQ(1, log.Count("ffmpeg: No audio stream."));
  // Open has read from the stream, so it goes back to the start before the second opener sees it.
  s->SetPosition(0);
  // With false the stream stays the caller's, so the reference count must still be 1 after the
  // refusal.
  EXPECT_EQ(nullptr, OpenFFMpegAudioSource(s.get(), u"clip.mp4", false, 0));
  EXPECT_EQ(1, s->RefCount());
}

// Found by fuzzing: a WAV header claiming 1,702,065,006 samples a second
// overflowed the bytes-per-second product. Rates beyond any recording are
// refused, and the output keeps its own rate.
TEST_F(FFMpegAudioTest, AbsurdSampleRatesAreRefused) {
  const std::vector<int16_t> in = Sine(4410, 1, 44100, 440, 8000);
  std::string wav = MakeWav(44100, 1, 16, SamplesBytes(in));
  // At 2 bytes a frame this gives 3,404,130,012 bytes a second, above the int32_t limit of
  // 2,147,483,647.
  const uint32_t rate = 1702065006;
  // Offset 24 is the 12-byte RIFF header, the 8-byte chunk header, then two bytes each for format
  // tag and channel count.
  std::memcpy(&wav[24], &rate, 4);  // the "fmt " chunk's sample rate
  mediatest::TLogCapture log;
  auto s = MakeRef<TStringStream>(wav);
  TRefPtr<TFFMpegAudio> a = MakeRef<TFFMpegAudio>();
  EXPECT_FALSE(a->Open(s.get(), u"a.wav", true));
  EXPECT_EQ(44100, a->OutSampleRate());
  EXPECT_GE(a->BytesPerSecond(), 0);
  EXPECT_EQ(1, log.Count("Hz refused"));
  s->SetPosition(0);
  EXPECT_EQ(nullptr, OpenFFMpegAudioSource(s.get(), u"a.wav", false, 0));
}

// ---- source ----

TEST_F(FFMpegAudioTest, SourceStartsOnTheSampleItsPositionNames) {
  const std::vector<int16_t> in = Sine(44100 * 3, 2, 44100, 523, 16000);
  const std::string wav = MakeWav(44100, 2, 16, SamplesBytes(in));
  // 1234 ms is the uneven case: 1234 x 44.1 = 54,419.4, so the source must start on frame 54,419.
  for (double startMs : {0.0, 250.0, 1000.0, 1234.0}) {
    TRefPtr<TAudioSource> src =
        TRefPtr<TAudioSource>::Adopt(OpenFFMpegAudioSource(StreamOf(wav), u"sine.wav", true, startMs));
    ASSERT_TRUE(src) << startMs;
    ASSERT_NE(nullptr, dynamic_cast<TFFMpegAudioSource*>(src.get()));
    EXPECT_EQ(kMix44, src->Format);
    EXPECT_NEAR(3000.0, src->DurationMs, 1.0);
    // Position is an absolute byte offset in the output, already set to the start point before any
    // read.
    const int64_t first = src->Position / 4;
    EXPECT_EQ(static_cast<int64_t>(std::nearbyint(startMs * 44.1)), first);
    const std::vector<int16_t> out = ReadAll(src.get(), 1 << 24);
    ASSERT_EQ(in.size() - 2 * static_cast<size_t>(first), out.size()) << startMs;
    // Exact equality from that frame on shows that seeking lands on the sample itself, not on a
    // nearby packet boundary.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin() + 2 * first)) << startMs;
  }
  // A start at the end opens nothing.
  TRefPtr<TMemoryStream> s = TRefPtr<TMemoryStream>::Adopt(StreamOf(wav));
  EXPECT_EQ(nullptr, OpenFFMpegAudioSource(s.get(), u"sine.wav", false, 3000));
  EXPECT_EQ(1, s->RefCount());
}

TEST_F(FFMpegAudioTest, DamagedPacketsAreSkippedNotTheRestOfTheFile) {
  // Lossless FLAC with a few damaged bytes in its middle: the frames hit are
  // lost, everything after them still comes, also through a converter.
  const std::vector<int16_t> in = Sine(44100 * 3, 2, 44100, 523, 16000);
  const std::string path = testsupport::MakeTempDir("flac") + "/damaged.flac";
  const std::string error = EncodeAudioFile(path, "flac", "flac", AV_SAMPLE_FMT_S16, in, 44100, 2);
  if (!error.empty()) GTEST_SKIP() << error;
  std::string bytes = mediafixtures::ReadWholeFile(path);
  // Flips bits in five bytes at 40, 44, 48, 52 and 56 percent of the file. XOR with a nonzero
  // value is sure to change each byte.
  for (int k = 0; k < 5; ++k) bytes[bytes.size() * (40 + 4 * k) / 100] ^= 0x5A;
  // Each call gives a new source over its own stream of the damaged bytes, since the first one is
  // read to its end.
  auto open = [&] {
    TAudioSource* s = OpenFFMpegAudioSource(StreamOf(bytes), u"damaged.flac", true, 0);
    EXPECT_NE(nullptr, s);
    return TRefPtr<TAudioSource>::Adopt(s);
  };
  TRefPtr<TAudioSource> src = open();
  ASSERT_TRUE(src);
  // Frame by frame, so that every block is fetched at the start of a read:
  // reading stops at the first read that delivers nothing.
  const std::vector<int16_t> out = ReadAll(src.get(), 1 << 24, 4);
  // The last second lies well behind the damage, which ends at 56 percent of the file's bytes.
  const size_t tail = 2 * 44100;
  ASSERT_GE(out.size(), tail);
  ASSERT_LT(out.size(), in.size());  // the damage did cost frames
  // Compared from the end backwards, because the lost frames shift everything after them by an
  // unknown amount.
  EXPECT_TRUE(std::equal(out.end() - tail, out.end(), in.end() - tail));
  // A converter sees the same material: ceil(frames x 160 / 147) frames.
  src = open();
  ASSERT_TRUE(src);
  TAudioSource* converter = FFMpegConvertHook(src.get(), kMix48);
  ASSERT_NE(nullptr, dynamic_cast<TFFMpegAudioConverter*>(converter));
  // Gives up the reference without lowering the count; otherwise both src and the converter would
  // release the same one.
  src.release();  // the converter owns it
  TRefPtr<TAudioSource> c = TRefPtr<TAudioSource>::Adopt(converter);
  const int64_t frames = static_cast<int64_t>(out.size() / 2);
  // Adding 146 before dividing by 147 rounds up: 148 frames give 23,826 / 147 = 162, where plain
  // division would give 161. The length is based on the frames really decoded, not on the
  // undamaged input.
  EXPECT_EQ(static_cast<size_t>(2 * ((frames * 160 + 146) / 147)), ReadAll(c.get(), 1 << 24).size());
}

TEST_F(FFMpegAudioTest, OpenerChainHandsOnWhatFFmpegRefuses) {
  InitAudioSourceUnits();
  // Not media at all: every opener refuses, the stream handed over is freed.
  TRefPtr<TMemoryStream> s = TRefPtr<TMemoryStream>::Adopt(StreamOf(std::string(5000, '\x55')));
  // Passing true hands one reference to the opener. The extra one keeps the stream alive, so a
  // count of 1 afterwards shows that exactly one was released.
  TRefObject::AddRef(s.get());
  EXPECT_EQ(nullptr, OpenAudioSource(s.get(), u"noise.bin", true, 0));
  EXPECT_EQ(1, s->RefCount());
  // A WAV file opens through FFmpeg first.
  TRefPtr<TAudioSource> src = TRefPtr<TAudioSource>::Adopt(
      OpenAudioSource(StreamOf(MakeWav(8000, 1, 16, std::string(1600, '\0'))), u"x.wav", true, 0));
  ASSERT_TRUE(src);
  EXPECT_NE(nullptr, dynamic_cast<TFFMpegAudioSource*>(src.get()));
}
