// The window that hosts a frame tree: a drawing form that owns the frame
// device and the root frame, turns the window's mouse, wheel and key events
// into dispatches through the tree, runs the update pass and the painting,
// and drives the handlers' one-shot ticks with a timer at the display's
// refresh rate. Changes made while events are handled are collected under
// an update lock; ticks, layout and the one repaint run when the outermost
// lock ends. The form knows no controls: whoever puts content on it sets
// OnResize, OnKey and OnMoved.
//
// User-interface thread only. The tick timer's thread only posts; posted
// events of workers are delivered under one lock (the postman's notifier).
#pragma once

#include <cstdint>
#include <functional>

#include "controls/tqDrawFrames.h"
#include "core/threads/tqTimer2.h"
#include "platform/tqAppPostman.h"
#include "surfaces/tqDrawForm.h"

class TDrawFrameForm;
class T3DScreen;

class TFormDevice : public TFrameDevice {
 public:
  TFormDevice(float DpiX, float DpiY) : TFrameDevice(DpiX, DpiY) {}
  TDrawFrameForm* Form = nullptr;  // not owned
  bool UpdateNeeded = false;
  bool RepaintNeeded = false;
  int32_t PaintDepth = 0;
  bool HoverRefresh = false;

  void SetTickTimer(bool Enabled) override;
  int32_t UpdateHover(TDrawFrame* Root) override;
  TPoint FrameToScreen(TDrawFrame* Root) override;
  // Ignored while painting; an empty rectangle asks only for a pass.
  void Invalidate(const TRect& R) override;
  TTextElement* CreateTextElement(const String& Text, int32_t First, int32_t Count, const TFontParams& Font,
                                  int32_t TextFlags) override;
  void GetFontMetrics(TFontMetrics& Metrics, const TFontParams& Font) override;
};

// A callback that sees (and may widen) the rectangle about to be painted;
// true when it changed it. Made with a form, it links itself at the head of
// the form's chain; its clean-up unlinks it.
class TExtraDrawCallback : public TRefObject {
 public:
  using TMethod = std::function<bool(TRect& UpdateRect)>;
  TExtraDrawCallback(TDrawFrameForm* AForm, TMethod AMethod);
  TExtraDrawCallback* Next = nullptr;  // the one registered before
  TDrawFrameForm* Form = nullptr;
  TMethod Method;

 protected:
  void Cleanup() override;
};

class TDrawFrameForm : public TDrawForm {
 public:
  explicit TDrawFrameForm(bool Accelerated = false, const TFormControllerFactory& Factory = nullptr);

  // trunc(1000 / rate) with the rate clamped to 60..1000 Hz.
  static uint32_t TickIntervalFor(int32_t RefreshRate);
  static constexpr uint32_t kHoverInterval = 50;

  TFormDevice* Device = nullptr;   // owned
  TDrawFrame* RootFrame = nullptr;  // owned
  int32_t UpdateLock = 0;
  bool TickLate = false;
  uint32_t LastPassTime = 0;
  TCustomTimer* TickTimer = nullptr;  // owned; nil without a platform timer
  uint32_t TickInterval = 16;
  TTimerLink HoverTimer;
  bool MouseHeld = false;
  int32_t HeldButton = 0;
  TKeyboardData* KeyData = nullptr;  // owned
  int32_t InputBlock = 0;
  TPostmanEventNotifier* PostmanNotifier = nullptr;  // owned
  TExtraDrawCallback* ExtraDraw = nullptr;            // newest first, not owned
  bool InputDisabled = false;
  std::function<void(TDrawFrameForm*)> OnMoved;
  std::function<void(TDrawFrameForm*, int32_t Width, int32_t Height)> OnResize;
  std::function<void(TDrawFrameForm*, TKeyboardData& Key)> OnKey;
  int32_t DefaultCursor = 0;
  // The clock of the pass (the program clock; tests replace it).
  std::function<uint32_t()> Clock;

  void BeginUpdate(int32_t Count = 1);
  // The outermost one runs the ticks and paints what is pending, once.
  void EndUpdate();
  // Paints everything pending now and gives up the whole lock; answers the
  // depth it found.
  int32_t FlushUpdates();
  void PostmanCallback(uint32_t Code);
  void TickTimerEvent();
  void HoverTimerEvent();

  void KeyEvent(uint8_t Shift, uint16_t& Key, uint8_t Kind) override;
  void MouseEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Kind) override;
  void MouseWheel(uint8_t Shift, int32_t X, int32_t Y, TWheelRecord& Wheel) override;
  void ShowModal(TTqForm* Owner = nullptr) override;
  void Moved() override;
  // The window was shown, resized or changed state: the surface takes the
  // new size and the whole client area is laid out and painted again.
  void UpdateSurface(bool Repaint) override;
  void Paint(TDevDrawSurface* Surface) override { PaintSurface(Surface); }
  virtual void PaintSurface(TDevDrawSurface* Surface);

  // The 3D screen the form is drawn with; nil when it is drawn in software.
  virtual T3DScreen* Get3DScreen();
  // The form of a frame tree's device; nil for another device.
  static TDrawFrameForm* OfDevice(TFrameDevice* Device);

  // The point lies in the client area and this form's window is the one
  // under it on the screen.
  bool PointInWindow(const TPoint& Client, const TPoint& Screen);

 protected:
  void Cleanup() override;

 private:
  // Ticks, then the paint of what is pending.
  void RunPass();
  bool CallExtraDraw(TExtraDrawCallback* Link, TRect& R);
  void SetFormCursor(int32_t Cursor);
};
