// Case tables of the text routines: pages of 256 code points, one per block
// that holds at least one character whose mapping differs from itself. The
// data is generated once from the Unicode character database (see
// tools/gen_casetables.cpp) and compiled in, so casing and case-insensitive
// comparison never depend on the C locale.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One block of 256 code points.
struct TCharPage {
  uint32_t PageIndex;  // code point shr 8
  uint32_t Plane;      // code point and 0xFF0000
  uint16_t Map[256];   // low 16 bits of the mapped code point of each entry
};

// Indexed by code point shr 8, up to U+10FFFF; nil where nothing maps.
using TCaseFoldPages = std::array<const TCharPage*, 0x1100>;
// The same over the Basic Multilingual Plane only.
using TCasePages = std::array<const TCharPage*, 0x100>;

// Simple case folding of Unicode 6.1 (statuses C and S, 1,055 mappings).
extern const TCaseFoldPages CaseFoldPages;
// Simple upper and lower case mappings of the BMP, one code unit each.
extern const TCasePages UpperCasePages;
extern const TCasePages LowerCasePages;

// The mapping of a code point through a page table of any size; code points
// beyond the table map to themselves.
template <std::size_t N>
inline uint32_t MapThroughPages(const std::array<const TCharPage*, N>& pages, uint32_t c) {
  const uint32_t index = c >> 8;
  if (index >= N) return c;
  const TCharPage* page = pages[index];
  return page ? page->Map[c & 0xFF] + page->Plane : c;
}
