// TFFMpegAudio: one audio stream of a file decoded frame by frame into one
// fixed output format (channel count, rate, FFmpeg sample format), converted
// with FFmpeg's resampler whenever the decoded frames differ from it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/FFMpegHeaders.h"

struct TAudioStreamInfo {
  String Language;
  String CodecName;
  int64_t StartTime = -1;
  int64_t StartTimeUs = -1;
  int64_t Duration = -1;
  int64_t DurationUs = -1;
  int32_t BitRate = -1;
  int32_t Channels = -1;
  int32_t SampleRate = -1;
  int32_t SampleFormat = -1;
};

// The requested output format of a new decoder.
constexpr int32_t DefaultAudioChannels = 2;
constexpr int32_t DefaultAudioSampleRate = 44100;
constexpr int32_t DefaultAudioSampleFormat = AV_SAMPLE_FMT_S16;

// Its FFmpeg objects and work buffers are its own: owners set the requested
// output format before Open and read the samples of each read and the facts
// through the functions below.
class TFFMpegAudio : public TRefObject {
 public:
  TFFMpegAudio();

  // The requested output format; with Open's useStreamFormat the stream's
  // rate (and mono for a one-channel stream) replace it.
  void SetOutputFormat(int32_t channels, int32_t sampleRate, int32_t sampleFormat);
  void SetSampleFormat(int32_t sampleFormat) { SampleFormat = sampleFormat; }

  // With useStreamFormat the output takes the stream's rate, and mono for a
  // one-channel stream.
  bool Open(TStream* source, const String& name, bool useStreamFormat);
  void Close();
  void ResetOutput();
  void GetAudioStreamInfo(TAudioStreamInfo& info, int32_t streamIndex = -1);
  void GetFileInfo(TFileStreamInfo& info) const;
  int32_t SelectAudioStream(int32_t streamIndex);
  // The next decoded frame into Data / DataSize. At the end of the stream the
  // samples the resampler still holds come as one last read.
  bool ReadNextFrame();
  // Demuxer seek to time (microseconds) and decoding forward until the frame
  // delivered last reaches it: afterwards Data holds the frame that contains
  // time (or the first one after it), FrameTime its start.
  bool Seek(int64_t time);
  // The demuxer is open and has not reached the end.
  bool CanReadOn() const { return Stream && Stream->IsOpen() && !Stream->EndOfStream; }

  // Facts of the open file.
  int32_t StreamCount() const { return StreamCount_; }
  int32_t AudioStreamCount() const { return AudioStreamCount_; }
  int32_t FirstAudioStream() const { return FirstAudioStream_; }
  // Container duration in microseconds (-1 unknown, 0 when closed).
  int64_t FileDuration() const { return FileDuration_; }
  const TAudioStreamInfo& AudioInfo() const { return AudioInfo_; }

  // The output format in force.
  int32_t OutChannels() const { return OutChannels_; }
  int32_t OutSampleRate() const { return OutSampleRate_; }
  int32_t OutSampleFormat() const { return OutSampleFormat_; }
  int32_t BytesPerSample() const { return BytesPerSample_; }
  int32_t BytesPerSecond() const { return BytesPerSecond_; }
  // Whether the frames go through the resampler.
  bool HasResampler() const { return Resampler != nullptr; }

  // The samples of the last read (interleaved, output format), valid until
  // the next read, seek or close.
  bool HasFrame() const { return HasFrame_; }
  const uint8_t* Data() const { return Data_; }
  int32_t DataSize() const { return DataSize_; }
  int64_t DataDuration() const { return DataDuration_; }
  // Microseconds from the stream start of the packet delivered last.
  int64_t FrameTime() const { return FrameTime_; }
  int64_t PacketDTS() const { return PacketDTS_; }
  int64_t PacketPTS() const { return PacketPTS_; }
  int32_t PacketStreamIndex() const { return PacketStreamIndex_; }
  int64_t FramesRead() const { return FramesRead_; }

 protected:
  void Cleanup() override;

 private:
  void ReadStreamFacts();
  bool OpenDecoder();
  int32_t ConvertFrame(AVFrame* frame, int32_t offset);
  int32_t AppendSamples(const uint8_t* samples, int32_t size, int32_t offset);
  bool FlushResampler();
  void FinishRead();
  void FreeResampler();

  TRefPtr<TFFAVStream> Stream;  // SeekMode 2
  // The requested output format.
  int32_t Channels = DefaultAudioChannels;
  int32_t SampleRate = DefaultAudioSampleRate;
  int32_t SampleFormat = DefaultAudioSampleFormat;
  // Stream facts.
  int32_t StreamCount_ = -1;
  int64_t FileDuration_ = 0;
  int32_t AudioStreamCount_ = -1;
  int32_t FirstAudioStream_ = -1;
  int32_t CurrentStream = -1;
  int32_t SeekStream = -1;
  TAudioStreamInfo AudioInfo_;
  // The output format in force.
  int32_t OutChannels_ = 0;
  int32_t OutSampleRate_ = 0;
  int32_t OutSampleFormat_ = AV_SAMPLE_FMT_NONE;
  int32_t BytesPerSample_ = 0;
  int32_t BytesPerSecond_ = 0;
  // The last read.
  int64_t FrameTime_ = AV_NOPTS_VALUE;
  int64_t PacketDTS_ = AV_NOPTS_VALUE;
  int64_t PacketPTS_ = AV_NOPTS_VALUE;
  int32_t PacketStreamIndex_ = -1;
  bool HasFrame_ = false;
  const uint8_t* Data_ = nullptr;  // into Buffer
  int32_t DataSize_ = 0;
  int64_t DataDuration_ = AV_NOPTS_VALUE;
  int64_t FramesRead_ = 0;
  int32_t LastConverted = 0;
  // Decoder.
  TCodecContextPtr CodecContext;
  TFramePtr Frame;
  // The resampler and the input format it was made for.
  TSwrContextPtr Resampler;
  int32_t SourceRate = -1;
  AVChannelLayout SourceLayout = {};
  int32_t SourceFormat = -1;
  // The resampler's held-back samples were delivered at the end of the
  // stream (reset by Open, Seek and Close).
  bool ResamplerFlushed = false;
  AVChannelLayout OutLayout = {};
  AVChannelLayout FrameLayout = {};
  int32_t FrameLayoutChannels = 0;
  uint64_t FrameLayoutMask = 0;
  int32_t FrameLayoutOrder = 0;
  // Work buffers: the samples of a read, and one resampler output. Both only
  // grow.
  std::vector<uint8_t> Buffer;
  std::vector<uint8_t> ConvertBuffer;
};
