/*
 * Builds typed values, text transfer and stream-to-stream copying on two primitives, ReadData and
 * WriteData, which may move fewer bytes than asked. The exact variants turn such a shortfall into
 * an exception, while the plain ones and the character readers return the count. The in-memory
 * streams share one template that keeps a buffer, a logical size and a position, with position <=
 * size <= buffer length; the buffer may be longer than the size, so growth is not paid on each
 * write. Copying into them from a source of known size reads straight into that buffer, and other
 * sources go through the general chunk loop.
 */
#include "core/io/tqStream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "core/text/tqUnicode.h"
#include "core/log/tqLog.h"

namespace {

// Counted in bytes: 2048 ANSI characters, but only 1024 UTF-16 units.
constexpr int32_t TextChunk = 2048;
constexpr int32_t CopyChunk = 32768;

// Clips a 1-based (start, count) range to a text and returns the 0-based
// start; count becomes 0 when nothing of the text is left.
size_t ClampTextRange(size_t length, int32_t start, int32_t& count) {
  // The length is capped before the cast, so a huge text cannot turn into a negative length.
  if (!ClipTextRange(static_cast<int32_t>(std::min<size_t>(length, INT32_MAX)), start, count)) count = 0;
  return count > 0 ? static_cast<size_t>(start - 1) : 0;
}

}  // namespace

// ---------------------------------------------------------------- TStream

int64_t TStream::GetRemaining() { return GetSize() - GetPosition(); }

void TStream::Clear() {
  // Rewound first, so the position does not lie beyond the end when the size drops to 0.
  SetPosition(0);
  SetSize(0);
}

int64_t TStream::CopyFrom(TStream* source, int64_t count) {
  uint8_t buf[CopyChunk];
  return CopyThrough(source, count, buf, CopyChunk);
}

// count is an upper limit: a source that ends early gives a smaller total, not an error, while a
// short write raises. With a 32768-byte buffer, 70000 bytes move as 32768, 32768 and 4464.
int64_t TStream::CopyThrough(TStream* source, int64_t count, uint8_t* buffer, int32_t bufferSize) {
  int64_t total = 0;
  while (count > 0) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(count, bufferSize));
    const int32_t n = source->ReadData(buffer, bufferSize, 0, want);
    if (n <= 0) break;
    count -= n;
    const int32_t w = WriteData(buffer, bufferSize, 0, n);
    if (w > 0) total += w;
    if (w < n) throw EStreamWriteError();
  }
  return total;
}

// The source must be another stream, since this one is emptied before anything is read. On success
// and on failure alike the source is put back to its old position and this stream to 0; after a
// failure the content may be partial.
void TStream::LoadFromStream(TStream* source) {
  Clear();
  const int64_t saved = source->GetPosition();
  try {
    source->SetPosition(0);
    const int64_t s = source->GetSize();
    // -1 stands for an unknown size: the copy then runs until the source gives no more bytes.
    if (s == -1) {
      CopyFrom(source, INT64_MAX);
    } else {
      SetSize(s);
      // CopyFrom may stop early without raising, so the count is compared to notice a source
      // shorter than its stated size.
      if (CopyFrom(source, s) != s) throw EStreamError();
    }
  } catch (...) {
    try {
      source->SetPosition(saved);
      SetPosition(0);
    } catch (...) {
      // The first error is the one that matters.
      LogSwallowedException(u"Restoring stream positions after a failed load", u"the load's own error is raised");
    }
    // The inner handler has ended by now, so this raises the load's error again, not one from
    // restoring the positions.
    throw;
  }
  source->SetPosition(saved);
  SetPosition(0);
}

int32_t TStream::Write(const void* buffer, int32_t bufferLength, int32_t count) {
  return WriteData(buffer, bufferLength, 0, count);
}

int32_t TStream::Read(void* buffer, int32_t bufferLength, int32_t count) {
  return ReadData(buffer, bufferLength, 0, count);
}

void TStream::ReadExact(void* buffer, int32_t count) {
  // There is a single ReadData call and no retry, and bytes already taken are not put back when it
  // falls short.
  if (ReadData(buffer, count, 0, count) != count) throw EStreamReadError();
}

void TStream::WriteExact(const void* buffer, int32_t count) {
  if (WriteData(buffer, count, 0, count) != count) throw EStreamWriteError();
}

uint8_t TStream::ReadByte() {
  uint8_t b[1];
  ReadExact(b, 1);
  return b[0];
}

uint16_t TStream::ReadWord() {
  uint8_t b[2];
  ReadExact(b, 2);
  // Assembled by shifts, so the result does not depend on the machine's byte order: 34 12 gives
  // 0x1234, while ReadWordBE gives 0x3412.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint16_t TStream::ReadWordBE() {
  uint8_t b[2];
  ReadExact(b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

// The same 16 bits taken as signed: FF FE gives -2.
int16_t TStream::ReadSmallIntBE() { return static_cast<int16_t>(ReadWordBE()); }

uint32_t TStream::ReadCardinal() {
  uint8_t b[4];
  ReadExact(b, 4);
  // Each byte is widened to unsigned before the shift; as a signed int, a high byte of 0x80 or
  // more would be shifted into the sign bit.
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

uint32_t TStream::ReadCardinalBE() {
  uint8_t b[4];
  ReadExact(b, 4);
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

int32_t TStream::ReadInteger() { return static_cast<int32_t>(ReadCardinal()); }

float TStream::ReadSingle() {
  const uint32_t bits = ReadCardinal();
  float f;
  // The bit pattern is copied, not converted; reading it through a cast pointer would break the
  // aliasing rules.
  std::memcpy(&f, &bits, 4);
  return f;
}

void TStream::WriteByte(uint8_t value) { WriteExact(&value, 1); }

void TStream::WriteChar(char value) { WriteByte(static_cast<uint8_t>(value)); }

void TStream::WriteWord(uint16_t value) {
  // Low byte first, so that ReadWord gets the same value back.
  const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  WriteExact(b, 2);
}

void TStream::WriteCardinal(uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  WriteExact(b, 4);
}

void TStream::WriteInteger(int32_t value) { WriteCardinal(static_cast<uint32_t>(value)); }

void TStream::WriteSingle(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  WriteCardinal(bits);
}

void TStream::WriteAnsiText(const std::string& text) { WriteAnsiText(text, 1, INT32_MAX); }

void TStream::WriteAnsiText(const std::string& text, int32_t start, int32_t count) {
  // INT32_MAX as count, as the overload for whole texts passes it, is cut to the text's length.
  // Neither a length nor a terminator is written, so a reader must know the size by other means.
  size_t at = static_cast<size_t>(ClampTextRange(text.size(), start, count));
  while (count > 0) {
    const int32_t chunk = std::min(count, TextChunk);
    if (WriteData(text.data() + at, chunk, 0, chunk) != chunk) throw EStreamWriteError();
    at += static_cast<size_t>(chunk);
    count -= chunk;
  }
}

void TStream::WriteUnicodeText(const String& text) { WriteUnicodeText(text, 1, INT32_MAX); }

void TStream::WriteUnicodeText(const String& text, int32_t start, int32_t count) {
  uint8_t buf[TextChunk];
  size_t at = static_cast<size_t>(ClampTextRange(text.size(), start, count));
  while (count > 0) {
    // Each unit takes two bytes, so half of TextChunk fills the buffer. A surrogate pair split
    // between two chunks still comes out contiguous.
    const int32_t chunk = std::min(count, TextChunk / 2);
    for (int32_t i = 0; i < chunk; ++i) {
      const char16_t c = text[at + static_cast<size_t>(i)];
      buf[2 * i] = static_cast<uint8_t>(c);
      buf[2 * i + 1] = static_cast<uint8_t>(c >> 8);
    }
    if (WriteData(buf, TextChunk, 0, 2 * chunk) != 2 * chunk) throw EStreamWriteError();
    at += static_cast<size_t>(chunk);
    count -= chunk;
  }
}

// Overwrites characters of the text in place and does not lengthen it, so the caller must size it
// first; an empty text reads nothing. The result may be less than count.
int32_t TStream::ReadAnsiChars(std::string& text, int32_t start, int32_t count) {
  size_t at = static_cast<size_t>(ClampTextRange(text.size(), start, count));
  int32_t total = 0;
  while (count > 0) {
    const int32_t chunk = std::min(count, TextChunk);
    const int32_t n = Read(&text[at], chunk, chunk);
    if (n <= 0) break;
    total += n;
    at += static_cast<size_t>(n);
    count -= n;
    if (n < chunk) break;
  }
  return total;
}

int32_t TStream::ReadUnicodeChars(String& text, int32_t start, int32_t count) {
  uint8_t buf[1024];
  size_t at = static_cast<size_t>(ClampTextRange(text.size(), start, count));
  // Held in 64 bits because twice the count can exceed an int32_t.
  int64_t bytesLeft = 2 * static_cast<int64_t>(count);
  int32_t total = 0;
  while (bytesLeft > 0) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(bytesLeft, sizeof buf));
    const int32_t n = Read(buf, sizeof buf, chunk);
    if (n <= 0) break;
    // chunk is always even, so an odd n is a short read and ends the loop below; its last byte is
    // consumed but not stored.
    const int32_t pairs = n / 2;
    for (int32_t i = 0; i < pairs; ++i)
      text[at + static_cast<size_t>(i)] = static_cast<char16_t>(buf[2 * i] | (buf[2 * i + 1] << 8));
    at += static_cast<size_t>(pairs);
    total += pairs;
    bytesLeft -= n;
    if (n < chunk) break;
  }
  return total;
}

// ---------------------------------------------------------------- TBufferStream

template <class Buf>
void TBufferStream<Buf>::Cleanup() {
  Clear();
  TStream::Cleanup();
}

template <class Buf>
int64_t TBufferStream<Buf>::GetPosition() {
  return Position_;
}

template <class Buf>
void TBufferStream<Buf>::SetPosition(int64_t position) {
  Position_ = static_cast<int32_t>(std::clamp<int64_t>(position, 0, Size_));
}

template <class Buf>
int64_t TBufferStream<Buf>::GetSize() {
  return Size_;
}

template <class Buf>
void TBufferStream<Buf>::Clear() {
  // Swapping with an empty buffer gives the memory back; clear() could keep it allocated.
  Buf().swap(Buffer_);
  Size_ = 0;
  Position_ = 0;
}

// Makes room for needed bytes and also raises Size_ to that value. False, with nothing changed,
// when the limit is reached or memory runs out. Small buffers grow in fixed steps, larger ones
// double: from empty, 100 bytes lead through 16, 32 and 48 to 112.
template <class Buf>
bool TBufferStream<Buf>::SetCapacity(int32_t needed) {
  if (needed >= MemoryStreamLimit) return false;
  int64_t c = static_cast<int64_t>(Buffer_.size());
  while (c < needed) {
    if (c <= 32)
      c += 16;
    else if (c <= 256)
      c += 64;
    else
      c *= 2;
  }
  if (c != static_cast<int64_t>(Buffer_.size())) {
    try {
      Buffer_.resize(static_cast<size_t>(c));
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
  }
  if (Size_ < needed) Size_ = needed;
  return true;
}

template <class Buf>
void TBufferStream<Buf>::Resize(int64_t n, bool byCapacity) {
  if (n > INT32_MAX) throw EStreamError("Stream size too large");
  const int32_t newSize = static_cast<int32_t>(n);
  // With byCapacity the buffer is touched only when it is too short; otherwise any growth of the
  // logical size sets its length to exactly newSize. Shrinking leaves it as it is.
  const bool resize = byCapacity ? static_cast<int64_t>(Buffer_.size()) < n : Size_ < newSize;
  try {
    if (resize) Buffer_.resize(static_cast<size_t>(newSize));
  } catch (const std::bad_alloc&) {
    throw EStreamError("Out of memory");
  }
  // Bytes beyond the old size may be left over from a longer content: going from 100 to 10 and
  // then to 50 must show zeros in 10 to 49.
  if (newSize > Size_) std::memset(&Buffer_[static_cast<size_t>(Size_)], 0, static_cast<size_t>(newSize - Size_));
  Size_ = newSize;
  if (Position_ > Size_) Position_ = Size_;
}

template <class Buf>
int32_t TBufferStream<Buf>::ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) {
  if (offset < 0) offset = 0;
  if (offset >= bufferLength) return 0;
  // The smallest of request, room and remaining data wins: count 20, a 10-byte buffer at offset 4
  // and 3 bytes left give 3.
  const int32_t n = std::min({count, bufferLength - offset, Size_ - Position_});
  if (n <= 0) return 0;
  std::memcpy(static_cast<uint8_t*>(buffer) + offset, &Buffer_[static_cast<size_t>(Position_)],
              static_cast<size_t>(n));
  Position_ += n;
  return n;
}

template <class Buf>
int32_t TBufferStream<Buf>::WriteData(const void* buffer, int32_t bufferLength, int32_t offset, int32_t count) {
  if (offset < 0) offset = 0;
  if (offset >= bufferLength || count <= 0) return 0;
  count = std::min(count, bufferLength - offset);
  const int64_t end = static_cast<int64_t>(Position_) + count;
  // The limit is tested on the 64-bit end before the cast, which could otherwise wrap. A refused
  // write returns 0 and leaves the position alone; WriteExact turns that into an exception.
  if (end > Size_ && (end >= MemoryStreamLimit || !SetCapacity(static_cast<int32_t>(end)))) return 0;
  std::memcpy(&Buffer_[static_cast<size_t>(Position_)], static_cast<const uint8_t*>(buffer) + offset,
              static_cast<size_t>(count));
  Position_ += count;
  if (Position_ > Size_) Size_ = Position_;
  return count;
}

template <class Buf>
template <class ReadInto>
int64_t TBufferStream<Buf>::CopyKnownSize(TStream* source, int64_t count, ReadInto readInto) {
  const int64_t left = source->GetSize() - source->GetPosition();
  if (count > left) count = left;
  if (count <= 0) return 0;
  const int64_t end = static_cast<int64_t>(Position_) + count;
  // Room is made before readInto runs, because it stores directly into Buffer_ at Position_, which
  // must not advance until the read is done.
  if (end >= MemoryStreamLimit || !SetCapacity(static_cast<int32_t>(end))) throw EStreamWriteError("Stream too large");
  const int32_t want = static_cast<int32_t>(count);
  const int32_t n = readInto(want);
  if (n < want) throw EStreamReadError();
  Position_ += n;
  return n;
}

// The template's members are defined in a .cpp file, so other units can link only against the
// instantiations made here.
template class TBufferStream<std::vector<uint8_t>>;
template class TBufferStream<std::string>;

// ---------------------------------------------------------------- TMemoryStream

void TMemoryStream::AdoptBuffer(std::vector<uint8_t>&& buffer, int32_t size) {
  Buffer_ = std::move(buffer);
  // The stated size is cut to what the buffer really holds, keeping size <= buffer length.
  Size_ = static_cast<int32_t>(std::clamp<int64_t>(size, 0, static_cast<int64_t>(std::min<size_t>(Buffer_.size(), INT32_MAX))));
  Position_ = 0;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size <= 0)
    Clear();
  else
    Resize(size, true);
}

int64_t TMemoryStream::CopyFrom(TStream* source, int64_t count) {
  // A negative size means unknown, so room cannot be made ahead and the chunk loop takes over.
  if (source->GetSize() < 0) return TStream::CopyFrom(source, count);
  return CopyKnownSize(source, count,
                       [&](int32_t want) { return source->ReadData(Buffer_.data(), Capacity(), Position_, want); });
}

// ---------------------------------------------------------------- TStringStream

TStringStream::TStringStream(const std::string& text) {
  if (text.size() >= static_cast<size_t>(MemoryStreamLimit)) throw EStreamError("Stream too large");
  Buffer_ = text;
  Size_ = static_cast<int32_t>(Buffer_.size());
}

void TStringStream::SetSize(int64_t size) {
  if (size <= 0)
    Clear();
  else
    Resize(size, false);
}

int64_t TStringStream::CopyFrom(TStream* source, int64_t count) {
  if (source->GetSize() < 0) return TStream::CopyFrom(source, count);
  // ReadAnsiChars counts characters from 1, hence Position_ + 1. It does not lengthen the text, so
  // it relies on the room CopyKnownSize has just made.
  return CopyKnownSize(source, count, [&](int32_t want) { return source->ReadAnsiChars(Buffer_, Position_ + 1, want); });
}

// ---------------------------------------------------------------- hooks

TStream* NilOpenStream(const String&) { return nullptr; }
TStream* NilCreateStream(const String&, bool) { return nullptr; }
// OpenStreamHook and CreateStreamHook are defined by the file unit
// (zqFileStream.cpp), so that any program that opens streams by name links the
// file and resource implementation.
