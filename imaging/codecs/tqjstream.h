// The whole compressed JPEG file in memory, read by the decoder's data
// source. Sizes and positions are 32-bit: a file of 2 GiB or more is refused
// when it is taken in, never wrapped.
#pragma once

#include <cstdint>
#include <vector>

class TJStream {
 public:
  // The most bytes a stream holds.
  static constexpr int64_t MaxSize = INT32_MAX;

  int32_t Size = 0;      // bytes held
  int32_t Position = 0;  // next byte to read, within 0..Size
  std::vector<uint8_t> Data;  // at least Size bytes; it only grows

  // N < 1 empties the stream (data freed). Otherwise Size := N and the data
  // grows to at least N bytes. False, and the stream emptied, for N above
  // MaxSize.
  bool SetSize(int64_t N);
  // Position := P clamped to 0..Size.
  void Seek(int64_t P);
  // Copies min(Count, Size - Position) bytes and advances; the number copied
  // (0 when nothing is left or Count < 1).
  int32_t Read(void* Buffer, int32_t Count);
  const uint8_t* Memory() const { return Data.data(); }
};
