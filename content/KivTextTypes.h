// Placement of captions, logos and panels by one of nine alignments with a
// margin: positions and anchors are percent pairs, -100 the left (top) edge,
// 0 the centre, 100 the right (bottom) edge. The position is a point of the
// area; the anchor is the point of the placed rectangle that lands on it.
#pragma once

#include <cstdint>

#include "imaging/geometry/tqFloatTypes.h"

enum TTextCommentAlign : int32_t {
  tca_LeftTop = 0,
  tca_Top = 1,
  tca_RightTop = 2,
  tca_Right = 3,
  tca_RightBottom = 4,
  tca_Bottom = 5,
  tca_LeftBottom = 6,
  tca_Left = 7,
  tca_Center = 8,
};

// The position and anchor of an alignment with a margin (percent); any
// value other than the first eight is the centre.
void TextCommentAnchor(int32_t Align, float Margin, TFloatPoint& Position, TFloatPoint& Anchor);
// A Width x Height rectangle placed in Area by position and anchor (rounded
// to the nearest pixel, ties to even).
void PlaceAnchoredRect(TRect& Result, const TFloatPoint& Position, const TFloatPoint& Anchor, const TRect& Area,
                       int32_t Width, int32_t Height);
