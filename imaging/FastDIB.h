// Device-independent bitmaps in memory: TFastDIB holds a Windows-layout DIB
// (info header, colour table or channel masks, rows padded to 4 bytes) and
// TDibBitmap presents it as a TSysBitmap, top row first.
//
// The pixel memory is always plain memory (there are no DIB sections); the
// drawing side goes to the window stand-in of host/window: copying a DIB to a
// window's client area, blending a 32-bit DIB onto one by hand, and the
// screen's depth and green bits from the display.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/window/HostWindow.h"
#include "imaging/SysBitmap.h"

// BITMAPINFOHEADER, 40 bytes, little-endian in files.
struct TBitmapInfoHeader {
  uint32_t Size = 40;
  int32_t Width = 0;
  int32_t Height = 0;  // positive: rows stored bottom-up
  uint16_t Planes = 1;
  uint16_t BitCount = 0;
  uint32_t Compression = 0;  // 0 plain, 1 RLE8, 2 RLE4, 3 bit fields
  uint32_t SizeImage = 0;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  uint32_t ClrUsed = 0;
  uint32_t ClrImportant = 0;
};
static_assert(sizeof(TBitmapInfoHeader) == 40);

// RGBQUAD: blue, green, red, reserved.
struct TRGBQuad {
  uint8_t Blue = 0, Green = 0, Red = 0, Reserved = 0;
};

// BITMAPINFO with a full colour table.
struct TBitmapInfo {
  TBitmapInfoHeader Header;
  std::array<TRGBQuad, 256> Colors{};
};

inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_RLE8 = 1;
inline constexpr uint32_t BI_RLE4 = 2;
inline constexpr uint32_t BI_BITFIELDS = 3;

struct TChannelMasks {
  uint32_t Red = 0, Green = 0, Blue = 0;
};

class TFastDIB : public TRefObject {
 public:
  TFastDIB();

  std::function<void(TFastDIB*)> OnChange;  // after each (re)creation
  int32_t Stride = 0;     // bytes per stored row, a multiple of 4
  int32_t AbsHeight = 0;  // number of rows
  int32_t Gap = 0;        // bytes at the end of each row beyond the pixels
  uint8_t* Bits = nullptr;
  TBitmapInfo Info;  // Header and Colors; bit-field masks in Colors[0..2]
  TBitmapInfoHeader& Header = Info.Header;
  uint8_t BBits = 0, GBits = 0, RBits = 0;
  uint8_t BShr = 0, GShr = 0, RShr = 0;
  uint8_t GShl = 0, RShl = 0;
  // Row addresses in memory order: row 0 is the first stored row (the bottom
  // image row of a bottom-up DIB).
  std::vector<uint8_t*> Rows;
  // Kept for the platform layer; there is no DIB section here.
  bool UseDIBSection = true;
  bool OwnsBits = false;

  // False (and the DIB left empty) for a size that cannot be held: no side
  // below 1, a bit count other than 1, 4, 8, 15, 16, 24 and 32, or more than
  // MaxDibBytes of pixels.
  bool SetSize(int32_t Width, int32_t Height, int32_t BitCount);
  bool SetSizeEx(uint8_t* ExternalBits, int32_t Width, int32_t Height, int32_t BitCount, int32_t RBitsIn,
                 int32_t GBitsIn, int32_t BBitsIn);
  bool SetSizeFromInfo(const TBitmapInfo& BitmapInfo);
  // Run-length decoding into the rows, from row 0, column 0.
  void DecodeRLE8(const std::vector<uint8_t>& Data);
  void DecodeRLE4(const std::vector<uint8_t>& Data);
  void FreeHandles();
  // Copies Width x Height pixels from (SrcX, SrcY) of the image (top row 0)
  // to (X, Y) of the device context, cut to both. 24- and 32-bit DIBs only;
  // false for others, an empty DIB or a bad device context.
  bool Draw(HostDC DC, int32_t X, int32_t Y, int32_t Width, int32_t Height, int32_t SrcX, int32_t SrcY);
  // A 32-bit DIB blended by its straight alpha onto what the device context
  // shows; other DIBs are drawn with Draw.
  bool DrawAlpha(HostDC DC, int32_t X, int32_t Y, int32_t Width, int32_t Height, int32_t SrcX, int32_t SrcY);

  uint16_t* Row16(int32_t i) const { return reinterpret_cast<uint16_t*>(Rows[size_t(i)]); }
  uint32_t* Row32(int32_t i) const { return reinterpret_cast<uint32_t*>(Rows[size_t(i)]); }

 protected:
  void Cleanup() override;

 private:
  void DecodeRLE(const std::vector<uint8_t>& Data, bool Four);
  void PutIndex(int32_t Row, int32_t Column, uint8_t Value, bool Four);
  std::vector<uint8_t> Memory_;
};

// The largest pixel memory a TFastDIB allocates.
inline constexpr int64_t MaxDibBytes = int64_t(1) << 30;

// Blue in the low bits; the red mask takes the high bits up to 32.
TChannelMasks MakeChannelMasks(int32_t RBits, int32_t GBits, int32_t BBits);
void MaskBitCounts(const TChannelMasks& Masks, int32_t& RBits, int32_t& GBits, int32_t& BBits);
// 8 "Y8", 15 "B5G5R5X1", 16 "B5G6R5", 24 "R8G8B8", 32 "A8R8G8B8"; nil else.
TPixelFormat* PixelFormatForBits(int32_t BitCount);
// 5 when the display's visual has fewer than 6 green bits, else 6.
int32_t GetScreenGreenBits();

class TDibBitmap : public TSysBitmap {
  DECLARE_BITMAP_CLASS(TDibBitmap, TSysBitmap)
 public:
  // Row 0 is the top image row: the last stored row of a bottom-up DIB.
  TDibBitmap(TFastDIB* DIB, bool OwnsDIB, TPixelFormat* PixelFormat);
  TFastDIB* DIB = nullptr;
  bool OwnsDIB = false;

 protected:
  void Cleanup() override;
};

TDibBitmap* WrapFastDIB(TFastDIB* DIB, bool OwnsDIB);
// Nil when the DIB cannot be made or the bit count has no pixel format.
TDibBitmap* NewDibBitmap(int32_t Width, int32_t Height, int32_t BitCount);
TBitmap* DibBitmapFactory(int32_t Width, int32_t Height, TPixelFormat* PixelFormat, TBitmapClass BitmapClass,
                          TBitmap* Source, const TProgressCallback& OnProgress);
// Puts DibBitmapFactory in front of the bitmap factory hook, keeping the one
// it replaces for the requests it hands on; Uninstall puts that one back.
// Called once by the program's start-up (there is no unit initialisation).
void InstallDibBitmapFactory();
void UninstallDibBitmapFactory();
