// What the PNG decoder needs around it: plain-memory stand-ins for a device
// context, a device-independent bitmap section and a palette (HDC, HBITMAP,
// HPALETTE) that hold a decoded image, the choice of the framework pixel
// format for a decoded PNG and its conversion into a bitmap, the zlib deflate
// entry points (the deflate pack stream of the documents use them), growable
// counted arrays, and one embedded 256 x 256 PNG picture.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/FastDIB.h"
#include "imaging/SysBitmap.h"

class TPNGObject;
class HBITMAP;
class HPALETTE;

// A device context in plain memory: what is selected into it (not owned).
class HDC : public TRefObject {
 public:
  HBITMAP* Bitmap = nullptr;
  HPALETTE* Palette = nullptr;
};

// A palette object a context can hold; the PNG reader never makes one.
class HPALETTE : public TRefObject {};

// A bitmap section: the header it was made from, a view over its pixels and
// the zero-filled pixel buffer, rows stored bottom-up at a 4-byte stride.
class HBITMAP : public TRefObject {
 public:
  TBitmapInfoHeader Header;
  TRGBQuad FirstColor;  // the colour entry that followed the header in the caller's record
  // "A8" for 8 bits per pixel, "R8G8B8" for 24, "A8R8G8B8" for 32; nil for
  // other depths. Row 0 of the view is the image's top row.
  TSysBitmap* View = nullptr;
  uint8_t* Bits = nullptr;  // Height * Stride bytes
  size_t BitsSize = 0;
  int32_t Stride = 0;
  TScanLines Rows;  // row y of the image (from the top)

 protected:
  void Cleanup() override;
};

// ((Width * BitsPerPixel + 31) with the five low bits cleared) / 8.
int64_t DibStride(int64_t Width, int32_t BitsPerPixel);

// Zero-filled pixel memory and its release (with the size it was made with).
uint8_t* AllocZeroedPixels(size_t Size);
void FreeZeroedPixels(uint8_t* Block, size_t Size);

HDC* NewDeviceContext();
// The previously selected object of the same kind; any other object, or no
// context, changes nothing and gives nil.
TRefObject* SelectDeviceObject(HDC* Context, TRefObject* Object);
// A new zero-filled section from Header (usage, section and offset are not
// used), selected into Context; Bits receives the buffer's address. Raises
// std::bad_alloc when the buffer cannot be had.
HBITMAP* NewDibSection(HDC* Context, const TBitmapInfo& Info, uint32_t Usage, uint8_t** Bits, void* Section,
                       uint32_t Offset);
// Releases the view of a section first, then the object.
void DeleteImageObject(TRefObject* Object);
// Clears both selections (without releasing them), then releases the context.
void DeleteDeviceContext(HDC* Context);

// ---- deflate entry points (each returns zlib's result unchanged) ----
int32_t PngDeflate(z_stream& Stream, int32_t Flush);
int32_t PngDeflateEnd(z_stream& Stream);
int32_t PngDeflateInit(z_stream& Stream, int32_t Level, const char* Version, int32_t StreamSize);
int32_t PngDeflateInit2(z_stream& Stream, int32_t Level, int32_t Method, int32_t WindowBits, int32_t MemLevel,
                        int32_t Strategy, const char* Version, int32_t StreamSize);
// The header's own version and record size are passed (zlib refuses any
// other pair).
int32_t PngDeflateInit2Default(z_stream& Stream, int32_t Level, int32_t Method, int32_t WindowBits,
                               int32_t MemLevel, int32_t Strategy);

// ---- conversion ----

// "A8R8G8B8" for palette images, images with an alpha channel and RGB images
// with a transparent colour; otherwise "A8R8G8B8" when 32 bits are wanted,
// else "R8G8B8". Nil for an image without header.
TPixelFormat* ChoosePngPixelFormat(TPNGObject* Image, bool Wants32Bits);
// True when Target now holds the image; false (Target untouched) when it is
// missing, of another size or of another format than ChoosePngPixelFormat
// gives. Raises EPngError for a palette index beyond the palette.
bool CopyPngToBitmap(TPNGObject* Image, TBitmap* Target);
// Count packed samples of BitsPerSample bits (most significant first) through
// Table into Dest, one byte each.
void UnpackIndexedRow(uint8_t* Dest, const uint8_t* Source, const uint8_t* Table, int32_t BitsPerSample,
                      int32_t Count);

// ---- growable counted arrays ----
struct TCountedByteArray {
  std::vector<uint8_t> Items;
  int32_t Count = 0;
};
struct TCountedIntegerArray {
  std::vector<int32_t> Items;
  int32_t Count = 0;
};
// Index of the first of N new entries; the array grows to the minimum
// capacity or by doubling until it holds the count.
int32_t GrowByteArray(TCountedByteArray& Array, int32_t N, int32_t MinCapacity);
// Index of the last of N new entries.
int32_t GrowIntegerArray(TCountedIntegerArray& Array, int32_t N, int32_t MinCapacity);
int32_t AppendInteger(TCountedIntegerArray& Array, int32_t Value, int32_t MinCapacity);

// The embedded picture: a 256 x 256 RGBA PNG (non-interlaced, with pHYs,
// iCCP and cHRM chunks) made at build time into the resource table under the
// name "PngEmbeddedImage". Empty when the table lacks it.
const std::string& PngEmbeddedImage();
