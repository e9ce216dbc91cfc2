// Bitmaps: a width, a height, a pixel format and rows of pixels. TBitmap is
// the abstract base with typed row readers and cloning; TDirectBitmap owns its
// pixels, one array per row. Bitmaps are made through the global hook
// BitmapFactory, which each bitmap unit extends with the classes it can make.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/zqExceptions.h"
#include "imaging/tqColors.h"
#include "imaging/tqPixelFormat.h"
#include "imaging/tqRects.h"

// Progress of long image operations: a fraction 0..1; false asks to stop.
using TProgressCallback = std::function<bool(float)>;

// A class reference of the bitmap family (the design's class types): the
// class's name and its parent class.
struct TBitmapClassInfo {
  const char* Name;
  const TBitmapClassInfo* Parent;
  // This class is Other or one of its descendants.
  bool InheritsFrom(const TBitmapClassInfo* Other) const {
    for (const TBitmapClassInfo* c = this; c; c = c->Parent)
      if (c == Other) return true;
    return false;
  }
};
using TBitmapClass = const TBitmapClassInfo*;

// Declares the class reference of a bitmap class: Cls::ClassInfo() and the
// virtual ClassType() of its instances.
#define DECLARE_BITMAP_CLASS(Cls, ParentCls)                        \
 public:                                                            \
  static TBitmapClass ClassInfo() {                                 \
    static const TBitmapClassInfo info{#Cls, ParentCls::ClassInfo()}; \
    return &info;                                                   \
  }                                                                 \
  TBitmapClass ClassType() const override { return ClassInfo(); }

// A cast to a bitmap class that the object is not.
class EInvalidCast : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

class TBitmap : public TRefObject {
 public:
  static TBitmapClass ClassInfo() {
    static const TBitmapClassInfo info{"TBitmap", nullptr};
    return &info;
  }
  virtual TBitmapClass ClassType() const { return ClassInfo(); }

  int32_t Width = 0;
  int32_t Height = 0;
  TPixelFormat* PixelFormat = nullptr;  // shared, never freed by the bitmap
  TProgressCallback OnProgress;

  TSize GetSize() const { return TSize{Width, Height}; }
  int32_t BytesPerPixel() const { return PixelFormat ? PixelFormat->BytesPerPixel : 0; }

  // A copy of the same class and format (nil when no factory makes the class).
  virtual TBitmap* Clone();
  // Copies Count pixels of row Y from column X into Buffer from byte
  // BufferIndex; the count is cut at the row's end and at the buffer's end.
  // Returns the bytes copied (0 when nothing is left).
  virtual int32_t ReadPixels(uint8_t* Buffer, int32_t BufferLength, int32_t BufferIndex, int32_t X, int32_t Y,
                             int32_t Count) = 0;
  // The same into arrays of the pixel size, BufferIndex counting elements. The
  // caller uses the reader that fits the pixel size; the count is cut at the
  // row's end.
  virtual int32_t ReadPixels8(uint8_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) = 0;
  virtual int32_t ReadPixels16(uint16_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) = 0;
  virtual int32_t ReadPixels24(TFColor* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) = 0;
  virtual int32_t ReadPixels32(uint32_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) = 0;
  virtual int32_t ReadPixels64(uint64_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) = 0;

  // BitmapFactory with the size, PixelFormat (nil: the own one), Class (nil:
  // any), this bitmap as the source and OnProgress (empty: the own one).
  TBitmap* CloneEx(TPixelFormat* Format, TBitmapClass Class, const TProgressCallback& Progress);
  // Format nil or the bitmap's, and Class nil or the bitmap's class or one of
  // its ancestors.
  bool Matches(TPixelFormat* Format, TBitmapClass Class) const;
  // OnProgress(Value); true when none is set.
  bool DoProgress(float Value);
};

// The bitmap factory: a new bitmap of that size, format and class (nil: any),
// with the source copied in when one is given; nil when no factory makes it.
using TBitmapFactoryFunc = TBitmap* (*)(int32_t Width, int32_t Height, TPixelFormat* PixelFormat,
                                        TBitmapClass BitmapClass, TBitmap* Source,
                                        const TProgressCallback& OnProgress);
// Holds the system bitmap factory from the start (constant-initialised); a
// unit that adds a class keeps the previous value and hands on what it cannot
// make.
extern TBitmapFactoryFunc BitmapFactory;

// Cuts a copy of (W x H) pixels from (SX, SY) of a source to (DX, DY) of a
// destination down to the parts inside both bitmaps, moving the other corner
// along. True when at least one pixel is left.
bool ClipCopyRects(int32_t& DX, int32_t& DY, int32_t& W, int32_t& H, int32_t& SX, int32_t& SY,
                   const TSize& DestSize, const TSize& SourceSize);

// A bitmap that owns its pixels: one zero-filled array per row, of the type
// that fits the pixel size (8-byte pixels as four 16-bit values, other sizes
// as bytes).
class TDirectBitmap : public TBitmap {
  DECLARE_BITMAP_CLASS(TDirectBitmap, TBitmap)

 public:
  TDirectBitmap(int32_t Width, int32_t Height, TPixelFormat* PixelFormat);

  std::vector<std::vector<uint8_t>> Rows8;
  std::vector<std::vector<uint16_t>> Rows16;
  std::vector<TFColorLine> Rows24;
  std::vector<std::vector<uint32_t>> Rows32;

  int32_t ReadPixels(uint8_t* Buffer, int32_t BufferLength, int32_t BufferIndex, int32_t X, int32_t Y,
                     int32_t Count) override;
  int32_t ReadPixels8(uint8_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) override;
  int32_t ReadPixels16(uint16_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) override;
  int32_t ReadPixels24(TFColor* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) override;
  int32_t ReadPixels32(uint32_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) override;
  int32_t ReadPixels64(uint64_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) override;

  // Copies Source from SourcePoint into DestRect of this bitmap, converting
  // the pixel format when the two differ.
  virtual void CopyRect(const TRect& DestRect, TBitmap* Source, const TPoint& SourcePoint);
  void CopyFrom(TBitmap* Source);
  // Fills the rectangle (clipped) with the colour in the pixel size: one byte
  // (red + green + blue) div 3, two bytes the colour converted to the format,
  // three bytes blue, green, red, four bytes the colour value unchanged.
  void FillRect(const TRect& Rect, TFColorA Color);
  // Address of a pixel in the rows; nil outside the bitmap.
  uint8_t* GetPixelAddress(int32_t X, int32_t Y);

 private:
  const uint8_t* RowAt(int32_t X, int32_t Y, int32_t& Count);
};

// The first factory: a TDirectBitmap when BitmapClass is TDirectBitmap or one
// of its ancestors; nil otherwise (also for a nil class).
TBitmap* CreateDirectBitmapOfClass(int32_t Width, int32_t Height, TPixelFormat* PixelFormat,
                                   TBitmapClass BitmapClass, TBitmap* Source, const TProgressCallback& OnProgress);
