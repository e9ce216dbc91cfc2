// Resources compiled into the program: a table of (name, type) -> bytes that
// the build generates from files of the source tree (cmake/Resources.cmake,
// reeltune_resources). Each generated entry is placed in one linker section,
// so the table is complete before any code runs, whatever the start-up order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"

// Resource type of raw data resources.
inline constexpr uint32_t RT_RCDATA = 10;

// One entry as the generated code lays it out (the section holds pointers
// to entries); do not change its layout without changing the generator.
struct TResourceEntry {
  const char* Name;  // UTF-8
  uint32_t Type;
  const uint8_t* Data;
  uint64_t Size;
};

// Looks a resource up by name, ignoring case (Unicode case folding). An
// empty name finds only a resource named "". False when there is none.
bool FindResourceData(const String& name, uint32_t type, const uint8_t*& data, size_t& size);
// Calls visit with each resource name of the type until it returns false.
void EnumResourceNames(uint32_t type, const std::function<bool(const String&)>& visit);
