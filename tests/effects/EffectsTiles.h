// Tiles for the transition geometry tests: one that records what it is
// handed, one that rasterizes its triangles and counts, per pixel, how many
// cover it and with what opacity.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "effects/tqTriController.h"

// Keeps a copy of each plain triangle and counts the begin and end calls. The colour, image and 3D
// calls are ignored, so a generator that uses them leaves no trace in Triangles.
struct TRecordingTile : TEffTile {
  using TEffTile::TEffTile;
  std::vector<std::array<TPointInfo, 3>> Triangles;
  // Null means that nothing is logged. Otherwise it points to a list owned elsewhere, which has to
  // outlive the drawing.
  std::vector<std::string>* Log = nullptr;
  int Begun = 0, Ended = 0;
  void BeginDraw(bool, bool) override {
    ++Begun;
    // Tiles made by one controller write to the same list, so the order of begin and end across
    // tiles can be checked. The column comes first: "begin 1,0" is column 1, row 0.
    if (Log) Log->push_back("begin " + std::to_string(Column) + "," + std::to_string(Row));
  }
  void DrawTriangle(const TPointInfo* p) override { Triangles.push_back({p[0], p[1], p[2]}); }
  void DrawColorTriangle(const TPointInfo*, const uint32_t*) override {}
  void DrawImageTriangle(const TPointInfo*, const TPointInfo*) override {}
  void DrawColorTriangle3D(const T3DPointInfo*, const uint32_t*) override {}
  void DrawImageTriangle3D(const TPointInfo*, const T3DPointInfo*) override {}
  void EndDraw() override {
    ++Ended;
    if (Log) Log->push_back("end " + std::to_string(Column) + "," + std::to_string(Row));
  }
};

struct TRecordingController : TEffController {
  std::vector<std::string> Log;
  int Made = 0;
  TRefPtr<TEffTile> CreateTile(const TRect& rect, int32_t c, int32_t r) override {
    // Counts real creations, so a test can tell a tile that was made again from one that was
    // reused.
    ++Made;
    auto t = MakeRef<TRecordingTile>(this, rect, c, r);
    t->Log = &Log;
    return t;
  }
  void GetRect(TRect& rect) override { GetBounds(rect); }
  // The cast relies on CreateTile above, which makes no other type of tile.
  TRecordingTile* Tile(int32_t c, int32_t r) { return static_cast<TRecordingTile*>(GetTile(c, r)); }
};

// Samples each pixel once, a little off its centre so that no sample lies
// on the axis-parallel or diagonal lines the generators draw along.
struct TCoverage {
  int32_t Width = 0, Height = 0;
  std::vector<int> Count;
  std::vector<double> Opacity;  // the last covering triangle's, interpolated
  TCoverage(int32_t w, int32_t h) : Width(w), Height(h), Count(size_t(w * h)), Opacity(size_t(w * h)) {}

  static double SampleX(int32_t x) { return x + 0.5 + 0.0137; }
  static double SampleY(int32_t y) { return y + 0.5 + 0.0291; }

  // Works for both winding orders and adds to what earlier triangles left, so gaps show as a count
  // of 0 and overlaps as 2 or more.
  void Add(const TPointInfo& a, const TPointInfo& b, const TPointInfo& c) {
    // Twice the signed area. Dividing the edge values by it makes them positive inside the
    // triangle whichever way its corners run.
    const double area = (double(b.X) - a.X) * (double(c.Y) - a.Y) - (double(b.Y) - a.Y) * (double(c.X) - a.X);
    // A triangle without area covers nothing and would divide by zero; coordinates that are not
    // finite are dropped here too, before they are converted to integers.
    if (area == 0 || !std::isfinite(area)) return;
    // The box is clamped to the raster, so parts of a triangle outside it are ignored. It may be a
    // pixel too wide, which is harmless because the edge test decides.
    const int32_t x0 = std::max(0, int32_t(std::floor(std::min({a.X, b.X, c.X})))) ;
    const int32_t x1 = std::min(Width - 1, int32_t(std::ceil(std::max({a.X, b.X, c.X}))));
    const int32_t y0 = std::max(0, int32_t(std::floor(std::min({a.Y, b.Y, c.Y}))));
    const int32_t y1 = std::min(Height - 1, int32_t(std::ceil(std::max({a.Y, b.Y, c.Y}))));
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) {
        const double px = SampleX(x), py = SampleY(y);
        auto edge = [&](const TPointInfo& p, const TPointInfo& q) {
          return ((double(q.X) - p.X) * (py - p.Y) - (double(q.Y) - p.Y) * (px - p.X)) / area;
        };
        // Each weight comes from the edge opposite its corner, and the three add up to 1. For (0,
        // 0), (10, 0), (0, 10) the area value is 100, and the sample of pixel (2, 2) gets about
        // 0.496, 0.251 and 0.253.
        const double wa = edge(b, c), wb = edge(c, a), wc = edge(a, b);
        // A sample exactly on an edge counts as inside, so two triangles sharing that edge would
        // both count it; the offset of the samples keeps this from happening on the usual lines.
        if (wa < 0 || wb < 0 || wc < 0) continue;
        const size_t i = size_t(y * Width + x);
        ++Count[i];
        Opacity[i] = wa * a.V + wb * b.V + wc * c.V;
      }
  }
  int At(int32_t x, int32_t y) const { return Count[size_t(y * Width + x)]; }
  double OpacityAt(int32_t x, int32_t y) const { return Opacity[size_t(y * Width + x)]; }
};

struct TCoverageTile : TEffTile {
  // Borrowed from the controller, which has to outlive the drawing.
  TCoverage* Raster;
  // The last integer, w, is the tile's row and not a width.
  TCoverageTile(TEffController* o, const TRect& r, int32_t c, int32_t w, TCoverage* raster)
      : TEffTile(o, r, c, w), Raster(raster) {}
  int Triangles = 0, Begun = 0, Ended = 0;
  void BeginDraw(bool, bool) override { ++Begun; }
  void DrawTriangle(const TPointInfo* p) override {
    ++Triangles;
    Raster->Add(p[0], p[1], p[2]);
  }
  void DrawColorTriangle(const TPointInfo*, const uint32_t*) override {}
  void DrawImageTriangle(const TPointInfo*, const TPointInfo*) override {}
  void DrawColorTriangle3D(const T3DPointInfo*, const uint32_t*) override {}
  void DrawImageTriangle3D(const TPointInfo*, const T3DPointInfo*) override {}
  void EndDraw() override { ++Ended; }
};

struct TCoverageController : TEffController {
  TCoverage Raster;
  // Two edges in each direction make a grid of one tile over the whole area. Raster is built
  // before the grid is set, so a tile can take its address from then on.
  TCoverageController(int32_t w, int32_t h) : Raster(w, h) {
    SetGrid({0, float(w)}, {0, float(h)});
  }
  TRefPtr<TEffTile> CreateTile(const TRect& rect, int32_t c, int32_t r) override {
    // The tile keeps a pointer into this controller; a copied or moved controller would not
    // receive what existing tiles draw.
    return MakeRef<TCoverageTile>(this, rect, c, r, &Raster);
  }
  void GetRect(TRect& rect) override { GetBounds(rect); }
  TCoverageTile* Tile() { return static_cast<TCoverageTile*>(GetTile(0, 0)); }
};
