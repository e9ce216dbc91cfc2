/*
 * Lays out uncompressed Windows bitmaps in memory, fills them from run-length data, presents them
 * as top-first bitmaps and draws them onto device contexts. The sizing calls all end in SetSizeEx,
 * which sets header, masks, shifts, pixel memory and row table together; decoding, wrapping and
 * drawing read that state, so a DIB must be sized first. Rows are kept in memory order, and the
 * wrapper and the drawing code each turn a bottom-up DIB the right way round. Bitmap requests
 * arrive through a factory hook that passes on what it does not handle to the factory it replaced.
 */
#include "imaging/FastDIB.h"

namespace {

TBitmapFactoryFunc PreviousDibFactory = nullptr;

// The right shift that cuts an 8-bit channel to the given width: 5 bits give 3, and 8 or more give
// 0.
uint8_t ShrOf(uint8_t bits) { return bits < 8 ? uint8_t(8 - bits) : 0; }

int32_t CountBits(uint32_t v) { return __builtin_popcount(v); }

// A mask occupies the four bytes of a colour entry, low byte first.
void PutMask(TRGBQuad& q, uint32_t mask) {
  q.Blue = uint8_t(mask);
  q.Green = uint8_t(mask >> 8);
  q.Red = uint8_t(mask >> 16);
  q.Reserved = uint8_t(mask >> 24);
}
uint32_t GetMask(const TRGBQuad& q) {
  return uint32_t(q.Blue) | uint32_t(q.Green) << 8 | uint32_t(q.Red) << 16 | uint32_t(q.Reserved) << 24;
}

// The format of a DIB's pixels as they are laid out: a 16-bit DIB with five
// green bits is 5-5-5, whatever its bit count says.
TPixelFormat* FormatOfDib(const TFastDIB* dib) {
  if (dib->Header.BitCount == 16 && dib->GBits == 5) return PixelFormatForBits(15);
  return PixelFormatForBits(dib->Header.BitCount);
}

}  // namespace

// Each mask is a run of low ones minus the channels below it. For 5-6-5, blue is 0x1F, green is
// 0x7FF less 0x1F = 0x7E0, and red is 0xFFFF less 0x7FF = 0xF800. The lambda treats 32 and up
// separately because shifting a 32-bit value by 32 is undefined.
TChannelMasks MakeChannelMasks(int32_t RBits, int32_t GBits, int32_t BBits) {
  auto low = [](int32_t n) -> uint32_t { return n >= 32 ? 0xFFFFFFFFu : (n <= 0 ? 0u : (1u << n) - 1); };
  TChannelMasks m;
  m.Blue = low(BBits);
  m.Green = low(GBits + BBits) & ~m.Blue;
  m.Red = low(RBits + GBits + BBits) & ~(m.Green | m.Blue);
  return m;
}

// Only widths come back, not positions: 0xF800 gives 5 wherever its bits sit. MakeChannelMasks
// rebuilds masks from such widths with blue lowest.
void MaskBitCounts(const TChannelMasks& Masks, int32_t& RBits, int32_t& GBits, int32_t& BBits) {
  RBits = CountBits(Masks.Red);
  GBits = CountBits(Masks.Green);
  BBits = CountBits(Masks.Blue);
}

TPixelFormat* PixelFormatForBits(int32_t BitCount) {
  switch (BitCount) {
    case 8: return pfY8();
    case 15: return pfB5G5R5X1();
    case 16: return pfB5G6R5();
    case 24: return pfR8G8B8();
    case 32: return pfA8R8G8B8();
    default: return nullptr;
  }
}

// ---- TFastDIB ----------------------------------------------------------------

TFastDIB::TFastDIB() {
  Header = TBitmapInfoHeader();
  Info.Colors.fill(TRGBQuad());
}

void TFastDIB::Cleanup() {
  FreeHandles();
  TRefObject::Cleanup();
}

// Borrowed pixels are only forgotten, while owned ones are released. The header keeps its old
// size, so the null Bits is what stops SetSizeEx from taking the DIB as still usable.
void TFastDIB::FreeHandles() {
  Rows.clear();
  if (OwnsBits) Memory_.clear();
  Memory_.shrink_to_fit();
  Bits = nullptr;
  OwnsBits = false;
}

// Zero channel widths select the defaults, so 16 bits here means 5-5-5; 5-6-5 has to be asked for
// through SetSizeEx.
bool TFastDIB::SetSize(int32_t Width, int32_t Height, int32_t BitCount) {
  return SetSizeEx(nullptr, Width, Height, BitCount, 0, 0, 0);
}

bool TFastDIB::SetSizeEx(uint8_t* ExternalBits, int32_t Width, int32_t Height, int32_t BitCount, int32_t RBitsIn,
                         int32_t GBitsIn, int32_t BBitsIn) {
  // The screen's depth (32 bits without a display).
  if (BitCount == 0) {
    BitCount = HostScreenBitsPerPixel();
    if (BitCount == 16) {
      RBitsIn = BBitsIn = 5;
      GBitsIn = GetScreenGreenBits();
    } else if (BitCount == 32) {
      RBitsIn = GBitsIn = BBitsIn = 8;
    }
  }
  // A DIB header knows no 15-bit depth, so it is stored as 16 bits with explicit 5-5-5 widths.
  if (BitCount == 15) {
    BitCount = 16;
    if (!RBitsIn && !GBitsIn && !BBitsIn) RBitsIn = GBitsIn = BBitsIn = 5;
  }
  const bool known = BitCount == 1 || BitCount == 4 || BitCount == 8 || BitCount == 16 || BitCount == 24 ||
                     BitCount == 32;
  // Held in 64 bits so that even the most negative 32-bit height can be negated.
  const int64_t w = Width, absH = Height < 0 ? -int64_t(Height) : Height;
  int64_t stride = 0;
  // Row bits are rounded up to a multiple of 32 and turned into bytes. Five 24-bit pixels are 120
  // bits, rounded to 128, so the stride is 16 bytes, of which 15 are used and Gap is 1.
  switch (BitCount) {
    case 1: stride = ((((w + 7) & ~int64_t(7)) + 31) & ~int64_t(31)) / 8; break;
    case 4: stride = ((((4 * w + 7) & ~int64_t(7)) + 31) & ~int64_t(31)) / 8; break;
    case 32: stride = 4 * w; break;
    default: stride = ((w * BitCount + 31) & ~int64_t(31)) / 8;
  }
  // Failure drops the old pixels as well and zeroes the dimensions; OnChange is not called.
  if (!known || w < 1 || absH < 1 || stride * absH > MaxDibBytes) {
    FreeHandles();
    Header.Width = Header.Height = 0;
    Header.SizeImage = 0;
    Stride = AbsHeight = Gap = 0;
    return false;
  }

  uint32_t compression = BI_BITFIELDS;
  if (!RBitsIn && !GBitsIn && !BBitsIn) {
    compression = BI_RGB;
    if (BitCount == 16) RBitsIn = GBitsIn = BBitsIn = 5;
    if (BitCount == 32) RBitsIn = GBitsIn = BBitsIn = 8;
  }
  // These depths have no palette, so the first three colour entries carry the masks.
  // SetSizeFromInfo copies its colours before coming here, and these entries are then rewritten.
  if (BitCount == 16 || BitCount == 32) {
    TChannelMasks m = MakeChannelMasks(RBitsIn, GBitsIn, BBitsIn);
    PutMask(Info.Colors[0], m.Red);
    PutMask(Info.Colors[1], m.Green);
    PutMask(Info.Colors[2], m.Blue);
  }
  Header.Compression = compression;
  // An unchanged shape keeps the present memory: pixels are not zeroed, row addresses stay valid
  // and OnChange does not run.
  if (!ExternalBits && Bits && Header.Width == Width && Header.Height == Height && Header.BitCount == BitCount &&
      RBits == RBitsIn && GBits == GBitsIn && BBits == BBitsIn)
    return true;

  Header.Width = Width;
  Header.Height = Height;
  Header.BitCount = uint16_t(BitCount);
  AbsHeight = int32_t(absH);
  RBits = uint8_t(RBitsIn);
  GBits = uint8_t(GBitsIn);
  BBits = uint8_t(BBitsIn);
  // For 5-6-5 the right shifts are 3, 2, 3 and the left shifts 5 for green and 11 for red, so a
  // pixel packs as (r >> 3) << 11 | (g >> 2) << 5 | b >> 3.
  RShr = ShrOf(RBits);
  GShr = ShrOf(GBits);
  BShr = ShrOf(BBits);
  GShl = BBits;
  RShl = uint8_t(BBits + GBits);

  int64_t used = BitCount == 1 ? (w + 7) / 8 : BitCount == 4 ? (w + 1) / 2 : w * (BitCount / 8);
  Stride = int32_t(stride);
  Gap = int32_t(stride - used);
  Header.SizeImage = uint32_t(stride * absH);

  // Must come before Bits is set, since it clears Bits and OwnsBits. External memory stays the
  // caller's and has to hold stride * absH bytes for as long as the DIB uses it.
  FreeHandles();
  if (ExternalBits) {
    Bits = ExternalBits;
  } else {
    Memory_.assign(size_t(stride * absH), 0);
    Bits = Memory_.data();
    OwnsBits = true;
  }
  Rows.resize(size_t(AbsHeight));
  for (int32_t i = 0; i < AbsHeight; ++i) Rows[size_t(i)] = Bits + int64_t(i) * Stride;
  // Called last, so the handler sees the finished header, memory and rows.
  if (OnChange) OnChange(this);
  return true;
}

// Takes only the shape, colours and resolution, not pixels. The DIB is always made uncompressed,
// so for run-length sources this comes first and DecodeRLE8 or DecodeRLE4 fills the rows
// afterwards.
bool TFastDIB::SetSizeFromInfo(const TBitmapInfo& BitmapInfo) {
  const TBitmapInfoHeader h = BitmapInfo.Header;
  Info.Colors = BitmapInfo.Colors;
  bool bitFields = h.Compression == BI_BITFIELDS;
  if (h.Compression == BI_RLE8 || h.Compression == BI_RLE4)
    bitFields = GetMask(Info.Colors[0]) || GetMask(Info.Colors[1]) || GetMask(Info.Colors[2]);
  int32_t r = 0, g = 0, b = 0;
  if (bitFields && (h.BitCount == 16 || h.BitCount == 32))
    MaskBitCounts(TChannelMasks{GetMask(Info.Colors[0]), GetMask(Info.Colors[1]), GetMask(Info.Colors[2])}, r, g,
                  b);
  Header.Size = 40;
  Header.Planes = 1;
  Header.XPelsPerMeter = h.XPelsPerMeter;
  Header.YPelsPerMeter = h.YPelsPerMeter;
  Header.ClrUsed = h.ClrUsed;
  Header.ClrImportant = h.ClrImportant;
  return SetSizeEx(nullptr, h.Width, h.Height, h.BitCount, r, g, b);
}

// Writes outside the image are dropped silently, which DecodeRLE relies on for overlong runs.
void TFastDIB::PutIndex(int32_t Row, int32_t Column, uint8_t Value, bool Four) {
  if (Row < 0 || Row >= AbsHeight || Column < 0 || Column >= Header.Width) return;
  uint8_t* row = Rows[size_t(Row)];
  if (!Four) {
    row[Column] = Value;
  } else {
    uint8_t& b = row[Column / 2];
    // Even columns use the high nibble and the neighbour is preserved: writing 7 into 0xA3 gives
    // 0x73 at column 4 and 0xA7 at column 5.
    b = (Column & 1) ? uint8_t((b & 0xF0) | (Value & 15)) : uint8_t((b & 0x0F) | (Value << 4));
  }
}

// Does nothing unless the DIB already has the matching depth and rows. Truncated data ends
// decoding quietly, and pixels it skips keep their earlier value, zero in a newly allocated DIB.
void TFastDIB::DecodeRLE(const std::vector<uint8_t>& Data, bool Four) {
  if (Header.BitCount != (Four ? 4 : 8) || Rows.empty()) return;
  const size_t size = Data.size();
  size_t i = 0;
  // Runs and deltas may push the column far past the row's end (nothing is
  // written there); it is counted wide so that long data cannot overflow it.
  int32_t row = 0;
  int64_t col = 0;
  auto put = [&](int64_t column, uint8_t px) {
    if (column < Header.Width) PutIndex(row, int32_t(column), px, Four);
  };
  while (row < AbsHeight && i < size) {
    uint8_t n = Data[i++];
    if (n > 0) {
      if (i >= size) break;
      uint8_t v = Data[i++];
      for (int k = 0; k < n; ++k, ++col) {
        // A 4-bit run alternates the two nibbles, high first: count 5 with value 0x1F yields 1,
        // 15, 1, 15, 1.
        uint8_t px = Four ? ((k & 1) ? uint8_t(v & 15) : uint8_t(v >> 4)) : v;
        put(col, px);
      }
      continue;
    }
    if (i >= size) break;
    uint8_t e = Data[i++];
    if (e == 0) {
      ++row;
      col = 0;
    } else if (e == 1) {
      break;
    } else if (e == 2) {
      // A delta moves right and onward in rows without writing; the loop condition catches a row
      // past the end.
      if (i + 2 > size) break;
      col += Data[i];
      row += Data[i + 1];
      i += 2;
    } else {
      // Literal pixels are padded to an even byte count. Five 4-bit pixels take 3 bytes plus 1 of
      // padding, so i advances by 4; omitting the padding would misread every later code.
      size_t bytes = Four ? (size_t(e) + 1) / 2 : e;
      for (int k = 0; k < e; ++k, ++col) {
        size_t at = i + (Four ? size_t(k) / 2 : size_t(k));
        if (at >= size) break;
        uint8_t px = Four ? ((k & 1) ? uint8_t(Data[at] & 15) : uint8_t(Data[at] >> 4)) : Data[at];
        put(col, px);
      }
      i += bytes + (bytes & 1);
    }
  }
}

void TFastDIB::DecodeRLE8(const std::vector<uint8_t>& Data) { DecodeRLE(Data, false); }
void TFastDIB::DecodeRLE4(const std::vector<uint8_t>& Data) { DecodeRLE(Data, true); }

// ---- TDibBitmap ----------------------------------------------------------------

TDibBitmap::TDibBitmap(TFastDIB* ADIB, bool AOwnsDIB, TPixelFormat* APixelFormat) : DIB(ADIB), OwnsDIB(AOwnsDIB) {
  TScanLines rows;
  int32_t step = 0, height = 0, width = 0;
  if (DIB) {
    width = DIB->Header.Width;
    height = DIB->AbsHeight;
    rows.resize(size_t(height));
    // A bottom-up DIB (positive height) stores the top image row last.
    const bool bottomUp = DIB->Header.Height > 0;
    for (int32_t i = 0; i < height; ++i) rows[size_t(i)] = DIB->Rows[size_t(bottomUp ? height - 1 - i : i)];
    // Negative for bottom-up DIBs, so that adding step to one image row's address gives the next
    // row down.
    step = bottomUp ? -DIB->Stride : DIB->Stride;
  }
  SetRows(TSize{width, height}, APixelFormat, rows, step);
}

// The DIB is freed only when owned; otherwise its owner must keep it alive while this bitmap uses
// its rows.
void TDibBitmap::Cleanup() {
  if (OwnsDIB) TRefObject::Free(DIB);
  DIB = nullptr;
  TSysBitmap::Cleanup();
}

TDibBitmap* WrapFastDIB(TFastDIB* DIB, bool OwnsDIB) {
  if (!DIB) return nullptr;
  return new TDibBitmap(DIB, OwnsDIB, FormatOfDib(DIB));
}

TDibBitmap* NewDibBitmap(int32_t Width, int32_t Height, int32_t BitCount) {
  if (!PixelFormatForBits(BitCount == 0 ? 32 : BitCount)) return nullptr;
  // The reference frees the DIB if sizing fails; on success release() hands it to the bitmap,
  // which owns it from then on.
  TRefPtr<TFastDIB> dib = MakeRef<TFastDIB>();
  // A 16-bit bitmap is "B5G6R5": its DIB says so with 5-6-5 channel masks.
  bool ok = BitCount == 16 ? dib->SetSizeEx(nullptr, Width, Height, 16, 5, 6, 5) : dib->SetSize(Width, Height, BitCount);
  if (!ok) return nullptr;
  return WrapFastDIB(dib.release(), true);
}

TBitmap* DibBitmapFactory(int32_t Width, int32_t Height, TPixelFormat* PixelFormat, TBitmapClass BitmapClass,
                          TBitmap* Source, const TProgressCallback& OnProgress) {
  // The format must be the very object its bit count maps to, so another layout with the same
  // depth goes to the previous factory. Once a request is accepted, a size failure returns null
  // without asking that factory.
  if (BitmapClass == TDibBitmap::ClassInfo() && PixelFormat &&
      PixelFormatForBits(PixelFormat->BitsPerPixel) == PixelFormat) {
    TRefPtr<TDibBitmap> b = TRefPtr<TDibBitmap>::Adopt(NewDibBitmap(Width, Height, PixelFormat->BitsPerPixel));
    if (!b) return nullptr;
    b->OnProgress = OnProgress;
    if (Source) b->CopyFrom(Source);
    return b.release();
  }
  return PreviousDibFactory ? PreviousDibFactory(Width, Height, PixelFormat, BitmapClass, Source, OnProgress)
                            : nullptr;
}

void InstallDibBitmapFactory() {
  // A second install would save this factory as its own predecessor, and unhandled requests would
  // then recurse without end.
  if (BitmapFactory == DibBitmapFactory) return;
  PreviousDibFactory = BitmapFactory;
  BitmapFactory = DibBitmapFactory;
}

void UninstallDibBitmapFactory() {
  // If another factory has been put in front since, nothing changes, and the saved pointer stays
  // usable for requests that still reach this one.
  if (BitmapFactory != DibBitmapFactory) return;
  BitmapFactory = PreviousDibFactory;
  PreviousDibFactory = nullptr;
}

// ---- drawing onto device contexts ----

namespace {

// The rows top row first as the window stand-in takes them.
HostPixels TopDownPixels(const TFastDIB& Dib) {
  HostPixels p;
  p.Width = Dib.Header.Width;
  p.Height = Dib.AbsHeight;
  p.BitCount = Dib.Header.BitCount;
  if (Dib.Rows.empty()) return p;
  if (Dib.Header.Height > 0) {
    // Starts at the last stored row and steps backwards: with 3 rows and a stride of 16, the top
    // row is at Bits + 32 and the next at Bits + 16. The pixels are borrowed, not copied.
    p.Bits = Dib.Rows.back();
    p.Stride = -std::intptr_t(Dib.Stride);
  } else {
    p.Bits = Dib.Rows.front();
    p.Stride = Dib.Stride;
  }
  return p;
}

}  // namespace

bool TFastDIB::Draw(HostDC DC, int32_t X, int32_t Y, int32_t Width, int32_t Height, int32_t SrcX, int32_t SrcY) {
  if (Rows.empty() || (Header.BitCount != 24 && Header.BitCount != 32)) return false;
  return HostBlt(DC, X, Y, Width, Height, TopDownPixels(*this), SrcX, SrcY);
}

bool TFastDIB::DrawAlpha(HostDC DC, int32_t X, int32_t Y, int32_t Width, int32_t Height, int32_t SrcX,
                         int32_t SrcY) {
  if (Header.BitCount != 32) return Draw(DC, X, Y, Width, Height, SrcX, SrcY);
  if (Rows.empty() || !HostWindowFromDC(DC)) return false;
  int32_t dx = X, dy = Y, w = Width, h = Height, sx = SrcX, sy = SrcY;
  if (!ClipCopyRects(dx, dy, w, h, sx, sy, TSize{X + Width, Y + Height}, TSize{Header.Width, AbsHeight}))
    return true;
  // What the window shows under the area, blended and put back.
  std::vector<uint32_t> under;
  if (!HostReadPixels(DC, dx, dy, w, h, under)) return false;
  const HostPixels src = TopDownPixels(*this);
  std::vector<uint8_t> rows(size_t(w) * size_t(h) * 3);
  for (int32_t y = 0; y < h; ++y) {
    // Signed arithmetic, because the stride is negative for bottom-up DIBs.
    const uint8_t* s = src.Bits + std::intptr_t(sy + y) * src.Stride + std::intptr_t(sx) * 4;
    uint8_t* out = rows.data() + size_t(y) * size_t(w) * 3;
    for (int32_t x = 0; x < w; ++x, s += 4, out += 3) {
      const uint32_t d = under[size_t(y) * size_t(w) + size_t(x)];
      const int32_t a = s[3];
      for (int c = 0; c < 3; ++c) {
        const int32_t dc = int32_t((d >> (8 * c)) & 0xFF);
        // The ends are handled apart because the shift divides by 256, not 255: at alpha 255, a
        // black source over 255 would leave 1. In between, 100 over 200 at alpha 128 gives 200 -
        // ((100 * 128) >> 8) = 150.
        if (a == 0)
          out[c] = uint8_t(dc);
        else if (a == 255)
          out[c] = s[c];
        else
          out[c] = uint8_t(dc - (((dc - int32_t(s[c])) * a) >> 8));  // arithmetic shift
      }
    }
  }
  // The blended rows are top-first, opaque and tightly packed, hence a stride of w * 3 without
  // padding.
  return HostBlt(DC, dx, dy, w, h, HostPixels{rows.data(), std::intptr_t(w) * 3, w, h, 24}, 0, 0);
}

// SetSizeEx uses this to choose 5-5-5 or 5-6-5 on a 16-bit screen; a display with 8 green bits
// also reports 6.
int32_t GetScreenGreenBits() { return HostScreenGreenBits() < 6 ? 5 : 6; }
