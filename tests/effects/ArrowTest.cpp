#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effects/ArrowGenerator.h"
#include "tests/effects/EffectsTiles.h"

namespace {

constexpr double Pi = 3.141592653589793;

struct TArrowRun {
  int Triangles = 0;
  TCoverage Raster;
  std::vector<std::array<TMaskVertex, 3>> All;
  TArrowRun(int32_t w, int32_t h) : Raster(w, h) {}
};

// The mask of one angle over a w x h rectangle at the origin, rasterized.
TArrowRun Mask(float angle, int32_t w, int32_t h, float band, float cx, float cy) {
  TArrowRun run(w, h);
  auto arrow = MakeRef<TArrow>(TMaskRect{0, float(h), 0, float(w)}, cx, cy, band);
  arrow->OnTriangle = [&](const TMaskVertex* a, const TMaskVertex* b, const TMaskVertex* c) {
    ++run.Triangles;
    run.All.push_back({*a, *b, *c});
    run.Raster.Add({a->X, a->Y, a->Alpha}, {b->X, b->Y, b->Alpha}, {c->X, c->Y, c->Alpha});
  };
  arrow->Generate(angle);
  return run;
}

TEST(ArrowGenerator, TheCurveTable) {
  const auto& t = MaskCurve();
  EXPECT_EQ(0, t[0]);
  EXPECT_EQ(126, t[127]);
  EXPECT_EQ(129, t[128]);
  EXPECT_EQ(255, t[255]);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(255 - t[size_t(k)], t[size_t(255 - k)]);
}

TEST(ArrowGenerator, NothingAtTheStartAndAllSweptAtAFullTurn) {
  EXPECT_EQ(0, Mask(0, 40, 30, 6, 20, 15).Triangles);
  EXPECT_EQ(0, Mask(5e-7f, 40, 30, 6, 20, 15).Triangles);
  const TArrowRun full = Mask(float(2 * Pi), 40, 30, 6, 20, 15);
  ASSERT_EQ(2, full.Triangles);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      ASSERT_EQ(1, full.Raster.At(x, y));
      ASSERT_EQ(0, full.Raster.OpacityAt(x, y));
    }
}

// Distance from (x, y) to the line through (cx, cy) along (sin a, -cos a).
double FromLine(double x, double y, double cx, double cy, double a) {
  return std::fabs((x - cx) * std::cos(a) + (y - cy) * std::sin(a));
}

TEST(ArrowGenerator, CoversTheRectangleOnceWithTheWedgeSwept) {
  const int32_t w = 160, h = 120;
  const float band = 12;
  const double angles[] = {1e-3,          0.3,           1.0,          Pi / 2 - 1e-4, Pi / 2,        Pi / 2 + 1e-4,
                           2.0,           2.82,          3.0,          Pi - 1e-3,     Pi,            Pi + 1e-3,
                           3.3,           3.5,           4.0,          3 * Pi / 2 - 1e-4, 3 * Pi / 2, 3 * Pi / 2 + 1e-4,
                           5.0,           6.0,           2 * Pi - 1e-3};
  for (double a : angles) {
    SCOPED_TRACE(a);
    const TArrowRun run = Mask(float(a), w, h, band, w / 2.0f, h / 2.0f);
    EXPECT_GE(run.Triangles, 884);
    EXPECT_LE(run.Triangles, 888);
    int wrong = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        if (run.Raster.At(x, y) != 1) {
          ADD_FAILURE() << "covered " << run.Raster.At(x, y) << " times at " << x << "," << y;
          if (++wrong > 5) return;
          continue;
        }
        const double px = TCoverage::SampleX(x), py = TCoverage::SampleY(y);
        // Away from both bands' soft edges the mask is hard.
        if (std::fabs(px - w / 2.0) < band || FromLine(px, py, w / 2.0, h / 2.0, a) < band) continue;
        double theta = std::atan2(px - w / 2.0, -(py - h / 2.0));
        if (theta < 0) theta += 2 * Pi;
        const double want = theta < a ? 0 : 255;
        if (std::fabs(run.Raster.OpacityAt(x, y) - want) > 1e-3) {
          ADD_FAILURE() << "alpha " << run.Raster.OpacityAt(x, y) << " at " << x << "," << y;
          if (++wrong > 5) return;
        }
      }
  }
}

TEST(ArrowGenerator, AZeroBandIsAHardEdgeWithFiniteAlphas) {
  auto arrow = MakeRef<TArrow>(TMaskRect{0, 100, 0, 100}, 50, 50, 0);
  EXPECT_FLOAT_EQ(0.001f, arrow->BandWidth);
  int n = 0;
  arrow->OnTriangle = [&](const TMaskVertex* a, const TMaskVertex* b, const TMaskVertex* c) {
    ++n;
    for (const TMaskVertex* v : {a, b, c}) {
      ASSERT_TRUE(std::isfinite(v->X) && std::isfinite(v->Y));
      ASSERT_GE(v->Alpha, 0);
      ASSERT_LE(v->Alpha, 255);
    }
  };
  arrow->Generate(2.5f);
  EXPECT_GE(n, 884);
}

TEST(ArrowGenerator, HalfATurnIsDrawnJustBelowIt) {
  auto arrow = MakeRef<TArrow>(TMaskRect{0, 100, 0, 100}, 50, 50, 10);
  arrow->Generate(float(Pi));
  EXPECT_FLOAT_EQ(3.1415915f, arrow->Angle);
  // Below half a turn the left half is not swept yet: opaque.
  const TArrowRun run = Mask(float(Pi), 100, 100, 10, 50, 50);
  EXPECT_EQ(255, run.Raster.OpacityAt(10, 50));
  EXPECT_EQ(0, run.Raster.OpacityAt(90, 50));
}

// The soft field at the four corners where the bands' edges cross: the
// hand value is 0 on the leading and 255 on the trailing edge on both sides
// of the quarter turns, where the two crossings with the bottom line swap.
TEST(ArrowGenerator, TheSoftFieldAtTheOverlapCorners) {
  const float band = 10, cx = 50, cy = 50;
  auto arrow = MakeRef<TArrow>(TMaskRect{0, 100, 0, 100}, cx, cy, band);
  struct TCase {
    double Angle;
    float LeftLead, RightLead, LeftTrail, RightTrail;  // alphas
  };
  // Before the blend zone: swept only where past both edges (right edge
  // of the start band, trailing edge of the hand); after it: swept
  // everywhere but ahead of both.
  const TCase cases[] = {
      {Pi / 2 - 1e-3, 255, 255, 255, 0}, {Pi / 2 + 1e-3, 255, 255, 255, 0},
      {3 * Pi / 2 - 1e-3, 255, 0, 0, 0}, {3 * Pi / 2 + 1e-3, 255, 0, 0, 0},
  };
  for (const TCase& k : cases) {
    arrow->Generate(float(k.Angle));
    const double a = arrow->Angle;
    auto corner = [&](double x, double e) {
      TMaskVertex v{float(x), float(cy + (e - (x - cx) * std::cos(a)) / std::sin(a)), -1};
      arrow->AlphaAt(v);
      return v.Alpha;
    };
    EXPECT_NEAR(k.LeftLead, corner(cx - band / 2, band / 2), 1) << k.Angle;
    EXPECT_NEAR(k.RightLead, corner(cx + band / 2, band / 2), 1) << k.Angle;
    EXPECT_NEAR(k.LeftTrail, corner(cx - band / 2, -band / 2), 1) << k.Angle;
    EXPECT_NEAR(k.RightTrail, corner(cx + band / 2, -band / 2), 1) << k.Angle;
  }
}

TEST(ArrowGenerator, TheBlendJoinsMinAndMaxContinuously) {
  auto arrow = MakeRef<TArrow>(TMaskRect{0, 100, 0, 100}, 50, 50, 10);
  const double lowEdge = 2.827433388230814, highEdge = 3.455751918948773;
  // A point inside the overlap near the centre.
  for (double edge : {lowEdge, highEdge}) {
    float alpha[2];
    int i = 0;
    for (double a : {edge - 1e-6, edge + 1e-6}) {
      arrow->Generate(float(a));
      TMaskVertex v{51, 49, 0};
      arrow->AlphaAt(v);
      alpha[i++] = v.Alpha;
    }
    EXPECT_NEAR(alpha[0], alpha[1], 0.5) << edge;
  }
}

}  // namespace
