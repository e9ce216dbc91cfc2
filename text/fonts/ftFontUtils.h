// The font services on FreeType: TFTFontUtils measures with the faces'
// hinted advances and ABC widths and renders glyph coverage into 32-bit
// images with alpha (single colour) or blended onto the background colour
// (24-bit). The routines below stand where the GDI routines of the services
// stood (a TFTFont in place of a device context with a font selected).
#pragma once

#include <cstdint>
#include <vector>

#include "text/fonts/ftFontFaces.h"
#include "text/fonts/tqTextServices.h"

// The message font of the desktop: the family fontconfig gives "sans-serif"
// at 9 points ("MS Sans Serif", 8.25 points when there is none); colour the
// button text colour (black), background the button face (240, 240, 240),
// single colour off.
TFontParams GetSystemMessageFont();
// ABC widths of one character; all zero for a nil font.
TGlyphABC GetCharABCWidths(TFTFont* Font, uint32_t CodePoint);
TFontMetrics GetDCFontMetrics(TFTFont* Font);
TFontMetrics GetFontMetricsOf(const TFontParams& Font);
// Extent of the range plus the overhangs of its first and last character.
int32_t MeasureTextExtent(TFTFont* Font, const String& Text, int32_t First, int32_t Count, int32_t& Left,
                          int32_t& Right);
TTextExtentInfo MeasureTextInfo(TFTFont* Font, const String& Text, int32_t First, int32_t Count);
TTextExtentInfo MeasureTextInfoOf(const TFontParams& Font, const String& Text, int32_t First, int32_t Count);

// An 8-bit coverage canvas.
struct TCoverageCanvas {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Pixels;
  TCoverageCanvas(int32_t W, int32_t H) : Width(W), Height(H), Pixels(size_t(W > 0 ? W : 0) * size_t(H > 0 ? H : 0)) {}
  // Sets the coverage of a rectangle (clipped) to full.
  void FillRect(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1);
};
// The most a text canvas may hold: 16384 pixels a side and 2^26 pixels in
// all (256 MB as 32-bit pixels). More than that is no text a show draws but
// the claim of a damaged font.
inline constexpr int64_t kMaxTextCanvasSide = 16384;
inline constexpr int64_t kMaxTextCanvasPixels = int64_t(1) << 26;
// Whether a W x H canvas keeps within those bounds; logs the refusal of one
// that does not (What names the text).
bool TextCanvasFits(int64_t W, int64_t H, const String& What);
// The rows the glyph's outline can ink, relative to the baseline (negative
// above it), with a pixel of room for antialiasing; false when the glyph
// cannot be loaded.
bool GlyphInkRows(TFTFont* Font, uint32_t Glyph, int32_t& Top, int32_t& Bottom);
// Renders one glyph with its origin at (X, BaselineY) (X in 26.6 units),
// keeping the larger coverage where glyphs overlap. Caller holds nothing.
void DrawGlyphCoverage(TFTFont* Font, uint32_t Glyph, int32_t X26, int32_t BaselineY, TCoverageCanvas& Canvas);
// The underline and strike-out lines of the font's style over [X0, X1).
void DrawFontLines(TFTFont* Font, int32_t X0, int32_t X1, int32_t BaselineY, TCoverageCanvas& Canvas);
// Coverage to pixels: with SingleColor a 32-bit bitmap of Color at the
// coverage as alpha (Color2's bytes at alpha 0 where there is none); else a
// 24-bit bitmap of Color blended onto Color2. Counted DIBs, moved into plain
// memory bitmaps above 200 live DIBs.
TBitmap* CoverageToBitmap(const TCoverageCanvas& Canvas, const TFontColors& Colors);

class TFTFontUtils : public TFontUtils {
 public:
  void GetDefaultFont(TFontParams& Font) override;
  TFontMetrics GetFontMetrics(const TFontParams& Font) override;
  void GetUnderlineMetrics(const TFontParams& Font, int32_t& Position, int32_t& Thickness) override;
  int32_t MeasureText(const TFontParams& Font, const String& Text, int32_t First, int32_t Count,
                      int32_t& LeftOverhang, int32_t& RightOverhang) override;
  TImage* RenderText(const TFontParams& Font, const String& Text, int32_t First, int32_t Count,
                     TPoint& Origin) override;
  TRect GetTextDrawRect(const TFontParams& Font, const String& Text, int32_t First, int32_t Count);
};

// Makes the FreeType services the FontUtils() instance (start-up).
void InstallFontUtils();
