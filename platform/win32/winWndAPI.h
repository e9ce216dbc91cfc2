// The window calls of the platform layer, behind one replaceable object
// (WndAPI), over the window-system stand-in; the window subclassing chain
// (HookWindow); the main thread's id.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "host/window/HostWindow.h"

using TWndProc = HostWndProcPtr;
using TMsg = HostMsg;

// The message record handed to subclassing and hook-store methods.
struct TWndMessage {
  HWND Window = 0;
  uint32_t Message = 0;
  uint64_t WParam = 0;
  int64_t LParam = 0;
};
using TWndMethod = std::function<intptr_t(TWndMessage& msg)>;

struct TWndClassRecord {
  uint32_t Style = 0;
  TWndProc Proc = nullptr;
  int32_t ClsExtra = 0;
  int32_t WndExtra = 0;
  uintptr_t Instance = 0;
  int32_t Cursor = 0;  // the program's cursor id (0 the arrow)
  String ClassName;
};

struct TWndCreateParams {
  String ClassName;
  String Caption;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  HWND Parent = 0;
  uintptr_t Instance = 0;  // the window is always the program's own
};

// Show commands of ShowWindow: the index of the table, not the system's
// number.
enum : uint32_t {
  swHide = 0, swMaximize, swMinimize, swRestore, swShow, swShowDefault, swShowMaximized, swShowMinimized,
  swShowMinNoActive, swShowNA, swShowNoActivate, swShowNormal
};
// The system's show command of a table index (swShowNormal for any other).
uint32_t SystemShowCommand(uint32_t command);

class TWndAPI {
 public:
  virtual ~TWndAPI() = default;
  virtual char16_t* AllocText(int32_t count);
  virtual void FreeText(char16_t* buffer);
  // A new zero-terminated copy; nil for an empty text.
  virtual char16_t* StringToText(const String& text);
  // count >= 0: that many characters; count < 0: up to the terminating zero.
  virtual void TextToString(String& text, const char16_t* buffer, int32_t count);
  virtual uint32_t RegisterClass(const TWndClassRecord& record);
  virtual bool UnregisterClass(const String& name, uintptr_t instance);
  virtual HWND CreateWindow(const TWndCreateParams& params, void* param);
  virtual bool DestroyWindow(HWND window);
  // direct: show now; otherwise the command only becomes the one the window
  // is shown with later (its placement).
  virtual bool ShowWindow(HWND window, uint32_t command, bool direct);
  virtual intptr_t CallWindowProc(intptr_t proc, HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam);
  virtual intptr_t DefWindowProc(HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam);
  // False only for the quit message (an error counts as true, as the system
  // answers).
  virtual bool GetMessage(TMsg& msg, HWND window, uint32_t min, uint32_t max);
  // remove: PM_REMOVE (1) takes the message out of the queue.
  virtual bool PeekMessage(TMsg& msg, HWND window, uint32_t min, uint32_t max, uint32_t remove);
  // Sleeps at most timeoutMs until a message of the thread waits (taking
  // none); true when one does.
  virtual bool WaitMessage(uint32_t timeoutMs);
  virtual bool PostMessage(HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam);
  virtual intptr_t SendMessage(HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam);
  virtual bool SendNotifyMessage(HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam);
  virtual bool TranslateMessage(const TMsg& msg);
  virtual intptr_t DispatchMessage(const TMsg& msg);
  virtual void GetWindowText(String& text, HWND window);
  virtual bool SetWindowText(HWND window, const String& text);
  virtual intptr_t GetWindowLongPtr(HWND window, int32_t index);
  virtual intptr_t SetWindowLongPtr(HWND window, int32_t index, intptr_t value);
  // The restored rectangle of a minimized window, else the window's
  // rectangle; a child window's in its parent's client coordinates.
  virtual bool GetWindowBounds(HostRect& rect, HWND window);
  virtual int32_t MessageBox(HWND window, const String& text, const String& caption, uint32_t flags);
  virtual uint32_t RegisterWindowMessage(const String& name);
};

// The window calls in use; SetWndAPI puts another implementation in their
// place (nil: the standard one again). The caller keeps the object alive.
TWndAPI* WndAPI();
void SetWndAPI(TWndAPI* api);

// The thread that runs the user-interface (the process's main thread).
uint32_t MainThreadId();

inline constexpr uint32_t PM_NOREMOVE = 0;
inline constexpr uint32_t PM_REMOVE = 1;

// A window procedure that only forwards to WndAPI's DefWindowProc.
intptr_t DefWndProc(HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam);

// One subclassing of a window: its method sees every message first and calls
// the replaced procedure (PrevProc) itself when it wants to.
class TWndHook : public TRefObject {
 public:
  TWndHook* Next = nullptr;
  HWND Window = 0;
  TWndMethod Method;  // empty once unhooked
  intptr_t PrevProc = 0;
};

// Subclasses the window with the method. A window hooked already keeps its
// one entry, which takes the new method.
void HookWindow(HWND window, TWndMethod method);
// Ends the subclassing: the window's own procedure comes back at once, or,
// when another procedure was put on top since, the entry stays and forwards
// to the replaced procedure until the window is destroyed.
void UnhookWindow(HWND window);
intptr_t HookWindowProc(HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam);
// The window's entry of the subclassing chain; nil when none (tests).
TWndHook* FindWndHook(HWND window);
