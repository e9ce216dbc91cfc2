/*
 * Answers width questions for a text element from two caches and derives the fitting count, the
 * nearest caret boundary and the drawing rectangles. GetRangeWidth fills both caches, asking the
 * subclass's MeasureRange on a miss, and FitCount calls it again and again while it shortens a
 * range. The caches are sized from Length on first use, so a subclass that changes its text has to
 * empty them. The font thread's methods replace and release the font list, the replacement under
 * the monitor's lock.
 */
#include "text/fonts/tqTextElement.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

TFontThreadFactory FontThreadFactory = nullptr;

TTextElement::TTextElement(const TFontParams& font, int32_t direction) : Direction(direction), Font(font) {}

void TTextElement::Cleanup() {
  PrefixWidths.clear();
  SuffixWidths.clear();
  TRefObject::Cleanup();
}

int32_t TTextElement::GetTextWidth() { return GetTextMeasure().Width; }

int32_t TTextElement::GetRangeWidth(int32_t first, int32_t count) {
  if (count == 0) return 0;
  if (first < 2 && count == Length) return GetTextWidth();
  if (first < 1) first = 1;
  // The range is cut at the end of the text: with Length 10, first 8 and count 5 give n = 3, a
  // suffix that uses slot 2.
  const int32_t n = std::min(count, Length - first + 1);
  if (n <= 0) return 0;
  if (PrefixWidths.empty() && Length > 0) {
    PrefixWidths.assign(size_t(Length), -1);
    SuffixWidths.assign(size_t(Length), -1);
  }
  const bool prefix = first == 1;
  const bool suffix = first + n - 1 == Length;
  if (prefix && PrefixWidths[size_t(n - 1)] > 0) return PrefixWidths[size_t(n - 1)];
  if (suffix && SuffixWidths[size_t(n - 1)] > 0) return SuffixWidths[size_t(n - 1)];
  const int32_t w = MeasureRange(first, n);
  if (prefix) PrefixWidths[size_t(n - 1)] = w;
  if (suffix) SuffixWidths[size_t(n - 1)] = w;
  return w;
}

int32_t TTextElement::FitCount(int32_t first, int32_t maxWidth, const TStepBackFunc& stepBack) {
  const int32_t f = std::clamp(first, 1, std::max(Length, 1));
  int32_t n = Length - f + 1;
  if (n <= 0) return n;
  if (f == 1 && GetTextWidth() <= maxWidth) return n;
  // The loop can run down to 0, which tells the caller that not even one character fits.
  while (n >= 1 && GetRangeWidth(f, n) > maxWidth) {
    const int32_t next = stepBack ? stepBack(this, n) : n - 1;
    // A step back that does not move would never end.
    n = next < n ? next : n - 1;
  }
  return n;
}

bool TTextElement::FindNearestBoundary(int32_t x, int32_t& index) {
  // The distances are 64-bit because the difference of two 32-bit coordinates can overflow. The
  // strict comparisons below keep the lower index on a tie.
  int64_t best = std::numeric_limits<int32_t>::max();
  index = 0;
  bool found = false;
  for (int32_t i = 0; i <= Length; ++i) {
    const TCaretPos c = GetCaretPos(i);
    const int64_t da = std::llabs(int64_t(c.Left) - x), db = std::llabs(int64_t(c.Right) - x);
    if (da < best) {
      best = da;
      index = i;
      found = true;
    }
    if (db < best) {
      best = db;
      index = i;
      found = true;
    }
  }
  return found;
}

void TTextElement::GetBoundsRect(TRect& rect, const TPoint& origin) {
  rect = TRect{origin.X, origin.Y, origin.X + GetTextWidth(), origin.Y + GetFontMetrics().Height};
}

void TTextElement::GetDrawRect(TRect& rect, const TPoint& origin) {
  const TFontMetrics m = GetFontMetrics();
  const TTextMeasure t = GetTextMeasure();
  rect.Top = origin.Y;
  rect.Bottom = origin.Y + m.Height;
  // Plain single-colour text covers only its ink. Otherwise the advance width counts too: origin
  // 0, Left -2, Inner 30 and Right -1 give -2 and max(28, 27) = 28, then 29 with the extra pixel.
  if (Font.SingleColor && !(Font.Style & (fsUnderline | fsStrikeOut))) {
    rect.Left = origin.X + t.Left;
    rect.Right = rect.Left + t.Inner;
  } else {
    rect.Left = std::min(origin.X, origin.X + t.Left);
    rect.Right = std::max(origin.X + t.Left + t.Inner, origin.X + t.Left + t.Inner + t.Right);
  }
  rect.Right += 1;
  if (Font.Style & fsUnderline)
    rect.Bottom = std::max(rect.Bottom, rect.Top + m.Ascent - GetUnderlinePosition() + GetUnderlineThickness());
}

// ---- TFontThread ----

void TFontThread::SetFontNames(TStringList* list) {
  TMonitorLock guard(*this);
  // A nil list still leaves an empty FontNames behind, not a nil one.
  if (FontNames) {
    FontNames->ClearObjects(true);
  } else {
    FontNames = new TStringList;
    FontNames->SetCaseInsensitive(true);
  }
  if (!list) return;
  // The objects change owner: FontNames owns them from now on and the
  // caller frees only its list.
  FontNames->Assign(list);
}

void TFontThread::TerminateAndWait() {
  Terminate();
  WaitFor();
}

void TFontThread::Cleanup() {
  if (FontNames) {
    FontNames->ClearObjects(true);
    TRefObject::Free(std::exchange(FontNames, nullptr));
  }
  TActiveMonitor::Cleanup();
}
