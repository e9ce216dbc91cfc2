/*
 * Turns a form's recorded state into a host window and carries the window's messages back to the
 * form. CreateHandle derives styles and frame from the form, makes the window hidden, lets its
 * first message subclass it, and shows it last. After that, messages enter at FormWindowProc and
 * pass through the hooks, WindowProc and, when still unhandled, the default procedure and
 * AfterDefaultProc. Setters that change the look of the window hand the new value to ApplyChanges
 * before the styles are recomputed, because these are read from the form. The unit's initialiser
 * installs the factory that gives new forms this controller.
 */
#include "platform/win32/winForms.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "core/io/zqResourceTable.h"
#include "core/log/tqLog.h"
#include "host/d3d11/HostD3D11.h"
#include "platform/tqApplication.h"
#include "platform/tqTextInputClient.h"
#include "platform/win32/winApplication.h"
#include "platform/win32/winCursors.h"
#include "platform/win32/winDesktops.h"
#include "platform/win32/winWndUtils.h"
#include "platform/zqScreen.h"

namespace {

constexpr uint32_t kStyleMask = 0x86CF0000u;
constexpr uint32_t kExStyleMask = 0x00010180u;
constexpr uint32_t WS_POPUP = 0x80000000u, WS_BORDER = 0x00800000u, WS_CAPTION = 0x00C00000u,
                   WS_THICKFRAME_SET = 0x06C40000u, WS_VISIBLE = 0x10000000u, WS_MINIMIZE = 0x20000000u,
                   WS_MAXIMIZE = 0x01000000u, WS_SYSMENU = 0x00080000u, WS_MINIMIZEBOX = 0x00020000u,
                   WS_MAXIMIZEBOX = 0x00010000u;
constexpr uint32_t WS_EX_TOPMOST = 0x8, WS_EX_WINDOWEDGE = 0x100, WS_EX_TOOLWINDOW = 0x80,
                   WS_EX_CONTEXTHELP = 0x400, WS_EX_CONTROLPARENT = 0x10000, WS_EX_LAYERED = 0x80000,
                   WS_EX_TRANSPARENT = 0x20;
constexpr uint32_t kFormClassStyle = 0x0B;  // vertical and horizontal redraw, double clicks

// Set only after a successful registration, so a failed attempt throws and is tried again by the
// next window.
bool ClassRegistered = false;
// Guards CreatingController. It is recursive because messages sent during creation may make
// another form on the same thread, which would deadlock on a plain mutex.
std::recursive_mutex FormCreationLock;
// The controller whose window is being made: set under FormCreationLock and taken by the window's
// first message.
TWinFormController* CreatingController = nullptr;
// The form window whose capture request succeeded; zeroed on release and when that window is
// destroyed.
HWND CapturedWindow = 0;
uint32_t FreeMessage = 0;


void RegisterFormClass() {
  if (ClassRegistered) return;
  TWndClassRecord rec;
  rec.Style = kFormClassStyle;
  rec.Proc = FormCreationWindowProc;
  rec.ClassName = u"TTqForm";
  if (!WndAPI()->RegisterClass(rec)) throw std::runtime_error("the window class \"TTqForm\" cannot be registered");
  ClassRegistered = true;
}

// Gives null for a null controller or one of another kind; ShowModal and ShowOwned treat both as
// having no window to own them.
TWinFormController* WinControllerOf(TFormController* C) { return dynamic_cast<TWinFormController*>(C); }

}  // namespace

// The class's procedure: the first message of a window being made subclasses
// it with its controller's procedure.
intptr_t FormCreationWindowProc(HWND Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  TWinFormController* c = CreatingController;
  if (!c) return 0;
  // Cleared before subclassing, so that a message sent from inside Subclass or the forwarded call
  // does not subclass a second time.
  CreatingController = nullptr;
  c->Subclass(Window);
  // The first message is passed on to the new procedure, otherwise the controller would miss it.
  return HostCallWindowProc(c->WindowProcThunk, Window, Msg, WParam, LParam);
}

// Works from the form's fields alone, so these must be up to date before the call. Each border
// style first strips the icons it cannot have. For example, bsDialog with system menu, minimise
// and maximise loses maximise and gives WS_CAPTION, WS_SYSMENU and WS_MINIMIZEBOX, together
// 0x00CA0000.
void ComputeFormStyles(const TTqForm& Form, uint32_t& Style, uint32_t& ExStyle) {
  uint8_t icons = Form.BorderIcons;
  switch (Form.BorderStyle) {
    case bsNone: Style = WS_POPUP, ExStyle = 0, icons = 0; break;
    case bsSizeable: Style = WS_THICKFRAME_SET, ExStyle = WS_EX_WINDOWEDGE; break;
    case bsSizeToolWin:
    case bsFixed: Style = WS_THICKFRAME_SET, ExStyle = WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW; break;
    case bsPopup: Style = WS_POPUP | WS_BORDER, ExStyle = WS_EX_WINDOWEDGE, icons = 0; break;
    case bsDialog: Style = WS_CAPTION, ExStyle = WS_EX_WINDOWEDGE, icons &= ~biMaximize; break;
    default: Style = WS_CAPTION, ExStyle = WS_EX_WINDOWEDGE, icons &= ~(biMaximize | biMinimize); break;
  }
  ExStyle |= WS_EX_CONTROLPARENT;
  if (Form.TopMost) ExStyle |= WS_EX_TOPMOST;
  if (Form.Visible) Style |= WS_VISIBLE;
  if (Form.WindowState & wsMinimized) Style |= WS_MINIMIZE;
  if (Form.WindowState & wsMaximized) Style |= WS_MAXIMIZE;
  // The minimise and maximise boxes depend on the system menu: without it neither is set, whatever
  // the form asks for.
  if (icons & biSystemMenu) {
    Style |= WS_SYSMENU;
    if (icons & biMinimize) Style |= WS_MINIMIZEBOX;
    if (icons & biMaximize) Style |= WS_MAXIMIZEBOX;
  }
  if (icons & biHelp) ExStyle |= WS_EX_CONTEXTHELP;
}

// Must agree with ComputeFormStyles, but says more: bsFixed and bsSizeToolWin have equal style
// bits, and only Resizable here tells them apart. A popup is kept above and off the taskbar even
// when the form's own TopMost and ShowInTaskbar say otherwise.
HostFrame ComputeFormFrame(const TTqForm& Form, HWND OwnerWindow) {
  HostFrame f;
  f.Decorated = Form.BorderStyle != bsNone && Form.BorderStyle != bsPopup;
  f.Resizable = Form.BorderStyle == bsSizeable || Form.BorderStyle == bsSizeToolWin;
  f.Tool = Form.BorderStyle == bsSizeToolWin || Form.BorderStyle == bsFixed;
  f.Popup = Form.BorderStyle == bsPopup;
  f.SkipTaskbar = !(Form.ShowInTaskbar && Form.BorderStyle != bsPopup);
  f.KeepAbove = Form.TopMost || Form.BorderStyle == bsPopup;
  f.Maximized = (Form.WindowState & wsMaximized) != 0;
  f.Minimized = (Form.WindowState & wsMinimized) != 0;
  f.TransientFor = OwnerWindow;
  return f;
}

// Allocated on first use and then the same for all forms; Close posts it and FormWindowProc
// compares each message with it.
uint32_t FreeFormMessage() {
  if (!FreeMessage) FreeMessage = HookManager()->AllocateMessage();
  return FreeMessage;
}

HWND CapturedFormWindow() { return CapturedWindow; }

// ---- TWinFormController ----

TWinFormController::TWinFormController(TTqForm* AForm) : TCustomWinFormController(AForm) {
  TaskbarState = 0;
  CaptureOnClick = true;
}

void TWinFormController::Cleanup() {
  OnPaint = nullptr;
  // The window goes before the base cleans up, since DestroyHandle still needs this object's
  // fields.
  DestroyHandle();
  TCustomWinFormController::Cleanup();
}

// Runs inside window creation when the first message arrives, so Handle is already set for
// messages that come before CreateWindow returns.
void TWinFormController::Subclass(HWND Window) {
  Handle = Window;
  ThunkWindow = Window;
  // The stored procedure captures a bare pointer to this controller, so DestroyHandle has to
  // remove it before the controller goes.
  WindowProcThunk = AddHookStore(Window, [this](TWndMessage& m) { return FormWindowProc(m); });
  WndAPI()->SetWindowLongPtr(Window, HGWLP_WNDPROC, WindowProcThunk);
}

void TWinFormController::DestroyHandle() {
  if (!Handle) return;
  // Zeroed before anything is torn down: a nested call returns at once, and code run by the
  // destruction finds no window to use.
  const HWND w = std::exchange(Handle, 0);
  if (CapturedWindow == w) CapturedWindow = 0;
  RemoveHookStore(w);
  if (ThunkWindow == w) ThunkWindow = 0, WindowProcThunk = 0;
  WndAPI()->DestroyWindow(w);
}

// Proposes three quarters of the work area, centred. A work area of 1920 by 1040 at 0,0 gives a
// size of 1440 by 780 at 240,130, so the right and bottom edges are 1680 and 910. A tiny area
// still gives at least one pixel each way.
void TWinFormController::GetBoundsRect(TRect& Rect) {
  const TRect work = GetScreen()->GetWorkArea();
  const int32_t w = (work.Width() * 3) / 4, h = (work.Height() * 3) / 4;
  const int32_t l = work.Left + (work.Width() - w) / 2, t = work.Top + (work.Height() - h) / 2;
  Rect = TRect{l, t, l + std::max(w, 1), t + std::max(h, 1)};
}

namespace {

// The program's icon ("MAINICON" of the resource table, a whole icon file),
// read once; empty when the program has none that reads.
const TIconFileImage& MainIcon() {
  static const TIconFileImage icon = [] {
    TIconFileImage img;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!FindResourceData(u"MAINICON", 10, data, size)) return img;
    TRefPtr<TMemoryStream> s = MakeRef<TMemoryStream>();
    s->Write(data, int32_t(size), int32_t(size));
    s->SetPosition(0);
    String why;
    if (!ReadIconFileImage(s.get(), 32, img, why)) {
      GetDebugLog()->Add(u"the program's icon: " + why);
      // Drops whatever a failed read left behind, so that CreateHandle's test for empty pixels
      // holds.
      img = TIconFileImage{};
    }
    return img;
  }();
  return icon;
}

}  // namespace

// Can be called at any time: an existing window is kept, and many methods rely on this to make the
// window on demand. Without a display it returns quietly with Handle still zero, so callers must
// test Handle afterwards. A failed registration or creation throws.
void TWinFormController::CreateHandle() {
  if (Handle || !Form) return;
  if (HostDisplay() == HostDisplayKind::Unset) return;
  RegisterFormClass();
  TWndCreateParams p;
  p.ClassName = u"TTqForm";
  p.Caption = Form->Caption;
  ComputeFormStyles(*Form, p.Style, p.ExStyle);
  p.X = Form->BoundsRect.Left;
  p.Y = Form->BoundsRect.Top;
  p.Width = std::max(Form->BoundsRect.Width(), 1);
  p.Height = std::max(Form->BoundsRect.Height(), 1);
  HWND owner = 0;
  // A window kept off the taskbar needs an owner: the owning form's window if there is one, else
  // the application's.
  if (!(Form->ShowInTaskbar && Form->BorderStyle != bsPopup)) {
    if (Owner && Owner->Handle)
      owner = Owner->Handle;
    else if (auto* app = dynamic_cast<TCustomWinApplication*>(Application()))
      owner = app->GetHandle();
  }
  p.Parent = 0;  // an owner, not a parent: the window stays top-level
  const uint32_t visible = p.Style & WS_VISIBLE;
  p.Style &= ~WS_VISIBLE;  // shown once it is subclassed and its frame is set
  HWND w = 0;
  {
    // Held over the whole creation, so that the first message finds this controller and not one
    // set by another thread.
    std::lock_guard<std::recursive_mutex> g(FormCreationLock);
    CreatingController = this;
    WindowProcThunk = 0;
    w = WndAPI()->CreateWindow(p, nullptr);
    CreatingController = nullptr;
  }
  if (!w) throw std::runtime_error("the form's window cannot be created");
  // Covers a host that sent no message during creation; otherwise the first message has already
  // done this.
  if (!Handle) Subclass(w);
  WndAPI()->SetWindowLongPtr(w, HGWLP_HWNDPARENT, static_cast<intptr_t>(owner));
  // Only an owning form's window is named as the one to stay with. When the owner is the
  // application's window, zero is passed instead.
  HostSetWindowFrame(w, ComputeFormFrame(*Form, Owner && Owner->Handle == owner ? owner : 0));
  SetCursorById(w, Form->Cursor);
  if (const TIconFileImage& icon = MainIcon(); !icon.Argb.empty())
    HostSetWindowIcon(w, icon.Argb, icon.Width, icon.Height);
  // A dark form gets the dark title bar.
  const uint32_t c = Form->Color;
  // The plain average of the three colour bytes. 0x202020 gives 32 and counts as dark; 0xF0F0F0
  // gives 240 and leaves the title bar alone. DarkTitle becomes true only if the call also
  // succeeds.
  const int32_t mean = (int32_t((c >> 16) & 0xFF) + int32_t((c >> 8) & 0xFF) + int32_t(c & 0xFF)) / 3;
  int32_t dark = 1;
  DarkTitle = mean < 128 && DwmSetWindowAttributeDyn(w, 20, &dark, sizeof dark) == HS_OK;
  // Popups and forms shown modeless appear without taking the activation.
  if (visible) ShowWithState(!Form->ShownModeless && Form->BorderStyle != bsPopup);
}

void TWinFormController::RecreateHandle() {
  // Read before the window goes, because losing the window may change the form's active state.
  const bool wasActive = Form && Form->Active;
  DestroyHandle();
  // The new window has no content yet, so its background must be erased by default until the first
  // paint.
  Painted = false;
  CreateHandle();
  if (Handle && wasActive && Form && Form->Visible) HostSetActiveWindow(Handle);
}

// Translates the host's show command: 2, 6 and 7 are the minimised ones and 3 is maximised. A
// minimised window does not tell whether it was maximised before, so that part comes from the
// form's recorded state.
uint8_t TWinFormController::WindowStateOfPlacement() const {
  switch (HostGetShowCommand(Handle)) {
    case 2:
    case 6:
    case 7: return (Form && (Form->WindowState & wsMaximized)) ? wsMinimizedMaximized : wsMinimized;
    case 3: return wsMaximized;
    default: return wsNormal;
  }
}

void TWinFormController::ShowWithState(bool Activate) {
  if (!Handle || !Form) return;
  const uint8_t st = Form->WindowState;
  // Minimised wins when both bits are set: wsMinimizedMaximized gives 2, maximised alone 3, and
  // neither gives 1.
  HostSetShowCommand(Handle, (st & wsMinimized) ? 2 : (st & wsMaximized) ? 3 : 1);
  HostShowWindow(Handle, true);
  // The show command is the form's, not the one showing wrote.
  HostSetShowCommand(Handle, (st & wsMinimized) ? 2 : (st & wsMaximized) ? 3 : 1);
  if (Activate && !(st & wsMinimized)) HostSetActiveWindow(Handle);
}

bool TWinFormController::IsMouseCaptured() { return Handle && HostGetCapture() == Handle; }

// Makes the window if needed; when there is none, the point comes back unchanged.
TPoint TWinFormController::ClientToScreen(const TPoint& P) {
  CreateHandle();
  int32_t x = P.X, y = P.Y;
  if (Handle) HostClientToScreen(Handle, x, y);
  return TPoint{x, y};
}

// Finds where the client origin lies on the screen and subtracts it: with the origin at 100,50 the
// screen point 130,70 becomes 30,20.
TPoint TWinFormController::ScreenToClient(const TPoint& P) {
  CreateHandle();
  int32_t x = 0, y = 0;
  if (Handle) HostClientToScreen(Handle, x, y);
  return TPoint{P.X - x, P.Y - y};
}

// Besides lying within the form, the point must hit a window of this thread that is the form's own
// or is owned by it. A window of another program lying on top therefore gives false.
bool TWinFormController::ContainsScreenPoint(const TPoint& P) {
  if (!Handle) return false;
  if (!TFormController::ContainsScreenPoint(P)) return false;
  const HWND under = HostWindowFromPoint(P.X, P.Y);
  if (!under || HostGetWindowThreadId(under) != HostCurrentThreadId()) return false;
  // Climbs from owner to owner, so a point over a popup that belongs to this form still counts as
  // inside it.
  for (HWND w = under; w; w = static_cast<HWND>(WndAPI()->GetWindowLongPtr(w, HGWLP_HWNDPARENT)))
    if (w == Handle) return true;
  return false;
}

bool TWinFormController::SetBounds(const TRect& Rect) {
  if (!Handle) return false;
  HostSetWindowPos(Handle, Rect.Left, Rect.Top, std::max(Rect.Width(), 1), std::max(Rect.Height(), 1));
  // Reads the real rectangle back, so the form records what the window got and not what was asked
  // for.
  ReportBounds();
  return true;
}

bool TWinFormController::SetCaption(const String& Caption) {
  if (!Handle) return false;
  WndAPI()->SetWindowText(Handle, Caption);
  // The text is read back, so the form's caption matches what the window really holds.
  String back;
  WndAPI()->GetWindowText(back, Handle);
  TFormUpdate u;
  u.Kind = fcCaption;
  u.Caption = back;
  ApplyChanges(&u, 1);
  return true;
}

// Succeeds without a window too: the value is recorded, and CreateHandle applies the form's cursor
// when it makes one.
bool TWinFormController::SetCursor(int32_t Id) {
  TFormUpdate u;
  u.Kind = fcCursor;
  u.Cursor = Id;
  ApplyChanges(&u, 1);
  // A cursor belongs to its window here: it shows whenever the pointer is
  // over the client area.
  if (Handle) SetCursorById(Handle, Id);
  return true;
}

// True means the request was passed to the window. The form's Visible flag is not written here;
// AfterDefaultProc reports it when HWM_SHOWWINDOW arrives.
bool TWinFormController::SetVisible(bool Value) {
  if (!Form || Form->Visible == Value) return false;
  if (Value) {
    CreateHandle();
    if (!Handle) return false;
    ShowWithState(Form->BorderStyle != bsPopup);
    return true;
  }
  if (!Handle) return false;
  // The owner is enabled and activated before this window hides. A disabled owner cannot take the
  // activation, and it would then pass to some other window.
  if (Owner && Owner->Handle) {
    HostEnableWindow(Owner->Handle, true);
    HostSetActiveWindow(Owner->Handle);
  }
  HostShowWindow(Handle, false);
  return true;
}

bool TWinFormController::SetShowInTaskbar(bool Value) {
  if (!Handle) return false;
  TFormUpdate u;
  u.Kind = fcShowInTaskbar;
  u.ShowInTaskbar = Value;
  // Recorded before the window is remade, since CreateHandle chooses the owner and the frame from
  // the form.
  ApplyChanges(&u, 1);
  // The owner of a window is fixed when it is made.
  RecreateHandle();
  return true;
}

bool TWinFormController::SetTopMost(bool Value) {
  if (!Handle) return false;
  TFormUpdate u;
  u.Kind = fcTopMost;
  u.TopMost = Value;
  ApplyChanges(&u, 1);
  ApplyStyles();
  return true;
}

// Acts only on a visible window. For a hidden one it answers false, and ShowWithState takes the
// state from the form when it is shown.
bool TWinFormController::SetWindowState(uint8_t Value) {
  if (!Handle || !HostIsWindowVisible(Handle) || !Form) return false;
  TFormUpdate u;
  u.Kind = fcWindowState;
  u.WindowState = Value;
  ApplyChanges(&u, 1);
  HostSetShowCommand(Handle, (Value & wsMinimized) ? 2 : (Value & wsMaximized) ? 3 : 1);
  ApplyStyles();
  return true;
}

// Rewrites styles and frame from the form's current fields, so the changed field must be applied
// first. Bit 0 of StyleUpdating marks the span in which the style changes are our own; the other
// bits are left as they are.
void TWinFormController::ApplyStyles() {
  if (!Handle || !Form) return;
  StyleUpdating |= 1;
  uint32_t style = 0, ex = 0;
  ComputeFormStyles(*Form, style, ex);
  WndAPI()->SetWindowLongPtr(Handle, HGWL_STYLE, static_cast<intptr_t>(style));
  WndAPI()->SetWindowLongPtr(Handle, HGWL_EXSTYLE, static_cast<intptr_t>(ex));
  HostSetWindowFrame(Handle, ComputeFormFrame(*Form, Owner ? Owner->Handle : 0));
  StyleUpdating &= ~1;
}

bool TWinFormController::SetBorderStyle(uint8_t Value) {
  if (!Handle) return false;
  TFormUpdate u;
  u.Kind = fcBorderStyle;
  u.BorderStyle = Value;
  ApplyChanges(&u, 1);
  ApplyStyles();
  // Announced after the styles are written, so that whoever reacts finds the new frame in place.
  Changed(fcBorderStyle);
  return true;
}

bool TWinFormController::SetBorderIcons(uint8_t Value) {
  if (!Handle) return false;
  TFormUpdate u;
  u.Kind = fcBorderIcons;
  u.BorderIcons = Value;
  ApplyChanges(&u, 1);
  ApplyStyles();
  Changed(fcBorderIcons);
  return true;
}

// Full screen is built from ordinary steps on the form: no border, maximised, and the bounds of
// its monitor. The previous values are kept for the way back. A call with the current value does
// nothing.
void TWinFormController::SetFullScreen(bool Value) {
  if (Value == FullScreen || !Form) return;
  if (Value) {
    FullScreen = true;
    // Saved before the setters below run, since each of them may move or resize the form.
    SavedBounds = Form->BoundsRect;
    TScreen* screen = GetScreen();
    zqScreen::TMonitor* m = screen->MonitorFromRect(SavedBounds);
    if (!m) return;
    SavedBorderStyle = Form->BorderStyle;
    SavedMaximized = (Form->WindowState & wsMaximized) != 0;
    Form->SetBorderStyle(bsNone);
    Form->SetWindowState(uint8_t(Form->WindowState | wsMaximized));
    Form->SetBounds(m->GetBoundsRect());
    // Comes last: the border and state setters can rebuild the frame through ComputeFormFrame,
    // which does not set FullScreen.
    if (Handle) {
      HostFrame f;
      HostGetWindowFrame(Handle, f);
      f.FullScreen = true;
      HostSetWindowFrame(Handle, f);
    }
    return;
  }
  FullScreen = false;
  // The maximised bit is taken away only if full screen had added it; a form that was maximised
  // before stays so.
  if (!SavedMaximized) Form->SetWindowState(uint8_t(Form->WindowState & ~wsMaximized));
  Form->SetBorderStyle(SavedBorderStyle);
  Form->SetBounds(SavedBounds);
  // Builds the frame afresh from the form, which drops the full-screen mark set on entry.
  if (Handle) ApplyStyles();
}

void TWinFormController::Flash() {
  // The window manager is asked for attention: the window's urgency.
  if (Handle) HostSetWindowProperty(Handle, "_NET_WM_STATE_DEMANDS_ATTENTION", "1");
}

void TWinFormController::Activate() {
  if (Handle) HostSetActiveWindow(Handle);
}

void TWinFormController::Close() {
  if (!Form) return;
  // Stays caNone when a modal child holds the form, so the close is ignored and CloseQuery is not
  // asked.
  int32_t action = caNone;
  if (!HeldByModalChild()) Form->CloseQuery(action);
  switch (action) {
    case caHide: Form->Hide(); break;
    case caFree:
      Form->Hide();
      // The form is not freed here, because this call may come from one of its own handlers. The
      // posted message frees it once the present one is finished.
      if (Handle) WndAPI()->PostMessage(Handle, FreeFormMessage(), 0, 0);
      break;
    case caMinimize: Form->SetWindowState(wsMinimized); break;
    default: break;
  }
}

void TWinFormController::CloseAgain() {
  // Through the queue, as the window manager's close came: it is handled
  // once the modal run's caller has unwound, like any close.
  if (Handle)
    WndAPI()->PostMessage(Handle, HWM_CLOSE, 0, 0);
  else
    Close();
}

void TWinFormController::SetCapture() {
  if (!Handle) return;
  HostSetCapture(Handle);
  // The capture is read back because the request can fail; only a real capture is recorded and
  // announced.
  if (HostGetCapture() == Handle) {
    CapturedWindow = Handle;
    Changed(fcCapture);
  }
}

void TWinFormController::ReleaseCapture() {
  if (!Handle || HostGetCapture() != Handle) return;
  HostReleaseCapture();
  if (CapturedWindow == Handle) CapturedWindow = 0;
  Changed(fcCapture);
}

void TWinFormController::Invalidate() {
  if (Handle) HostInvalidateRect(Handle, nullptr, false);
}

void TWinFormController::InvalidateRect(const TRect& Rect) {
  const HostRect r{Rect.Left, Rect.Top, Rect.Right, Rect.Bottom};
  if (Handle) HostInvalidateRect(Handle, &r, false);
}

void TWinFormController::GetClientRect(TRect& Rect) {
  CreateHandle();
  HostRect r;
  if (Handle && HostGetClientRect(Handle, r)) {
    Rect = TRect{r.Left, r.Top, r.Right, r.Bottom};
    return;
  }
  // No window system: the recorded bounds stand for the client area.
  Rect = Form ? TRect{0, 0, Form->GetWidth(), Form->GetHeight()} : TRect{};
}

// The offset from the form's corner to its client area: with the form at 100,100 and the client
// area starting at 108,131 it is 8,31.
TPoint TWinFormController::GetClientOrigin() {
  const TPoint o = ClientToScreen(TPoint{0, 0});
  return Form ? TPoint{o.X - Form->BoundsRect.Left, o.Y - Form->BoundsRect.Top} : o;
}

HWND TWinFormController::GetHandle() {
  CreateHandle();
  return Handle;
}

bool TWinFormController::IsActive() { return Handle && HostGetActiveWindow() == Handle; }

uint32_t TWinFormController::GetBackgroundColor() {
  uint32_t rgb = 0;
  // The button-face grey of the classic scheme until the colours are set.
  if (!GetFormBackgroundColor(rgb)) SetFormBackgroundColor(rgb = 0xF0F0F0);
  // The stored colour has no alpha, so full opacity is added: 0xF0F0F0 becomes 0xFFF0F0F0.
  return 0xFF000000u | rgb;
}

// Makes the other form the owner and disables its window for the length of the base call. An owner
// of another kind, or none, leaves everything to the base.
void TWinFormController::ShowModal(TFormController* AOwner) {
  // Ends a drag in progress, which would otherwise keep mouse input away from the modal form.
  if (const HWND captured = HostGetCapture()) WndAPI()->SendMessage(captured, HWM_CANCELMODE, 0, 0);
  TWinFormController* owner = WinControllerOf(AOwner);
  if (!owner) {
    TFormController::ShowModal(AOwner);
    return;
  }
  // Set before the window is remade, as CreateHandle reads Owner; a window that exists already is
  // remade to get its new owner.
  TWinFormController* saved = std::exchange(Owner, owner);
  if (Handle) RecreateHandle();
  const HWND ownerWindow = owner->Handle;
  if (ownerWindow) HostEnableWindow(ownerWindow, false);
  // A destructor does the undoing, so the owner is enabled again even when the modal run ends by
  // an exception. The window is checked first because it may have been destroyed meanwhile.
  struct Restore {
    TWinFormController* Self;
    TWinFormController* Saved;
    HWND OwnerWindow;
    ~Restore() {
      if (OwnerWindow && HostIsWindow(OwnerWindow)) HostEnableWindow(OwnerWindow, true);
      Self->Owner = Saved;
    }
  } restore{this, saved, ownerWindow};
  TFormController::ShowModal(AOwner);
}

void TWinFormController::ShowOwned(TFormController* AOwner) {
  if (!Form) return;
  CreateHandle();
  if (!Handle) {
    TFormController::ShowOwned(AOwner);
    return;
  }
  // Set before the frame is computed below, so that style and frame agree.
  if (Form->BorderStyle == bsPopup) Form->SetTopMost(true);
  // An owned window stays above its owner and goes with it: the window
  // manager learns the owner before the window maps.
  if (TWinFormController* owner = WinControllerOf(AOwner); owner && owner != this && owner->Handle) {
    WndAPI()->SetWindowLongPtr(Handle, HGWLP_HWNDPARENT, static_cast<intptr_t>(owner->Handle));
    HostSetWindowFrame(Handle, ComputeFormFrame(*Form, owner->Handle));
  }
  // Shown without taking the activation.
  HostShowWindow(Handle, true);
}

void TWinFormController::TextInputNotify(TTextInputClient* Sender, int32_t Kind, int64_t Param) {
  // Tells KeyInput that the next printable character belongs to the text client.
  if (Kind == tnKeyOffered) CompositionPending = true;
  TCustomWinFormController::TextInputNotify(Sender, Kind, Param);
}

// A null caret is recorded as kNoCaret but not sent to the host. The next real caret then differs
// from the record and is sent, even at the old place, while a repeated equal point costs nothing.
void TWinFormController::UpdateComposition(const TPoint* Caret) {
  const TPoint p = Caret ? *Caret : TPoint{kNoCaret, kNoCaret};
  if (p.X == CaretPoint.X && p.Y == CaretPoint.Y) return;
  CaretPoint = p;
  if (Handle && Caret) HostSetCompositionSpot(Handle, p.X, p.Y);
}

bool TWinFormController::IsKeyDown(uint32_t VirtualKey) { return HostGetKeyState(VirtualKey) < 0; }

bool TWinFormController::SetTaskbarProgress(uint8_t State, float Value) {
  static constexpr uint8_t kFlags[4] = {0, 2, 4, 8};
  if (State > 3) return false;
  TaskbarState = kFlags[State];
  TaskbarValue = Value;
  if (!Handle) return false;
  // The progress hint some desktops read from the window; others show none,
  // which the caller learns from the answer.
  const bool on = TaskbarState >= 2;
  const long percent = std::lround(std::clamp(Value, 0.0f, 1.0f) * 100.0f);
  HostSetWindowProperty(Handle, "_NET_WM_XAPP_PROGRESS", on ? std::to_string(percent) : std::string());
  return false;
}

// Shows a 32-bit image as the window's whole content and lets clicks pass through. The image is
// copied with opacity applied and colours premultiplied; the caller's pixels stay unchanged.
// Opacity runs from 0 to 256, where 256 leaves the alpha as it is.
bool TWinFormController::SetLayeredImage(const HostPixels& Bitmap, int32_t Opacity) {
  CreateHandle();
  if (!Handle || Bitmap.BitCount != 32 || !Bitmap.Bits || Bitmap.Width <= 0 || Bitmap.Height <= 0) return false;
  const uint32_t opacity = uint32_t(std::clamp<int32_t>(Opacity, 0, 256));
  const intptr_t ex = WndAPI()->GetWindowLongPtr(Handle, HGWL_EXSTYLE);
  WndAPI()->SetWindowLongPtr(Handle, HGWL_EXSTYLE, ex | WS_EX_LAYERED | WS_EX_TRANSPARENT);
  // Under a compositor the window gets an ARGB visual and shows the desktop
  // through; without one it is opaque, the colours premultiplied on black.
  HostSetWindowLayered(Handle, true);
  HostSetClickThrough(Handle, true);
  std::vector<uint8_t> rows(size_t(Bitmap.Width) * size_t(Bitmap.Height) * 4);
  for (int32_t y = 0; y < Bitmap.Height; ++y) {
    // The signed row offset also allows a negative stride, where rows run upwards in memory; the
    // copy is packed without gaps.
    const uint8_t* s = Bitmap.Bits + intptr_t(y) * Bitmap.Stride;
    uint8_t* d = rows.data() + size_t(y) * size_t(Bitmap.Width) * 4;
    for (int32_t x = 0; x < Bitmap.Width; ++x, s += 4, d += 4) {
      // Alpha 200 with opacity 128 gives 100, and a colour byte of 255 then becomes 255 * 100 /
      // 256 = 99. Full alpha skips the multiplication, because dividing by 256 would darken 255 to
      // 254.
      const uint32_t a = uint32_t(s[3]) * opacity / 256;
      for (int k = 0; k < 3; ++k) d[k] = a < 255 ? uint8_t(uint32_t(s[k]) * a / 256) : s[k];
      d[3] = uint8_t(a);
    }
  }
  HostSetClientSize(Handle, Bitmap.Width, Bitmap.Height);
  // An opaque window cannot fade out at its edges: it takes the outline of
  // the pixels that are more than half covered instead (above 127 once the
  // opacity is applied, counted exactly).
  if (!HostCompositorRunning()) {
    std::vector<uint32_t> argb(size_t(Bitmap.Width) * size_t(Bitmap.Height));
    for (int32_t y = 0; y < Bitmap.Height; ++y) {
      const uint8_t* s = Bitmap.Bits + intptr_t(y) * Bitmap.Stride;
      for (int32_t x = 0; x < Bitmap.Width; ++x)
        argb[size_t(y) * size_t(Bitmap.Width) + size_t(x)] = uint32_t(s[x * 4 + 3]) * opacity > 127u * 256u
                                                                  ? 0xFF000000u
                                                                  : 0u;
    }
    HostSetWindowAlphaShape(Handle, argb, Bitmap.Width, Bitmap.Height);
  } else {
    HostSetWindowAlphaShape(Handle, {}, 0, 0);
  }
  HostPixels p{rows.data(), intptr_t(Bitmap.Width) * 4, Bitmap.Width, Bitmap.Height, 32};
  return HostBlt(Handle, 0, 0, Bitmap.Width, Bitmap.Height, p, 0, 0);
}

// ---- messages ----

intptr_t TWinFormController::FormWindowProc(TWndMessage& M) {
  // Handled before the hooks and before the controller is held, and it returns at once: once the
  // form is freed, nothing here may touch it.
  if (M.Message == FreeFormMessage()) {
    if (Form) TRefObject::Free(Form);
    return 0;
  }
  // The form may go while its message is handled.
  auto hold = TRefPtr<TWinFormController>::Share(this);
  THookMsg hm{M.Message, M.WParam, M.LParam, 0};
  bool handled = false;
  HookManager()->CallHooks(this, M.Window, hm, handled);
  // Built from the hooks' record after they ran, so a hook can change the message or its
  // parameters for the steps that follow.
  TFormMessage fm{hm.Message, static_cast<uintptr_t>(hm.WParam), static_cast<intptr_t>(hm.LParam),
                  static_cast<intptr_t>(hm.Result)};
  if (!handled) WindowProc(fm, handled);
  if (!handled) {
    fm.Result = WndAPI()->DefWindowProc(M.Window, fm.Msg, fm.WParam, fm.LParam);
    AfterDefaultProc(fm);
  }
  hm.Result = fm.Result;
  // Runs for handled messages too, and has the last word on the result.
  HookManager()->CallPostHooks(this, M.Window, hm);
  return static_cast<intptr_t>(hm.Result);
}

void TWinFormController::ReportBounds() {
  if (!Handle || !Form) return;
  HostRect r;
  HostGetWindowRect(Handle, r);
  // Position, size, topmost and state go to the form in one batch, so it does not see a new
  // position with an old size.
  TFormUpdate u[4];
  u[0].Kind = fcPosition;
  u[0].Left = r.Left;
  u[0].Top = r.Top;
  u[1].Kind = fcSize;
  u[1].Width = r.Right - r.Left;
  u[1].Height = r.Bottom - r.Top;
  u[2].Kind = fcTopMost;
  u[2].TopMost = (WndAPI()->GetWindowLongPtr(Handle, HGWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  u[3].Kind = fcWindowState;
  u[3].WindowState = WindowStateOfPlacement();
  ApplyChanges(u, 4);
}

void TWinFormController::MouseInput(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Kind) {
  if (!Form) return;
  // The handler may free the form, which is still used after the event.
  auto hold = TRefPtr<TTqForm>::Share(Form);
  // Captured before the event is delivered, so that a drag begun in the handler keeps getting
  // moves outside the window.
  if (CaptureOnClick && Kind == mkDown && !IsMouseCaptured()) SetCapture();
  Form->MouseEvent(Shift, X, Y, Button, Kind);
  // Released only when no button is left: with left and right both down, letting go of one keeps
  // the capture.
  if (CaptureOnClick && Kind == mkUp && ExtractButtons(Shift) == 0 && IsMouseCaptured()) ReleaseCapture();
}

// Answers true when the key was used up, which handlers signal by setting Key to 0. A text client
// is told of the beginning and the end around the key, and is held meanwhile because the handler
// may replace it.
bool TWinFormController::KeyInput(uint8_t Shift, uint16_t& Key, uint8_t Kind) {
  if (!Form) return false;
  auto hold = TRefPtr<TTqForm>::Share(Form);
  if (TTextInputClient* client = TextInputClient) {
    auto lock = TRefPtr<TTextInputClient>::Share(client);
    client->Notify(tnKeyInputBegins);
    // A printable character goes straight to the client after a key was offered to it. Control
    // codes below 32, such as 8 for backspace, go to the form. Any key that takes the other branch
    // ends the pending state.
    if (Kind == kkChar && Key >= 32 && CompositionPending) {
      client->InsertText(String(1, char16_t(Key)));
      Key = 0;
    } else {
      CompositionPending = false;
      Form->KeyEvent(Shift, Key, Kind);
    }
    client->Notify(tnKeyInputEnds);
    return Key == 0;
  }
  Form->KeyEvent(Shift, Key, Kind);
  return Key == 0;
}

// Mouse, wheel and key messages are tried first, and one that is recognised does not reach the
// switch. Leaving Handled false lets the default procedure run as well.
void TWinFormController::WindowProc(TFormMessage& Msg, bool& Handled) {
  if (TranslateMouseMessage(Msg, [this](uint8_t s, int32_t x, int32_t y, int32_t b, uint8_t k) {
        MouseInput(s, x, y, b, k);
      })) {
    Handled = true;
    return;
  }
  if (Handle && TranslateWheelMessage(Msg, Handle, [this](uint8_t s, int32_t x, int32_t y, int32_t n) {
        if (Form) Form->WheelNotches(s, x, y, n);
      })) {
    Handled = true;
    return;
  }
  if (TranslateKeyMessage(Msg, KeyState, true,
                          [this](uint8_t s, uint16_t& k, uint8_t kind) { return KeyInput(s, k, kind); })) {
    // A key nobody consumed is left to the default procedure, although it was translated here.
    Handled = KeyState.LastConsumed != 0;
    return;
  }
  switch (Msg.Msg) {
    case HWM_DESTROY:
      // The window is going, whoever destroyed it, so later calls must not use the old handle.
      Handle = 0;
      break;
    case HWM_ACTIVATE: {
      TFormUpdate u[2];
      u[0].Kind = fcVisibility;
      u[0].Visible = Handle && HostIsWindowVisible(Handle);
      u[1].Kind = fcWindowState;
      u[1].WindowState = WindowStateOfPlacement();
      ApplyChanges(u, 2);
      break;
    }
    case HWM_PAINT: {
      if (OnPaint) {
        // Copied first, so the handler may replace or clear OnPaint while it runs.
        auto paint = OnPaint;
        paint(this, Handle, Msg, Handled);
      } else {
        HostPaintStruct ps;
        HostBeginPaint(Handle, ps);
        Paint(TRect{ps.PaintRect.Left, ps.PaintRect.Top, ps.PaintRect.Right, ps.PaintRect.Bottom});
        HostEndPaint(Handle, ps);
        Handled = true;
      }
      Painted = true;
      break;
    }
    case HWM_CLOSE:
      // Keeps the default procedure from destroying the window; what happens to the form is
      // Close's decision.
      Handled = true;
      Close();
      break;
    case HWM_ERASEBKGND:
      // After the first paint erasing is reported as done, since clearing before every repaint
      // would flicker. Until then the default fills the background.
      if (Painted) Msg.Result = 1, Handled = true;
      break;
    case HWM_SETCURSOR:
      // The low word 1 is the hit code of the client area; over the borders the default chooses
      // the sizing cursors.
      if ((Msg.LParam & 0xFFFF) == 1 && Form) {
        SetCursorById(Handle, Form->Cursor);
        Msg.Result = 1;
        Handled = true;
      }
      break;
    case HWM_MOUSEACTIVATE:
      // Answer 3 lets the click through without activating the window.
      if (Form && Form->ShownModeless) Msg.Result = 3, Handled = true;
      break;
    case HWM_MOVE:
    case HWM_SIZE:
    case HWM_WINDOWPOSCHANGED:
      ReportBounds();
      break;
    case HWM_CANCELMODE:
      if (IsMouseCaptured()) ReleaseCapture();
      break;
    default:
      break;
  }
}

// Runs only for messages WindowProc and the hooks left unhandled. By then the default procedure
// has done its work, so the window can be asked for the result, such as the text after
// HWM_SETTEXT.
void TWinFormController::AfterDefaultProc(TFormMessage& Msg) {
  TFormUpdate u;
  switch (Msg.Msg) {
    case HWM_ACTIVATE:
      // The low word of WParam is zero when the window loses the activation; the high word carries
      // something else and is masked off.
      u.Kind = (Msg.WParam & 0xFFFF) != 0 ? fcActivated : fcDeactivated;
      ApplyChanges(&u, 1);
      break;
    case HWM_SETTEXT:
      u.Kind = fcCaption;
      if (Handle) WndAPI()->GetWindowText(u.Caption, Handle);
      ApplyChanges(&u, 1);
      break;
    case HWM_SHOWWINDOW:
      u.Kind = fcVisibility;
      u.Visible = Msg.WParam != 0;
      ApplyChanges(&u, 1);
      break;
    case HWM_CANCELMODE:
      u.Kind = Handle && HostGetActiveWindow() == Handle ? fcActivated : fcDeactivated;
      ApplyChanges(&u, 1);
      break;
    default:
      break;
  }
}

// ---- the unit ----

namespace {

// A presented frame goes to its window.
void PresentToWindow(const D3D11PresentFrame& F) {
  // A frame without window, pixels or size is skipped silently.
  if (!F.Window || !F.Pixels || F.Width == 0 || F.Height == 0) return;
  HostPixels p{F.Pixels, intptr_t(F.RowPitch), int32_t(F.Width), int32_t(F.Height), 32};
  if (F.Format == DXGI_FORMAT_B8G8R8A8_UNORM) {
    HostPresentFrame(F.Window, p);
    return;
  }
  // Only the two 8-bit four-channel layouts are shown; a frame in any other format is dropped.
  if (F.Format != DXGI_FORMAT_R8G8B8A8_UNORM) return;
  // Turned around while copied into the window's image: no pass of its own.
  p.RedFirst = true;
  HostPresentFrame(F.Window, p);
}

}  // namespace

// Later calls do nothing. Forms get this controller only if they ask the factory after this has
// run, and D3D11 frames reach their windows only once the sink is set.
void InitWinFormsUnit() {
  static bool done = false;
  if (done) return;
  done = true;
  FreeFormMessage();
  WheelRollMessage();
  InitWinCursorsUnit();
  DefaultFormControllerFactory = [](TTqForm* f) -> TFormController* { return new TWinFormController(f); };
  SetD3D11PresentSink(PresentToWindow);
}
