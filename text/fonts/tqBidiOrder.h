// Visual order of a UTF-16 range by the Unicode bidirectional algorithm
// (FriBidi), in the shape the layout code reads it: for each code unit of the
// range its position in display order, and whether it is laid out right to
// left. The paragraph runs left to right unless explicit controls in the text
// say otherwise; both units of a surrogate pair keep their logical order.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"

struct TBidiOrder {
  std::vector<int32_t> Order;  // Order[i]: display position of unit First - 1 + i
  std::vector<uint8_t> Levels;  // embedding level of each unit (odd: right to left)
};

// Empty results for an empty (clipped) range.
TBidiOrder GetBidiOrder(const String& Text, int32_t First, int32_t Count);
