// The shaped text element: the font replacer cuts the text into runs by
// coverage (the requested font or a fallback face sized to match), FriBidi
// orders the runs visually, and HarfBuzz over FreeType shapes each run into
// glyphs with advances and clusters. The element keeps the glyph string, the
// character-to-glyph map, caret positions and the ink extent, and answers the
// glyph queries of the vector text. Every layout passes through
// LayoutMutex(). Also the font-list worker on fontconfig.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "text/fonts/ftFontFaces.h"
#include "text/fonts/tqTextElementEx.h"

struct TTextRun {
  TFontParams Font;  // the requested font, or a fallback face at its matched size
  int32_t First = 0;  // first character, from 0
  int32_t Count = 0;
  int32_t GlyphCount = 0;
  int32_t Width = 0;
  bool Covered = false;  // false when no face covers the characters
  bool RightToLeft = false;
  int32_t GlyphBase = 0;  // index of the run's first glyph in Glyphs
};

// (text, first (1-based), count, font, covered, handled): false refuses a
// covered run, which then goes to the next fallback face.
using TRunFilter = std::function<void(const String& Text, int32_t First, int32_t Count, const TFontParams& Font,
                                      bool Covered, bool& Handled)>;

// Face of the runs that no face covers; they show the default glyph.
extern const char16_t* const MissingGlyphFont;  // "Wingdings"
extern const char16_t* const MissingGlyphChar;  // "L"

class TShapedTextElement : public TTextElementEx {
 public:
  // A size of 0 or less becomes 8 points.
  TShapedTextElement(const TFontParams& Font, int32_t Direction);

  String Text;
  std::vector<TTextRun> Runs;  // in visual order after layout
  TTextMeasure Measure;
  std::vector<int32_t> CaretX;     // Length + 1 entries
  std::vector<int32_t> CharGlyph;  // per character: its glyph's index in Glyphs
  std::vector<uint16_t> Glyphs;    // one entry per glyph (sized by the glyph count)
  std::vector<int32_t> GlyphDx;    // advance of each glyph
  std::vector<int32_t> GlyphOffsetX, GlyphOffsetY;  // mark placement, 26.6 units
  std::vector<int32_t> GlyphChar;  // first character (from 0) of each glyph's cluster
  int32_t GlyphCount = 0;
  TRunFilter OnRunFilter;

  // Inserts the source range at Position (clamped to 1..Length + 1) and lays
  // the text out again.
  virtual void InsertText(int32_t Position, const String& Source, int32_t First, int32_t Count);

  TFontMetrics GetFontMetrics() override;
  TCaretPos GetCaretPos(int32_t Index) override;
  bool IsClusterContinuation(int32_t Index) override;
  int32_t GetUnderlineThickness() override;
  int32_t GetUnderlinePosition() override;
  int32_t MeasureRange(int32_t First, int32_t Count) override;
  TTextMeasure GetTextMeasure() override;
  TTextElement* CreateRangeElement(int32_t First, int32_t Count) override;
  // One pixel wider than the element's rectangle, as text drawn by the
  // system's newer text path is.
  void GetDrawRect(TRect& Rect, const TPoint& Origin) override;
  int32_t GetGlyphCount() override { return GlyphCount; }
  void GetGlyphInfo(int32_t GlyphIndex, TGlyphInfo& Info) override;

  // Draws the shaped glyphs; Origin is where the bitmap's top-left lies
  // relative to the text origin (baseline at the largest run ascent).
  TBitmap* RenderBitmap(const TFontColors& Colors, TPoint& Origin);

 protected:
  void Cleanup() override;

 private:
  void Layout();
  void AddRun(const String& Text, int32_t First, int32_t Count, const TFontParams& Font, bool Covered,
              bool& Handled);
  void ReorderRuns(const std::vector<int32_t>& Order);
  void Shape();
  void ShapeRun(TTextRun& Run, int32_t X0);
  TFontMetrics Metrics_;
};

// "Bold", "Italic", "Underline", "StrikeOut" of the set bits, joined by ",".
String FontStyleText(uint8_t Style);

// Serialises every layout of every element.
std::recursive_mutex& LayoutMutex();

// The font-list worker on fontconfig.
class TFTFontThread : public TFontThread {
 public:
  TFTFontThread();

 private:
  void Execute();
};
TFontThread* CreateFTFontThread();
// Family names (and their TFontInfo) of every installed face, sorted, unique;
// vertical ("@") and empty names skipped.
void LoadFcFontNames(TStringList* List);

// Start-up of the font services: FontUtils, the font-list factory, the
// character table, the fallback faces and the FreeType vectorizer.
void InstallFontServices();
