// Another process's windows on the test's X server, looked at and driven
// the way a user does: found among the root's children, grabbed as
// pictures, clicked and typed into through XTest, closed as a window
// manager closes them.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tests/support/GoldenImage.h"

namespace programonx {

// The mapped children of the root: the windows of the program (override
// ones are its open menus), in stacking order, bottom first.
inline std::vector<Window> TopLevelWindows(Display* D, bool OverrideRedirect) {
  std::vector<Window> found;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(D, DefaultRootWindow(D), &root, &parent, &children, &count)) return found;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(D, children[i], &a) && a.map_state == IsViewable &&
        bool(a.override_redirect) == OverrideRedirect)
      found.push_back(children[i]);
  }
  if (children) XFree(children);
  return found;
}

// The top-level window of another process on a display: the largest mapped
// child of the root (the program's only window there); 0 for none.
inline Window FindProgramWindow(Display* D) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window best = 0;
  int64_t bestArea = 0;
  if (!XQueryTree(D, DefaultRootWindow(D), &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(D, children[i], &a) || a.map_state != IsViewable || a.override_redirect) continue;
    const int64_t area = int64_t(a.width) * a.height;
    if (area > bestArea) {
      bestArea = area;
      best = children[i];
    }
  }
  if (children) XFree(children);
  return best;
}

// The window's pixels as 0x00RRGGBB rows; empty when it cannot be read.
inline testsupport::TPicture GrabWindow(Display* D, Window W) {
  testsupport::TPicture p;
  XWindowAttributes a;
  if (!XGetWindowAttributes(D, W, &a)) return p;
  XImage* image = XGetImage(D, W, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return p;
  p.Width = a.width;
  p.Height = a.height;
  p.Pixels.resize(size_t(p.Width) * p.Height);
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x) p.Pixels[size_t(y) * p.Width + x] = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
  XDestroyImage(image);
  return p;
}

inline bool Blank(const testsupport::TPicture& P) {
  if (P.Pixels.empty()) return true;
  for (uint32_t v : P.Pixels)
    if (v != P.Pixels.front()) return false;
  return true;
}

// What the window manager's close button sends.
inline void CloseWindow(Display* D, Window W) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = W;
  e.xclient.message_type = XInternAtom(D, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(D, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(D, W, False, NoEventMask, &e);
  XFlush(D);
}

inline std::string WindowTitle(Display* D, Window W) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(D, W, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// The level of the window's own colour: the colour most of its pixels have.
// The preview plays the listed clip, bright in either appearance, so an
// average over the whole window would say more about the clip than about
// the appearance.
inline double BackgroundLevel(const testsupport::TPicture& P) {
  if (P.Pixels.empty()) return 0;
  std::unordered_map<uint32_t, size_t> counts;
  uint32_t most = 0;
  size_t mostCount = 0;
  for (uint32_t v : P.Pixels) {
    const size_t n = ++counts[v];
    if (n > mostCount) {
      mostCount = n;
      most = v;
    }
  }
  return (((most >> 16) & 255) + ((most >> 8) & 255) + (most & 255)) / 3.0;
}

inline void ClickAt(Display* D, Window W, int X, int Y) {
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(D, W, DefaultRootWindow(D), X, Y, &rx, &ry, &child);
  XTestFakeMotionEvent(D, -1, rx, ry, 0);
  XTestFakeButtonEvent(D, 1, True, 0);
  XTestFakeButtonEvent(D, 1, False, 0);
  XSync(D, False);
}

inline void PressKey(Display* D, KeySym Sym) {
  const KeyCode code = XKeysymToKeycode(D, Sym);
  XTestFakeKeyEvent(D, code, True, 0);
  XTestFakeKeyEvent(D, code, False, 0);
  XSync(D, False);
}

// Keys that a menu or box needs a moment to take: the program reads them
// from its own queue, so each waits a little for the one before.
inline void PressKeys(Display* D, std::initializer_list<KeySym> Syms) {
  for (KeySym s : Syms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    PressKey(D, s);
  }
}

// Painted: two grabs a moment apart are the same and not blank.
inline bool Settled(Display* D, Window W, testsupport::TPicture& Shot) {
  const testsupport::TPicture before = GrabWindow(D, W);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Shot = GrabWindow(D, W);
  return !Blank(Shot) && Shot.Pixels == before.Pixels;
}

}  // namespace programonx
