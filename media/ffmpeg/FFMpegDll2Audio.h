// TFFMpegAudio: one audio stream of a file decoded frame by frame into one
// fixed output format (channel count, rate, FFmpeg sample format), converted
// with FFmpeg's resampler whenever the decoded frames differ from it.
#pragma once

#include <cstdint>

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

// The input format a resampler was made for.
struct TResamplerInput {
  int32_t SourceRate = -1;
  AVChannelLayout SourceLayout = {};
  int32_t SourceFormat = -1;
  SwrContext* Resampler = nullptr;
};

// The requested output format of a new decoder.
constexpr int32_t DefaultAudioChannels = 2;
constexpr int32_t DefaultAudioSampleRate = 44100;
constexpr int32_t DefaultAudioSampleFormat = AV_SAMPLE_FMT_S16;

class TFFMpegAudio : public TRefObject {
 public:
  TFFMpegAudio();

  TFFAVStream* Stream = nullptr;  // owned, SeekMode 2
  int32_t StreamCount = -1;
  // Container duration in microseconds (-1 unknown, 0 when closed).
  int64_t FileDuration = 0;
  AVCodecContext* CodecContext = nullptr;
  int32_t AudioStreamCount = -1;
  int32_t FirstAudioStream = -1;
  int32_t CurrentStream = -1;
  // The output format in force.
  int32_t OutChannels = 0;
  int32_t OutSampleRate = 0;
  int32_t OutSampleFormat = AV_SAMPLE_FMT_NONE;
  int32_t BytesPerSample = 0;
  int32_t BytesPerSecond = 0;
  // Microseconds from the stream start of the packet delivered last.
  int64_t FrameTime = AV_NOPTS_VALUE;
  int64_t PacketDTS = AV_NOPTS_VALUE;
  int64_t PacketPTS = AV_NOPTS_VALUE;
  int32_t PacketStreamIndex = -1;
  bool HasFrame = false;
  // The samples of the last read (interleaved, output format), valid until
  // the next read, seek or close.
  uint8_t* Data = nullptr;
  int32_t DataSize = 0;
  int64_t DataDuration = AV_NOPTS_VALUE;
  // The requested output format.
  int32_t Channels = DefaultAudioChannels;
  int32_t SampleRate = DefaultAudioSampleRate;
  int32_t SampleFormat = DefaultAudioSampleFormat;
  TResamplerInput Input;
  AVFrame* Frame = nullptr;
  AVChannelLayout OutLayout = {};
  AVChannelLayout FrameLayout = {};
  int32_t FrameLayoutChannels = 0;
  uint64_t FrameLayoutMask = 0;
  int32_t FrameLayoutOrder = 0;
  uint8_t* Buffer = nullptr;
  int32_t BufferCapacity = 0;
  int32_t LastConverted = 0;
  uint8_t* ConvertBuffer = nullptr;
  uint32_t ConvertBufferSize = 0;
  int32_t SeekStream = -1;
  TAudioStreamInfo AudioInfo;
  int64_t FramesRead = 0;
  // The resampler's held-back samples were delivered at the end of the
  // stream (reset by Open, Seek and Close).
  bool ResamplerFlushed = false;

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
};
