/*
 * Keeps bits packed eight to a byte, and counts bits and rounds to powers of two for plain
 * integers. Reads and writes check the index against Size, and searches are cut to it. Resizing
 * keeps the bits past Size at 0, so that growing again exposes only zeros.
 */
#include "core/containers/tqBitUtils.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<uint8_t, 256> kBitCounts = [] {
  std::array<uint8_t, 256> t{};
  // Each entry builds on an earlier one: 6 has low bit 0 plus the count of 3, which is 2.
  for (int i = 0; i < 256; ++i) t[size_t(i)] = static_cast<uint8_t>((i & 1) + t[size_t(i >> 1)]);
  return t;
}();

}  // namespace

void TBitSet::SetSize(int32_t count) {
  if (count < 1) {
    Bits = TByteDynArray();
    Size = 0;
    return;
  }
  if (count > Size) {
    const size_t bytes = (static_cast<size_t>(count) + 7) / 8;
    Bits.resize(bytes, 0);
  } else {
    // The storage keeps its length here; only the dropped bits are cleared.
    for (int32_t i = count; i < Size; ++i) Bits[size_t(i) / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
  }
  Size = count;
}

bool TBitSet::GetBit(int32_t index) const {
  return index >= 0 && index < Size && (Bits[size_t(index) / 8] >> (index % 8)) & 1;
}

void TBitSet::SetBit(int32_t index, bool value) {
  if (index < 0 || index >= Size) return;
  uint8_t& b = Bits[size_t(index) / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (index % 8));
  b = value ? (b | mask) : (b & ~mask);
}

int32_t TBitSet::FindBit(bool value, int32_t start, int32_t count) const {
  if (start < 0) {
    count += start;
    start = 0;
  }
  // Added in 64 bits, so that a large count cannot overflow before the cut to Size.
  const int32_t end = static_cast<int32_t>(std::min<int64_t>(int64_t(start) + std::max(count, 0), Size));
  if (end <= start) return start;
  for (int32_t i = start; i < end; ++i) {
    // Whole bytes without a match are skipped at once.
    if (i % 8 == 0 && i + 8 <= end && Bits[size_t(i) / 8] == (value ? 0x00 : 0xFF)) {
      i += 7;
      continue;
    }
    if (GetBit(i) == value) return i;
  }
  return end;
}

int32_t TBitSet::FindLastBit(bool value) const {
  for (int32_t i = Size - 1; i >= 0; --i)
    if (GetBit(i) == value) return i;
  return Size;
}

int32_t CountBits(uint32_t value) {
  return kBitCounts[value & 0xFF] + kBitCounts[(value >> 8) & 0xFF] + kBitCounts[(value >> 16) & 0xFF] +
         kBitCounts[value >> 24];
}

uint32_t RoundUpToPowerOfTwo(uint32_t value) {
  // Above 2^31 the doubling below would shift p to 0 and never end.
  if (value == 0 || value > 0x80000000u) return 0;
  uint32_t p = 1;
  while (p < value) p <<= 1;
  return p;
}
