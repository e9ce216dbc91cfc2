// Streams that pack what is written to them into a destination stream, and
// the registry of such stream classes by method name ("Store", "Deflate").
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "core/base/zqExceptions.h"

class EPackError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

// Write-only; the destination is not owned.
class TPackStream : public TStream {
 public:
  // Called after every write.
  std::function<void(TPackStream* Sender)> OnProgress;

  virtual void DoProgress();
  // Always EPackError "Invalid Operation".
  int32_t ReadData(void* Buffer, int32_t BufferLength, int32_t Offset, int32_t Count) override;
};

// The constructor of a pack stream class: destination and level (-1 for the
// method's default, 0 to 5).
using TPackStreamFactory = TPackStream* (*)(TStream* Dest, int8_t Level);

// Copies the data unchanged; the level is ignored.
class TStoreStream : public TPackStream {
 public:
  TStoreStream(TStream* Dest, int8_t Level);
  static TPackStream* Create(TStream* Dest, int8_t Level) { return new TStoreStream(Dest, Level); }

  int64_t GetPosition() override { return Position; }
  void SetPosition(int64_t NewPosition) override { Position = NewPosition; }
  int64_t GetSize() override { return Size; }
  void SetSize(int64_t NewSize) override { Size = NewSize; }
  int32_t WriteData(const void* Buffer, int32_t BufferLength, int32_t Offset, int32_t Count) override;

 private:
  TStream* Dest;
  int64_t Position = 0;
  int64_t Start;
  int64_t Size = 0;
};

// Adds a method; names compare ignoring case. "Store" and "Deflate" are
// there from the start.
void RegisterPackMethod(const String& Name, TPackStreamFactory Factory);
// The factory of a method, nil when none has that name.
TPackStreamFactory FindPackMethod(const String& Name);
// A new pack stream of the method, nil for an unknown name.
TPackStream* CreatePackStream(const String& Name, TStream* Dest, int8_t Level);
