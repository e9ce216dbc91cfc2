/*
 * Encodes text, bytes and line ends into one buffer, where Used counts the filled bytes and
 * Capacity the room. The base class calls FlushBuffer when room runs out, and the derived class
 * decides what that means: the stream sink empties the buffer into its stream, the byte sink
 * enlarges it. The escaping sink is a byte sink that changes what goes in. Finish comes last and
 * delivers the pending bytes or cuts the buffer to the text.
 */
#include "documents/ini/tqIniInterfaces.h"

#include <algorithm>
#include <cstring>

#include "core/text/tqUnicode.h"
#include "core/log/tqLog.h"

namespace {

constexpr int32_t kStreamBufferSize = 32768;
constexpr int32_t kBytesFirstCapacity = 4096;
constexpr int32_t kIndentPiece = 96;

// Clips (start, count) to a byte array whose last index is high.
bool ClipToHigh(int32_t high, int32_t& start, int32_t& count) {
  // An empty array has high = -1 and gets length 0; high = 9 means 10 bytes.
  return ClipByteRange(high < 0 ? 0 : high + 1, start, count);
}

}  // namespace

// ---------------------------------------------------------------------------
// TTextSaver

void TTextSaver::Cleanup() {
  try {
    Finish();
  } catch (...) {
    // Errors of a sink freed without Finish have nobody to go to.
    LogSwallowedException(u"Finishing a text sink at clean-up", u"the text may be incomplete; nobody is left to tell");
  }
  TRefObject::Cleanup();
}

void TTextSaver::WriteObject(TTextWriter* writer) {
  if (writer) writer->SaveTo(this);
}

void TTextSaver::PutBytes(const uint8_t* bytes, int32_t count) {
  while (count > 0) {
    if (Used >= Capacity) FlushBuffer();
    int32_t n = std::min(count, Capacity - Used);
    if (n <= 0) return;  // a sink that cannot take more
    std::memcpy(Buffer.data() + Used, bytes, static_cast<size_t>(n));
    Used += n;
    bytes += n;
    count -= n;
  }
}

void TTextSaver::WriteBOM() {
  static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
  PutBytes(kBom, 3);
}

void TTextSaver::WriteIndent(int32_t count) {
  static const std::vector<uint8_t> kSpaces(kIndentPiece, ' ');
  while (count > 0) {
    int32_t n = std::min(count, kIndentPiece);
    PutBytes(kSpaces.data(), n);
    count -= n;
  }
}

void TTextSaver::WriteText(const String& text, int32_t start, int32_t count) {
  if (!ClipTextRange(TextLength(text), start, count)) return;
  while (count > 0) {
    int32_t done = EncodeUtf8Into(text, start, count, Buffer.data(), Capacity, Used, Capacity);
    start += done;
    count -= done;
    if (count > 0) {
      // A character can need more bytes than are left, so done may be 0 with a little room
      // remaining. Comparing the room before and after the flush tells whether another round can
      // succeed: 1 free byte growing to 32768 goes on, while unchanged room would loop forever.
      int32_t before = Capacity - Used;
      FlushBuffer();
      if (done == 0 && Capacity - Used <= before) return;  // no room can be made
    }
  }
}

void TTextSaver::WriteLine(const String& text) {
  WriteText(text);
  NewLine();
}

void TTextSaver::NewLine() {
  if (Capacity - Used >= 2) {
    Buffer[static_cast<size_t>(Used)] = '\r';
    Buffer[static_cast<size_t>(Used) + 1] = '\n';
    Used += 2;
    return;
  }
  // With one byte free the pair is split, and LF follows after the flush.
  static const uint8_t kCrLf[2] = {'\r', '\n'};
  PutBytes(kCrLf, 2);
}

void TTextSaver::WriteBytes(const uint8_t* bytes, int32_t high, int32_t start, int32_t count) {
  if (!bytes || !ClipToHigh(high, start, count)) return;
  PutBytes(bytes + start, count);
}

// ---------------------------------------------------------------------------
// TStreamTextSaver

TStreamTextSaver::TStreamTextSaver(TStream* stream, bool ownsStream)
    : Stream(stream), OwnsStream(stream && ownsStream) {
  Buffer.assign(kStreamBufferSize, 0);
  Capacity = kStreamBufferSize;
}

void TStreamTextSaver::FlushBuffer() {
  if (Used > 0 && Stream) {
    int32_t n = Used;
    Used = 0;  // the bytes are gone even when the write fails
    // A short write (a full disk) must not pass for a saved text.
    if (Stream->Write(Buffer.data(), Capacity, n) != n) throw EStreamWriteError();
  }
  Used = 0;
}

void TStreamTextSaver::Finish() {
  TStream* stream = Stream;
  bool owns = OwnsStream;
  try {
    FlushBuffer();
  } catch (...) {
    // Forgotten before the rethrow, so that Finish, run again by Cleanup, neither writes to the
    // stream nor frees it twice.
    Stream = nullptr;
    OwnsStream = false;
    if (owns) TRefObject::Free(stream);
    throw;
  }
  Stream = nullptr;
  OwnsStream = false;
  if (owns) TRefObject::Free(stream);
}

// ---------------------------------------------------------------------------
// TBytesTextSaver

void TBytesTextSaver::FlushBuffer() {
  // Used and the stored bytes stay as they are; only the room grows, from 4096 to 8192 to 16384.
  int32_t grown = Capacity <= 0 ? kBytesFirstCapacity : Capacity * 2;
  Buffer.resize(static_cast<size_t>(grown));
  Capacity = grown;
}

void TBytesTextSaver::Finish() {
  // Used is 0 afterwards, so a second Finish cuts Buffer to nothing. Read Buffer before calling
  // TakeBytes, which runs Finish again.
  Buffer.resize(static_cast<size_t>(std::max(Used, 0)));
  Used = 0;
  Capacity = 0;
}

std::vector<uint8_t> TBytesTextSaver::TakeBytes() {
  Finish();
  std::vector<uint8_t> out = std::move(Buffer);
  Buffer.clear();
  return out;
}

// ---------------------------------------------------------------------------
// TValueTextSaver

void TValueTextSaver::WriteRawBytes(const uint8_t* bytes, int32_t count) {
  if (bytes && count > 0) PutBytes(bytes, count);
}

void TValueTextSaver::WriteBytes(const uint8_t* bytes, int32_t high, int32_t start, int32_t count) {
  if (!bytes || !ClipToHigh(high, start, count)) return;
  static const uint8_t kDouble[2] = {'\\', '\\'};
  const uint8_t* p = bytes + start;
  const uint8_t* end = p + count;
  // Searching single bytes is enough for UTF-8, where the backslash byte never occurs inside a
  // longer sequence.
  while (p < end) {
    const uint8_t* slash = static_cast<const uint8_t*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
    const uint8_t* stop = slash ? slash : end;
    PutBytes(p, static_cast<int32_t>(stop - p));
    if (!slash) break;
    PutBytes(kDouble, 2);
    p = slash + 1;
  }
}

void TValueTextSaver::WriteText(const String& text, int32_t start, int32_t count) {
  if (!ClipTextRange(TextLength(text), start, count)) return;
  int32_t end = start + count;  // 1-based, exclusive
  int32_t p = start;
  while (p < end) {
    size_t slash = text.find(u'\\', static_cast<size_t>(p - 1));
    // The find result counts from 0, the positions here from 1. For a\b with start 1 and count 3,
    // end is 4 and slash is 1, so stop is 2. A backslash at or past end lies outside the range.
    int32_t stop = slash == String::npos || static_cast<int32_t>(slash) + 1 >= end ? end : static_cast<int32_t>(slash) + 1;
    TTextSaver::WriteText(text, p, stop - p);
    if (stop >= end) break;
    static const uint8_t kDouble[2] = {'\\', '\\'};
    PutBytes(kDouble, 2);
    p = stop + 1;
  }
}

void TValueTextSaver::NewLine() {
  // Goes through PutBytes because WriteText would double the backslash. Line breaks inside a text
  // given to WriteText are not escaped; only NewLine writes this form.
  static const uint8_t kEscape[2] = {'\\', 'n'};
  PutBytes(kEscape, 2);
}
