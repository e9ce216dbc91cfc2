/*
 * Implements three wrappers, each working over one underlying stream. The cache loads blocks of
 * its source into the inherited memory buffer, at the same offsets as in the source, and serves
 * reads from there. The window keeps no position of its own: it derives it from the source, so
 * moving the source moves the window. The adapter reads ahead into a small get area, and while
 * unread bytes remain there the wrapped stream stands past the logical position; direct reads,
 * writes and resizes therefore give up the read-ahead first.
 */
#include "core/io/tqStreamUtils.h"

#include <algorithm>
#include <climits>

// ---------------------------------------------------------------- TCachedReadStream

TCachedReadStream::TCachedReadStream(TStream* source, bool ownsSource, int32_t blockSize)
    : Source_(source), OwnsSource_(ownsSource), BlockSize_(std::max(blockSize, 64)) {}

void TCachedReadStream::Cleanup() {
  TStream* source = Source_;
  Source_ = nullptr;
  if (OwnsSource_ && source) TRefObject::Free(source);
  TMemoryStream::Cleanup();
}

int64_t TCachedReadStream::GetSize() { return Source_->GetSize(); }

void TCachedReadStream::SetSize(int64_t size) { Source_->SetSize(size); }

// The upper cut comes before the lower one, so a source that reports -1 as its size ends at 0. The
// cache must grow first because the inherited SetPosition cuts to the memory stream's own size.
void TCachedReadStream::SetPosition(int64_t position) {
  const int64_t size = Source_->GetSize();
  if (position > size) position = size;
  if (position < 0) position = 0;
  GrowCache(position);
  TMemoryStream::SetPosition(position);
}

// Doubles from one block until needed fits: with blocks of 64 and needed 200, the capacity goes
// 64, 128, 256 and BlockFill_ gets 4 entries. Existing fill counts survive and new blocks start at
// 0, meaning nothing loaded. CacheCapacity_ changes only after the resize has succeeded. The
// qualified SetSize matters, since this class's own override would resize the source.
void TCachedReadStream::GrowCache(int64_t needed) {
  if (CacheCapacity_ >= needed) return;
  int64_t capacity = CacheCapacity_ ? CacheCapacity_ : BlockSize_;
  while (capacity < needed) capacity *= 2;
  // The memory stream raises when the cache would pass its 32-bit limit.
  TMemoryStream::SetSize(capacity);
  CacheCapacity_ = static_cast<int32_t>(capacity);
  BlockFill_.resize(static_cast<size_t>((CacheCapacity_ - 1) / BlockSize_ + 1), 0);
}

int32_t TCachedReadStream::ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) {
  if (count <= 0) return 0;
  const int64_t position = Position_;
  int64_t end = position + count;
  const int64_t size = Source_->GetSize();
  // Cuts the read at the source's end; an unknown size of -1 gives 0 bytes.
  if (size < end) {
    end = size;
    if (end - position <= 0) return 0;
    count = static_cast<int32_t>(end - position);
  }
  GrowCache(end);

  // Make sure the blocks under [position, end) are loaded, as far as the
  // source delivers; available counts the loaded bytes from position on.
  int32_t remaining = count;
  int32_t available = 0;
  // With blocks of 64, position 100 and count 50, the read starts in block 1 at within 36, takes
  // 28 bytes there and the other 22 from block 2.
  size_t block = static_cast<size_t>(position / BlockSize_);
  int32_t within = static_cast<int32_t>(position - static_cast<int64_t>(block) * BlockSize_);
  while (remaining > 0 && block < BlockFill_.size()) {
    int32_t& fill = BlockFill_[block];
    const int32_t needed = std::min(remaining, BlockSize_ - within);
    if (fill < within + needed && fill < BlockSize_) {
      // Loading resumes after the bytes the block already holds and asks for the rest of the
      // block, not just the part needed now, so later small reads find it in memory.
      const int64_t at = static_cast<int64_t>(block) * BlockSize_ + fill;
      Source_->SetPosition(at);
      const int32_t n = Source_->ReadData(Buffer_.data(), Capacity(), static_cast<int32_t>(at), BlockSize_ - fill);
      if (n > 0) fill += n;
    }
    const int32_t loaded = fill - within;
    // The source stopped at or before the wanted position inside this block.
    if (loaded <= 0) break;
    const int32_t take = std::min(loaded, remaining);
    available += take;
    remaining -= take;
    // A source that came short: stop at the last byte it gave.
    if (take < needed) break;
    ++block;
    within = 0;
  }
  if (available <= 0) return 0;
  // Passes available rather than count, because buffer bytes past the loaded part are only zero
  // filling. The inherited read also advances the position.
  return TMemoryStream::ReadData(buffer, bufferLength, offset, available);
}

// ---------------------------------------------------------------- TPartialStream

TPartialStream::TPartialStream(TStream* source, int64_t start, int64_t size, bool ownsSource)
    : Source_(source), OwnsSource_(false), Start_(start), Size_(size) {
  // Comparing start with INT64_MAX - size first keeps the sum from overflowing. A source that
  // reports -1 as its size is refused for every window.
  if (start < 0 || size < 0 || start > INT64_MAX - size || start + size > source->GetSize())
    throw EStreamError("Insufficient Source Size");
  // Ownership is taken only once the range check has passed.
  OwnsSource_ = ownsSource;
  // Installs a callable handler and allocates CopyBuffer_, which the transfers rely on.
  SetProgressHandler(nullptr, 0);
  SetPosition(0);
}

void TPartialStream::Cleanup() {
  TStream* source = Source_;
  Source_ = nullptr;
  if (OwnsSource_ && source) TRefObject::Free(source);
  TStream::Cleanup();
}

void TPartialStream::SetProgressHandler(TProgressHandler handler, int32_t bufferSize) {
  if (handler) {
    Progress_ = std::move(handler);
    CopyBufferSize_ = std::clamp(bufferSize, 256, 1048576);
  } else {
    // An empty std::function would throw when called, so a do-nothing handler lets the loops call
    // it unconditionally.
    Progress_ = [](TPartialStream*) {};
    CopyBufferSize_ = 32768;
  }
  CopyBuffer_.assign(static_cast<size_t>(CopyBufferSize_), 0);
}

int64_t TPartialStream::GetPosition() { return Source_->GetPosition() - Start_; }

void TPartialStream::SetPosition(int64_t position) {
  if (position < 0 || position > Size_) throw EStreamError("Incorrect Position");
  Source_->SetPosition(Start_ + position);
}

int64_t TPartialStream::GetSize() { return Size_; }

void TPartialStream::SetSize(int64_t) { throw EStreamError("Stream Cannot be resized"); }

// Shared chunk loop of ReadData and WriteData; move receives the bytes already moved and the next
// chunk's length. With size 100000, position 90000, count 20000 and chunks of 4096, it moves 4096,
// 4096 and 1808 and returns 10000. The position is read once and then tracked here, so a progress
// handler must leave the source where it stands.
template <class Move>
int32_t TPartialStream::Transfer(int32_t count, Move move) {
  int64_t position = GetPosition();
  // Someone moved the source out of the window: nothing to move here.
  if (count <= 0 || position < 0) return 0;
  int32_t remaining = count;
  int32_t offset = 0;
  while (remaining > 0 && position < Size_) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>({remaining, Size_ - position, CopyBufferSize_}));
    const int32_t n = move(offset, chunk);
    // Runs even after a chunk that moved nothing.
    Progress_(this);
    if (n <= 0) break;
    offset += n;
    position += n;
    remaining -= n;
  }
  return count - remaining;
}

int32_t TPartialStream::ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) {
  if (offset < 0) offset = 0;
  return Transfer(count, [&](int32_t moved, int32_t chunk) {
    return Source_->ReadData(buffer, bufferLength, offset + moved, chunk);
  });
}

int32_t TPartialStream::WriteData(const void* buffer, int32_t bufferLength, int32_t offset, int32_t count) {
  if (offset < 0) offset = 0;
  return Transfer(count, [&](int32_t moved, int32_t chunk) {
    return Source_->WriteData(buffer, bufferLength, offset + moved, chunk);
  });
}

int64_t TPartialStream::CopyFrom(TStream* source, int64_t count) {
  // Never past the window's end.
  const int64_t position = GetPosition();
  if (position < 0 || position >= Size_) return 0;
  count = std::min(count, Size_ - position);
  int64_t total = 0;
  while (count > 0) {
    const int32_t n = source->ReadData(CopyBuffer_.data(), CopyBufferSize_, 0,
                                       static_cast<int32_t>(std::min<int64_t>(count, CopyBufferSize_)));
    if (n <= 0) break;
    count -= n;
    // The handler runs twice per chunk, after the read and again after a complete write.
    Progress_(this);
    const int32_t written = Source_->WriteData(CopyBuffer_.data(), CopyBufferSize_, 0, n);
    if (written > 0) total += written;
    // Chunks written earlier stay in the window, and source has already advanced past the bytes
    // that were not written.
    if (written < n) throw EStreamWriteError();
    Progress_(this);
  }
  return total;
}

// ---------------------------------------------------------------- TRuntimeStreamAdapter

TRuntimeStreamAdapter::TRuntimeStreamAdapter(TStream* wrapped) : Wrapped_(wrapped) {}

TRuntimeStreamAdapter::~TRuntimeStreamAdapter() { TRefObject::Free(Wrapped_); }

// If 4096 bytes were read ahead from position 0 and 100 consumed, 3996 are unread and the wrapped
// stream goes back to 100. With nothing unread it is not moved at all.
void TRuntimeStreamAdapter::DropReadAhead() {
  if (gptr() && gptr() < egptr()) {
    const int64_t unread = egptr() - gptr();
    setg(nullptr, nullptr, nullptr);
    Wrapped_->SetPosition(Wrapped_->GetPosition() - unread);
  } else {
    setg(nullptr, nullptr, nullptr);
  }
}

int64_t TRuntimeStreamAdapter::GetPosition() {
  const int64_t unread = gptr() ? egptr() - gptr() : 0;
  return Wrapped_->GetPosition() - unread;
}

void TRuntimeStreamAdapter::SetPosition(int64_t position) {
  // The target is absolute, so unread bytes can be discarded without stepping back first.
  setg(nullptr, nullptr, nullptr);
  Wrapped_->SetPosition(position);
}

int64_t TRuntimeStreamAdapter::GetSize() { return Wrapped_->GetSize(); }

void TRuntimeStreamAdapter::SetSize64(int64_t size) {
  DropReadAhead();
  Wrapped_->SetSize(size);
}

void TRuntimeStreamAdapter::SetSize(int32_t size) { SetSize64(size); }

namespace {

// Moves a 64-bit count in 32-bit pieces: move(done, chunk) -> bytes moved;
// stops after a short piece.
template <class Move>
int64_t InPieces(int64_t count, Move move) {
  int64_t total = 0;
  while (count > 0) {
    // A count of 3,000,000,000 becomes pieces of 2,147,483,647 and 852,516,353.
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    const int32_t n = move(total, chunk);
    if (n <= 0) break;
    total += n;
    count -= n;
    if (n < chunk) break;
  }
  return total;
}

}  // namespace

int64_t TRuntimeStreamAdapter::Read(void* buffer, int64_t count) {
  DropReadAhead();
  auto* p = static_cast<uint8_t*>(buffer);
  return InPieces(count, [&](int64_t done, int32_t chunk) { return Wrapped_->Read(p + done, chunk, chunk); });
}

int64_t TRuntimeStreamAdapter::Write(const void* buffer, int64_t count) {
  DropReadAhead();
  const auto* p = static_cast<const uint8_t*>(buffer);
  return InPieces(count, [&](int64_t done, int32_t chunk) { return Wrapped_->Write(p + done, chunk, chunk); });
}

int64_t TRuntimeStreamAdapter::Seek(int64_t offset, int32_t origin) {
  switch (origin) {
    case 0:
      SetPosition(offset);
      break;
    case 1:
      // Uses the logical position, which already excludes unread bytes.
      SetPosition(GetPosition() + offset);
      break;
    case 2:
      SetPosition(Wrapped_->GetSize() + offset);
      break;
    default:
      break;
  }
  // Read back instead of computed, since a wrapped stream may cut the requested position, as the
  // in-memory ones do.
  return GetPosition();
}

// Returns the current byte without consuming it, and refills ReadAhead_ only once every byte in it
// has been used.
TRuntimeStreamAdapter::int_type TRuntimeStreamAdapter::underflow() {
  if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const int32_t n = Wrapped_->Read(ReadAhead_, sizeof ReadAhead_, sizeof ReadAhead_);
  if (n <= 0) {
    setg(nullptr, nullptr, nullptr);
    return traits_type::eof();
  }
  setg(ReadAhead_, ReadAhead_, ReadAhead_ + n);
  return traits_type::to_int_type(*gptr());
}

// Empties the get area first, then reads the rest straight into s, bypassing ReadAhead_. With 10
// bytes unread and n 5000, 10 are copied and 4990 read directly; Read then finds nothing to give
// back.
std::streamsize TRuntimeStreamAdapter::xsgetn(char* s, std::streamsize n) {
  std::streamsize done = 0;
  if (gptr() && gptr() < egptr()) {
    done = std::min<std::streamsize>(n, egptr() - gptr());
    std::copy(gptr(), gptr() + done, s);
    gbump(static_cast<int>(done));
  }
  if (done < n) done += Read(s + done, n - done);
  return done;
}

// By the streambuf convention 0 means unknown and -1 means that no more bytes will come.
std::streamsize TRuntimeStreamAdapter::showmanyc() {
  const int64_t size = Wrapped_->GetSize();
  if (size < 0) return 0;
  const int64_t left = size - GetPosition();
  return left > 0 ? static_cast<std::streamsize>(left) : -1;
}

// No put area is ever set, so single characters arrive here and go directly to the wrapped stream,
// leaving nothing to flush. An eof argument writes nothing and reports success.
TRuntimeStreamAdapter::int_type TRuntimeStreamAdapter::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  return Write(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize TRuntimeStreamAdapter::xsputn(const char* s, std::streamsize n) { return Write(s, n); }

TRuntimeStreamAdapter::pos_type TRuntimeStreamAdapter::seekoff(off_type off, std::ios_base::seekdir dir,
                                                               std::ios_base::openmode) {
  const int32_t origin = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? 1 : 2;
  // A plain position query, such as tellg, is answered without a seek and so keeps the read-ahead.
  if (off == 0 && origin == 1) return pos_type(GetPosition());
  return pos_type(Seek(off, origin));
}

TRuntimeStreamAdapter::pos_type TRuntimeStreamAdapter::seekpos(pos_type pos, std::ios_base::openmode) {
  return pos_type(Seek(static_cast<int64_t>(pos), 0));
}
