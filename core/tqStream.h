// The system's own byte streams: the abstract TStream with typed little- and
// big-endian access and text writers, the in-memory streams, the stream
// exceptions, and the two hooks through which every subsystem opens and
// creates streams by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/zqExceptions.h"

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

 private:
  void ReadExact(void* buffer, int32_t count);
  void WriteExact(const void* buffer, int32_t count);
};

// Growth limit of the in-memory streams: capacities of this many bytes or
// more are refused.
constexpr int32_t MemoryStreamLimit = 0x1FFFFFFF;

// A stream over a growable byte array; Memory() is valid for GetSize() bytes.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;
  void Clear() override;
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override;
  int32_t WriteData(const void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override;

  // Makes room for needed bytes and extends Size to needed; false (stream
  // unchanged) at the growth limit or without memory.
  bool SetCapacity(int32_t needed);
  int32_t Capacity() const { return static_cast<int32_t>(Buffer_.size()); }
  uint8_t* Memory() { return Buffer_.data(); }
  const uint8_t* Memory() const { return Buffer_.data(); }

 protected:
  void Cleanup() override;
  // Hands the stream an existing byte array with size valid bytes
  // (size is cut to the array's length); position 0.
  void AdoptBuffer(std::vector<uint8_t>&& buffer, int32_t size);

  int32_t Size_ = 0;
  int32_t Position_ = 0;
  std::vector<uint8_t> Buffer_;  // its length is the capacity
};

// A stream over an 8-bit string (DataString, whose length is the capacity).
class TStringStream : public TStream {
 public:
  TStringStream() = default;
  explicit TStringStream(const std::string& text);

  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;
  void Clear() override;
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override;
  int32_t WriteData(const void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override;

  bool SetCapacity(int32_t needed);
  // The whole string; its first GetSize() bytes are the stream's contents.
  const std::string& DataString() const { return Data_; }
  // The stream's contents.
  std::string Text() const { return Data_.substr(0, static_cast<size_t>(Size_)); }

 protected:
  void Cleanup() override;

  int32_t Size_ = 0;
  int32_t Position_ = 0;
  std::string Data_;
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
