/*
 * Keeps bitmaps as tables of row addresses into memory held elsewhere, and reads, copies and fills
 * pixels through them. SetRows installs the table, and the pixel methods then find their rows
 * through PixelAddress. CopyRect is the main path: it clips, picks a plain move or a converter,
 * and handles one row at a time, premultiplying last. The views differ in whose memory they point
 * into, and their Cleanup frees that object only if they own it. The factory builds wrappers over
 * new direct bitmaps and passes requests it can't serve to PreviousFactory.
 */
#include "imaging/SysBitmap.h"

#include <algorithm>
#include <cstring>

namespace {

// The factory this unit hands on to.
TBitmapFactoryFunc PreviousFactory = CreateDirectBitmapOfClass;

// The longest run FillRect prepares and copies along a row.
constexpr int32_t kFillPatternBytes = 3072;

// Premultiplies Count blue-green-red-alpha pixels in place. Rows handed in
// from outside (views into packed buffers, DIB pixels inside a file image)
// need not be 4-byte aligned, so each pixel is loaded and stored with memcpy;
// on x86 that is the same single move.
void PremultiplyBytes(uint8_t* Row, int32_t Count, bool Fast) {
  for (int32_t i = 0; i < Count; ++i, Row += 4) {
    uint32_t p;
    std::memcpy(&p, Row, 4);
    const uint32_t a = p >> 24;
    // Opaque pixels must be skipped for more than speed: the fast form would turn 255 into 255 *
    // 255 >> 8 = 254 and darken them.
    if (a == 255) continue;
    const uint32_t c0 = p & 0xFF, c1 = (p >> 8) & 0xFF, c2 = (p >> 16) & 0xFF;
    // Both forms round down, and the fast one can come out one lower: channel 255 at alpha 128
    // gives 32640 / 255 = 128, but 32640 >> 8 = 127.
    const uint32_t b = Fast ? (c0 * a) >> 8 : c0 * a / 255, g = Fast ? (c1 * a) >> 8 : c1 * a / 255,
                   r = Fast ? (c2 * a) >> 8 : c2 * a / 255;
    p = b | (g << 8) | (r << 16) | (a << 24);
    std::memcpy(Row, &p, 4);
  }
}

}  // namespace

// ---- TSysBitmap ----

TSysBitmap::TSysBitmap(const TSize& Size, TPixelFormat* APixelFormat, const TScanLines& ARows, int32_t ARowStep) {
  SetRows(Size, APixelFormat, ARows, ARowStep);
}

// Copies the table, not the pixels, so the memory behind ARows must outlive its use here. Negative
// sides become 0, and ARowStep is stored without being checked against the addresses.
void TSysBitmap::SetRows(const TSize& Size, TPixelFormat* APixelFormat, const TScanLines& ARows, int32_t ARowStep) {
  Width = std::max(Size.Width, 0);
  Height = std::max(Size.Height, 0);
  PixelFormat = APixelFormat;
  Rows = ARows;
  RowStep = ARowStep;
  // A table shorter than the height would be read past its end.
  if (static_cast<int64_t>(Rows.size()) < Height) Height = static_cast<int32_t>(Rows.size());
}

uint8_t* TSysBitmap::PixelAddress(int32_t X, int32_t Y) const {
  if (X < 0 || Y < 0 || X > Width || Y >= Height) return nullptr;
  return Rows[static_cast<size_t>(Y)] + static_cast<ptrdiff_t>(X) * BytesPerPixel();
}

int32_t TSysBitmap::ReadPixels(uint8_t* Buffer, int32_t BufferLength, int32_t BufferIndex, int32_t X, int32_t Y,
                               int32_t Count) {
  const int32_t bpp = BytesPerPixel();
  if (!Buffer || bpp <= 0 || BufferIndex < 0 || BufferIndex >= BufferLength) return 0;
  if (Y < 0 || Y >= Height || X < 0 || X >= Width) return 0;
  // Count is cut to the whole pixels that fit both buffer and row: 10 bytes from index 1 at 4
  // bytes per pixel leave room for 9 / 4 = 2. The method returns bytes, not pixels.
  Count = std::min({Count, (BufferLength - BufferIndex) / bpp, Width - X});
  if (Count < 1) return 0;
  // The buffer may be a row of this bitmap (a copy within the bitmap).
  std::memmove(Buffer + BufferIndex, PixelAddress(X, Y), static_cast<size_t>(Count) * bpp);
  return Count * bpp;
}

namespace {

// The typed reads are given no buffer length, so with this value only the row's end limits Count.
// The caller must supply room for Count pixels.
constexpr int32_t kUnbounded = 0x7FFFFFFF;

template <class T>
int32_t ReadTypedSys(TSysBitmap* B, T* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) {
  const int32_t bpp = B->BytesPerPixel();
  if (!Buffer || bpp <= 0) return 0;
  // The element index as a byte index into the caller's array.
  uint8_t* base = reinterpret_cast<uint8_t*>(Buffer + BufferIndex);
  // The index was applied in units of T, but the amount copied follows the bitmap's pixel size:
  // ReadPixels8 on a 32-bit bitmap with index 5 and Count 2 fills bytes 5 to 12.
  return B->ReadPixels(base, kUnbounded, 0, X, Y, Count);
}

}  // namespace

int32_t TSysBitmap::ReadPixels8(uint8_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) {
  return ReadTypedSys(this, Buffer, BufferIndex, X, Y, Count);
}
int32_t TSysBitmap::ReadPixels16(uint16_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) {
  return ReadTypedSys(this, Buffer, BufferIndex, X, Y, Count);
}
int32_t TSysBitmap::ReadPixels24(TFColor* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) {
  return ReadTypedSys(this, Buffer, BufferIndex, X, Y, Count);
}
int32_t TSysBitmap::ReadPixels32(uint32_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) {
  return ReadTypedSys(this, Buffer, BufferIndex, X, Y, Count);
}
int32_t TSysBitmap::ReadPixels64(uint64_t* Buffer, int32_t BufferIndex, int32_t X, int32_t Y, int32_t Count) {
  return ReadTypedSys(this, Buffer, BufferIndex, X, Y, Count);
}

void TSysBitmap::CopyRect(const TRect& DestRect, TBitmap* Source, const TPoint& SourcePoint, int32_t Premultiply) {
  if (!Source || !PixelFormat || !Source->PixelFormat) return;
  int32_t dx = DestRect.Left, dy = DestRect.Top, w = DestRect.Width(), h = DestRect.Height();
  int32_t sx = SourcePoint.X, sy = SourcePoint.Y;
  if (!ClipCopyRects(dx, dy, w, h, sx, sy, GetSize(), Source->GetSize())) return;
  const int32_t bpp = BytesPerPixel();
  const int32_t sbpp = Source->BytesPerPixel();
  // A premultiplied format receives premultiplied pixels from its converter
  // (or from a source of its own format) already: premultiplying once more
  // would darken them twice.
  if (!PixelFormat->HasAlpha || PixelFormat->Premultiplied || bpp != 4 ||
      (Premultiply != pmExact && Premultiply != pmFast))
    Premultiply = pmNoPremultiply;
  // Formats are compared by address, so only the same format object counts as equal. Without a
  // converter between different ones, the copy ends before any pixel is written.
  const bool sameFormat = Source->PixelFormat == PixelFormat;
  TPixelConverter* conv = sameFormat ? nullptr : GetConverter(PixelFormat, Source->PixelFormat);
  if (!sameFormat && !conv) return;
  TSysBitmap* sysSource = dynamic_cast<TSysBitmap*>(Source);
  std::vector<uint8_t> buffer;
  if (!sysSource && !sameFormat) buffer.resize(static_cast<size_t>(w) * sbpp);

  const float step = 1.0f / static_cast<float>(h);
  float done = 0;
  // A copy within this bitmap downwards runs from the bottom row up, so that
  // no source row is overwritten before it is read.
  const bool upward = Source == this && dy > sy;
  for (int32_t i = 0; i < h; ++i) {
    // Moving 4 rows from row 3 to row 5 takes r = 3, 2, 1, 0, so row 6 is copied to row 8 before
    // row 4 is written over it. Overlap within a single row is left to memmove.
    const int32_t r = upward ? h - 1 - i : i;
    // Progress is asked before a row is written, so a stop leaves no row half done. The closing
    // report of 1.0 is sent after a stop too.
    if (!DoProgress(done)) break;
    uint8_t* d = PixelAddress(dx, dy + r);
    if (sysSource) {
      const uint8_t* s = sysSource->PixelAddress(sx, sy + r);
      if (sameFormat) std::memmove(d, s, static_cast<size_t>(w) * bpp);
      else conv->ConvertPixels(d, s, w);
    } else if (sameFormat) {
      Source->ReadPixels(d, w * bpp, 0, sx, sy + r, w);
    } else {
      Source->ReadPixels(buffer.data(), static_cast<int32_t>(buffer.size()), 0, sx, sy + r, w);
      conv->ConvertPixels(d, buffer.data(), w);
    }
    if (Premultiply != pmNoPremultiply) PremultiplyBytes(d, w, Premultiply == pmFast);
    done += step;
  }
  DoProgress(1.0f);
}

void TSysBitmap::CopyFrom(TBitmap* Source) {
  if (Source) CopyRect(RectOfSize(GetSize()), Source, TPoint{0, 0}, pmNoPremultiply);
}

void TSysBitmap::FillRect(const TRect& ARect, TFColorA Color) {
  TRect r;
  if (!PixelFormat || !IntersectRect(r, ARect, RectOfSize(GetSize()))) return;
  TPixelConverter* conv = GetConverter(PixelFormat, pfA8R8G8B8());
  const int32_t bpp = BytesPerPixel();
  if (!conv || bpp <= 0) return;
  const int32_t width = r.Width();
  // One pixel, doubled while the run is narrower than the rectangle and still
  // fits the pattern size.
  std::vector<uint8_t> pattern(static_cast<size_t>(std::max(bpp, kFillPatternBytes)));
  uint8_t colorBytes[4];
  std::memcpy(colorBytes, &Color, 4);
  conv->ConvertPixels(pattern.data(), colorBytes, 1);
  // At 4 bytes per pixel the pattern holds at most 768 pixels. For a width of 1000 the run doubles
  // from 1 to 512, then grows by just 256 to 768, and each row is written as 768 + 232. The
  // minimum of 1 covers pixels larger than the pattern size.
  const int32_t maxPixels = std::max(1, kFillPatternBytes / bpp);
  int32_t n = 1;
  while (n < width && n < maxPixels) {
    const int32_t add = std::min({n, width - n, maxPixels - n});
    std::memcpy(pattern.data() + static_cast<size_t>(n) * bpp, pattern.data(), static_cast<size_t>(add) * bpp);
    n += add;
  }
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    uint8_t* d = PixelAddress(r.Left, y);
    for (int32_t x = 0; x < width; x += n) {
      const int32_t piece = std::min(n, width - x);
      std::memcpy(d + static_cast<size_t>(x) * bpp, pattern.data(), static_cast<size_t>(piece) * bpp);
    }
  }
  DoProgress(1.0f);
}

// ---- views ----

TRefBitmap::TRefBitmap(const TSize& Size, TPixelFormat* APixelFormat, const TScanLines& ARows, int32_t ARowStep,
                       TRefObject* AOwner, bool AOwnsOwner)
    : TSysBitmap(Size, APixelFormat, ARows, ARowStep), Owner(AOwner), OwnsOwner(AOwnsOwner) {}

// The row table points into memory the owner keeps alive, so no pixel may be touched once an owned
// owner is freed here. One that isn't owned is merely forgotten.
void TRefBitmap::Cleanup() {
  if (OwnsOwner) TRefObject::Free(Owner);
  Owner = nullptr;
  TSysBitmap::Cleanup();
}

TCropBitmap::TCropBitmap(const TRect& ARect, TSysBitmap* Source, bool OwnsSource) {
  Owner = Source;
  OwnsOwner = OwnsSource && Source;
  if (!Source) return;
  TRect r;
  TScanLines rows;
  if (IntersectRect(r, ARect, RectOfSize(Source->GetSize()))) {
    // Every row address moves right by the same distance, 40 bytes for a left edge of 10 at 4
    // bytes per pixel. The distance between rows is unchanged, which is why the source's RowStep
    // can be passed on below.
    const ptrdiff_t shift = static_cast<ptrdiff_t>(r.Left) * Source->BytesPerPixel();
    rows.reserve(static_cast<size_t>(r.Height()));
    for (int32_t i = 0; i < r.Height(); ++i) rows.push_back(Source->Rows[static_cast<size_t>(r.Top + i)] + shift);
  }
  SetRows(TSize{r.Width(), r.Height()}, Source->PixelFormat, rows, Source->RowStep);
}

TSysDirectWrapper::TSysDirectWrapper(TDirectBitmap* ABitmap, bool AOwnsBitmap)
    : Bitmap(ABitmap), OwnsBitmap(AOwnsBitmap && ABitmap) {
  if (!Bitmap) return;
  TScanLines rows(static_cast<size_t>(Bitmap->Height));
  for (int32_t y = 0; y < Bitmap->Height; ++y) rows[static_cast<size_t>(y)] = Bitmap->GetPixelAddress(0, y);
  SetRows(Bitmap->GetSize(), Bitmap->PixelFormat, rows, 0);
}

void TSysDirectWrapper::Cleanup() {
  if (OwnsBitmap) TRefObject::Free(Bitmap);
  Bitmap = nullptr;
  TSysBitmap::Cleanup();
}

TSysDirectWrapper* NewSysDirectWrapper(int32_t Width, int32_t Height, TPixelFormat* PixelFormat) {
  TRefPtr<TDirectBitmap> b = MakeRef<TDirectBitmap>(Width, Height, PixelFormat);
  return new TSysDirectWrapper(b.release(), true);
}

TSysBitmap* NewSysBitmap(int32_t Width, int32_t Height, TPixelFormat* PixelFormat) {
  if (!BitmapFactory) return nullptr;
  TBitmap* b = BitmapFactory(Width, Height, PixelFormat, TSysBitmap::ClassInfo(), nullptr, TProgressCallback());
  if (!b) return nullptr;
  if (auto* s = dynamic_cast<TSysBitmap*>(b)) return s;
  TRefObject::Free(b);
  throw EInvalidCast("Invalid class typecast");
}

TSysBitmap* NewSysBitmapOfSize(const TSize& Size, TPixelFormat* PixelFormat) {
  return NewSysBitmap(Size.Width, Size.Height, PixelFormat);
}

void PremultiplyRow(uint32_t* Row, int32_t Count) { PremultiplyBytes(reinterpret_cast<uint8_t*>(Row), Count, false); }

void PremultiplyRowFast(uint32_t* Row, int32_t Count) {
  PremultiplyBytes(reinterpret_cast<uint8_t*>(Row), Count, true);
}

TBitmap* SysBitmapFactory(int32_t Width, int32_t Height, TPixelFormat* PixelFormat, TBitmapClass BitmapClass,
                          TBitmap* Source, const TProgressCallback& OnProgress) {
  // The test asks whether a wrapper could serve as the requested class: TSysBitmap passes as its
  // ancestor, while TCropBitmap doesn't and goes to PreviousFactory, or yields null if there is
  // none.
  if (BitmapClass && !TSysDirectWrapper::ClassInfo()->InheritsFrom(BitmapClass))
    return PreviousFactory ? PreviousFactory(Width, Height, PixelFormat, BitmapClass, Source, OnProgress) : nullptr;
  TRefPtr<TSysDirectWrapper> b = TRefPtr<TSysDirectWrapper>::Adopt(NewSysDirectWrapper(Width, Height, PixelFormat));
  // The callback must be set before CopyFrom so that the copy reports to it. If it stops the copy,
  // the partly filled bitmap is still returned.
  b->OnProgress = OnProgress;
  if (Source) b->CopyFrom(Source);
  return b.release();
}
