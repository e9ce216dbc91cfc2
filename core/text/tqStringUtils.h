// Small text routines the subsystems share: replacing a pattern (with or
// without case folding), scanning for characters of a set, trimming, "%1"
// style substitution, strict and lenient text-to-number conversion, and
// parsing of hexadecimal digits and GUID texts. Texts are indexed from 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/text/tqUnicode.h"
#include "core/base/zqExceptions.h"
#include "core/base/zqTypes.h"

// Raised by the strict number conversions.
class EConvertError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

// The difference S[Pos - 1 + i] - Sub[i] of the first differing unit, 0 when
// all of Sub matches (units past the end of S count as 0).
int32_t CompareSubstringAt(const String& S, const String& Sub, int32_t Pos);
// S with every occurrence of Pattern replaced, left to right, without
// overlaps; IgnoreCase compares under case folding. An empty Pattern leaves S
// as it is.
String ReplaceText(const String& S, const String& Pattern, const String& Replacement, bool IgnoreCase);

// Whether a code unit belongs to a set of 8-bit characters: units below 256
// as their ANSI character ("?" when the code page has none), larger never.
bool CharInSet(char16_t u, const TCharSet& Set);
// From max(Start, 1): the first unit not in / in the set, or Length(S) + 1.
int32_t SkipChars(const String& S, const TCharSet& Set, int32_t Start);
int32_t FindChars(const String& S, const TCharSet& Set, int32_t Start);
// Within max(Start, 1)..min(End, Length(S)), forward or backwards: the first
// unit not in / in the set; else one past the range in the walking direction.
int32_t SkipCharsInRange(const String& S, const TCharSet& Set, int32_t Start, int32_t End, bool Backwards);
int32_t FindCharsInRange(const String& S, const TCharSet& Set, int32_t Start, int32_t End, bool Backwards);

// Without leading and trailing U+0020 (tabs stay).
String TrimSpaces(const String& S);
// Without trailing units of U+0020 or below.
String TrimRight(const String& S);

// Pattern and Args are 8-bit ANSI texts. Each "%" with the decimal digits
// after it is replaced by Args[n] (n from 1), or vanishes when there is no
// such argument; inserted texts are not scanned again.
String FormatPercentArgs(const std::string& Pattern, const std::vector<std::string>& Args);

// Number syntax: leading spaces and tabs, an optional sign, then decimal
// digits, or hexadecimal after $, x, X, 0x, 0X, binary after %, octal after &;
// the value must fit a signed 32-bit integer. Floats use "." and an optional
// exponent whatever the locale. Texts of 256 units or more and any unit left
// over are invalid.
int32_t StrToIntStrict(const String& S);
double StrToFloatStrict(const String& S);
int32_t StrToIntDefault(const String& S, int32_t Default);
// Non-throwing forms of the strict conversions.
bool TryStrToInt(const String& S, int32_t& Value);
bool TryStrToFloat(const String& S, double& Value);

// Count hexadecimal digits from Start; false at the first other unit (Value
// then holds the digits read so far). Count <= 0 gives true and 0.
bool HexToCardinal(const String& S, int32_t Start, int32_t Count, uint32_t& Value);
// The same keeping the low 16 / 8 bits; Value unchanged on false.
bool HexToWord(const String& S, int32_t Start, int32_t Count, uint16_t& Value);
bool HexToByte(const String& S, int32_t Start, int32_t Count, uint8_t& Value);
// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the form of GUIDToString,
// in either case.
bool StringToGUID(const String& S, TGUID& GUID);
