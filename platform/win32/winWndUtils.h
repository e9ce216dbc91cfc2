// The hook store: windows that share one window procedure, each with its own
// method; and the clipboard-listener calls of the window system.
#pragma once

#include "platform/win32/winWndAPI.h"

class THookStore : public TRefObject {
 public:
  HWND Window = 0;
  TWndMethod Method;
  THookStore* Next = nullptr;
};

// A new entry for the window at the head of the store; the result is the
// shared procedure (HookStoreWndProc) to give the window.
intptr_t AddHookStore(HWND window, TWndMethod method);
// Takes the window's entry out; true when there was one.
bool RemoveHookStore(HWND window);
// The method's result for the window's entry; 0 for a window without one.
intptr_t HookStoreWndProc(HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam);

// Registers the window for clipboard-change messages (or ends that); false
// when the window system cannot.
bool AddClipboardFormatListener(HWND window);
bool RemoveClipboardFormatListener(HWND window);
