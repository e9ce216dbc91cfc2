// The form controller over the window system: it registers the window class
// "TTqForm", makes the form's window from the form's recorded state, passes
// every message of it through the hook manager, turns window messages into
// the form's input events and change records, and applies the form's
// setters to the window. InitWinFormsUnit installs it as the default
// controller of new forms and installs the graphics device's present sink,
// so a swap chain's frames appear in their windows.
//
// The border styles and icons become window-manager hints (decorations,
// window type, fixed size, override-redirect for popups, the owner as
// transient-for, skip-taskbar and above states). Without a window manager
// the window system echoes the position, size and activation itself, so
// forms behave the same with or without one. Never produced here: presses
// on the frame (kind 13), sizing messages (the minimum size goes to the
// size hints) and the taskbar's button-created message.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/tqForms.h"
#include "platform/win32/winHooks.h"

// The class procedure of "TTqForm" windows.
intptr_t FormCreationWindowProc(HWND Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam);

class TCustomWinFormController : public TFormController {
 public:
  using TFormController::TFormController;
  virtual bool HandleAllocated() = 0;
  virtual void CreateHandle() = 0;
  virtual void RecreateHandle() = 0;
};

class TWinFormController : public TCustomWinFormController {
 public:
  explicit TWinFormController(TTqForm* Form);

  HWND Handle = 0;
  intptr_t WindowProcThunk = 0;
  HWND ThunkWindow = 0;
  uint8_t StyleUpdating = 0;
  uint8_t TaskbarState = 0;  // 0 none, 2 normal, 4 error, 8 paused
  float TaskbarValue = 0;
  TKeyState KeyState;
  bool Painted = false;
  TPoint CaretPoint{kNoCaret, kNoCaret};
  bool DarkTitle = false;
  bool CompositionPending = false;
  bool FullScreen = false;
  uint8_t SavedBorderStyle = 0;
  bool SavedMaximized = false;
  TRect SavedBounds;
  TWinFormController* Owner = nullptr;
  bool CaptureOnClick = true;
  // When set, paint messages go to it instead of the form's Paint.
  std::function<void(TWinFormController* Sender, HWND Window, TFormMessage& Msg, bool& Handled)> OnPaint;

  static constexpr int32_t kNoCaret = static_cast<int32_t>(0x80000001);

  void GetBoundsRect(TRect& Rect) override;
  bool IsMouseCaptured() override;
  TPoint ClientToScreen(const TPoint& P) override;
  TPoint ScreenToClient(const TPoint& P) override;
  bool ContainsScreenPoint(const TPoint& P) override;
  bool SetBounds(const TRect& Rect) override;
  bool SetCaption(const String& Caption) override;
  bool SetCursor(int32_t Id) override;
  bool SetVisible(bool Value) override;
  bool SetShowInTaskbar(bool Value) override;
  bool SetTopMost(bool Value) override;
  bool SetWindowState(uint8_t Value) override;
  bool SetBorderStyle(uint8_t Value) override;
  bool SetBorderIcons(uint8_t Value) override;
  void SetFullScreen(bool Value) override;
  void Flash() override;
  void Activate() override;
  void Close() override;
  void CloseAgain() override;
  void SetCapture() override;
  void ReleaseCapture() override;
  void Invalidate() override;
  void InvalidateRect(const TRect& Rect) override;
  void GetClientRect(TRect& Rect) override;
  TPoint GetClientOrigin() override;
  HWND GetHandle() override;
  bool IsActive() override;
  bool GetFullScreen() override { return FullScreen; }
  uint32_t GetBackgroundColor() override;
  void ShowModal(TFormController* Owner) override;
  void ShowOwned(TFormController* Owner) override;
  void TextInputNotify(TTextInputClient* Sender, int32_t Kind, int64_t Param) override;
  void UpdateComposition(const TPoint* Caret) override;
  bool IsKeyDown(uint32_t VirtualKey) override;
  bool SetTaskbarProgress(uint8_t State, float Value) override;
  bool SetLayeredImage(const HostPixels& Bitmap, int32_t Opacity) override;
  bool HandleAllocated() override { return Handle != 0; }
  void CreateHandle() override;
  void RecreateHandle() override;

  // The window's own handling of a message; sets Handled where it answers.
  virtual void WindowProc(TFormMessage& Msg, bool& Handled);
  // After the default handling.
  virtual void AfterDefaultProc(TFormMessage& Msg);

 protected:
  void Cleanup() override;

 private:
  friend intptr_t FormCreationWindowProc(HWND, uint32_t, uintptr_t, intptr_t);
  intptr_t FormWindowProc(TWndMessage& Msg);
  void Subclass(HWND Window);
  void DestroyHandle();
  void ApplyStyles();
  void ShowWithState(bool Activate);
  void MouseInput(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Kind);
  bool KeyInput(uint8_t Shift, uint16_t& Key, uint8_t Kind);
  void ReportBounds();
  uint8_t WindowStateOfPlacement() const;
};

// Window styles of a form's state: style and extended style as the window
// system numbers them.
void ComputeFormStyles(const TTqForm& Form, uint32_t& Style, uint32_t& ExStyle);
// What the window manager is told for those.
HostFrame ComputeFormFrame(const TTqForm& Form, HWND OwnerWindow);

// The message that frees a form when it arrives (close action 2).
uint32_t FreeFormMessage();
// The form window that took the mouse capture through its controller.
HWND CapturedFormWindow();

// Installs the controller factory, the cursor hooks and the present sink.
void InitWinFormsUnit();
