// MP3 files decoded with libmpg123, asked before FFmpeg for names ending in
// ".mp3": the reader that feeds libmpg123 from a program stream, the decoder
// object over the library and the block source over the decoder.
#pragma once

#include <mpg123.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "core/io/tqStreamUtils.h"
#include "media/tqAudioSource.h"

// The I/O handle given to libmpg123. Offsets are 64-bit (off_t).
class TMP3Source : public TRefObject {
 public:
  // Takes a reference of its own on the stream.
  explicit TMP3Source(TStream* stream);

  TRefPtr<TStream> Stream;
  // A read cache over the stream while the file is scanned, nil otherwise.
  TRefPtr<TCachedReadStream> ScanCache;
  int64_t ReadPos = 0;

  // 32,768-byte blocks, holding a reference of its own on the stream.
  void EnableScanCache();
  void DisableScanCache();

  // The reader callbacks (the handle is the TMP3Source). Read: bytes read,
  // -1 on a stream error. Seek: whence 0 sets, 1 adds to ReadPos, 2 adds to
  // the stream size (another whence gives 0 without moving); the result is
  // clamped to 0..size and becomes ReadPos.
  static mpg123_ssize_t ReadCallback(void* handle, void* buffer, size_t count);
  static off_t SeekCallback(void* handle, off_t offset, int whence);

 protected:
  void Cleanup() override;
};

// Closes (logging a failed close) and deletes a libmpg123 handle.
struct TMpg123HandleFree {
  void operator()(mpg123_handle* handle) const;
};
using TMpg123HandlePtr = std::unique_ptr<mpg123_handle, TMpg123HandleFree>;

class TMP3Decoder : public TRefObject {
 public:
  TMP3Decoder();

  TRefPtr<TMP3Source> Reader;
  TMpg123HandlePtr MpgHandle;
  bool InitFailed = false;
  double DurationMs = 0;
  // Samples per channel of the whole file.
  int64_t SampleCount = 0;
  int32_t ChannelCount = 0;
  int32_t Rate = 0;
  // kbit/s of the frame information.
  int32_t Bitrate = 0;
  int32_t BytesPerSample = 2;
  int32_t Encoding = 0;
  mpg123_frameinfo FrameInfo = {};
  uint64_t OutBlockSize = 0;
  std::vector<uint32_t> DecodeBuffer;
  uint64_t BytesDone = 0;
  bool EndOfStream = false;
  // Position in samples per channel.
  int64_t SamplePos = 0;

  bool Open(TStream* stream, const String& fileName);
  bool Read();
  bool Seek(int64_t sample);
  bool SeekMs(int64_t ms);
  void Close();

 protected:
  void Cleanup() override;

 private:
  bool ReadFormat();
  bool SetupBuffer();
};

class TMpg123AudioSource : public TBlockAudioSource {
 public:
  // Takes over the caller's references of the decoder and the stream.
  TMpg123AudioSource(const TAudioFormat& format, double durationMs, double positionMs, TMP3Decoder* decoder,
                     TStream* stream);

  // The stream is declared first so that it outlives the decoder reading it.
  TRefPtr<TStream> Stream;
  TRefPtr<TMP3Decoder> Decoder;

 protected:
  void Cleanup() override;
  int32_t ReadBlock(const uint8_t*& block) override;
};

// libmpg123 could not be initialised: every MP3 goes to the next opener.
extern bool Mpg123InitFailed;

TAudioFormat MP3AudioFormat(const TMP3Decoder* decoder);
// Names ending in ".mp3" (any case) through libmpg123, the rest (and what
// libmpg123 refuses) to the opener installed before this unit's.
TAudioSource* MP3OpenHook(TStream* stream, const String& name, bool ownsStream, double positionMs);
// mpg123_init, then MP3OpenHook at the head of the opener chain
// (InitAudioSourceUnits of MediaUnits calls it).
void InitMP3SourceUnit();
