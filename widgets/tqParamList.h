// A case-insensitive map of names to integers for short, mostly static
// tables (the options list finds its property kinds through one). Short
// lists are searched linearly; from six entries on a hash index over the
// entry array speeds lookups up. Case is folded by core's Unicode folding,
// so any script compares as the byte strings and UTF-16 texts of core do.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/text/tqByteString.h"

struct TParamInfo {
  TByteString Name;  // UTF-8
  int32_t Value = 0;
  int32_t Data = 0;  // the owner's; lookups ignore it
};

// Its length is the capacity, which may exceed the count in use.
using TParamInfoArray = std::vector<TParamInfo>;

struct TParamInfoList {
  // Fewer entries than this are searched linearly.
  static constexpr int32_t kIndexFrom = 6;

  TParamInfoArray Items;
  int32_t FCount = 0;
  // One (bucket head, next link) pair per entry slot; a head or link holds
  // entry index + 1, 0 meaning none. Empty until the first indexed lookup.
  std::vector<std::pair<uint32_t, uint32_t>> Index;
  // Entries already linked into the index.
  int32_t IndexedCount = 0;

  int32_t Count() const { return Items.empty() ? 0 : FCount; }
  // Appends an entry, growing the capacity by doubling (a power of two for
  // an even spread); returns its index.
  int32_t Add(const TByteString& name, int32_t value, int32_t data = 0);
  int32_t Add(const String& name, int32_t value, int32_t data = 0) {
    return Add(TByteString::FromStr(name), value, data);
  }
  // Index of the entry named as the UTF-16 range (1-based start) ignoring
  // case; -1 when none.
  int32_t IndexOf(const String& text, int32_t start = 1, int32_t count = TByteString::MaxRange);
  // The value of the entry named so, or -1.
  int32_t ValueOf(const String& name);
  // The hash mask, building or completing the index when needed; 0 or
  // negative when the list is searched linearly.
  int32_t BuildIndex();

 private:
  void Link(int32_t i, uint32_t mask);
};
