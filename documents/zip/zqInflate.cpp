/*
 * Turns raw deflate data from a source stream into a seekable stream of decompressed bytes.
 * ReadData pulls compressed chunks through Buffer into zlib and advances Position, the count of
 * bytes handed out. SetPosition builds on it: zlib cannot jump, so it decodes up to the target,
 * after restarting from Start when going back.
 */
#include "documents/zip/zqInflate.h"

#include <algorithm>

#include "core/io/tqStream.h"
#include "imaging/zqZLib.h"
#include "imaging/zqZlibUnpack.h"

TInflateStream::TInflateStream(TStream* Source, int64_t Size)
    : TUnpackStream(Size), Source(Source), Start(Source ? Source->GetPosition() : 0), Buffer(BufferSize) {
  SourcePos = Start;
  // Negative window bits select raw deflate without a zlib header; 15 allows the full 32 KB
  // window. Open is set after the check, so a failed init leaves nothing for Cleanup to end.
  CheckDecompressResult(ZInflateInit2(Z, -15));
  Open = true;
}

void TInflateStream::Cleanup() {
  if (Open) ZInflateEnd(Z);
  Open = false;
  Buffer = std::vector<uint8_t>();
  TUnpackStream::Cleanup();
}

int32_t TInflateStream::ReadData(void* Out, int32_t BufferLength, int32_t Offset, int32_t Count) {
  if (!Open || !Source || !Out || Ended || Count <= 0 || Offset < 0 || Offset >= BufferLength) return 0;
  Count = std::min(Count, BufferLength - Offset);
  Z.next_out = static_cast<Bytef*>(Out) + Offset;
  Z.avail_out = static_cast<uInt>(Count);
  while (Z.avail_out > 0 && !Ended) {
    if (Z.avail_in == 0) {
      // The source is read in whole chunks, from where the last one ended.
      if (Source->GetPosition() != SourcePos) Source->SetPosition(SourcePos);
      int32_t got = Source->Read(Buffer.data(), BufferSize, BufferSize);
      got = std::max(got, 0);
      SourcePos += got;
      Z.next_in = Buffer.data();
      Z.avail_in = static_cast<uInt>(got);
    }
    if (CheckDecompressResult(ZInflate(Z, Z_SYNC_FLUSH)) == Z_STREAM_END) Ended = true;
  }
  int32_t produced = Count - static_cast<int32_t>(Z.avail_out);
  Position += produced;
  DoProgress();
  return produced;
}

void TInflateStream::SetPosition(int64_t NewPosition) {
  // Checked before anything moves: a failed seek leaves the stream as it was.
  if (NewPosition < 0) throw EStreamSeekError("Invalid stream position");
  if (NewPosition == Position || !Open) return;
  if (NewPosition < Position) {
    CheckDecompressResult(ZInflateReset(Z));
    // Leftover input belongs to the old position; dropping it makes the next read fetch from
    // SourcePos.
    Z.next_in = nullptr;
    Z.avail_in = 0;
    Position = 0;
    SourcePos = Start;
    Ended = false;
    Source->SetPosition(Start);
  }
  std::vector<uint8_t> scratch(static_cast<size_t>(std::min<int64_t>(BufferSize, NewPosition - Position)));
  while (Position < NewPosition) {
    // Going from 0 to 2,500,000 takes 1,048,576 bytes twice, then 402,848.
    int32_t want = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(scratch.size()), NewPosition - Position));
    if (ReadData(scratch.data(), static_cast<int32_t>(scratch.size()), 0, want) == 0) break;
  }
}
