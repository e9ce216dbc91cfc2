/*
 * Searches, replaces, scans, trims and formats UTF-16 text, and converts it to numbers and GUIDs.
 * Positions taken and returned are 1-based, with 0-based indexes used inside. The four scanning
 * routines share ScanRange, and the integer conversions share ParseInt32, so they accept the same
 * syntax and differ only in how they report failure: a bool, a default or an EConvertError. GUID
 * parsing is built on the fixed-width hexadecimal readers.
 */
#include "core/text/tqStringUtils.h"

#include <algorithm>
#include <charconv>

#include "core/text/tqCaseFolding.h"

int32_t CompareSubstringAt(const String& S, const String& Sub, int32_t Pos) {
  return CompareCodeUnits(S, Sub, Pos, 1, TextLength(Sub));
}

String ReplaceText(const String& S, const String& Pattern, const String& Replacement, bool IgnoreCase) {
  const int32_t m = TextLength(Pattern);
  if (m == 0 || m > TextLength(S)) return S;
  // Matching runs on folded copies, while the output is cut from S; this works because folding
  // keeps the length, so an index means the same place in both.
  const String searched = IgnoreCase ? CaseFoldRange(S, 1, TextLength(S)) : S;
  const String pattern = IgnoreCase ? CaseFoldRange(Pattern, 1, m) : Pattern;
  int64_t patternSum = 0;
  for (char16_t u : pattern) patternSum += u;
  // A window of the last m units moves over the text; where its sum equals
  // the pattern's, the units are compared.
  String result;
  result.reserve(S.size());
  const int32_t n = TextLength(searched);
  int32_t copied = 0;   // units of S already in the result
  int32_t windowStart = 0;
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    sum += searched[static_cast<size_t>(i)];
    if (i - windowStart + 1 > m) sum -= searched[static_cast<size_t>(windowStart++)];
    // Equal sums are only a cheap filter: "ab" and "ba" both sum to 195, so the units still have
    // to be compared.
    if (i - windowStart + 1 == m && sum == patternSum && CompareSubstringAt(searched, pattern, windowStart + 1) == 0) {
      result.append(S, static_cast<size_t>(copied), static_cast<size_t>(windowStart - copied));
      result += Replacement;
      copied = i + 1;
      // The window restarts empty behind the match, hence the sum goes back to 0. Replacing "aa"
      // by "b" in "aaa" matches at the first two units and gives "ba".
      windowStart = i + 1;  // occurrences do not overlap
      sum = 0;
    }
  }
  result.append(S, static_cast<size_t>(copied), String::npos);
  return result;
}

// Units from 256 up belong to no set, so a skip stops at them and a find passes over them.
bool CharInSet(char16_t u, const TCharSet& Set) { return u < 256 && Set.test(AnsiCharOf(u)); }

namespace {

// The walk of the four scanning routines: the first unit whose membership
// equals wanted, else one past the range in the walking direction.
int32_t ScanRange(const String& S, const TCharSet& Set, int32_t Start, int32_t End, bool Backwards, bool wanted) {
  // Only the inner ends are clipped. With Start 5 in a text of 3 units the range is empty, and
  // both directions return 4.
  const int32_t first = std::max(Start, 1), last = std::min(End, TextLength(S));
  if (Backwards) {
    for (int32_t i = last; i >= first; --i)
      if (CharInSet(S[static_cast<size_t>(i - 1)], Set) == wanted) return i;
    return first - 1;
  }
  for (int32_t i = first; i <= last; ++i)
    if (CharInSet(S[static_cast<size_t>(i - 1)], Set) == wanted) return i;
  return last + 1;
}

}  // namespace

int32_t SkipChars(const String& S, const TCharSet& Set, int32_t Start) {
  return ScanRange(S, Set, Start, TextLength(S), false, false);
}

int32_t FindChars(const String& S, const TCharSet& Set, int32_t Start) {
  return ScanRange(S, Set, Start, TextLength(S), false, true);
}

int32_t SkipCharsInRange(const String& S, const TCharSet& Set, int32_t Start, int32_t End, bool Backwards) {
  return ScanRange(S, Set, Start, End, Backwards, false);
}

int32_t FindCharsInRange(const String& S, const TCharSet& Set, int32_t Start, int32_t End, bool Backwards) {
  return ScanRange(S, Set, Start, End, Backwards, true);
}

// Removes U+0020 only, at both ends; tabs and line breaks stay. TrimRight instead drops every unit
// up to U+0020, but only at the end.
String TrimSpaces(const String& S) {
  const size_t first = S.find_first_not_of(u' ');
  if (first == String::npos) return String();
  return S.substr(first, S.find_last_not_of(u' ') - first + 1);
}

String TrimRight(const String& S) {
  size_t end = S.size();
  while (end > 0 && S[end - 1] <= 0x20) --end;
  return S.substr(0, end);
}

String FormatPercentArgs(const std::string& Pattern, const std::vector<std::string>& Args) {
  const String pattern = AnsiToUnicode(Pattern);
  String result;
  result.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size();) {
    if (pattern[i] != u'%') {
      result.push_back(pattern[i++]);
      continue;
    }
    ++i;
    uint64_t n = 0;
    while (i < pattern.size() && pattern[i] >= u'0' && pattern[i] <= u'9') {
      // Capping the number keeps a long run of digits from wrapping round to a valid index. The
      // digits are read greedily, so "%12" means argument 12, not argument 1 followed by "2".
      n = std::min<uint64_t>(n * 10 + (pattern[i] - u'0'), UINT32_MAX);
      ++i;
    }
    // A percent sign without a number, or with one outside 1 to Args.size(), vanishes along with
    // its digits: "100%" gives "100". Inserted arguments are not scanned for placeholders again.
    if (n >= 1 && n <= Args.size()) result += AnsiToUnicode(Args[n - 1]);
  }
  return result;
}

namespace {

// The integer syntax of the strict conversions.
bool ParseInt32(const String& S, int32_t& value) {
  const int32_t n = TextLength(S);
  if (n >= 256) return false;
  int32_t i = 0;
  while (i < n && (S[size_t(i)] == u' ' || S[size_t(i)] == u'\t')) ++i;
  bool negative = false;
  if (i < n && (S[size_t(i)] == u'+' || S[size_t(i)] == u'-')) negative = S[size_t(i++)] == u'-';
  uint32_t base = 10;
  if (i < n) {
    const char16_t c = S[size_t(i)];
    // The prefix follows the sign: "-$1F" is read in base 16 as 31 and gives -31. A "0" switches
    // the base only when an x comes next, so "010" remains decimal.
    if (c == u'$' || c == u'x' || c == u'X') {
      base = 16, ++i;
    } else if (c == u'0' && i + 1 < n && (S[size_t(i + 1)] == u'x' || S[size_t(i + 1)] == u'X')) {
      base = 16, i += 2;
    } else if (c == u'%') {
      base = 2, ++i;
    } else if (c == u'&') {
      base = 8, ++i;
    }
  }
  uint64_t magnitude;
  // The negative limit is one higher because int32_t reaches down to -2147483648 but only up to
  // 2147483647.
  if (!AccumulateDigits(S.data() + i, n - i, base, negative ? uint64_t(INT32_MAX) + 1 : INT32_MAX, magnitude))
    return false;
  // Negation happens in 64 bits, since 2147483648 itself does not fit an int32_t.
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return true;
}

}  // namespace

bool TryStrToInt(const String& S, int32_t& Value) { return ParseInt32(S, Value); }

bool TryStrToFloat(const String& S, double& Value) {
  const int32_t n = TextLength(S);
  if (n >= 256) return false;
  // The number must be plain ASCII; anything else cannot be part of it.
  std::string text;
  for (char16_t u : S) {
    if (u >= 0x80) return false;
    text.push_back(static_cast<char>(u));
  }
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return false;
  bool negative = false;
  // The sign is taken off by hand because std::from_chars does not accept a leading plus.
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  // Digits or a point must follow: no "inf", "nan" or a second sign.
  if (i >= text.size() || !(text[i] == '.' || (text[i] >= '0' && text[i] <= '9'))) return false;
  double v = 0;
  const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v, std::chars_format::general);
  // The number must reach the end of the text, so "1.5 " with a trailing space fails, as does a
  // value out of range for a double. Value is left untouched on failure.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  Value = negative ? -v : v;
  return true;
}

int32_t StrToIntStrict(const String& S) {
  int32_t value;
  if (ParseInt32(S, value)) return value;
  // The offending text as the ANSI code page shows it.
  const String message = FormatPercentArgs("\"%1\" is not a valid integer value", {UnicodeToAnsi(S)});
  throw EConvertError(UnicodeToUtf8(message));
}

double StrToFloatStrict(const String& S) {
  double value;
  if (TryStrToFloat(S, value)) return value;
  const String message = FormatPercentArgs("\"%1\" is not a valid floating point value", {UnicodeToAnsi(S)});
  throw EConvertError(UnicodeToUtf8(message));
}

int32_t StrToIntDefault(const String& S, int32_t Default) {
  int32_t value;
  return ParseInt32(S, value) ? value : Default;
}

// Reads exactly Count digits, each shifting the earlier ones up by four bits: "1F" gives 1, then
// 16 + 15 = 31. A position outside the text counts as a bad digit. On failure Value holds the
// digits read so far, so callers must check the result.
bool HexToCardinal(const String& S, int32_t Start, int32_t Count, uint32_t& Value) {
  Value = 0;
  for (int32_t k = 0; k < Count; ++k) {
    const int64_t i = int64_t(Start) - 1 + k;
    const int32_t d = i >= 0 && i < TextLength(S) ? HexDigitValue(S[static_cast<size_t>(i)]) : -1;
    if (d < 0) return false;
    Value = (Value << 4) | static_cast<uint32_t>(d);
  }
  return true;
}

bool HexToWord(const String& S, int32_t Start, int32_t Count, uint16_t& Value) {
  uint32_t v;
  if (!HexToCardinal(S, Start, Count, v)) return false;
  Value = static_cast<uint16_t>(v);
  return true;
}

bool HexToByte(const String& S, int32_t Start, int32_t Count, uint8_t& Value) {
  uint32_t v;
  if (!HexToCardinal(S, Start, Count, v)) return false;
  Value = static_cast<uint8_t>(v);
  return true;
}

bool StringToGUID(const String& S, TGUID& GUID) {
  // The size test comes first, which makes the fixed indexes after it valid.
  if (S.size() != 38 || S[0] != u'{' || S[37] != u'}' || S[9] != u'-' || S[14] != u'-' || S[19] != u'-' ||
      S[24] != u'-')
    return false;
  // The fields are written as they are read, so a bad digit further on returns false with GUID
  // already partly changed.
  if (!HexToCardinal(S, 2, 8, GUID.D1) || !HexToWord(S, 11, 4, GUID.D2) || !HexToWord(S, 16, 4, GUID.D3))
    return false;
  // The 1-based starts of the last eight bytes; the step from 23 to 26 jumps the hyphen at
  // position 25.
  static constexpr int32_t kPairs[8] = {21, 23, 26, 28, 30, 32, 34, 36};
  for (int k = 0; k < 8; ++k)
    if (!HexToByte(S, kPairs[k], 2, GUID.D4[k])) return false;
  return true;
}
