// Text elements that give access to their shaped glyphs, for the vector text
// and the vectorizer.
#pragma once

#include <cstdint>

#include "text/fonts/tqTextElement.h"

struct TGlyphID {
  String Font;  // face name, ":", the style words
  uint16_t Glyph = 0;
  float Size = 0;  // points
};

struct TGlyphInfo {
  TGlyphID ID;
  int32_t A = 0;
  int32_t B = 0;
  int32_t C = 0;
  int32_t Width = 0;  // A + B + C, the advance
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;  // Ascent + Descent
  int32_t X = 0;       // pen position from the text origin
};

class TTextElementEx : public TTextElement {
 public:
  using TTextElement::TTextElement;
  virtual int32_t GetGlyphCount() = 0;
  virtual void GetGlyphInfo(int32_t GlyphIndex, TGlyphInfo& Info) = 0;
};
