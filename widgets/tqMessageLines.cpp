#include "widgets/tqMessageLines.h"

#include <algorithm>
#include <utility>

std::vector<String> SplitMessageText(const String& Text) {
  std::vector<String> lines;
  size_t start = 0;
  for (;;) {
    const size_t cr = Text.find(u'\r', start);
    if (cr == String::npos) {
      lines.push_back(Text.substr(start));
      return lines;
    }
    lines.push_back(Text.substr(start, cr - start));
    start = cr + 1;
  }
}

std::vector<String> WrapMessageLine(String Line, int32_t Limit, const TLineMeasure& Measure) {
  std::vector<String> out;
  // Line after line in a loop, not a recursion, so that a long text cannot
  // exhaust the stack.
  for (;;) {
    String rest;
    if (Measure.Width(Line) > Limit) {
      // Start near the fitting prefix, at the end of the word that crosses
      // the limit: the word-by-word cut below then takes a step or two, not
      // one step per word of a long text.
      size_t k = static_cast<size_t>(std::clamp<int32_t>(Measure.Fit(Line, Limit), 0, static_cast<int32_t>(Line.size())));
      while (k < Line.size() && Line[k] > 32) ++k;
      while (k < Line.size() && Line[k] <= 32) ++k;
      if (k < Line.size()) {
        rest = Line.substr(k);
        Line.resize(k);
      }
    }
    while (Measure.Width(Line) > Limit) {
      size_t end = Line.size();
      while (end > 0 && Line[end - 1] <= 32) --end;
      size_t from = end;
      while (from > 0 && Line[from - 1] > 32) --from;
      // A single word wider than the limit is shown whole.
      if (from == 0) break;
      rest = Line.substr(from) + rest;
      Line.resize(from);
    }
    out.push_back(std::move(Line));
    if (rest.empty()) return out;
    Line = std::move(rest);
  }
}

