/*
 * Makes chosen box types read differently without touching the stream underneath. The constructor
 * walks the boxes of a HEIF file once and records where the type fields to be hidden lie; ReadData
 * then patches those bytes in the caller's buffer after each inner read. For other file names the
 * list stays empty and reads come back as they are. The proxy has no position of its own, so
 * seeking it moves the inner stream.
 */
#include "imaging/codecs/SysHeifClapProxy.h"

#include <cstring>

#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"

namespace {

bool ReadBE32(TStream* Stream, uint32_t& Value) {
  uint8_t b[4];
  if (Stream->Read(b, 4, 4) != 4) return false;
  Value = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  return true;
}

// The header of the box at Pos: its type, header size and total size.
bool ReadBoxHeader(TStream* Stream, int64_t Pos, int64_t End, uint32_t& Type, int64_t& Header, int64_t& Size) {
  Stream->SetPosition(Pos);
  uint32_t size32 = 0;
  if (!ReadBE32(Stream, size32) || !ReadBE32(Stream, Type)) return false;
  Header = 8;
  // A size word of 1 means that a 64-bit size follows the type, making the header 16 bytes; 0
  // means that the box runs to End.
  if (size32 == 1) {
    if (Pos + 16 > End) return false;
    uint32_t hi = 0, lo = 0;
    if (!ReadBE32(Stream, hi) || !ReadBE32(Stream, lo)) return false;
    const uint64_t large = uint64_t(hi) << 32 | lo;
    if (large > uint64_t(INT64_MAX)) return false;
    Size = static_cast<int64_t>(large);
    Header = 16;
  } else if (size32 == 0) {
    Size = End - Pos;
  } else {
    Size = size32;
  }
  // A box may not be smaller than its own header, so a size word of 4 is refused. An accepted box
  // therefore covers at least 8 bytes, which keeps the loops that add its size moving forward.
  return Header <= Size && Pos + Size <= End && Pos + Size > Pos;
}

}  // namespace

bool HeifFindBox(TStream* Stream, int64_t Start, int64_t End, uint32_t Type, int64_t& BoxEnd) {
  int64_t pos = Start;
  // Fewer than 8 bytes left cannot hold a header, so a short tail ends the search as not found.
  while (pos + 8 <= End) {
    uint32_t type = 0;
    int64_t header = 0, size = 0;
    if (!ReadBoxHeader(Stream, pos, End, type, header, size)) return false;
    if (type == Type) {
      // Scan relies on this position: it reads it back as the start of the range for the next,
      // deeper search.
      Stream->SetPosition(pos + header);
      BoxEnd = pos + size;
      return true;
    }
    pos += size;
  }
  return false;
}

bool IsHeifFileName(const String& FileName) {
  const String ext = LowerCase(ExtractFileExt(FileName));
  return ext == u".heic" || ext == u".heif";
}

THeifClapProxyStream::THeifClapProxyStream(TStream* AInner, const String& FileName, bool AOwnsInner)
    : Inner(AInner), OwnsInner(AOwnsInner) {
  if (Inner && IsHeifFileName(FileName)) Scan();
}

void THeifClapProxyStream::Scan() {
  const int64_t saved = Inner->GetPosition();
  try {
    const int64_t size = Inner->GetSize();
    int64_t metaEnd = 0, iprpEnd = 0, ipcoEnd = 0;
    if (size >= 16 && HeifFindBox(Inner, 0, size, HeifBoxMeta, metaEnd) && Inner->GetPosition() + 4 <= metaEnd) {
      // The meta box starts its payload with 4 bytes of version and flags; without skipping them
      // the child boxes would be read out of step.
      const int64_t afterFlags = Inner->GetPosition() + 4;
      if (HeifFindBox(Inner, afterFlags, metaEnd, HeifBoxIprp, iprpEnd) &&
          HeifFindBox(Inner, Inner->GetPosition(), iprpEnd, HeifBoxIpco, ipcoEnd)) {
        int64_t pos = Inner->GetPosition();
        while (pos + 8 <= ipcoEnd) {
          uint32_t type = 0;
          int64_t header = 0, boxSize = 0;
          // A malformed box ends the walk, but the offsets already collected stay in use.
          if (!ReadBoxHeader(Inner, pos, ipcoEnd, type, header, boxSize)) break;
          // The type follows the 4-byte size word, also when a 64-bit size is present: a box at
          // 200 gives 204.
          if (type == HeifBoxClap) ClapOffsets.push_back(pos + 4);
          pos += boxSize;
        }
      }
    }
  } catch (const std::exception& e) {
    // A stream that fails while we look leaves the proxy transparent.
    GetDebugLog()->Add(u"heif: clean-aperture scan stopped: " + Utf8ToUnicode(e.what()));
  }
  Inner->SetPosition(saved);
}

void THeifClapProxyStream::Cleanup() {
  if (OwnsInner) TRefObject::Free(Inner);
  Inner = nullptr;
  ClapOffsets.clear();
  TStream::Cleanup();
}

int64_t THeifClapProxyStream::GetPosition() { return Inner->GetPosition(); }
void THeifClapProxyStream::SetPosition(int64_t Position) { Inner->SetPosition(Position); }
int64_t THeifClapProxyStream::GetSize() { return Inner->GetSize(); }
void THeifClapProxyStream::SetSize(int64_t Size) { Inner->SetSize(Size); }

int32_t THeifClapProxyStream::ReadData(void* Buffer, int32_t BufferLength, int32_t Offset, int32_t Count) {
  // Taken before the read, which moves the inner position; the patch needs the offset of the first
  // byte returned.
  const int64_t p = Inner->GetPosition();
  const int32_t n = Inner->ReadData(Buffer, BufferLength, Offset, Count);
  if (n > 0 && !ClapOffsets.empty()) {
    static const uint8_t kHidden[4] = {0x63, 0x6C, 0x41, 0x30};  // "clA0"
    auto* bytes = static_cast<uint8_t*>(Buffer);
    for (int64_t c : ClapOffsets)
      for (int k = 0; k < 4; ++k) {
        // Tested byte by byte because a read may begin or end inside a type field. With the field
        // at 204 and a read from 206, only its last two bytes are replaced, at Offset and Offset +
        // 1. The bound is n, so bytes not actually read stay as they were.
        const int64_t at = c + k;
        if (at >= p && at < p + n) bytes[Offset + (at - p)] = kHidden[k];
      }
  }
  return n;
}

int32_t THeifClapProxyStream::WriteData(const void* Buffer, int32_t BufferLength, int32_t Offset, int32_t Count) {
  return Inner->WriteData(Buffer, BufferLength, Offset, Count);
}

THeifClapProxyStream* CreateClapProxy(TStream* Inner, const String& FileName, bool OwnsInner) {
  // The proxy's stream methods use Inner without a check, so no proxy is made around nil.
  return Inner ? new THeifClapProxyStream(Inner, FileName, OwnsInner) : nullptr;
}
