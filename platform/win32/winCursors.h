// Cursor ids as window-system cursors: the system cursors by their Xcursor
// theme names (with a core font cursor where the theme has none), a blank
// cursor for -1, and a table of the cursors the program made or loaded. A
// cursor belongs to a window on this system, so setting one names the
// window.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "host/window/HostWindow.h"

// The entry of an icon or cursor file nearest Size, as 32-bit ARGB rows with
// the cursor's hot spot (0, 0 for an icon). False with the reason for a
// stream that holds none that reads.
struct TIconFileImage {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t HotX = 0;
  int32_t HotY = 0;
  std::vector<uint32_t> Argb;
};
bool ReadIconFileImage(TStream* Stream, int32_t Size, TIconFileImage& Image, String& Why);

// "@name" loads the theme cursor of that name; a name seen before answers
// its id. Any other name is a cursor (or icon) file, read into a program
// cursor with the file's hot spot; 0, with a line in the debug log, for a
// file that cannot be read.
int32_t LoadCursorByName(const String& Name);
// An owned cursor from 32-bit ARGB rows and a hot spot; 0 when none can be
// made.
int32_t CreateCursorFromBitmap(const std::vector<uint32_t>& Argb, int32_t Width, int32_t Height, int32_t HotX,
                               int32_t HotY);
// The window system's cursor of an id: a program cursor from the table, a
// system cursor, the blank one for -1; 0 for a program id never made.
HostCursor CursorHandleOfId(int32_t Id);
// The Xcursor name of a system cursor id (ids not listed: the arrow's).
const char* SystemCursorName(int32_t Id);
// Sets the window's cursor: true when it already had it or got it; false
// for an id without a cursor.
bool SetCursorById(HWND Window, int32_t Id);
// The window under the pointer, when it is one of this thread, sets its
// cursor again (it is asked through HWM_SETCURSOR).
void RefreshCursor();
// Destroys the owned cursors and forgets the names.
void ClearCursors();
// Fills the cursor hooks.
void InitWinCursorsUnit();
