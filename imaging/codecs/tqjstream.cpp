/*
 * Holds the compressed file as a growing buffer with a read cursor. The vector is never cut back
 * to a smaller valid size, so reads stop at Size and not at the vector's length, and shrinking
 * pulls Position back.
 */
#include "imaging/codecs/tqjstream.h"

#include <algorithm>
#include <cstring>

bool TJStream::SetSize(int64_t N) {
  if (N < 1 || N > MaxSize) {
    Data.clear();
    Data.shrink_to_fit();
    Size = 0;
    Position = 0;
    return N < 1;
  }
  if (Data.size() < static_cast<size_t>(N)) Data.resize(static_cast<size_t>(N));
  Size = static_cast<int32_t>(N);
  Position = std::min(Position, Size);
  return true;
}

void TJStream::Seek(int64_t P) { Position = static_cast<int32_t>(std::clamp<int64_t>(P, 0, Size)); }

int32_t TJStream::Read(void* Buffer, int32_t Count) {
  if (Count < 1 || Position >= Size) return 0;
  const int32_t n = std::min(Count, Size - Position);
  std::memcpy(Buffer, Data.data() + Position, static_cast<size_t>(n));
  Position += n;
  return n;
}
