/*
 * Text element that keeps a copy of its text range and gets rendering, metrics and widths from the
 * FontUtils service. Results are computed on first request and kept: bits in Valid_ mark the font
 * metrics and the text measure, and a small cache holds images by font colours. Caret positions
 * are measured anew on each call.
 */
#include "text/fonts/tqImageTextElement.h"

#include <algorithm>

#include "core/text/tqUnicode.h"

namespace {
String RangeOf(const String& text, int32_t first, int32_t count) {
  if (!ClipTextRange(TextLength(text), first, count)) return String();
  return text.substr(size_t(first - 1), size_t(count));
}
}  // namespace

// Text holds just the clipped range, so later positions count from 1 within it, not within the
// source text.
TImageTextElement::TImageTextElement(const String& text, int32_t first, int32_t count, const TFontParams& font,
                                     int32_t direction)
    : TTextElement(font, direction), Text(RangeOf(text, first, count)) {
  Length = TextLength(Text);
}

void TImageTextElement::Cleanup() {
  for (TEntry& e : Cache_) FreeAndNilObject(e.Image);
  CacheCount_ = 0;
  TTextElement::Cleanup();
}

// The image stays in the cache, which frees it when its slot is reused or on cleanup.
TImage* TImageTextElement::GetImage(TPoint& origin) {
  origin = TPoint{};
  if (Text.empty()) return nullptr;
  const TFontColors key = Font;
  int32_t i = 0;
  while (i < CacheCount_ && !SameFontColors(Cache_[i].Key, key)) ++i;
  if (i < CacheCount_) {
    // A hit at index 2 turns A B C into C A B, keeping recently used colours away from the slot
    // that is reused.
    if (i > 0) std::rotate(Cache_, Cache_ + i, Cache_ + i + 1);  // the hit to the front
    i = 0;
  } else {
    // A new entry goes to the end; with three entries present, the last one is replaced.
    if (CacheCount_ < 3) i = CacheCount_++;
    else i = 2;
    FreeAndNilObject(Cache_[i].Image);
    Cache_[i].Key = key;
  }
  TEntry& e = Cache_[i];
  // Also true for a known key whose rendering gave no image, so it is tried again.
  if (!e.Image) {
    if (TFontUtils* utils = FontUtils()) {
      e.Image = utils->RenderText(Font, Text, 1, Length, Origin_);
      ++RenderCount_;
    }
  }
  origin = Origin_;
  return e.Image;
}

TFontMetrics TImageTextElement::GetFontMetrics() {
  if (!(Valid_ & 1)) {
    Metrics_ = QueryFontMetrics(Font);
    Valid_ |= 1;
  }
  return Metrics_;
}

TTextMeasure TImageTextElement::GetTextMeasure() {
  if (!(Valid_ & 2)) {
    int32_t l = 0, r = 0, w = 0;
    if (TFontUtils* utils = FontUtils()) w = utils->MeasureText(Font, Text, 1, Length, l, r);
    // The middle part is what remains between the side bearings: w = 50, l = 2 and r = 3 give 45.
    Measure_ = TTextMeasure{l, w - l - r, r, w};
    Valid_ |= 2;
  }
  return Measure_;
}

int32_t TImageTextElement::MeasureRange(int32_t first, int32_t count) {
  TFontUtils* utils = FontUtils();
  return utils ? utils->GetTextWidth(Font, Text, first, count) : 0;
}

// Both edges are widths of prefixes from unit 1: left ends before unit i, right after it. At index
// 0 they coincide.
TCaretPos TImageTextElement::GetCaretPos(int32_t index) {
  const int32_t i = std::clamp(index, 0, Length);
  const int32_t right = MeasureRange(1, i);
  const int32_t left = i >= 1 ? MeasureRange(1, i - 1) : right;
  return TCaretPos{left, right};
}

void TImageTextElement::LoadUnderline() {
  // This value marks metrics not yet read. Zeros replace it first, so they are the answer when no
  // service exists.
  if (UnderlineThickness_ != 2147483647) return;
  UnderlinePosition_ = 0;
  UnderlineThickness_ = 0;
  if (TFontUtils* utils = FontUtils()) utils->GetUnderlineMetrics(Font, UnderlinePosition_, UnderlineThickness_);
}

int32_t TImageTextElement::GetUnderlineThickness() {
  LoadUnderline();
  return UnderlineThickness_;
}

int32_t TImageTextElement::GetUnderlinePosition() {
  LoadUnderline();
  return UnderlinePosition_;
}

// first counts within this element's text, and the new element takes its own copy.
TTextElement* TImageTextElement::CreateRangeElement(int32_t first, int32_t count) {
  return new TImageTextElement(Text, first, count, Font, Direction);
}

TImageTextElement* CreateTextElement(const String& text, int32_t first, int32_t count, const TFontParams& font,
                                     int32_t direction) {
  if (!FontUtils()) return nullptr;
  return new TImageTextElement(text, first, count, font, direction);
}

TFontMetrics QueryFontMetrics(const TFontParams& font) {
  TFontUtils* utils = FontUtils();
  return utils ? utils->GetFontMetrics(font) : TFontMetrics{};
}
