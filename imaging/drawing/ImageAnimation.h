// How an image object of a slide plays an animation from an image atlas: a
// grid of frames (columns by rows) shown one after another with per-frame
// intervals. The slide object model reads the values from an object's
// properties, compares records to detect changes and picks each frame's cell.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/geometry/tqFloatTypes.h"

struct TImageAnimationParams {
  bool Enabled = false;            // "AnimEnable"
  int32_t Columns = 1;             // "AnimColumns": frames per atlas row
  int32_t Rows = 1;                // "AnimRows"
  int32_t Count = 1;               // "AnimCount": number of frames
  std::vector<int32_t> Intervals;  // "AnimInterval": ms per frame
  int32_t RepCount = 0;            // "AnimRepCount"
  double Offset = 0;               // "AnimOffset"
};

// Enabled false, 1 column, 1 row, 1 frame, no intervals, no repetition.
const TImageAnimationParams& DefaultAnimationParams();

// Params.Intervals for Params.Count frames from comma-separated decimal
// fields: a missing or malformed field gives 0, frames past the last field
// repeat it, an empty text gives 100 for every frame.
void ParseAnimationIntervals(const String& Text, TImageAnimationParams& Params);
// All fields equal, Offset bit for bit.
bool SameAnimationParams(const TImageAnimationParams& A, const TImageAnimationParams& B);
bool SameIntervalArrays(const std::vector<int32_t>& A, const std::vector<int32_t>& B);
// The cell (Column, Row) of an atlas of Columns x Rows cells.
void AtlasCellRect(TFloatRect& R, int32_t AtlasWidth, int32_t AtlasHeight, int32_t Columns, int32_t Rows,
                   int32_t Column, int32_t Row);
