/*
 * Implements the general stream routines and two in-memory streams. Typed reads and writes, text
 * transfer and the general copy loop come down to the virtual ReadData and WriteData, which may
 * move fewer bytes than asked; the exact forms turn a shortfall into an exception. Both memory
 * streams delegate to BufferOps, which works on a container, a valid size and a position. Its rule
 * is 0 <= position <= size <= container length: bytes beyond the size are spare capacity, not
 * data.
 */
#include "core/tqStream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

// In bytes; must stay even, because the Unicode writer packs two bytes per character into a buffer
// of this size.
constexpr int32_t TextChunk = 2048;
constexpr int32_t CopyChunk = 32768;

// Clamps a 1-based (start, count) range to a text of the given length and
// returns the 0-based start; count becomes 0 when nothing of the text is left.
int64_t ClampTextRange(size_t length, int32_t start, int32_t& count) {
  // 64-bit sums keep start and length from overflowing. With length 10 and start 8, a count of
  // INT32_MAX becomes 3 and the result is 7. A start below 1 moves to 1 without shortening count;
  // a start past the end gives count 0, and the returned index must then not be used.
  int64_t s = start < 1 ? 1 : start;
  int64_t left = static_cast<int64_t>(length) - s + 1;
  if (count > left) count = static_cast<int32_t>(std::max<int64_t>(left, 0));
  if (count < 0) count = 0;
  return s - 1;
}

// The shared work of the two in-memory streams, over a byte container
// (std::vector<uint8_t> or std::string) whose length is the capacity.
template <class Buf>
struct BufferOps {
  // Makes room for needed bytes and also raises the valid size to needed; it never lowers either.
  // From an empty buffer, 100 bytes lead through 16, 32 and 48 to 112; above 256 the length
  // doubles, which keeps repeated small writes cheap. False means that buffer and size are
  // unchanged.
  static bool SetCapacity(Buf& buf, int32_t& size, int32_t needed) {
    if (needed >= MemoryStreamLimit) return false;
    int64_t c = static_cast<int64_t>(buf.size());
    while (c < needed) {
      if (c <= 32)
        c += 16;
      else if (c <= 256)
        c += 64;
      else
        c *= 2;
    }
    if (c != static_cast<int64_t>(buf.size())) {
      try {
        buf.resize(static_cast<size_t>(c));
      } catch (const std::bad_alloc&) {
        return false;
      } catch (const std::length_error&) {
        return false;
      }
    }
    if (size < needed) size = needed;
    return true;
  }

  // Sets the valid size; growing exposes zeros, never stale bytes.
  // resizeByCapacity: the buffer is resized whenever the capacity is short
  // (memory stream); otherwise only when the size is short (string stream).
  static void SetSize(Buf& buf, int32_t& size, int32_t& pos, int64_t n, bool resizeByCapacity) {
    if (n > INT32_MAX) throw EStreamError("Stream size too large");
    const int32_t newSize = static_cast<int32_t>(n);
    const bool resize = resizeByCapacity ? static_cast<int64_t>(buf.size()) < n : size < newSize;
    try {
      if (resize) buf.resize(static_cast<size_t>(newSize));
    } catch (const std::bad_alloc&) {
      throw EStreamError("Out of memory");
    }
    // A stream that was shrunk earlier still holds its old bytes beyond size, so the newly exposed
    // range must be cleared even when no resize took place.
    if (newSize > size) std::memset(&buf[static_cast<size_t>(size)], 0, static_cast<size_t>(newSize - size));
    size = newSize;
    if (pos > size) pos = size;
  }

  static void SetPosition(int32_t size, int32_t& pos, int64_t p) {
    if (p <= 0)
      pos = 0;
    else if (p > size)
      pos = size;
    else
      pos = static_cast<int32_t>(p);
  }

  static int32_t ReadData(const Buf& buf, int32_t size, int32_t& pos, void* buffer, int32_t length,
                          int32_t offset, int32_t count) {
    if (offset < 0) offset = 0;
    if (offset >= length) return 0;
    // The smallest of the request, the room in the caller's buffer and the bytes left; a negative
    // count or the end of the stream gives 0.
    int32_t n = std::min({count, length - offset, size - pos});
    if (n <= 0) return 0;
    std::memcpy(static_cast<uint8_t*>(buffer) + offset, &buf[static_cast<size_t>(pos)], static_cast<size_t>(n));
    pos += n;
    return n;
  }

  static int32_t WriteData(Buf& buf, int32_t& size, int32_t& pos, const void* buffer, int32_t length,
                           int32_t offset, int32_t count) {
    if (offset < 0) offset = 0;
    if (offset >= length || count <= 0) return 0;
    // Never read past the caller's buffer, whatever count says.
    count = std::min(count, length - offset);
    // Computed in 64 bits, so the limit is tested before the value is narrowed for SetCapacity.
    // When room can't be made, the call returns 0 with position and size unchanged; nothing is
    // written in part.
    const int64_t end = static_cast<int64_t>(pos) + count;
    if (end > size) {
      if (end >= MemoryStreamLimit || !SetCapacity(buf, size, static_cast<int32_t>(end))) return 0;
    }
    std::memcpy(&buf[static_cast<size_t>(pos)], static_cast<const uint8_t*>(buffer) + offset,
                static_cast<size_t>(count));
    pos += count;
    if (pos > size) size = pos;
    return count;
  }

  // Room for count more bytes at pos for CopyFrom; count is already cut to
  // what the source has left.
  static void MakeRoom(Buf& buf, int32_t& size, int32_t pos, int64_t count) {
    // Unlike WriteData, a lack of room here raises an exception. SetCapacity also raises the size,
    // so the target range already counts as data before the source fills it.
    const int64_t end = static_cast<int64_t>(pos) + count;
    if (end >= MemoryStreamLimit || !SetCapacity(buf, size, static_cast<int32_t>(end)))
      throw EStreamWriteError("Stream too large");
  }

  static void Clear(Buf& buf, int32_t& size, int32_t& pos) {
    // Swapping with an empty temporary gives the memory back; clear() would normally keep the
    // allocation.
    Buf().swap(buf);
    size = 0;
    pos = 0;
  }
};

using MemOps = BufferOps<std::vector<uint8_t>>;
using StrOps = BufferOps<std::string>;

// Count of a known-size source still to copy, cut to what it has left.
int64_t CutToRemaining(TStream* source, int64_t sourceSize, int64_t count) {
  // The result is zero or negative when the source stands at or past its end, and callers test for
  // that.
  const int64_t left = sourceSize - source->GetPosition();
  return count > left ? left : count;
}

}  // namespace

// ---------------------------------------------------------------- TStream

int64_t TStream::GetRemaining() { return GetSize() - GetPosition(); }

// Works through SetSize, so a class whose SetSize calls Clear for size 0 must override Clear too,
// as both memory streams do, or the two would call each other without end.
void TStream::Clear() {
  SetPosition(0);
  SetSize(0);
}

int64_t TStream::CopyFrom(TStream* source, int64_t count) {
  uint8_t buf[CopyChunk];
  int64_t total = 0;
  // Runs until count is used up or the source has no more, so INT64_MAX copies everything left. An
  // early end isn't an error here and shows only in the returned total; a short write throws.
  while (count > 0) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(count, CopyChunk));
    const int32_t n = source->ReadData(buf, CopyChunk, 0, want);
    if (n <= 0) break;
    count -= n;
    const int32_t w = WriteData(buf, CopyChunk, 0, n);
    if (w > 0) total += w;
    if (w < n) throw EStreamWriteError();
  }
  return total;
}

void TStream::LoadFromStream(TStream* source) {
  Clear();
  const int64_t saved = source->GetPosition();
  try {
    source->SetPosition(0);
    const int64_t s = source->GetSize();
    // With a size of -1 the copy runs to the end of the source. Otherwise the size is set first,
    // which saves repeated growth, and a shorter copy counts as an error.
    if (s == -1) {
      CopyFrom(source, INT64_MAX);
    } else {
      SetSize(s);
      if (CopyFrom(source, s) != s) throw EStreamError();
    }
  } catch (...) {
    // The source goes back to its old position after a failure too; bytes copied so far stay in
    // this stream.
    try {
      source->SetPosition(saved);
      SetPosition(0);
    } catch (...) {
      // The first error is the one that matters.
    }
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

// The buffer must hold at least count bytes. A short read throws without moving the position back,
// so the bytes already read stay consumed.
void TStream::ReadExact(void* buffer, int32_t count) {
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
  // Low byte first on any host: bytes 34 12 give 0x1234, while the BE form gives 0x3412 for them.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint16_t TStream::ReadWordBE() {
  uint8_t b[2];
  ReadExact(b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

int16_t TStream::ReadSmallIntBE() { return static_cast<int16_t>(ReadWordBE()); }

uint32_t TStream::ReadCardinal() {
  uint8_t b[4];
  ReadExact(b, 4);
  // Each byte is widened before the shift; as a promoted int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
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
  // Copies the bit pattern instead of converting the number: 00 00 80 3F in the stream give 1.0.
  std::memcpy(&f, &bits, 4);
  return f;
}

void TStream::WriteByte(uint8_t value) { WriteExact(&value, 1); }

void TStream::WriteChar(char value) { WriteByte(static_cast<uint8_t>(value)); }

void TStream::WriteWord(uint16_t value) {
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
  // The clamp changes count by reference, so INT32_MAX means up to the end of the text. A text of
  // 5000 characters then goes out as 2048, 2048 and 904 bytes; if a later piece fails, the earlier
  // ones are already written.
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
    const int32_t chunk = std::min(count, TextChunk / 2);
    for (int32_t i = 0; i < chunk; ++i) {
      // Low byte first whatever the host order: U+0416 goes out as 16 04.
      const char16_t c = text[at + static_cast<size_t>(i)];
      buf[2 * i] = static_cast<uint8_t>(c);
      buf[2 * i + 1] = static_cast<uint8_t>(c >> 8);
    }
    if (WriteData(buf, TextChunk, 0, 2 * chunk) != 2 * chunk) throw EStreamWriteError();
    at += static_cast<size_t>(chunk);
    count -= chunk;
  }
}

// Fills characters that text already has and never lengthens it, so the caller must size it
// beforehand. TStringStream::CopyFrom uses this to read straight into its buffer.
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
  int64_t bytesLeft = 2 * static_cast<int64_t>(count);
  int32_t total = 0;
  while (bytesLeft > 0) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(bytesLeft, sizeof buf));
    const int32_t n = Read(buf, sizeof buf, chunk);
    if (n <= 0) break;
    // The piece size is even, so an odd n comes from a short read, which ends the loop; its last
    // byte is consumed without giving a character.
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

// ---------------------------------------------------------------- TMemoryStream

void TMemoryStream::Cleanup() {
  MemOps::Clear(Buffer_, Size_, Position_);
  TStream::Cleanup();
}

void TMemoryStream::AdoptBuffer(std::vector<uint8_t>&& buffer, int32_t size) {
  Buffer_ = std::move(buffer);
  // The valid size can't exceed the adopted container: 64 bytes with size 10 give 10 bytes of data
  // and 54 of spare room.
  Size_ = std::clamp<int64_t>(size, 0, static_cast<int64_t>(std::min<size_t>(Buffer_.size(), INT32_MAX)));
  Position_ = 0;
}

int64_t TMemoryStream::GetPosition() { return Position_; }

void TMemoryStream::SetPosition(int64_t position) { MemOps::SetPosition(Size_, Position_, position); }

int64_t TMemoryStream::GetSize() { return Size_; }

void TMemoryStream::SetSize(int64_t size) {
  if (size <= 0)
    Clear();
  else
    MemOps::SetSize(Buffer_, Size_, Position_, size, true);
}

void TMemoryStream::Clear() { MemOps::Clear(Buffer_, Size_, Position_); }

bool TMemoryStream::SetCapacity(int32_t needed) { return MemOps::SetCapacity(Buffer_, Size_, needed); }

int32_t TMemoryStream::ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) {
  return MemOps::ReadData(Buffer_, Size_, Position_, buffer, bufferLength, offset, count);
}

int32_t TMemoryStream::WriteData(const void* buffer, int32_t bufferLength, int32_t offset, int32_t count) {
  return MemOps::WriteData(Buffer_, Size_, Position_, buffer, bufferLength, offset, count);
}

int64_t TMemoryStream::CopyFrom(TStream* source, int64_t count) {
  const int64_t sourceSize = source->GetSize();
  if (sourceSize < 0) return TStream::CopyFrom(source, count);
  count = CutToRemaining(source, sourceSize, count);
  if (count <= 0) return 0;
  MemOps::MakeRoom(Buffer_, Size_, Position_, count);
  const int32_t want = static_cast<int32_t>(count);
  // Position_ serves as the offset into the buffer, so the bytes land in place without an
  // intermediate copy. data() must be taken after MakeRoom, which may move the storage. The
  // position advances only when the full amount arrived.
  const int32_t n = source->ReadData(Buffer_.data(), Capacity(), Position_, want);
  if (n != want) throw EStreamReadError();
  Position_ += n;
  return n;
}

// ---------------------------------------------------------------- TStringStream

TStringStream::TStringStream(const std::string& text) : Data_(text) {
  if (Data_.size() >= static_cast<size_t>(MemoryStreamLimit)) throw EStreamError("Stream too large");
  Size_ = static_cast<int32_t>(Data_.size());
}

void TStringStream::Cleanup() {
  StrOps::Clear(Data_, Size_, Position_);
  TStream::Cleanup();
}

int64_t TStringStream::GetPosition() { return Position_; }

void TStringStream::SetPosition(int64_t position) { StrOps::SetPosition(Size_, Position_, position); }

int64_t TStringStream::GetSize() { return Size_; }

void TStringStream::SetSize(int64_t size) {
  if (size <= 0)
    Clear();
  else
    StrOps::SetSize(Data_, Size_, Position_, size, false);
}

void TStringStream::Clear() { StrOps::Clear(Data_, Size_, Position_); }

bool TStringStream::SetCapacity(int32_t needed) { return StrOps::SetCapacity(Data_, Size_, needed); }

int32_t TStringStream::ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) {
  return StrOps::ReadData(Data_, Size_, Position_, buffer, bufferLength, offset, count);
}

int32_t TStringStream::WriteData(const void* buffer, int32_t bufferLength, int32_t offset, int32_t count) {
  return StrOps::WriteData(Data_, Size_, Position_, buffer, bufferLength, offset, count);
}

int64_t TStringStream::CopyFrom(TStream* source, int64_t count) {
  const int64_t sourceSize = source->GetSize();
  if (sourceSize < 0) return TStream::CopyFrom(source, count);
  count = CutToRemaining(source, sourceSize, count);
  if (count <= 0) return 0;
  StrOps::MakeRoom(Data_, Size_, Position_, count);
  const int32_t want = static_cast<int32_t>(count);
  // ReadAnsiChars counts from 1, hence the added one: position 10 is passed as 11. It clamps to
  // the length of Data_, so MakeRoom has to come first.
  const int32_t n = source->ReadAnsiChars(Data_, Position_ + 1, want);
  if (n < want) throw EStreamReadError();
  Position_ += n;
  return n;
}

// ---------------------------------------------------------------- hooks

TStream* NilOpenStream(const String&) { return nullptr; }
TStream* NilCreateStream(const String&, bool) { return nullptr; }

// Until the file unit defines them.
TOpenStreamFunc OpenStreamHook = &NilOpenStream;
// Starting with stubs lets early callers go through the hooks and get nullptr, which they must
// expect.
TCreateStreamFunc CreateStreamHook = &NilCreateStream;
