// Unicode simple case folding, the base of every case-insensitive comparison
// of the system: string lists, hash lists and maps, file names, settings keys.
// Folding works code point by code point (surrogate pairs joined), never by
// locale, and keeps the length of a text, so positions in a folded text agree
// with those in the original.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/text/tqCaseTables.h"
#include "core/text/tqUnicode.h"

// The fold of one code point (up to U+10FFFF; larger values map to themselves).
inline uint32_t CaseFoldCodePoint(uint32_t c) { return MapThroughPages(CaseFoldPages, c); }
// The fold of a code point with ASCII handled without a table look-up.
inline uint32_t CaseFoldChar(uint32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return CaseFoldCodePoint(c);
}

// The code point at index i (0-based) of s, joining a high surrogate with a
// low surrogate before end; advances i past it.
inline uint32_t NextCodePoint(const String& s, int32_t& i, int32_t end) {
  uint32_t c = s[static_cast<size_t>(i++)];
  if (IsHighSurrogate(c) && i < end && JoinSurrogatePair(c, s[static_cast<size_t>(i)])) ++i;
  return c;
}

// Folds the range into Dest from Pos, never at or past min(DestLength, Limit);
// a pair that no longer fits is not consumed. Returns the source units
// consumed and advances Pos.
int32_t CaseFoldInto(const String& S, int32_t Start, int32_t Count, char16_t* Dest, int32_t DestLength,
                     int32_t& Pos, int32_t Limit);
// The folded form of the range.
String CaseFoldRange(const String& S, int32_t Start, int32_t Count);
// Compares the same range of two texts under folding; a difference of folded
// code points, 0 when equal.
int32_t CompareFoldedRange(const String& S1, const String& S2, int32_t Start, int32_t Count);
// The same for ranges at different starts of the two texts.
int32_t CompareFoldedRanges(const String& S1, const String& S2, int32_t Start1, int32_t Start2,
                            int32_t Count);
// Equal lengths and equal under folding.
bool SameTextIgnoreCase(const String& S1, const String& S2);
// Three-way comparison of two ranges under folding; when the lengths differ
// and the common part is equal, the difference of the lengths.
int32_t CompareTextRange(const String& S1, const String& S2, int32_t Start1, int32_t Start2, int32_t Count1,
                         int32_t Count2);
