/*
 * Implements streams over an open file and over a copied resource, and turns a name into one of
 * them. Open puts the file's handle in Handle_ and Close gives it up; position, size, read and
 * write calls hand it to the raising file routines inside AsStreamError, which changes the
 * exception type on the way out. The by-name functions at the end sit behind the two hooks and
 * answer a file that cannot be opened with nullptr, not with an exception.
 */
#include "core/io/zqFileStream.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/text/tqCaseFolding.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"

// The hooks hold the file and resource implementation from the start
// (constant initialisation: nothing depends on the order of start-up).
TOpenStreamFunc OpenStreamHook = &OpenStreamByName;
TCreateStreamFunc CreateStreamHook = &CreateStreamByName;

namespace {

constexpr int32_t LocalCopyBuffer = 32768;
constexpr int64_t HeapCopyThreshold = 0x100000;
constexpr int64_t HeapCopyLimit = 0x800000;

// Runs a file routine and turns its failure into the stream error E.
template <class E, class F>
auto AsStreamError(F f) -> decltype(f()) {
  // E must be constructible from a message and from nothing: a file error hands on its text but
  // not its code, and any other exception becomes an E without a message.
  try {
    return f();
  } catch (const EFileError& e) {
    throw E(e.Message());
  } catch (...) {
    throw E();
  }
}

}  // namespace

// ---------------------------------------------------------------- TFileStream

TFileStream::TFileStream(const String& name, uint32_t access, uint32_t shareMode, uint32_t disposition) {
  Open(name, access, shareMode, disposition);
}

TFileStream* TFileStream::CreateReadWrite(const String& name) {
  return new TFileStream(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
}

TFileStream::~TFileStream() {
  // Normally closed by Cleanup already; never leak the descriptor.
  if (Handle_ != INVALID_HANDLE_VALUE) FileAPIClass().CloseHandle(Handle_);
}

void TFileStream::Cleanup() {
  try {
    Close();
  } catch (...) {
    // Nothing to report to at clean-up; the descriptor is released anyway.
    LogSwallowedException(u"Closing a file stream", u"the descriptor is released anyway");
  }
  TStream::Cleanup();
}

void TFileStream::Open(const String& name, uint32_t access, uint32_t shareMode, uint32_t disposition) {
  // The old file goes first, so when FileOpen raises, the stream is left with no file open.
  Close();
  Handle_ = FileOpen(name, access, shareMode, disposition);
  FileName_ = name;
  Access_ = access;
  ShareMode_ = static_cast<uint8_t>(shareMode);
}

void TFileStream::Close() {
  if (Handle_ == INVALID_HANDLE_VALUE) return;
  const THandle h = Handle_;
  // Handle_ is reset before FileClose, which can raise: a later Close or the destructor then finds
  // nothing open and does not close the same handle again.
  Handle_ = INVALID_HANDLE_VALUE;
  FileName_.clear();
  FileClose(h);
}

int64_t TFileStream::GetPosition() {
  return AsStreamError<EStreamError>([&] { return FileSeek(Handle_, 0, FILE_CURRENT); });
}

void TFileStream::SetPosition(int64_t position) {
  AsStreamError<EStreamSeekError>([&] { return FileSeek(Handle_, position, FILE_BEGIN); });
}

int64_t TFileStream::GetSize() {
  return AsStreamError<EStreamError>([&] { return FileSize(Handle_); });
}

void TFileStream::SetSize(int64_t size) {
  AsStreamError<EStreamError>([&] { FileSetSize(Handle_, size); });
}

void TFileStream::Clear() { Truncate(); }

void TFileStream::Truncate() {
  if (Handle_ == INVALID_HANDLE_VALUE) return;
  AsStreamError<EStreamError>([&] { FileSetSizeAndPosition(Handle_, 0, 0); });
}

int32_t TFileStream::ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) {
  return AsStreamError<EStreamReadError>([&] { return FileRead(Handle_, buffer, bufferLength, offset, count); });
}

int32_t TFileStream::WriteData(const void* buffer, int32_t bufferLength, int32_t offset, int32_t count) {
  return AsStreamError<EStreamWriteError>([&] { return FileWrite(Handle_, buffer, bufferLength, offset, count); });
}

int64_t TFileStream::CopyFrom(TStream* source, int64_t count) {
  if (Handle_ == INVALID_HANDLE_VALUE) return 0;
  const int64_t sourceSize = source->GetSize();
  // planned only picks the buffer; CopyThrough still gets the caller's count. An unknown
  // (negative) size is planned as 1048577, one over the threshold, and so gets a heap buffer of
  // that size. 500000 bytes go through the 32768-byte local buffer, and 20000000 through a heap
  // buffer capped at 8388608.
  const int64_t planned = sourceSize < 0 ? HeapCopyThreshold + 1 : std::min(sourceSize - source->GetPosition(), count);
  uint8_t local[LocalCopyBuffer];
  std::unique_ptr<uint8_t[]> heap;
  uint8_t* buf = local;
  int32_t bufSize = LocalCopyBuffer;
  if (planned > HeapCopyThreshold) {
    bufSize = static_cast<int32_t>(std::min(planned, HeapCopyLimit));
    heap.reset(new uint8_t[static_cast<size_t>(bufSize)]);
    buf = heap.get();
  }
  // Every byte read is written, or EStreamWriteError: a short write never
  // counts as copied.
  return CopyThrough(source, count, buf, bufSize);
}

// ---------------------------------------------------------------- resources

TResourceStream* TResourceStream::CreateFromResource(const String& name, uint32_t resourceType) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!FindResourceData(name, resourceType, data, size) || size == 0 ||
      size >= static_cast<size_t>(MemoryStreamLimit))
    return nullptr;
  auto* stream = new TResourceStream();
  stream->AdoptBuffer(std::vector<uint8_t>(data, data + size), static_cast<int32_t>(size));
  return stream;
}

// ---------------------------------------------------------------- by name

TFileStream* OpenReadFileStream(const String& name) {
  // This test keeps a plain missing file out of the log. The file can still vanish before it is
  // opened, so the catch below is needed as well.
  if (!FileExists(name)) return nullptr;
  try {
    return new TFileStream(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  } catch (...) {
    LogSwallowedException(u"Opening a file for reading", u"no stream is given");
    return nullptr;
  }
}

TFileStream* OpenWriteFileStream(const String& name, bool createNew) {
  try {
    return new TFileStream(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, createNew ? CREATE_ALWAYS : OPEN_ALWAYS);
  } catch (...) {
    LogSwallowedException(u"Opening a file for writing", u"no stream is given");
    return nullptr;
  }
}

TStream* OpenStreamByName(const String& name) {
  if (name.size() >= 4 && CompareTextRange(name, u"RES:", 1, 1, 4, 4) == 0) {
    const size_t dot = name.find(u'.');
    // The four characters of the prefix hold no dot, so dot - 4 cannot wrap. "RES:LOGO.PNG" has
    // its dot at index 8 and gives substr(4, 4), "LOGO"; without a dot the whole rest is the name.
    const String resource = name.substr(4, dot == String::npos ? String::npos : dot - 4);
    return TResourceStream::CreateFromResource(resource, RT_RCDATA);
  }
  return OpenReadFileStream(name);
}

TStream* CreateStreamByName(const String& name, bool createNew) { return OpenWriteFileStream(name, createNew); }
