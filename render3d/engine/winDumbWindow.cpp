/*
 * Stands in for a native window: the first placement assigns a handle, messages are answered with
 * 0, and Cleanup sends itself WM_DESTROY before the base Cleanup runs.
 */
#include "render3d/engine/winDumbWindow.h"

#include <atomic>

namespace {
// Handles of inert windows: unique within the process, never 0.
std::atomic<uint64_t> NextHandle{0x10000};
}  // namespace

void TDumbWindow::CreateHandle() {
  if (WindowHandle != 0) return;
  // The first window gets 0x10000, the next 0x10004.
  WindowHandle = NextHandle.fetch_add(4);
  BoundHandle = WindowHandle;
}

void TDumbWindow::SetBounds(const TRect& rect) {
  CreateHandle();
  Bounds = rect;
}

void TDumbWindow::SetBounds(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  SetBounds(TRect{left, top, right, bottom});
}

void TDumbWindow::WndProc(TWindowMessage& message) { message.Result = 0; }

intptr_t TDumbWindow::MainWndProc(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  TWindowMessage m{msg, wParam, lParam, 0};
  WndProc(m);
  // Cleared after WndProc, so a handler of WM_DESTROY can still read the handle.
  if (msg == WM_DESTROY) WindowHandle = 0;
  return m.Result;
}

void TDumbWindow::Cleanup() {
  if (WindowHandle != 0) MainWndProc(WM_DESTROY, 0, 0);
  BoundHandle = 0;
  IDumbWindow::Cleanup();
}

IDumbWindow* NewDumbWindow() { return new TDumbWindow; }
