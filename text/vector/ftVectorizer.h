// The vectorizer on FreeType: text elements are the shaped elements of the
// font services, outlines are read unhinted from the faces and fitted into
// the glyphs' ABC cells, metrics come from the faces' tables. All face work
// of every FreeType vectorizer runs under one process-wide lock, held for a
// whole operation.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include "text/fonts/ftFontFaces.h"
#include "text/vector/tqVectorizer.h"

class TFTVectorizer : public TVectorizer {
 public:
  TTextElementEx* CreateTextElement(const TFontParams& Font, const String& Text, int32_t First,
                                    int32_t Count) override;
  bool GetGlyphPath(const TGlyphID& ID, TPath& Path) override;
  void GetFontMetrics(TVectorFontMetrics& Metrics, const TFontParams& Font) override;
  bool IsOutlineFont(const TFontParams& Font) override;
};

// Appends the figures of a FreeType outline (26.6 units, y upward) to Path
// in pixels with y downward: a move per contour, lines as kind 1, conic
// pieces as kind-2 pairs (control, end), cubic pieces as kind-3 triples.
// Figures stay open. False when FreeType refuses the outline.
bool AppendOutline(const FT_Outline& Outline, TPath& Path);
// The outline of one glyph index in a font of the font services, in pixels
// (y downward), fitted into the glyph's ABC cell. Empty on any failure.
void ReadGlyphOutline(TFTFont* Font, uint32_t Glyph, TPath& Path);
// Moves and compresses the path horizontally so that its ink starts no
// further left than A and ends no further right than A + B.
void FitPathIntoCell(TPath& Path, int32_t A, int32_t B);

// Makes the FreeType vectorizer what the vectorizer factory hands out
// (start-up; part of InstallFontServices).
void InstallFTVectorizer();
