// Drawn forms on the host windows (Xlib or headless, host/window): the
// surface that answers the window's paint messages and forces immediate
// updates, the software drawer whose back buffer is a 24-bit DIB copied to
// the window, and the handler of CreateDrawSurfaceHook that gives every form
// with a host controller such a surface.
//
// The paint cycle: a paint message from the server repaints the damaged
// area into the back buffer; the refresh at the end of that paint
// invalidates the same area (widened by RefreshMargin) and updates the
// window at once, and that nested paint message, with RefreshDepth set,
// only copies the back buffer to the window.
#pragma once

#include <cstdint>

#include "imaging/FastDIB.h"
#include "platform/win32/winForms.h"
#include "surfaces/tqDrawForm.h"

class THostRefreshParams : public TRefreshParams {
 public:
  HostDC DC = 0;  // of the paint message in progress, or none
};

class THostDevDrawer : public TSysDevDrawer {
 public:
  TDibBitmap* Dib = nullptr;  // the back buffer, typed; not owned a second time

  // Copies P's rectangle of the back buffer to the window. False for a
  // foreign target, a back buffer that is not a DIB or no device context.
  bool Present(TRefreshParams* P) override;
  // A 24-bit DIB.
  TSysBitmap* CreateBackBuffer(int32_t Width, int32_t Height) override;

 protected:
  void Cleanup() override;
};

class THostDrawSurface : public TDevDrawSurface {
 public:
  explicit THostDrawSurface(TDevDrawer* Drawer);

  THostRefreshParams* RefreshParams = nullptr;  // owned, reused by every paint message
  int32_t PaintDepth = 0;    // non-zero while painting from a paint message
  int32_t RefreshDepth = 0;  // non-zero while Refresh updates the window

  void Refresh(const TRect& R) override;
  // The controller's paint handler.
  void WMPaint(HWND Window, TFormMessage& Message, bool& Handled);

 protected:
  void Cleanup() override;
};

// The handler; keeps the one it replaced for forms without a surface.
bool HostCreateDrawSurface(TDrawForm* Form, bool Accelerated);
// Puts HostCreateDrawSurface into CreateDrawSurfaceHook (once), after
// making the window forms the default; Uninstall puts the previous handler
// back. Called by the program's start-up.
void InstallHostDrawSurfaceHook();
void UninstallHostDrawSurfaceHook();
