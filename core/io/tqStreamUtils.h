// Streams that wrap another stream: a block read cache over a slow source, a
// window onto a byte range of a larger stream, and an adapter that presents a
// system stream as a C++ std::streambuf (for libraries that read and write
// through the standard stream interface).
#pragma once

#include <cstdint>
#include <functional>
#include <streambuf>
#include <vector>

#include "core/io/tqStream.h"

// Copies its source into memory block by block as it is read; each byte of
// the source is read once, reads start at a block's start or at the end of
// its loaded part. A read stream: nothing is written through it.
class TCachedReadStream : public TMemoryStream {
 public:
  // blockSize below 64 counts as 64. With ownsSource the source is freed
  // with this stream.
  TCachedReadStream(TStream* source, bool ownsSource, int32_t blockSize);

  // A position beyond the source's size lands on that size.
  void SetPosition(int64_t position) override;
  // The source's size; SetSize passes the size on to the source.
  int64_t GetSize() override;
  void SetSize(int64_t size) override;
  // Returns only bytes the source delivered: when the source comes short,
  // the read stops at the last byte loaded.
  int32_t ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override;

  TStream* Source() const { return Source_; }
  int32_t BlockSize() const { return BlockSize_; }
  // Bytes the cache covers: 0, then BlockSize times a power of two.
  int32_t CacheCapacity() const { return CacheCapacity_; }
  // Per block, how many of its bytes are loaded.
  const std::vector<int32_t>& BlockFill() const { return BlockFill_; }

 protected:
  void Cleanup() override;

 private:
  void GrowCache(int64_t needed);

  TStream* Source_;
  bool OwnsSource_;
  int32_t BlockSize_;
  int32_t CacheCapacity_ = 0;
  std::vector<int32_t> BlockFill_;
};

// A window (start, size) onto another stream; reads, writes and copies never
// pass the window's end. The progress handler is called during each of them.
class TPartialStream : public TStream {
 public:
  using TProgressHandler = std::function<void(TPartialStream* sender)>;

  // EStreamError "Insufficient Source Size" when the window does not fit the
  // source (the source then stays the caller's). Moves the source to start.
  TPartialStream(TStream* source, int64_t start, int64_t size, bool ownsSource);

  int64_t GetPosition() override;
  // EStreamError "Incorrect Position" outside 0..size.
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  // Always EStreamError "Stream Cannot be resized".
  void SetSize(int64_t size) override;
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override;
  int32_t WriteData(const void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override;

  // With a handler the chunk size is bufferSize clamped to 256..1,048,576;
  // without one (nullptr) the handler does nothing and chunks are 32768.
  void SetProgressHandler(TProgressHandler handler, int32_t bufferSize);
  int32_t CopyBufferSize() const { return CopyBufferSize_; }
  const TProgressHandler& ProgressHandler() const { return Progress_; }
  int64_t Start() const { return Start_; }
  TStream* Source() const { return Source_; }

 protected:
  void Cleanup() override;

 private:
  template <class Move>
  int32_t Transfer(int32_t count, Move move);

  TStream* Source_;
  bool OwnsSource_;
  int64_t Start_;
  int64_t Size_;
  TProgressHandler Progress_;
  int32_t CopyBufferSize_ = 32768;
  std::vector<uint8_t> CopyBuffer_;
};

// A system stream as a std::streambuf (use it with std::istream, std::ostream
// or std::iostream). Owns the wrapped stream and frees it with itself. Errors
// of the wrapped stream pass through unchanged.
class TRuntimeStreamAdapter : public std::streambuf {
 public:
  explicit TRuntimeStreamAdapter(TStream* wrapped);
  ~TRuntimeStreamAdapter() override;
  TRuntimeStreamAdapter(const TRuntimeStreamAdapter&) = delete;
  TRuntimeStreamAdapter& operator=(const TRuntimeStreamAdapter&) = delete;

  TStream* Wrapped() const { return Wrapped_; }

  int64_t GetPosition();
  void SetPosition(int64_t position);
  int64_t GetSize();
  void SetSize64(int64_t size);
  void SetSize(int32_t size);
  // The wrapped stream's Read / Write; the bytes moved.
  int64_t Read(void* buffer, int64_t count);
  int64_t Write(const void* buffer, int64_t count);
  // origin 0 from the start, 1 from the position, 2 from the end; any other
  // origin moves nothing. Returns the position afterwards.
  int64_t Seek(int64_t offset, int32_t origin);

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* s, std::streamsize n) override;
  std::streamsize showmanyc() override;
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  // Gives up the bytes read ahead, so that the wrapped stream stands at the
  // logical position again.
  void DropReadAhead();

  TStream* Wrapped_;
  char ReadAhead_[4096];
};
