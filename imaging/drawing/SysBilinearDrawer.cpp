/*
 * Samples a bitmap bilinearly at 16.16 positions and paints it into 24-bit destinations.
 * TBilinearDrawer::Setup picks span routines by source format and opacity; the base class then
 * calls them cell by cell, and WalkCell steps through the pixels. Border routines test and clamp
 * each position, while inner ones take a short path and fall back to the clamped sampler.
 * RenderImageToSize builds on this: it chooses a source level, fits the size and draws through the
 * drawer, or through the weight-map resizer when the result keeps its alpha.
 */
#include "imaging/drawing/SysBilinearDrawer.h"

#include <algorithm>
#include <cmath>

#include "imaging/drawing/SysBitmapResize.h"
#include "imaging/tqImage.h"
#include "imaging/tqPixelFormat.h"

namespace {

struct TWeights {
  uint32_t w00, w10, w01, w11;
};

// The weights always add up to 65536, because the other three are derived from w11 after its
// rounding. Fractions of one half each (32768) give 16384 four times. The product fx * fy is at
// most 65535 squared, which still fits in 32 unsigned bits.
inline TWeights WeightsOf(int32_t x, int32_t y) {
  const uint32_t fx = static_cast<uint32_t>(x) & 0xFFFF, fy = static_cast<uint32_t>(y) & 0xFFFF;
  const uint32_t w11 = (fx * fy) >> 16;
  const uint32_t w10 = fx - w11;
  const uint32_t w01 = fy - w11;
  const uint32_t w00 = 65536 - w10 - fy;
  return TWeights{w00, w10, w01, w11};
}

inline uint8_t Mix(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, const TWeights& w) {
  // The sum is at most 255 * 65536, so it cannot overflow, and four equal inputs come back
  // unchanged.
  return static_cast<uint8_t>((p00 * w.w00 + p10 * w.w10 + p01 * w.w01 + p11 * w.w11) >> 16);
}

// Repeats the edge pixel where a neighbour is lacking. For size 4, i = -1 gives the pair 0, 0, i =
// 1 gives 1, 2 and i = 3 gives 3, 3.
inline void ClampSampleIndex(int32_t& i, int32_t& n, int32_t size) {
  if (i < 0) {
    i = 0;
    n = 0;
  } else if (i + 1 >= size) {
    n = size - 1;
    i = std::min(i, size - 1);
  } else {
    n = i + 1;
  }
}

inline bool InsideRounded(int32_t x, int32_t y, const TSysBitmap* S) {
  // Accepts positions that round to an existing pixel, so up to half a pixel outside the outermost
  // centres. The unsigned sum covers both sides with one comparison: -32768 gives 0, while -32769
  // wraps round to 65535.
  return ((static_cast<uint32_t>(x) + 32768u) >> 16) < static_cast<uint32_t>(S->Width) &&
         ((static_cast<uint32_t>(y) + 32768u) >> 16) < static_cast<uint32_t>(S->Height);
}

// Whether both neighbours of an unclamped sample lie in the source. Inner
// cells always pass; the test only keeps a fixed-point drift at a cell's
// edge from reading outside the rows.
inline bool InnerSampleOk(int32_t ix, int32_t iy, const TSysBitmap* S) {
  // A negative index becomes a huge unsigned number and fails. A source one pixel wide or high has
  // no inner samples at all.
  return static_cast<uint32_t>(ix) < static_cast<uint32_t>(S->Width - 1) &&
         static_cast<uint32_t>(iy) < static_cast<uint32_t>(S->Height - 1);
}

// Blue and red share one 64-bit multiply: each weighted sum stays below
// 2^24, so the lanes never carry into each other and the result is exact.
inline uint64_t Lanes(const TFColor& c) { return c.B | (static_cast<uint64_t>(c.R) << 32); }

inline TFColor Sample24At(const TSysBitmap* S, int32_t ix, int32_t nx, int32_t iy, int32_t ny, const TWeights& w) {
  const TFColor* r0 = S->Row24(iy);
  const TFColor* r1 = S->Row24(ny);
  const TFColor &a = r0[ix], &b = r0[nx], &c = r1[ix], &d = r1[nx];
  const uint64_t br = Lanes(a) * w.w00 + Lanes(b) * w.w10 + Lanes(c) * w.w01 + Lanes(d) * w.w11;
  const uint32_t g = a.G * w.w00 + b.G * w.w10 + c.G * w.w01 + d.G * w.w11;
  // Blue's result sits in bits 16 to 23 of the low lane and red's in the same bits of the high
  // lane, hence the shift by 48.
  return TFColor{static_cast<uint8_t>((br & 0xFFFFFFFFu) >> 16), static_cast<uint8_t>(g >> 16),
                 static_cast<uint8_t>(br >> 48)};
}

inline TFColorA Sample32At(const TSysBitmap* S, int32_t ix, int32_t nx, int32_t iy, int32_t ny, const TWeights& w) {
  const uint32_t* r0 = S->Row32(iy);
  const uint32_t* r1 = S->Row32(ny);
  const uint32_t a = r0[ix], b = r0[nx], c = r1[ix], d = r1[nx];
  TFColorA out = 0;
  // The four channels, alpha included, are interpolated independently; colours are not weighted by
  // their alpha.
  for (int shift = 0; shift < 32; shift += 8)
    out |= static_cast<uint32_t>(
               Mix((a >> shift) & 0xFF, (b >> shift) & 0xFF, (c >> shift) & 0xFF, (d >> shift) & 0xFF, w))
           << shift;
  return out;
}

inline TFColor InnerSample24(const TSysBitmap* S, int32_t x, int32_t y) {
  const int32_t ix = x >> 16, iy = y >> 16;
  const TWeights w = WeightsOf(x, y);
  if (InnerSampleOk(ix, iy, S)) return Sample24At(S, ix, ix + 1, iy, iy + 1, w);
  TFColor c;
  SampleBilinear24(const_cast<TSysBitmap*>(S), x, y, c);
  return c;
}

inline TFColorA InnerSample32(const TSysBitmap* S, int32_t x, int32_t y) {
  const int32_t ix = x >> 16, iy = y >> 16;
  const TWeights w = WeightsOf(x, y);
  if (InnerSampleOk(ix, iy, S)) return Sample32At(S, ix, ix + 1, iy, iy + 1, w);
  // Starts as zero because the sampler leaves the colour untouched for a position outside the
  // source; blending with alpha 0 then keeps the destination.
  TFColorA c = 0;
  SampleBilinear32(const_cast<TSysBitmap*>(S), x, y, c);
  return c;
}

// The two blends differ when the source is darker: with d = 10, s = 5 and k = 100 the product is
// -500, which gives 9 here and 8 in BlendFloor. Neither reaches s at k = 255 (0 towards 255 ends
// at 254), so callers copy fully opaque pixels instead of blending.
inline uint8_t BlendTrunc(uint8_t d, uint8_t s, int32_t k) { return static_cast<uint8_t>(d + (k * (s - d)) / 256); }
inline uint8_t BlendFloor(uint8_t d, uint8_t s, int32_t k) { return static_cast<uint8_t>(d + ((k * (s - d)) >> 8)); }

inline void BlendFloor3(TFColor& d, TFColorA s, int32_t k) {
  d.B = BlendFloor(d.B, BlueOf(s), k);
  d.G = BlendFloor(d.G, GreenOf(s), k);
  d.R = BlendFloor(d.R, RedOf(s), k);
}

inline int32_t Add32(int32_t a, int32_t b) {
  // Added as unsigned numbers because signed overflow is undefined; positions wrap just as in the
  // base class's Wrap32.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Walks the cell's pixels: PerPixel(destination pixel, x, y) with the
// source position in 16.16.
template <class PerPixel>
void WalkCell(const TMarker& m, TSysBitmap* Dest, const TFixedPair& StepX, const TFixedPair& StepY,
              PerPixel&& perPixel) {
  // The row start is kept apart from the running position, so each row begins from StepY alone.
  // The cell must already lie within Dest, which Draw ensures by cutting it.
  int32_t rx = m.SrcFixed.X, ry = m.SrcFixed.Y;
  for (int32_t y = m.Y0; y < m.Y1; ++y) {
    TFColor* d = Dest->Row24(y) + m.X0;
    int32_t x = rx, yy = ry;
    for (int32_t px = m.X0; px < m.X1; ++px, ++d) {
      perPixel(*d, x, yy);
      x = Add32(x, StepX.X);
      yy = Add32(yy, StepX.Y);
    }
    rx = Add32(rx, StepY.X);
    ry = Add32(ry, StepY.Y);
  }
}

// The spans read and write rows through typed pointers, so the byte sizes must match exactly;
// otherwise the cell is left undrawn.
inline bool Usable(const TSysBitmap* Source, const TSysBitmap* Dest, int32_t SourceBytes) {
  return Source && Dest && Dest->BytesPerPixel() == 3 && Source->BytesPerPixel() == SourceBytes && Source->Width > 0 &&
         Source->Height > 0;
}

}  // namespace

// Outside the source it returns false and leaves Color as it was.
bool SampleBilinear24(TSysBitmap* S, int32_t X, int32_t Y, TFColor& Color) {
  if (!InsideRounded(X, Y, S)) return false;
  int32_t ix = X >> 16, iy = Y >> 16, nx, ny;
  ClampSampleIndex(ix, nx, S->Width);
  ClampSampleIndex(iy, ny, S->Height);
  Color = Sample24At(S, ix, nx, iy, ny, WeightsOf(X, Y));
  return true;
}

bool SampleBilinear32(TSysBitmap* S, int32_t X, int32_t Y, TFColorA& Color) {
  if (!InsideRounded(X, Y, S)) return false;
  int32_t ix = X >> 16, iy = Y >> 16, nx, ny;
  ClampSampleIndex(ix, nx, S->Width);
  ClampSampleIndex(iy, ny, S->Height);
  Color = Sample32At(S, ix, nx, iy, ny, WeightsOf(X, Y));
  // Also false for a fully transparent sample, although Color has been written by then; EdgeSpan32
  // uses this to skip such pixels.
  return AlphaOf(Color) != 0;
}

bool TBilinearDrawer::Setup() {
  if (!Source) return false;
  SourceRect = TRect{0, 0, Source->Width, Source->Height};
  if (SourceRect.IsEmpty()) return false;
  // A sample at ix also reads ix + 1, so the inner area ends one pixel early. For a source one
  // pixel wide it is empty, and every cell stays a border cell.
  InnerRect = TRect{0, 0, Source->Width - 1, Source->Height - 1};
  auto bind = [this](void (TBilinearDrawer::*f)(const TMarker&, TSysBitmap*)) {
    // The routine holds a plain pointer to this drawer and must not be called after the drawer is
    // gone.
    return [this, f](const TMarker& m, TSysBitmap* d) { (this->*f)(m, d); };
  };
  if (Source->PixelFormat == pfR8G8B8()) {
    SpanProc1 = bind(&TBilinearDrawer::EdgeSpan24);
    // The choice between copying and blending is made here, so after a change of Alpha, Prepare
    // has to run again before Draw.
    if (Alpha >= 255) {
      ThirdRect = InnerRect;
      SpanProc2 = SpanProc3 = bind(&TBilinearDrawer::InnerSpan24);
    } else {
      ThirdRect = TRect{};
      SpanProc2 = SpanProc3 = bind(&TBilinearDrawer::InnerBlendSpan24);
    }
    return true;
  }
  if (Source->PixelFormat == pfA8R8G8B8()) {
    ThirdRect = TRect{};
    SpanProc1 = bind(&TBilinearDrawer::EdgeSpan32);
    SpanProc2 = bind(&TBilinearDrawer::InnerSpan32);
    SpanProc3 = Alpha >= 255 ? bind(&TBilinearDrawer::InnerCopySpan32) : bind(&TBilinearDrawer::InnerSpan32);
    return true;
  }
  // Any other pixel format is refused, and Prepare then leaves nothing to draw.
  return false;
}

void TBilinearDrawer::EdgeSpan24(const TMarker& m, TSysBitmap* Dest) {
  if (!Usable(Source, Dest, 3) || Alpha <= 0) return;
  const int32_t A = Alpha;
  WalkCell(m, Dest, StepX, StepY, [&](TFColor& d, int32_t x, int32_t y) {
    TFColor s;
    // Skipping positions outside the source is what shapes the image's outline inside a border
    // cell.
    if (!SampleBilinear24(Source, x, y, s)) return;
    if (A >= 255) {
      d = s;
    } else {
      d.B = BlendTrunc(d.B, s.B, A);
      d.G = BlendTrunc(d.G, s.G, A);
      d.R = BlendTrunc(d.R, s.R, A);
    }
  });
}

void TBilinearDrawer::InnerSpan24(const TMarker& m, TSysBitmap* Dest) {
  if (!Usable(Source, Dest, 3)) return;
  WalkCell(m, Dest, StepX, StepY, [&](TFColor& d, int32_t x, int32_t y) { d = InnerSample24(Source, x, y); });
}

void TBilinearDrawer::InnerBlendSpan24(const TMarker& m, TSysBitmap* Dest) {
  if (!Usable(Source, Dest, 3)) return;
  // Clamping to 0 makes a negative Alpha leave the pixels unchanged, in line with the early return
  // of the border routines.
  const int32_t A = std::clamp(Alpha, 0, 255);
  WalkCell(m, Dest, StepX, StepY, [&](TFColor& d, int32_t x, int32_t y) {
    const TFColor s = InnerSample24(Source, x, y);
    d.B = BlendFloor(d.B, s.B, A);
    d.G = BlendFloor(d.G, s.G, A);
    d.R = BlendFloor(d.R, s.R, A);
  });
}

void TBilinearDrawer::EdgeSpan32(const TMarker& m, TSysBitmap* Dest) {
  if (!Usable(Source, Dest, 4) || Alpha <= 0) return;
  const int32_t A = Alpha;
  WalkCell(m, Dest, StepX, StepY, [&](TFColor& d, int32_t x, int32_t y) {
    TFColorA s;
    if (!SampleBilinear32(Source, x, y, s)) return;
    const int32_t a = AlphaOf(s);
    if (A >= 255) {
      if (a == 255)
        d = FColorAToFColor(s);
      else
        BlendFloor3(d, s, a);
    } else {
      // An opaque pixel takes A directly, since (128 * 255) >> 8 would lose one step and give 127.
      // Otherwise the two opacities multiply: 128 and 128 give 64.
      BlendFloor3(d, s, a == 255 ? A : (A * a) >> 8);
    }
  });
}

void TBilinearDrawer::InnerSpan32(const TMarker& m, TSysBitmap* Dest) {
  if (!Usable(Source, Dest, 4)) return;
  const int32_t A = std::clamp(Alpha, 0, 255);
  WalkCell(m, Dest, StepX, StepY, [&](TFColor& d, int32_t x, int32_t y) {
    const TFColorA s = InnerSample32(Source, x, y);
    const int32_t a = AlphaOf(s);
    if (A >= 255) {
      if (a == 255)
        d = FColorAToFColor(s);
      else
        BlendFloor3(d, s, a);
    } else {
      BlendFloor3(d, s, a == 255 ? A : (A * a) >> 8);
    }
  });
}

// Copies colour and ignores both the sample's alpha and Alpha, so it suits only cells whose source
// pixels are all opaque.
void TBilinearDrawer::InnerCopySpan32(const TMarker& m, TSysBitmap* Dest) {
  if (!Usable(Source, Dest, 4)) return;
  WalkCell(m, Dest, StepX, StepY,
           [&](TFColor& d, int32_t x, int32_t y) { d = FColorAToFColor(InnerSample32(Source, x, y)); });
}

// ---------------------------------------------------------------------------

TSize FitSizeKeepAspect(int32_t W, int32_t H, int32_t MaxW, int32_t MaxH) {
  if (W <= 0 || H <= 0) return TSize{0, 0};
  const double kx = static_cast<double>(MaxW) / W, ky = static_cast<double>(MaxH) / H;
  auto roundTo = [](double v) {
    const double r = std::nearbyint(v);
    return r >= 2147483647.0 ? INT32_MAX : (r <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(r));
  };
  // The smaller ratio decides. 400 x 300 into 200 x 200 has ratios 0.5 and 0.667, so the width
  // becomes 200 and the height 150. A very thin image can round to 0: 1000 x 1 into 100 x 100
  // gives 100 x 0.
  if (ky > kx) return TSize{MaxW, std::min(roundTo(H * kx), MaxH)};
  return TSize{std::min(roundTo(W * ky), MaxW), MaxH};
}

TFastDIB* RenderImageToSize(TImage* Image, int32_t MaxW, int32_t MaxH, const TFColor& Background, bool NoUpscale,
                            bool Flatten) {
  if (!Image || !Image->Store) return nullptr;
  const int32_t level = GetMipLevel(Image->Params.Size, MaxW, MaxH);
  const bool alpha = Image->Params.PixelFormat && Image->Params.PixelFormat->HasAlpha;
  TPixelFormat* format = alpha ? pfA8R8G8B8() : pfR8G8B8();
  TSysBitmap* src = dynamic_cast<TSysBitmap*>(Image->Store->GetBitmap(level, format, TSysBitmap::ClassInfo()));
  // The size comes from the bitmap actually delivered, which may be a smaller level than the full
  // image.
  if (!src || src->Width < 1 || src->Height < 1) return nullptr;
  TSize size = FitSizeKeepAspect(src->Width, src->Height, MaxW, MaxH);
  // Without upscaling, a 100 x 50 source offered 400 x 200 stays at 100 x 50.
  if (NoUpscale && src->Width < size.Width && src->Height < size.Height) size = src->GetSize();
  // Catches a side that rounded to 0 as well as limits of zero or less.
  if (size.Width < 1 || size.Height < 1) return nullptr;
  TRefPtr<TFastDIB> dib = MakeRef<TFastDIB>();
  const bool keepAlpha = alpha && !Flatten;
  if (!dib->SetSize(size.Width, size.Height, keepAlpha ? 32 : 24)) return nullptr;
  TRefPtr<TDibBitmap> view = TRefPtr<TDibBitmap>::Adopt(WrapFastDIB(dib.get(), false));
  if (!view) return nullptr;
  const TRect all{0, 0, size.Width, size.Height};
  // The drawer's spans write 24-bit rows only, so a result that keeps its alpha takes the resizer
  // instead.
  if (keepAlpha) {
    ResizeWeightMap32(view.get(), src, all, TRect{0, 0, src->Width, src->Height}, FColorToFColorA(Background, 0));
  } else {
    // Transparent source pixels leave the destination as it is, so the background must be there
    // before drawing.
    if (alpha) view->FillRect(all, FColorToFColorA(Background, 255));
    TRefPtr<TBilinearDrawer> drawer = MakeRef<TBilinearDrawer>(8, 8);
    drawer->SetSource(src, false);
    // The axes are the scale factors, so the source's far edges land on the far edges of the
    // result. Reducing 400 pixels to 200 gives AxisU.X = 0.5, two source pixels per step.
    drawer->Prepare(all, TFloatPoint{0, 0},
                    TFloatPoint{static_cast<float>(size.Width) / static_cast<float>(src->Width), 0},
                    TFloatPoint{0, static_cast<float>(size.Height) / static_cast<float>(src->Height)});
    drawer->Draw(view.get());
  }
  // The view wraps the bitmap, so it is let go before the bitmap is handed to the caller, who
  // takes over the reference.
  view.reset();
  return dib.release();
}
