/*
 * Draws fills, images and text in software into a 24-bit back buffer. TDevDrawSurface::Paint opens
 * the clip, marks the area invalid and runs OnPaint; the draw calls made there are shifted by
 * Origin, cut to the part of ClipRect that is invalid, and passed to the drawer. When the handler
 * is done, the invalid area is taken from the drawer and handed to Refresh, which brings it to the
 * window. Paint leaves ClipRect empty, so drawing between paints has no effect. The free functions
 * supply the placement geometry, edge coverage and blending that these steps share.
 */
#include "surfaces/tqDrawSurface.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "imaging/SysBilinearUtils.h"
#include "imaging/tqPixelFormat.h"

using tqDrawSurface::TImageDrawParams;

namespace {

// Round to nearest with ties to even (the process keeps the default
// rounding mode).
int32_t RoundEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }
int32_t FloorInt(double v) { return static_cast<int32_t>(std::floor(v)); }
int32_t CeilInt(double v) { return static_cast<int32_t>(std::ceil(v)); }

// Floor division toward minus infinity.
int32_t FloorDiv(int64_t a, int64_t b) {
  // Division truncates toward zero, so a negative inexact quotient is lowered by one: -5 / 3 gives
  // -1, corrected to -2.
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<int32_t>(q);
}

TRect Intersection(const TRect& A, const TRect& B) {
  TRect out;
  IntersectRect(out, A, B);
  return out;
}

// Puts the placement's offset back however the call ends.
struct OffsetRestore {
  TImageDrawParams& P;
  TFloatPoint Saved;
  ~OffsetRestore() { P.Offset = Saved; }
};

}  // namespace

// ---- placements ----

namespace tqDrawSurface {

void InitImageDrawParams(TImageDrawParams& P) {
  P.Offset = TFloatPoint{0, 0};
  P.AxisX = TFloatPoint{1, 0};
  P.AxisY = TFloatPoint{0, 1};
  P.Mode = idmTranslate;
  P.Tag = nullptr;
  P.Opacity = 1.0f;
  P.DeviceFlags = 0;
}

// Tag is set to nil as it is freed, so a second call does nothing.
void FreeImageDrawTag(TImageDrawParams& P) { TRefObject::Free(std::exchange(P.Tag, nullptr)); }

void OffsetImageDrawParams(TImageDrawParams& P, float DX, float DY) {
  P.Offset.X += DX;
  P.Offset.Y += DY;
}

// Chooses the simplest mode that fits, since translation needs no resampling. Axes (2, 0) and (0,
// 1) give idmScale, while (1, 0.5) and (0, 1) give idmAffine. Differences under 1e-6 count as
// rounding noise.
void SetImageDrawAxes(TImageDrawParams& P, const TFloatPoint& AxisX, const TFloatPoint& AxisY) {
  P.AxisX = AxisX;
  P.AxisY = AxisY;
  if (std::fabs(AxisX.Y) >= 1e-6f || std::fabs(AxisY.X) >= 1e-6f)
    P.Mode = idmAffine;
  else if (std::fabs(AxisX.X - 1) >= 1e-6f || std::fabs(AxisY.Y - 1) >= 1e-6f)
    P.Mode = idmScale;
  else
    P.Mode = idmTranslate;
}

void ResetImageDrawAxes(TImageDrawParams& P) {
  P.AxisX = TFloatPoint{1, 0};
  P.AxisY = TFloatPoint{0, 1};
  P.Mode = idmTranslate;
}

// The smallest whole-pixel rectangle around the placed image: left and top round down, right and
// bottom round up. An image 10 wide at x = 2.5 covers 2 to 13.
TRect GetImageDrawBounds(const TImageDrawParams& P, int32_t W, int32_t H) {
  const double x = P.Offset.X, y = P.Offset.Y;
  switch (P.Mode) {
    case idmTranslate:
      return TRect{FloorInt(x), FloorInt(y), CeilInt(x + W), CeilInt(y + H)};
    case idmScale: {
      TRect r;
      const double sx = P.AxisX.X, sy = P.AxisY.Y;
      // A negative scale extends to the left of the offset: x = 100, W = 10 and sx = -2 give 80 to
      // 100.
      if (sx > 0) {
        r.Left = FloorInt(x);
        r.Right = CeilInt(x + W * sx);
      } else {
        r.Left = FloorInt(x + W * sx);
        r.Right = CeilInt(x);
      }
      if (sy > 0) {
        r.Top = FloorInt(y);
        r.Bottom = CeilInt(y + H * sy);
      } else {
        r.Top = FloorInt(y + H * sy);
        r.Bottom = CeilInt(y);
      }
      return r;
    }
    default: {
      // Starts from the corner at the offset and widens to take in the other three corners of the
      // parallelogram.
      TRect r{FloorInt(x), FloorInt(y), CeilInt(x), CeilInt(y)};
      const double ax = W * double(P.AxisX.X), ay = W * double(P.AxisX.Y);
      const double bx = H * double(P.AxisY.X), by = H * double(P.AxisY.Y);
      const double cx[3] = {x + ax, x + bx, x + ax + bx};
      const double cy[3] = {y + ay, y + by, y + ay + by};
      for (int i = 0; i < 3; ++i) {
        r.Left = std::min(r.Left, FloorInt(cx[i]));
        r.Top = std::min(r.Top, FloorInt(cy[i]));
        r.Right = std::max(r.Right, CeilInt(cx[i]));
        r.Bottom = std::max(r.Bottom, CeilInt(cy[i]));
      }
      return r;
    }
  }
}

}  // namespace tqDrawSurface

TRect OffsetRectBy(const TRect& R, const TPoint& D) {
  return TRect{R.Left + D.X, R.Top + D.Y, R.Right + D.X, R.Bottom + D.Y};
}

bool RectInside(const TRect& Inner, const TRect& Outer) {
  return Inner.Left >= Outer.Left && Inner.Top >= Outer.Top && Inner.Right <= Outer.Right &&
         Inner.Bottom <= Outer.Bottom;
}

bool RectsMeet(const TRect& A, const TRect& B) {
  TRect out;
  return IntersectRect(out, A, B);
}

// ---- colours and blends ----

TFColorA ScaleColorAlpha(TFColorA Color, int32_t K) {
  // K is a share of 256: alpha 200 with K = 64 gives 50. A K of 256 or more leaves the colour as
  // it is, and a negative one makes it fully transparent.
  if (K >= 256) return Color;
  const uint32_t a = (uint32_t(AlphaOf(Color)) * uint32_t(std::max(K, 0))) / 256;
  return (Color & 0x00FFFFFFu) | (a << 24);
}

bool IsDarkColor(const TFColor& C) { return (int32_t(C.B) + C.G + C.R) / 3 < 128; }

// Pairs each 24-bit format with the 32-bit one whose colour bytes come in the same order, which
// lets BlendAlphaRowsOnto24 mix the bytes without reordering. Other formats have no partner, and
// DrawImage then draws nothing.
TPixelFormat* AlphaSiblingFormat(TPixelFormat* Format) {
  if (Format == pfR8G8B8()) return pfA8R8G8B8();
  if (Format == pfB8G8R8()) return pfA8B8G8R8();
  return nullptr;
}

// Checks no bounds: D and the matching area at S must already lie inside both bitmaps, as
// DrawImage ensures by clipping.
void BlendAlphaRowsOnto24(TSysBitmap* Dest, const TRect& D, TSysBitmap* Source, const TPoint& S, int32_t K) {
  for (int32_t y = 0; y < D.Height(); ++y) {
    uint8_t* d = Dest->Row8(D.Top + y) + size_t(D.Left) * 3;
    const uint8_t* s = Source->Row8(S.Y + y) + size_t(S.X) * 4;
    for (int32_t x = 0; x < D.Width(); ++x, d += 3, s += 4) {
      const int32_t a = K >= 256 ? s[3] : (int32_t(s[3]) * K) / 256;
      if (a <= 0) continue;
      if (a >= 256) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        continue;
      }
      // Signed arithmetic lets the step go either way: with a = 128, 100 moves toward 200 as 150,
      // and 200 moves toward 100 as 150.
      for (int c = 0; c < 3; ++c) d[c] = uint8_t(d[c] + (int32_t(s[c]) - d[c]) * a / 256);
    }
  }
}

// K has to lie within 0 and 256; beyond that the result would overshoot the source and wrap in the
// byte. With K = 64, 100 moves toward 200 as 125.
void BlendRowsOnto24(TSysBitmap* Dest, const TRect& D, TSysBitmap* Source, const TPoint& S, int32_t K) {
  for (int32_t y = 0; y < D.Height(); ++y) {
    uint8_t* d = Dest->Row8(D.Top + y) + size_t(D.Left) * 3;
    const uint8_t* s = Source->Row8(S.Y + y) + size_t(S.X) * 3;
    for (int32_t i = 0; i < D.Width() * 3; ++i) d[i] = uint8_t(d[i] + (int32_t(s[i]) - d[i]) * K / 256);
  }
}

// Splits a float range into whole pixels plus the coverage of the first and last one in 256ths.
// The range 1.25 to 3.5 gives First 1, End 4, CoverFirst 192 and CoverLast 128.
bool GetFloatSpan(float Lo, float Hi, TFloatSpan& Span) {
  const double lo = Lo, hi = Hi;
  // Adding a million before truncating makes negative starts round down, for values above
  // -1000000: -0.5 gives -1 rather than 0.
  Span.First = int32_t(std::trunc(lo + 1e6)) - 1000000;
  Span.End = int32_t(std::trunc(hi + 1e6)) - 1000000;
  if (hi - std::trunc(hi) > 0) ++Span.End;
  if (Span.First >= Span.End) return false;
  Span.CoverFirst = 256 - RoundEven((lo - Span.First) * 256);
  Span.CoverLast = RoundEven((hi - std::floor(hi)) * 256);
  // An end exactly on a pixel border has no fraction, which means that the last pixel is covered
  // in full.
  if (Span.CoverLast == 0) Span.CoverLast = 256;
  return true;
}

// ---- TDrawSurface ----

bool TDrawSurface::RectVisible(const TRect&) { return true; }

void TDrawSurface::TileImage(const TRect& R, TImage* Image, const TPoint& O) {
  if (!Image || R.IsEmpty()) return;
  const int32_t w = Image->Width(), h = Image->Height();
  if (w <= 0 || h <= 0) return;
  // The last grid position at or left of R.Left: with R.Left = 5, O.X = 20 and w = 8 the quotient
  // is -2 and tiling starts at 4. Tiles that stick out are cut by passing R as the clip.
  const int32_t x0 = O.X + FloorDiv(int64_t(R.Left) - O.X, w) * w;
  const int32_t y0 = O.Y + FloorDiv(int64_t(R.Top) - O.Y, h) * h;
  // 64-bit counters cannot overflow when R ends close to the largest 32-bit coordinate.
  for (int64_t y = y0; y < R.Bottom; y += h)
    for (int64_t x = x0; x < R.Right; x += w) DrawImage(Image, R, int32_t(x), int32_t(y));
}

// Paints a rectangle with soft edges as separate fills: partly covered border rows and columns
// with reduced alpha, the inside with the full colour. No two fills overlap, since a translucent
// colour would be applied twice there.
void TDrawSurface::FillFloatRect(const TFloatRect& F, TFColorA C) {
  TFloatSpan rows, cols;
  if (!GetFloatSpan(F.Top, F.Bottom, rows) || !GetFloatSpan(F.Left, F.Right, cols)) return;

  // The colours of the left edge, the inner columns and the right edge.
  TFColorA left = C, inner = C, right = C, single = C;
  const bool oneColumn = cols.End - cols.First == 1;
  if (oneColumn) {
    // Both edges fall into one column, so the parts missing on either side are subtracted: 1.25 to
    // 1.75 has covers 192 and 192, which leaves 128, half a pixel. An empty width such as 1.5 to
    // 1.5 gives 0 and nothing is drawn.
    const int32_t k = cols.CoverLast - (256 - cols.CoverFirst);
    if (k < 1) return;
    single = ScaleColorAlpha(C, k);
  } else {
    left = ScaleColorAlpha(C, cols.CoverFirst);
    right = ScaleColorAlpha(C, cols.CoverLast);
  }

  // Row coverage multiplies the column coverage already in the colours: an opaque corner covered
  // half each way goes from alpha 255 to 127 to 63.
  auto fillRows = [&](int32_t top, int32_t bottom, int32_t k) {
    if (k < 1 || top >= bottom) return;
    if (oneColumn) {
      FillRect(TRect{cols.First, top, cols.End, bottom}, ScaleColorAlpha(single, k));
      return;
    }
    int32_t x = cols.First;
    // An edge column covered in full gets no fill of its own; the inner fill takes it in.
    if (cols.CoverFirst < 256) {
      FillRect(TRect{x, top, x + 1, bottom}, ScaleColorAlpha(left, k));
      ++x;
    }
    if (cols.CoverLast < 256) {
      if (x < cols.End - 1) FillRect(TRect{x, top, cols.End - 1, bottom}, ScaleColorAlpha(inner, k));
      FillRect(TRect{cols.End - 1, top, cols.End, bottom}, ScaleColorAlpha(right, k));
    } else if (x < cols.End) {
      FillRect(TRect{x, top, cols.End, bottom}, ScaleColorAlpha(inner, k));
    }
  };

  if (rows.End - rows.First == 1) {
    // The same subtraction as for a single column, here for top and bottom edges in one row.
    fillRows(rows.First, rows.End, rows.CoverLast + rows.CoverFirst - 256);
    return;
  }
  int32_t y = rows.First;
  if (rows.CoverFirst < 256) {
    fillRows(y, y + 1, rows.CoverFirst);
    ++y;
  }
  if (rows.CoverLast < 256) {
    fillRows(y, rows.End - 1, 256);
    fillRows(rows.End - 1, rows.End, rows.CoverLast);
  } else {
    fillRows(y, rows.End, 256);
  }
}

// ---- TDevDrawer ----

void TDevDrawer::BeginDraw(TNativeTarget NewTarget, const TRect& Rect) {
  Target = NewTarget;
  Origin = TPoint{Rect.Left, Rect.Top};
  Width = Rect.Width();
  Height = Rect.Height();
}

void TDevDrawer::InvalidateRect(const TRect& R) {
  if (InvalidRect.IsEmpty()) {
    InvalidRect = R.IsEmpty() ? InvertedEmptyRect : R;
    return;
  }
  if (R.IsEmpty()) return;
  // Keeps one bounding box, not a list: adding (50, 50, 60, 60) to (0, 0, 10, 10) gives (0, 0, 60,
  // 60), so the space between becomes drawable too.
  InvalidRect = TRect{std::min(InvalidRect.Left, R.Left), std::min(InvalidRect.Top, R.Top),
                      std::max(InvalidRect.Right, R.Right), std::max(InvalidRect.Bottom, R.Bottom)};
}

TRect TDevDrawer::TakeInvalidRect() { return std::exchange(InvalidRect, ZeroRect); }

void TSysImageTag::Cleanup() {
  TRefObject::Free(std::exchange(Bitmap, nullptr));
  // Source is not a reference; it only serves to recognise the image the scaled bitmap was made
  // from.
  Source = nullptr;
  TRefObject::Cleanup();
}

// ---- TSysDevDrawer ----

void TSysDevDrawer::Cleanup() {
  TRefObject::Free(std::exchange(BackBuffer, nullptr));
  TDevDrawer::Cleanup();
}

void TSysDevDrawer::BeginDraw(TNativeTarget NewTarget, const TRect& Rect) {
  // With the same place and size the back buffer and its contents stay, and only the target
  // changes. Any other geometry drops the contents, so the caller has to paint everything again.
  if (Origin == TPoint{Rect.Left, Rect.Top} && Width == Rect.Width() && Height == Rect.Height() && BackBuffer) {
    Target = NewTarget;
    return;
  }
  TRefObject::Free(std::exchange(BackBuffer, nullptr));
  TDevDrawer::BeginDraw(NewTarget, Rect);
  // An empty area gets no back buffer; FillRect and DrawImage then return at once.
  if (Width > 0 && Height > 0) BackBuffer = CreateBackBuffer(Width, Height);
}

void TSysDevDrawer::FillRect(const TRect& R, TFColorA C) {
  if (!BackBuffer) return;
  const uint32_t a = AlphaOf(C);
  // Opaque fills work in whatever format the bitmap has. The blend further down steps through
  // three bytes per pixel and so accepts pfR8G8B8 only.
  if (a == 255) {
    BackBuffer->FillRect(R, C);
    return;
  }
  if (a == 0 || BackBuffer->PixelFormat != pfR8G8B8()) return;
  TRect r;
  if (!IntersectRect(r, R, RectOfSize(BackBuffer->GetSize()))) return;
  // Listed in the order of the bytes in memory: blue, green, red.
  const int32_t c[3] = {BlueOf(C), GreenOf(C), RedOf(C)};
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    uint8_t* p = BackBuffer->Row8(y) + size_t(r.Left) * 3;
    for (int32_t x = r.Left; x < r.Right; ++x, p += 3)
      for (int k = 0; k < 3; ++k) p[k] = uint8_t(p[k] + (c[k] - p[k]) * int32_t(a) / 256);
  }
}

// Works in drawer coordinates: finds the target rectangle, clips it, obtains the pixels in a
// format that fits the back buffer (resampled unless the placement is a plain translation), and
// blends them with the opacity.
void TSysDevDrawer::DrawImage(TImage* Image, const TRect& Clip, TImageDrawParams& P) {
  if (!Image || !Image->Store || !BackBuffer) return;
  int32_t x0 = RoundEven(P.Offset.X), y0 = RoundEven(P.Offset.Y);
  int32_t w = Image->Width(), h = Image->Height();
  if (P.Mode != idmTranslate) {
    // The cross terms are not used: affine placements draw as axis-aligned
    // scalings, and negative scales are not mirrored.
    w = RoundEven(double(w) * P.AxisX.X);
    h = RoundEven(double(h) * P.AxisY.Y);
    if (w == 0 || h == 0) return;
    // A negative size becomes a positive one further left: x0 = 100 with w = -20 turns into x0 =
    // 80 with w = 20.
    if (w < 0) {
      x0 += w;
      w = -w;
    }
    if (h < 0) {
      y0 += h;
      h = -h;
    }
  }
  if (w <= 0 || h <= 0) return;
  TRect d;
  if (!IntersectRect(d, TRect{x0, y0, x0 + w, y0 + h}, Clip) || !IntersectRect(d, d, InvalidRect) ||
      !IntersectRect(d, d, RectOfSize(BackBuffer->GetSize())))
    return;
  // The part cut off at the left and top is skipped in the source as well: an image at x0 = -5
  // clipped to 0 starts at its column 5.
  const TPoint src{d.Left - x0, d.Top - y0};

  TPixelFormat* format = BackBuffer->PixelFormat;
  if (Image->Params.PixelFormat && Image->Params.PixelFormat->HasAlpha) {
    // An image with alpha is requested in the 32-bit partner of the back buffer's format; one
    // without is requested in the back buffer's own format, so its rows can be copied directly.
    format = AlphaSiblingFormat(BackBuffer->PixelFormat);
    if (!format) return;
  }

  TSysBitmap* source = nullptr;
  TBitmap* level0 = Image->Store->GetBitmap(0, format, TSysBitmap::ClassInfo());
  if (P.Mode == idmTranslate) {
    source = dynamic_cast<TSysBitmap*>(level0);
  } else {
    auto* tag = dynamic_cast<TSysImageTag*>(P.Tag);
    // A tag of another type cannot hold this drawer's scaled copy, so it is freed and replaced.
    if (!tag) {
      FreeImageDrawTag(P);
      tag = new TSysImageTag;
      P.Tag = tag;
    }
    // The scaled copy is reused while image and size stay the same, which saves resampling on each
    // repaint. The image is compared by address.
    if (tag->Source != Image || !tag->Bitmap || tag->Bitmap->Width != w || tag->Bitmap->Height != h) {
      TRefObject::Free(std::exchange(tag->Bitmap, nullptr));
      tag->Source = Image;
      // Bitmap is nil by now, so a failed request leaves no stale copy and the next call tries
      // again.
      if (!level0) return;
      TSysBitmap* scaled = NewSysDirectWrapper(w, h, format);
      tag->Bitmap = scaled;
      ResizeBitmapBilinear(scaled, level0);
    }
    source = tag->Bitmap;
  }
  if (!source || source->PixelFormat != format) return;
  // The source may be smaller than the placement says (a store that answers
  // another size): keep to what it has.
  d.Right = std::min(d.Right, d.Left + source->Width - src.X);
  d.Bottom = std::min(d.Bottom, d.Top + source->Height - src.Y);
  if (d.IsEmpty()) return;

  // Opacity 1 becomes 256 and 0.5 becomes 128; at 0 or less none of the branches below changes a
  // pixel.
  const int32_t k = RoundEven(double(P.Opacity) * 256);
  if (format->HasAlpha)
    BlendAlphaRowsOnto24(BackBuffer, d, source, src, k);
  else if (k >= 256)
    BackBuffer->CopyRect(d, source, src, pmNoPremultiply);
  else if (k > 0)
    BlendRowsOnto24(BackBuffer, d, source, src, k);
}

// ---- TDevDrawSurface ----

TDevDrawSurface::TDevDrawSurface(TDevDrawer* ADrawer) {
  if (TFontUtils* utils = FontUtils()) {
    utils->GetDefaultFont(FontParams);
    FontParams.SingleColor = true;
    // The forms' background, white until the colours are set.
    uint32_t rgb = 0;
    if (!GetFormBackgroundColor(rgb)) rgb = 0xFFFFFF;
    const TFColor background{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)};
    // Both dark or both light would make text hard to read on the form's background, so the font's
    // two colours change places.
    if (IsDarkColor(background) == IsDarkColor(FontParams.Color))
      std::swap(FontParams.Color, FontParams.Color2);
  }
  // Takes over the caller's reference without adding one, and Cleanup releases it. Whoever shares
  // a drawer has to add a reference before passing it in.
  Drawer = ADrawer;
  InitImageDrawParams(DrawParams);
}

void TDevDrawSurface::Cleanup() {
  OnPaint = nullptr;
  FreeImageDrawTag(DrawParams);
  TRefObject::Free(std::exchange(Drawer, nullptr));
  TDrawSurfaceEx::Cleanup();
}

TRect TDevDrawSurface::GetVisibleRect() const {
  if (!Drawer) return ZeroRect;
  return Intersection(ClipRect, Drawer->InvalidRect);
}

// R is relative to Origin, while Out is in drawer coordinates and must not be shifted again.
bool TDevDrawSurface::ClipToVisible(const TRect& R, TRect& Out) const {
  if (!IntersectRect(Out, OffsetRectBy(R, Origin), GetVisibleRect())) {
    Out = InvertedEmptyRect;
    return false;
  }
  return true;
}

bool TDevDrawSurface::RectVisible(const TRect& R) { return RectsMeet(OffsetRectBy(R, Origin), GetVisibleRect()); }

void TDevDrawSurface::FillRect(const TRect& R, TFColorA Color) {
  TRect r;
  if (Drawer && ClipToVisible(R, r)) Drawer->FillRect(r, Color);
}

void TDevDrawSurface::DrawImageEx(TImage* Image, const TRect& Clip, TImageDrawParams& P) {
  if (!Image || !Drawer) return;
  const TRect bounds = GetImageDrawBounds(P, Image->Width(), Image->Height());
  TRect limit;
  // A clip that contains the whole image cannot cut anything, so the visible area alone is the
  // limit.
  if (RectInside(bounds, Clip))
    limit = GetVisibleRect();
  else
    ClipToVisible(Clip, limit);
  if (limit.IsEmpty()) return;
  // The drawer expects device coordinates, so the offset is shifted for this call and put back
  // even after an exception. The Tag is not restored: a scaled copy cached there is meant to last.
  OffsetRestore restore{P, P.Offset};
  OffsetImageDrawParams(P, float(Origin.X), float(Origin.Y));
  TRect device;
  if (IntersectRect(device, OffsetRectBy(bounds, Origin), limit)) Drawer->DrawImage(Image, device, P);
}

void TDevDrawSurface::DrawImage(TImage* Image, const TRect& Clip, int32_t X, int32_t Y) {
  if (!Image) return;
  // Uses the surface's own placement, so its current axes and opacity apply to plain image calls
  // too, and its tag serves as their cache.
  DrawParams.Offset = TFloatPoint{float(X), float(Y)};
  DrawImageEx(Image, Clip, DrawParams);
}

void TDevDrawSurface::DrawText(TTextElement* Element, const TPoint& Pos, const TRect& Clip) {
  auto* element = dynamic_cast<TImageTextElement*>(Element);
  if (!element || !Drawer) return;
  TRect visible = GetVisibleRect();
  if (visible.IsEmpty()) return;
  TPoint offset;
  TImage* image = element->GetImage(offset);
  if (!image) return;
  const TRect local{Pos.X + offset.X, Pos.Y + offset.Y, Pos.X + offset.X + image->Width(),
                    Pos.Y + offset.Y + image->Height()};
  // Text that lies wholly inside Clip keeps the visible area as its limit; otherwise ClipToVisible
  // narrows it, and the text is dropped when nothing remains.
  if (!RectInside(local, Clip) && !ClipToVisible(Clip, visible)) return;
  TImageDrawParams params = DrawParams;
  params.Tag = nullptr;  // the surface's own cache stays with the surface
  params.Offset = TFloatPoint{float(Origin.X + Pos.X + offset.X), float(Origin.Y + Pos.Y + offset.Y)};
  if (RectsMeet(OffsetRectBy(local, Origin), visible)) Drawer->DrawImage(image, visible, params);
  // Frees the tag that the drawer may have made for a scaled draw, since the copied placement ends
  // here.
  FreeImageDrawTag(params);
}

void TDevDrawSurface::Refresh(const TRect& R) {
  if (R.IsEmpty() || !Drawer) return;
  TRefPtr<TRefreshParams> params = MakeRef<TRefreshParams>();
  params->Target = Drawer->Target;
  params->Rect = R;
  Drawer->Present(params.get());
}

void TDevDrawSurface::BeginDraw(TNativeTarget Target, const TRect& Rect) {
  if (Drawer) Drawer->BeginDraw(Target, Rect);
}

void TDevDrawSurface::GetFontMetrics(const TFontParams& Font, TFontMetrics& Metrics) {
  Metrics = QueryFontMetrics(Font);
}

TTextElement* TDevDrawSurface::CreateTextElement(const String& Text, int32_t Start, int32_t Count,
                                                 const TFontParams& Font, int32_t Flags) {
  return ::CreateTextElement(Text, Start, Count, Font, Flags);
}

void TDevDrawSurface::Paint(const TRect& R) {
  if (!Drawer) return;
  Origin = TPoint{0, 0};
  ClipRect = TRect{0, 0, Drawer->Width, Drawer->Height};
  Drawer->BeginPaint(R);
  if (!R.IsEmpty()) {
    TRect r;
    // Joined with whatever was invalid already, so the area painted and refreshed can be larger
    // than R.
    if (IntersectRect(r, R, TRect{0, 0, Drawer->Width, Drawer->Height})) Drawer->InvalidateRect(r);
  }
  TRect taken;
  try {
    if (OnPaint) {
      // Runs a copy, because the handler may detach this surface, which clears OnPaint and would
      // destroy the function while it is running.
      auto paint = OnPaint;
      paint(this);
    }
  } catch (...) {
    // A failed paint discards its invalid area and closes the clip, so the next paint starts
    // clean, and the unfinished picture is not refreshed.
    Drawer->TakeInvalidRect();
    ClipRect = ZeroRect;
    throw;
  }
  taken = Drawer->TakeInvalidRect();
  // Closed before Refresh, which may bring in a nested paint message while this call is still on
  // the stack.
  ClipRect = ZeroRect;
  Refresh(taken);
}
