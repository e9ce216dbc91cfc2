// Separable bilinear resizing of 8-, 24- and 32-bit bitmaps in 8-bit fixed
// point, on a light view of any bitmap's rows (TBitmapParams), and undoing
// premultiplied alpha.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/tqBitmap.h"

// A view of rows of pixels; the rows are not owned.
struct TBitmapParams {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Bpp = 0;  // bits per pixel
  TScanLines Rows;  // one pointer per row to its first pixel
};

inline int32_t BitsToBytes(int32_t Bpp) { return (Bpp - 1) / 8 + 1; }

// One destination column of the horizontal map: the source column and the
// share (0..256) of the pixel after it.
struct TMapEntry {
  uint32_t Index;
  uint16_t Weight;
};
using TMap = std::vector<TMapEntry>;

using TRowSpan = void (*)(uint8_t* Dst, const uint8_t* Src, const TMap& Map, int32_t Count);
using TRowMixer = void (*)(uint8_t* Dst, const uint8_t* Next, const uint8_t* Base, int32_t ByteCount,
                           int32_t Weight);

// The state of one resize call.
struct TBilinearParams {
  TRowSpan RowSpan = nullptr;
  std::vector<uint8_t> Scratch;  // the vertically mixed source rows (two)
  TMap Map;
  int32_t MapSrcWidth = 0;
  int32_t MapDstWidth = 0;
};

// Mixes two rows; LerpRows32 from the start.
extern TRowMixer RowMixer;

// Fills Dst from Src; false (Dst untouched) when the two pixel formats differ,
// a bitmap is neither a TSysBitmap nor a TDirectBitmap, or the depth is not 8,
// 24 or 32 bits. MaxThreads above 1 lets a large frame be resized in bands
// on the shared thread pool; the pixels are the same as on one thread.
bool ResizeBitmapBilinear(TBitmap* Dst, TBitmap* Src, int32_t MaxThreads = 1);

void GetSysBitmapParams(TBitmapParams& P, TSysBitmap* Bitmap);
// A view of Rect clipped to the bitmap (0 x 0 when nothing is left).
void GetSysBitmapRectParams(TBitmapParams& P, TSysBitmap* Bitmap, const TRect& Rect);
void GetDirectBitmapParams(TBitmapParams& P, TDirectBitmap* Bitmap);
void GetDirectBitmapRectParams(TBitmapParams& P, TDirectBitmap* Bitmap, const TRect& Rect);
// One of the whole-bitmap forms by class; false for other classes.
bool GetBitmapParams(TBitmapParams& P, TBitmap* Bitmap);
// A view over Buffer, sized here to Height * Width * bytes per pixel, rows
// packed without padding. Buffer must outlive the view.
void AllocBitmapParams(TBitmapParams& P, int32_t Width, int32_t Height, int32_t Bpp, std::vector<uint8_t>& Buffer);

// Resize between two views of that depth (the caller guarantees it); the
// rows of the two views must not overlap. The mixing runs as vector code at
// ImagingSimdLevel (SysPixelFormat.h) with the same bytes as the plain code.
void ResizeBitmapParams8(const TBitmapParams& Dst, const TBitmapParams& Src, int32_t MaxThreads = 1);
void ResizeBitmapParams24(const TBitmapParams& Dst, const TBitmapParams& Src, int32_t MaxThreads = 1);
void ResizeBitmapParams32(const TBitmapParams& Dst, const TBitmapParams& Src, int32_t MaxThreads = 1);

void BuildBilinearMap(TMap& Map, int32_t DstW, int32_t SrcW);
// The driver: every destination row from the (mixed) source rows through
// State.RowSpan.
void ResizeRowsBilinear(TBilinearParams& State, const TBitmapParams& Dst, const TBitmapParams& Src);
// The same for destination rows First..Last-1 only.
void ResizeRowRange(TBilinearParams& State, const TBitmapParams& Dst, const TBitmapParams& Src, int32_t First,
                    int32_t Last);
// Dst := Base + (Next - Base) * Weight / 256 (Weight 0..256), two channels per
// multiply.
void LerpRows32(uint8_t* Dst, const uint8_t* Next, const uint8_t* Base, int32_t ByteCount, int32_t Weight);

// Turns premultiplied 32-bit pixels back into straight alpha, in place; fully
// transparent pixels become Color. Bitmaps of another depth are left alone.
// MaxThreads above 1 lets a large bitmap be done in bands on the shared pool.
void UnpremultiplyBitmap(TSysBitmap* Bitmap, TFColorA Color, int32_t MaxThreads = 1);
