/*
 * Finds an image's size from its lower-cased file extension: PNG, GIF and BMP headers are parsed
 * here, the graphics container goes through its own loader, and other files are loaded whole
 * through the registry. Both results start at 0 and the parsers write them only after their reads
 * succeed, so a file cut short in its header still reports 0 by 0. Exceptions derived from
 * std::exception are logged and not passed on.
 */
#include "imaging/codecs/SysImageFileSize.h"

#include <cstring>
#include <vector>

#include "core/io/zqFileStream.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "imaging/codecs/SysGfxLoader.h"
#include "imaging/tqImage.h"

namespace {

uint16_t Le16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }
uint16_t Be16(const uint8_t* P) { return static_cast<uint16_t>((P[0] << 8) | P[1]); }

// Reads a stream forward in blocks, for the byte-wise walk through a GIF.
class TByteReader {
 public:
  explicit TByteReader(TStream* AStream) : Stream(AStream) {}
  bool Byte(uint8_t& B) {
    // Pos equals Count at the start and whenever the block is used up. A failed read leaves both
    // at 0, so the next call tries the stream again instead of returning stale bytes.
    if (Pos == Count) {
      Count = Stream->Read(Buffer, sizeof(Buffer), sizeof(Buffer));
      Pos = 0;
      if (Count <= 0) {
        Count = 0;
        return false;
      }
    }
    B = Buffer[Pos++];
    return true;
  }
  bool Bytes(uint8_t* Out, int32_t N) {
    for (int32_t i = 0; i < N; ++i)
      if (!Byte(Out[i])) return false;
    return true;
  }
  bool Skip(int64_t N) {
    uint8_t b;
    for (int64_t i = 0; i < N; ++i)
      if (!Byte(b)) return false;
    return true;
  }

 private:
  TStream* Stream;
  uint8_t Buffer[16384];
  int32_t Pos = 0, Count = 0;
};

void PngSize(TStream* S, uint16_t& W, uint16_t& H) {
  static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  uint8_t head[26];
  if (S->Read(head, 26, 26) != 26 || std::memcmp(head, signature, 8) != 0) return;
  // Signature, chunk length and chunk name take 16 bytes, then come two 32-bit big-endian sizes at
  // 16 and 20; their low halves lie at 18 and 22.
  W = Be16(head + 18);
  H = Be16(head + 22);
}

// The first image's size, not the logical screen's. Extension blocks are
// stepped over by their sub-block sizes, so that a 0x2C byte inside one (a
// delay of 44, a comment with a comma) is not taken for the image separator.
void GifSize(TStream* S, uint16_t& W, uint16_t& H) {
  TByteReader r(S);
  uint8_t head[13];
  if (!r.Bytes(head, 13) || std::memcmp(head, "GIF", 3) != 0) return;
  const uint8_t packed = head[10];
  // Bit 7 announces a global colour table of 2^(low three bits + 1) entries, 3 bytes each: 0xF7
  // means 256 entries, so 768 bytes are skipped.
  if (packed & 0x80)
    if (!r.Skip(3 * (int64_t(1) << ((packed & 7) + 1)))) return;
  for (;;) {
    uint8_t b;
    if (!r.Byte(b)) return;
    if (b == 0x2C) break;
    if (b == 0x3B) return;  // the trailer: no image
    if (b == 0x21) {
      uint8_t label, size;
      if (!r.Byte(label)) return;
      for (;;) {
        if (!r.Byte(size)) return;
        if (size == 0) break;
        if (!r.Skip(size)) return;
      }
    }
  }
  uint8_t descriptor[10];
  if (!r.Bytes(descriptor, 10)) return;
  // Left and top come first, two bytes each, so the width is at 4 and the height at 6.
  W = Le16(descriptor + 4);
  H = Le16(descriptor + 6);
}

void BmpSize(TStream* S, uint16_t& W, uint16_t& H) {
  uint8_t file[14], info[40];
  if (S->Read(file, 14, 14) != 14 || S->Read(info, 40, 40) != 40) return;
  // The info header opens with its own 4-byte size; width and height follow as 32-bit
  // little-endian values, of which the low halves are kept.
  W = Le16(info + 4);
  H = Le16(info + 8);
}

}  // namespace

void GetImageFileSize(const String& FileName, uint16_t& Width, uint16_t& Height) {
  Width = Height = 0;
  if (!FileExists(FileName)) return;
  const String ext = LowerCase(ExtractFileExt(FileName));
  try {
    const bool header = ext == u".png" || ext == u".gif" || ext == u".bmp" || ext == u".tqgfx";
    if (!header) {
      TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(LoadImageFromFile(FileName));
      if (!image) return;
      Width = static_cast<uint16_t>(image->Width());
      Height = static_cast<uint16_t>(image->Height());
      return;
    }
    TRefPtr<TFileStream> file = TRefPtr<TFileStream>::Adopt(OpenReadFileStream(FileName));
    if (!file) return;
    if (ext == u".png") {
      PngSize(file.get(), Width, Height);
    } else if (ext == u".gif") {
      GifSize(file.get(), Width, Height);
    } else if (ext == u".bmp") {
      BmpSize(file.get(), Width, Height);
    } else {
      TRefPtr<TGfxImage> gfx = MakeRef<TGfxImage>();
      if (gfx->Load(file.get(), FileName, true)) {
        Width = static_cast<uint16_t>(gfx->Width);
        Height = static_cast<uint16_t>(gfx->Height);
      }
    }
  } catch (const std::exception& e) {
    // A read error ends the attempt with what was found so far.
    GetDebugLog()->Add(u"GetImageFileSize: " + String(e.what(), e.what() + std::strlen(e.what())));
  }
}
