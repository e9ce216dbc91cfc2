// Raw deflate (no zlib header, no checksum) as a pack stream.
#pragma once

#include <zlib.h>

#include <vector>

#include "documents/zip/tqPackMethod.h"

class TDeflateStream : public TPackStream {
 public:
  static constexpr int32_t BufferSize = 1048576;

  // Level -1 is zlib's default; 0 to 5 map to zlib's 0, 1, 3, 5, 7 and 9.
  TDeflateStream(TStream* Dest, int8_t Level);
  static TPackStream* Create(TStream* Dest, int8_t Level) { return new TDeflateStream(Dest, Level); }

  int64_t GetPosition() override { return Position; }
  void SetPosition(int64_t NewPosition) override { Position = NewPosition; }
  int64_t GetSize() override { return Size; }
  void SetSize(int64_t NewSize) override { Size = NewSize; }
  int32_t WriteData(const void* Buffer, int32_t BufferLength, int32_t Offset, int32_t Count) override;
  // Packs the whole source (from its start).
  void LoadFromStream(TStream* Source) override;
  // Writes the rest of the compressed data and the end marker. Runs at
  // clean-up too, where errors cannot be reported: call it to see them.
  void Finish();

 protected:
  void Cleanup() override;

 private:
  void WriteOut(int32_t Count);

  TStream* Dest;
  int64_t Position = 0;
  int64_t DestPos;
  z_stream Z{};
  std::vector<uint8_t> Buffer;
  int64_t Size = 0;
  bool Open = false;
};

// The zlib level of a pack level.
int32_t DeflateLevel(int8_t Level);
