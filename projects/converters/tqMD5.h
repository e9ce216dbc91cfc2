// MD5 message digest (RFC 1321). Used to recognise stock texts, not for
// security.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using TMD5Digest = std::array<uint8_t, 16>;

TMD5Digest MD5Digest(const void* data, size_t size);
// 32 lower-case hex digits.
std::string MD5Hex(const void* data, size_t size);
std::string MD5Hex(const std::string& bytes);
