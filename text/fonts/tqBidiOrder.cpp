/*
 * Finds the display position and embedding level of each UTF-16 unit in a range. FriBidi works on
 * code points, so the range is decoded first, resolved and reordered, then spread back over the
 * units. A rejected range gives an empty result.
 */
#include "text/fonts/tqBidiOrder.h"

#include <fribidi.h>

#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"

TBidiOrder GetBidiOrder(const String& text, int32_t first, int32_t count) {
  TBidiOrder result;
  if (!ClipTextRange(TextLength(text), first, count)) return result;
  // Code points of the range and the unit each starts at.
  std::vector<FriBidiChar> chars;
  std::vector<int32_t> unitOf;
  const int32_t end = first - 1 + count;
  for (int32_t i = first - 1; i < end;) {
    unitOf.push_back(i - (first - 1));
    chars.push_back(NextCodePoint(text, i, end));
  }
  // The end marker lets unitOf[cp + 1] bound the last code point: a letter, a surrogate pair and a
  // letter give 0, 1, 3, 4.
  unitOf.push_back(count);
  const FriBidiStrIndex n = FriBidiStrIndex(chars.size());
  std::vector<FriBidiCharType> types(chars.size());
  std::vector<FriBidiBracketType> brackets(chars.size());
  std::vector<FriBidiLevel> levels(chars.size());
  std::vector<FriBidiStrIndex> map(chars.size());
  // fribidi_reorder_line permutes the map it is given, so it must start as the identity.
  for (FriBidiStrIndex i = 0; i < n; ++i) map[size_t(i)] = i;
  fribidi_get_bidi_types(chars.data(), n, types.data());
  fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
  FriBidiParType base = FRIBIDI_PAR_LTR;
  bool ok = fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data()) != 0;
  if (ok)
    ok = fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), n, 0, base, levels.data(), nullptr,
                              map.data()) != 0;
  result.Order.assign(size_t(count), 0);
  result.Levels.assign(size_t(count), 0);
  // On failure the units keep text order at level 0.
  if (!ok) {
    for (int32_t i = 0; i < count; ++i) result.Order[size_t(i)] = i;
    return result;
  }
  // map[visual] = logical code point; give display positions in units.
  int32_t pos = 0;
  for (FriBidiStrIndex v = 0; v < n; ++v) {
    const size_t cp = size_t(map[size_t(v)]);
    // A surrogate pair keeps its unit order even in right-to-left text.
    for (int32_t u = unitOf[cp]; u < unitOf[cp + 1]; ++u) {
      result.Order[size_t(u)] = pos++;
      result.Levels[size_t(u)] = uint8_t(levels[cp]);
    }
  }
  return result;
}
