// The small pictures of the task list's item buttons, drawn in code: a
// pencil (edit the task) and an eraser (remove it), each in the four sizes
// the style scales ask for. Straight alpha, "A8R8G8B8".
#pragma once

#include <cstdint>

#include "imaging/tqBitmap.h"
#include "imaging/tqImage.h"

enum class TTaskIcon : int32_t { Pencil, Eraser };

// The side in pixels for a style scale: 32 from 2.0, 24 from 1.5, 20 from
// 1.25, else 16.
int32_t TaskIconSide(double scale);
// A new bitmap of the picture at that side (the caller owns it).
TDirectBitmap* DrawTaskIconBitmap(TTaskIcon icon, int32_t side);
// Red, green and blue become 255 - value; alpha stays (the dark theme).
void InvertIconColors(TDirectBitmap* bitmap);
// The picture for the scale as an image (the caller owns it), inverted for
// a dark theme.
TImage* CreateTaskIcon(TTaskIcon icon, double scale, bool dark);
