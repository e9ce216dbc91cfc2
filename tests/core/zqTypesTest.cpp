/*
 * Fixes the exact results of the basic number, GUID, range, byte-order and fixed-point helpers.
 * Where many inputs share one rule, a table of cases runs through a loop; elsewhere the calls
 * stand alone. The tests share no state, so their order does not matter. Most cases sit on edges:
 * signs, rounding ties, empty ranges and unaligned offsets.
 */
#include "core/base/zqTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

// Digits is a minimum width: longer values are not cut, and zero or negative widths still give one
// digit. Negative values show all 64 bits.
TEST(Numbers, IntToHex) {
  struct Case {
    int64_t Value;
    int Digits;
    const char16_t* Expected;
  } cases[] = {
      {255, 4, u"00FF"},   {0x12345, 2, u"12345"}, {0, 0, u"0"},  {0, -3, u"0"},
      {-1, 0, u"FFFFFFFFFFFFFFFF"}, {0xABC, 8, u"00000ABC"},
  };
  for (const Case& c : cases) EXPECT_EQ(IntToHex(c.Value, c.Digits), c.Expected) << c.Value;
}

TEST(Numbers, DecimalTexts) {
  EXPECT_EQ(IntToStr(-42), u"-42");
  EXPECT_EQ(IntToStr(INT32_MIN), u"-2147483648");
  EXPECT_EQ(Int64ToStr(INT64_MAX), u"9223372036854775807");
  // The sign counts towards the width and the padding goes before it: "-5" has 2 characters, so
  // two zeros are added.
  EXPECT_EQ(IntToStrPadded(-5, 4, u'0'), u"00-5");
  EXPECT_EQ(IntToStrPadded(7, 3, u' '), u"  7");
  EXPECT_EQ(IntToStrPadded(12345, 2, u'0'), u"12345");
}

// Zeros are trimmed only after the decimal point, so 100.0 keeps its own. 1.25 is exact in binary,
// and its tie at one decimal goes to the even digit, 1.2.
TEST(Numbers, FloatToStrTrimmed) {
  struct Case {
    double Value;
    int Decimals;
    const char16_t* Expected;
  } cases[] = {
      {1.5, 3, u"1.5"},      {2.0, 3, u"2"},       {2.0, 0, u"2"},    {123.45, 4, u"123.45"},
      {-0.25, 2, u"-0.25"},  {100.0, 2, u"100"},   {1.25, 1, u"1.2"}, {0.1, 16, u"0.1"},
      {10.0, -1, u"10"},     {1e20, 2, u"100000000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStrTrimmed(c.Value, c.Decimals), c.Expected) << c.Value;
}

TEST(Guids, TextAndCreation) {
  TGUID zero;
  EXPECT_EQ(GUIDToString(zero), u"{00000000-0000-0000-0000-000000000000}");
  // The first three fields print as numbers; the eight bytes follow in order, two before the last
  // dash and six after it.
  TGUID g{0x12AB34CD, 0x0102, 0xBEEF, {1, 2, 3, 4, 5, 6, 0xFE, 0xFF}};
  EXPECT_EQ(GUIDToString(g), u"{12AB34CD-0102-BEEF-0102-03040506FEFF}");

  std::set<String> seen;
  for (int i = 0; i < 100; ++i) {
    TGUID n;
    CreateGUID(n);
    EXPECT_FALSE(IsEqualGUID(n, zero));
    seen.insert(GUIDToString(n));
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_TRUE(IsEqualGUID(g, g));
}

TEST(Arithmetic, MulDivAndRanges) {
  // 21 / 2 = 10.5 is cut towards zero, also for negatives. In the third case the product is 10^10,
  // too large for 32 bits, though the result fits.
  EXPECT_EQ(MulDiv(7, 3, 2), 10);
  EXPECT_EQ(MulDiv(-7, 3, 2), -10);
  EXPECT_EQ(MulDiv(100000, 100000, 100000), 100000);
  EXPECT_EQ(Max(-1, -2), -1);
  EXPECT_EQ(EnsureRange(5, 0, 3), 3);
  EXPECT_EQ(EnsureRange(-5, 0, 3), 0);
  EXPECT_EQ(EnsureRange(2, 0, 3), 2);
}

TEST(Ranges, IntersectAndInclude) {
  // A range is a start and a length: 5..14 and 12..21 share 12..14, so the length is 3. Without
  // overlap the length turns negative: 2 - 5 = -3.
  TRange a{5, 10};
  IntersectRange(a, {12, 10});
  EXPECT_EQ(a, (TRange{12, 3}));
  TRange b{0, 2};
  IntersectRange(b, {5, 2});
  EXPECT_EQ(b, (TRange{5, -3}));

  // An empty range has no position worth keeping, so its start 3 is dropped.
  TRange e{3, 0};
  IncludeInRange(e, 7);
  EXPECT_EQ(e, (TRange{7, 1}));
  TRange r{5, 2};
  IncludeInRange(r, 9);
  EXPECT_EQ(r, (TRange{5, 5}));
  IncludeInRange(r, 1);
  EXPECT_EQ(r, (TRange{1, 9}));
  EXPECT_EQ(RangeLast(r), 9);
  SetRangeBounds(r, 4, 4);
  EXPECT_EQ(r, (TRange{4, 1}));
}

TEST(Buffers, EndianAccess) {
  uint8_t buf[12] = {};
  // Offset 1 is unaligned, and the lowest byte comes first.
  WriteUInt32At(0x11223344, buf, 1);
  EXPECT_EQ(buf[1], 0x44);
  EXPECT_EQ(buf[4], 0x11);
  EXPECT_EQ(ReadUInt32At(buf, 1), 0x11223344u);
  EXPECT_EQ(ReadUInt32BEAt(buf, 1), 0x44332211u);
  WriteSingleAt(-1.5f, buf, 6);
  EXPECT_EQ(ReadSingleAt(buf, 6), -1.5f);
  EXPECT_TRUE(CompareMem(buf, buf, 12));
  uint8_t other[12] = {};
  EXPECT_FALSE(CompareMem(buf, other, 12));
}

TEST(FixedPoint, Conversions) {
  // The results fit scaling by 65536, subtracting a half and rounding ties to even: 1.0 gives
  // 65535.5, which goes to 65536.
  struct Case {
    float X;
    TFixed Expected;
  } cases[] = {
      {1.0f / 65536, 0},  // 0.5 ties to even
      {2.0f / 65536, 2},  // 1.5 ties to even
      {3.0f / 65536, 2},  // 2.5 ties to even
      {1.0f, 65536},      {-1.0f, -65536}, {0.75f, 49152}, {0.0f, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToFixed(c.X), c.Expected) << c.X;
  EXPECT_EQ(FixedToFloat(98304), 1.5f);
  EXPECT_EQ(FixedToFloat(-32768), -0.5f);
  TFixedPoint p = PointFToFixed({1.0f, 0.5f});
  EXPECT_EQ(p.X, 65536);
  EXPECT_EQ(p.Y, 32768);
}

}  // namespace
