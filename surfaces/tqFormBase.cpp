/*
 * Joins a form to its host window in both directions. Show, Hide and SetClientSize pass the
 * request to the controller; when it answers true, the form leaves its own fields alone and waits
 * for the window's message, which WindowProc turns into WindowVisibilityChanged or
 * WindowSizeChanged. When it answers false, the form calls these itself. Both ignore a report
 * equal to the recorded state, so repeated messages raise no second Changed.
 */
#include "surfaces/tqFormBase.h"

#include <utility>

namespace {
std::atomic<int32_t> LiveForms{0};
}  // namespace

THostFormController::THostFormController(TTqForm* Form) : TFormController(Form) {}

TNativeTarget THostFormController::GetNativeTarget() {
  // A handle the host no longer knows is replaced by a new window, built from the form's current
  // caption and size.
  if (Window && HostIsWindow(Window)) return Window;
  Window = HostCreateWindow(Form ? Form->Caption : String(), Form ? Form->Width : 1, Form ? Form->Height : 1,
                            [this](HWND w, uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
                              return WindowProc(w, msg, wp, lp);
                            });
  return Window;
}

std::intptr_t THostFormController::WindowProc(HWND W, uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
  switch (Msg) {
    case HWM_PAINT: {
      THostMessage m{Msg, WParam, LParam, 0};
      bool handled = false;
      if (PaintHandler) {
        // A copy: the handler may install another one.
        auto handler = PaintHandler;
        handler(W, m, handled);
      }
      if (!handled) return HostDefWindowProc(W, Msg, WParam, LParam);
      return m.Result;
    }
    case HWM_SHOWWINDOW:
      if (Form) Form->WindowVisibilityChanged(WParam != 0);
      return 0;
    case HWM_SIZE:
      // The width is in the low 16 bits and the height in the next 16: 0x00F00140 gives 320 x 240.
      if (Form) Form->WindowSizeChanged(int32_t(LParam & 0xFFFF), int32_t((LParam >> 16) & 0xFFFF));
      return 0;
    case HWM_MOVE:
      if (Form) Form->WindowMoved();
      return 0;
    case HWM_CLOSE: {
      // Any answer other than caHide leaves the window as it is, since the message never reaches
      // the default procedure.
      int32_t action = caHide;
      if (Form) Form->CloseQuery(action);
      if (action == caHide && Form) Form->Hide();
      return 0;
    }
    case HWM_DESTROY:
      Window = 0;
      return 0;
    default:
      return HostDefWindowProc(W, Msg, WParam, LParam);
  }
}

bool THostFormController::SetVisible(bool Visible) {
  // Only showing may create the window. Hiding a form that has none returns false, and the form
  // records the change itself.
  const HWND w = Visible ? HWND(GetNativeTarget()) : Window;
  if (!w) return false;
  HostShowWindow(w, Visible);
  return true;
}

bool THostFormController::SetClientSize(int32_t Width, int32_t Height) {
  return Window && HostSetClientSize(Window, Width, Height);
}

void THostFormController::SetCaption(const String& Caption) {
  if (Window) HostSetWindowText(Window, Caption);
}

TPoint THostFormController::ClientToScreen(const TPoint& P) {
  int32_t x = P.X, y = P.Y;
  if (!Window || !HostClientToScreen(Window, x, y)) return P;
  return TPoint{x, y};
}

void THostFormController::Cleanup() {
  PaintHandler = nullptr;
  if (Window) {
    const HWND w = Window;
    Window = 0;
    // The procedure refers to this controller: detach it before the window
    // goes.
    HostSetWindowProc(w, nullptr);
    HostDestroyWindow(w);
  }
  TFormController::Cleanup();
}

TTqForm::TTqForm(const TFormControllerFactory& Factory) {
  // The factory runs inside the base constructor, so virtual calls it makes on the form do not
  // reach a derived class yet.
  Controller = Factory ? Factory(this) : new THostFormController(this);
  ++LiveForms;
}

void TTqForm::Cleanup() {
  // Controller is already null while the old one is freed, so a call back into the form takes its
  // path without a controller.
  TRefObject::Free(std::exchange(Controller, nullptr));
  --LiveForms;
  TRefObject::Cleanup();
}

void TTqForm::GetClientSize(int32_t& ClientWidth, int32_t& ClientHeight) const {
  ClientWidth = Width;
  ClientHeight = Height;
}

void TTqForm::Show() {
  if (Visible) return;
  if (!Controller || !Controller->SetVisible(true)) WindowVisibilityChanged(true);
}

void TTqForm::Hide() {
  if (!Visible) return;
  if (!Controller || !Controller->SetVisible(false)) WindowVisibilityChanged(false);
}

void TTqForm::SetClientSize(int32_t ClientWidth, int32_t ClientHeight) {
  // Raised to 1 before the comparison, so asking for 0 x 0 on a 1 x 1 form changes nothing.
  if (ClientWidth < 1) ClientWidth = 1;
  if (ClientHeight < 1) ClientHeight = 1;
  if (ClientWidth == Width && ClientHeight == Height) return;
  if (!Controller || !Controller->SetClientSize(ClientWidth, ClientHeight)) WindowSizeChanged(ClientWidth, ClientHeight);
}

void TTqForm::SetCaption(const String& Text) {
  Caption = Text;
  if (Controller) Controller->SetCaption(Text);
  // Sent even when the text is the same, unlike size and visibility changes.
  Changed(fcCaption);
}

TPoint TTqForm::ClientToScreen(const TPoint& P) const { return Controller ? Controller->ClientToScreen(P) : P; }

void TTqForm::Changed(int32_t) {}

void TTqForm::CloseQuery(int32_t& Action) { Action = caHide; }

void TTqForm::WindowVisibilityChanged(bool NowVisible) {
  if (Visible == NowVisible) return;
  Visible = NowVisible;
  Changed(fcVisibility);
}

void TTqForm::WindowSizeChanged(int32_t NewWidth, int32_t NewHeight) {
  if (NewWidth == Width && NewHeight == Height) return;
  Width = NewWidth;
  Height = NewHeight;
  Changed(fcSize);
}

void TTqForm::WindowMoved() { Changed(fcPosition); }

int32_t LiveFormCount() { return LiveForms.load(); }

TFColor& FormBackgroundColor() {
  // Shared by reference: an assignment through the result is seen by every later caller.
  static TFColor color{255, 255, 255};
  return color;
}
