// One drawing interface over a slide image divided into a grid of cells,
// each drawn by its own tile. The tile set covers the whole grid: triangles
// drawn into it are cut along the grid lines and handed to the cells they
// overlap, so a transition describes its geometry once for the whole slide.
// The 3D layer supplies the concrete controller and tiles.
//
// What the transitions rely on: a cell's tile stays the same object until
// the grid is set again; every triangle given to the tile set reaches
// exactly the cells it overlaps, cut at the cell borders with V
// interpolated; the tile set's EndDraw draws every cell once, rows from top
// to bottom and columns from left to right within a row.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "effects/tqTriangler2.h"
#include "imaging/geometry/tqFloatTypes.h"

class TEffController;

class TEffTile : public TRefObject {
 public:
  TEffTile(TEffController* owner, const TRect& rect, int32_t column, int32_t row)
      : Owner(owner), Rect(rect), Column(column), Row(row) {}

  TEffController* Owner = nullptr;
  TRect Rect;  // slide pixels
  int32_t Column = 0, Row = 0;

  // The flags' meaning belongs to the concrete tile.
  virtual void BeginDraw(bool first, bool second) = 0;
  // Three points; V is the image's opacity there, 0 to 255.
  virtual void DrawTriangle(const TPointInfo* points) = 0;
  // Colours: blue in the lowest byte, then green, red, alpha.
  virtual void DrawColorTriangle(const TPointInfo* points, const uint32_t* colors) = 0;
  // The image under the source triangle (V a brightness) onto dest.
  virtual void DrawImageTriangle(const TPointInfo* source, const TPointInfo* dest) = 0;
  virtual void DrawColorTriangle3D(const T3DPointInfo* points, const uint32_t* colors) = 0;
  virtual void DrawImageTriangle3D(const TPointInfo* source, const T3DPointInfo* dest) = 0;
  virtual void EndDraw() = 0;
};

class TMultiTile : public TEffTile {
 public:
  explicit TMultiTile(TEffController* controller);

  TEffController* Controller = nullptr;  // nil once the controller went
  TRefPtr<T2DSeparator> Separator;

  void BeginDraw(bool first, bool second) override;
  // Only the first three points count.
  void DrawTriangle(const TPointInfo* points) override;
  // Any convex polygon, cut the same way (the mask filters hand quads).
  void AddPolygon(const TPointInfo* points, int32_t count);
  void DrawColorTriangle(const TPointInfo*, const uint32_t*) override {}
  void DrawImageTriangle(const TPointInfo*, const TPointInfo*) override {}
  void DrawColorTriangle3D(const T3DPointInfo*, const uint32_t*) override {}
  void DrawImageTriangle3D(const TPointInfo*, const T3DPointInfo*) override {}
  // Every cell: BeginDraw (true, false), its pieces as triangle fans,
  // EndDraw, also for cells that got nothing; then the pieces are dropped.
  void EndDraw() override;

 protected:
  void Cleanup() override;
};

class TEffController : public TRefObject {
 public:
  // Column and row borders: ColumnCount + 1 and RowCount + 1 values,
  // ascending, in slide pixels.
  std::vector<float> Xs, Ys;
  int32_t ColumnCount = 0, RowCount = 0;

  // Drops every tile and the tile set.
  void SetGrid(const std::vector<float>& xs, const std::vector<float>& ys);
  void Clear();
  // The grid's outer borders truncated; all 0 without a grid.
  void GetBounds(TRect& bounds) const;
  // The cell's tile, made by CreateTile on first use; nil outside the grid.
  TEffTile* GetTile(int32_t column, int32_t row);
  TMultiTile* GetMultiTile();

  virtual TRefPtr<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) = 0;
  // The area the transition covers, in slide pixels.
  virtual void GetRect(TRect& rect) = 0;

 protected:
  void Cleanup() override;

 private:
  std::vector<std::vector<TRefPtr<TEffTile>>> Tiles;  // [column][row]
  TRefPtr<TMultiTile> TileSet;
};

inline TMultiTile* GetMultiTile(TEffController* controller) { return controller ? controller->GetMultiTile() : nullptr; }

// One transition frame on the controller's tile set: BeginDraw (true,
// false), the generator, EndDraw. A generator that throws still ends the
// frame, so every cell gets its BeginDraw and EndDraw; the failure is
// logged under the name given, not passed on, because a frame of a
// transition is not worth ending the render for. Nothing without a
// controller.
void DrawTileSetFrame(TEffController* controller, const String& what, const std::function<void(TMultiTile* tiles)>& generate);

// trunc of a value from outside input: NaN gives 0, the rest is limited to
// the 32-bit range.
int32_t TruncToInt(double value);
