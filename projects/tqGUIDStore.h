// GUID texts mapped to 32-bit indexes (the slide a music item starts with).
// Keys are the texts in UTF-8, matched byte for byte: no case folding, no
// brace stripping.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/containers/tqHashUtils.h"

struct TGUIDStore {
  TIntHashList List;

  // Adds the text or replaces its index.
  void SetIndex(int32_t index, const String& guid);
  // The same for characters first .. first + count - 1 (1-based) of text.
  void SetIndexRange(int32_t index, const String& text, int32_t first, int32_t count);
  bool Remove(const String& guid);
  int32_t IndexOf(const String& guid, int32_t def) const;
  // Maps every braced group at the start of the text to the index; 0 when
  // the whole text was such groups, else the 1-based position of the first
  // character that opens none.
  int32_t AddList(int32_t index, const String& text);
};
