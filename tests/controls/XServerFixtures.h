// Reading windows back from a private X server in the controls tests.
// Include it last: Xlib's macros (None, Bool, Status) would clash with the
// toolkit's headers.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace xfix {

// The top-level window whose WM_NAME is the name, depth first; 0 for none.
inline Window FindByName(Display* D, Window W, const std::string& Name) {
  char* n = nullptr;
  if (XFetchName(D, W, &n) && n) {
    const bool match = Name == n;
    XFree(n);
    if (match) return W;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(D, W, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i) found = FindByName(D, children[i], Name);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace xfix
