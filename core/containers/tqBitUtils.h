// TBitSet, a growable array of bits, and small bit routines.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/text/tqUnicode.h"

class TBitSet : public TRefObject {
 public:
  // count bits (none when count <= 0), all 0.
  explicit TBitSet(int32_t count = 0) { SetSize(count); }
  // Below 1 empties the set; growing sets the storage to exactly
  // ceil(count / 8) bytes; shrinking clears the dropped bits.
  void SetSize(int32_t count);
  // False outside 0..Size-1.
  bool GetBit(int32_t index) const;
  // Ignored outside 0..Size-1.
  void SetBit(int32_t index, bool value);
  // First index in start..start+count-1 (cut to the set) whose bit equals
  // value; the end of that range when none.
  int32_t FindBit(bool value, int32_t start, int32_t count) const;
  // Last index whose bit equals value; Size when none.
  int32_t FindLastBit(bool value) const;

  int32_t Size = 0;
  TByteDynArray Bits;  // bit i is bit (i mod 8) of byte (i div 8); bits past Size are 0
};

// Number of 1 bits.
int32_t CountBits(uint32_t value);
// The smallest power of two not below the value; 0 for 0 and above 2^31.
uint32_t RoundUpToPowerOfTwo(uint32_t value);
