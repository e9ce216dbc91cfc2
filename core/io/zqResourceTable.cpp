/*
 * Looks up embedded resources by walking an array of entry pointers that the linker gathers in one
 * section. Both lookups go through ForEachEntry and filter by type; their callbacks return false
 * to end the walk.
 */
#include "core/io/zqResourceTable.h"

#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"

// Bounds of the section the generated entries go to; null when a program has
// no resources at all.
extern "C" {
// The linker defines these symbols for a section whose name is a valid C identifier; weak lets the
// program link without that section.
extern const TResourceEntry* const __start_reeltune_res[] __attribute__((weak));
extern const TResourceEntry* const __stop_reeltune_res[] __attribute__((weak));
}

namespace {

template <class F>
void ForEachEntry(F f) {
  const TResourceEntry* const* first = __start_reeltune_res;
  const TResourceEntry* const* last = __stop_reeltune_res;
  if (!first || !last) return;
  for (const TResourceEntry* const* e = first; e < last; ++e)
    if (*e && !f(**e)) return;
}

}  // namespace

// The first match wins. data points at the entry's own bytes, not a copy; both outputs stay
// untouched when nothing matches.
bool FindResourceData(const String& name, uint32_t type, const uint8_t*& data, size_t& size) {
  bool found = false;
  ForEachEntry([&](const TResourceEntry& e) {
    if (e.Type != type || !SameTextIgnoreCase(Utf8ToUnicode(e.Name), name)) return true;
    data = e.Data;
    size = static_cast<size_t>(e.Size);
    found = true;
    return false;
  });
  return found;
}

void EnumResourceNames(uint32_t type, const std::function<bool(const String&)>& visit) {
  // Entries of another type yield true, so the walk continues without calling visit.
  ForEachEntry([&](const TResourceEntry& e) { return e.Type != type || visit(Utf8ToUnicode(e.Name)); });
}
