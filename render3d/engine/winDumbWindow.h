// The hidden window that carries the swap chain of every off-screen device
// (and that the sound output binds its device to). Windows here are inert:
// the window is an object with a process-unique, non-zero handle, made on
// first placement, which receives no input and is never shown.
#pragma once

#include <cstdint>

#include "imaging/tqRects.h"
#include "media/tqWaveOut.h"

constexpr uint32_t WM_DESTROY = 2;

struct TWindowMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

class TDumbWindow : public IDumbWindow {
 public:
  // Native handle, 0 when none.
  uint64_t WindowHandle = 0;
  // The handle recorded when the window was bound to this object.
  uint64_t BoundHandle = 0;
  TRect Bounds;

  // Creates the window when it has none, then places it.
  void SetBounds(const TRect& rect);
  void SetBounds(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
  void* Handle() override { return reinterpret_cast<void*>(static_cast<uintptr_t>(WindowHandle)); }
  // Every message of the window: builds the record, calls WndProc and forgets
  // the handle on WM_DESTROY.
  intptr_t MainWndProc(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  // The default answers as the platform's default procedure does for an
  // inert window: 0.
  virtual void WndProc(TWindowMessage& message);

 protected:
  void CreateHandle();
  void Cleanup() override;
};

// The factory the sound output uses.
IDumbWindow* NewDumbWindow();
