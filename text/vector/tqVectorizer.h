// The vectorizer: the source of glyph outlines and vertical font metrics for
// the vector text. TVectorizer is the contract; the FreeType implementation
// (ftVectorizer) is what the factory hands out once installed. Glyphs are
// named by TGlyphID, whose Font is a font description: the face name, ":",
// then a comma-separated list of style words ("Arial:Bold,Italic").
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "imaging/tqColors.h"
#include "text/fonts/tqTextElementEx.h"
#include "text/vector/tqPaths.h"

struct TVectorFontMetrics {
  int32_t Ascent = 0;   // pixels above the baseline
  int32_t Descent = 0;  // pixels below the baseline
  float UnderlinePos = 0;  // relative to the baseline, negative below it
  float UnderlineSize = 0;
  float StrikeoutPos = 0;  // above the baseline
  float StrikeoutSize = 0;
};

class TVectorizer : public TRefObject {
 public:
  // A new laid-out element of the range First, Count (1-based) of Text in
  // Font, restricted to faces with outlines; the caller owns it. A size of 0
  // or less becomes 8 points.
  virtual TTextElementEx* CreateTextElement(const TFontParams& Font, const String& Text, int32_t First,
                                            int32_t Count) = 0;
  // The outline of the glyph index of ID in pixels, y downward, origin at
  // the glyph origin on the baseline; empty when the glyph has none.
  virtual bool GetGlyphPath(const TGlyphID& ID, TPath& Path) = 0;
  virtual void GetFontMetrics(TVectorFontMetrics& Metrics, const TFontParams& Font) = 0;
  // True when the font that Font resolves to is drawn from outlines.
  virtual bool IsOutlineFont(const TFontParams& Font) = 0;
};

// The vectorizer factory: returns a new vectorizer with one reference, or
// nil while no implementation is installed.
using TVectorizerFactoryFunc = TVectorizer* (*)();
TVectorizerFactoryFunc GetVectorizerFactory();
// Installs a factory and returns the one it replaced (nil puts back the
// default, which makes none).
TVectorizerFactoryFunc SetVectorizerFactory(TVectorizerFactoryFunc Factory);

// Vectorizer := a new one from the factory (nil when none is installed);
// Metrics := its metrics of Font (all zero without a vectorizer).
void CreateVectorizer(TVectorFontMetrics& Metrics, TRefPtr<TVectorizer>& Vectorizer, const TFontParams& Font);

// Reads a font description into Params: Name and Style; other fields are
// left alone. Only the first four style words count, each compared exactly
// after leading blanks and tabs ("Bold", "Italic", "Underline",
// "StrikeOut"); unknown words and anything after a second ":" are ignored.
void ParseFontDescription(const String& Description, TFontParams& Params);
