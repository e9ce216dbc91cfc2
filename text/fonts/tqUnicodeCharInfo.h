// The character table: one record per UTF-16 code unit with case mappings, a
// grouped general category, two-character canonical decompositions and the
// compositions they imply, and canonical combining classes. Built once from
// the compact data of tqUnicodeCharData (generated from the Unicode character
// database) and read-only afterwards, so any thread may read it unlocked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Grouped general categories.
enum : uint8_t {
  ccUnassigned = 0,
  ccLetter = 1,
  ccMark = 2,
  ccNumber = 3,
  ccSeparator = 4,
  ccOther = 5,  // controls, format characters, surrogates, private use
  ccPunctuation = 6,
  ccSymbol = 7,
};

struct TWideCharInfo {
  uint16_t Upper = 0;
  uint16_t Lower = 0;
  uint8_t Category = 0;
  bool Combines = false;  // second part of at least one decomposition
  bool IsUpper = false;
  bool IsTitle = false;
  bool CaseRoundTrip = false;
  bool Defined = false;
  uint8_t CombiningClass = 0;
  std::vector<char16_t> Decomposition;  // two code units, or empty
  std::vector<char16_t> TitleCase;      // one code unit, or empty
  // For a second part b: every (first part a, composite c) with
  // Decomposition(c) = (a, b).
  std::vector<std::pair<uint16_t, uint16_t>> Compositions;
};

using TCharInfoTable = std::vector<TWideCharInfo>;

// The process-wide table (65,536 entries), built on first use.
const TCharInfoTable& CharInfoTable();
// The Unicode version of the built-in data.
const char* CharInfoUnicodeVersion();

// Builds a table into Table (resized to 65,536 entries).
void BuildCharInfoTable(TCharInfoTable& Table);
// Empties the arrays of every entry.
void FreeCharInfoArrays(TCharInfoTable& Table);
// Every field, the arrays as new arrays.
void CopyCharInfo(const TWideCharInfo& Source, TWideCharInfo& Dest);
