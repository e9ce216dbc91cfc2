// A byte-level text reader and a character scanner with tokens over it: small
// enough to pick one value out of a settings file without building a
// document.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "core/text/tqUnicode.h"

class TTextReader : public TRefObject {
 public:
  bool AtEnd = false;
  // Characters delivered before the current buffer.
  int64_t CharPosition = 0;

  // Back to the start; true unless the text is empty.
  virtual bool Reset() = 0;
  // Stores up to Count characters into Text from the 1-based Start (Text is
  // sized by the caller); returns how many.
  virtual int32_t Read(String& Text, int32_t Start, int32_t Count) = 0;
  virtual int32_t Skip(int32_t Count) = 0;
  // The stream position of the next character.
  virtual int64_t GetPosition() = 0;
  // True unless Position is at or past the end.
  virtual bool Seek(int64_t Position) = 0;
  virtual int64_t ToOffset(int64_t Position) = 0;
};

// Every byte becomes one character of the same code: no decoding.
class TAsciiTextReader : public TTextReader {
 public:
  TAsciiTextReader(TStream* Stream, bool OwnsStream, int32_t BufferSize);

  bool Reset() override;
  int32_t Read(String& Text, int32_t Start, int32_t Count) override;
  int32_t Skip(int32_t Count) override;
  int64_t GetPosition() override;
  bool Seek(int64_t Position) override;
  int64_t ToOffset(int64_t Position) override { return Position - StartPosition; }

 protected:
  void Cleanup() override;

 private:
  bool FillBlock();

  TStream* Stream;
  bool OwnsStream;
  std::vector<uint8_t> Buffer;
  int32_t BufferIndex = 0;
  int32_t BufferCount = 0;
  int64_t StartPosition = 0;
};

class TTextScanner : public TRefObject {
 public:
  TTextScanner(TTextReader* Reader, bool OwnsReader, int32_t BufferSize);

  void Reset();
  // One character on, refilling; false at the end.
  bool Next();
  // The current character, 0 at the end.
  char16_t Current() const { return AtEnd ? u'\0' : Buffer[static_cast<size_t>(Index - 1)]; }
  bool IsAtEnd() const { return AtEnd; }
  // Moves on while the current character is below 256 and in the set; true
  // when it stops on another character, false at the end.
  bool SkipWhile(const TCharSet& Set);
  // Moves on until the current character is below 256 and in the set; true
  // when found, false at the end.
  bool SkipUntil(const TCharSet& Set);
  // Marks the current character as a token's start unless a token is open or
  // the text has ended.
  void BeginToken();
  // The characters from the token's start up to the current one, also across
  // refills; closes the token. Empty when none was open.
  void EndToken(String& Text);

 protected:
  void Cleanup() override;

 private:
  bool Refill();

  TTextReader* Reader;
  bool OwnsReader;
  bool AtEnd = false;
  String Buffer;
  int64_t BufferBase = 0;
  int32_t Index = 1;
  int32_t Last = 0;
  String Pending;
  int32_t TokenStart = 0;
};
