// Text sinks of the settings document: buffered UTF-8 writers into a stream
// or into a growing byte array, and the writer of the escaped one-line form in
// which a whole document or a multi-line text is stored as one value.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"

class TTextSaver;

// Anything that can write itself into a text sink.
class TTextWriter : public TRefObject {
 public:
  virtual void SaveTo(TTextSaver* saver) = 0;
};

// A buffered UTF-8 sink. FlushBuffer is called whenever the buffer is full.
class TTextSaver : public TRefObject {
 public:
  std::vector<uint8_t> Buffer;  // its length is the capacity
  int32_t Used = 0;
  int32_t Capacity = 0;

  virtual void FlushBuffer() = 0;
  // Writes out what is pending; may raise (EStreamWriteError) for a stream.
  // Call it before freeing a sink whose errors matter: the clean-up calls it
  // too, but swallows its exceptions.
  virtual void Finish() {}
  // The writer's SaveTo into this sink.
  virtual void WriteObject(TTextWriter* writer);
  // EF BB BF.
  virtual void WriteBOM();
  // That many spaces.
  virtual void WriteIndent(int32_t count);
  // Part of a UTF-16 text (start from 1) as UTF-8, each code unit by itself.
  virtual void WriteText(const String& text, int32_t start, int32_t count);
  // The whole text, then NewLine.
  virtual void WriteLine(const String& text);
  // CR LF.
  virtual void NewLine();
  // A range of a byte array whose last index is high.
  virtual void WriteBytes(const uint8_t* bytes, int32_t high, int32_t start, int32_t count);

  void WriteText(const String& text) { WriteText(text, 1, static_cast<int32_t>(text.size())); }
  void WriteBytes(const std::vector<uint8_t>& bytes) {
    WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()) - 1, 0, static_cast<int32_t>(bytes.size()));
  }

 protected:
  void Cleanup() override;
  // Raw copy into the buffer, flushing as it fills.
  void PutBytes(const uint8_t* bytes, int32_t count);
};

// Writes into a stream through a 32768-byte buffer.
class TStreamTextSaver : public TTextSaver {
 public:
  // Owns the stream only when one is given and ownsStream is set.
  TStreamTextSaver(TStream* stream, bool ownsStream);

  TStream* Stream = nullptr;
  bool OwnsStream = false;

  void FlushBuffer() override;
  // Flushes, frees an owned stream and forgets it.
  void Finish() override;
};

// Collects the whole text in its buffer (4096 bytes at the first need, then
// doubled). After Finish the buffer, cut to the text, is the result.
class TBytesTextSaver : public TTextSaver {
 public:
  void FlushBuffer() override;
  void Finish() override;
  // Finish, then hands the text over; the saver is left empty.
  std::vector<uint8_t> TakeBytes();
};

// The escaped one-line form: every "\" doubled, line ends written as "\n".
class TValueTextSaver : public TBytesTextSaver {
 public:
  void WriteText(const String& text, int32_t start, int32_t count) override;
  void WriteBytes(const uint8_t* bytes, int32_t high, int32_t start, int32_t count) override;
  void NewLine() override;
  // Bytes without doubling.
  void WriteRawBytes(const uint8_t* bytes, int32_t count);

  using TTextSaver::WriteBytes;
  using TTextSaver::WriteText;
};
