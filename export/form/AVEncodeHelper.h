// Audio sources into files: TWavWriter writes PCM WAV onto any stream and
// patches the header sizes when finished; TAVEncodeHelper feeds an audio
// source (and optionally a frame source) to the FFmpeg encoder as its data
// callbacks, which is how MP3 and other compressed sound files are made.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "export/encoder/FFMpegEncoder.h"
#include "media/tqAudioSource.h"
#include "media/tqVideoSource.h"

// Length of the canonical PCM WAV header.
constexpr int32_t WavHeaderSize = 44;
// Block size of the WAV copy loop.
constexpr int32_t WavCopyBlockSize = 102400;

class TWavWriter : public TRefObject {
 public:
  // Keeps the stream (a reference of its own unless takeOver, which takes
  // the caller's) and records the start position.
  TWavWriter(TStream* stream, bool takeOver);

  // The 44-byte header with both sizes 0 at the current position.
  void WriteHeader(int32_t sampleRate, int32_t bitsPerSample, int32_t channels);
  // Writes the bytes at the current position (nothing after Finish);
  // EStreamWriteError when the stream takes fewer.
  void Write(const void* buffer, int32_t count);
  // Once: cuts the stream at the current position, patches the header sizes
  // (when a header was written) and leaves the stream at the data start.
  void Finish();

  int64_t StartPosition() const { return StartPos; }
  int64_t DataStartPosition() const { return DataStartPos; }
  int64_t DataLength() const { return DataLength_; }
  bool Finished() const { return Finished_; }
  const uint8_t* Header() const { return HeaderBytes; }

 protected:
  void Cleanup() override;

 private:
  void FillHeader(uint32_t riffSize, uint32_t dataSize);

  TStream* Stream = nullptr;
  uint8_t HeaderBytes[WavHeaderSize] = {};
  int32_t SampleRate = 0;
  int32_t BitsPerSample = 0;
  int32_t BlockAlign = 0;
  int32_t Channels = 0;
  int64_t StartPos = 0;
  int64_t DataStartPos = 0;
  bool Finished_ = false;
  int64_t DataLength_ = 0;
};

class TAVEncodeHelper : public TRefObject {
 public:
  // Release the held source and hold the new one (nil for none).
  void SetAudioSource(TAudioSource* source);
  void SetVideoSource(TFrameSource* source);
  TAudioSource* AudioSource() const { return Audio.get(); }
  TFrameSource* VideoSource() const { return Video.get(); }

  // Replaces the audio source by a converter to the format; false (source
  // kept) when none exists.
  bool ConvertAudio(const TAudioFormat& format);
  // Sets the encoder's audio input format and installs both data callbacks.
  // False (encoder left unconfigured) when the audio cannot be converted.
  bool ConfigureEncoder(TFFEncoder* encoder);
  // The encoder's callbacks.
  bool ProvideVideoFrame(AVFrame* frame);
  int32_t ProvideAudio(void* buffer, int32_t byteCount);

 protected:
  void Cleanup() override;

 private:
  TRefPtr<TAudioSource> Audio;
  TRefPtr<TFrameSource> Video;
};

// The source as 16-bit stereo at the rate (0: the source's own) into a WAV
// file on the stream; true when every byte was read and written. A source of
// length 0 answers false.
bool WriteWavFromSource(TStream* stream, TAudioSource* source, int32_t sampleRate, bool writeHeader);
// The source encoded with the FFmpeg encoder of that name (bit/s) into the
// stream, in the container that belongs to the codec (".mp3" for
// "libmp3lame", ".m4a" for "aac", ".wav" for "pcm_..."); true when the
// encoder opened and finished.
bool EncodeAudioToStream(TAudioSource* source, TStream* stream, int32_t bitRate, const String& codecName);
// The same into a file made through CreateStreamHook.
bool EncodeAudioFile(const String& fileName, TAudioSource* source, int32_t bitRate, const String& codecName);
// The container hint of an audio codec; empty when none is known.
String AudioContainerForCodec(const String& codecName);
