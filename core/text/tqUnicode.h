// UTF-16 <-> UTF-8 conversion, code-page conversion and upper/lower casing.
//
// The system writes UTF-8 unit by unit: every UTF-16 code unit becomes its own
// 1-, 2- or 3-byte sequence, so a character above U+FFFF becomes two 3-byte
// sequences (CESU-8). Readers accept that form and standard 4-byte sequences.
//
// Texts are indexed from 1 and ranges are (Start, Count): a Start below 1
// counts as 1 and Count is cut to what remains, so a range beyond the text is
// empty. Buffer positions count from 0. No routine here raises.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/SysObj.h"

using TByteDynArray = std::vector<uint8_t>;

// A set of 8-bit characters: bit c set when character c belongs.
using TCharSet = std::bitset<256>;
// The set of the given characters.
TCharSet MakeCharSet(std::string_view chars);

// ---- range helpers shared by the text units ------------------------------

// Clips a 1-based (Start, Count) range to a text of Length units: Start below
// 1 counts as 1, Count is cut to Length - Start + 1. False when the range is
// empty afterwards.
bool ClipTextRange(int32_t Length, int32_t& Start, int32_t& Count);
// Clips a 0-based (Start, Count) range to a buffer of Length bytes: a negative
// Start counts as 0, Count is cut to what remains. False when empty.
bool ClipByteRange(int32_t Length, int32_t& Start, int32_t& Count);

inline int32_t TextLength(const String& s) { return static_cast<int32_t>(s.size()); }

// The value of a hexadecimal digit 0-9, A-F, a-f; -1 for anything else.
inline int32_t HexDigitValue(uint32_t u) {
  if (u >= '0' && u <= '9') return static_cast<int32_t>(u - '0');
  if (u >= 'A' && u <= 'F') return static_cast<int32_t>(u - 'A' + 10);
  if (u >= 'a' && u <= 'f') return static_cast<int32_t>(u - 'a' + 10);
  return -1;
}

// Accumulates the digits p[0..n-1] of the base (2 to 16) into magnitude;
// false when n < 1, at a unit that is no digit of the base, or when the value
// would pass limit.
template <class Unit>
bool AccumulateDigits(const Unit* p, int32_t n, uint32_t base, uint64_t limit, uint64_t& magnitude) {
  magnitude = 0;
  if (n < 1) return false;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t d = HexDigitValue(static_cast<uint32_t>(p[i]));
    if (d < 0 || static_cast<uint32_t>(d) >= base) return false;
    if (magnitude > (limit - static_cast<uint64_t>(d)) / base) return false;
    magnitude = magnitude * base + static_cast<uint64_t>(d);
  }
  return true;
}

inline bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// ---- UTF-16 and UTF-8 ----------------------------------------------------

// c >= 0x10000: the surrogate pair of c and true; otherwise High := c, false.
bool CodePointToSurrogates(uint32_t c, char16_t& High, char16_t& Low);
// When Next is a low surrogate, joins the high surrogate in c with it into
// one code point and gives true; otherwise false and c unchanged.
bool JoinSurrogatePair(uint32_t& c, uint32_t Next);

// UTF-8 length of a text range, each code unit encoded by itself.
int32_t Utf8LengthOfRange(const String& S, int32_t Start, int32_t Count);

std::string UnicodeToUtf8(const String& S);
std::string UnicodeToUtf8(const String& S, int32_t Start, int32_t Count);
TByteDynArray UnicodeToUtf8Bytes(const String& S, int32_t Start, int32_t Count);

// Writes the 1 to 3 bytes of one code unit at out; returns their number.
int32_t EncodeUtf8Unit(char16_t u, uint8_t* out);

// Writes the UTF-8 form of the range into Buffer from Pos, never at or past
// min(BufferLength, Limit); stops before a unit whose bytes do not fit.
// Advances Pos; returns the code units consumed. 0 when Start < 1 or Pos < 0.
int32_t EncodeUtf8Into(const String& S, int32_t Start, int32_t Count, uint8_t* Buffer,
                       int32_t BufferLength, int32_t& Pos, int32_t Limit);

// Result codes of ScanUtf8.
enum : int32_t {
  utf8Nothing = 0,    // no bytes scanned
  utf8Ascii = 1,      // every byte below 0x80
  utf8Valid = 2,      // valid, with at least one multi-byte sequence
  utf8Invalid = 3,    // stray continuation, lead byte F8-FF, or bad continuation
  utf8CutOff = 4,     // a sequence runs past the end of the scanned range
};

// Scans from Pos (negative counts as 0) up to min(BufferLength, Limit). On
// return Pos is after the last complete valid sequence and Units the number of
// UTF-16 units those bytes decode to.
int32_t ScanUtf8(const uint8_t* Buffer, int32_t BufferLength, int32_t& Pos, int32_t& Units,
                 int32_t Limit);
// Whether the bytes are well-formed UTF-8 as Unicode defines it: no overlong
// form, no surrogate, nothing above U+10FFFF, no sequence cut off.
bool IsWellFormedUtf8(const uint8_t* Buffer, size_t Count);
// Decodes the bytes From..To-1 (found valid by ScanUtf8) into the existing
// units of Text from its first unit; Text is sized by the caller.
void DecodeUtf8Into(const uint8_t* Buffer, int32_t BufferLength, int32_t From, int32_t To,
                    String& Text);

// Invalid or cut-off input gives an empty text.
String Utf8ToUnicode(const std::string& S);
String Utf8ToUnicode(const std::string& S, int32_t Start, int32_t Count);
// Bytes Start..Start+Count-1 (Start from 0) to Text; false and an empty Text
// for invalid or cut-off input. Count 0 gives an empty Text and true.
bool TryUtf8ToUnicode(const uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count,
                      String& Text);
// Start (from 0, negative as 0) and Count cut to the buffer, decoded as by
// Utf8ToUnicode.
String Utf8BufferToUnicode(const uint8_t* Buffer, int32_t BufferLength, int32_t Start,
                           int32_t Count);

// ---- code pages ----------------------------------------------------------

// Code page numbers as the system stores them. 0 is the system "ANSI" code
// page, which is Windows-1252 here.
enum : uint32_t {
  CP_ACP = 0,
  CP_WINDOWS_1252 = 1252,
  CP_UTF16LE = 1200,
  CP_UTF16BE = 1201,
  CP_UTF8 = 65001,
};

// Bytes Start.. (from 0, negative as 0; Count cut to the buffer) in CodePage
// to UTF-16; empty when Count < 1 or the conversion gives nothing.
String MultiByteToUnicode(const uint8_t* Buffer, int32_t BufferLength, int32_t Start,
                          int32_t Count, uint32_t CodePage);
// The range converted to CodePage; characters the page lacks become "?".
// Empty for an empty range or an unknown code page.
TByteDynArray UnicodeToMultiByte(const String& S, int32_t Start, int32_t Count, uint32_t CodePage);
// The whole text in the system ANSI code page.
std::string UnicodeToAnsi(const String& S);
// An 8-bit text in the system ANSI code page to UTF-16.
String AnsiToUnicode(const std::string& S);
// The single ANSI byte of a code unit, or "?" when the code page has none.
uint8_t AnsiCharOf(char16_t u);

// ---- casing --------------------------------------------------------------

String UpperCase(const String& S);
String LowerCase(const String& S);
// The range lower cased (the result holds only the range).
String LowerCaseRange(const String& S, int32_t Start, int32_t Count);
// Mode 0 upper, 1 lower; Start must be at least 1 (else empty).
String ChangeCaseRange(const String& S, int32_t Start, int32_t Count, int32_t Mode);
// The upper or lower case of one code unit (simple per-unit mapping, the
// ASCII tables below 0x80).
char16_t UpperCaseUnit(char16_t u);
char16_t LowerCaseUnit(char16_t u);

// Difference of the first differing code units of the two ranges (Starts
// 1-based), 0 when all Count are equal. Units beyond a text count as 0.
int32_t CompareCodeUnits(const String& S1, const String& S2, int32_t Start1, int32_t Start2,
                         int32_t Count);
// Three-way comparison of two texts, by folding when IgnoreCase, else ordinal
// with a proper prefix first. Differences, not normalised to -1 and 1.
int32_t CompareUnicodeStrings(const String& S1, const String& S2, bool IgnoreCase);
