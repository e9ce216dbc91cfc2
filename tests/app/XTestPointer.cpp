/*
 * Sends synthetic pointer motion and button events to an X server over a connection of its own,
 * kept from a successful Open until destruction; until then moves and buttons do nothing.
 */
#include "tests/app/XTestPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace apptest {

namespace {
Display* Dpy(void* P) { return static_cast<Display*>(P); }
}  // namespace

TXTestPointer::~TXTestPointer() {
  if (Dpy_) XCloseDisplay(Dpy(Dpy_));
}

bool TXTestPointer::Open(const std::string& Name) {
  Display* d = XOpenDisplay(Name.c_str());
  if (!d) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    XCloseDisplay(d);
    return false;
  }
  Dpy_ = d;
  return true;
}

void TXTestPointer::MoveTo(TPoint Screen) {
  if (!Dpy_) return;
  XTestFakeMotionEvent(Dpy(Dpy_), 0, Screen.X, Screen.Y, 0);
  // XSync waits until the server has processed the request, not merely until it is sent.
  XSync(Dpy(Dpy_), False);
}

void TXTestPointer::Button(bool Down, unsigned int Which) {
  if (!Dpy_) return;
  XTestFakeButtonEvent(Dpy(Dpy_), Which, Down ? True : False, 0);
  XSync(Dpy(Dpy_), False);
}

}  // namespace apptest
