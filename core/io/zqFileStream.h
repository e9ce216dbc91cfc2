// File and resource streams and the functions behind OpenStreamHook and
// CreateStreamHook: a name that begins "RES:" (any case) opens a resource
// compiled into the program, any other name a file.
#pragma once

#include <cstdint>

#include "core/io/tqStream.h"
#include "core/io/winFileAPI.h"
#include "core/io/zqResourceTable.h"

// A stream over one open file. Every file operation goes through the file
// routines of zqFileUtils; their EFileError becomes the stream error of the
// operation (EStreamSeekError for SetPosition, EStreamReadError for reads,
// EStreamWriteError for writes, EStreamError otherwise) with its message.
class TFileStream : public TStream {
 public:
  // No file open (CreateEmpty).
  TFileStream() = default;
  // Opens at once; EFileOpenError (message: the file name) when that fails.
  TFileStream(const String& name, uint32_t access, uint32_t shareMode, uint32_t disposition);
  // Read and write, shared for reading, created when missing. Caller owns it.
  static TFileStream* CreateReadWrite(const String& name);

  // Closes any open file, then opens name; EFileOpenError on failure.
  void Open(const String& name, uint32_t access, uint32_t shareMode, uint32_t disposition);
  void Close();
  bool IsOpen() const { return Handle_ != INVALID_HANDLE_VALUE; }
  THandle Handle() const { return Handle_; }
  uint32_t Access() const { return Access_; }
  uint8_t ShareMode() const { return ShareMode_; }
  const String& FileName() const { return FileName_; }

  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  // Keeps the position, which may then lie beyond the end.
  void SetSize(int64_t size) override;
  // Truncate: length 0, position 0; nothing with no file open.
  void Clear() override;
  void Truncate();
  // Copies up to count bytes from source's position; 0 with no file open.
  // Every byte read from source is written or EStreamWriteError is raised.
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override;
  int32_t WriteData(const void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override;

 protected:
  // Streams live on the heap (MakeRef, new) and go with their last reference.
  ~TFileStream() override;
  void Cleanup() override;

 private:
  THandle Handle_ = INVALID_HANDLE_VALUE;
  uint32_t Access_ = 0;
  uint8_t ShareMode_ = 0;
  String FileName_;
};

// A memory stream holding a copy of one compiled-in resource.
class TResourceStream : public TMemoryStream {
 public:
  // nullptr when the resource is missing or empty. Caller owns the stream.
  static TResourceStream* CreateFromResource(const String& name, uint32_t resourceType = RT_RCDATA);
};

// nullptr when the file is missing or cannot be opened for reading (also
// when another holder has it exclusively).
TFileStream* OpenReadFileStream(const String& name);
// Read and write, shared for reading; createNew replaces an existing file,
// otherwise it keeps its contents and the stream starts at 0. nullptr when
// the file cannot be opened.
TFileStream* OpenWriteFileStream(const String& name, bool createNew);
// What OpenStreamHook holds: "RES:name.ext" opens the RCDATA resource name
// (up to the first dot), other names OpenReadFileStream.
TStream* OpenStreamByName(const String& name);
// What CreateStreamHook holds: OpenWriteFileStream (no resource names).
TStream* CreateStreamByName(const String& name, bool createNew);

// Frees the object held in the variable and clears it; false when it was nil.
template <class T>
bool FreeAndNilObject(T*& obj) {
  if (!obj) return false;
  T* p = obj;
  obj = nullptr;
  TRefObject::Free(p);
  return true;
}
