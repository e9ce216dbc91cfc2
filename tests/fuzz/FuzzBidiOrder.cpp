// libFuzzer target: the toolkit's bidirectional ordering over any UTF-16
// text (the caption's and the editor's texts come from the user and from
// stored files) in every start mode. Every input must resolve without a
// crash, keep levels below the limit, and reorder to a permutation of its
// indices; the class splitter must cover the text exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "controls/tqFrameCaption.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const int32_t mode = Data[0] % 5;
  String text;
  for (size_t i = 1; i + 1 < Size; i += 2) text += static_cast<char16_t>(Data[i] | Data[i + 1] << 8);
  const int32_t n = static_cast<int32_t>(text.size());

  int32_t covered = 0;
  SplitRunsByClass(text, 1, n, [&](int32_t First, int32_t Length, const TBidiRunRecord& Run) {
    if (First != covered + 1 || Length < 1) abort();
    covered += Length;
    (void)RunTextFlags(Run);
  });
  if (covered != n) abort();
  (void)FirstStrongIsRTL(text, 1, n);

  std::vector<TBidiItem> items = BidiItemsOf(text);
  if (n > 0 && ResolveParagraph(items.data(), 1, n, mode) != n) abort();
  std::vector<int32_t> order(static_cast<size_t>(n));
  if (n > 0 && BidiReorder(items.data(), 1, n, order.data()) != n) abort();
  std::vector<uint8_t> seen(static_cast<size_t>(n), 0);
  for (int32_t v : order) {
    if (v < 1 || v > n || seen[static_cast<size_t>(v - 1)]++) abort();
  }
  for (const TBidiItem& it : items)
    if (it.Level > 64) abort();
  return 0;
}
