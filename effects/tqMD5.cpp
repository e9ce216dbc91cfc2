/*
 * Computes MD5 digests, either piece by piece or in one call. MD5Update passes full 64-byte blocks
 * to Block and keeps the remainder in the context's Buffer; the bit count in Count also tells how
 * much of Buffer is filled. MD5Final pads through MD5Update itself and then zeroes the context, so
 * MD5Init has to run before the context is used again. The remaining functions wrap this sequence
 * for data that is all in memory.
 */
#include "effects/tqMD5.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Four amounts repeat within each group of 16 steps. They all lie between 4 and 23, which Rotl
// relies on, as an amount of 0 would shift by 32 and that is undefined.
constexpr int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                        14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Reads exactly 64 bytes from p and adds the result to state, so blocks must be passed in message
// order.
void Block(uint32_t state[4], const uint8_t* p) {
  uint32_t m[16];
  // Building the words from single bytes makes them little-endian on every host and puts no
  // alignment demand on p.
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t(p[i * 4]) | uint32_t(p[i * 4 + 1]) << 8 | uint32_t(p[i * 4 + 2]) << 16 | uint32_t(p[i * 4 + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // The word order differs per round: step 16 reads word 1, step 17 word 6, step 32 word 5 and
      // step 48 word 0.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The old d is held back because a is still needed for the sum below; a may only be replaced
    // after b.
    const uint32_t next = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kT[i] + m[g], kS[i]);
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(TMD5Context& context) {
  context = TMD5Context{};
  context.State[0] = 0x67452301;
  context.State[1] = 0xefcdab89;
  context.State[2] = 0x98badcfe;
  context.State[3] = 0x10325476;
}

// A count of 0 returns before data is touched, so data may then be null.
void MD5Update(TMD5Context& context, const uint8_t* data, size_t offset, size_t count) {
  if (count == 0) return;
  const uint8_t* p = data + offset;
  // Taken before Count changes, since it describes the bytes already waiting in Buffer.
  size_t used = (context.Count[0] >> 3) & 63;
  // The bit count is kept modulo 2^64, as the padding writes it.
  const uint64_t bits = (uint64_t(context.Count[1]) << 32 | context.Count[0]) + uint64_t(count) * 8;
  context.Count[0] = uint32_t(bits);
  context.Count[1] = uint32_t(bits >> 32);
  if (used) {
    // With 60 bytes waiting and 10 new ones, 4 complete the block and the other 6 go to the front
    // of Buffer at the end.
    const size_t take = std::min(count, 64 - used);
    std::memcpy(context.Buffer + used, p, take);
    used += take, p += take, count -= take;
    if (used < 64) return;
    Block(context.State, context.Buffer);
  }
  for (; count >= 64; count -= 64, p += 64) Block(context.State, p);
  if (count) std::memcpy(context.Buffer, p, count);
}

void MD5Final(TMD5Digest& digest, TMD5Context& context) {
  // The length has to be saved first, because the padding goes through MD5Update and raises Count.
  uint8_t length[8];
  for (int i = 0; i < 4; ++i) {
    length[i] = uint8_t(context.Count[0] >> (8 * i));
    length[4 + i] = uint8_t(context.Count[1] >> (8 * i));
  }
  static const uint8_t padding[64] = {0x80};
  const size_t used = (context.Count[0] >> 3) & 63;
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With 3 bytes waiting it adds
  // 53; with 60 it adds 60 and runs into a second block. The largest case, 56 waiting, uses all 64
  // padding bytes.
  MD5Update(context, padding, 0, used < 56 ? 56 - used : 120 - used);
  MD5Update(context, length, 0, 8);
  for (int i = 0; i < 16; ++i) digest[size_t(i)] = uint8_t(context.State[i / 4] >> (8 * (i % 4)));
  context = TMD5Context{};
}

void MD5Buffer(TMD5Digest& digest, const uint8_t* data, size_t offset, size_t count) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, data, offset, count);
  MD5Final(digest, context);
}

TMD5Digest MD5Digest(const void* data, size_t size) {
  TMD5Digest out{};
  MD5Buffer(out, static_cast<const uint8_t*>(data), 0, size);
  return out;
}

std::string MD5Hex(const void* data, size_t size) {
  static const char* const digits = "0123456789abcdef";
  TMD5Digest d = MD5Digest(data, size);
  std::string out;
  for (uint8_t b : d) {
    // High half first, so a byte of 10 is written as "0a".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string MD5Hex(const std::string& bytes) { return MD5Hex(bytes.data(), bytes.size()); }
