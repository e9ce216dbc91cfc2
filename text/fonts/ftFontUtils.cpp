/*
 * Measures text ranges and draws them as coverage, one byte per pixel, which is then coloured into
 * a bitmap. RenderText takes the whole path: it gets a rectangle from the measuring functions,
 * makes a canvas of that size, draws glyph after glyph at a moving pen, adds the underline or
 * strike-out bars and converts the canvas. Measuring and drawing take the advances from the same
 * cached glyph metrics, so the pen stays in step with the measured text. Text positions start at
 * 1, and overlapping glyphs keep the larger coverage.
 */
#include "text/fonts/ftFontUtils.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <ft2build.h>
#include FT_OUTLINE_H

#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"

TFontParams GetSystemMessageFont() {
  TFontParams font;
  const String family = ResolvedFamily(u"sans-serif");
  if (!family.empty())
    MakeFontParams(font, family, 9, 0, MakeFColor(0, 0, 0), MakeFColor(240, 240, 240), false);
  else
    MakeFontParams(font, u"MS Sans Serif", 8.25f, 0, MakeFColor(0, 0, 0), MakeFColor(240, 240, 240), false);
  return font;
}

TGlyphABC GetCharABCWidths(TFTFont* font, uint32_t codePoint) {
  if (!font) return TGlyphABC{};
  return font->GlyphMetrics(font->GlyphIndex(codePoint));
}

TFontMetrics GetDCFontMetrics(TFTFont* font) {
  if (!font) return TFontMetrics{};
  return TFontMetrics{font->Ascent, font->Descent, font->Height};
}

TFontMetrics GetFontMetricsOf(const TFontParams& font) {
  TRefPtr<TFTFont> f = CreateFontFromParams(font);
  return GetDCFontMetrics(f.get());
}

int32_t MeasureTextExtent(TFTFont* font, const String& text, int32_t first, int32_t count, int32_t& left,
                          int32_t& right) {
  left = right = 0;
  // Cuts the count at the end of the text: with 5 characters, first 4 and count 10, n is 2.
  const int32_t n = std::min(count, TextLength(text) - first + 1);
  if (!font || first < 1 || n < 1) return 0;
  TGlyphABC a, c;
  const int32_t e = font->TextExtent(text, first, n, &a, &c);
  // Only negative side bearings count as overhang, so left and right are zero or below.
  // Subtracting them widens the result: advances of 40 with A -1 and C -2 give 43.
  if (a.A < 0) left = a.A;
  if (c.C < 0) right = c.C;
  return e - left - right;
}

TTextExtentInfo MeasureTextInfo(TFTFont* font, const String& text, int32_t first, int32_t count) {
  TTextExtentInfo info;
  info.Width = MeasureTextExtent(font, text, first, count, info.LeftOverhang, info.RightOverhang);
  info.InnerWidth = info.Width - info.LeftOverhang - info.RightOverhang;
  const TFontMetrics m = GetDCFontMetrics(font);
  info.Height = m.Height;
  info.Ascent = m.Ascent;
  info.Descent = m.Descent;
  return info;
}

TTextExtentInfo MeasureTextInfoOf(const TFontParams& font, const String& text, int32_t first, int32_t count) {
  TRefPtr<TFTFont> f = CreateFontFromParams(font);
  return MeasureTextInfo(f.get(), text, first, count);
}

// ---- coverage ----

void TCoverageCanvas::FillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, Width);
  y1 = std::min(y1, Height);
  // A rectangle beside the canvas ends up with x1 below x0 after the clipping; the test keeps
  // memset from taking that negative length as a huge one.
  for (int32_t y = y0; y < y1; ++y)
    if (x1 > x0) std::memset(&Pixels[size_t(y) * size_t(Width) + size_t(x0)], 255, size_t(x1 - x0));
}

bool TextCanvasFits(int64_t w, int64_t h, const String& what) {
  if (w <= kMaxTextCanvasSide && h <= kMaxTextCanvasSide && w * h <= kMaxTextCanvasPixels) return true;
  DebugOutput(u"text: \"" + what.substr(0, 40) + u"\" would need a canvas of " + Utf8ToUnicode(std::to_string(w)) +
              u" x " + Utf8ToUnicode(std::to_string(h)) + u" pixels (the font's metrics); not drawn");
  return false;
}

bool GlyphInkRows(TFTFont* font, uint32_t glyph, int32_t& top, int32_t& bottom) {
  if (!font) return false;
  return font->WithFace([&](FT_Face face, hb_font_t*) {
    if (font->LoadGlyphLocked(glyph) != 0) return false;
    const FT_Glyph_Metrics& m = face->glyph->metrics;
    // Rows count down from the baseline, with one spare row at each end. A bearing of 640 and a
    // height of 700 give top -(703 >> 6) - 1 = -11 and bottom (123 >> 6) + 1 = 2.
    top = -int32_t((m.horiBearingY + 63) >> 6) - 1;
    bottom = int32_t((m.height - m.horiBearingY + 63) >> 6) + 1;
    return true;
  });
}

namespace {

// Glyph pictures up to this many pixels beyond the canvas's own are rendered
// whole, as FreeType renders them; a larger one (a malformed outline can
// claim any box) is rendered clipped to the canvas.
constexpr int64_t kWholeGlyphSlackPixels = int64_t(1) << 16;

struct TSpanTarget {
  TCoverageCanvas* Canvas;
  int32_t X0, BaselineY;
};

// Spans of the clipped rendering: y counts upward from the baseline.
void PutSpans(int y, int count, const FT_Span* spans, void* user) {
  auto* t = static_cast<TSpanTarget*>(user);
  // y = 0 is the row just above the baseline: with the baseline at 15 it is canvas row 14.
  const int32_t row = t->BaselineY - 1 - y;
  if (row < 0 || row >= t->Canvas->Height) return;
  uint8_t* dst = &t->Canvas->Pixels[size_t(row) * size_t(t->Canvas->Width)];
  for (int i = 0; i < count; ++i)
    for (int32_t x = t->X0 + spans[i].x, end = x + spans[i].len; x < end; ++x)
      if (x >= 0 && x < t->Canvas->Width) dst[x] = std::max(dst[x], spans[i].coverage);
}

// Renders the outline straight into the canvas, clipped to it, so that its
// cost follows the canvas and not the outline's box.
void RenderClipped(FT_Library library, FT_Outline& outline, int32_t x0, int32_t baselineY, TCoverageCanvas& canvas) {
  TSpanTarget target{&canvas, x0, baselineY};
  FT_Raster_Params params{};
  params.source = &outline;
  // DIRECT hands the spans to PutSpans instead of filling a bitmap, and the clip box takes effect
  // only in that mode.
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = PutSpans;
  params.user = &target;
  // The canvas in the outline's coordinates. A canvas of 100 x 20 with x0 5 and the baseline at 15
  // gives x from -5 to 95 and y from -5 to 15.
  params.clip_box = FT_BBox{-x0, baselineY - canvas.Height, canvas.Width - x0, baselineY};
  FT_Outline_Render(library, &outline, &params);
}

}  // namespace

void DrawGlyphCoverage(TFTFont* font, uint32_t glyph, int32_t x26, int32_t baselineY, TCoverageCanvas& canvas) {
  if (!font || canvas.Width <= 0 || canvas.Height <= 0) return;
  font->WithFace([&](FT_Face face, hb_font_t*) {
    if (font->LoadGlyphLocked(glyph) != 0) return 0;
    FT_GlyphSlot slot = face->glyph;
    // The fractional pen position moves the outline before rendering.
    const FT_Pos frac = x26 & 63;
    // x26 is the pen in 1/64 pixel: 100 is pixel 1 and a remainder of 36. A negative pen works
    // alike, -10 being pixel -1 and a remainder of 54.
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE && frac) FT_Outline_Translate(&slot->outline, frac, 0);
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_BBox box;
      FT_Outline_Get_CBox(&slot->outline, &box);
      const int64_t w = (int64_t(box.xMax) - box.xMin) / 64 + 2, h = (int64_t(box.yMax) - box.yMin) / 64 + 2;
      // For a canvas of 100 x 20 the limit is 2000 + 65536 = 67536 pixels. Above it
      // FT_Render_Glyph is avoided, since it would allocate the glyph's whole box.
      if (w * h > int64_t(canvas.Width) * canvas.Height + kWholeGlyphSlackPixels) {
        RenderClipped(slot->library, slot->outline, x26 >> 6, baselineY, canvas);
        return 0;
      }
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return 0;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return 0;
    const int32_t ox = (x26 >> 6) + slot->bitmap_left;
    // bitmap_top is the height of the picture's first row above the baseline.
    const int32_t oy = baselineY - slot->bitmap_top;
    for (int32_t r = 0; r < int32_t(bm.rows); ++r) {
      const int32_t y = oy + r;
      if (y < 0 || y >= canvas.Height) continue;
      const uint8_t* src = bm.buffer + ptrdiff_t(r) * bm.pitch;
      uint8_t* dst = &canvas.Pixels[size_t(y) * size_t(canvas.Width)];
      for (int32_t c = 0; c < int32_t(bm.width); ++c) {
        const int32_t x = ox + c;
        if (x < 0 || x >= canvas.Width) continue;
        dst[x] = std::max(dst[x], src[c]);
      }
    }
    return 0;
  });
}

void DrawFontLines(TFTFont* font, int32_t x0, int32_t x1, int32_t baselineY, TCoverageCanvas& canvas) {
  if (!font) return;
  if (font->Style & fsUnderline) {
    // The position is negative below the baseline: -2 with the baseline at 15 puts the bar's top
    // at row 17.
    const int32_t top = baselineY - font->UnderlinePosition;
    canvas.FillRect(x0, top, x1, top + font->UnderlineThickness);
  }
  if (font->Style & fsStrikeOut) {
    const int32_t top = baselineY - font->StrikeoutPosition;
    canvas.FillRect(x0, top, x1, top + font->StrikeoutSize);
  }
}

TBitmap* CoverageToBitmap(const TCoverageCanvas& canvas, const TFontColors& colors) {
  const bool single = colors.SingleColor;
  // A single-colour font gets 32 bits with the coverage as alpha, to be blended later; otherwise
  // the text is mixed with the background Color2 here, and 24 bits are enough.
  TRefPtr<TDibBitmap> dib = TRefPtr<TDibBitmap>::Adopt(NewCountedDibBitmap(canvas.Width, canvas.Height, single ? 32 : 24));
  if (!dib) return nullptr;
  const TFColor k = colors.Color2, t = colors.Color;
  for (int32_t y = 0; y < canvas.Height; ++y) {
    const uint8_t* cov = &canvas.Pixels[size_t(y) * size_t(canvas.Width)];
    if (single) {
      uint32_t* row = dib->Row32(y);
      for (int32_t x = 0; x < canvas.Width; ++x) {
        const uint32_t c = cov[x];
        row[x] = c == 0 ? FColorToFColorA(k, 0) : FColorToFColorA(t, uint8_t(c));
      }
    } else {
      TFColor* row = dib->Row24(y);
      for (int32_t x = 0; x < canvas.Width; ++x) {
        const int32_t c = cov[x];
        // A weighted mean, rounded: a 240, b 0 and coverage 128 give (30480 + 127) / 255 = 120.
        // Coverage 0 returns a and 255 returns b exactly.
        auto mix = [c](uint8_t a, uint8_t b) { return uint8_t((a * (255 - c) + b * c + 127) / 255); };
        row[x] = TFColor{mix(k.B, t.B), mix(k.G, t.G), mix(k.R, t.R)};
      }
    }
  }
  // Above 200 counted instances the picture is copied to a TSysDirectWrapper and this function's
  // reference to the DIB is dropped on return. Either way the caller owns the result.
  if (CountDibInstances.load() > 200) {
    TSysDirectWrapper* copy = NewSysDirectWrapper(canvas.Width, canvas.Height, dib->PixelFormat);
    copy->CopyFrom(dib.get());
    return copy;
  }
  return dib.release();
}

// ---- TFTFontUtils ----

void TFTFontUtils::GetDefaultFont(TFontParams& font) {
  font = GetSystemMessageFont();
  font.SingleColor = true;
}

TFontMetrics TFTFontUtils::GetFontMetrics(const TFontParams& font) { return GetFontMetricsOf(font); }

void TFTFontUtils::GetUnderlineMetrics(const TFontParams& font, int32_t& position, int32_t& thickness) {
  TRefPtr<TFTFont> f = CreateFontFromParams(font);
  position = f ? f->UnderlinePosition : 0;
  thickness = f ? f->UnderlineThickness : 0;
}

int32_t TFTFontUtils::MeasureText(const TFontParams& font, const String& text, int32_t first, int32_t count,
                                  int32_t& left, int32_t& right) {
  TRefPtr<TFTFont> f = CreateFontFromParams(font);
  return MeasureTextExtent(f.get(), text, first, count, left, right);
}

TRect TFTFontUtils::GetTextDrawRect(const TFontParams& font, const String& text, int32_t first, int32_t count) {
  const TTextExtentInfo info = MeasureTextInfoOf(font, text, first, count);
  TRect r;
  r.Top = 0;
  r.Bottom = info.Height;
  r.Left = info.LeftOverhang;
  if (font.SingleColor && !(font.Style & (fsUnderline | fsStrikeOut)))
    r.Right = info.InnerWidth;
  else
    r.Right = std::max(info.LeftOverhang + info.InnerWidth, info.LeftOverhang + info.InnerWidth + info.RightOverhang);
  r.Right += 1;
  if (font.Style & fsUnderline) {
    int32_t position = 0, thickness = 0;
    GetUnderlineMetrics(font, position, thickness);
    // Makes room for the bar's lower edge: ascent 15, position -4 and thickness 2 end at 21,
    // beyond a height of 19.
    r.Bottom = std::max(r.Bottom, r.Top + info.Ascent - position + thickness);
  }
  return r;
}

TImage* TFTFontUtils::RenderText(const TFontParams& font, const String& text, int32_t first, int32_t count,
                                 TPoint& origin) {
  origin = TPoint{};
  // The count is not reduced with it: first -3 and count 5 draw characters 1 to 5.
  first = std::max(first, 1);
  const int32_t n = std::min(count, TextLength(text) - first + 1);
  if (n <= 0) return nullptr;
  TRefPtr<TFTFont> f = CreateFontFromParams(font);
  if (!f) return nullptr;
  const TRect rect = GetTextDrawRect(font, text, first, n);
  if (rect.Width() <= 0 || rect.Height() <= 0) return nullptr;
  // Asked before the canvas is made, since a font's metrics can call for any size.
  if (!TextCanvasFits(rect.Width(), rect.Height(), text.substr(size_t(first - 1), size_t(n)))) return nullptr;
  TCoverageCanvas canvas(rect.Width(), rect.Height());
  const int32_t baseline = -rect.Top + f->Ascent;
  // The left edge is zero or negative: an overhang of 2 pixels starts the pen at column 2, so that
  // the ink fits from column 0.
  int32_t pen = -rect.Left;
  int32_t i = first - 1;
  const int32_t end = i + n;
  while (i < end) {
    const uint32_t c = NextCodePoint(text, i, end);
    const uint32_t g = f->GlyphIndex(c);
    DrawGlyphCoverage(f.get(), g, pen * 64, baseline, canvas);
    pen += f->GlyphMetrics(g).Advance;
  }
  DrawFontLines(f.get(), -rect.Left, pen, baseline, canvas);
  TBitmap* bitmap = CoverageToBitmap(canvas, font);
  if (!bitmap) return nullptr;
  // Places the image relative to the start of the text; X is negative when the first glyph
  // overhangs.
  origin = TPoint{rect.Left, rect.Top};
  // The hook may be unset; the bitmap is then freed here and nil returned.
  return CreateImageFromBitmap ? CreateImageFromBitmap(bitmap, true, String()) : (TRefObject::Free(bitmap), nullptr);
}

void InstallFontUtils() {
  // Font utilities installed earlier stay in place, so a second call changes nothing.
  if (!FontUtils()) SetFontUtils(new TFTFontUtils);
}
