// Whole-bitmap transforms of 24- and 32-bit TSysBitmaps: half and quarter
// turns, halving with a 1-2-1 blur, nearest-neighbour resizing, an opacity
// test and alpha taken from the colour. Long transforms report progress on
// the named bitmap's callback and stop when it answers false.
#pragma once

#include "imaging/SysBitmap.h"

// Half turn in place.
void Rotate180x24(TSysBitmap* B);
void Rotate180x32(TSysBitmap* B);
// Dst must be Src.Height wide and Src.Width high (otherwise nothing happens).
// Clockwise: Dst(X, Y) = Src(Y, Src.Height - 1 - X).
void RotateCW24(TSysBitmap* Src, TSysBitmap* Dst);
void RotateCW32(TSysBitmap* Src, TSysBitmap* Dst);
// Counter-clockwise: Dst(X, Y) = Src(Src.Width - 1 - Y, X).
void RotateCCW24(TSysBitmap* Src, TSysBitmap* Dst);
void RotateCCW32(TSysBitmap* Src, TSysBitmap* Dst);
// Dst(x, y) is the 1-2-1 blur of Src(2x, 2y); destination pixels beyond half
// the source come from samples clamped to the source's edge.
void HalveBitmap24(TSysBitmap* Src, TSysBitmap* Dst);
void HalveBitmap32(TSysBitmap* Src, TSysBitmap* Dst);
// Nearest-neighbour resize of whole 32-bit pixels.
void ResizeNearest32(TSysBitmap* Src, TSysBitmap* Dst);
// False for nil; true when the format has no alpha; else true only when every
// pixel's alpha is 255.
bool IsOpaqueBitmap(TBitmap* B);
// Alpha := max(B, G, R); greys become white of that brightness, saturated
// colours keep their colour at full opacity.
void AlphaFromColor32(TSysBitmap* B);
