/*
 * Compresses written data with zlib and passes it on to the destination in blocks of up to
 * BufferSize bytes. WriteData feeds zlib and writes out full buffers; Finish flushes what zlib
 * still holds and must run before the destination goes away. Position and Size count unpacked
 * bytes, while DestPos follows the packed bytes in the destination.
 */
#include "documents/zip/zqDeflate.h"

#include <algorithm>

#include "imaging/zqZLib.h"

int32_t DeflateLevel(int8_t Level) {
  static const int32_t Levels[] = {0, 1, 3, 5, 7, 9};
  if (Level < 0) return Z_DEFAULT_COMPRESSION;
  // Level 3 gives 5, and anything above 5 gives 9.
  return Levels[std::min<int32_t>(Level, 5)];
}

TDeflateStream::TDeflateStream(TStream* Dest, int8_t Level)
    : Dest(Dest), DestPos(Dest ? Dest->GetPosition() : 0), Buffer(BufferSize) {
  Z.next_out = Buffer.data();
  Z.avail_out = BufferSize;
  // The negative window size asks zlib for raw deflate data without header or checksum.
  CheckCompressResult(ZDeflateInit2(Z, DeflateLevel(Level), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
  Open = true;
}

void TDeflateStream::WriteOut(int32_t Count) {
  if (Count <= 0) return;
  if (Dest->GetPosition() != DestPos) Dest->SetPosition(DestPos);
  int32_t written = Dest->WriteData(Buffer.data(), BufferSize, 0, Count);
  // Counts what did arrive before a short write is reported.
  DestPos += std::max(written, 0);
  // A short write would leave a hole in the compressed data.
  if (written != Count) throw EStreamWriteError("cannot write the packed data");
}

int32_t TDeflateStream::WriteData(const void* Data, int32_t BufferLength, int32_t Offset, int32_t Count) {
  if (!Open || !Dest || !Data || Count <= 0 || Offset < 0 || Offset >= BufferLength) return 0;
  // With BufferLength 100, Offset 90 and Count 50 only the 10 bytes present are packed.
  Count = std::min(Count, BufferLength - Offset);
  Z.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(Data) + Offset);
  Z.avail_in = static_cast<uInt>(Count);
  // Runs until zlib has taken all the input. Output that does not fill the buffer waits there for
  // a later write or for Finish.
  while (Z.avail_in > 0) {
    CheckCompressResult(ZDeflate(Z, Z_NO_FLUSH));
    if (Z.avail_out == 0) {
      WriteOut(BufferSize);
      Z.next_out = Buffer.data();
      Z.avail_out = BufferSize;
    }
  }
  Position += Count;
  if (Position > Size) Size = Position;
  DoProgress();
  return Count;
}

void TDeflateStream::LoadFromStream(TStream* Source) {
  if (!Source) return;
  Source->SetPosition(0);
  std::vector<uint8_t> chunk(BufferSize);
  for (;;) {
    int32_t got = Source->Read(chunk.data(), BufferSize, BufferSize);
    if (got <= 0) break;
    WriteData(chunk.data(), BufferSize, 0, got);
  }
}

void TDeflateStream::Finish() {
  if (!Open) return;
  // Cleared first, so the call from Cleanup does nothing after an earlier Finish, even a failed
  // one, and zlib's state is ended once.
  Open = false;
  int32_t result;
  try {
    Z.next_in = nullptr;
    Z.avail_in = 0;
    // One buffer may not hold all the pending output, so zlib is called with Z_FINISH until it
    // reports the end of the stream.
    do {
      result = CheckCompressResult(ZDeflate(Z, Z_FINISH));
      WriteOut(BufferSize - static_cast<int32_t>(Z.avail_out));
      Z.next_out = Buffer.data();
      Z.avail_out = BufferSize;
    } while (result != Z_STREAM_END);
  } catch (...) {
    // Releases zlib's memory and the buffer before the error goes on to the caller.
    ZDeflateEnd(Z);
    Buffer = std::vector<uint8_t>();
    throw;
  }
  ZDeflateEnd(Z);
  Buffer = std::vector<uint8_t>();
}

void TDeflateStream::Cleanup() {
  // Comes before the base clean-up because it still writes to the destination.
  Finish();
  TPackStream::Cleanup();
}
