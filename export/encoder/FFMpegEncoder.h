// The FFmpeg encoder and muxer: one output file, its container chosen from the
// file name's extension, a video stream and/or an audio stream with encoders
// chosen by name, written through our own I/O callbacks into a TStream. Video
// frames and audio are pulled through two callbacks and interleaved by time
// stamp; CloseFile flushes the encoders and writes the trailer.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "export/form/FFMpegOptionLines.h"
#include "media/ffmpeg/FFMpegHeaders.h"

// Size of the buffer of the container's I/O context.
constexpr int32_t FFEncoderIOBufferSize = 32832;

// Modes of TFFEncoder::Open.
enum : uint8_t {
  emVideoOnly = 0,
  emAudioOnly = 1,
  emVideoAudio = 2,
};

// FFmpeg's write callback takes a const buffer from libavformat 61 on.
#if defined(FF_API_AVIO_WRITE_NONCONST) && !FF_API_AVIO_WRITE_NONCONST
using TAVIOWriteBuffer = const uint8_t*;
#else
using TAVIOWriteBuffer = uint8_t*;
#endif

// The I/O callbacks given to FFmpeg; opaque is the TStream. No exception
// leaves them: a stream error answers AVERROR(EIO).
int AVIORead(void* opaque, uint8_t* buffer, int size);
int AVIOWrite(void* opaque, TAVIOWriteBuffer buffer, int size);
int64_t AVIOSeek(void* opaque, int64_t offset, int whence);

// Converts the interleaved samples of one audio frame into the encoder's
// sample format and layout, straight into the encoder's frame.
class TFFAudioResampler : public TRefObject {
 public:
  // Makes sure the default FFmpeg libraries are loaded.
  TFFAudioResampler();

  SwrContext* Context = nullptr;
  const uint8_t* InputPtr = nullptr;  // one interleaved plane
  AVChannelLayout InputLayout{};
  int32_t InputSampleRate = 0;
  int32_t InputSampleFormat = -1;
  AVChannelLayout OutputLayout{};
  int32_t OutputSampleRate = 0;
  int32_t OutputSampleFormat = -1;
  AVFrame* OutputFrame = nullptr;  // not owned

  // Fills missing values with defaults (stereo, 44,100 Hz, S16 in, FLTP out)
  // and makes the resample context; false when one exists already, there is
  // no output frame or FFmpeg refuses.
  bool Init();
  // Converts the output frame's nb_samples from InputPtr; the bytes produced
  // (0 on failure).
  int32_t Resample();

 protected:
  void Cleanup() override;
};

class TFFEncoder;
// Fills the video frame; index is the number of video frames sent so far.
// False: nothing is encoded in this step.
using TFFFrameCallback = std::function<bool(TFFEncoder* encoder, AVFrame* frame, int32_t index)>;
// Delivers up to byteCount bytes of interleaved input audio; the bytes
// delivered, negative on failure.
using TFFAudioCallback = std::function<int32_t(TFFEncoder* encoder, void* buffer, int32_t byteCount)>;

class TFFEncoder : public TRefObject {
 public:
  // Makes sure the default FFmpeg libraries are loaded.
  TFFEncoder();

  // Closes what an earlier Open made, then opens the container on the stream
  // (not owned) with the streams of the mode, and writes the header when
  // asked. False with the reason in the debug log.
  bool Open(TStream* stream, const String& fileName, const String& videoOptions, const String& audioOptions,
            uint8_t mode, bool writeHeader);
  // One step: a video frame or an audio frame, whichever stream is behind.
  // False when the frame callback or the audio pull answered false.
  bool Encode();
  // Flushes the encoders, writes the trailer when asked (and only after a
  // header was written and no codec failed to open), releases everything
  // Open made. Harmless when nothing is open. False when flushing or the
  // trailer failed.
  bool CloseFile(bool writeTrailer);
  // Sends one frame (nil flushes) and writes every packet the encoder has
  // ready.
  bool EncodeVideoEx(AVFrame* frame);
  bool EncodeAudioEx(AVFrame* frame);

  // The input channel layout from a channel mask.
  void SetInputChannelMask(uint64_t mask);

  // ---- set-up, written between construction and Open ----
  String VideoCodecName;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t VideoBitRate = 0;  // bit/s, 0 = none
  int32_t PixelFormat = AV_PIX_FMT_YUV420P;
  int32_t MaxBFrames = 0;
  int32_t FrameRateNum = 25;
  int32_t FrameRateDen = 1;
  double Rotation = 0;  // degrees, 0 = none
  // Colour tags of H.264, HEVC and AV1 streams.
  AVColorRange ColorRange = AVCOL_RANGE_MPEG;
  AVColorPrimaries ColorPrimaries = AVCOL_PRI_BT709;
  AVColorTransferCharacteristic ColorTrc = AVCOL_TRC_BT709;
  AVColorSpace ColorSpace = AVCOL_SPC_BT709;
  String AudioCodecName;
  int32_t AudioBitRate = 0;     // bit/s
  int32_t AudioSampleRate = 0;  // Hz
  int32_t ChannelMask = 3;      // output speakers
  AVChannelLayout InputChannelLayout{};
  int32_t InputSampleRate = 0;
  int32_t InputSampleFormat = AV_SAMPLE_FMT_S16;
  TFFFrameCallback FrameCallback;
  TFFAudioCallback AudioCallback;

  // ---- state, readable ----
  // Why Open or the encoding failed, in a few words for the user ("unknown
  // video encoder x", "libx264 rejects the options: ..."); the first reason
  // since Open, empty while nothing failed. The debug log has the details.
  const String& ErrorText() const { return ErrorText_; }
  bool IsOpen() const { return Open_; }
  bool HeaderWritten() const { return HeaderWritten_; }
  uint8_t Mode() const { return Mode_; }
  AVFormatContext* FormatContext() const { return FormatCtx; }
  AVCodecContext* VideoContext() const { return VideoCtx; }
  AVCodecContext* AudioContext() const { return AudioCtx; }
  AVStream* VideoStream() const { return VideoStream_; }
  AVStream* AudioStream() const { return AudioStream_; }
  AVFrame* VideoFrame() const { return VideoFrame_; }
  AVFrame* AudioFrame() const { return AudioFrame_; }
  int32_t VideoFramesSent() const { return VideoFramesSent_; }
  int32_t AudioFramesSent() const { return AudioFramesSent_; }
  int64_t LastVideoTimeStamp() const { return LastVideoTs; }
  int64_t LastAudioTimeStamp() const { return LastAudioTs; }
  // Packets written to the muxer so far, per stream.
  int32_t VideoPacketsWritten() const { return VideoPackets; }
  int32_t AudioPacketsWritten() const { return AudioPackets; }

 protected:
  void Cleanup() override;

 private:
  // Keeps the first reason (see ErrorText) and logs it.
  void Fail(const String& reason);
  bool OpenOutput();
  bool OpenVideoStream();
  bool OpenAudioStream();
  bool WriteHeader();
  bool ApplyOptions(AVCodecContext* context, optionlines::TCommandLine* options);
  bool AllocVideoFrame();
  bool AllocAudioFrame();
  bool FillAudioFrame();
  bool VideoStep();
  bool AudioStep();
  bool VideoAhead() const;
  bool AudioBehindVideoEnd() const;

  TStream* Stream = nullptr;
  bool Open_ = false;
  bool HeaderWritten_ = false;
  String ErrorText_;
  String FileName;
  AVFormatContext* FormatCtx = nullptr;
  bool BufferOwned = false;
  uint8_t* IOBuffer = nullptr;
  AVIOContext* IOCtx = nullptr;
  uint8_t Mode_ = emVideoOnly;
  const AVOutputFormat* OutputFormat = nullptr;

  AVStream* VideoStream_ = nullptr;
  AVCodecContext* VideoCtx = nullptr;
  const AVCodec* VideoCodec = nullptr;
  AVCodecParameters* VideoParams = nullptr;
  bool VideoOpenFailed = false;
  AVFrame* VideoFrame_ = nullptr;
  AVPacket* VideoPacket = nullptr;
  bool VideoPacketFresh = true;
  int64_t LastVideoTs = 0;
  int32_t VideoFramesSent_ = 0;
  int32_t VideoFramesEncoded = 0;  // sends with a frame (not flushes)
  bool VideoFed = false;
  int32_t VideoPackets = 0;
  TRefPtr<optionlines::TCommandLine> VideoOptions;

  AVStream* AudioStream_ = nullptr;
  AVCodecContext* AudioCtx = nullptr;
  AVCodecParameters* AudioParams = nullptr;
  const AVCodec* AudioCodec = nullptr;
  bool AudioOpenFailed = false;
  AVFrame* AudioFrame_ = nullptr;
  AVPacket* AudioPacket = nullptr;
  bool AudioPacketFresh = true;
  int64_t LastAudioTs = 0;
  int32_t AudioFramesSent_ = 0;
  int32_t AudioPackets = 0;
  TRefPtr<TFFAudioResampler> Resampler;
  uint8_t* AudioInputBuffer = nullptr;
  int32_t AudioInputBufferSize = 0;
  bool AudioFed = false;
  TRefPtr<optionlines::TCommandLine> AudioOptions;
};

// The pixel formats an encoder lists (terminated by AV_PIX_FMT_NONE), nil when
// it lists none; likewise its sample formats.
const AVPixelFormat* EncoderPixelFormats(const AVCodec* codec);
const AVSampleFormat* EncoderSampleFormats(const AVCodec* codec);
