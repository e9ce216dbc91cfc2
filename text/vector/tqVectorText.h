// Vector text: lines of text held as glyphs with outlines, answering the
// layout questions of its users (each glyph's outline and metrics, each
// line's extents, the height of lines with a line spacing, the extents of
// the whole text, the bitmap size needed to render it at a scale).
// TVectorText keeps the caches and the layout arithmetic; where the glyphs
// come from is its descendants' business. TSimpleVectorText makes them from
// a list of lines in one font through a vectorizer.
//
// Glyph records and line metrics are made on first request and kept. One
// text is used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/containers/tqStrings.h"
#include "imaging/geometry/tqFloatTypes.h"
#include "imaging/tqColors.h"
#include "text/fonts/tqTextElementEx.h"
#include "text/vector/tqPaths.h"
#include "text/vector/tqVectorizer.h"

// Metrics of a glyph or of a whole line, in pixels: the ink starts A after
// the origin and is B wide, C is the rest of the advance Width; Height is
// Ascent + Descent.
struct TVectorGlyphMetrics {
  int32_t A = 0;
  int32_t B = 0;
  int32_t C = 0;
  int32_t Width = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
  friend bool operator==(const TVectorGlyphMetrics&, const TVectorGlyphMetrics&) = default;
};

class TGlyphInfoEx : public TRefObject {
 public:
  TVectorGlyphMetrics Metrics;  // widened to the outline's bounds
  int32_t X = 0;                // x offset from the start of the line
  TPath Path;                   // pixels, y downward, origin on the baseline
};

class TVectorText : public TRefObject {
 public:
  TVectorText(const TVectorFontMetrics& Metrics, int32_t LineCount);

  int32_t LineCount = 0;
  TVectorFontMetrics Metrics;  // the font's

  // The glyph's metrics and x offset from its line's start.
  virtual void GetGlyphInfo(int32_t Line, int32_t Index, TVectorGlyphMetrics& Info, int32_t& X) = 0;
  virtual void GetGlyphPath(int32_t Line, int32_t Index, TPath& Path) = 0;
  virtual int32_t GetGlyphCount(int32_t Line) = 0;

  // The glyph record (borrowed; lives as long as the text); nil outside the
  // lines or the line's glyphs.
  TGlyphInfoEx* GetGlyph(int32_t Line, int32_t Index);
  // The line's metrics; all zero outside the lines. An empty line has the
  // font's ascent and descent and no width.
  void GetLineInfo(int32_t Line, TVectorGlyphMetrics& Info);
  // (Ascent + Descent) * Scale.
  double GetLineHeight(double Scale);
  // N lines with Spacing (in 1/200 of a line) after each of them.
  float GetLinesHeight(int32_t N, double Scale, float Spacing);
  // (widest line, total height) at the scale, with Spacing between lines;
  // the outputs are the largest ascent and descent (at least the font's) and
  // the largest overhangs left and right of the lines' advance boxes.
  TFloatPoint GetExtents(double Scale, float Spacing, float& Ascent, float& Descent, float& LeftOverhang,
                         float& RightOverhang);
  // Where the text lies inside a bitmap of GetBitmapSize.
  TFloatRect GetBoundsRect(double Scale, float Spacing);
  // Whole pixel counts of the bitmap the text needs: the extents, the
  // overhangs and the ink above and below the font's cell, plus two pixels
  // each way; each at least 1.
  TFloatPoint GetBitmapSize(double Scale, float Spacing);

 protected:
  void Cleanup() override;
  // Keeps the metrics and sizes the caches to the line count (they must be
  // empty).
  void SetLayout(const TVectorFontMetrics& Metrics, int32_t LineCount);

 private:
  struct TLineInfo {
    TVectorGlyphMetrics Metrics;
    uint8_t Flags = 0;  // lfComputed once Metrics holds
  };
  std::vector<std::vector<TRefPtr<TGlyphInfoEx>>> GlyphLines_;
  std::vector<TLineInfo> LineInfos_;
};

class TSimpleVectorText : public TVectorText {
 public:
  // One laid-out element per line, through a new vectorizer. Without an
  // installed vectorizer the lines have no glyphs and the metrics are zero.
  TSimpleVectorText(const TFontParams& Font, TStringList* Lines);
  TSimpleVectorText(const TFontParams& Font, const std::vector<String>& Lines);

  TRefPtr<TVectorizer> Vectorizer;
  std::vector<TRefPtr<TTextElementEx>> Elements;  // one per line
  int32_t ElementCount = 0;

  void GetGlyphInfo(int32_t Line, int32_t Index, TVectorGlyphMetrics& Info, int32_t& X) override;
  void GetGlyphPath(int32_t Line, int32_t Index, TPath& Path) override;
  int32_t GetGlyphCount(int32_t Line) override;

 protected:
  void Cleanup() override;

 private:
  TTextElementEx* Element(int32_t Line) const;
  void AddLine(const TFontParams& Font, const String& Line);
};
