// Every audio format FFmpeg decodes as an audio source, and FFmpeg's resampler
// as the format converter of ConvertAudioSource. Also the translations between
// TAudioFormat and FFmpeg's sample formats and channel masks.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "media/ffmpeg/FFMpegDll2Audio.h"
#include "media/ffmpeg/FFMpegHeaders.h"
#include "media/tqAudioSource.h"

// The FFmpeg sample format of a sample type; -1 when FFmpeg has none.
int32_t AudioFormatToAVSampleFormat(const TSampleType& type);
inline int32_t AudioFormatToAVSampleFormat(const TAudioFormat& format) {
  return AudioFormatToAVSampleFormat(MakeSampleType(format.BitsPerSample, format.SampleFlags));
}
// Bits and flags of an FFmpeg sample format; 0 bits and no flags for one
// outside the table.
TSampleType AVSampleFormatToSampleType(int32_t format);
// The FFmpeg channel mask of the speaker positions that are set.
uint64_t SpeakersToChannelLayout(const TChannelSet& channels);
// The speaker positions of an FFmpeg mask (bits without a position are
// ignored), counted.
TChannelSet ChannelLayoutToSpeakers(uint64_t mask);
// The output format of an opened decoder.
TAudioFormat FFMpegAudioFormat(const TFFMpegAudio* decoder);
bool IsPlanarFormat(const TAudioFormat& format);
// The default FFmpeg libraries are loaded (LoadFFmpeg(0)).
bool IsFFMpegAvailable();

// A source over an opened decoder, from the position given at creation to
// the end of the decoded material.
class TFFMpegAudioSource : public TBlockAudioSource {
 public:
  // Takes over the caller's references of the decoder and the stream.
  TFFMpegAudioSource(TFFMpegAudio* decoder, TStream* stream, double positionMs);

  // The stream is declared first so that it outlives the decoder reading it.
  TRefPtr<TStream> Stream;
  TRefPtr<TFFMpegAudio> Decoder;
  // The seek to the start position failed; the source is not usable.
  bool SeekFailed = false;

 protected:
  void Cleanup() override;
  int32_t ReadBlock(const uint8_t*& block) override;

 private:
  // The rest of the frame that the start seek stopped in, delivered first.
  const uint8_t* StartData_ = nullptr;
  int32_t StartSize_ = 0;
};

// Converts a source to another rate, sample type or channel set with FFmpeg's
// resampler. Every output block but the last holds exactly OutBytes; the
// output has exactly ceil(input frames x OutUnits / InUnits) frames.
class TFFMpegAudioConverter : public TBlockAudioSource {
 public:
  // Takes over the caller's reference of the source.
  TFFMpegAudioConverter(TAudioSource* source, const TAudioFormat& target);

  TRefPtr<TAudioSource> Source;
  int32_t InUnits = 0;
  int32_t OutUnits = 0;
  int32_t InBytes = 0;
  int32_t OutBytes = 0;
  // One block of the source, one block of output.
  std::vector<uint8_t> InBuf;
  std::vector<uint8_t> OutBuf;
  TSwrContextPtr SwrCtx;

  // Source frames read and output frames produced so far.
  int64_t InFrames = 0;
  int64_t OutFrames = 0;
  // The source ended and the resampler gave up what it held.
  bool Flushed = false;

  // Hands the source back to the caller (the converter then has none).
  TAudioSource* DetachSource();

 protected:
  void Cleanup() override;
  int32_t ReadBlock(const uint8_t*& block) override;

 private:
  // Appends the resampler's output for the input (nil: the final flush).
  bool Convert(const uint8_t* input, int32_t frames);
  void Finish();

  // Converted frames not delivered yet.
  std::vector<uint8_t> Pending_;
  size_t PendingStart_ = 0;
};

TAudioSource* OpenFFMpegAudioSource(TStream* stream, const String& name, bool ownsStream, double positionMs);
// OpenFFMpegAudioSource, else the opener installed before this unit's.
TAudioSource* FFMpegOpenHook(TStream* stream, const String& name, bool ownsStream, double positionMs);
// A converter owning the source, or nil (the source untouched) when FFmpeg
// cannot convert between the two formats.
TAudioSource* FFMpegConvertHook(TAudioSource* source, const TAudioFormat& target);
// Installs FFMpegOpenHook in the opener chain and FFMpegConvertHook as the
// converter (InitAudioSourceUnits of MediaUnits calls it).
void InitFFMpegAudioSourceUnit();
