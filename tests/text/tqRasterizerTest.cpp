#include "text/vector/tqRasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace {

struct Span {
  int32_t Y, X1, X2;
  std::vector<uint16_t> Cells;
};

// Renders polygons (each a list of points) and records every span.
struct Sweep {
  TRefPtr<TOutline> Outline = MakeRef<TOutline>();
  TRefPtr<TRasterizer> Rasterizer = MakeRef<TRasterizer>();
  std::vector<Span> Spans;
  // Coverage per (row, column) from the recorded spans.
  std::map<std::pair<int32_t, int32_t>, int32_t> Cells;

  Sweep() {
    Outline->OnSpan = [this](TOutline*, int32_t y, int32_t x1, int32_t x2, const uint16_t* c, int32_t n) {
      EXPECT_LT(x2, n);
      Span s{y, x1, x2, {}};
      for (int32_t x = x1; x <= x2; ++x) {
        s.Cells.push_back(c[x]);
        EXPECT_LE(c[x], 256);
        EXPECT_GT(c[x], 0);
        Cells[{y, x}] += c[x];
      }
      Spans.push_back(s);
    };
  }
  void Polygon(const std::vector<TFloatPoint>& pts) {
    Outline->MoveTo(pts[0]);
    for (size_t i = 1; i < pts.size(); ++i) Outline->LineTo(pts[i]);
  }
  void Rect(float l, float t, float r, float b) { Polygon({{l, t}, {r, t}, {r, b}, {l, b}}); }
  void Render(int32_t w, int32_t h) { Rasterizer->Render(Outline.get(), w, h); }
  int32_t At(int32_t x, int32_t y) const {
    auto it = Cells.find({y, x});
    return it == Cells.end() ? 0 : it->second;
  }
};

TEST(Rasterizer, CoverageOfSimpleRectangles) {
  struct Case {
    float L, T, R, B;
    int32_t X, Y, Coverage;
  } cases[] = {
      {0, 0, 1, 1, 0, 0, 256},
      {0, 0, 0.5f, 1, 0, 0, 128},
      {0.25f, 0, 0.75f, 1, 0, 0, 128},
      {0, 0, 1, 0.5f, 0, 0, 128},
      {2, 3, 3, 4, 2, 3, 256},
      {0.5f, 0.5f, 1.5f, 1.5f, 0, 0, 64},
      {0.5f, 0.5f, 1.5f, 1.5f, 1, 1, 64},
  };
  for (const Case& c : cases) {
    Sweep s;
    s.Rect(c.L, c.T, c.R, c.B);
    s.Render(8, 8);
    EXPECT_EQ(s.At(c.X, c.Y), c.Coverage) << c.L << "," << c.T << "," << c.R << "," << c.B;
  }
}

TEST(Rasterizer, UnitSquareIsOneSpanOfOneCell) {
  Sweep s;
  s.Rect(0, 0, 1, 1);
  s.Render(4, 4);
  ASSERT_EQ(s.Spans.size(), 1u);
  EXPECT_EQ(s.Spans[0].Y, 0);
  EXPECT_EQ(s.Spans[0].X1, 0);
  EXPECT_EQ(s.Spans[0].X2, 0);
  EXPECT_EQ(s.Spans[0].Cells[0], 256);
}

TEST(Rasterizer, NoEdgesOrNoReceiverMakeNoCall) {
  Sweep s;
  s.Render(4, 4);
  EXPECT_TRUE(s.Spans.empty());
  s.Polygon({{0, 1}, {3, 1}});  // horizontal edges only
  s.Render(4, 4);
  EXPECT_TRUE(s.Spans.empty());
  Sweep z;
  z.Polygon({{0, 0}, {2, 2}, {4, 4}});  // zero area
  z.Render(8, 8);
  EXPECT_TRUE(z.Spans.empty());
  Sweep quiet;
  quiet.Rect(0, 0, 2, 2);
  quiet.Outline->OnSpan = nullptr;
  quiet.Render(4, 4);  // nothing to call, nothing to crash
}

TEST(Rasterizer, OpenFigureIsClosedToItsStart) {
  Sweep s;
  s.Outline->MoveTo({0, 0});
  s.Outline->LineTo({2, 0});
  s.Outline->LineTo({2, 2});
  s.Outline->LineTo({0, 2});
  s.Render(4, 4);
  EXPECT_EQ(s.At(0, 0), 256);
  EXPECT_EQ(s.At(1, 1), 256);
  EXPECT_EQ(s.At(2, 0), 0);
}

TEST(Rasterizer, FillRulesOnOverlappingSquares) {
  for (bool evenOdd : {false, true}) {
    Sweep s;
    s.Outline->EvenOdd = evenOdd;
    s.Rect(0, 0, 4, 4);
    s.Rect(2, 2, 6, 6);  // same direction
    s.Render(8, 8);
    EXPECT_EQ(s.At(1, 1), 256);
    EXPECT_EQ(s.At(5, 5), 256);
    EXPECT_EQ(s.At(3, 3), evenOdd ? 0 : 256) << evenOdd;
  }
  // A hole drawn the other way round is empty under non-zero as well.
  Sweep h;
  h.Rect(0, 0, 6, 6);
  h.Polygon({{2, 2}, {2, 4}, {4, 4}, {4, 2}});
  h.Render(8, 8);
  EXPECT_EQ(h.At(3, 3), 0);
  EXPECT_EQ(h.At(1, 3), 256);
}

TEST(Rasterizer, ClippingAtTheEdges) {
  struct Case {
    float L, T, R, B;
    int32_t W, H;
    std::vector<std::pair<int32_t, int32_t>> Covered;  // (x, y) at 256
    size_t CellCount;
  } cases[] = {
      {-5, 0, 1, 1, 4, 4, {{0, 0}}, 1},  // left of 0: exact at 0
      {0, -5, 1, 1, 4, 4, {{0, 0}}, 1},  // above 0
      {3, 0, 10, 1, 4, 4, {{3, 0}}, 1},  // cut at the width
      {0, 3, 1, 10, 4, 4, {{0, 3}}, 1},  // cut at the height
      {0, 4, 2, 6, 4, 4, {}, 0},         // wholly at or below Height
      {4, 0, 6, 2, 4, 4, {}, 0},         // wholly at or right of Width
      {-10, -10, 10, 10, 2, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 4},
  };
  for (const Case& c : cases) {
    Sweep s;
    s.Rect(c.L, c.T, c.R, c.B);
    s.Render(c.W, c.H);
    EXPECT_EQ(s.Cells.size(), c.CellCount) << c.L << "," << c.T << "," << c.R << "," << c.B;
    for (auto [x, y] : c.Covered) EXPECT_EQ(s.At(x, y), 256) << x << "," << y;
  }
}

TEST(Rasterizer, TriangleCoverageSumsToItsArea) {
  Sweep s;
  s.Polygon({{1, 1}, {9, 1}, {1, 9}});
  s.Render(16, 16);
  int64_t total = 0;
  for (auto& [k, v] : s.Cells) total += v;
  EXPECT_NEAR(double(total) / 256.0, 32.0, 0.5);
  // Rows come from the top down.
  for (size_t i = 1; i < s.Spans.size(); ++i) EXPECT_LE(s.Spans[i - 1].Y, s.Spans[i].Y);
}

TEST(Rasterizer, ReusedAcrossRendersAndSizes) {
  Sweep s;
  s.Rect(0, 0, 3, 1);
  s.Render(4, 1);
  s.Outline->Reset();
  s.Cells.clear();
  s.Rect(20, 0, 21, 1);  // the coverage row has to grow
  s.Render(64, 1);
  EXPECT_EQ(s.Cells.size(), 1u);
  EXPECT_EQ(s.At(20, 0), 256);
  // Rendering again without changes gives the same result.
  s.Cells.clear();
  s.Render(64, 1);
  EXPECT_EQ(s.At(20, 0), 256);
}

TEST(Rasterizer, ExtremeCoordinatesStayOrdered) {
  // Crossings far apart must still sort by sign, not by a wrapped difference.
  Sweep s;
  s.Polygon({{-1e30f, 0}, {1e30f, 0}, {1e30f, 2}, {-1e30f, 2}});  // saturated ends
  s.Rect(1, 0, 2, 2);                                             // a second figure inside: overlapping, same direction
  s.Render(4, 2);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(s.At(x, 0), 256) << x;
  Sweep n;
  n.Polygon({{std::nanf(""), 0}, {3, 0}, {3, 3}});
  n.Render(4, 4);  // a NaN point must not crash the sweep
}

TEST(Rasterizer, ToFixedRoundsTiesToEvenAndSaturates) {
  EXPECT_EQ(ToFixed({0.03125f, 0}).X, 0);  // 0.5 sub-units
  EXPECT_EQ(ToFixed({0.09375f, 0}).X, 2);  // 1.5 sub-units
  EXPECT_EQ(ToFixed({1e30f, -1e30f}).X, 2147483647);
  EXPECT_EQ(ToFixed({1e30f, -1e30f}).Y, -2147483647);
  EXPECT_EQ(ToFixed({std::nanf(""), 0}).X, 0);
}

}  // namespace
