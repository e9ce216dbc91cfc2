#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "effects/BroomGenerator.h"
#include "tests/effects/EffectsTiles.h"

namespace {

constexpr double Pi = 3.141592653589793;

TRefPtr<TBroom> Make(int direction, const TMaskRect& r, float distance, float band) {
  return CreateBroom(direction, r, distance, band);
}

// The angle of a point seen from the pivot, in the broom's range.
double AngleTo(const TBroom& b, double x, double y, bool wraps) {
  double t = std::atan2(x - b.PivotX, -(y - b.PivotY));
  if (t < 0) t += 2 * Pi;
  if (wraps && t < Pi) t += 2 * Pi;
  return t;
}

TEST(BroomGenerator, TheRangeStartsBeforeTheFirstCornerAndEndsOnTheLast) {
  const TMaskRect r{10, 60, 20, 100};  // top 10, bottom 70, left 20, right 120
  const float R = 30;
  struct TCase {
    int Direction;
    double FirstX, FirstY, LastX, LastY;
  } cases[] = {
      {1, 120, 10, 20, 10},  {2, 120, 70, 120, 10}, {3, 20, 70, 120, 70}, {4, 20, 10, 20, 70},
      {5, 120, 70, 20, 10},  {6, 20, 70, 120, 10},  {7, 20, 10, 120, 70}, {8, 120, 10, 20, 70},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Direction);
    auto b = Make(k.Direction, r, R, 8);
    float start, end;
    b->GetRange(start, end);
    const bool wraps = k.Direction == 3;
    EXPECT_NEAR(start + b->BandAngle, AngleTo(*b, k.FirstX, k.FirstY, wraps), 1e-5);
    EXPECT_NEAR(end, AngleTo(*b, k.LastX, k.LastY, wraps), 1e-5);
    EXPECT_GT(b->BandAngle, 0);
  }
  EXPECT_EQ(nullptr, CreateBroom(0, r, R, 8).get());
  EXPECT_EQ(nullptr, CreateBroom(9, r, R, 8).get());
  // The downward broom's range lies about straight up.
  auto down = Make(3, r, R, 8);
  EXPECT_GT(down->StartAngle, 3 * Pi / 2 - 0.5);
  EXPECT_LT(down->EndAngle, 5 * Pi / 2);
  EXPECT_GT(down->EndAngle, 2 * Pi);
  // With the pivot on a side the sweep is half a turn, on a corner a
  // quarter, plus the band before it.
  for (int d = 1; d <= 8; ++d) {
    auto b = Make(d, r, 0, 8);
    EXPECT_NEAR(d <= 4 ? Pi : Pi / 2, b->EndAngle - b->StartAngle - b->BandAngle, 1e-5) << d;
  }
  EXPECT_FLOAT_EQ(70.0f / 100, Make(1, r, R, 8)->PivotXRatio());
  EXPECT_FLOAT_EQ(-20.0f / 60, Make(1, r, R, 8)->PivotYRatio());
}

struct TFan {
  std::vector<std::array<TMaskVertex, 3>> Triangles;
  TCoverage Raster{100, 60};
};

TFan Sweep(TBroom& b, float angle) {
  TFan fan;
  b.OnTriangle = [&](const TMaskVertex* p, const TMaskVertex* f, const TMaskVertex* n) {
    fan.Triangles.push_back({*p, *f, *n});
    fan.Raster.Add({p->X, p->Y, p->Alpha}, {f->X, f->Y, f->Alpha}, {n->X, n->Y, n->Alpha});
  };
  b.Generate(angle);
  return fan;
}

int StepsOf(const TBroom& b, const TMaskVertex& v) {
  double t = std::atan2(v.X - b.PivotX, -(v.Y - b.PivotY));
  if (t < 0) t += 2 * Pi;
  return int(std::lround(t / 0.0062831854));
}

TEST(BroomGenerator, TheFanRunsAThousandStepsFineOnlyNearTheBand) {
  const TMaskRect r{0, 60, 0, 100};
  for (float band : {4.0f, 30.0f}) {
    auto b = Make(2, r, 20, band);
    const float a = (b->StartAngle + b->EndAngle) / 2;
    const TFan fan = Sweep(*b, a);
    int fine = 0, steps = 0, at = 0;
    for (const auto& t : fan.Triangles) {
      const int n = StepsOf(*b, t[2]), f = StepsOf(*b, t[1]) == 0 ? 1000 : StepsOf(*b, t[1]);
      EXPECT_EQ(at, n);  // contiguous from step 0
      EXPECT_TRUE(f - n == 10 || f - n == 1 || f == 1000) << n;
      fine += f - n == 1;
      steps += f - n;
      at = f;
      EXPECT_FLOAT_EQ((t[1].Alpha + t[2].Alpha) / 2, t[0].Alpha);
    }
    EXPECT_EQ(1000, steps);
    // Fine steps from ten before the angle to the band's far side.
    const int want = int(std::floor((a + b->BandAngle) / 0.0062831854)) - int(std::ceil(a / 0.0062831854 - 10)) + 1;
    EXPECT_NEAR(want, fine, 10) << band;
    EXPECT_EQ(fine + (1000 - fine + 9) / 10, int(fan.Triangles.size()));
    // The rectangle is covered once: swept before the angle, untouched
    // after the band.
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 100; ++x) {
        ASSERT_EQ(1, fan.Raster.At(x, y)) << x << "," << y;
        const double t = AngleTo(*b, TCoverage::SampleX(x), TCoverage::SampleY(y), false);
        if (t < a - 0.0063) {
          ASSERT_NEAR(0, fan.Raster.OpacityAt(x, y), 1e-3);
        } else if (t > a + b->BandAngle + 0.0063) {
          ASSERT_NEAR(255, fan.Raster.OpacityAt(x, y), 1e-3);
        }
      }
  }
}

TEST(BroomGenerator, TheDownwardBroomSweepsAcrossStraightUpWithoutASeam) {
  auto b = Make(3, TMaskRect{0, 60, 0, 100}, 20, 30);
  const float a = float(2 * Pi - 0.05);
  const TFan fan = Sweep(*b, a);
  // Ordered by the wrapped angle (steps 500..999, then 0..499), the alphas
  // of the fan's outer vertices never fall.
  std::vector<float> byStep(1001, -1);
  for (const auto& t : fan.Triangles) {
    byStep[size_t(StepsOf(*b, t[2]))] = t[2].Alpha;
    const int f = StepsOf(*b, t[1]);
    byStep[size_t(f == 0 ? 1000 : f)] = t[1].Alpha;
  }
  byStep[0] = byStep[1000];
  float last = 0;
  for (int i = 0; i < 1000; ++i) {
    const int k = (500 + i) % 1000;
    if (byStep[size_t(k)] < 0) continue;
    EXPECT_GE(byStep[size_t(k)], last) << k;
    last = byStep[size_t(k)];
  }
  EXPECT_EQ(0, byStep[990]);  // swept, just before straight up
  EXPECT_GT(byStep[5], 0);    // in the band, just after it
  EXPECT_LT(byStep[5], 255);
}

}  // namespace
