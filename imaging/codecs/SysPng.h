// The PNG reader. A TPNGObject holds an image as the list of its chunks;
// reading a stream fills the list and, when the first image-data chunk is
// read, decodes the pixels at once (every following IDAT chunk belongs to the
// same zlib stream) into an in-memory bitmap section, rows bottom-up: 24-bit
// blue, green, red for RGB images, 32-bit blue, green, red, alpha for RGB
// images with alpha, the samples as they are with a grey or colour palette
// for grey and palette images, plus a separate alpha plane (top-down) for
// grey images with alpha and for RGB images with a transparent colour. 16-bit samples keep their most significant byte. Gamma (gAMA) is
// applied to the palette and to colour samples read after it. Nothing here
// writes PNG files.
//
// Outside input is bounded: headers outside the standard's colour-type and
// bit-depth pairs are refused, images of more than PngMaxPixels pixels are
// refused before anything is allocated, chunk data is never allocated beyond
// what the stream holds, and compressed text and ICC profiles inflate to at
// most PngMaxInflatedText bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/zqExceptions.h"
#include "core/io/tqStream.h"
#include "imaging/codecs/SysPngTypes.h"

// ---- exceptions ----
#define PNG_DECLARE_EXCEPTION(Name, Parent) \
  class Name : public Parent {              \
   public:                                  \
    using Parent::Parent;                   \
  };
PNG_DECLARE_EXCEPTION(EPngError, TCommonException)
PNG_DECLARE_EXCEPTION(EPngUnexpectedEnd, EPngError)
PNG_DECLARE_EXCEPTION(EPngInvalidIHDR, EPngError)
PNG_DECLARE_EXCEPTION(EPNGMissingMultipleIDAT, EPngError)
PNG_DECLARE_EXCEPTION(EPNGZLIBError, EPngError)
PNG_DECLARE_EXCEPTION(EPNGInvalidPalette, EPngError)
PNG_DECLARE_EXCEPTION(EPNGInvalidFileHeader, EPngError)
PNG_DECLARE_EXCEPTION(EPNGIHDRNotFirst, EPngError)
PNG_DECLARE_EXCEPTION(EPNGSizeExceeds, EPngError)
PNG_DECLARE_EXCEPTION(EPNGUnknownCriticalChunk, EPngError)
PNG_DECLARE_EXCEPTION(EPNGUnknownCompression, EPngError)
PNG_DECLARE_EXCEPTION(EPNGUnknownInterlace, EPngError)
PNG_DECLARE_EXCEPTION(EPNGNoImageData, EPngError)
PNG_DECLARE_EXCEPTION(EPNGHeaderNotPresent, EPngError)
#undef PNG_DECLARE_EXCEPTION

// The message texts, exactly as users see them.
extern const char* const EPngErrorText;
extern const char* const EPngUnexpectedEndText;
extern const char* const EPngInvalidIHDRText;
extern const char* const EPNGMissingMultipleIDATText;
extern const char* const EPNGZLIBErrorText;  // followed by "\r\n Description: " and zlib's text
extern const char* const EPNGInvalidPaletteText;
extern const char* const EPNGInvalidFileHeaderText;
extern const char* const EPNGIHDRNotFirstText;
extern const char* const EPNGSizeExceedsText;
extern const char* const EPNGPixelsExceedText;
extern const char* const EPNGUnknownCriticalChunkText;
extern const char* const EPNGUnknownCompressionText;
extern const char* const EPNGUnknownInterlaceText;
extern const char* const EPNGNoImageDataText;
extern const char* const EPNGHeaderNotPresentText;

// 2^26 pixels (8,192 x 8,192), the bound of the BMP reader: the format allows
// 65,535 x 65,535, which would ask for 16 GB on the word of a 25-byte header.
inline constexpr int64_t PngMaxPixels = int64_t(1) << 26;
// The most a zTXt text or an iCCP profile may inflate to.
inline constexpr int64_t PngMaxInflatedText = int64_t(16) << 20;

extern const uint8_t PngSignature[8];

class TPNGObject;
class TChunk;

// ---- chunks ----

using TChunkFactory = std::unique_ptr<TChunk> (*)(TPNGObject* Owner);

// The base of all chunks; itself stands for every name without a class of
// its own and keeps the raw data.
class TChunk {
 public:
  explicit TChunk(TPNGObject* AOwner);
  virtual ~TChunk() = default;

  // The chunk name a class stands for ("" for the plain chunk).
  static const char* GetName() { return ""; }

  TPNGObject* Owner = nullptr;
  char Name[4] = {};
  std::vector<uint8_t> Data;  // DataSize + 1 bytes
  uint32_t DataSize = 0;

  std::string NameText() const { return std::string(Name, 4); }
  virtual void Assign(const TChunk& Source);
  // Sizes the data to Size (never beyond what the stream still holds), reads
  // it and the 4-byte CRC (EStreamReadError when it is missing). False stops
  // the reading.
  virtual bool LoadFromStream(TStream* Stream, const char* AName, uint32_t Size);
  // The reader writes no files; kept for the interface.
  virtual void SaveToStream(TStream* Stream);
};

class TChunkIEND : public TChunk {
 public:
  using TChunk::TChunk;
  static const char* GetName() { return "IEND"; }
};

class TChunkIHDR : public TChunk {
 public:
  using TChunk::TChunk;
  ~TChunkIHDR() override;
  static const char* GetName() { return "IHDR"; }

  uint32_t Width = 0, Height = 0;
  uint8_t BitDepth = 0, ColorType = 0, CompressionMethod = 0, FilterMethod = 0, InterlaceMethod = 0;

  // The in-memory layout.
  int32_t BitsPerPixel = 0;
  bool HasPalette = false;
  TRGBQuad Palette[256] = {};
  int32_t BytesPerRow = 0;
  uint8_t* ImageData = nullptr;  // the section's buffer, rows bottom-up
  uint8_t* ImageAlpha = nullptr;  // Width * Height, rows top-down; nil without alpha
  HDC* ImageDC = nullptr;
  HBITMAP* ImageHandle = nullptr;

  bool LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) override;
  // Allocates the zeroed pixel buffer (and alpha plane when needed) for the
  // header's layout.
  void PrepareImageData();
  // The zeroed alpha plane, made when missing (RGB images with a
  // transparent colour get one when their data is decoded).
  void AllocateAlpha();
  // Image line Y from the top.
  uint8_t* Scanline(int32_t Y) const { return ImageData + static_cast<size_t>(Height - 1 - Y) * BytesPerRow; }
  uint8_t* AlphaScanline(int32_t Y) const {
    return ImageAlpha ? ImageAlpha + static_cast<size_t>(Y) * Width : nullptr;
  }

 private:
  void FreeImageData();
  uint8_t* AlphaBlock_ = nullptr;
  size_t AlphaSize_ = 0;
};

class TChunkPLTE : public TChunk {
 public:
  using TChunk::TChunk;
  static const char* GetName() { return "PLTE"; }
  int32_t Count = 0;
  bool LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) override;
  // Raises EPngError when Index is not below the entry count.
  TRGBQuad GetPaletteItem(int32_t Index) const;
};

class TChunkgAMA : public TChunk {
 public:
  explicit TChunkgAMA(TPNGObject* AOwner);
  static const char* GetName() { return "gAMA"; }
  uint32_t GetValue() const;
  bool LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) override;
};

class TChunktRNS : public TChunk {
 public:
  using TChunk::TChunk;
  static const char* GetName() { return "tRNS"; }
  bool BitTransparency = false;
  uint8_t PaletteValues[256] = {};
  bool LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) override;
};

class TChunktIME : public TChunk {
 public:
  using TChunk::TChunk;
  static const char* GetName() { return "tIME"; }
  uint16_t Year = 0;
  uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  bool LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) override;
};

class TChunktEXt : public TChunk {
 public:
  using TChunk::TChunk;
  static const char* GetName() { return "tEXt"; }
  std::string Keyword, Text;
  bool LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) override;
};

class TChunkzTXt : public TChunktEXt {
 public:
  using TChunktEXt::TChunktEXt;
  static const char* GetName() { return "zTXt"; }
  bool LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) override;
};

class TChunkIDAT : public TChunk {
 public:
  explicit TChunkIDAT(TPNGObject* AOwner);
  ~TChunkIDAT() override;
  static const char* GetName() { return "IDAT"; }

  bool LoadFromStream(TStream* Stream, const char* AName, uint32_t Size) override;

  // Undoes the filter of the row buffer Row (filter byte first) against
  // Prior (the same layout; zeros for the first row), RowBytes after the
  // filter byte, Distance bytes a complete pixel.
  static void FilterRow(uint8_t* Row, const uint8_t* Prior, int32_t RowBytes, int32_t Distance);

 private:
  // Fills N bytes of Buffer with inflated data; the bytes produced.
  int32_t ZLibRead(TStream* Stream, uint8_t* Buffer, int32_t N);
  void DecodeNonInterlaced(TStream* Stream);
  void DecodeInterlaced(TStream* Stream);
  // Copies Count pixels of the unfiltered row (after its filter byte) into
  // image line Y at columns Start, Start + Step, ...
  void CopyRow(const uint8_t* Src, int32_t Y, int32_t Start, int32_t Step, int32_t Count);
  void CopyRowFull(const uint8_t* Src, int32_t Y);

  TChunkIHDR* Header_ = nullptr;
  int32_t ImageWidth_ = 0, ImageHeight_ = 0;
  int32_t RowBytes_ = 0;
  int32_t Offset_ = 0;  // the filter distance
  std::vector<uint8_t> RowBuffer_[2];
  int32_t RowUsed_ = 0;
  int64_t EndPos_ = 0;
  z_stream Zlib_{};
  bool ZlibOpen_ = false;
  bool ZlibEnded_ = false;
  std::vector<uint8_t> Input_;
  // The transparent colour of an RGB image (tRNS), as 16-bit samples.
  bool HasKey_ = false;
  uint16_t KeyR_ = 0, KeyG_ = 0, KeyB_ = 0;
};

// The chunks in file order; the first is the header when the image is valid.
class TPNGList {
 public:
  std::vector<std::unique_ptr<TChunk>> Items;
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  TChunk* Item(int32_t Index) const { return Items[static_cast<size_t>(Index)].get(); }
  template <class T>
  T* ItemFromClass() const {
    for (const auto& c : Items)
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  void Clear() { Items.clear(); }
};

class TPNGObject {
 public:
  TPNGObject();
  TPNGObject(const TPNGObject&) = delete;
  TPNGObject& operator=(const TPNGObject&) = delete;

  uint8_t GammaTable[256];
  uint8_t InterlaceMethod = 0;
  TPNGList Chunks;

  // Replaces the content with the PNG at the stream's position; raises the
  // exceptions above (the chunks read so far stay).
  void LoadFromStream(TStream* Stream);
  int32_t GetWidth() const;
  int32_t GetHeight() const;
  bool HeaderPresent() const;
  // Raises EPNGHeaderNotPresent without a header.
  TChunkIHDR* GetHeader() const;
  uint8_t* GetScanline(int32_t Y) const;
  // Nil unless the image has an alpha plane (grey with alpha, RGB with a
  // transparent colour; RGBA keeps alpha in its pixels).
  uint8_t* GetAlphaScanline(int32_t Y) const;
  // 0 none, 1 one transparent colour, 2 partial transparency.
  int32_t GetTransparencyMode() const;
  // Raises an exception of class E with Text.
  template <class E>
  [[noreturn]] static void RaiseError(const std::string& Text) {
    throw E(Text);
  }
  // The gamma table back to the identity.
  void ResetGamma();
  // Whether the gamma table is the identity (the decoder then skips it).
  bool GammaIdentity = true;
};

// Registers a chunk class under its name; the registry starts with the nine
// classes of this unit.
void RegisterChunk(const char* Name, TChunkFactory Factory);
// A new chunk of the class registered for Name, else a plain TChunk.
std::unique_ptr<TChunk> CreateClassChunk(TPNGObject* Owner, const char* Name);

// The ICC profile of the PNG at the stream's position; empty when there is
// none or it cannot be inflated. The stream's position is not restored.
std::vector<uint8_t> ReadPngIccProfile(TStream* Stream);

// Inflates a whole zlib stream; false when it is corrupt, cut off or would
// pass Limit bytes.
bool PngInflateAll(const uint8_t* Data, size_t Size, int64_t Limit, std::vector<uint8_t>& Out);
