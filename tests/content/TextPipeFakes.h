// A fixed vectorizer for exact numbers in the text tests: every character
// advances 10 pixels, a line is 40 high (ascent 30, descent 10) whatever the
// size, every visible character is an 8 x 8 square standing on the baseline
// (scaled by size / 72) and a blank has no outline. Faces named "Refused..."
// are not outline fonts.
#pragma once

#include <atomic>
#include <vector>

#include "text/fonts/tqTextElementEx.h"
#include "text/vector/tqVectorizer.h"

namespace textpipe {

constexpr int32_t kAdvance = 10, kAscent = 30, kDescent = 10;

// Gives "Face:" or, with bit 1 of Style set, "Face:Bold". The size is left out, so one key serves
// a face at different sizes.
inline String FontKeyOf(const TFontParams& f) {
  String key = f.Name + u":";
  if (f.Style & 1) key += u"Bold";
  return key;
}

class TFakeElement : public TTextElementEx {
 public:
  TFakeElement(const TFontParams& font, const String& text) : TTextElementEx(font, 0), Text(text) {
    Length = int32_t(text.size());
  }
  String Text;
  TFontMetrics GetFontMetrics() override { return TFontMetrics{kAscent, kDescent, kAscent + kDescent}; }
  // Character indexes count from 1: index 3 lies between 20 and 30. The glyph indexes of
  // GetGlyphInfo count from 0.
  TCaretPos GetCaretPos(int32_t index) override { return TCaretPos{(index - 1) * kAdvance, index * kAdvance}; }
  bool IsClusterContinuation(int32_t) override { return false; }
  int32_t GetUnderlineThickness() override { return 2; }
  int32_t GetUnderlinePosition() override { return -3; }
  int32_t MeasureRange(int32_t, int32_t count) override { return count * kAdvance; }
  TTextMeasure GetTextMeasure() override {
    const int32_t w = Length * kAdvance;
    return TTextMeasure{0, w, 0, w};
  }
  TTextElement* CreateRangeElement(int32_t first, int32_t count) override {
    // With first 2 and count 3, "ABCDE" gives "BCD". A first of 0 would wrap to a huge size_t and
    // make substr throw.
    return new TFakeElement(Font, Text.substr(size_t(first - 1), size_t(count)));
  }
  int32_t GetGlyphCount() override { return Length; }
  void GetGlyphInfo(int32_t i, TGlyphInfo& info) override {
    info = TGlyphInfo{};
    info.ID.Font = FontKeyOf(Font);
    // The character code serves as glyph number, which lets GetGlyphPath recognise a blank.
    info.ID.Glyph = Text[size_t(i)];
    info.ID.Size = Font.Size;
    // A, B and C add up to the advance, 1 + 8 + 1 = 10. These metrics ignore the font size; the
    // outline does not.
    info.A = 1;
    info.B = 8;
    info.C = 1;
    info.Width = kAdvance;
    info.Ascent = kAscent;
    info.Descent = kDescent;
    info.Height = kAscent + kDescent;
    info.X = i * kAdvance;
  }
};

// Counts outline requests, blanks included, so a test can tell a cached glyph from one fetched
// again.
inline std::atomic<int32_t> PathCalls{0};

class TFakeVectorizer : public TVectorizer {
 public:
  TTextElementEx* CreateTextElement(const TFontParams& font, const String& text, int32_t first,
                                    int32_t count) override {
    return new TFakeElement(font, text.substr(size_t(first - 1), size_t(count)));
  }
  bool GetGlyphPath(const TGlyphID& id, TPath& path) override {
    ++PathCalls;
    // The caller may pass a used path. Resetting Count drops its old points, also for a blank.
    path.Count = 0;
    if (id.Glyph == u' ') return true;
    const float k = id.Size / 72.0f;
    // At size 36 k is 0.5, giving a 4 x 4 square that starts 0.5 from the left.
    AddRectPath(path, 1 * k, -8 * k, 8 * k, 8 * k);
    return true;
  }
  void GetFontMetrics(TVectorFontMetrics& m, const TFontParams&) override {
    m = TVectorFontMetrics{};
    m.Ascent = kAscent;
    m.Descent = kDescent;
    // Differs from the -3 of TFakeElement, so a test can see which of the two a text took.
    m.UnderlinePos = -4;
    m.UnderlineSize = 2;
    m.StrikeoutPos = 12;
    m.StrikeoutSize = 2;
  }
  bool IsOutlineFont(const TFontParams& font) override { return font.Name.rfind(u"Refused", 0) != 0; }
};

inline TVectorizer* NewFakeVectorizer() { return new TFakeVectorizer; }

// Installs the fake vectorizer while it lives.
struct FakeVectorizerScope {
  // SetVectorizerFactory returns the factory it replaces, so scopes can nest if they end in
  // reverse order.
  FakeVectorizerScope() : Previous(SetVectorizerFactory(NewFakeVectorizer)) {}
  ~FakeVectorizerScope() { SetVectorizerFactory(Previous); }
  TVectorizerFactoryFunc Previous;
};

}  // namespace textpipe
