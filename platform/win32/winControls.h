// Real child windows of the window system wrapped as objects: a control
// makes its window of a class of its own name inside a parent window, gets
// every message of it through the subclassing chain and destroys it with
// itself. The few places that put controls into a window the program does
// not draw itself use them (the label and the picture preview of the
// drawn file dialog).
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "platform/win32/winWndAPI.h"

// Messages of the controls, as Win32 numbers them.
inline constexpr uint32_t WM_SETFONT = 0x0030;
inline constexpr uint32_t WM_GETFONT = 0x0031;

// The system colours the controls and menus paint with, as 0x00RRGGBB
// (the standard light scheme; there is no system palette to follow here).
enum : int32_t {
  COLOR_HIGHLIGHT = 13,
  COLOR_HIGHLIGHTTEXT = 14,
  COLOR_BTNFACE = 15,
  COLOR_GRAYTEXT = 17,
  COLOR_BTNTEXT = 18,
  COLOR_MENUHILIGHT = 29,
};
uint32_t GetSysColor(int32_t Index);

struct TCreateParams {
  String Caption;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  void* Param = nullptr;
  TWndClassRecord WindowClass;
  String WinClassName;
};

class TWinControl : public TRefObject {
 public:
  HWND Handle = 0;
  uintptr_t Font = 0;  // set with WM_SETFONT
  TWndProc DefWndProc = nullptr;
  intptr_t PrevProc = 0;
  String ClassName;

  // Makes the window inside Parent (CreateHandle) and gives it the parent's
  // font (SetParent); raises TCommonException when the window system
  // refuses. Called once the object is whole, so that the window's first
  // messages reach the derived class's handling.
  void Create(HWND Parent);
  void CreateHandle(HWND Parent);
  void SetParent(HWND Parent);
  HostRect GetBounds();
  void SetBounds(const HostRect& Rect);
  void SetText(const String& Text);
  void Show(bool Visible);

  virtual void CreateParams(TCreateParams& Params);
  virtual void InitWindowClass(TWndClassRecord& WndClass) = 0;
  virtual intptr_t WndProc(TWndMessage& Message);
  // The object's class name, which is also its window class's name.
  virtual String GetClassName() const = 0;

 protected:
  void Cleanup() override;
  // The class's own procedure for a message.
  intptr_t CallDefault(const TWndMessage& Message);
};

// The control whose window is being made (its first message ties it).
TWinControl*& CreatingControl();
// The procedure of every control class: ties a new window to its control.
intptr_t InitialWndProc(HWND Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam);
// The class records this process registered (and the stand-in system
// classes): false for an unknown name.
bool GetWinClassInfo(const String& Name, TWndClassRecord& Record);
void AddWinClassInfo(const TWndClassRecord& Record);
