// The message box's lines from any text: split at CR and wrapped at a width
// limit with a measure of uneven widths. The pieces must give the line back,
// and every piece that does not fit must be a single word.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "widgets/tqFrameMessageBox.h"

namespace {

int32_t UnitWidth(char16_t C) { return 1 + C % 13; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const int32_t limit = Data[0] * 4;
  String text;
  for (size_t i = 1; i + 1 < Size; i += 2) text += static_cast<char16_t>(Data[i] | Data[i + 1] << 8);
  TLineMeasure m;
  m.Width = [](const String& T) {
    int32_t w = 0;
    for (char16_t c : T) w += UnitWidth(c);
    return w;
  };
  m.Fit = [](const String& T, int32_t W) {
    int32_t n = 0, w = 0;
    for (char16_t c : T) {
      if (w + UnitWidth(c) > W) break;
      w += UnitWidth(c);
      ++n;
    }
    return n;
  };
  String joined;
  for (const String& line : SplitMessageText(text)) {
    String again;
    for (const String& piece : WrapMessageLine(line, limit, m)) {
      if (m.Width(piece) > limit) {
        // A piece too wide holds one word and what follows it.
        size_t i = 0;
        while (i < piece.size() && piece[i] <= 32) ++i;
        while (i < piece.size() && piece[i] > 32) ++i;
        while (i < piece.size() && piece[i] <= 32) ++i;
        if (i != piece.size()) std::abort();
      }
      again += piece;
    }
    if (again != line) std::abort();
    joined += again + u'\r';
  }
  joined.pop_back();
  if (joined != text) std::abort();
  return 0;
}
