/*
 * Checks how triangles are cut along the lines of a grid and handed to the tile of each cell. The
 * first tests feed a separator directly and read the pieces from its cells; the later ones go
 * through a recording controller, where a frame runs from BeginDraw over the drawing calls to
 * EndDraw, and the tiles keep what reached them. Besides the corners, V has to survive the cuts,
 * so expected values are interpolated by hand or come from a linear field. Setting a grid again
 * detaches the old tiles and tile set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "core/log/tqLog.h"

#include "effects/tqTriController.h"
#include "tests/effects/EffectsTiles.h"

namespace {

// A cell keeps its polygons one after another in Points, and polygon k ends before PolygonEnd(k).
// The result is a copy, so it stays valid after Clear; k must be below PolygonCount.
std::vector<TPointInfo> Polygon(const TCell& c, int32_t k) {
  return std::vector<TPointInfo>(c.Points.begin() + c.PolygonStart(k), c.Points.begin() + c.PolygonEnd(k));
}

// Sums the cross products around the closed outline; the modulo joins the last point to the first.
// fabs makes the winding irrelevant. (5,2), (15,2), (5,12) gives |-20 + 170 - 50| / 2 = 50.
double Area(const std::vector<TPointInfo>& p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const TPointInfo &u = p[i], &v = p[(i + 1) % p.size()];
    a += double(u.X) * v.Y - double(v.X) * u.Y;
  }
  return std::fabs(a) / 2;
}

bool Has(const std::vector<TPointInfo>& p, float x, float y, float v) {
  for (const TPointInfo& q : p)
    if (std::fabs(q.X - x) < 1e-4f && std::fabs(q.Y - y) < 1e-4f && std::fabs(q.V - v) < 1e-3f) return true;
  return false;
}

TEST(GridSeparator, KeepsATriangleInsideOneCellAsItIs) {
  auto s = MakeRef<T2DSeparator>(std::vector<float>{0, 10, 20}, std::vector<float>{0, 10});
  const TPointInfo t[3] = {{1, 1, 10}, {8, 2, 20}, {3, 9, 30}};
  // The numbers are the first and last index, both included, so 0 and 2 pass three points.
  // AddPolygon of the tile set takes a count instead.
  s->AddPolygon(t, 0, 2);
  const TCell& c = s->GetCell(0, 0);
  ASSERT_EQ(1, c.PolygonCount());
  const auto p = Polygon(c, 0);
  ASSERT_EQ(3u, p.size());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Has({p[size_t(i)]}, t[i].X, t[i].Y, t[i].V)) << i;  // in order
  EXPECT_EQ(0, s->GetCell(1, 0).PolygonCount());  // nothing, no end
}

TEST(GridSeparator, CutsAtALineWithVInterpolatedAlongTheCrossedEdges) {
  auto s = MakeRef<T2DSeparator>(std::vector<float>{0, 10, 20}, std::vector<float>{0, 20});
  // Crosses x = 10 on the edges (5,2)-(15,2) and (15,2)-(5,12).
  const TPointInfo t[3] = {{5, 2, 0}, {15, 2, 100}, {5, 12, 200}};
  s->AddPolygon(t, 0, 2);
  const auto left = Polygon(s->GetCell(0, 0), 0), right = Polygon(s->GetCell(1, 0), 0);
  EXPECT_EQ(1, s->GetCell(0, 0).PolygonCount());
  EXPECT_EQ(1, s->GetCell(1, 0).PolygonCount());
  // Both neighbours must hold the same cut points with the same V, or a seam would show along the
  // line.
  for (const auto* p : {&left, &right}) {
    EXPECT_TRUE(Has(*p, 10, 2, 50)) << "halfway along the top edge";
    EXPECT_TRUE(Has(*p, 10, 7, 150)) << "halfway along the slanted edge";
  }
  // Left keeps (5,2), (10,2), (10,7), (5,12) with area 37.5, right (10,2), (15,2), (10,7) with
  // 12.5; together they make the 50 of the whole.
  EXPECT_EQ(4u, left.size());
  EXPECT_EQ(3u, right.size());
  EXPECT_NEAR(Area({t[0], t[1], t[2]}), Area(left) + Area(right), 1e-3);
}

TEST(GridSeparator, PointsAndEdgesOnALineGoToBothSides) {
  auto s = MakeRef<T2DSeparator>(std::vector<float>{0, 10, 20}, std::vector<float>{0, 20});
  // A vertex on the line: both pieces hold it.
  const TPointInfo v[3] = {{10, 1, 7}, {15, 10, 7}, {5, 10, 7}};
  s->AddPolygon(v, 0, 2);
  EXPECT_TRUE(Has(Polygon(s->GetCell(0, 0), 0), 10, 1, 7));
  EXPECT_TRUE(Has(Polygon(s->GetCell(1, 0), 0), 10, 1, 7));
  // Without this, polygon 0 of each cell would still be the piece from the first triangle.
  s->Clear();
  EXPECT_EQ(0, s->GetCell(0, 0).PointCount);
  // An edge on the line: stored in both cells.
  const TPointInfo e[3] = {{10, 2, 1}, {10, 12, 2}, {16, 6, 3}};
  s->AddPolygon(e, 0, 2);
  const auto l = Polygon(s->GetCell(0, 0), 0), r = Polygon(s->GetCell(1, 0), 0);
  for (const auto* p : {&l, &r}) {
    EXPECT_TRUE(Has(*p, 10, 2, 1));
    EXPECT_TRUE(Has(*p, 10, 12, 2));
  }
  // The left cell gets a piece without area, so code that draws the pieces has to cope with
  // degenerate polygons.
  EXPECT_NEAR(0, Area(l), 1e-6);
}

TEST(GridSeparator, CutsOffWhatLiesBeyondTheOuterLines) {
  auto s = MakeRef<T2DSeparator>(std::vector<float>{0, 10}, std::vector<float>{0, 10});
  const TPointInfo t[3] = {{-10, 5, 0}, {5, 5, 150}, {5, 20, 300}};
  s->AddPolygon(t, 0, 2);
  const TCell& c = s->GetCell(0, 0);
  ASSERT_EQ(1, c.PolygonCount());
  for (const TPointInfo& p : Polygon(c, 0)) {
    EXPECT_GE(p.X, 0);
    EXPECT_LE(p.Y, 10);
  }
  // The left cut lies 10/15 along the edge from V 0 to 150, giving 100; the bottom cut lies 5/15
  // along the edge from 150 to 300, giving 200.
  EXPECT_TRUE(Has(Polygon(c, 0), 0, 5, 100));   // the cut on the left border
  EXPECT_TRUE(Has(Polygon(c, 0), 5, 10, 200));  // and on the bottom one
  // Nothing of a polygon wholly outside, and no end for it.
  const TPointInfo out[3] = {{-9, -9, 0}, {-5, -9, 0}, {-5, -1, 0}};
  s->Clear();
  s->AddPolygon(out, 0, 2);
  EXPECT_EQ(0, s->GetCell(0, 0).PolygonCount());
  // Values beyond every border (infinite, not a number) are cut without
  // reading outside the borders.
  const float inf = INFINITY;
  const TPointInfo wild[3] = {{-inf, 0, 0}, {inf, 5, 0}, {NAN, 9, 0}};
  // No result is expected here; the test is that the call returns. NaN fails every ordered
  // comparison, so a search for its cell cannot rely on comparisons alone to stay in range.
  s->AddPolygon(wild, 0, 2);
}

TEST(GridSeparator, ACellKeepsOnePolygonPerTriangle) {
  auto s = MakeRef<T2DSeparator>(std::vector<float>{0, 10}, std::vector<float>{0, 10});
  for (int i = 0; i < 3; ++i) {
    const float y = float(i * 3);
    const TPointInfo t[3] = {{1, y, 0}, {9, y, 0}, {5, y + 2, 0}};
    s->AddPolygon(t, 0, 2);
  }
  const TCell& c = s->GetCell(0, 0);
  EXPECT_EQ(3, c.PolygonCount());
  EXPECT_EQ(9, c.PointCount);
  // Clearing keeps the storage.
  const size_t capacity = c.Points.size();
  s->Clear();
  // After a Clear, PointCount and PolygonCount say what is in use; Points.size() is just the
  // storage.
  EXPECT_EQ(0, c.PolygonCount());
  EXPECT_EQ(capacity, c.Points.size());
}

TEST(TileSet, ControllerWithoutAGridHasEmptyBounds) {
  auto c = MakeRef<TRecordingController>();
  TRect b{1, 2, 3, 4};
  c->GetBounds(b);
  EXPECT_EQ((TRect{0, 0, 0, 0}), b);
  EXPECT_EQ(nullptr, c->GetTile(0, 0));
  // The negative value tells truncation from rounding down, which would turn -3.5 into -4.
  c->SetGrid({0.9f, 10.7f}, {-3.5f, 20.2f});
  c->GetBounds(b);
  EXPECT_EQ((TRect{0, -3, 10, 20}), b);  // truncated towards zero
}

TEST(TileSet, TilesStayUntilTheGridIsSetAgain) {
  auto c = MakeRef<TRecordingController>();
  c->SetGrid({0, 10, 20}, {0, 5});
  TEffTile* t = c->GetTile(1, 0);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ((TRect{10, 0, 20, 5}), t->Rect);
  EXPECT_EQ(t, c->GetTile(1, 0));
  TMultiTile* set = GetMultiTile(c.get());
  EXPECT_EQ(set, GetMultiTile(c.get()));
  EXPECT_EQ((TRect{0, 0, 20, 5}), set->Rect);
  // Tiles are made on the first GetTile for their cell: asking twice made one, and creating the
  // tile set made none.
  EXPECT_EQ(1, c->Made);
  // These references keep the old objects alive past SetGrid. Otherwise a new tile could be
  // allocated at the old address, and comparing pointers would prove nothing.
  TRefPtr<TEffTile> keep = TRefPtr<TEffTile>::Share(t);
  TRefPtr<TMultiTile> keepSet = TRefPtr<TMultiTile>::Share(set);
  c->SetGrid({0, 10, 20}, {0, 5});
  EXPECT_NE(t, c->GetTile(1, 0));
  EXPECT_NE(set, GetMultiTile(c.get()));
  EXPECT_EQ(1, keep->RefCount());  // the controller let go of it
  EXPECT_EQ(nullptr, keepSet->Controller);
  keepSet->EndDraw();  // a tile set that outlived its grid draws nothing
}

// V is a linear function of the position, so every cut point must carry
// the value of its place.
float Field(float x, float y) { return 3 * x - 2 * y + 40; }

TEST(TileSet, ATriangleReachesExactlyTheCellsItOverlaps) {
  auto c = MakeRef<TRecordingController>();
  const std::vector<float> xs{0, 10, 20, 30}, ys{0, 10, 20};
  c->SetGrid(xs, ys);
  TMultiTile* set = GetMultiTile(c.get());
  // Over every cell but the bottom left one.
  const TPointInfo t[3] = {{2, 2, Field(2, 2)}, {18, 4, Field(18, 4)}, {28, 18, Field(28, 18)}};
  set->BeginDraw(true, false);
  set->DrawTriangle(t);
  set->EndDraw();
  // Cells go row by row, and each tile is begun and ended before the next one starts. The cell
  // without a piece gets its pair too.
  const std::vector<std::string> order{"begin 0,0", "end 0,0", "begin 1,0", "end 1,0", "begin 2,0", "end 2,0",
                                       "begin 0,1", "end 0,1", "begin 1,1", "end 1,1", "begin 2,1", "end 2,1"};
  EXPECT_EQ(order, c->Log);
  // Indexed by column, then row. The long edge leaves the first column at y = 2 + 8 * 16 / 26,
  // about 6.9, so nothing reaches the cell below.
  const bool reached[3][2] = {{true, false}, {true, true}, {true, true}};
  double area = 0;
  TCoverage raster(30, 20);
  for (int32_t col = 0; col < 3; ++col)
    for (int32_t row = 0; row < 2; ++row) {
      TRecordingTile* tile = c->Tile(col, row);
      EXPECT_EQ(reached[col][row], !tile->Triangles.empty()) << col << "," << row;
      for (const auto& tri : tile->Triangles) {
        area += Area({tri[0], tri[1], tri[2]});
        raster.Add(tri[0], tri[1], tri[2]);
        for (const TPointInfo& p : tri) {
          EXPECT_GE(p.X, xs[size_t(col)] - 1e-4f);
          EXPECT_LE(p.X, xs[size_t(col) + 1] + 1e-4f);
          EXPECT_GE(p.Y, ys[size_t(row)] - 1e-4f);
          EXPECT_LE(p.Y, ys[size_t(row) + 1] + 1e-4f);
          EXPECT_NEAR(Field(p.X, p.Y), p.V, 1e-3f);
        }
      }
    }
  // The sum alone could hide an overlap that makes up for a gap of the same size, which is why
  // pixels are compared as well.
  EXPECT_NEAR(Area({t[0], t[1], t[2]}), area, 1e-3);
  // The pieces tile the triangle: every pixel inside once, none outside.
  TCoverage whole(30, 20);
  whole.Add(t[0], t[1], t[2]);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(whole.At(x, y), raster.At(x, y)) << x << "," << y;
  // The next frame starts empty: the pieces went with the last one.
  const size_t before = c->Tile(1, 1)->Triangles.size();
  set->BeginDraw(true, false);
  set->EndDraw();
  // The recording tile keeps its triangles across frames, so an unchanged count means that the
  // second frame delivered no old piece again.
  EXPECT_EQ(before, c->Tile(1, 1)->Triangles.size());
  EXPECT_EQ(2, c->Tile(2, 0)->Begun);
}

TEST(TileSet, AOneCellGridHandsTrianglesOnUnchanged) {
  auto c = MakeRef<TRecordingController>();
  c->SetGrid({0, 100}, {0, 50});
  TMultiTile* set = GetMultiTile(c.get());
  set->BeginDraw(true, false);
  const TPointInfo t[4] = {{10, 10, 1}, {90, 10, 2}, {50, 40, 3}, {999, 999, 9}};  // the fourth is ignored
  set->DrawTriangle(t);
  const TPointInfo quad[4] = {{0, 0, 5}, {100, 0, 5}, {100, 50, 5}, {0, 50, 5}};
  // A polygon of n points becomes n - 2 triangles around its first point. This quad fills the cell
  // exactly, so the borders cut nothing off.
  set->AddPolygon(quad, 4);
  set->EndDraw();
  const auto& got = c->Tile(0, 0)->Triangles;
  ASSERT_EQ(3u, got.size());  // the triangle, and the quad as a fan of two
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(t[i].X, got[0][size_t(i)].X);
    EXPECT_FLOAT_EQ(t[i].V, got[0][size_t(i)].V);
  }
  EXPECT_FLOAT_EQ(100, got[1][1].X);  // (p0, p1, p2), then (p0, p2, p3)
  EXPECT_FLOAT_EQ(50, got[2][1].Y);
  EXPECT_FLOAT_EQ(0, got[2][2].X);
}

TEST(TileSet, AFrameEndsEvenWhenItsGeneratorThrows) {
  auto c = MakeRef<TRecordingController>();
  c->SetGrid({0, 10, 20}, {0, 10, 20});
  std::vector<String> lines;
  TLog* log = new TLog();
  log->Output = [&](const String& s) { lines.push_back(s); };
  SetDebugLog(log);
  // The helper has to catch the exception, log it under the given name and still end the frame, or
  // the tiles would stay begun.
  DrawTileSetFrame(c.get(), u"Drawing the clock", [](TMultiTile* tiles) {
    const TPointInfo t[3] = {{1, 1, 255}, {9, 1, 255}, {1, 9, 255}};
    tiles->DrawTriangle(t);
    throw std::runtime_error("no angle");
  });
  SetDefaultDebugLog();
  for (int32_t col = 0; col < 2; ++col)
    for (int32_t row = 0; row < 2; ++row) {
      EXPECT_EQ(1, c->Tile(col, row)->Begun);
      EXPECT_EQ(1, c->Tile(col, row)->Ended);
    }
  EXPECT_EQ(1u, c->Tile(0, 0)->Triangles.size());  // what came before the failure
  // An ASSERT, because the next check reads lines[0].
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(String::npos, lines[0].find(u"Drawing the clock failed: no angle"));
  // Without a controller the generator must not run at all; FAIL would report it if it did.
  DrawTileSetFrame(nullptr, u"nothing", [](TMultiTile*) { FAIL(); });
}

}  // namespace
