// Colour records and the small colour arithmetic of every raster routine: the
// three-byte colour, the four-byte colour with alpha, GDI colour values,
// averaging, mixing, compositing one colour over one pixel, colour texts of
// settings files, and the font-parameter record with its two colours.
// Plain value operations: no state, no locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"

// Blue, green, red in memory: the pixel of "R8G8B8".
struct TFColor {
  uint8_t B = 0;
  uint8_t G = 0;
  uint8_t R = 0;
  friend bool operator==(const TFColor&, const TFColor&) = default;
};
static_assert(sizeof(TFColor) == 3);

// Blue in bits 0-7, green 8-15, red 16-23, alpha 24-31 (blue, green, red,
// alpha in memory): the pixel of "A8R8G8B8", premultiplied of "A8r8g8b8".
using TFColorA = uint32_t;

// Transparent black: fall-back of colour parsing.
constexpr TFColorA ZeroColor = 0;

using TFColorLine = std::vector<TFColor>;
using TFColorALine = std::vector<TFColorA>;

// GDI colour value: red in bits 0-7, green 8-15, blue 16-23.
using TColorRef = uint32_t;

inline uint8_t BlueOf(TFColorA c) { return static_cast<uint8_t>(c); }
inline uint8_t GreenOf(TFColorA c) { return static_cast<uint8_t>(c >> 8); }
inline uint8_t RedOf(TFColorA c) { return static_cast<uint8_t>(c >> 16); }
inline uint8_t AlphaOf(TFColorA c) { return static_cast<uint8_t>(c >> 24); }

TFColor MakeFColor(uint8_t Red, uint8_t Green, uint8_t Blue);
TFColorA MakeFColorA(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t Alpha);
TFColorA FColorToFColorA(const TFColor& Color, uint8_t Alpha);
// The colour part of a TFColorA (alpha dropped).
TFColor FColorAToFColor(TFColorA Color);
TFColorA ClearAlpha(TFColorA Color);
TColorRef FColorToColorRef(const TFColor& Color);
TFColor ColorRefToFColor(TColorRef Color);
// Alpha 255 unchanged, alpha 0 the zero colour, else channel * alpha div 255.
TFColorA PremultiplyColor(TFColorA Color);
TFColor AverageFColor(const TFColor& A, const TFColor& B);
TFColorA AverageFColorA(TFColorA A, TFColorA B);
// Weight 0..256: 0 gives A, 256 gives B.
TFColor BlendFColor(const TFColor& A, const TFColor& B, int32_t Weight);
TFColorA BlendFColorA(TFColorA A, TFColorA B, int32_t Weight);
TFColor InvertFColor(const TFColor& Color);
TFColorA InvertFColorA(TFColorA Color);
bool SameFColor(const TFColor& A, const TFColor& B);
// With IgnoreTransparent two colours of alpha 0 are equal whatever their
// colour bytes.
bool SameFColorA(TFColorA A, TFColorA B, bool IgnoreTransparent);
// Composites Color over Pixel, both straight alpha.
void BlendPixelOver(TFColorA& Pixel, TFColorA Color);

// Colour text (UTF-8). Format 0: the decimal COLORREF; 1: "#RRGGBB"; 2:
// "r,g,b". With WithAlpha an alpha below 255 follows as ",a".
std::string ColorToStr(TFColorA Color, int32_t Format, bool WithAlpha);
TFColorA StrToColor(const String& Text);
TFColorA ByteStrToColor(const std::string& Bytes);
// Default when the text has none of the accepted shapes.
TFColorA ByteStrToColorDef(const std::string& Bytes, TFColorA Default);

// Font style bits.
enum : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// The colour part of a font: text colour, second colour (the background where
// the font is used over a filled area) and the single-colour flag.
struct TFontColors {
  TFColor Color;
  TFColor Color2;
  bool SingleColor = false;
};

// A font with its colours; the colour part is the TFontColors base.
struct TFontParams : TFontColors {
  String Name;
  float Size = 0;
  uint8_t Style = 0;
};

// Parts of AssignFontParams.
enum : uint32_t { fpName = 1, fpSize = 2, fpStyle = 4, fpColors = 8 };

void MakeFontColors(TFontColors& Colors, const TFColor& Color, const TFColor& Color2, bool SingleColor);
void MakeFontParams(TFontParams& Params, const String& Name, float Size, uint8_t Style, const TFColor& Color,
                    const TFColor& Color2, bool SingleColor);
// Copies the parts chosen by Mask that differ; true when anything changed.
bool AssignFontParams(TFontParams& Dest, const TFontParams& Source, uint32_t Mask);
// Name (case-sensitive), size and style equal.
bool SameFontParams(const TFontParams& A, const TFontParams& B);
bool SameFontColors(const TFontColors& A, const TFontColors& B);
bool SameFontParamsColors(const TFontParams& A, const TFontParams& B);
