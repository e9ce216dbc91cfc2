// Raw inflate as an unpack stream.
#pragma once

#include <zlib.h>

#include <vector>

#include "documents/zip/tqUnpackMethod.h"

class TInflateStream : public TUnpackStream {
 public:
  static constexpr int32_t BufferSize = 1048576;

  TInflateStream(TStream* Source, int64_t Size);
  static TUnpackStream* Create(TStream* Source, int64_t Size) { return new TInflateStream(Source, Size); }

  int64_t GetPosition() override { return Position; }
  // Backwards restarts decoding from the start; forwards decodes and drops
  // the bytes up to the position (stopping early at the end of the data).
  void SetPosition(int64_t NewPosition) override;
  // Compressed data that ends before its end marker raises zlib's buffer
  // error (EZDecompressionError); corrupt data its data error.
  int32_t ReadData(void* Buffer, int32_t BufferLength, int32_t Offset, int32_t Count) override;

 protected:
  void Cleanup() override;

 private:
  TStream* Source;
  int64_t Position = 0;
  int64_t Start;
  int64_t SourcePos;  // where the next chunk of the source is read
  std::vector<uint8_t> Buffer;
  z_stream Z{};
  bool Open = false;
  bool Ended = false;
};
