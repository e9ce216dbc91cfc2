/*
 * Collects mask polygons and draws them through a grid of tiles that are created when first asked
 * for. SetGrid stores the cell edges, AddPolygon fills the list, and Draw goes through the cells
 * row by row, getting each tile from the controller. The polygons stay listed after Draw until
 * Clear.
 */
#include "render3d/transitions/tqTriController.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void TMultiTile::AddPolygon(const T3DPoint* points, int32_t count) {
  if (!points || count < 3) return;
  Polygons.emplace_back(points, points + count);
}

void TMultiTile::Draw() {
  if (!Owner || Polygons.empty()) return;
  for (int32_t r = 0; r < Owner->RowCount(); ++r)
    for (int32_t c = 0; c < Owner->ColumnCount(); ++c) {
      TEffTile* tile = Owner->GetTile(c, r);
      if (!tile) continue;
      tile->Begin(Owner->HasSourcePicture(), false);
      for (const auto& p : Polygons)
        for (size_t i = 1; i + 1 < p.size(); ++i) {
          // The fan starts at the first point: five points give (0,1,2), (0,2,3) and (0,3,4),
          // which suits convex outlines.
          const T3DPoint v[3] = {p[0], p[i], p[i + 1]};
          tile->AddAlphaTriangle(v);
        }
      tile->End();
    }
}

void TEffController::SetGrid(const float* columns, int32_t columnCount, const float* rows, int32_t rowCount) {
  // Cleared before the check, so rejected input leaves an empty grid.
  Tiles.clear();
  ColumnEdges.clear();
  RowEdges.clear();
  if (!columns || !rows || columnCount < 1 || rowCount < 1) return;
  ColumnEdges.assign(columns, columns + columnCount + 1);
  RowEdges.assign(rows, rows + rowCount + 1);
}

TRect TEffController::CellRect(int32_t column, int32_t row) const {
  const auto c = static_cast<size_t>(column), r = static_cast<size_t>(row);
  return TRect{TruncToInt(ColumnEdges[c]), TruncToInt(RowEdges[r]), TruncToInt(ColumnEdges[c + 1]),
               TruncToInt(RowEdges[r + 1])};
}

TEffTile* TEffController::GetTile(int32_t column, int32_t row) {
  if (column < 0 || row < 0 || column >= ColumnCount() || row >= RowCount()) return nullptr;
  auto& slot = Tiles[{column, row}];
  if (!slot) slot = CreateTile(CellRect(column, row), column, row);
  return slot.get();
}

TMultiTile* TEffController::GetMultiTile() {
  if (!Multi) Multi = MakeRef<TMultiTile>(this);
  return Multi.get();
}

void TEffController::Cleanup() {
  Tiles.clear();
  // Others may still hold the tile set; without an owner its Draw returns at once.
  if (Multi) Multi->Owner = nullptr;
  Multi.reset();
  TRefObject::Cleanup();
}

int32_t TruncToInt(double value) {
  // NaN is unequal to itself; clamp would pass it on to an undefined cast.
  if (!(value == value)) return 0;
  return static_cast<int32_t>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
}

float TRandomState::Next() {
  State = State * 1664525u + 1013904223u;
  // The fixed exponent bits give a single in [1, 2); seed 0 yields mantissa 0x6EF35F, so about
  // 0.8668.
  const uint32_t bits = (State & 0x7FFFFFu) | 0x3F800000u;
  float f;
  std::memcpy(&f, &bits, 4);
  return f - 1.0f;
}
