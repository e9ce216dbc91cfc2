// Streams that unpack data from a source stream, and the registry of such
// stream classes by method name ("ReStore", "Inflate").
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "core/base/zqExceptions.h"

class EUnpackError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

// Read-only; the source is not owned. The unpacked size is given at creation.
class TUnpackStream : public TStream {
 public:
  explicit TUnpackStream(int64_t Size) : Size(Size) {}
  // Called after every read.
  std::function<void(TUnpackStream* Sender)> OnProgress;

  virtual void DoProgress();
  int64_t GetSize() override { return Size; }
  void SetSize(int64_t) override {}
  // Always EUnpackError "Cannot write to read-only stream".
  int32_t WriteData(const void* Buffer, int32_t BufferLength, int32_t Offset, int32_t Count) override;

 protected:
  int64_t Size;
};

using TUnpackStreamFactory = TUnpackStream* (*)(TStream* Source, int64_t Size);

// Reads stored data from the source's position at creation on.
class TRestoreStream : public TUnpackStream {
 public:
  TRestoreStream(TStream* Source, int64_t Size);
  static TUnpackStream* Create(TStream* Source, int64_t Size) { return new TRestoreStream(Source, Size); }

  int64_t GetPosition() override { return Position; }
  // A position before the data's start would read bytes that are not part of it.
  void SetPosition(int64_t NewPosition) override {
    if (NewPosition < 0) throw EStreamSeekError("Invalid stream position");
    Position = NewPosition;
  }
  int32_t ReadData(void* Buffer, int32_t BufferLength, int32_t Offset, int32_t Count) override;

 private:
  TStream* Source;
  int64_t Position = 0;
  int64_t Start;
};

// The registry's entry object: the class it stands for.
class TUnpackClassWrapper : public TRefObject {
 public:
  explicit TUnpackClassWrapper(TUnpackStreamFactory Class) : Class(Class) {}
  TUnpackStreamFactory Class;
};

void RegisterUnpackMethod(const String& Name, TUnpackStreamFactory Factory);
TUnpackStreamFactory FindUnpackMethod(const String& Name);
TUnpackStream* CreateUnpackStream(const String& Name, TStream* Source, int64_t Size);
