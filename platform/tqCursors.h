// Cursor ids, the program's names for mouse cursors (a form's Cursor and
// every drawn control hold one): 0 the arrow (also any unlisted id below
// 1000), 1 horizontal resize, 2 vertical resize, 3 text beam, 4 hand, 5
// cross, 6 diagonal resize rising, 7 diagonal resize falling, 8 move, 9
// wait, -1 no cursor; 1000 and above cursors the program made. The hooks
// that make cursors start as defaults answering 0; the window unit
// (win32/winCursors) fills them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"

enum : int32_t {
  crNone = -1,
  crArrow = 0,
  crSizeWE = 1,
  crSizeNS = 2,
  crIBeam = 3,
  crHand = 4,
  crCross = 5,
  crSizeNESW = 6,
  crSizeNWSE = 7,
  crSizeAll = 8,
  crWait = 9,
  crFirstProgramCursor = 1000,
};

// Name to id (0 when none).
extern std::function<int32_t(const String& Name)> LoadCursorHook;
// 32-bit ARGB rows and a hot spot to id (0 when none).
extern std::function<int32_t(const std::vector<uint32_t>& Argb, int32_t Width, int32_t Height, int32_t HotX,
                             int32_t HotY)>
    CreateCursorHook;
