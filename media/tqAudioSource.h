// Pulled audio: the format record, the abstract source that delivers bytes of
// its own format on request, the adapter for producers that work in blocks,
// the built-in PCM WAV reader, the two built-in converters (mono to stereo,
// linear rate conversion of 16-bit stereo), and the functions that open any
// audio file as a source and bring a source to a required format. Opening and
// converting are extended through two hooks that the MP3 and FFmpeg units
// fill when the media start-up unit installs them (InitAudioSourceUnits).
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "media/MediaUnits.h"

// Sample flags (bits of TAudioFormat::SampleFlags).
enum : uint8_t {
  sfSigned = 1,
  sfFloat = 2,
  sfPlanar = 4,
};
using TSampleFlags = uint8_t;

// Channel count and speaker positions. Position n is FFmpeg's channel-mask bit
// n for n = 0..17 and FFmpeg's bit n + 11 for n = 18..24.
struct TChannelSet {
  int32_t Count = 0;
  uint32_t Speakers = 0;
  friend bool operator==(const TChannelSet&, const TChannelSet&) = default;
};
// All speaker positions there are (0 to 24).
constexpr uint32_t AllSpeakersMask = 0x1FFFFFF;
// Front centre alone; front left and right.
constexpr TChannelSet MonoChannelSet{1, 4};
constexpr TChannelSet StereoChannelSet{2, 3};

struct TSampleType {
  int32_t BitsPerSample = 0;
  TSampleFlags SampleFlags = 0;
  friend bool operator==(const TSampleType&, const TSampleType&) = default;
};

// Copied by value. Interleaved samples unless sfPlanar is set.
struct TAudioFormat {
  int32_t SampleRate = 0;
  int32_t BitsPerSample = 0;
  TSampleFlags SampleFlags = 0;
  TChannelSet Channels;
  friend bool operator==(const TAudioFormat&, const TAudioFormat&) = default;
};

struct TWavInfo {
  TAudioFormat Format;
  // Stream position of the first byte of the "data" chunk's contents.
  int64_t DataOffset = 0;
  // The "data" chunk's size field.
  int64_t DataSize = 0;
};

// The WAVE format tags the reader knows.
constexpr int32_t WaveFormatPCM = 1;
constexpr int32_t WaveFormatFloat = 3;
// Highest sample rate a WAV header may declare; beyond it the per-second
// read buffer would be absurd and the file is no WAV source.
constexpr int32_t MaxWavSampleRate = 768000;

// (BitsPerSample x channel count + 7) div 8.
int32_t GetBytesPerFrame(const TAudioFormat& format);
// Rate, bits, flags and speakers equal (the counts are not compared).
bool SameAudioFormat(const TAudioFormat& a, const TAudioFormat& b);
TSampleType MakeSampleType(int32_t bits, TSampleFlags flags);
// Counts the positions 0 to 24 that are set; other bits are dropped.
TChannelSet ChannelSetFromSpeakers(uint32_t speakers);
TAudioFormat MakeStereoFormat(const TAudioFormat& format);
TAudioFormat FormatWithRate(const TAudioFormat& format, int32_t rate);
// The standard mix format: 16-bit signed interleaved stereo at the rate.
TAudioFormat MakeMixFormat(int32_t rate);
// (bytes div bytes per frame) x 1000 / rate; 0 for a format without frames.
double AudioBytesToMs(const TAudioFormat& format, int64_t bytes);

// Euclid's algorithm; the result is not negative.
int32_t GreatestCommonDivisor(int32_t a, int32_t b);
// The pair divided by its greatest common divisor (both signs changed first
// when b is negative; no reduction when b is 1).
void MakeRatio(int32_t a, int32_t b, int32_t& outA, int32_t& outB);
// Linear interpolation of interleaved 16-bit stereo frames: the first and the
// last output frame equal the first and the last input frame.
void ResampleLinear16(const int16_t* src, int16_t* dst, int32_t srcFrames, int32_t dstFrames);

// The abstract source. Position and Size are bytes of Format, whole frames;
// Size - Position bytes remain.
class TAudioSource : public TRefObject {
 public:
  TAudioSource(const TAudioFormat& format, double durationMs, double positionMs);

  TAudioFormat Format;
  double DurationMs = 0;
  int32_t BytesPerFrame = 0;
  int64_t Position = 0;
  int64_t Size = 0;

  // Delivers up to count bytes into buffer; the number delivered (0 or less:
  // nothing now). bufferHigh is the highest valid index of the buffer.
  virtual int32_t ReadData(void* buffer, int32_t bufferHigh, int32_t count) = 0;
  // ReadData (never more than the buffer holds), advancing Position by what
  // came. Consumers and wrapping sources read through it.
  int32_t Read(void* buffer, int32_t bufferHigh, int32_t count);

  // Whole frames: round(rate x ms / 1000), ties to even, x bytes per frame.
  int64_t MsToBytes(double ms) const;
  double BytesToMs(int64_t bytes) const;
  double GetPositionMs() const { return BytesToMs(Position); }
  void SetDurationMs(double ms);
};

// A source whose producer makes blocks; ReadData spans blocks.
class TBlockAudioSource : public TAudioSource {
 public:
  using TAudioSource::TAudioSource;

  // The unread rest of the current block; negative BlockLeft: ended for good.
  const uint8_t* BlockPtr = nullptr;
  int32_t BlockLeft = 0;

  int32_t ReadData(void* buffer, int32_t bufferHigh, int32_t count) override;

 protected:
  // Produces the next block (valid until the next call, owned by the source)
  // and returns its length: 0 nothing at the moment, negative the end. While
  // it runs, Position is the position of the block's first byte.
  virtual int32_t ReadBlock(const uint8_t*& block) = 0;
};

// The built-in reader of PCM WAV files; it reads the "data" chunk only.
class TWavAudioSource : public TBlockAudioSource {
 public:
  // Takes over the caller's reference of the stream.
  TWavAudioSource(TStream* stream, const TWavInfo& info, double positionMs);

  TRefPtr<TStream> Stream;
  // One second of audio.
  std::vector<uint8_t> WavBuffer;
  // Stream position just after the "data" chunk's contents.
  int64_t DataEnd = 0;

 protected:
  void Cleanup() override;
  int32_t ReadBlock(const uint8_t*& block) override;
};

// Doubles every frame of a one-channel source into a two-channel one.
class TMono2StereoResampler : public TBlockAudioSource {
 public:
  // Takes over the caller's reference of the source.
  explicit TMono2StereoResampler(TAudioSource* source);

  TRefPtr<TAudioSource> Source;
  static constexpr int32_t FramesIn = 4096;
  static constexpr int32_t FramesOut = 8192;
  int32_t SourceFrameBytes = 0;
  std::vector<uint8_t> InBuf;
  std::vector<uint8_t> OutBuf;

 protected:
  void Cleanup() override;
  int32_t ReadBlock(const uint8_t*& block) override;
};

// Linear rate conversion of 16-bit stereo: SrcFrames in, DstFrames out per
// block, at least 1024 output frames each.
class TAudioResampler : public TBlockAudioSource {
 public:
  // Takes over the caller's reference of the source.
  TAudioResampler(TAudioSource* source, int32_t targetRate);

  TRefPtr<TAudioSource> Source;
  int32_t SrcFrames = 0;
  int32_t DstFrames = 0;
  std::vector<uint8_t> InBuf;
  std::vector<uint8_t> OutBuf;

  // Frames per block beyond which a ratio is not converted (a pair of rates
  // without a usable common divisor would make blocks of millions of frames).
  static constexpr int32_t MaxBlockFrames = 1 << 20;
  // The block sizes for a pair of rates: k x the reduced ratio with k =
  // 1023 div b + 1; false (0, 0) when a rate is not positive or the blocks
  // would exceed MaxBlockFrames.
  static bool BlockFrames(int32_t sourceRate, int32_t targetRate, int32_t& srcFrames, int32_t& dstFrames);
  // Both block sizes are set up.
  bool IsReady() const { return SrcFrames > 0 && DstFrames > 0; }

 protected:
  void Cleanup() override;
  int32_t ReadBlock(const uint8_t*& block) override;
};

// The hooks: an opener (stream, name, ownsStream, positionMs) and a converter
// (source, target format). A unit that installs an opener keeps the previous
// one and asks it when it cannot open a stream itself. A converter that
// answers nil leaves the source untouched.
using TOpenAudioSourceFunc = TAudioSource* (*)(TStream* stream, const String& name, bool ownsStream, double positionMs);
using TConvertAudioSourceFunc = TAudioSource* (*)(TAudioSource* source, const TAudioFormat& target);
extern TOpenAudioSourceFunc OpenAudioSourceHook;
extern TConvertAudioSourceFunc ConvertAudioSourceHook;

// One link of the opener chain: own's source, else (with the stream put back
// where it was) previous's answer; nil when neither opens the stream.
TAudioSource* OpenWithChain(TOpenAudioSourceFunc own, TOpenAudioSourceFunc previous, TStream* stream,
                            const String& name, bool ownsStream, double positionMs);

// The openers and the converter are installed by the media start-up unit
// (InitAudioSourceUnits in media/MediaUnits.h, included above for its
// callers), which knows the implementations; this unit knows only the hooks.

// The stream's position, -1 when it cannot tell; and putting it back without
// raising. Openers that fail restore the position for the next one.
int64_t StreamPositionOf(TStream* stream);
void RestoreStreamPosition(TStream* stream, int64_t position);

// The stream's WAVE header: the format tag, or 0 when the stream is no WAV
// source (the stream position is then unchanged). Tags 1 (PCM: 8, 16, 24 or
// 32 bits) and 3 (float: 32 or 64 bits) have their sample width checked.
int32_t ReadWavHeader(TStream* stream, TWavInfo& info);

// A new source (the caller owns it) or nil. On success the source keeps the
// stream, with a reference of its own when ownsStream is false; on failure
// the stream is freed when ownsStream is true.
TAudioSource* OpenAudioSource(TStream* stream, const String& name, bool ownsStream, double positionMs);
// Opens the file through OpenStreamHook; nil when it cannot be opened.
TAudioSource* OpenAudioSourceFile(const String& fileName, double positionMs);
// The source in the target format: source itself, a converter owning it, or
// nil (source then freed).
TAudioSource* ConvertAudioSource(TAudioSource* source, const TAudioFormat& target);
// The length of the material from the stream's start; false (0) when no
// source opens. The stream position is restored.
bool GetAudioDuration(TStream* stream, const String& name, double& durationMs);
bool GetAudioFileDuration(const String& fileName, double& durationMs);
