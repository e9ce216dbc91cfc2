// What a drop target needs of the form it serves: the form's native window
// (0 while it has none). The drawn form services implement it, so the drop
// target's library, which sits above the toolkit, reaches the window without
// the toolkit knowing of drops.
#pragma once

#include "host/window/HostWindow.h"

class TDropTargetSite {
 public:
  virtual ~TDropTargetSite() = default;
  virtual HWND DropWindow() = 0;
};
