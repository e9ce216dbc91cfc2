// The system bitmap: TSysBitmap owns no pixels, only a table of row addresses
// into memory that someone else keeps alive, which makes views cheap. It is
// the bitmap type that subsystems pass to one another. Views: TRefBitmap over
// rows an owner object keeps alive, TCropBitmap over a rectangle of another
// TSysBitmap, TSysDirectWrapper over the rows of a TDirectBitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/tqBitmap.h"

// Row start addresses, row 0 the top row.
using TScanLines = std::vector<uint8_t*>;

// Premultiplication modes of TSysBitmap::CopyRect.
enum : int32_t {
  pmNoPremultiply = 0,
  pmExact = 255,  // channel * alpha div 255
  pmFast = 256,   // (channel * alpha) shr 8
};

class TSysBitmap : public TBitmap {
  DECLARE_BITMAP_CLASS(TSysBitmap, TBitmap)

 public:
  TSysBitmap(const TSize& Size, TPixelFormat* PixelFormat, const TScanLines& Rows, int32_t RowStep);

  TScanLines Rows;
  // Byte distance between row starts when all rows lie at one step in one
  // block (negative when they run upward in memory); 0 otherwise.
  int32_t RowStep = 0;

  // The typed views of the row table (the 16-bit view also serves 8-byte
  // pixels).
  uint8_t* Row8(int32_t Y) const { return Rows[static_cast<size_t>(Y)]; }
  uint16_t* Row16(int32_t Y) const { return reinterpret_cast<uint16_t*>(Rows[static_cast<size_t>(Y)]); }
  TFColor* Row24(int32_t Y) const { return reinterpret_cast<TFColor*>(Rows[static_cast<size_t>(Y)]); }
  uint32_t* Row32(int32_t Y) const { return reinterpret_cast<uint32_t*>(Rows[static_cast<size_t>(Y)]); }

  void SetRows(const TSize& Size, TPixelFormat* PixelFormat, const TScanLines& Rows, int32_t RowStep);
  const TScanLines& GetRows() const { return Rows; }
  int32_t GetBytesPerPixel() const { return BytesPerPixel(); }
  // Address of a pixel; nil outside the bitmap.
  uint8_t* PixelAddress(int32_t X, int32_t Y) const;

  int32_t ReadPixels(uint8_t* Buffer, int32_t BufferLength, int32_t BufferIndex, int32_t X, int32_t Y,
                     int32_t Count) override;
  int32_t ReadPixels8(uint8_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) override;
  int32_t ReadPixels16(uint16_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) override;
  int32_t ReadPixels24(TFColor* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) override;
  int32_t ReadPixels32(uint32_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) override;
  int32_t ReadPixels64(uint64_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) override;

  // Copies Source from SourcePoint into DestRect, converting the pixel format
  // when they differ and premultiplying 32-bit pixels as asked (pmExact,
  // pmFast; anything else none; never into a format without alpha). Progress
  // goes to this bitmap's callback row by row, and a stop keeps the rows done.
  virtual void CopyRect(const TRect& DestRect, TBitmap* Source, const TPoint& SourcePoint, int32_t Premultiply);
  void CopyFrom(TBitmap* Source);
  // Fills the rectangle (clipped) with an "A8R8G8B8" colour converted to the
  // bitmap's format (so a premultiplied format gets the premultiplied colour).
  void FillRect(const TRect& Rect, TFColorA Color);

 protected:
  TSysBitmap() = default;
};

// Rows that an owner object keeps alive (a mapped texture, another bitmap).
class TRefBitmap : public TSysBitmap {
  DECLARE_BITMAP_CLASS(TRefBitmap, TSysBitmap)

 public:
  TRefBitmap(const TSize& Size, TPixelFormat* PixelFormat, const TScanLines& Rows, int32_t RowStep,
             TRefObject* Owner, bool OwnsOwner);

  TRefObject* Owner = nullptr;
  bool OwnsOwner = false;

 protected:
  TRefBitmap() = default;
  void Cleanup() override;
};

// A rectangle of another TSysBitmap (its Owner), clipped to it; 0 x 0 when the
// rectangle does not overlap the source.
class TCropBitmap : public TRefBitmap {
  DECLARE_BITMAP_CLASS(TCropBitmap, TRefBitmap)

 public:
  TCropBitmap(const TRect& Rect, TSysBitmap* Source, bool OwnsSource);
};

// All rows of a TDirectBitmap; the row step is 0.
class TSysDirectWrapper : public TSysBitmap {
  DECLARE_BITMAP_CLASS(TSysDirectWrapper, TSysBitmap)

 public:
  TSysDirectWrapper(TDirectBitmap* Bitmap, bool OwnsBitmap);

  TDirectBitmap* Bitmap = nullptr;
  bool OwnsBitmap = false;

 protected:
  void Cleanup() override;
};

// A TSysDirectWrapper that owns a new TDirectBitmap.
TSysDirectWrapper* NewSysDirectWrapper(int32_t Width, int32_t Height, TPixelFormat* PixelFormat);
// BitmapFactory asked for a TSysBitmap (no source, no callback). Raises
// EInvalidCast when the factory answers with another class.
TSysBitmap* NewSysBitmap(int32_t Width, int32_t Height, TPixelFormat* PixelFormat);
TSysBitmap* NewSysBitmapOfSize(const TSize& Size, TPixelFormat* PixelFormat);

// 32-bit blue-green-red-alpha pixels premultiplied in place: alpha 255 left;
// others channel * alpha div 255 (exact) or (channel * alpha) shr 8 (fast).
void PremultiplyRow(uint32_t* Row, int32_t Count);
void PremultiplyRowFast(uint32_t* Row, int32_t Count);

// The factory of this unit: NewSysDirectWrapper when BitmapClass is nil or
// TSysDirectWrapper or one of its ancestors (so also TSysBitmap and TBitmap);
// every other class goes to the previous factory.
TBitmap* SysBitmapFactory(int32_t Width, int32_t Height, TPixelFormat* PixelFormat, TBitmapClass BitmapClass,
                          TBitmap* Source, const TProgressCallback& OnProgress);
