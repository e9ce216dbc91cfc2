// Font fallback: cuts a text range into runs by coverage. Characters the
// requested font covers stay in it; the others go, cluster by cluster, down a
// fallback list of installed faces ordered by the user's language, each
// fallback run at the point size where the fallback face's ascent just
// exceeds the requested font's; what no face covers is handed over as
// uncovered. The runs go to a receiver one by one.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "core/base/SysObj.h"
#include "core/threads/zqThreads2.h"
#include "imaging/tqColors.h"
#include "text/fonts/ftFontFaces.h"
#include "text/fonts/tqFontCoverage.h"
#include "text/fonts/tqTextServices.h"

// (text, first (1-based), count, font, covered, handled): setting handled to
// false refuses a covered run, which then goes to the next fallback face.
using TRunReceiver = std::function<void(const String& Text, int32_t First, int32_t Count, const TFontParams& Font,
                                        bool Covered, bool& Handled)>;
// Fills a coverage set for a font (default character and glyph unused here).
using TFontCharactersFunc = bool (*)(const TFontParams& Font, TFontUnicodeChars* Set, uint32_t DefaultChar,
                                     uint32_t DefaultGlyph);
// ABC widths of Count glyphs from Start of Glyphs; false when not available.
using TGlyphABCWidthsFunc = bool (*)(TFTFont* Font, const std::vector<uint32_t>& Glyphs, int32_t Start,
                                     int32_t Count, std::vector<TGlyphABC>& Widths);

extern TFontCharactersFunc FontCharactersHook;
extern TGlyphABCWidthsFunc GlyphABCWidthsHook;
bool FTGlyphABCWidths(TFTFont* Font, const std::vector<uint32_t>& Glyphs, int32_t Start, int32_t Count,
                      std::vector<TGlyphABC>& Widths);

class TFontItem : public TRefObject {
 public:
  TFontItem(const TFontParams& Font, bool Proportional);

  bool Proportional = true;                   // variable pitch
  TFontUnicodeChars* Coverage[4] = {};        // by style variant; owned references
  TFontParams Font;
  uint32_t DefaultChar = 0;
  uint32_t DefaultGlyph = 0;  // FreeType's default glyph is glyph 0
  bool Loaded = false;

  void LoadCoverage(TFontCharactersFunc Characters);
  // Leading units of text[P..P + N - 1] (1-based) that the face covers.
  int32_t CountCovered(int32_t Variant, const String& Text, int32_t P, int32_t N, TFontCharactersFunc Characters);
  // The point size at which this face's ascent first exceeds the reference
  // ascent, in steps of one pixel of character height.
  double MatchSize(const TFontMetrics& Reference, const TFontParams& ReferenceFont, int32_t Dpi);

 protected:
  void Cleanup() override;

 private:
  bool SizeCached_ = false;
  uint8_t CachedStyle_ = 0;
  TFontMetrics CachedMetrics_;
  double CachedSize_ = 0;
};

class TFontReplacer : public TRefObject {
 public:
  TFontReplacer();

  void SplitText(const String& Text, int32_t First, int32_t Count, const TFontParams& Font,
                 const TRunReceiver& Receiver);
  TFontItem* GetFontItem(const TFontParams& Font, bool AsFallback);
  TFontItem* FindItem(const TFontParams& Font);
  TFontItem* RegisterFont(const TFontParams& Font, bool AsFallback);
  bool LoadFontInfo(TFontItem* Item);
  int32_t FindNextFallback(int32_t After, bool Pitch);
  int32_t FallbackIndex(TFontItem* Item) const;
  const std::vector<TFontItem*>& Fallbacks() const { return Fallbacks_; }
  uint32_t Generation = 0;  // font configuration the items were made under

 protected:
  void Cleanup() override;

 private:
  void SplitRange(const String& Text, int32_t P, int32_t Last, TFontItem* Item, const TFontParams& Font, bool Top);
  void EmitRun(const String& Text, int32_t First, int32_t Count, TFontItem* Item, const TFontParams& Font,
               bool& Handled);

  std::unordered_map<String, TFontItem*> Items_;  // case-folded face name -> item (owned)
  std::vector<TFontItem*> Fallbacks_;             // in fallback order (not owned)
  TSafeCriticalSection* Lock_ = nullptr;
  TRunReceiver Receiver_;
  TFontCharactersFunc Characters_ = nullptr;
  int32_t Dpi_ = 96;
};

// 0 regular, 1 bold, 2 italic, 3 bold italic.
int32_t StyleVariant(uint8_t Style);
// Units of the cluster at P (1-based), not beyond Last: a surrogate pair,
// then every following mark.
int32_t ClusterLength(const String& Text, int32_t P, int32_t Last);

// The fallback faces for a Windows locale id (primary language in the low 10
// bits): DejaVu Sans first, the other general faces, then the CJK faces with
// the user's script first.
std::vector<String> BuildDefaultFontList(uint32_t LocaleId);
// The fallback list of the user's language (LC_ALL, LC_MESSAGES, LANG).
const std::vector<String>& DefaultFontNames();

// The process-wide replacer, built (with every fallback face registered and
// loaded) on first use and again after the font configuration changed.
TRefPtr<TFontReplacer> FontReplacer();
