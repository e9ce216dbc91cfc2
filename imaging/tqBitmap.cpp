/*
 * Stores pixels in per-row arrays and copies, converts and fills them, and provides the cloning
 * and rectangle clipping that this rests on. Cloning passes the bitmap as the source to the
 * factory hook; the factory at the end builds a TDirectBitmap and pulls the source in through
 * CopyFrom and CopyRect. CopyRect first clips, then reads source rows through the virtual readers,
 * so any TBitmap can be a source. The pixel size decides which row array holds the data, and every
 * access has to pick the array that the constructor filled.
 */
#include "imaging/tqBitmap.h"

#include <algorithm>
#include <cstring>

#include "imaging/SysBitmap.h"

TBitmapFactoryFunc BitmapFactory = SysBitmapFactory;

// ---- TBitmap ----

TBitmap* TBitmap::Clone() { return CloneEx(PixelFormat, ClassType(), OnProgress); }

// No pixels are copied here: the factory gets this bitmap as the source and does that. A nil
// Format or an empty Progress is replaced by the bitmap's own, but a nil Class is passed on as
// nil.
TBitmap* TBitmap::CloneEx(TPixelFormat* Format, TBitmapClass Class, const TProgressCallback& Progress) {
  if (!BitmapFactory) return nullptr;
  return BitmapFactory(Width, Height, Format ? Format : PixelFormat, Class, this, Progress ? Progress : OnProgress);
}

// Formats are compared by address, so two separate format objects with equal contents do not
// match.
bool TBitmap::Matches(TPixelFormat* Format, TBitmapClass Class) const {
  if (Format && Format != PixelFormat) return false;
  return !Class || ClassType()->InheritsFrom(Class);
}

bool TBitmap::DoProgress(float Value) { return OnProgress ? OnProgress(Value) : true; }

// Example: destination 10 wide, source 8 wide, DX = -2, W = 6, SX = 1. The two columns left of the
// destination go, giving DX = 0, W = 4, SX = 3, and both right-hand limits (10 and 5) leave W
// alone. On false the arguments keep their values.
bool ClipCopyRects(int32_t& DX, int32_t& DY, int32_t& W, int32_t& H, int32_t& SX, int32_t& SY,
                   const TSize& DestSize, const TSize& SourceSize) {
  // 64-bit so that far-off rectangles cannot overflow.
  int64_t dx = DX, dy = DY, w = W, h = H, sx = SX, sy = SY;
  if (dx >= DestSize.Width || dy >= DestSize.Height || dx + w <= 0 || dy + h <= 0) return false;
  if (dx < 0) {
    w += dx;
    sx -= dx;
    dx = 0;
  }
  if (dy < 0) {
    h += dy;
    sy -= dy;
    dy = 0;
  }
  w = std::min<int64_t>(w, DestSize.Width - dx);
  h = std::min<int64_t>(h, DestSize.Height - dy);
  // This can follow the cut at the destination's right edge because dx grows by exactly what w
  // loses, so dx + w stays the same and still fits.
  if (sx < 0) {
    w += sx;
    dx -= sx;
    sx = 0;
  }
  if (sy < 0) {
    h += sy;
    dy -= sy;
    sy = 0;
  }
  w = std::min<int64_t>(w, SourceSize.Width - sx);
  h = std::min<int64_t>(h, SourceSize.Height - sy);
  // The width or height may have become negative by now, for instance when the source offset lies
  // further left than the remaining width.
  if (w < 1 || h < 1) return false;
  // The narrowing loses nothing: each value now lies within the size of one of the bitmaps.
  DX = static_cast<int32_t>(dx);
  DY = static_cast<int32_t>(dy);
  W = static_cast<int32_t>(w);
  H = static_cast<int32_t>(h);
  SX = static_cast<int32_t>(sx);
  SY = static_cast<int32_t>(sy);
  return true;
}

// ---- TDirectBitmap ----

TDirectBitmap::TDirectBitmap(int32_t AWidth, int32_t AHeight, TPixelFormat* APixelFormat) {
  Width = std::max(AWidth, 0);
  Height = std::max(AHeight, 0);
  PixelFormat = APixelFormat;
  const int32_t bpp = BytesPerPixel();
  // Without a format there are no rows, although Width and Height are set; the accessors therefore
  // test the pixel size before they index a row.
  if (bpp <= 0) return;
  const size_t w = static_cast<size_t>(Width), h = static_cast<size_t>(Height);
  // Only one of the four arrays is filled. The rows are sized here once, so changing Width, Height
  // or PixelFormat later would make the accessors index storage that does not exist.
  switch (bpp) {
    case 1: Rows8.assign(h, std::vector<uint8_t>(w)); break;
    case 2: Rows16.assign(h, std::vector<uint16_t>(w)); break;
    case 3: Rows24.assign(h, TFColorLine(w)); break;
    case 4: Rows32.assign(h, std::vector<uint32_t>(w)); break;
    case 8: Rows16.assign(h, std::vector<uint16_t>(4 * w)); break;
    default: Rows8.assign(h, std::vector<uint8_t>(static_cast<size_t>(bpp) * w)); break;
  }
}

uint8_t* TDirectBitmap::GetPixelAddress(int32_t X, int32_t Y) {
  if (X < 0 || Y < 0 || X > Width || Y >= Height) return nullptr;
  const size_t x = static_cast<size_t>(X), y = static_cast<size_t>(Y);
  // Each row is an allocation of its own, so an address may be advanced only within its row; the
  // next row needs another call.
  switch (BytesPerPixel()) {
    case 0: return nullptr;
    case 1: return Rows8[y].data() + x;
    case 2: return reinterpret_cast<uint8_t*>(Rows16[y].data() + x);
    case 3: return reinterpret_cast<uint8_t*>(Rows24[y].data() + x);
    case 4: return reinterpret_cast<uint8_t*>(Rows32[y].data() + x);
    // Four elements per pixel: pixel 3 starts at element 12, which is byte 24 of the row.
    case 8: return reinterpret_cast<uint8_t*>(Rows16[y].data() + 4 * x);
    default: return Rows8[y].data() + x * static_cast<size_t>(BytesPerPixel());
  }
}

// Start of pixel X of row Y with Count cut to the row; nil when nothing is left.
const uint8_t* TDirectBitmap::RowAt(int32_t X, int32_t Y, int32_t& Count) {
  if (Y < 0 || Y >= Height || X < 0 || X >= Width || Count < 1) return nullptr;
  // With Width 10, X 7 and Count 5, Count becomes 3. The caller sees the cut because Count is a
  // reference.
  Count = std::min(Count, Width - X);
  return GetPixelAddress(X, Y);
}

int32_t TDirectBitmap::ReadPixels(uint8_t* Buffer, int32_t BufferLength, int32_t BufferIndex, int32_t X, int32_t Y,
                                  int32_t Count) {
  const int32_t bpp = BytesPerPixel();
  if (!Buffer || bpp <= 0 || BufferIndex < 0 || BufferIndex >= BufferLength) return 0;
  // Only whole pixels are copied: 10 free bytes at 3 bytes per pixel give 3 pixels and a result of
  // 9. Room for less than one pixel makes Count 0, which RowAt answers with nil.
  Count = std::min(Count, (BufferLength - BufferIndex) / bpp);
  const uint8_t* p = RowAt(X, Y, Count);
  if (!p) return 0;
  // The buffer may be a row of this bitmap (a copy within the bitmap).
  std::memmove(Buffer + BufferIndex, p, static_cast<size_t>(Count) * bpp);
  return Count * bpp;
}

namespace {

// The byte count comes from the bitmap's pixel size and not from sizeof(T), while BufferIndex
// counts elements of T. No buffer length is known here, so the caller must provide room for Count
// pixels.
template <class T>
int32_t ReadTyped(TDirectBitmap* B, const uint8_t* p, T* Buffer, int32_t BufferIndex, int32_t Count) {
  if (!p || !Buffer) return 0;
  const size_t bytes = static_cast<size_t>(Count) * B->BytesPerPixel();
  std::memmove(Buffer + BufferIndex, p, bytes);
  return static_cast<int32_t>(bytes);
}

}  // namespace

int32_t TDirectBitmap::ReadPixels8(uint8_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) {
  // RowAt needs a statement of its own, here and in the readers below: it shortens Count, and
  // nested in the call's arguments it might run after Count had already been copied.
  const uint8_t* p = RowAt(X, Y, Count);
  return ReadTyped(this, p, Buffer, BufferIndex, Count);
}
int32_t TDirectBitmap::ReadPixels16(uint16_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) {
  const uint8_t* p = RowAt(X, Y, Count);
  return ReadTyped(this, p, Buffer, BufferIndex, Count);
}
int32_t TDirectBitmap::ReadPixels24(TFColor* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) {
  const uint8_t* p = RowAt(X, Y, Count);
  return ReadTyped(this, p, Buffer, BufferIndex, Count);
}
int32_t TDirectBitmap::ReadPixels32(uint32_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) {
  const uint8_t* p = RowAt(X, Y, Count);
  return ReadTyped(this, p, Buffer, BufferIndex, Count);
}
int32_t TDirectBitmap::ReadPixels64(uint64_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) {
  const uint8_t* p = RowAt(X, Y, Count);
  return ReadTyped(this, p, Buffer, BufferIndex, Count);
}

void TDirectBitmap::CopyRect(const TRect& DestRect, TBitmap* Source, const TPoint& SourcePoint) {
  if (!Source || !PixelFormat || !Source->PixelFormat) return;
  int32_t dx = DestRect.Left, dy = DestRect.Top, w = DestRect.Width(), h = DestRect.Height();
  int32_t sx = SourcePoint.X, sy = SourcePoint.Y;
  if (!ClipCopyRects(dx, dy, w, h, sx, sy, GetSize(), Source->GetSize())) return;
  const int32_t bpp = BytesPerPixel();
  if (Source->PixelFormat == PixelFormat) {
    // A copy within this bitmap downwards runs from the bottom row up, so
    // that no source row is overwritten before it is read.
    const bool upward = Source == this && dy > sy;
    for (int32_t i = 0; i < h; ++i) {
      // The row order deals with vertical overlap; overlap inside a single row is left to memmove
      // in the readers. Copying 3 rows from row 0 to row 1 handles r = 2, 1, 0.
      const int32_t r = upward ? h - 1 - i : i;
      uint8_t* d = GetPixelAddress(dx, dy + r);
      switch (bpp) {
        case 1: Source->ReadPixels8(d, 0, sx, sy + r, w); break;
        case 2: Source->ReadPixels16(reinterpret_cast<uint16_t*>(d), 0, sx, sy + r, w); break;
        case 3: Source->ReadPixels24(reinterpret_cast<TFColor*>(d), 0, sx, sy + r, w); break;
        case 4: Source->ReadPixels32(reinterpret_cast<uint32_t*>(d), 0, sx, sy + r, w); break;
        case 8: Source->ReadPixels64(reinterpret_cast<uint64_t*>(d), 0, sx, sy + r, w); break;
        default: Source->ReadPixels(d, w * bpp, 0, sx, sy + r, w); break;
      }
    }
    return;
  }
  TPixelConverter* conv = GetConverter(PixelFormat, Source->PixelFormat);
  // With no converter for this pair of formats the destination stays as it was.
  if (!conv) return;
  const int32_t sbpp = Source->BytesPerPixel();
  // Holds one clipped source row and is reused. Its first pixel is already column sx, hence the
  // source index 0 in the conversions below.
  std::vector<uint8_t> buffer(static_cast<size_t>(w) * sbpp);
  for (int32_t r = 0; r < h; ++r) {
    Source->ReadPixels(buffer.data(), static_cast<int32_t>(buffer.size()), 0, sx, sy + r, w);
    const size_t row = static_cast<size_t>(dy + r);
    switch (bpp) {
      case 1: conv->ConvertRow8(Rows8[row].data(), buffer.data(), dx, 0, w); break;
      case 2: conv->ConvertRow16(Rows16[row].data(), buffer.data(), dx, 0, w); break;
      case 3: conv->ConvertRow24(Rows24[row].data(), buffer.data(), dx, 0, w); break;
      case 4: conv->ConvertRow32(Rows32[row].data(), buffer.data(), dx, 0, w); break;
      case 8: conv->ConvertRow64(reinterpret_cast<uint64_t*>(Rows16[row].data()), buffer.data(), dx, 0, w); break;
      // Rows8 holds single bytes for these sizes, so the pixel column is scaled to a byte offset.
      default: conv->ConvertRow8(Rows8[row].data(), buffer.data(), dx * bpp, 0, w); break;
    }
  }
}

void TDirectBitmap::CopyFrom(TBitmap* Source) {
  // Both bitmaps are aligned at the top left: a larger source is cropped, and a smaller one leaves
  // the remaining pixels untouched.
  if (Source) CopyRect(RectOfSize(GetSize()), Source, TPoint{0, 0});
}

void TDirectBitmap::FillRect(const TRect& ARect, TFColorA Color) {
  TRect r;
  if (!IntersectRect(r, ARect, RectOfSize(GetSize()))) return;
  const int32_t bpp = BytesPerPixel();
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    const size_t row = static_cast<size_t>(y);
    switch (bpp) {
      case 1:
        // Integer mean of the channels: pure red (255, 0, 0) is stored as 85.
        std::fill(Rows8[row].begin() + r.Left, Rows8[row].begin() + r.Right,
                  static_cast<uint8_t>((RedOf(Color) + GreenOf(Color) + BlueOf(Color)) / 3));
        break;
      case 2: {
        // Through the converter, which knows the layout of every two-byte
        // format.
        uint16_t v = 0;
        // One pixel is converted and then repeated; v stays 0 if there is no converter.
        if (TPixelConverter* conv = GetConverter(PixelFormat, pfA8R8G8B8())) {
          uint8_t src[4];
          std::memcpy(src, &Color, 4);
          conv->ConvertRow16(&v, src, 0, 0, 1);
        }
        std::fill(Rows16[row].begin() + r.Left, Rows16[row].begin() + r.Right, v);
        break;
      }
      case 3:
        std::fill(Rows24[row].begin() + r.Left, Rows24[row].begin() + r.Right, FColorAToFColor(Color));
        break;
      case 4: std::fill(Rows32[row].begin() + r.Left, Rows32[row].begin() + r.Right, Color); break;
      default: return;
    }
  }
}

TBitmap* CreateDirectBitmapOfClass(int32_t Width, int32_t Height, TPixelFormat* PixelFormat,
                                   TBitmapClass BitmapClass, TBitmap* Source, const TProgressCallback& OnProgress) {
  if (!BitmapClass || !TDirectBitmap::ClassInfo()->InheritsFrom(BitmapClass)) return nullptr;
  // The smart pointer frees the bitmap if copying throws; release then hands the reference to the
  // caller.
  TRefPtr<TDirectBitmap> b = MakeRef<TDirectBitmap>(Width, Height, PixelFormat);
  b->OnProgress = OnProgress;
  if (Source) b->CopyFrom(Source);
  return b.release();
}
