/*
 * Passes window calls on to the host window system through one replaceable object and keeps a
 * linked chain of subclassed windows. HookWindow swaps HookWindowProc in for a window's procedure
 * and stores the old one in PrevProc. Each message then looks up its entry by window and goes to
 * the entry's method or, once that is empty, to PrevProc. An entry leaves the chain only through
 * TryRemove, which tries to put the old procedure back first. The chain has no lock and belongs to
 * the user-interface thread, while the pointer to the replacing object is atomic.
 */
#include "platform/win32/winWndAPI.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

std::atomic<TWndAPI*> Replacement{nullptr};

// The head of the subclassing chain (user-interface thread data).
TWndHook*& WndHooks() {
  // Returned by reference, so that callers can relink the head itself.
  static TWndHook* head = nullptr;
  return head;
}

constexpr uint32_t kWmDestroy = HWM_DESTROY;
constexpr intptr_t kWsChild = HWS_CHILD;

intptr_t HookProcValue() { return HostProcValue(&HookWindowProc); }

void Unlink(TWndHook* hook) {
  // Walks the links rather than the entries, so the head needs no case of its own. An entry no
  // longer in the chain matches nothing and is not released a second time.
  for (TWndHook** link = &WndHooks(); *link; link = &(*link)->Next)
    if (*link == hook) {
      *link = hook->Next;
      hook->Next = nullptr;
      // Gives up the chain's reference only; HookWindowProc may still hold the entry, which is why
      // Next was cleared.
      TRefObject::Release(hook);
      return;
    }
}

// Takes the entry out when that leaves the window working: the window is
// gone, or its procedure is still ours and gets the replaced one back.
void TryRemove(TWndHook* hook, bool windowGoing) {
  // Both callers see to it that Method is empty first; an entry with a method is in use and stays.
  if (hook->Method) return;
  const HWND w = hook->Window;
  if (HostIsWindow(w) && WndAPI()->GetWindowLongPtr(w, HGWLP_WNDPROC) == HookProcValue()) {
    // The old procedure must be back before the entry goes, because HookWindowProc answers 0 to a
    // window without an entry.
    WndAPI()->SetWindowLongPtr(w, HGWLP_WNDPROC, hook->PrevProc);
  } else if (HostIsWindow(w) && !windowGoing) {
    return;  // another procedure lies on top: keep forwarding
  }
  // Reached when the procedure is restored, the window is gone, or it is being destroyed; in that
  // last case a procedure on top no longer keeps the entry.
  Unlink(hook);
}

}  // namespace

uint32_t SystemShowCommand(uint32_t command) {
  // The order must match the enum of show commands: swMaximize is index 1 and gives 3,
  // swShowNoActivate is index 10 and gives 4, and index 12 lies outside and gives 1.
  static const uint32_t table[] = {0, 3, 6, 9, 5, 10, 3, 2, 7, 8, 4, 1};
  return command < sizeof table / sizeof table[0] ? table[command] : 1;
}

// The count includes room for the terminating zero. All units start as zero, and a count of 0 or
// less still gives one unit, so the result is a valid empty text.
char16_t* TWndAPI::AllocText(int32_t count) { return new char16_t[count > 0 ? size_t(count) : 1](); }

// Matches the array new of AllocText; the null that StringToText gives for an empty text is
// accepted too.
void TWndAPI::FreeText(char16_t* buffer) { delete[] buffer; }

char16_t* TWndAPI::StringToText(const String& text) {
  if (text.empty()) return nullptr;
  // One unit more than the text, for the zero: 3 characters take 4 units.
  char16_t* buffer = AllocText(static_cast<int32_t>(text.size() + 1));
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = 0;
  return buffer;
}

void TWndAPI::TextToString(String& text, const char16_t* buffer, int32_t count) {
  // A null buffer reads as empty whatever the count, so the null from StringToText converts back
  // to an empty text.
  if (!buffer) {
    text.clear();
  } else if (count >= 0) {
    text.assign(buffer, size_t(count));
  } else {
    text.assign(buffer);
  }
}

// The extra byte counts and the instance of the record are not passed on.
uint32_t TWndAPI::RegisterClass(const TWndClassRecord& record) {
  HostWndClass c;
  c.Name = record.ClassName;
  c.Style = record.Style;
  c.Proc = record.Proc;
  c.Cursor = record.Cursor;
  return HostRegisterClass(c);
}

bool TWndAPI::UnregisterClass(const String& name, uintptr_t) { return HostUnregisterClass(name); }

// The untyped second argument and params.Instance are not passed on to the host.
HWND TWndAPI::CreateWindow(const TWndCreateParams& params, void*) {
  HostCreateParams p;
  p.ClassName = params.ClassName;
  p.Caption = params.Caption;
  p.Style = params.Style;
  p.ExStyle = params.ExStyle;
  p.X = params.X;
  p.Y = params.Y;
  p.Width = params.Width;
  p.Height = params.Height;
  p.Parent = params.Parent;
  return HostCreateWindowEx(p);
}

bool TWndAPI::DestroyWindow(HWND window) { return HostDestroyWindow(window); }

bool TWndAPI::ShowWindow(HWND window, uint32_t command, bool direct) {
  if (!HostIsWindow(window)) return false;
  const uint32_t cmd = SystemShowCommand(command);
  if (!direct) return HostSetShowCommand(window, cmd);
  // The host call knows only shown or hidden, and command 0 is the hidden one; the exact command
  // is recorded right after it.
  HostShowWindow(window, cmd != 0);
  HostSetShowCommand(window, cmd);
  return true;
}

intptr_t TWndAPI::CallWindowProc(intptr_t proc, HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  return HostCallWindowProc(proc, window, msg, wparam, lparam);
}

intptr_t TWndAPI::DefWindowProc(HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  return HostDefWindowProc(window, msg, wparam, lparam);
}

bool TWndAPI::GetMessage(TMsg& msg, HWND window, uint32_t min, uint32_t max) {
  return HostGetMessage(msg, window, min, max) != 0;
}

bool TWndAPI::PeekMessage(TMsg& msg, HWND window, uint32_t min, uint32_t max, uint32_t remove) {
  // Only the PM_REMOVE bit counts; other bits are dropped.
  return HostPeekMessage(msg, window, min, max, (remove & PM_REMOVE) != 0);
}

bool TWndAPI::WaitMessage(uint32_t timeoutMs) {
  // The host takes a signed int, so 0xFFFFFFFF would turn negative in the cast; it becomes
  // INT32_MAX instead, a wait of about 24 days.
  return HostWaitMessage(static_cast<int>(std::min<uint32_t>(timeoutMs, INT32_MAX)));
}

bool TWndAPI::PostMessage(HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  return HostPostMessage(window, msg, wparam, lparam);
}

intptr_t TWndAPI::SendMessage(HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  return HostSendMessage(window, msg, wparam, lparam);
}

bool TWndAPI::SendNotifyMessage(HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  return HostSendNotifyMessage(window, msg, wparam, lparam);
}

bool TWndAPI::TranslateMessage(const TMsg& msg) { return HostTranslateMessage(msg); }

intptr_t TWndAPI::DispatchMessage(const TMsg& msg) { return HostDispatchMessage(msg); }

void TWndAPI::GetWindowText(String& text, HWND window) { HostGetWindowText(window, text); }

bool TWndAPI::SetWindowText(HWND window, const String& text) { return HostSetWindowText(window, text); }

intptr_t TWndAPI::GetWindowLongPtr(HWND window, int32_t index) { return HostGetWindowLongPtr(window, index); }

intptr_t TWndAPI::SetWindowLongPtr(HWND window, int32_t index, intptr_t value) {
  return HostSetWindowLongPtr(window, index, value);
}

bool TWndAPI::GetWindowBounds(HostRect& rect, HWND window) {
  // A minimized window keeps its restored rectangle in its record here.
  if (!HostGetWindowRect(window, rect)) return false;
  const HWND parent = static_cast<HWND>(GetWindowLongPtr(window, HGWLP_HWNDPARENT));
  // The child style is needed as well as a parent; a window with a parent value but without that
  // style keeps screen coordinates.
  if ((GetWindowLongPtr(window, HGWL_STYLE) & kWsChild) && parent) {
    int32_t x = 0, y = 0;
    // Finds where the parent's client origin lies on the screen. With the origin at 100,50, a
    // child at 110,70,210,120 comes out as 10,20,110,70.
    HostClientToScreen(parent, x, y);
    rect = HostRect{rect.Left - x, rect.Top - y, rect.Right - x, rect.Bottom - y};
  }
  return true;
}

int32_t TWndAPI::MessageBox(HWND window, const String& text, const String& caption, uint32_t flags) {
  return HostMessageBox(window, text, caption, flags);
}

uint32_t TWndAPI::RegisterWindowMessage(const String& name) { return HostRegisterName(name); }

TWndAPI* WndAPI() {
  static TWndAPI standard;
  // Read afresh on each call, so a replacement takes effect from the next call on.
  TWndAPI* api = Replacement.load();
  return api ? api : &standard;
}

// The replaced object is not freed, and code that already fetched its pointer goes on using it.
void SetWndAPI(TWndAPI* api) { Replacement.store(api); }

uint32_t MainThreadId() {
  // The main thread's id is the process id.
  static const uint32_t id = static_cast<uint32_t>(getpid());
  return id;
}

intptr_t DefWndProc(HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  return WndAPI()->DefWindowProc(window, msg, wparam, lparam);
}

// The result carries no reference of its own; a caller that runs foreign code while using it must
// share it, as HookWindowProc does.
TWndHook* FindWndHook(HWND window) {
  for (TWndHook* h = WndHooks(); h; h = h->Next)
    if (h->Window == window) return h;
  return nullptr;
}

void HookWindow(HWND window, TWndMethod method) {
  if (!HostIsWindow(window)) return;
  // This also revives an entry that UnhookWindow had to leave in place; its PrevProc stays as it
  // was.
  if (TWndHook* hook = FindWndHook(window)) {
    // Subclassing twice would make the hook its own previous procedure.
    hook->Method = std::move(method);
    return;
  }
  auto* hook = new TWndHook;
  hook->Window = window;
  hook->Method = std::move(method);
  // The entry joins the chain before the procedure is swapped, so that HookWindowProc can find it
  // from the first message on.
  hook->Next = WndHooks();
  WndHooks() = hook;
  hook->PrevProc = WndAPI()->SetWindowLongPtr(window, HGWLP_WNDPROC, HookProcValue());
}

void UnhookWindow(HWND window) {
  TWndHook* hook = FindWndHook(window);
  if (!hook) return;
  // An empty method marks the entry as unhooked: TryRemove may now take it out, and if it has to
  // stay, HookWindowProc forwards to PrevProc.
  hook->Method = nullptr;
  TryRemove(hook, false);
}

intptr_t HookWindowProc(HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  TWndHook* hook = FindWndHook(window);
  if (!hook) return 0;
  // The method may unhook the window and so drop the chain's reference, yet the entry is read
  // again after the call.
  TRefPtr<TWndHook> hold = TRefPtr<TWndHook>::Share(hook);
  intptr_t result;
  if (hook->Method) {
    TWndMessage m{window, msg, wparam, lparam};
    // Runs from a copy, because unhooking empties hook->Method and would destroy the function
    // while it runs.
    TWndMethod method = hook->Method;  // may unhook itself
    result = method(m);
  } else {
    result = WndAPI()->CallWindowProc(hook->PrevProc, window, msg, wparam, lparam);
  }
  // Done after the call, so the method or the replaced procedure still sees the destroy message.
  if (msg == kWmDestroy) {
    hook->Method = nullptr;
    TryRemove(hook, true);
  } else if (!hook->Method) {
    // Tries again after each forwarded message, so the entry goes once the procedure on top has
    // been taken off.
    TryRemove(hook, false);
  }
  return result;
}
