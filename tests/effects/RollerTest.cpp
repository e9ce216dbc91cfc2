#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "effects/RollTriangles3.h"

namespace {

constexpr double Pi = std::numbers::pi;

struct TTri {
  TPointInfo A, B, C;
  bool Back;
};

// A roller over (0, 0) - (400, 300) that records its triangles.
struct TRollFixture {
  TRefPtr<TRoller3> Roller;
  std::vector<TTri> Tris;
  TRollFixture(int32_t mode, bool spiral = false, float radius = 20, float maxAngle = float(Pi), int32_t step = 4,
               float depth = 1) {
    Roller = MakeRef<TRoller3>(0.0f, 0.0f, 400.0f, 300.0f, mode, spiral, depth);
    Roller->SetRadius(radius);
    Roller->MaxAngle = maxAngle;
    Roller->Step = step;
    Roller->ShadeMax = 255;
    Roller->ShadeMin = 55;
    Roller->OnTriangle = [this](const TPointInfo& a, const TPointInfo& b, const TPointInfo& c, bool back) {
      Tris.push_back({a, b, c, back});
    };
  }
  // The strips of a horizontal roll as (from, to) along x, from the first
  // triangle of each pair (p1, q1 for a forward roll).
  std::vector<std::pair<float, float>> Strips() const {
    std::vector<std::pair<float, float>> r;
    for (size_t i = 0; i + 1 < Tris.size(); i += 2) r.push_back({Tris[i].A.X, Tris[i + 1].A.X});
    return r;
  }
};

double Dist(const T3DPoint& a, const T3DPoint& b) {
  return std::sqrt(double(a.X - b.X) * (a.X - b.X) + double(a.Y - b.Y) * (a.Y - b.Y) + double(a.Z - b.Z) * (a.Z - b.Z));
}

}  // namespace

TEST(Roller, DirectionsStartSidesAndRanges) {
  struct TCase {
    int32_t Mode;
    float DirX, DirY, StartX, StartY, A, ASpiral, B;
  } cases[] = {
      {1, 1, 0, 0, 0, -50, -78.539818f, 400},
      {2, -1, 0, 400, 0, 450, 478.539818f, 0},
      {3, 0, -1, 0, 300, 350, 378.539818f, 0},
      {4, 0, 1, 0, 0, -50, -78.539818f, 300},
      // Diagonals: the extra (Height - Width) / 2 = -50 lines the start up
      // with the start corner.
      {5, 0.70710677f, 0.70710677f, 0, 0, 50 - 35.355339f, 50 - 55.536141f, 400},
      {8, -0.70710677f, -0.70710677f, 400, 300, 350 + 35.355339f, 350 + 55.536141f, 0},
      {9, 0, 0, 0, 0, 0, 0, 400},  // unknown: no direction
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mode);
    for (const bool spiral : {false, true}) {
      TRoller3 r(0, 0, 400, 300, c.Mode, spiral, 1);
      r.SetRadius(50);
      EXPECT_FLOAT_EQ(r.DirX, c.DirX);
      EXPECT_FLOAT_EQ(r.DirY, c.DirY);
      EXPECT_EQ(r.StartX, c.StartX);
      EXPECT_EQ(r.StartY, c.StartY);
      float a = 0, b = 0;
      r.GetRange(a, b);
      EXPECT_NEAR(a, spiral ? c.ASpiral : c.A, 1e-3);
      EXPECT_EQ(b, c.B);
    }
  }
}

TEST(Roller, AtTheRangesEndThePageLiesFlat) {
  for (int32_t mode = 1; mode <= 8; ++mode)
    for (const bool spiral : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << (spiral ? " spiral" : ""));
      TRollFixture f(mode, spiral, 30, 4.7f);
      float a = 0, b = 0;
      f.Roller->GetRange(a, b);
      f.Roller->SetPosition(b);
      for (float y = 0; y <= 300; y += 37.5f)
        for (float x = 0; x <= 400; x += 50) {
          const T3DPoint m = f.Roller->Map(TPointInfo{x, y, 0});
          ASSERT_NEAR(m.X, x, 1e-3);
          ASSERT_NEAR(m.Y, y, 1e-3);
          ASSERT_EQ(m.Z, 0);
        }
    }
}

TEST(Roller, PlainWrapFoldsBackFlatPastHalfATurn) {
  const float R = 20, P = 100;
  for (const int32_t mode : {1, 2, 3, 4}) {
    SCOPED_TRACE(mode);
    TRollFixture f(mode, false, R, float(Pi));
    f.Roller->SetPosition(mode == 1 || mode == 4 ? P : 300 - P);
    const float p = f.Roller->Position, s = f.Roller->Sign;
    const bool horizontal = mode <= 2;
    auto at = [&](double d) {
      const float c = float(p + s * d);
      const T3DPoint m = f.Roller->Map(horizontal ? TPointInfo{c, 40, 0} : TPointInfo{40, c, 0});
      EXPECT_EQ(horizontal ? m.Y : m.X, 40);  // the other coordinate stays
      EXPECT_EQ(m.Z, 0);
      return horizontal ? m.X : m.Y;
    };
    EXPECT_NEAR(at(-25), p - s * 25, 1e-3);        // before the roll line: unchanged
    EXPECT_NEAR(at(R * Pi / 2), p + s * R, 1e-3);  // a quarter round: on top of the roll
    EXPECT_NEAR(at(R * Pi), p, 1e-3);              // half round: back over the roll line
    EXPECT_NEAR(at(R * Pi + 30), p - s * 30, 1e-3);
  }
}

TEST(Roller, MappingKeepsLengthsOnThePage) {
  // The page is bent, never stretched: neighbouring points stay at most as
  // far apart as on the flat page, and somewhere the page really moved.
  for (int32_t mode = 1; mode <= 8; ++mode)
    for (const bool spiral : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << (spiral ? " spiral" : ""));
      TRollFixture f(mode, spiral, 25, 4.0f);
      float a = 0, b = 0;
      f.Roller->GetRange(a, b);
      f.Roller->SetPosition(a + (b - a) * 0.3f);
      bool moved = false;
      const float h = 0.5f;
      for (float y = 0; y <= 300; y += 30)
        for (float x = 0; x <= 400; x += 10) {
          const T3DPoint m = f.Roller->Map(TPointInfo{x, y, 0});
          moved |= Dist(m, T3DPoint{x, y, 0}) > 1;
          const T3DPoint mx = f.Roller->Map(TPointInfo{x + h, y, 0});
          const T3DPoint my = f.Roller->Map(TPointInfo{x, y + h, 0});
          ASSERT_LE(Dist(m, mx), h * 1.001) << x << "," << y;
          ASSERT_LE(Dist(m, my), h * 1.001) << x << "," << y;
        }
      EXPECT_TRUE(moved);
    }
}

TEST(Roller, SpiralLiftsTheRollTowardsTheViewer) {
  TRollFixture f(1, true, 30, 4.7f, 4, 2);
  float a = 0, b = 0;
  f.Roller->GetRange(a, b);
  f.Roller->SetPosition(a);  // all rolled up at the left side
  // The whole page is wound up within the roll at the left side, turned
  // about that side by the quarter turn still to unroll.
  for (float x = 10; x <= 400; x += 30) {
    const T3DPoint m = f.Roller->Map(TPointInfo{x, 50, 0});
    EXPECT_NE(m.Z, 0) << x;
    EXPECT_LE(std::fabs(m.Z), 2 * 30 * 1.2) << x;
    EXPECT_LT(m.X, 70) << x;
    EXPECT_EQ(m.Y, 50);
  }
  EXPECT_LT(f.Roller->Map(TPointInfo{10, 50, 0}).Z, 0);  // the first turn lifts towards the viewer
  f.Roller->SetPosition(200);
  EXPECT_EQ(f.Roller->Map(TPointInfo{150, 50, 0}).Z, 0);  // behind the roll line: flat
  EXPECT_LT(f.Roller->Map(TPointInfo{230, 50, 0}).Z, 0);
}

TEST(Roller, AxisStripsAreFlatWideAndRollNarrowAndStopAtTheTurnOver) {
  for (const int32_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    TRollFixture f(mode, false, 20, float(Pi), 4);
    const float P = mode == 1 ? 150 : 250, s = mode == 1 ? 1 : -1;
    f.Roller->SetPosition(P);
    const float F = P + s * 20 * float(Pi / 2), L = P + s * 20 * float(Pi);
    const auto strips = f.Strips();
    ASSERT_FALSE(strips.empty());
    EXPECT_EQ(strips.front().first, mode == 1 ? 0 : 400);
    EXPECT_EQ(strips.back().second, mode == 1 ? 400 : 0);
    bool sawF = false;
    for (size_t i = 0; i < strips.size(); ++i) {
      const auto [c, next] = strips[i];
      SCOPED_TRACE(c);
      if (i > 0) {
        EXPECT_EQ(c, strips[i - 1].second);
      }
      const float width = (next - c) * s;
      const bool flat = (c + 50 * s - P) * s < 0 || (c - L) * s > 0;
      const bool cut = next == F || next == (mode == 1 ? 400 : 0);
      if (cut) {
        EXPECT_LE(width, flat ? 50 : 4);
      } else {
        EXPECT_FLOAT_EQ(width, flat ? 50 : 4);
      }
      EXPECT_FALSE((c - F) * s < 0 && (next - F) * s > 0);  // never across F
      sawF |= next == F;
      EXPECT_EQ(f.Tris[2 * i].Back, (c - F) * s >= 0);
      EXPECT_EQ(f.Tris[2 * i + 1].Back, f.Tris[2 * i].Back);
    }
    EXPECT_TRUE(sawF);
    // Both sides of the turn-over line are drawn.
    EXPECT_FALSE(f.Tris.front().Back);
    EXPECT_TRUE(f.Tris.back().Back);
  }
}

TEST(Roller, StripShadeFollowsTheRoll) {
  TRollFixture f(4, false, 20, float(Pi), 4);  // downwards
  f.Roller->SetPosition(100);
  EXPECT_FLOAT_EQ(f.Roller->ShadeAt(50), 255);                           // flat
  EXPECT_NEAR(f.Roller->ShadeAt(100 + 20 * float(Pi) / 2), 55, 1e-3);    // side of the roll
  EXPECT_NEAR(f.Roller->ShadeAt(100 + 20 * float(Pi)), 255, 1e-3);       // on top again
  EXPECT_NEAR(f.Roller->ShadeAt(100 + 20 * float(Pi) + 80), 255, 1e-3);  // wrap limited at M
  // A vertical roll's lines run across the page, shaded alike.
  for (const TTri& t : f.Tris) {
    EXPECT_EQ(t.A.V, f.Roller->ShadeAt(t.A.Y));
    EXPECT_TRUE(t.A.X == 0 || t.A.X == 400);
  }
  // The wrap angle is limited to three quarter turns once a frame is set.
  f.Roller->MaxAngle = 7;
  f.Roller->SetPosition(100);
  EXPECT_FLOAT_EQ(f.Roller->MaxAngle, 4.712389f);
}

TEST(Roller, DiagonalStripsFollowLinesOfOneMappingCoordinate) {
  for (const int32_t mode : {5, 6, 7, 8}) {
    SCOPED_TRACE(mode);
    TRollFixture f(mode, false, 20, float(Pi), 4);
    float a = 0, b = 0;
    f.Roller->GetRange(a, b);
    f.Roller->SetPosition(a + (b - a) * 0.4f);
    ASSERT_FALSE(f.Tris.empty());
    const TRoller3& r = *f.Roller;
    const float sx = r.DirX > 0 ? 1 : -1;
    const float F = r.DiagPosition + r.DirX * r.Radius * float(Pi / 2);
    const float u1 = r.StartX + sx * 150, u2 = r.StartX + sx * 200;
    int flatStrips = 0, rollStrips = 0;
    for (const TTri& t : f.Tris) {
      // Every vertex lies on the page's border, and both ends of a line move
      // alike under the mapping (one mapping coordinate along the line).
      for (const TPointInfo& p : {t.A, t.B, t.C}) {
        EXPECT_GE(p.X, -1e-3);
        EXPECT_LE(p.X, 400 + 1e-3);
        EXPECT_GE(p.Y, -1e-3);
        EXPECT_LE(p.Y, 300 + 1e-3);
      }
    }
    // Strip parameters from the pairs: u of a line is recovered from its
    // end on the start row or column.
    std::vector<float> us;
    auto uOf = [&](const TPointInfo& p) {
      // On a line at u, the end nearer the start satisfies |x - StartX| +
      // |y - StartY| = 2 |u - StartX| until the first break.
      return r.StartX + sx * (std::fabs(p.X - r.StartX) + std::fabs(p.Y - r.StartY)) / 2;
    };
    for (size_t i = 0; i + 1 < f.Tris.size(); i += 2) {
      const TTri& first = f.Tris[i];
      const TPointInfo& p1 = first.A;
      const TPointInfo& p2 = r.DirX * r.DirY <= 0 ? first.C : first.B;
      const T3DPoint m1 = r.Map(p1), m2 = r.Map(p2);
      EXPECT_NEAR(m1.X - p1.X, m2.X - p2.X, 2e-2);
      EXPECT_NEAR(m1.Y - p1.Y, m2.Y - p2.Y, 2e-2);
      const float u = uOf(p2.Y == r.StartY ? p2 : p1);
      us.push_back(u);
      EXPECT_EQ(first.Back, (u - F) * r.DirX >= -1e-3) << u;
    }
    for (size_t i = 1; i < us.size(); ++i) {
      const float w = (us[i] - us[i - 1]) * sx;
      EXPECT_GT(w, 0);
      EXPECT_LE(w, 50 + 1e-3);
      for (const float brk : {u1, u2, F}) EXPECT_FALSE((us[i - 1] - brk) * sx < -1e-3 && (us[i] - brk) * sx > 1e-3);
      if (std::fabs(w - 50) < 1e-3) ++flatStrips;
      if (std::fabs(w - 4) < 1e-3) ++rollStrips;
    }
    EXPECT_GT(flatStrips, 2);
    EXPECT_GT(rollStrips, 5);
  }
}

TEST(Roller, CellsAreVisitedFromTheStartSide) {
  struct TCase {
    int32_t Mode;
    std::pair<int, int> First, Second, Last;
  } cases[] = {
      {1, {0, 0}, {0, 1}, {2, 1}},
      {2, {2, 0}, {2, 1}, {0, 1}},  // DirX < 0: the last column first
      {3, {0, 1}, {0, 0}, {2, 0}},  // DirY < 0: the last row first
      {8, {2, 1}, {2, 0}, {0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mode);
    TRoller3 r(0, 0, 30, 20, c.Mode, false, 1);
    std::vector<std::pair<int, int>> seen;
    r.ForEachCell([&](int32_t col, int32_t row) { seen.push_back({col, row}); }, 3, 2);
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0], c.First);
    EXPECT_EQ(seen[1], c.Second);
    EXPECT_EQ(seen[5], c.Last);
  }
}

TEST(Roller, DegenerateSettingsEndWithoutStrips) {
  // A radius of 0, a step of 0 or a position that is not a number must not
  // hang or produce points that are not numbers.
  for (const float radius : {0.0f, 20.0f})
    for (const int32_t step : {0, -5, 4})
      for (const float p : {100.0f, NAN, INFINITY, 1e30f}) {
        for (const int32_t mode : {1, 3, 5, 7}) {
          TRollFixture f(mode, mode == 3, radius, float(Pi), step);
          f.Roller->SetPosition(p);
          EXPECT_LT(f.Tris.size(), 1000u);
          const T3DPoint m = f.Roller->Map(TPointInfo{200, 150, 0});
          if (std::isfinite(p)) {
            EXPECT_TRUE(std::isfinite(m.X) && std::isfinite(m.Y) && std::isfinite(m.Z));
          }
        }
      }
}
