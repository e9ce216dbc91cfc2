/*
 * Checks TCurvesData, which turns a few control points into a 256-entry byte table. Curves come
 * from two sources: a preset index, or a stream record that helpers here build byte by byte. When
 * the record carries a name, ReadName has to run before LoadFromStream on the same stream. The
 * tests compare the table with known points, with the identity or with a second curve's table.
 * Failure cases mostly load a shaped preset first, so that the identity afterwards shows a real
 * reset and not a fresh object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/io/tqStream.h"
#include "effects/CurvesUnit.h"

namespace {

using TTable = std::array<uint8_t, 256>;

// Entry i holds i, so a lookup changes nothing; this is the table expected from an unshaped or
// reset curve.
TTable Identity() {
  TTable t{};
  for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  return t;
}

// Writes the high byte first: 256 becomes 01 00 and 65535 becomes FF FF. A word can therefore hold
// coordinates above 255, which the refusal cases need.
void WordBE(std::string& s, int v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}

// A curve record without its name: count, then the points.
std::string PointsRecord(const std::vector<std::pair<int, int>>& points, int count = -1) {
  // A negative count stands for the real number of points; passing a count explicitly lets a
  // record claim a number that is invalid in itself.
  std::string s;
  WordBE(s, count < 0 ? static_cast<int>(points.size()) : count);
  for (auto [x, y] : points) WordBE(s, x), WordBE(s, y);
  return s;
}

bool Load(TCurvesData& c, const std::string& bytes) {
  TRefPtr<TStringStream> s = MakeRef<TStringStream>(bytes);
  return c.LoadFromStream(s.get());
}

// The reset state is more than the table: the middle points must be gone and the end points back
// at (0, 0) and (255, 255). Name and PresetIndex are left out because callers expect different
// values for them.
void ExpectIdentity(const TCurvesData& c) {
  EXPECT_EQ(c.Table, Identity());
  EXPECT_TRUE(c.Points.empty());
  EXPECT_EQ(c.FirstPoint.X, 0);
  EXPECT_EQ(c.FirstPoint.Y, 0);
  EXPECT_EQ(c.LastPoint.X, 255);
  EXPECT_EQ(c.LastPoint.Y, 255);
}

TEST(Curves, NewCurveIsIdentityAtPresetZero) {
  TCurvesData c;
  ExpectIdentity(c);
  EXPECT_EQ(c.PresetIndex, 0);
}

TEST(Curves, PresetsHaveTheirNamesAndPassThroughTheirPoints) {
  struct TCase {
    int Index;
    const char* Name;
    std::vector<std::pair<int, int>> Points;
  };
  const std::vector<TCase> cases = {
      {0, "Linear", {{0, 0}, {255, 255}}},
      {1, "Cone", {{0, 0}, {128, 255}, {255, 0}}},
      {2, "Cone - Inverted", {{0, 255}, {128, 0}, {255, 255}}},
      {3, "Cove - Deep", {{1, 63}, {148, 110}, {192, 255}}},
      {4, "Cove - Shallow", {{0, 127}, {83, 174}, {128, 255}}},
      {5, "Gaussian", {{0, 0}, {63, 11}, {113, 63}, {146, 194}, {191, 241}, {255, 255}}},
      {6, "Half Round", {{0, 0}, {27, 84}, {81, 178}, {173, 236}, {255, 255}}},
      {7, "Ring", {{0, 0}, {86, 255}, {172, 0}, {255, 255}}},
      {8, "Ring - Double", {{0, 0}, {48, 255}, {105, 0}, {158, 253}, {214, 1}, {255, 255}}},
      {9, "Tooth", {{0, 0}, {64, 127}, {128, 1}, {193, 127}, {255, 0}}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TCurvesData c;
    c.LoadPreset(k.Index);
    EXPECT_EQ(c.Name, k.Name);
    EXPECT_EQ(c.PresetIndex, k.Index);
    // The end points live in FirstPoint and LastPoint, so Points holds the middle ones alone: the
    // Gaussian has 6 points and stores 4.
    EXPECT_EQ(c.Points.size(), k.Points.size() - 2);
    for (auto [x, y] : k.Points) EXPECT_EQ(c.Table[static_cast<size_t>(x)], y) << "x " << x;
    // Beyond the end points the curve holds their values.
    for (int i = 0; i < k.Points.front().first; ++i) EXPECT_EQ(c.Table[static_cast<size_t>(i)], k.Points.front().second);
    // Cove - Deep ends at x 192 with y 255, so entries 192 to 255 must all be 255.
    for (int i = k.Points.back().first; i < 256; ++i) EXPECT_EQ(c.Table[static_cast<size_t>(i)], k.Points.back().second);
  }
}

TEST(Curves, LinearIsIdentityAndCoveDeepStartsAt63) {
  TCurvesData c;
  c.LoadPreset(0);
  EXPECT_EQ(c.Table, Identity());
  c.LoadPreset(3);
  // This preset's first point is (1, 63), so entry 0 lies before the curve and takes 63 from it.
  EXPECT_EQ(c.Table[0], 63);
  EXPECT_EQ(c.Table[255], 255);
}

TEST(Curves, SegmentFollowsTheCatmullRomShape) {
  // The Cone's first segment runs from (0, 0) to (128, 255) with the
  // neighbours (0, 0) and (255, 0): at t = 0.5 it passes (56.06, 143.44),
  // so x 56 is written near y 143..146; a wrong basis lands far from it.
  TCurvesData c;
  c.LoadPreset(1);
  // At t = 0.5 the Catmull-Rom weights are -1, 9, 9 and -1 sixteenths: x = (9 * 128 - 255) / 16 =
  // 56.06 and y = 9 * 255 / 16 = 143.44. The bounds leave a few units for rounding and for
  // neighbouring steps that land on the same x.
  EXPECT_GE(c.Table[56], 141);
  EXPECT_LE(c.Table[56], 147);
  // Rises to the peak and falls back, without holes left at zero.
  for (int i = 1; i <= 128; ++i) EXPECT_GE(c.Table[static_cast<size_t>(i)], c.Table[static_cast<size_t>(i - 1)]) << i;
  for (int i = 129; i < 256; ++i) EXPECT_LE(c.Table[static_cast<size_t>(i)], c.Table[static_cast<size_t>(i - 1)]) << i;

  // Evenly spread points on the diagonal draw the diagonal itself.
  TCurvesData d;
  // Each point has x equal to y, and both coordinates go through the same weights, so every
  // computed point stays on the diagonal whatever t is.
  ASSERT_TRUE(Load(d, PointsRecord({{0, 0}, {85, 85}, {170, 170}, {255, 255}})));
  EXPECT_EQ(d.Table, Identity());
}

TEST(Curves, MiddlePointWithThePreviousXIsIgnored) {
  TCurvesData with, without;
  ASSERT_TRUE(Load(with, PointsRecord({{0, 0}, {100, 50}, {100, 200}, {255, 255}})));
  ASSERT_TRUE(Load(without, PointsRecord({{0, 0}, {100, 50}, {255, 255}})));
  // Both middle points, (100, 50) and (100, 200), stay in the list; the first one at an X decides
  // the table, hence 50 at entry 100.
  EXPECT_EQ(with.Points.size(), 2u);  // kept as stored, skipped when building
  EXPECT_EQ(with.Table, without.Table);
  EXPECT_EQ(with.Table[100], 50);
  // Also a middle point on the first point's X.
  TCurvesData onFirst, plain;
  // The first point counts as the previous one too, so (0, 200) must not change the value at x 0.
  ASSERT_TRUE(Load(onFirst, PointsRecord({{0, 0}, {0, 200}, {255, 255}})));
  ASSERT_TRUE(Load(plain, PointsRecord({{0, 0}, {255, 255}})));
  EXPECT_EQ(onFirst.Table, plain.Table);
}

TEST(Curves, RefusedRecordsLeaveTheIdentity) {
  // Each record breaks one rule and carries as many points as it claims, so the refusal comes from
  // the bad value and not from running out of data. Counts below 2 or above 255 and coordinates
  // above 255 are refused, whether in the first, a middle or the last point.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"count 1", PointsRecord({{0, 10}}, 1)},
      {"count 0", PointsRecord({}, 0)},
      {"count 256", PointsRecord(std::vector<std::pair<int, int>>(256, {10, 10}), 256)},
      {"first X 256", PointsRecord({{256, 0}, {255, 255}})},
      {"first Y 256", PointsRecord({{0, 256}, {255, 255}})},
      {"middle X 300", PointsRecord({{0, 0}, {300, 5}, {255, 255}})},
      {"middle Y 65535", PointsRecord({{0, 0}, {5, 65535}, {255, 255}})},
      {"last X 256", PointsRecord({{0, 0}, {256, 255}})},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    TCurvesData c;
    c.LoadPreset(1);  // a shaped curve first, so a refusal has to undo it
    EXPECT_FALSE(Load(c, bytes));
    ExpectIdentity(c);
  }
  // The largest count taken.
  TCurvesData c;
  std::vector<std::pair<int, int>> many;
  // Points (0, 255) to (254, 1) fill the largest count, 255; without the two ends 253 middle
  // points remain.
  for (int i = 0; i < 255; ++i) many.push_back({i, 255 - i});
  EXPECT_TRUE(Load(c, PointsRecord(many)));
  EXPECT_EQ(c.Points.size(), 253u);
  EXPECT_EQ(c.Table[0], 255);
  EXPECT_EQ(c.Table[254], 1);
}

TEST(Curves, RecordsThatEndEarlyRaiseAndReset) {
  // Every cut of the Gaussian's full record: name, count and points.
  const std::string full = CurvePresetRecord(5);
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    TCurvesData c;
    c.LoadPreset(1);
    TRefPtr<TStringStream> s = MakeRef<TStringStream>(full.substr(0, cut));
    // A record that ends early raises, while a bad value returns false. Either of the two calls
    // may raise, depending on the cut, and the preset loaded before must be gone in both cases.
    EXPECT_THROW(
        {
          c.ReadName(s.get());
          c.LoadFromStream(s.get());
        },
        EStreamReadError);
    ExpectIdentity(c);
    // The name takes a 4-byte length and 8 characters. Cuts below 12 therefore fail inside
    // ReadName, which must also clear the name the preset had set; later cuts fail while the
    // points are read.
    if (cut < 4 + std::string("Gaussian").size()) {
      EXPECT_EQ(c.Name, "");
    }
  }
  TCurvesData c;
  TRefPtr<TStringStream> s = MakeRef<TStringStream>(full);
  EXPECT_TRUE(c.ReadName(s.get()));
  EXPECT_TRUE(c.LoadFromStream(s.get()));
  EXPECT_EQ(c.Name, "Gaussian");
}

TEST(Curves, NameLengthsOutOfRangeAreRefused) {
  // The name length is stored low byte first, unlike the count and the coordinates, which are
  // stored high byte first.
  auto lengthOnly = [](uint32_t n) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((n >> (8 * i)) & 0xFF);
    return s;
  };
  // As signed 32-bit numbers the first two are negative; the third is positive but too long. No
  // characters follow, so a length that was accepted would show up as a read error instead of a
  // false result.
  for (uint32_t n : {0xFFFFFFFFu, 0x80000000u, 1000000u}) {
    TCurvesData c;
    c.Name = "old";
    TRefPtr<TStringStream> s = MakeRef<TStringStream>(lengthOnly(n));
    EXPECT_FALSE(c.ReadName(s.get())) << n;
    EXPECT_EQ(c.Name, "");
  }
  TCurvesData c;
  c.Name = "old";
  // Length 0 is valid: the call succeeds and the old name is replaced by an empty one.
  TRefPtr<TStringStream> s = MakeRef<TStringStream>(lengthOnly(0));
  EXPECT_TRUE(c.ReadName(s.get()));
  EXPECT_EQ(c.Name, "");
}

TEST(Curves, InvalidPresetIndexGivesTheIdentityWhateverCameBefore) {
  // The presets run from 0 to 9, so -1 and 10 test both sides of the range.
  for (int invalid : {-1, 10, 1000}) {
    for (int before : {0, 1, 7}) {
      SCOPED_TRACE(testing::Message() << "index " << invalid << " after " << before);
      TCurvesData c;
      c.LoadPreset(before);
      c.LoadPreset(invalid);
      EXPECT_EQ(c.PresetIndex, -1);
      EXPECT_EQ(c.Name, "");
      ExpectIdentity(c);
    }
  }
}

TEST(Curves, GetValueReadsTheTable) {
  TCurvesData c;
  c.LoadPreset(2);
  EXPECT_EQ(c.GetValue(0), 255);
  EXPECT_EQ(c.GetValue(128), 0);
  EXPECT_EQ(c.GetValue(255), 255);
}

}  // namespace
