// What the transitions draw on: a controller with a grid of tiles, each
// tile turning triangles into draws, and a tile set that collects polygons
// with an alpha per vertex and draws them tile by tile. The transitions
// library above supplies the clipping tile set and its effects; this layer
// holds the bases and a tile set that fans every polygon into every tile
// unclipped, which is all a one-tile controller needs.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/geometry/tqFloatTypes.h"

class TEffController;

// A point of a transition mesh: x, y, z and a spare single.
struct TDepthPoint {
  float X = 0, Y = 0, Z = 0, W = 0;
};

class TEffTile : public TRefObject {
 public:
  TEffTile(TEffController* owner, const TRect& rect, int32_t column, int32_t row)
      : Owner(owner), Rect(rect), Column(column), Row(row) {}

  TEffController* Owner = nullptr;
  TRect Rect;
  int32_t Column = 0, Row = 0;

  // Mask vertices carry their alpha (or brightness) 0 to 255 in Z.
  virtual void Begin(bool textured, bool shaderFlag) = 0;
  virtual void AddAlphaTriangle(const T3DPoint* v) = 0;
  virtual void AddColouredTriangle(const T3DPoint* p, const uint32_t* colours) = 0;
  virtual void AddTexturedTriangle(const T3DPoint* tex, const T3DPoint* p) = 0;
  virtual void AddColoured3DTriangle(const TDepthPoint* p, const uint32_t* colours) = 0;
  virtual void AddTextured3DTriangle(const T3DPoint* tex, const TDepthPoint* p) = 0;
  virtual void End() = 0;
};

class TMultiTile : public TRefObject {
 public:
  explicit TMultiTile(TEffController* owner) : Owner(owner) {}

  TEffController* Owner = nullptr;
  std::vector<std::vector<T3DPoint>> Polygons;

  void Clear() { Polygons.clear(); }
  void AddPolygon(const T3DPoint* points, int32_t count);
  // Per tile of the grid: Begin, every polygon as a fan of alpha triangles,
  // End. This base does not clip.
  virtual void Draw();
};

class TEffController : public TRefObject {
 public:
  std::vector<float> ColumnEdges, RowEdges;  // count + 1 each

  // Stores count + 1 edges each way and drops the old tiles.
  void SetGrid(const float* columns, int32_t columnCount, const float* rows, int32_t rowCount);
  int32_t ColumnCount() const { return ColumnEdges.empty() ? 0 : static_cast<int32_t>(ColumnEdges.size()) - 1; }
  int32_t RowCount() const { return RowEdges.empty() ? 0 : static_cast<int32_t>(RowEdges.size()) - 1; }
  // The tile of a cell, made by CreateTile on first use; nil outside the grid.
  TEffTile* GetTile(int32_t column, int32_t row);
  TMultiTile* GetMultiTile();

  virtual TRefPtr<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) = 0;
  virtual TRect GetClipRect() = 0;
  // Whether a rendered picture is there for mask polygons to show; without
  // one they are drawn as plain white with their alpha.
  virtual bool HasSourcePicture() { return false; }
  // The rectangle of a cell: the truncated edges.
  TRect CellRect(int32_t column, int32_t row) const;

 protected:
  void Cleanup() override;

 private:
  std::map<std::pair<int32_t, int32_t>, TRefPtr<TEffTile>> Tiles;
  TRefPtr<TMultiTile> Multi;
};

// trunc of a value from outside input: NaN gives 0, the rest is limited to
// the 32-bit range.
int32_t TruncToInt(double value);

// The seeded generator of the transitions: state := state x 1664525 +
// 1013904223; the value is the single made from the low 23 bits as mantissa
// of 1.x, minus 1 (0 <= value < 1). Each user holds its own state, so that
// threads setting up filters at the same time do not disturb each other.
struct TRandomState {
  uint32_t State = 0;
  explicit TRandomState(uint32_t seed = 0) : State(seed) {}
  float Next();
};
