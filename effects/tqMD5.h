// MD5 message digest (RFC 1321). The seeded generators hash their state with
// it and the project converter recognises stock texts by it; it is not used
// for security.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using TMD5Digest = std::array<uint8_t, 16>;

struct TMD5Context {
  uint32_t State[4] = {};
  uint32_t Count[2] = {};  // bits hashed so far, low word first
  uint8_t Buffer[64] = {};
};

void MD5Init(TMD5Context& context);
// Hashes count bytes of data from data[offset]; the caller keeps offset +
// count inside data.
void MD5Update(TMD5Context& context, const uint8_t* data, size_t offset, size_t count);
// Pads, writes the digest (the four state words little-endian) and clears
// the context.
void MD5Final(TMD5Digest& digest, TMD5Context& context);
void MD5Buffer(TMD5Digest& digest, const uint8_t* data, size_t offset, size_t count);

TMD5Digest MD5Digest(const void* data, size_t size);
// 32 lower-case hex digits.
std::string MD5Hex(const void* data, size_t size);
std::string MD5Hex(const std::string& bytes);
