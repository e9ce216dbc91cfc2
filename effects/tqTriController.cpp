/*
 * Draws polygons across a grid of tiles. TEffController holds the grid borders and makes each
 * cell's tile on first use; its TMultiTile gathers polygons in a separator, and EndDraw hands each
 * cell's pieces to that cell's tile as triangles. DrawTileSetFrame runs one frame in the order
 * BeginDraw, generate, EndDraw. A new grid discards the tiles and the multi-tile, so pointers to
 * them must not be kept across SetGrid or Clear.
 */
#include "effects/tqTriController.h"

#include <algorithm>
#include <cmath>

#include "core/log/tqLog.h"

namespace {

// Takes the first and last border as the extremes, so the borders have to be in ascending order.
TRect BoundsOf(const std::vector<float>& xs, const std::vector<float>& ys) {
  if (xs.size() < 2 || ys.size() < 2) return TRect{0, 0, 0, 0};
  return TRect{TruncToInt(xs.front()), TruncToInt(ys.front()), TruncToInt(xs.back()), TruncToInt(ys.back())};
}

}  // namespace

TMultiTile::TMultiTile(TEffController* controller)
    : TEffTile(controller, BoundsOf(controller->Xs, controller->Ys), 0, 0), Controller(controller) {
  // The separator is built for the borders of this moment, which is why SetGrid drops the
  // multi-tile.
  Separator = MakeRef<T2DSeparator>(controller->Xs, controller->Ys);
}

void TMultiTile::Cleanup() {
  Separator.reset();
  TEffTile::Cleanup();
}

void TMultiTile::BeginDraw(bool, bool) { Separator->Clear(); }

void TMultiTile::DrawTriangle(const TPointInfo* points) {
  // The last argument is the index of the last point, not a count.
  if (points) Separator->AddPolygon(points, 0, 2);
}

void TMultiTile::AddPolygon(const TPointInfo* points, int32_t count) {
  if (points && count >= 3) Separator->AddPolygon(points, 0, count - 1);
}

void TMultiTile::EndDraw() {
  // Clear cuts this link, so a multi-tile still held elsewhere only drops its polygons.
  if (!Controller) {
    Separator->Clear();
    return;
  }
  for (int32_t r = 0; r < Controller->RowCount; ++r)
    for (int32_t c = 0; c < Controller->ColumnCount; ++c) {
      const TCell& cell = Separator->GetCell(c, r);
      TEffTile* tile = Controller->GetTile(c, r);
      if (!tile) continue;
      // Tiles without any pieces also get BeginDraw and EndDraw.
      tile->BeginDraw(true, false);
      for (int32_t k = 0; k < cell.PolygonCount(); ++k) {
        const int32_t from = cell.PolygonStart(k), to = cell.PolygonEnd(k);
        if (to - from < 3) continue;
        // Fans the piece out from its first point: points 0 to 4 give 0-1-2, 0-2-3 and 0-3-4. This
        // covers the piece correctly only if it is convex.
        TPointInfo t[3] = {cell.Points[static_cast<size_t>(from)], {}, cell.Points[static_cast<size_t>(from + 1)]};
        for (int32_t j = from + 2; j < to; ++j) {
          t[1] = t[2];
          t[2] = cell.Points[static_cast<size_t>(j)];
          tile->DrawTriangle(t);
        }
      }
      tile->EndDraw();
    }
  Separator->Clear();
}

void TEffController::SetGrid(const std::vector<float>& xs, const std::vector<float>& ys) {
  // Must come first, while RowCount and Tiles still describe the old grid.
  Clear();
  // A grid needs two borders each way; less makes no cells.
  if (xs.size() < 2 || ys.size() < 2) {
    Xs.clear(), Ys.clear();
    // Tiles keeps its old shape here, but with both counts 0 GetTile refuses every index.
    ColumnCount = RowCount = 0;
    return;
  }
  Xs = xs;
  Ys = ys;
  ColumnCount = static_cast<int32_t>(xs.size()) - 1;
  RowCount = static_cast<int32_t>(ys.size()) - 1;
  Tiles.assign(static_cast<size_t>(ColumnCount), std::vector<TRefPtr<TEffTile>>(static_cast<size_t>(RowCount)));
}

void TEffController::Clear() {
  for (size_t r = 0; r < static_cast<size_t>(RowCount); ++r)
    for (auto& column : Tiles)
      if (r < column.size()) column[r].reset();
  // Others may still hold a reference to the multi-tile, so its pointers back to this controller
  // are cleared before it is released.
  if (TileSet) TileSet->Controller = nullptr, TileSet->Owner = nullptr;
  TileSet.reset();
}

void TEffController::GetBounds(TRect& bounds) const { bounds = BoundsOf(Xs, Ys); }

TEffTile* TEffController::GetTile(int32_t column, int32_t row) {
  if (column < 0 || row < 0 || column >= ColumnCount || row >= RowCount) return nullptr;
  auto& slot = Tiles[static_cast<size_t>(column)][static_cast<size_t>(row)];
  if (!slot) {
    const auto c = static_cast<size_t>(column), r = static_cast<size_t>(row);
    const TRect rect{TruncToInt(Xs[c]), TruncToInt(Ys[r]), TruncToInt(Xs[c + 1]), TruncToInt(Ys[r + 1])};
    slot = CreateTile(rect, column, row);
  }
  return slot.get();
}

TMultiTile* TEffController::GetMultiTile() {
  if (!TileSet) TileSet = MakeRef<TMultiTile>(this);
  return TileSet.get();
}

void TEffController::Cleanup() {
  Clear();
  TRefObject::Cleanup();
}

// NaN gives 0, -2.7 gives -2 and 1e12 gives 2147483647; without the clamp, converting an
// out-of-range value would be undefined.
int32_t TruncToInt(double value) {
  if (!(value == value)) return 0;
  return static_cast<int32_t>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
}

void DrawTileSetFrame(TEffController* controller, const String& what,
                      const std::function<void(TMultiTile* tiles)>& generate) {
  TMultiTile* tiles = GetMultiTile(controller);
  if (!tiles) return;
  tiles->BeginDraw(true, false);
  try {
    if (generate) generate(tiles);
  } catch (...) {
    LogSwallowedException(what, u"the frame is drawn with what was generated");
  }
  tiles->EndDraw();
}
