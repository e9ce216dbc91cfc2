// Byte-to-UTF-16 converters (UTF-16 little- and big-endian, UTF-8, ANSI as
// Windows-1252), the registry of converter classes and the choice of a
// converter by looking at a sample of the data.
//
// Converters are stateful (their position and read-ahead buffer), so every
// reader keeps its own instances in a TConverterCache; the registry itself is
// process-wide and locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/SysObj.h"

// Where a converter (or a reader) stands: UTF-16 units delivered, bytes
// consumed, and 1 while the second half of a surrogate pair is still owed.
struct TTextPosition {
  int64_t Chars = 0;
  int64_t Bytes = 0;
  int32_t Pending = 0;
  friend bool operator==(const TTextPosition&, const TTextPosition&) = default;
};

// Fills Buffer from Offset with at most Count bytes; returns how many came.
using TConverterFill =
    std::function<int32_t(uint8_t* Buffer, int32_t BufferLength, int32_t Offset, int32_t Count)>;

class TCommonConverter;

// A converter class: its name, its constructor and its class-level detection
// (0 no, 1 possible, 2 certain).
struct TConverterClassInfo {
  const char* Name;
  TCommonConverter* (*Create)();
  int32_t (*Detect)(const uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count);
};
using TConverterClass = const TConverterClassInfo*;

class TCommonConverter : public TRefObject {
 public:
  TTextPosition Position;
  TConverterFill Fill;

  virtual TConverterClass GetClass() const = 0;
  virtual void Reset() = 0;
  // The sample the converter was chosen by.
  virtual void Prepare(const uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count) = 0;
  // Delivers UTF-16 units into Buffer from Index until Index reaches Count or
  // the data ends; false when the data cannot be decoded (Index then stands
  // after the last whole unit delivered).
  virtual bool Read(char16_t* Buffer, int32_t BufferLength, int32_t& Index, int32_t Count) = 0;
};

class TCustomConverter : public TCommonConverter {
 public:
  static constexpr int32_t BufferSize = 32768;
  TCustomConverter();
  void Reset() override;
  void Prepare(const uint8_t*, int32_t, int32_t, int32_t) override {}
  // Keeps the unread bytes at the front of the buffer and asks the fill
  // callback for as many bytes as fit behind them; returns how many came.
  int32_t FillBuffer();

 protected:
  void Cleanup() override;
  int32_t Available() const { return BufferCount - BufferPos; }
  // Makes at least Needed bytes available when the data has them; false when
  // the data ends first.
  bool Ensure(int32_t Needed);
  // At byte 0 of the data, passes over the byte-order mark of this encoding:
  // it is not part of the text.
  void SkipByteOrderMark(const uint8_t* Mark, int32_t Length);
  // Byte pairs as UTF-16 units of either byte order.
  bool ReadUnits(char16_t* Out, int32_t OutLength, int32_t& Index, int32_t Count, bool BigEndian);

  std::vector<uint8_t> Buffer;
  int32_t BufferPos = 0;
  int32_t BufferCount = 0;
};

class TUnicodeConverter : public TCustomConverter {
 public:
  static const TConverterClassInfo Class;
  static int32_t Detect(const uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count);
  TConverterClass GetClass() const override { return &Class; }
  bool Read(char16_t* Buffer, int32_t BufferLength, int32_t& Index, int32_t Count) override;
};

class TBEConverter : public TCustomConverter {
 public:
  static const TConverterClassInfo Class;
  static int32_t Detect(const uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count);
  TConverterClass GetClass() const override { return &Class; }
  bool Read(char16_t* Buffer, int32_t BufferLength, int32_t& Index, int32_t Count) override;
};

class TUTF8Converter : public TCustomConverter {
 public:
  static const TConverterClassInfo Class;
  static int32_t Detect(const uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count);
  TConverterClass GetClass() const override { return &Class; }
  bool Read(char16_t* Buffer, int32_t BufferLength, int32_t& Index, int32_t Count) override;
};

// Single-byte text in Windows-1252, the fallback for 8-bit text that is not
// UTF-8. Registered after UTF-8, it only ever answers "possible".
class TAnsiConverter : public TCustomConverter {
 public:
  static const TConverterClassInfo Class;
  static int32_t Detect(const uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count);
  TConverterClass GetClass() const override { return &Class; }
  bool Read(char16_t* Buffer, int32_t BufferLength, int32_t& Index, int32_t Count) override;
};

// The converter classes asked by detection, in registration order.
class TRegisterConverter : public TRefObject {
 public:
  // Index of the new entry, or -1 when the class is registered and enabled.
  int32_t Register(TConverterClass Class);
  virtual bool Disable(TConverterClass Class);
  virtual bool Enable(TConverterClass Class);
  virtual void EnableAll();
  int32_t Count() const;
  // The enabled classes in registration order.
  std::vector<TConverterClass> EnabledClasses() const;

 protected:
  void Cleanup() override;

 private:
  mutable std::mutex Lock;
  std::vector<TConverterClass> Classes;
  std::vector<bool> Disabled;
};

// The process-wide registry; it starts with TUTF8Converter, then TAnsiConverter.
TRegisterConverter& ConverterRegistry();
int32_t RegisterConverter(TConverterClass Class);
bool DisableConverter(TConverterClass Class);
bool EnableConverter(TConverterClass Class);

// One converter instance per class, owned by the cache.
class TConverterCache {
 public:
  TConverterCache() = default;
  TConverterCache(const TConverterCache&) = delete;
  TConverterCache& operator=(const TConverterCache&) = delete;
  ~TConverterCache();
  TCommonConverter* Get(TConverterClass Class);

 private:
  std::vector<TCommonConverter*> Items;
};

// UTF-16 flags of a sample (see the bit values below); a non-zero Mask is
// ANDed with the result.
uint16_t DetectUnicodeText(const uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count,
                           uint16_t Mask);

enum : uint16_t {
  utLEConstantHigh = 0x0001,
  utLEVaryingLow = 0x0002,
  utLEControls = 0x0004,
  utLEByteOrderMark = 0x0008,
  utBEConstantHigh = 0x0010,
  utBEVaryingLow = 0x0020,
  utBEControls = 0x0040,
  utBEByteOrderMark = 0x0080,
  utRuledOut = 0x0100,
  utOddLength = 0x0200,
  utZeroBytes = 0x1000,
  utLEMask = 0x000F,
  utBEMask = 0x00F0,
  utRuleOutMask = 0x0F00,
};

// The class that fits the sample, skipping Excluded; nil when none fits.
TConverterClass DetectConverterClass(const uint8_t* Buffer, int32_t BufferLength, int32_t Start,
                                     int32_t Count, TConverterClass Excluded = nullptr);
// The cache's converter for the sample, after its Prepare; nil when nothing fits.
TCommonConverter* DetectConverter(TConverterCache& Cache, const uint8_t* Buffer, int32_t BufferLength,
                                  int32_t Start, int32_t Count, TConverterClass Excluded = nullptr);
// The same with a cache of the calling thread.
TCommonConverter* DetectConverter(const uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count);
