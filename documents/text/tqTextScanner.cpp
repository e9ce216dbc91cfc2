/*
 * Reads a stream in byte blocks, turns each byte into one character, and steps over the result to
 * cut out tokens. The scanner asks its reader to fill a string buffer, and the reader in turn
 * fills its byte block from the stream; each refills only when its own buffer is used up. Scanner
 * indexes are 1-based, block indexes 0-based. A token is taken by BeginToken, then moves, then
 * EndToken, and a refill in between saves the part already passed.
 */
#include "documents/text/tqTextScanner.h"

#include <algorithm>

// ---- TAsciiTextReader -------------------------------------------------------

TAsciiTextReader::TAsciiTextReader(TStream* Stream, bool OwnsStream, int32_t BufferSize)
    : Stream(Stream), OwnsStream(OwnsStream), Buffer(static_cast<size_t>(std::max(BufferSize, 16))) {
  // The text begins where the stream stands now, which need not be 0; Reset returns here and Seek
  // refuses anything before it.
  StartPosition = Stream ? Stream->GetPosition() : 0;
}

void TAsciiTextReader::Cleanup() {
  if (OwnsStream) TRefObject::Free(Stream);
  Stream = nullptr;
  TTextReader::Cleanup();
}

bool TAsciiTextReader::Reset() {
  BufferIndex = 0;
  BufferCount = 0;
  CharPosition = 0;
  AtEnd = true;
  if (!Stream) return false;
  Stream->SetPosition(StartPosition);
  int64_t size = Stream->GetSize();
  // A negative size counts as unknown: the text is then taken as not empty, and the end shows only
  // when a read delivers nothing.
  AtEnd = size >= 0 && size <= StartPosition;
  return !AtEnd;
}

bool TAsciiTextReader::FillBlock() {
  if (AtEnd || !Stream) return false;
  // Must come before BufferCount is cleared, since the finished block now counts as delivered.
  CharPosition += BufferCount;
  BufferIndex = 0;
  BufferCount = 0;
  int32_t size = static_cast<int32_t>(Buffer.size());
  int32_t got = Stream->Read(Buffer.data(), size, size);
  if (got <= 0) {
    AtEnd = true;
    return false;
  }
  BufferCount = got;
  int64_t streamSize = Stream->GetSize();
  // AtEnd here means no further block; the current one may still hold characters, so Read and Skip
  // use it up before they call FillBlock.
  if (streamSize >= 0 && Stream->GetPosition() >= streamSize) AtEnd = true;
  return true;
}

int32_t TAsciiTextReader::Read(String& Text, int32_t Start, int32_t Count) {
  if (Start < 1) Start = 1;
  // Limits Count to the room left in Text: with size 16 and Start 10, at most 7 characters are
  // stored.
  Count = std::min<int64_t>(Count, static_cast<int64_t>(Text.size()) - Start + 1);
  int32_t done = 0;
  while (done < Count) {
    if (BufferIndex >= BufferCount && !FillBlock()) break;
    int32_t n = std::min(BufferCount - BufferIndex, Count - done);
    for (int32_t i = 0; i < n; ++i) Text[static_cast<size_t>(Start - 1 + done + i)] = Buffer[static_cast<size_t>(BufferIndex + i)];
    BufferIndex += n;
    done += n;
  }
  return done;
}

int32_t TAsciiTextReader::Skip(int32_t Count) {
  int32_t done = 0;
  while (done < Count) {
    if (BufferIndex >= BufferCount && !FillBlock()) break;
    int32_t n = std::min(BufferCount - BufferIndex, Count - done);
    BufferIndex += n;
    done += n;
  }
  return done;
}

int64_t TAsciiTextReader::GetPosition() { return StartPosition + CharPosition + BufferIndex; }

bool TAsciiTextReader::Seek(int64_t Position) {
  if (!Stream || Position < StartPosition) return false;
  int64_t size = Stream->GetSize();
  if (size >= 0 && Position >= size) return false;
  Stream->SetPosition(Position);
  BufferIndex = 0;
  BufferCount = 0;
  // With the block dropped and BufferIndex 0, this makes GetPosition return exactly Position.
  CharPosition = Position - StartPosition;
  AtEnd = false;
  return true;
}

// ---- TTextScanner -------------------------------------------------------------

TTextScanner::TTextScanner(TTextReader* Reader, bool OwnsReader, int32_t BufferSize)
    : Reader(Reader), OwnsReader(OwnsReader), Buffer(static_cast<size_t>(std::max(BufferSize, 16)), u'\0') {
  Reset();
}

void TTextScanner::Cleanup() {
  if (OwnsReader) TRefObject::Free(Reader);
  Reader = nullptr;
  TRefObject::Cleanup();
}

void TTextScanner::Reset() {
  Index = 1;
  Last = 0;
  BufferBase = 0;
  AtEnd = false;
  Pending.clear();
  TokenStart = 0;
  if (Reader) Reader->Reset();
  int32_t n = Reader ? Reader->Read(Buffer, 1, static_cast<int32_t>(Buffer.size())) : 0;
  Last = n;
  AtEnd = n <= 0;
}

bool TTextScanner::Refill() {
  // The buffer is about to be overwritten, so the open token's part moves to Pending. With
  // TokenStart 14 and Last 16, three characters are saved, and the token goes on from index 1 of
  // the new buffer.
  if (TokenStart > 0) {
    Pending.append(Buffer, static_cast<size_t>(TokenStart - 1), static_cast<size_t>(Last - TokenStart + 1));
    TokenStart = 1;
  }
  BufferBase += Last;
  int32_t n = Reader ? Reader->Read(Buffer, 1, static_cast<int32_t>(Buffer.size())) : 0;
  Index = 1;
  Last = std::max(n, 0);
  AtEnd = n <= 0;
  return !AtEnd;
}

bool TTextScanner::Next() {
  if (AtEnd) return false;
  ++Index;
  if (Index > Last) return Refill();
  return true;
}

bool TTextScanner::SkipWhile(const TCharSet& Set) {
  while (!AtEnd) {
    char16_t c = Current();
    if (c >= 256 || !Set.test(c)) return true;
    Next();
  }
  return false;
}

bool TTextScanner::SkipUntil(const TCharSet& Set) {
  while (!AtEnd) {
    char16_t c = Current();
    if (c < 256 && Set.test(c)) return true;
    Next();
  }
  return false;
}

void TTextScanner::BeginToken() {
  if (TokenStart != 0 || AtEnd) return;
  TokenStart = Index;
  Pending.clear();
}

void TTextScanner::EndToken(String& Text) {
  Text.clear();
  if (TokenStart == 0) return;
  Text = Pending;
  // After a failed refill Index is 1 and Last 0, so end is 1 and nothing is taken from the stale
  // buffer; the token is then Pending alone.
  int32_t end = AtEnd ? std::min(Index, Last + 1) : Index;
  if (end > TokenStart) Text.append(Buffer, static_cast<size_t>(TokenStart - 1), static_cast<size_t>(end - TokenStart));
  Pending.clear();
  TokenStart = 0;
}
