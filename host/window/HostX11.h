// What the selection and drag-and-drop code of this folder needs of the X
// backend of HostWindow: the display, the X window of a record, and hooks
// into the event dispatch. Only the sources of host/window include it.
#pragma once

#include <X11/Xlib.h>

#include "host/window/HostWindow.h"

namespace hostx {

// The open display; nil without the X backend.
Display* Dpy();
// The X window of a record (0 while it has no native part).
Window XWindowOf(HWND Window);

// Sees every event before the windows do; true when it took the event.
using EventFilter = bool (*)(XEvent& Event);
void AddEventFilter(EventFilter Filter);
// Runs after a record got its X window (again, after a remake).
using WindowMadeHook = void (*)(HWND Window, ::Window XWindow);
void AddWindowMadeHook(WindowMadeHook Hook);
// Runs before the display closes, while it is still open.
using DisplayClosingHook = void (*)();
void AddDisplayClosingHook(DisplayClosingHook Hook);

}  // namespace hostx
