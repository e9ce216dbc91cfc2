// The compact Unicode data from which the character table is built at
// start-up. The arrays are generated at build time from the Unicode character
// database of the Basic Multilingual Plane (tools/gen_charinfo.cpp over ICU)
// and compiled in; the program itself does not use ICU.
#pragma once

#include <cstdint>

namespace unicodedata {

// Code points First, First + Step, ... (Count of them) that have a lowercase
// form of their own.
struct TUpperRun {
  uint16_t First;
  uint16_t Count;
  uint8_t Step;
};

// The next Count marked code points get Lower = Upper + Delta.
struct TDeltaRun {
  int32_t Delta;
  uint16_t Count;
};

// A title-case letter with its upper- and lowercase forms and its canonical
// decomposition (D0 = 0: none).
struct TTitleCase {
  uint16_t Code, Upper, Lower, D0, D1;
};

// A lowercase letter that the copy from its capital would not reach
// correctly, with its uppercase form.
struct TExtraLower {
  uint16_t Code, Upper;
};

struct TCodeRange {
  uint16_t Start;
  uint16_t Count;
};

// Count marks in code-point order with canonical combining class Class.
struct TClassRun {
  uint8_t Class;
  uint16_t Count;
};

// The grouped general categories, in the order the table applies them.
enum : int32_t {
  crLetter = 0,       // category 1, not uppercase
  crUpperLetter = 1,  // category 1, uppercase without lowercase form
  crMark = 2,
  crNumber = 3,
  crSeparator = 4,
  crOther = 5,
  crPunctuation = 6,
  crSymbol = 7,
  crListCount = 8
};

extern const char UnicodeVersion[];
extern const TUpperRun UpperRuns[];
extern const int32_t UpperRunCount;
extern const TDeltaRun DeltaRuns[];
extern const int32_t DeltaRunCount;
// Groups of: skip s, count m, then m pairs (d0, d1); the last value is a
// final skip. The cursor walks the code points that have an uppercase form.
extern const uint16_t DecompositionStream[];
extern const int32_t DecompositionStreamLength;
extern const TTitleCase TitleCases[];
extern const int32_t TitleCaseCount;
extern const TExtraLower ExtraLowers[];
extern const int32_t ExtraLowerCount;
extern const TCodeRange* const CategoryRanges[crListCount];
extern const int32_t CategoryRangeCounts[crListCount];
extern const TClassRun ClassRuns[];
extern const int32_t ClassRunCount;

}  // namespace unicodedata
