/*
 * Keeps GUID texts as UTF-8 keys of a hash list and fills it from single texts, character ranges
 * or runs of braced groups.
 */
#include "projects/tqGUIDStore.h"

#include "core/text/tqUnicode.h"

void TGUIDStore::SetIndex(int32_t index, const String& guid) { List.SetValue(UnicodeToUtf8(guid), index); }

void TGUIDStore::SetIndexRange(int32_t index, const String& text, int32_t first, int32_t count) {
  const auto length = static_cast<int32_t>(text.size());
  if (first < 1) {
    // The part before the text is cut off: first -1 with count 5 becomes first 1 with count 3.
    count += first - 1;
    first = 1;
  }
  if (count <= 0 || first > length) return;
  if (count > length - first + 1) count = length - first + 1;
  SetIndex(index, text.substr(static_cast<size_t>(first - 1), static_cast<size_t>(count)));
}

bool TGUIDStore::Remove(const String& guid) { return List.Remove(UnicodeToUtf8(guid)); }

int32_t TGUIDStore::IndexOf(const String& guid, int32_t def) const { return List.GetValue(UnicodeToUtf8(guid), def); }

// "{A}{B}x" maps "{A}" and "{B}" and returns 7, the position of "x"; "{A}{B}" returns 0.
int32_t TGUIDStore::AddList(int32_t index, const String& text) {
  const auto length = static_cast<int32_t>(text.size());
  int32_t p = 1;
  while (p <= length && text[static_cast<size_t>(p - 1)] == u'{') {
    const int32_t s = p;
    while (p <= length && text[static_cast<size_t>(p - 1)] != u'}') ++p;
    // Braces included; up to the end when no "}" closed the group.
    SetIndexRange(index, text, s, (p <= length ? p : length) - s + 1);
    ++p;
  }
  return p > length ? 0 : p;
}
