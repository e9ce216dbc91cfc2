/*
 * Folds UTF-16 ranges by code point and compares texts under that folding without building folded
 * copies. CaseFoldInto is the bounded writer, and CaseFoldRange calls it block by block to build a
 * whole string. The comparisons end in CompareFoldedRanges, which looks only at the part both
 * texts hold, so callers that care about length check it themselves. Starts are 1-based and become
 * 0-based indexes inside.
 */
#include "core/text/tqCaseFolding.h"

#include <algorithm>

int32_t CaseFoldInto(const String& S, int32_t Start, int32_t Count, char16_t* Dest, int32_t DestLength,
                     int32_t& Pos, int32_t Limit) {
  if (Dest == nullptr || Pos < 0 || !ClipTextRange(TextLength(S), Start, Count)) return 0;
  const int32_t limit = std::min(DestLength, Limit);
  int32_t i = Start - 1;
  const int32_t end = i + Count;
  while (i < end && Pos < limit) {
    int32_t next = i;
    const uint32_t folded = CaseFoldCodePoint(NextCodePoint(S, next, end));
    char16_t high, low;
    if (CodePointToSurrogates(folded, high, low)) {
      // Since i has not moved yet, the pair is not counted as consumed and the caller can resume
      // at it.
      if (Pos + 1 >= limit) break;  // only one place left: keep the pair whole
      Dest[Pos++] = high;
      Dest[Pos++] = low;
    } else {
      Dest[Pos++] = high;
    }
    i = next;
  }
  return i - (Start - 1);
}

String CaseFoldRange(const String& S, int32_t Start, int32_t Count) {
  String out;
  if (!ClipTextRange(TextLength(S), Start, Count)) return out;
  out.reserve(static_cast<size_t>(Count));
  char16_t buffer[1024];
  while (Count > 0) {
    int32_t pos = 0;
    const int32_t used = CaseFoldInto(S, Start, Count, buffer, 1024, pos, 1024);
    // Start moves by the units consumed, so a pair that did not fit after 1023 written units opens
    // the next block whole. The break keeps a call without progress from looping forever.
    if (used == 0) break;
    out.append(buffer, static_cast<size_t>(pos));
    Start += used;
    Count -= used;
  }
  return out;
}

int32_t CompareFoldedRanges(const String& S1, const String& S2, int32_t Start1, int32_t Start2,
                            int32_t Count) {
  if (Start1 < 1) Start1 = 1;
  if (Start2 < 1) Start2 = 1;
  // Only what both texts hold takes part.
  int64_t n = std::min<int64_t>({Count, int64_t(TextLength(S1)) - Start1 + 1, int64_t(TextLength(S2)) - Start2 + 1});
  if (n <= 0) return 0;
  const int32_t o1 = Start1 - 1, o2 = Start2 - 1, count = static_cast<int32_t>(n);
  // Identical units need no folding.
  int32_t k = 0;
  while (k < count && S1[o1 + k] == S2[o2 + k]) ++k;
  if (k == count) return 0;
  // Compare a pair whole when the difference lies in its low surrogate.
  if (k > 0 && IsHighSurrogate(S1[o1 + k - 1])) --k;
  // Both sides advance by their own pairs; a side that joins where the other
  // does not already differs, so the comparison stops there.
  int32_t i1 = o1 + k, i2 = o2 + k;
  const int32_t e1 = o1 + count, e2 = o2 + count;
  while (i1 < e1 && i2 < e2) {
    // Folded values stay within U+10FFFF, so the signed difference cannot overflow; "a" against
    // "B" gives 97 - 98 = -1.
    const int32_t d = static_cast<int32_t>(CaseFoldCodePoint(NextCodePoint(S1, i1, e1))) -
                      static_cast<int32_t>(CaseFoldCodePoint(NextCodePoint(S2, i2, e2)));
    if (d != 0) return d;
  }
  return 0;
}

int32_t CompareFoldedRange(const String& S1, const String& S2, int32_t Start, int32_t Count) {
  return CompareFoldedRanges(S1, S2, Start, Start, Count);
}

bool SameTextIgnoreCase(const String& S1, const String& S2) {
  // The sizes are compared first because the range comparison ignores whatever one text has beyond
  // the other.
  return S1.size() == S2.size() && CompareFoldedRange(S1, S2, 1, TextLength(S1)) == 0;
}

int32_t CompareTextRange(const String& S1, const String& S2, int32_t Start1, int32_t Start2, int32_t Count1,
                         int32_t Count2) {
  if (Start1 < 1) Start1 = 1;
  if (Start2 < 1) Start2 = 1;
  const int32_t l1 = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(int64_t(TextLength(S1)) - Start1 + 1, Count1)));
  const int32_t l2 = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(int64_t(TextLength(S2)) - Start2 + 1, Count2)));
  const int32_t n = std::min(l1, l2);
  const int32_t r = Start1 == Start2 ? CompareFoldedRange(S1, S2, Start1, n) : CompareFoldedRanges(S1, S2, Start1, Start2, n);
  // "abc" against "ABCde" has l1 = 3, l2 = 5 and an equal common part, so the result is -2.
  return r != 0 || l1 == l2 ? r : l1 - l2;
}
