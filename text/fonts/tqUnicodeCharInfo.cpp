/*
 * Expands the compact Unicode runs into one record per UTF-16 code unit. BuildCharInfoTable runs
 * the loaders in a fixed order, because each one reads marks left by earlier ones: a non-zero
 * Upper drives the case and decomposition cursors, Category drives the combining classes, and
 * finished decompositions drive the compositions. CharInfoTable() builds the shared table once and
 * hands it out as const.
 */
#include "text/fonts/tqUnicodeCharInfo.h"

#include "text/fonts/tqUnicodeCharData.h"

using namespace unicodedata;
using std::size_t;

namespace {

constexpr int32_t kSize = 0x10000;

// The next code point at or after c whose Upper is set; kSize at the end.
int32_t NextMarked(const TCharInfoTable& t, int32_t c) {
  while (c < kSize && t[size_t(c)].Upper == 0) ++c;
  return c;
}

void ClearCharInfoTable(TCharInfoTable& t) {
  t.assign(kSize, TWideCharInfo{});
}

// Upper doubles as the mark that the second pass walks, so all runs are marked before any delta is
// applied. A run with First 0x41, Count 3 and Step 1 and a Delta of 32 give 0x41 to 0x43 the Lower
// values 0x61 to 0x63.
void LoadCaseMappings(TCharInfoTable& t) {
  for (int32_t r = 0; r < UpperRunCount; ++r) {
    const TUpperRun& run = UpperRuns[r];
    for (int32_t k = 0; k < run.Count; ++k) {
      const int32_t c = run.First + k * run.Step;
      if (c < kSize) t[size_t(c)].Upper = uint16_t(c);
    }
  }
  int32_t cursor = 0;
  for (int32_t r = 0; r < DeltaRunCount; ++r) {
    for (int32_t k = 0; k < DeltaRuns[r].Count; ++k) {
      cursor = NextMarked(t, cursor);
      if (cursor >= kSize) return;
      TWideCharInfo& e = t[size_t(cursor)];
      e.Lower = uint16_t(e.Upper + DeltaRuns[r].Delta);
      e.IsUpper = true;
      e.Category = ccLetter;
      ++cursor;
    }
  }
}

// Must run while only LoadCaseMappings has set Upper, since further marks would shift the cursor.
// A group of skip 2, count 1 passes two marked code points and gives its pair to the third. The
// lone final skip ends the loop.
void LoadDecompositions(TCharInfoTable& t) {
  int32_t cursor = 0;
  int32_t i = 0;
  while (i + 1 < DecompositionStreamLength) {
    const int32_t skip = DecompositionStream[i++];
    const int32_t count = DecompositionStream[i++];
    for (int32_t k = 0; k < skip; ++k) cursor = NextMarked(t, cursor) + 1;
    for (int32_t k = 0; k < count && i + 1 < DecompositionStreamLength; ++k) {
      cursor = NextMarked(t, cursor);
      const char16_t d0 = DecompositionStream[i], d1 = DecompositionStream[i + 1];
      i += 2;
      if (cursor >= kSize) return;
      t[size_t(cursor)].Decomposition = {d0, d1};
      ++cursor;
    }
  }
}

void LoadTitleCases(TCharInfoTable& t) {
  for (int32_t r = 0; r < TitleCaseCount; ++r) {
    const TTitleCase& tc = TitleCases[r];
    TWideCharInfo& e = t[tc.Code];
    e.IsTitle = true;
    e.IsUpper = false;
    e.Category = ccLetter;
    e.Upper = tc.Upper;
    e.Lower = tc.Lower;
    if (tc.D0 != 0) e.Decomposition = {char16_t(tc.D0), char16_t(tc.D1)};
    // Both case forms point back to the title letter: for 0x01C5 with Upper 0x01C4 and Lower
    // 0x01C6, those two get TitleCase 0x01C5.
    for (uint16_t other : {tc.Upper, tc.Lower}) {
      if (other == tc.Code) continue;
      t[other].TitleCase = {char16_t(tc.Code)};
      t[other].Category = ccLetter;
    }
  }
}

void LoadExtraLowercase(TCharInfoTable& t) {
  for (int32_t r = 0; r < ExtraLowerCount; ++r) {
    TWideCharInfo& e = t[ExtraLowers[r].Code];
    e.Lower = ExtraLowers[r].Code;
    e.Upper = ExtraLowers[r].Upper;
    e.IsUpper = false;
    e.Category = ccLetter;
  }
}

// Gives each lowercase letter a copy of its capital's record, decomposition included. A target
// whose Upper is already set is kept, which protects the entries of LoadExtraLowercase and lets
// the first capital win.
void CopyCaseToLower(TCharInfoTable& t) {
  for (int32_t c = 0; c < kSize; ++c) {
    const TWideCharInfo& e = t[size_t(c)];
    if (!e.IsUpper && !e.IsTitle) continue;
    TWideCharInfo& l = t[e.Lower];
    if (l.Upper != 0 || e.Lower == c) continue;
    CopyCharInfo(e, l);
    l.Category = ccLetter;
    l.IsUpper = false;
    l.IsTitle = false;
  }
}

// Has to follow CopyCaseToLower: a capital from crUpperLetter may still have Lower 0, and the copy
// would then write into record 0. Where lists overlap, the later one decides the category.
void LoadCategories(TCharInfoTable& t) {
  static const uint8_t categories[crListCount] = {ccLetter, ccLetter, ccMark, ccNumber,
                                                  ccSeparator, ccOther, ccPunctuation, ccSymbol};
  for (int32_t list = 0; list < crListCount; ++list) {
    for (int32_t r = 0; r < CategoryRangeCounts[list]; ++r) {
      const TCodeRange& range = CategoryRanges[list][r];
      for (int32_t k = 0; k < range.Count; ++k) {
        const int32_t c = range.Start + k;
        if (c >= kSize) break;
        TWideCharInfo& e = t[size_t(c)];
        e.Category = categories[list];
        if (list == crLetter) e.IsUpper = false;
        if (list == crUpperLetter) e.IsUpper = true;
      }
    }
  }
}

void MarkDefined(TCharInfoTable& t) {
  for (int32_t c = 0; c < kSize; ++c) {
    TWideCharInfo& e = t[size_t(c)];
    e.Defined = e.Category != ccUnassigned;
    // Characters without case map to themselves, so LowerDecompositionBases can read Lower from a
    // caseless base too.
    if (e.Defined && e.Upper == 0) e.Upper = e.Lower = uint16_t(c);
  }
}

void LoadCombiningClasses(TCharInfoTable& t) {
  int32_t cursor = 0;
  for (int32_t r = 0; r < ClassRunCount; ++r) {
    for (int32_t k = 0; k < ClassRuns[r].Count; ++k) {
      while (cursor < kSize && !(t[size_t(cursor)].Defined && t[size_t(cursor)].Category == ccMark)) ++cursor;
      if (cursor >= kSize) return;
      t[size_t(cursor++)].CombiningClass = ClassRuns[r].Class;
    }
  }
}

// A copied decomposition still names the capital base: 0xE0 takes (0x41, 0x300) from 0xC0 and
// becomes (0x61, 0x300) here.
void LowerDecompositionBases(TCharInfoTable& t) {
  for (TWideCharInfo& e : t)
    if (!e.IsUpper && !e.IsTitle && e.Decomposition.size() == 2) e.Decomposition[0] = t[e.Decomposition[0]].Lower;
}

// Runs after the bases are lowered, so that 0x300 lists (0x61, 0xE0) beside (0x41, 0xC0).
// Composites are added in ascending order.
void BuildCompositions(TCharInfoTable& t) {
  for (int32_t c = 0; c < kSize; ++c) {
    const TWideCharInfo& e = t[size_t(c)];
    if (e.Decomposition.size() != 2) continue;
    TWideCharInfo& b = t[e.Decomposition[1]];
    b.Combines = true;
    b.Compositions.push_back({uint16_t(e.Decomposition[0]), uint16_t(c)});
  }
}

void MarkCaseRoundTrip(TCharInfoTable& t) {
  for (TWideCharInfo& e : t) {
    if (e.Category != ccLetter) {
      e.IsUpper = false;
      e.CaseRoundTrip = false;
      continue;
    }
    // Both directions have to agree: a letter with Upper 0x49 and Lower 0x131 fails when 0x49 has
    // Lower 0x69.
    if (e.Upper != e.Lower && !e.IsTitle) e.CaseRoundTrip = t[e.Lower].Upper == e.Upper && t[e.Upper].Lower == e.Lower;
  }
}

// Comes last because it needs Combines from BuildCompositions and overwrites mappings that
// MarkCaseRoundTrip compares.
void ResetUnmappedCase(TCharInfoTable& t) {
  for (int32_t c = 0; c < kSize; ++c) {
    TWideCharInfo& e = t[size_t(c)];
    if (!e.Defined || e.Combines) e.Upper = e.Lower = uint16_t(c);
  }
}

}  // namespace

void CopyCharInfo(const TWideCharInfo& Source, TWideCharInfo& Dest) {
  Dest = Source;  // vectors copy into new arrays
}

void FreeCharInfoArrays(TCharInfoTable& Table) {
  for (TWideCharInfo& e : Table) {
    e.Decomposition.clear();
    e.TitleCase.clear();
    e.Compositions.clear();
  }
}

void BuildCharInfoTable(TCharInfoTable& Table) {
  ClearCharInfoTable(Table);
  LoadCaseMappings(Table);
  LoadDecompositions(Table);
  LoadTitleCases(Table);
  LoadExtraLowercase(Table);
  CopyCaseToLower(Table);
  LoadCategories(Table);
  MarkDefined(Table);
  LoadCombiningClasses(Table);
  LowerDecompositionBases(Table);
  BuildCompositions(Table);
  MarkCaseRoundTrip(Table);
  ResetUnmappedCase(Table);
}

const TCharInfoTable& CharInfoTable() {
  // The language runs this initialiser once even when several threads arrive together; later calls
  // only read.
  static const TCharInfoTable table = [] {
    TCharInfoTable t;
    BuildCharInfoTable(t);
    return t;
  }();
  return table;
}

const char* CharInfoUnicodeVersion() { return UnicodeVersion; }
