// The least of the platform layer that drawn forms stand on: the base form
// TTqForm with its controller, the controller over a host window (in place of
// the Win32 controller, on the Xlib or headless backend of host/window), the
// count of live forms, the application's terminate request and the forms'
// background colour. The platform layer grows these rather than replacing
// them: it adds events, input and the other change kinds' handling.
//
// User-interface thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "host/window/HostWindow.h"
#include "imaging/tqColors.h"
#include "imaging/tqRects.h"

// The native target of a form: the window handle of the host layer.
using TNativeTarget = std::uintptr_t;

// Change kinds handed to TTqForm::Changed.
enum : int32_t {
  fcShown = 0,
  fcHidden = 1,
  fcCaption = 2,
  fcCursor = 4,
  fcVisibility = 5,
  fcPosition = 6,
  fcSize = 7,
  fcEnabled = 8,
  fcActive = 9,
  fcWindowState = 10,
  fcBorderStyle = 11,
  fcBorderIcons = 12,
};

// Close actions of CloseQuery: 0 keep the form, 1 hide it (the controller
// does), 2 the form has handled the request itself.
enum : int32_t { caKeep = 0, caHide = 1, caHandled = 2 };

class TTqForm;

class TFormController : public TRefObject {
 public:
  explicit TFormController(TTqForm* Form) : Form(Form) {}
  TTqForm* Form = nullptr;  // not owned: the form owns its controller

  // The native window, created when it does not exist yet; 0 when none can
  // be made.
  virtual TNativeTarget GetNativeTarget() = 0;
  // False when the visibility cannot be applied (no window).
  virtual bool SetVisible(bool Visible) = 0;
  virtual bool SetClientSize(int32_t Width, int32_t Height) = 0;
  virtual void SetCaption(const String& Caption) = 0;
  // A client point in screen coordinates; the base knows no window position.
  virtual TPoint ClientToScreen(const TPoint& P) { return P; }
};

using TFormControllerFactory = std::function<TFormController*(TTqForm* Form)>;

// One message of the host window, as the paint handler sees it.
struct THostMessage {
  uint32_t Msg = 0;
  std::uintptr_t WParam = 0;
  std::intptr_t LParam = 0;
  std::intptr_t Result = 0;
};

// The controller over a host window (the Win32 controller's place).
class THostFormController : public TFormController {
 public:
  explicit THostFormController(TTqForm* Form);

  HWND Window = 0;
  // Called for each paint message with the window, the message and a
  // handled flag (the default paint validates the window when not handled).
  std::function<void(HWND Window, THostMessage& Message, bool& Handled)> PaintHandler;

  TNativeTarget GetNativeTarget() override;
  bool SetVisible(bool Visible) override;
  bool SetClientSize(int32_t Width, int32_t Height) override;
  void SetCaption(const String& Caption) override;
  TPoint ClientToScreen(const TPoint& P) override;

 protected:
  void Cleanup() override;

 private:
  std::intptr_t WindowProc(HWND Window, uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam);
};

class TTqForm : public TRefObject {
 public:
  // Nil selects the host controller. Every form made counts as live until
  // its clean-up.
  explicit TTqForm(const TFormControllerFactory& Factory = nullptr);

  TFormController* Controller = nullptr;  // owned
  String Caption;
  bool Visible = false;
  int32_t Width = 320;  // bounds; the host windows have no frame, so also the client size
  int32_t Height = 240;

  void GetClientSize(int32_t& ClientWidth, int32_t& ClientHeight) const;
  int32_t GetWidth() const { return Width; }
  int32_t GetHeight() const { return Height; }

  void Show();
  // Visibility off through the controller; recorded here (with a visibility
  // change) when the controller cannot apply it.
  void Hide();
  void SetClientSize(int32_t ClientWidth, int32_t ClientHeight);
  void SetCaption(const String& Text);
  // Through the controller.
  TPoint ClientToScreen(const TPoint& P) const;

  // Change kinds as listed above; the base does nothing.
  virtual void Changed(int32_t Kind);
  virtual void Invalidate() {}
  // The user asked to close the form; the base answers caHide.
  virtual void CloseQuery(int32_t& Action);

  // What the controller learnt from the window.
  void WindowVisibilityChanged(bool NowVisible);
  void WindowSizeChanged(int32_t NewWidth, int32_t NewHeight);
  void WindowMoved();

 protected:
  void Cleanup() override;
};

int32_t LiveFormCount();


// The forms' background colour (blue, green, red); white until the colour
// scheme sets another one.
TFColor& FormBackgroundColor();
