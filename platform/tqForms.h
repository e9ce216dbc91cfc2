// Forms: the program's top-level windows seen from the platform-neutral
// side. A TTqForm mirrors its window's state (bounds, caption, cursor,
// visibility, activation, window state, border, taskbar button, top-most)
// and announces every change and every input event through its event list.
// The native work is the controller's (TFormController; the window-system
// one is win32/winForms). A setter asks the controller first; when the
// controller cannot apply the value (no window yet) the form records it
// itself through ApplyChanges, so a window made later is made from the
// recorded state, and the window's own reports come back the same way.
//
// User-interface thread only: the form list, the wheel accumulator and the
// code-page cache are unguarded.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "core/threads/tqEvents.h"
#include "host/window/HostWindow.h"
#include "imaging/tqRects.h"
#include "platform/tqKeys.h"

// Change kinds of TFormUpdate; the event fired is kind + 1.
enum : uint8_t {
  fcActivated = 0,
  fcDeactivated = 1,
  fcCaption = 2,
  fcCapture = 3,  // the mouse capture changed (no field)
  fcCursor = 4,
  fcVisibility = 5,
  fcPosition = 6,
  fcSize = 7,
  fcShowInTaskbar = 8,
  fcTopMost = 9,
  fcWindowState = 10,
  fcBorderStyle = 11,
  fcBorderIcons = 12,
  fcNonClientPress = 13,  // a button pressed on the frame (no field)
};

// Form event ids besides kind + 1.
enum : uint32_t {
  feDestroying = 0,
  feKey = 20,           // TKeybordData
  feMouse = 21,         // TMouseData
  feWheel = 22,         // TMouseWheelData
  feAdjustBounds = 23,  // TAdjustBoundsData
};

// Window states: bit 0 minimized, bit 1 maximized.
enum : uint8_t { wsNormal = 0, wsMinimized = 1, wsMaximized = 2, wsMinimizedMaximized = 3 };
// Border styles (0 none, 1 sizeable, 2 sizeable tool, 3 fixed, 4 popup: owned,
// shown without activation and top-most, 5 and 6 dialogs).
enum : uint8_t { bsNone = 0, bsSizeable = 1, bsSizeToolWin = 2, bsFixed = 3, bsPopup = 4, bsDialog = 5, bsSingle = 6 };
// Border icons.
enum : uint8_t { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
// Close actions of CloseQuery: nothing, hide, hide and free (from a posted
// message, never inside the form's own handling), minimize.
enum : int32_t { caNone = 0, caHide = 1, caFree = 2, caMinimize = 3 };
// Mouse buttons and kinds of TMouseData.
enum : int32_t { mbNone = 0, mbLeft = 1, mbRight = 4, mbMiddle = 5 };
enum : uint8_t { mkMove = 0, mkDown = 1, mkUp = 2, mkDoubleClick = 3 };
// Key kinds of TKeybordData.
enum : uint8_t { kkUp = 0, kkDown = 1, kkChar = 2 };

// One change record; arrays of up to four are passed to ApplyChanges.
struct TFormUpdate {
  uint8_t Kind = 0;
  int32_t Left = 0, Top = 0;       // kind 6
  int32_t Width = 0, Height = 0;   // kind 7
  String Caption;                  // kind 2
  int32_t Cursor = 0;              // kind 4
  uint8_t Visible = 0;             // kind 5
  uint8_t ShowInTaskbar = 0;       // kind 8
  uint8_t TopMost = 0;             // kind 9
  uint8_t WindowState = 0;         // kind 10
  uint8_t BorderStyle = 0;         // kind 11
  uint8_t BorderIcons = 0;         // kind 12
};

class TKeybordData : public TRefObject {
 public:
  uint8_t Shift = 0;
  uint16_t Key = 0;  // virtual key for up and down, the UTF-16 unit for a character; 0: consumed
  uint8_t Kind = 0;
};

class TMouseData : public TRefObject {
 public:
  uint8_t Shift = 0;
  int32_t X = 0, Y = 0;  // client coordinates
  int32_t Button = 0;
  uint8_t Kind = 0;
};

class TMouseWheelData : public TRefObject {
 public:
  uint8_t Shift = 0;
  int32_t X = 0, Y = 0;
  TWheelRecord Wheel;
};

class TAdjustBoundsData : public TRefObject {
 public:
  TRect Rect;
};

class TTqForm;
class TTextInputClient;

class TFormController : public TRefObject {
 public:
  TTextInputClient* TextInputClient = nullptr;  // not held
  std::function<void(TTextInputClient*, int32_t, int64_t)> NextTextInputNotify;
  TTqForm* Form = nullptr;                    // the form owns its controller
  TFormController* ModalChild = nullptr;       // shown modally over this one
  // A close that came after the modal child was hidden, before its run had
  // returned: carried out when the run returns.
  bool CloseAfterModal = false;

  // Links form and controller both ways and takes the form's first bounds
  // from GetBoundsRect.
  explicit TFormController(TTqForm* Form);

  virtual double GetScaleX() { return 1.0; }
  virtual double GetScaleY() { return 1.0; }
  // The base is a controller without a native window: it applies nothing
  // (the form records every change) and answers from the form's state.
  // The window's default rectangle before it exists.
  virtual void GetBoundsRect(TRect& Rect) { Rect = TRect{0, 0, 320, 240}; }
  virtual bool IsMouseCaptured() { return false; }
  virtual TPoint ClientToScreen(const TPoint& P) { return P; }
  virtual TPoint ScreenToClient(const TPoint& P) { return P; }
  virtual bool ContainsScreenPoint(const TPoint& P);
  // True when applied to the native window.
  virtual bool SetBounds(const TRect& Rect) { return false; }
  virtual bool SetCaption(const String& Caption) { return false; }
  virtual bool SetCursor(int32_t Id) { return false; }
  virtual bool SetVisible(bool Value) { return false; }
  virtual bool SetShowInTaskbar(bool Value) { return false; }
  virtual bool SetTopMost(bool Value) { return false; }
  virtual bool SetWindowState(uint8_t Value) { return false; }
  virtual bool SetBorderStyle(uint8_t Value) { return false; }
  virtual bool SetBorderIcons(uint8_t Value) { return false; }
  virtual void SetFullScreen(bool Value) {}
  virtual void Flash() {}
  virtual void Activate() {}
  virtual void Close();
  // A close that waited for the end of a modal run (the base closes at
  // once; a window takes its close message again).
  virtual void CloseAgain() { Close(); }
  virtual void SetCapture() {}
  virtual void ReleaseCapture() {}
  virtual void Invalidate() {}
  virtual void InvalidateRect(const TRect& Rect) {}
  // The form's size when there is no window.
  virtual void GetClientRect(TRect& Rect);
  virtual TPoint GetClientOrigin() { return TPoint{}; }
  virtual HWND GetHandle() { return 0; }
  virtual bool IsActive();
  virtual bool GetFullScreen() { return false; }
  virtual uint32_t GetBackgroundColor();
  // Shows the form and runs the modal loop until it is hidden again.
  virtual void ShowModal(TFormController* Owner);
  virtual void ShowOwned(TFormController* Owner);
  virtual void TextInputNotify(TTextInputClient* Sender, int32_t Kind, int64_t Param);
  virtual void TextInputChanged() {}
  // Hooks itself in front of the client's notification (nil detaches).
  virtual void SetTextInputClient(TTextInputClient* Client);
  virtual void UpdateComposition(const TPoint* Caret) {}
  virtual bool IsKeyDown(uint32_t VirtualKey) { return false; }
  virtual bool SetTaskbarProgress(uint8_t State, float Value) { return false; }
  // Bitmap rows of 32-bit blue, green, red, alpha; Opacity in 256ths (256,
  // the image as it is, is what callers give for an opacity of 1.0).
  virtual bool SetLayeredImage(const HostPixels& Bitmap, int32_t Opacity) { return false; }

  void ApplyChanges(const TFormUpdate* Updates, int32_t Count);
  void Changed(uint8_t Kind);
  void Paint(const TRect& Rect);

 protected:
  // True while a modal child keeps the form from closing. The child blocks
  // only while it is shown: once hidden, the owner is enabled again and a
  // close is kept for the moment its run returns.
  bool HeldByModalChild();
};

using TFormControllerFactory = std::function<TFormController*(TTqForm* Form)>;
// Makes the controller of a form constructed without a factory; the window
// unit installs its own.
extern TFormControllerFactory DefaultFormControllerFactory;

class TTqForm : public TRefObject {
 public:
  // Nil: DefaultFormControllerFactory.
  explicit TTqForm(const TFormControllerFactory& Factory = nullptr);

  TTqForm* Next = nullptr;
  TFormController* Controller = nullptr;  // owned
  std::vector<TRefObject*> OwnedObjects;  // one reference each, released with the form
  TEvents* Events = nullptr;
  TRect BoundsRect;
  String Caption;
  int32_t Cursor = 0;
  bool Visible = false;
  bool TopMost = false;
  uint8_t WindowState = wsNormal;
  uint8_t BorderStyle = bsSizeable;
  bool Active = false;
  bool ShowInTaskbar = false;
  TKeybordData* KeyData = nullptr;
  TMouseData* MouseData = nullptr;
  TMouseWheelData* WheelData = nullptr;
  TAdjustBoundsData* AdjustData = nullptr;
  uint8_t BorderIcons = biSystemMenu | biMinimize | biMaximize;
  uint32_t Color = 0;
  bool ShownModeless = false;

  virtual void Paint(const TRect& Rect) {}
  // Fires the kind's event; after a size change also Resized.
  virtual void Changed(uint8_t Kind);
  virtual void AdjustBounds(TRect& Rect);
  virtual void CloseQuery(int32_t& Action) { Action = caHide; }
  virtual void Resized() {}
  virtual void KeyEvent(uint8_t Shift, uint16_t& Key, uint8_t Kind);
  virtual void MouseEvent(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Kind);
  virtual void MouseWheel(uint8_t Shift, int32_t X, int32_t Y, TWheelRecord& Wheel);
  // Returns when the form is hidden again.
  virtual void ShowModal(TTqForm* Owner = nullptr);
  virtual void Show(TTqForm* Owner);

  void SetBounds(const TRect& Rect);
  void SetCaption(const String& Text);
  void SetCursor(int32_t Id);
  void SetVisible(bool Value);
  void Hide() { SetVisible(false); }
  void SetShowInTaskbar(bool Value);
  void SetTopMost(bool Value);
  void SetWindowState(uint8_t Value);
  void SetBorderStyle(uint8_t Value);
  void SetBorderIcons(uint8_t Value);
  void SetFullScreen(bool Value);
  bool GetFullScreen();
  bool IsActive();
  bool IsMouseCaptured();
  void Activate();
  void Close();
  TPoint ClientToScreen(const TPoint& P);
  bool ContainsScreenPoint(int32_t X, int32_t Y);
  void GetClientSize(int32_t& Width, int32_t& Height);
  // Bounds of that size at the same top-left (the windows here have no
  // frame of their own inside the bounds).
  void SetClientSize(int32_t Width, int32_t Height);
  void Show() { Show(nullptr); }
  int32_t GetWidth() const { return BoundsRect.Width(); }
  int32_t GetHeight() const { return BoundsRect.Height(); }
  void ApplyChanges(const TFormUpdate* Updates, int32_t Count);
  // The wheel handler of the translation routine: a record of whole notches
  // to MouseWheel.
  void WheelNotches(uint8_t Shift, int32_t X, int32_t Y, int32_t Notches);

 protected:
  void Cleanup() override;
};

TTqForm* FirstForm();
int32_t LiveFormCount();
// Walks the forms comparing their windows (asking makes a form's window).
TTqForm* FindFormByHandle(HWND Handle);

// The forms' background colour as 0x00RRGGBB; false until it is set.
bool GetFormBackgroundColor(uint32_t& Rgb);
void SetFormBackgroundColor(uint32_t Rgb);

// The registered "MSWHEEL_ROLLMSG" message.
uint32_t WheelRollMessage();

// ---- Input translation of window messages ----

struct TFormMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

using TMouseCallback = std::function<void(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Kind)>;
using TWheelCallback = std::function<void(uint8_t Shift, int32_t X, int32_t Y, int32_t Notches)>;
// Reports whether the key was consumed (set to 0).
using TKeyCallback = std::function<bool(uint8_t Shift, uint16_t& Key, uint8_t Kind)>;

// The per-window state of the key translation (the Alt + keypad codes).
struct TKeyState {
  int32_t AltCode = 0;
  int32_t AltPhase = 0;  // 0 none, 1 Alt down, 2 started with 0, 3 started with another digit
  uint8_t LastKind = 0;
  uint8_t LastConsumed = 0;
};

bool TranslateMouseMessage(const TFormMessage& Msg, const TMouseCallback& Callback);
// Window: whose client coordinates the screen point becomes.
bool TranslateWheelMessage(const TFormMessage& Msg, HWND Window, const TWheelCallback& Callback);
bool TranslateKeyMessage(const TFormMessage& Msg, TKeyState& State, bool UnicodeWindow, const TKeyCallback& Callback);
// The wheel accumulator shared by all forms (tests start from 0).
void ResetWheelAccumulator();
// The character of an Alt code: codes 1 to 31 the graphic characters of code
// page 437; 32 to 255 the byte in Windows-1252 (phase 2) or code page 437
// (phase 3); 0 for any other code.
char16_t AltCodeCharacter(int32_t Code, int32_t Phase);
