// Real input for the widgets tests that drive drawn windows on their own X
// server through XTest: pointer moves, buttons, the wheel and keys, each
// flushed to the server, and a pump that runs the program's messages until a
// condition holds. Include it after the project's headers: Xlib's macros
// would clash with them.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "imaging/tqRects.h"
#include "platform/win32/winApplication.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace xtestinput {

// Generous: the machine may be loaded and the tests run under the sanitizers.
inline constexpr std::chrono::seconds kDeadline{30};

// Runs the program's messages until the condition holds or the deadline.
inline bool PumpUntil(const std::function<bool()>& Condition, std::chrono::seconds Deadline = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + Deadline;
  while (std::chrono::steady_clock::now() < end) {
    Application()->HandleMessages();
    if (Condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Application()->HandleMessages();
  return Condition();
}

inline void Move(Display* D, TPoint P) {
  XTestFakeMotionEvent(D, 0, P.X, P.Y, 0);
  XSync(D, False);
}

// Button 1 left, 4 and 5 the wheel up and down.
inline void Button(Display* D, bool Down, unsigned int Which = 1) {
  XTestFakeButtonEvent(D, Which, Down ? True : False, 0);
  XSync(D, False);
}

// A key pressed and released, with Control held around it when asked.
inline void Key(Display* D, KeySym Sym, bool Control = false) {
  const KeyCode ctrl = XKeysymToKeycode(D, XK_Control_L), code = XKeysymToKeycode(D, Sym);
  if (Control) XTestFakeKeyEvent(D, ctrl, True, 0);
  XTestFakeKeyEvent(D, code, True, 0);
  XTestFakeKeyEvent(D, code, False, 0);
  if (Control) XTestFakeKeyEvent(D, ctrl, False, 0);
  XSync(D, False);
}

// One notch of the wheel, with Control held around it when asked.
inline void Wheel(Display* D, bool Up, bool Control = false) {
  const KeyCode ctrl = XKeysymToKeycode(D, XK_Control_L);
  if (Control) XTestFakeKeyEvent(D, ctrl, True, 0);
  Button(D, true, Up ? 4 : 5);
  Button(D, false, Up ? 4 : 5);
  if (Control) XTestFakeKeyEvent(D, ctrl, False, 0);
  XSync(D, False);
}

inline void ClickAt(Display* D, TPoint P) {
  Move(D, P);
  Button(D, true);
  Button(D, false);
}

}  // namespace xtestinput

// The shorter name some tests use.
namespace xinput = xtestinput;
