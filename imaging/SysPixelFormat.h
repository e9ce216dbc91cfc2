// The implementation of pixel formats: formats parsed from their names, the
// registry that makes each name once, and the converters (generic ones made
// from the two channel lists, fast ones registered for common pairs).
//
// Registry and converter lists are only ever extended at their head, and an
// entry is complete before it is published, so lookups walk them without a
// lock; a miss is looked up again under the lock before anything is made.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/threads/zqThreads2.h"
#include "imaging/tqPixelFormat.h"

// Channel kinds; A and Y are one kind (the single-value channel), so for
// conversion an alpha channel and a grey channel match each other.
enum : uint8_t { pkX = 0, pkR = 1, pkG = 2, pkB = 3, pkAY = 4 };

struct TPixelPart {
  uint8_t Kind = pkX;
  int32_t Bits = 0;
  bool Lower = false;  // written in lower case: premultiplied colour
  uint8_t Letter = 0;  // as written
};
using TPartList = std::vector<TPixelPart>;

class TConvertOperator;

class TCommonPixelFormat : public TPixelFormat {
 public:
  explicit TCommonPixelFormat(const std::string& Name);

  std::atomic<TCommonPixelFormat*> Next{nullptr};  // next in the registry bucket
  TPartList Parts;                                 // from bit 0 upward
  int32_t PartCount = 0;
  TCriticalSection* Lock = nullptr;                   // guards Converters
  std::atomic<TConvertOperator*> Converters{nullptr};  // converters from this format

 protected:
  void Cleanup() override;
};

// Base of every converter: turns the indexes of the entry points into
// addresses and calls ConvertPixels.
class TConvertOperator : public TPixelConverter {
 public:
  TPixelFormat* Target = nullptr;
  TConvertOperator* Next = nullptr;  // next converter of the source format

  void ConvertRow8(uint8_t* Dest, const uint8_t* Source, int32_t DestIndex, int32_t SourceIndex,
                   int32_t Count) override;
  void ConvertRow16(uint16_t* Dest, const uint8_t* Source, int32_t DestIndex, int32_t SourceIndex,
                    int32_t Count) override;
  void ConvertRow24(TFColor* Dest, const uint8_t* Source, int32_t DestIndex, int32_t SourceIndex,
                    int32_t Count) override;
  void ConvertRow32(uint32_t* Dest, const uint8_t* Source, int32_t DestIndex, int32_t SourceIndex,
                    int32_t Count) override;
  void ConvertRow64(uint64_t* Dest, const uint8_t* Source, int32_t DestIndex, int32_t SourceIndex,
                    int32_t Count) override;
};

// Same source and target: copies the pixels' bytes.
class TDirectConvertor : public TConvertOperator {
 public:
  explicit TDirectConvertor(int32_t BytesPerPixel) : BytesPerPixel(BytesPerPixel) {}
  void ConvertPixels(void* Dest, const void* Source, int32_t Count) override;
  int32_t BytesPerPixel;
};

// Generic, neither format has bit channels: copies channels by kind and fills
// the missing ones (0 for colour and ignored bytes, all ones for alpha/grey).
// Channels wider than a byte are rescaled; between straight and premultiplied
// colour the pixels are premultiplied or restored on the way.
class TByteConvertor : public TConvertOperator {
 public:
  TByteConvertor(const TCommonPixelFormat* Target, const TCommonPixelFormat* Source);
  void ConvertPixels(void* Dest, const void* Source, int32_t Count) override;

 private:
  struct TCopy {
    int32_t From, To, FromBytes, ToBytes;
  };
  struct TFill {
    int32_t To, Bytes;
    uint32_t Value;
  };
  std::vector<TCopy> Copies_;
  std::vector<TFill> Fills_;
  int32_t SourceStep_ = 0, TargetStep_ = 0;
  bool AllBytes_ = true;  // every copied and filled channel is one byte
  // Channels the premultiplied paths touch: byte offset and width in bytes
  // (offset -1: none).
  struct TChannel {
    int32_t Offset = -1, Bytes = 0;
  };
  int32_t PremulMode_ = 0;
  TChannel SrcAlpha_, DstAlpha_;
  TChannel DstColor_[3];
  // Four bytes to four without premultiplication: one byte shuffle and one
  // OR for four pixels at a time (source byte per target byte, -1 for a fill).
  bool Shuffle4_ = false;
  int8_t ShuffleIndex_[16] = {};
  uint8_t ShuffleFill_[16] = {};
};

// Generic, a format has bit channels: unpacks the source value, rescales each
// channel through a prepared table and packs the target value.
class TBitConvertor : public TConvertOperator {
 public:
  TBitConvertor(const TCommonPixelFormat* Target, const TCommonPixelFormat* Source);
  void ConvertPixels(void* Dest, const void* Source, int32_t Count) override;

 private:
  struct TKindScale {
    int32_t SourceBits = 0, TargetBits = 0;
    int32_t Table = -1;  // offset into Tables_, -1: the target gets Default
    uint32_t Default = 0;
  };
  TKindScale Kinds_[5];
  std::vector<uint32_t> Tables_;
  TPartList SourceParts_, TargetParts_;
  int32_t SourceBytes_ = 0, TargetBytes_ = 0;
  int32_t PremulMode_ = 0;
};

// "A8" or "Y8" to a colour format: the value in every colour channel (reduced
// to the channel widths for two-byte targets).
class TAYtoRGBConvertor : public TConvertOperator {
 public:
  explicit TAYtoRGBConvertor(const TCommonPixelFormat* Target);
  void ConvertPixels(void* Dest, const void* Source, int32_t Count) override;

 private:
  int32_t TargetBytes_;
  std::vector<uint16_t> Table16_;
};

// 24-bit to 32-bit: the three bytes, then 255.
class TRGBToRGBA : public TConvertOperator {
 public:
  void ConvertPixels(void* Dest, const void* Source, int32_t Count) override;
};

// 32-bit to 24-bit: the first three bytes; alpha dropped.
class TRGBAToRGB : public TConvertOperator {
 public:
  void ConvertPixels(void* Dest, const void* Source, int32_t Count) override;
};

// 16-bit 5-6-5 (blue in the low bits) to "R8G8B8".
class TR5G6B5ToBGR8 : public TConvertOperator {
 public:
  void ConvertPixels(void* Dest, const void* Source, int32_t Count) override;
};

// 16-bit 1-5-5-5 (blue in the low bits, top bit ignored) to "R8G8B8".
class TX1R5G5B5ToBGR8 : public TConvertOperator {
 public:
  void ConvertPixels(void* Dest, const void* Source, int32_t Count) override;
};

// Straight to premultiplied 32-bit.
class TBGRAToPremulBGRA : public TConvertOperator {
 public:
  void ConvertPixels(void* Dest, const void* Source, int32_t Count) override;
};

// Premultiplied to straight 32-bit.
class TPremulBGRAToBGRA : public TConvertOperator {
 public:
  void ConvertPixels(void* Dest, const void* Source, int32_t Count) override;
};

// Premultiplied 32-bit to 24-bit (restored colour, alpha dropped). Opaque
// pixels, the usual read-back of a rendered frame, are a byte shuffle.
class TPremulBGRAToRGB : public TConvertOperator {
 public:
  void ConvertPixels(void* Dest, const void* Source, int32_t Count) override;
};

// One colour channel premultiplied by alpha, rounded to the nearest level, and
// restored from it (capped at 255), as every converter of the system does it:
// a straight -> premultiplied -> straight round trip of a pixel with alpha of
// at least 127 stays within one level.
inline uint8_t PremulChannel(uint32_t c, uint32_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }
inline uint8_t UnpremulChannel(uint32_t c, uint32_t a) {
  uint32_t v = (c * 255 + a / 2) / a;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// The widest vector code the row routines of the bitmaps (fast converters,
// premultiplication, bilinear resizing) use: 0 plain C++ (the reference the
// vector code must match byte for byte), 1 SSE2/SSSE3, 2 AVX2, 3 AVX-512
// (F and BW; routines without such code use their AVX2 one). Starts at what
// the processor has; SetImagingSimdLimit caps it (tests, benchmarks) and
// returns the level before. Levels above the processor's are lowered to it.
int32_t ImagingSimdLevel();
int32_t SetImagingSimdLimit(int32_t Level);

// Parses a format name into parts (least significant first); false, and no
// parts, when the name is not a valid channel list. "B5G6R5" and "B5G5R5X1"
// read as "R5G6B5" and "X1R5G5B5" (blue in the low bits, as in 16-bit DIBs).
bool ParsePixelFormatName(const std::string& Name, TPartList& Parts);

// PixelFormatFactory: the name as UTF-8 through FindOrCreatePixelFormat.
TPixelFormat* PixelFormatByName(const String& Name);
TCommonPixelFormat* FindOrCreatePixelFormat(const std::string& Name);
// The format itself when it is a TCommonPixelFormat, else the registry's
// format of the same name; nil for nil.
TCommonPixelFormat* CommonPixelFormatOf(TPixelFormat* Format);
// PixelConverterFactory.
TPixelConverter* GetPixelConverter(TPixelFormat* Target, TPixelFormat* Source);
// Makes Converter (the caller's reference is taken over) the converter of the
// pair: it goes to the head of the source's list.
void RegisterPixelConverter(TPixelFormat* Target, TPixelFormat* Source, TConvertOperator* Converter);
// The start-up work: standard formats, then the fast converters. Runs once;
// every entry that needs it calls it.
void InitSysPixelFormat();
