// The text parameters of a text picture and its picture key: the key names
// everything that changes the picture's pixels (font, render scale,
// sub-pixel offset, style, alignment, height factor, line spacing, the
// glyph-animation flag and the lines) and leaves the colour out, so text
// pictures are made in white and tinted when drawn.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/tqImage.h"
#include "imaging/geometry/tqFloatTypes.h"
#include "imaging/tqColors.h"

enum : uint8_t { taLeft = 0, taCenter = 1, taRight = 2 };

struct TTextParams {
  String FontName = u"Arial";
  uint8_t FontStyle = 0;  // bits: 1 bold, 2 italic, 4 underline, 8 strike-out
  uint8_t Alignment = taCenter;
  int32_t LineSpacing = 0;
  TFColor Color{255, 255, 255};
  double RenderScale = 1;
  double HeightFactor = 1;
  TFloatPoint SubPixelOffset{0, 0};
};

// "Text: " and, joined by ":", the font name, the render scale, the
// sub-pixel offset X and Y, the style, the alignment, the height factor, the
// line spacing, the text-transform flag and the lines (each line after a
// ":").
String MakeTextBitmapKey(const TTextParams& params, const std::vector<String>& lines, bool textTransform);
// The fields of a text key; false (params unchanged) for a text that is no
// such key. lines, when given, receives the rest of the key after the flag.
bool ParseTextBitmapKey(const String& key, TTextParams& params, bool& textTransform, String* lines);

// One glyph of a text picture: its own small picture, its rectangle in the
// text and two layout values of the text producer.
struct TTextGlyph {
  TRefPtr<TImage> Bitmap;
  TFloatRect Rect{0, 0, 0, 0};
  float Layout1 = 0, Layout2 = 0;
};

// What a text picture carries besides its pixels (a tag of its store, set
// by the text producer): the text's rectangle in the picture, the line
// height of its layout and its glyphs.
class TTextBitmapInfo : public TRefObject {
 public:
  TFloatRect TextRect{0, 0, 0, 0};
  float LineHeight = 1;
  std::vector<TTextGlyph> Glyphs;
};

// The state of one glyph at the transformer's fraction, in text pixels.
struct TGlyphState {
  float Opacity = 1;  // a fraction: 1 is the glyph as drawn
  T3DPoint Position;
  TFloatPoint Offset{0, 0};
  T3DPoint AxisU{1, 0, 0}, AxisV{0, 1, 0};
  float Blur = 0;
};

// Animates a text glyph by glyph: the seam of the show engine's text
// transformer (made from a "TextParams" text and a time scale). Glyphs are
// added in order, the rules prepared, then each frame sets the fraction and
// reads the glyph states.
class TTextGlyphAnimator : public TRefObject {
 public:
  virtual void AddGlyph(const TTextGlyph& glyph) = 0;
  virtual void Prepare() = 0;
  // Whether the fraction lies between the rules' start and end.
  virtual bool RunsAt(double fraction) = 0;
  virtual void SetFraction(double fraction) = 0;
  virtual int32_t GlyphCount() = 0;
  virtual TGlyphState GetGlyph(int32_t index) = 0;
};
