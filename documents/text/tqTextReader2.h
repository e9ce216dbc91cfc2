// A decoding text reader: delivers the UTF-16 text of a stream in any of the
// supported encodings, switching converter when the data stops fitting the
// current one.
//
// Each reader has its own detection sample and its own converter instances,
// so readers on different threads (preset files are read on a worker thread)
// never share state.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "documents/text/tqTextConverter.h"

// Called after every read of raw bytes with the stream, its position and size.
using TReaderNotify = std::function<void(TStream* Stream, int64_t Position, int64_t Size)>;

class TCustomReader : public TRefObject {
 public:
  TTextPosition Position;
  TReaderNotify OnRead;

  TCommonConverter* Converter() const { return Converter_; }
  // Resets the old converter; for a given converter makes it current, binds
  // its fill callback to ReadBytes and sets the position. False (nothing
  // changed but the reset) for no converter.
  bool SetConverter(TCommonConverter* Converter, const TTextPosition& At);
  virtual void SetPosition(const TTextPosition& At) = 0;
  // Resets and forgets the converter, zeroes the position.
  virtual void Close();
  // To a character offset; false (position unchanged) when it cannot be reached.
  virtual bool Seek(int64_t Chars) = 0;
  // Delivers characters into Buffer from Index up to Count; false when the
  // data cannot be decoded by the current or any other fitting converter.
  virtual bool ReadText(char16_t* Buffer, int32_t BufferLength, int32_t& Index, int32_t Count);
  virtual int32_t ReadBytes(uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count) = 0;
  // A converter (of this reader) fitting the data at the current position,
  // other than of class Excluded; nil when none fits.
  virtual TCommonConverter* DetectConverter(TConverterClass Excluded = nullptr) = 0;

 protected:
  void Cleanup() override;
  // Gives the current converter the reader's fill callback and a position.
  void AttachConverter(const TTextPosition& At);

  TCommonConverter* Converter_ = nullptr;
  TConverterCache Converters;
};

class TStreamReader : public TCustomReader {
 public:
  static constexpr int32_t SampleSize = 512;

  // Close, then the stream to read (not owned).
  void SetStream(TStream* Stream);
  TStream* Stream() const { return Stream_; }

  void SetPosition(const TTextPosition& At) override;
  void Close() override;
  bool Seek(int64_t Chars) override;
  int32_t ReadBytes(uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count) override;
  TCommonConverter* DetectConverter(TConverterClass Excluded = nullptr) override;

 private:
  TStream* Stream_ = nullptr;
  std::array<uint8_t, SampleSize> Sample{};
};
