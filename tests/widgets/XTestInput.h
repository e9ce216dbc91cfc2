// Pointer and key input through XTest, as a user's would arrive at the X
// server; each call waits until the server has it. Include after the
// program's headers: Xlib's macros would clash with them.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "imaging/tqRects.h"

namespace xtestinput {

inline void Move(Display* D, TPoint P) {
  XTestFakeMotionEvent(D, 0, P.X, P.Y, 0);
  XSync(D, False);
}
inline void Button(Display* D, bool Down) {
  XTestFakeButtonEvent(D, 1, Down ? True : False, 0);
  XSync(D, False);
}
inline void ClickAt(Display* D, TPoint P) {
  Move(D, P);
  Button(D, true);
  Button(D, false);
}
inline void Key(Display* D, KeySym Sym, bool Control = false) {
  const KeyCode ctrl = XKeysymToKeycode(D, XK_Control_L), code = XKeysymToKeycode(D, Sym);
  if (Control) XTestFakeKeyEvent(D, ctrl, True, 0);
  XTestFakeKeyEvent(D, code, True, 0);
  XTestFakeKeyEvent(D, code, False, 0);
  if (Control) XTestFakeKeyEvent(D, ctrl, False, 0);
  XSync(D, False);
}

}  // namespace xtestinput
