#include <gtest/gtest.h>

#include <string>

#include "effects/tqMD5.h"

namespace {

std::string Hex(const TMD5Digest& d) {
  static const char* const digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) s += digits[b >> 4], s += digits[b & 15];
  return s;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

struct TCase {
  std::string Text, Digest;
};

// The test suite of RFC 1321, and messages around the padding boundaries:
// 55 bytes pad within one block, 56 need a second one.
const TCase Cases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
    {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
};

TEST(MD5, GivesTheStandardDigests) {
  for (const TCase& k : Cases) {
    TMD5Digest d;
    MD5Buffer(d, Bytes(k.Text), 0, k.Text.size());
    EXPECT_EQ(k.Digest, Hex(d)) << k.Text.size() << " bytes";
    EXPECT_EQ(k.Digest, MD5Hex(k.Text));
  }
}

TEST(MD5, OneUpdateOrManyOfAnySizeGiveOneDigest) {
  for (const TCase& k : Cases) {
    for (size_t step : {1u, 3u, 7u, 55u, 63u, 64u, 65u}) {
      TMD5Context c;
      MD5Init(c);
      for (size_t at = 0; at < k.Text.size(); at += step)
        MD5Update(c, Bytes(k.Text), at, std::min(step, k.Text.size() - at));
      TMD5Digest d;
      MD5Final(d, c);
      EXPECT_EQ(k.Digest, Hex(d)) << k.Text.size() << " bytes in steps of " << step;
      // The context is cleared after the digest.
      EXPECT_EQ(0u, c.State[0] | c.State[1] | c.State[2] | c.State[3] | c.Count[0] | c.Count[1]);
    }
  }
  // An offset into the data hashes from there.
  const std::string s = "xxabc";
  TMD5Digest d;
  MD5Buffer(d, Bytes(s), 2, 3);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Hex(d));
}

TEST(MD5, CountsBitsAndPadsToOneOrTwoBlocks) {
  TMD5Context c;
  MD5Init(c);
  EXPECT_EQ(0x67452301u, c.State[0]);
  EXPECT_EQ(0x10325476u, c.State[3]);
  const std::string s(55, 'a');
  MD5Update(c, Bytes(s), 0, 55);
  EXPECT_EQ(440u, c.Count[0]);
  const uint32_t before = c.State[0];
  // 55 bytes: the padding byte and the length fit into the one block, so
  // the state changes once more; 56 bytes add a whole block of padding.
  TMD5Context copy = c;
  uint8_t one = 0x80;
  MD5Update(copy, &one, 0, 1);
  EXPECT_EQ(before, copy.State[0]);  // nothing processed yet: 56 of 64
}

}  // namespace
