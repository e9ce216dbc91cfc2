/*
 * Registers a window class for each control class name, makes the window and routes its messages
 * into the control object. CreateHandle parks the control in CreatingControl before the window is
 * made; InitialWndProc, the registered procedure, takes it out with the window's first message, or
 * CreateHandle ties it itself when no message came. From then on messages run through the hook
 * into WndProc, which falls back on CallDefault and the class's own procedure. The class table is
 * shared, so a later control of the same class skips registration.
 */
#include "platform/win32/winControls.h"

#include <map>
#include <utility>

#include "core/base/zqExceptions.h"
#include "core/text/tqUnicode.h"

namespace {

std::map<String, TWndClassRecord>& ClassTable() {
  static std::map<String, TWndClassRecord> table;
  return table;
}

}  // namespace

uint32_t GetSysColor(int32_t Index) {
  switch (Index) {
    case COLOR_HIGHLIGHT: return 0x0078D7;
    case COLOR_HIGHLIGHTTEXT: return 0xFFFFFF;
    case COLOR_BTNFACE: return 0xF0F0F0;
    case COLOR_GRAYTEXT: return 0x6D6D6D;
    case COLOR_BTNTEXT: return 0x000000;
    case COLOR_MENUHILIGHT: return 0x3399FF;
    default: return 0xFFFFFF;
  }
}

bool GetWinClassInfo(const String& Name, TWndClassRecord& Record) {
  auto it = ClassTable().find(Name);
  if (it == ClassTable().end()) return false;
  Record = it->second;
  return true;
}

void AddWinClassInfo(const TWndClassRecord& Record) { ClassTable()[Record.ClassName] = Record; }

TWinControl*& CreatingControl() {
  static TWinControl* control = nullptr;
  return control;
}

namespace {

// Ties the window to the control that is being made: its messages go to
// the control's WndProc from now on.
void Attach(TWinControl* Control, HWND Window) {
  Control->Handle = Window;
  HookWindow(Window, [Control](TWndMessage& m) { return Control->WndProc(m); });
  if (TWndHook* hook = FindWndHook(Window)) Control->PrevProc = hook->PrevProc;
}

}  // namespace

intptr_t InitialWndProc(HWND Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  // The slot is emptied before the control sees its first message, so a window made while it
  // handles that message is not tied to the same control.
  TWinControl* control = std::exchange(CreatingControl(), nullptr);
  if (!control) return DefWndProc(Window, Msg, WParam, LParam);
  Attach(control, Window);
  TWndMessage m{Window, Msg, WParam, LParam};
  return control->WndProc(m);
}

void TWinControl::Create(HWND Parent) {
  CreateHandle(Parent);
  SetParent(Parent);
}

void TWinControl::CreateHandle(HWND Parent) {
  ClassName = GetClassName();
  TWndClassRecord wc;
  InitWindowClass(wc);
  wc.ClassName = ClassName;
  // The class's own procedure is kept in the control, because the one that gets registered is
  // InitialWndProc; a class without a procedure falls back to the global default.
  DefWndProc = wc.Proc ? wc.Proc : &::DefWndProc;
  TWndClassRecord known;
  // A record with another procedure does not count as registered: InitialWndProc would not run for
  // its windows, so the class is dropped and registered again.
  if (!GetWinClassInfo(ClassName, known) || known.Proc != &InitialWndProc) {
    WndAPI()->UnregisterClass(ClassName, 0);
    TWndClassRecord reg = wc;
    reg.Proc = &InitialWndProc;
    if (!WndAPI()->RegisterClass(reg))
      throw TCommonException("cannot register the window class " + UnicodeToUtf8(ClassName));
    // What a later control of this class finds; its own procedure stays
    // known as the control's default.
    AddWinClassInfo(reg);
  }
  TCreateParams p;
  CreateParams(p);
  TWndCreateParams cp;
  cp.ClassName = ClassName;
  cp.Caption = p.Caption;
  cp.Style = p.Style;
  cp.ExStyle = p.ExStyle;
  cp.X = p.X;
  cp.Y = p.Y;
  cp.Width = p.Width;
  cp.Height = p.Height;
  cp.Parent = Parent;
  CreatingControl() = this;
  const HWND w = WndAPI()->CreateWindow(cp, p.Param);
  if (CreatingControl() == this) {
    // The window system sends nothing while it makes a window here: the
    // control is tied at once.
    CreatingControl() = nullptr;
    if (w) Attach(this, w);
  }
  // Checked after the slot is cleared, so a failed creation leaves no pointer to this control for
  // the next window to pick up.
  if (!w) throw TCommonException("cannot create the window of " + UnicodeToUtf8(ClassName) + ": error " +
                                 std::to_string(HostGetLastError()));
}

void TWinControl::SetParent(HWND Parent) {
  if (!Handle) return;
  WndAPI()->SetWindowLongPtr(Handle, HGWLP_HWNDPARENT, static_cast<intptr_t>(Parent));
  const intptr_t font = WndAPI()->SendMessage(Parent, WM_GETFONT, 0, 0);
  WndAPI()->SendMessage(Handle, WM_SETFONT, static_cast<uintptr_t>(font), 0);
}

// Resets the whole struct, so an override that builds on it must call it before filling in its own
// fields.
void TWinControl::CreateParams(TCreateParams& Params) {
  Params = TCreateParams{};
  Params.Style = HWS_CHILD;
}

intptr_t TWinControl::CallDefault(const TWndMessage& Message) {
  return WndAPI()->CallWindowProc(HostProcValue(DefWndProc), Message.Window, Message.Message,
                                  static_cast<uintptr_t>(Message.WParam), static_cast<intptr_t>(Message.LParam));
}

intptr_t TWinControl::WndProc(TWndMessage& Message) {
  if (Message.Message == WM_SETFONT) Font = static_cast<uintptr_t>(Message.WParam);
  // A zero Font falls through to the class's own procedure, which then gives the answer.
  if (Message.Message == WM_GETFONT && Font) return static_cast<intptr_t>(Font);
  const intptr_t result = CallDefault(Message);
  if (Message.Message == HWM_DESTROY) {
    // The last message of the window here: the control lets go of it.
    UnhookWindow(Message.Window);
    Handle = 0;
  }
  return result;
}

HostRect TWinControl::GetBounds() {
  HostRect r;
  if (Handle) WndAPI()->GetWindowBounds(r, Handle);
  return r;
}

void TWinControl::SetBounds(const HostRect& Rect) {
  // The host call takes a size, not the far edges: Left 10 and Right 110 give a width of 100.
  if (Handle) HostSetWindowPos(Handle, Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top);
}

void TWinControl::SetText(const String& Text) {
  if (Handle) WndAPI()->SetWindowText(Handle, Text);
}

void TWinControl::Show(bool Visible) {
  if (Handle) WndAPI()->ShowWindow(Handle, Visible ? swShow : swHide, true);
}

void TWinControl::Cleanup() {
  if (Handle) WndAPI()->DestroyWindow(Handle);
  Handle = 0;
  TRefObject::Cleanup();
}
