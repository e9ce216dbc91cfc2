/*
 * Measures text through the vectorizer at twice the requested font size and halves the totals at
 * the end. MeasureCommentText packs loose font values into the parameters, lets SplitQuotedText
 * cut the stored text into lines, and hands both to MeasureTextBlock for the actual layout
 * figures.
 */
#include "projects/converters/KivTextMeasure.h"

#include <algorithm>

#include "text/fonts/tqTextElementEx.h"
#include "text/vector/tqVectorizer.h"

void MeasureTextBlock(const TInParams& params, int32_t& width, int32_t& height, int32_t& lineHeight) {
  width = height = lineHeight = 0;
  TFontParams font = params.Font;
  font.Size *= 2;
  TRefPtr<TVectorizer> vz = TRefPtr<TVectorizer>::Adopt(GetVectorizerFactory()());
  if (!vz) return;
  auto element = [&](const String& text) {
    return TRefPtr<TTextElementEx>::Adopt(vz->CreateTextElement(font, text, 1, int32_t(text.size())));
  };
  if (TRefPtr<TTextElementEx> probe = element(u"Wg")) lineHeight = probe->GetFontMetrics().Height / 2;
  const int32_t n = params.Lines ? params.Lines->GetCount() : 0;
  int64_t total = 0;
  int32_t widest = 0;
  for (int32_t i = 0; i < n; ++i) {
    TRefPtr<TTextElementEx> e = element(params.Lines->Get(i));
    // The gap is added before the null check, so a line whose element could not be created still
    // takes its spacing, but no height.
    if (i > 0) total += params.LineSpacing;
    if (!e) continue;
    total += e->GetFontMetrics().Height;
    widest = std::max(widest, e->GetTextMeasure().Width);
  }
  width = widest / 2;
  height = int32_t(std::clamp<int64_t>(total / 2, INT32_MIN, INT32_MAX));
}

void MeasureCommentText(int32_t& width, int32_t& height, int32_t& lineHeight, int32_t fontSize, const String& text,
                        const String& face, uint8_t style, uint8_t align) {
  TInParams p;
  p.Font.Name = face;
  p.Font.Size = float(fontSize);
  p.Font.Style = style;
  p.Align = align;
  TRefPtr<TStringList> lines = MakeRef<TStringList>();
  SplitQuotedText(text, lines.get());
  // The parameters borrow the list, so the local reference has to live until MeasureTextBlock
  // returns.
  p.Lines = lines.get();
  MeasureTextBlock(p, width, height, lineHeight);
}

void SplitQuotedText(const String& textIn, TStringList* list) {
  if (!list) return;
  String text = textIn;
  if (text.size() >= 2) {
    if (text.front() == u'"') text.erase(0, 1);
    if (!text.empty() && text.back() == u'"') text.pop_back();
  }
  // An empty value still yields one line holding a blank, so the caller gets a list with at least
  // one entry.
  if (text.empty()) text = u" ";
  String line;
  size_t s = 0, i = 0;
  while (i < text.size()) {
    if (text[i] != u'^') {
      ++i;
      continue;
    }
    line.append(text, s, i - s);
    if (i + 1 < text.size() && text[i + 1] == u'&') {
      list->Add(line);
      line.clear();
    } else {
      // A "^" before any other character stands for itself (also at the end).
      line += u'^';
      if (i + 1 < text.size()) line += text[i + 1];
    }
    // Skips the "^" together with the character after it, which was either the "&" or has just
    // been copied.
    i += 2;
    s = i;
  }
  if (s < text.size()) line.append(text, s, String::npos);
  list->Add(line);
}
