// The system's own byte streams: the abstract TStream with typed little- and
// big-endian access and text writers, the in-memory streams, the stream
// exceptions, and the two hooks through which every subsystem opens and
// creates streams by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/zqExceptions.h"

class EStreamError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};
class EStreamReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EStreamWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EStreamSeekError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Positions and sizes are 64-bit; the byte counts of single reads and writes,
// buffer lengths and offsets are 32-bit. Streams live on the heap and are
// owned by whoever created or received them (free with TRefObject::Free).
class TStream : public TRefObject {
 public:
  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t position) = 0;
  // -1 when the stream cannot tell its size.
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t size) = 0;
  virtual int64_t GetRemaining();
  // Replaces the contents with the whole of source (from its start); the
  // source's position is restored and this stream is left at 0, also on error.
  virtual void LoadFromStream(TStream* source);
  // SetPosition(0), then SetSize(0).
  virtual void Clear();
  // Copies up to count bytes from source's position; returns the bytes
  // written. A short write raises EStreamWriteError.
  virtual int64_t CopyFrom(TStream* source, int64_t count);
  // Move count bytes between the stream's position and buffer[offset...];
  // they advance the position and return the bytes moved.
  virtual int32_t ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) = 0;
  virtual int32_t WriteData(const void* buffer, int32_t bufferLength, int32_t offset, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t bufferLength, int32_t count);

  // ReadData at offset 0; a short read is reported only by the result.
  int32_t Read(void* buffer, int32_t bufferLength, int32_t count);

  // Typed access: exactly the value's bytes or EStreamReadError /
  // EStreamWriteError. Without a suffix little-endian; BE = big-endian.
  uint8_t ReadByte();
  uint16_t ReadWord();
  uint16_t ReadWordBE();
  int16_t ReadSmallIntBE();
  uint32_t ReadCardinal();
  uint32_t ReadCardinalBE();
  int32_t ReadInteger();
  float ReadSingle();
  void WriteByte(uint8_t value);
  void WriteChar(char value);
  void WriteWord(uint16_t value);
  void WriteCardinal(uint32_t value);
  void WriteInteger(int32_t value);
  void WriteSingle(float value);

  // Text without length prefix, terminator or byte-order mark. Starts are
  // 1-based; a start below 1 counts as 1 and the count is cut to the text.
  void WriteAnsiText(const std::string& text);
  void WriteAnsiText(const std::string& text, int32_t start, int32_t count);
  // Every UTF-16 code unit as two bytes, low byte first.
  void WriteUnicodeText(const String& text);
  void WriteUnicodeText(const String& text, int32_t start, int32_t count);
  // Fill existing characters of text from start (the caller sizes text);
  // return the bytes / characters read.
  int32_t ReadAnsiChars(std::string& text, int32_t start, int32_t count);
  int32_t ReadUnicodeChars(String& text, int32_t start, int32_t count);

 protected:
  // The copy loop of CopyFrom through the given buffer: reads from source,
  // writes everything read, EStreamWriteError on a short write.
  int64_t CopyThrough(TStream* source, int64_t count, uint8_t* buffer, int32_t bufferSize);

 private:
  void ReadExact(void* buffer, int32_t count);
  void WriteExact(const void* buffer, int32_t count);
};

// Growth limit of the in-memory streams: capacities of this many bytes or
// more are refused.
constexpr int32_t MemoryStreamLimit = 0x1FFFFFFF;

// The shared work of the two in-memory streams over a byte container
// (std::vector<uint8_t> or std::string) whose length is the capacity.
// Invariant: 0 <= Position <= Size <= capacity.
template <class Buf>
class TBufferStream : public TStream {
 public:
  int64_t GetPosition() override;
  // A position below 0 gives 0, beyond the size the size.
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  // Frees the bytes; size and position 0.
  void Clear() override;
  int32_t ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override;
  // Never reads past the caller's buffer; 0 when the stream cannot grow.
  int32_t WriteData(const void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override;

  // Makes room for needed bytes (capacity steps of 16, then 64, then
  // doubling) and extends the size to needed; false (stream unchanged) at
  // the growth limit or without memory.
  bool SetCapacity(int32_t needed);
  int32_t Capacity() const { return static_cast<int32_t>(Buffer_.size()); }

 protected:
  void Cleanup() override;
  // Sets the valid size (n > 0); growing shows zeros, never stale bytes. The
  // container is resized when its capacity is short (byCapacity) or when the
  // size is short.
  void Resize(int64_t n, bool byCapacity);
  // CopyFrom of a source that knows its size: count is cut to what the source
  // has left, room made (EStreamWriteError at the growth limit), and
  // readInto(want) reads straight into the buffer at the position; fewer
  // bytes than wanted raise EStreamReadError.
  template <class ReadInto>
  int64_t CopyKnownSize(TStream* source, int64_t count, ReadInto readInto);

  int32_t Size_ = 0;
  int32_t Position_ = 0;
  Buf Buffer_;
};

extern template class TBufferStream<std::vector<uint8_t>>;
extern template class TBufferStream<std::string>;

// A stream over a growable byte array; Memory() is valid for GetSize() bytes.
class TMemoryStream : public TBufferStream<std::vector<uint8_t>> {
 public:
  TMemoryStream() = default;

  // n <= 0 empties the stream; otherwise the buffer grows to exactly n when
  // it is smaller, and the position is cut to the size.
  void SetSize(int64_t size) override;
  int64_t CopyFrom(TStream* source, int64_t count) override;

  uint8_t* Memory() { return Buffer_.data(); }
  const uint8_t* Memory() const { return Buffer_.data(); }

 protected:
  // Hands the stream an existing byte array with size valid bytes
  // (size is cut to the array's length); position 0.
  void AdoptBuffer(std::vector<uint8_t>&& buffer, int32_t size);
};

// A stream over an 8-bit string (DataString, whose length is the capacity).
class TStringStream : public TBufferStream<std::string> {
 public:
  TStringStream() = default;
  explicit TStringStream(const std::string& text);

  // n <= 0 empties the stream; the string is resized to exactly n only when
  // the size is smaller.
  void SetSize(int64_t size) override;
  int64_t CopyFrom(TStream* source, int64_t count) override;

  // The whole string; its first GetSize() bytes are the stream's contents.
  const std::string& DataString() const { return Buffer_; }
  // The stream's contents.
  std::string Text() const { return Buffer_.substr(0, static_cast<size_t>(Size_)); }
};

// Streams by name. OpenStreamHook gives a new stream at position 0 or nil;
// CreateStreamHook a new writable stream or nil (createNew true replaces an
// existing file, false opens it or makes it). The caller owns the stream.
// A caller that rewrites a whole document with createNew false sets the size
// to its final position afterwards.
//
// The running program's file and resource implementation (zqFileStream) is
// what the hooks hold from the start: they are constant-initialised there, so
// no start-up order matters. Tests may replace them; the nil defaults below
// are for restoring "no streams by name".
using TOpenStreamFunc = TStream* (*)(const String& name);
using TCreateStreamFunc = TStream* (*)(const String& name, bool createNew);
extern TOpenStreamFunc OpenStreamHook;
extern TCreateStreamFunc CreateStreamHook;
TStream* NilOpenStream(const String& name);
TStream* NilCreateStream(const String& name, bool createNew);
