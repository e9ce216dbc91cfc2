// The menus of the window system, drawn by the program: there are no
// native menus here, so this unit keeps menu handles (lists of item
// records shaped as Win32's), shows a handle as the menu bar of a window
// in the window's menu band (host/window) and tracks a handle as a pop-up:
// every level a drawn override-redirect popup window, the pointer and the
// keyboard grabbed while it is open (released however the tracking ends),
// a nested message loop until an entry is chosen or the menu is dismissed.
//
// The owner window of a bar or a pop-up gets the Win32 messages a menu
// sends: WM_INITMENUPOPUP before a submenu opens, WM_MEASUREITEM and
// WM_DRAWITEM for owner-drawn bar items, WM_COMMAND with the chosen id
// when the tracking did not ask for the id back.
//
// Keys: Alt (pressed and released alone) and F10 put the bar into keyboard
// mode; Alt with a letter opens the bar entry of that mnemonic; in a menu
// the arrows move (Left and Right also across the bar), Enter chooses,
// Escape closes one level, a letter chooses the entry of its mnemonic.
// A click outside every open level dismisses the menu.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/SysObj.h"
#include "host/window/HostWindow.h"
#include "imaging/FastDIB.h"
#include "imaging/tqColors.h"

using HMENU = std::uintptr_t;

// Item records as Win32 numbers their parts.
inline constexpr uint32_t MIIM_STATE = 0x01, MIIM_ID = 0x02, MIIM_SUBMENU = 0x04, MIIM_CHECKMARKS = 0x08,
                          MIIM_TYPE = 0x10, MIIM_DATA = 0x20, MIIM_BITMAP = 0x80;
inline constexpr uint32_t MFS_CHECKED = 0x08, MFS_GRAYED = 0x03, MFS_DEFAULT = 0x1000, MFS_HILITE = 0x80;
inline constexpr uint32_t MFT_OWNERDRAW = 0x100, MFT_RADIOCHECK = 0x200, MFT_SEPARATOR = 0x800;
// Menu messages.
inline constexpr uint32_t WM_DRAWITEM = 0x002B, WM_MEASUREITEM = 0x002C, WM_COMMAND = 0x0111,
                          WM_INITMENUPOPUP = 0x0117;
// Owner-draw states.
inline constexpr uint32_t ODS_SELECTED = 0x0001, ODS_DISABLED = 0x0004, ODS_HOTLIGHT = 0x0040;
// Tracking flags.
inline constexpr uint32_t TPM_RIGHTBUTTON = 0x0002, TPM_RETURNCMD = 0x0100;

struct TMenuItemInfo {
  uint32_t Size = 80;
  uint32_t Mask = 0;
  uint32_t Type = 0;
  uint32_t State = 0;
  uint32_t Id = 0;
  HMENU SubMenu = 0;
  uintptr_t Data = 0;
  String Text;  // the caption, a tab and the shortcut text
  // Drawn beside the text (not owned; the item that set it keeps it).
  TFastDIB* Bitmap = nullptr;
};

// Colours and font of drawn menus (0x00RRGGBB).
struct TMenuLook {
  TFontParams Font;
  uint32_t Background = 0xF0F0F0;
  uint32_t Text = 0x000000;
  uint32_t HighlightBack = 0x3399FF;
  uint32_t HighlightText = 0xFFFFFF;
  uint32_t DisabledText = 0x6D6D6D;
  uint32_t Separator = 0xC0C0C0;
  uint32_t Border = 0x808080;
  double Scale = 1.0;  // the screen's pixels per inch / 96
};

// An offscreen picture drawn with the program's text services, then copied
// to a device context.
class TMenuCanvas {
 public:
  TMenuCanvas(int32_t Width, int32_t Height);
  ~TMenuCanvas();
  TMenuCanvas(const TMenuCanvas&) = delete;
  TMenuCanvas& operator=(const TMenuCanvas&) = delete;

  int32_t Width() const { return Width_; }
  int32_t Height() const { return Height_; }
  void Fill(const HostRect& Rect, uint32_t Rgb);
  // Text with its top-left at (X, Y) in the font's face and size, cut to
  // Clip.
  void Text(const String& Text, int32_t X, int32_t Y, const TFontParams& Font, uint32_t Rgb, const HostRect& Clip);
  // A 32-bit DIB blended by its alpha.
  void Bitmap(TFastDIB* Dib, int32_t X, int32_t Y);
  bool Present(HostDC DC, int32_t X, int32_t Y);
  // The picture as 0x00RRGGBB rows.
  void ReadPixels(std::vector<uint32_t>& Pixels);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl_;
  int32_t Width_ = 0, Height_ = 0;
};

// The font's text width and line height (0 without text services).
int32_t MenuTextWidth(const String& Text, const TFontParams& Font);
int32_t MenuFontHeight(const TFontParams& Font);
// The caption as shown: every "&" removed and the character after it kept;
// Mnemonic gets the lower-cased character after the first single "&"
// (0 for none).
String StripMnemonic(const String& Caption, char16_t* Mnemonic = nullptr);

// What WM_DRAWITEM and WM_MEASUREITEM point to (lParam).
struct TDrawItemStruct {
  uint32_t ItemId = 0;
  uint32_t ItemState = 0;
  TMenuCanvas* Canvas = nullptr;
  HostRect Rect;
  uintptr_t ItemData = 0;
  HMENU Menu = 0;
};
struct TMeasureItemStruct {
  uint32_t ItemId = 0;
  int32_t ItemWidth = 0;
  int32_t ItemHeight = 0;
  uintptr_t ItemData = 0;
};

// Gives the labels of winCommonControls their text: drawn in the light
// scheme's default font and the button-text colour, at the label's top left
// and cut to it.
void InstallLabelTextPainter();

// ---- handles ----

HMENU CreateMenu();       // a bar
HMENU CreatePopupMenu();  // a drop-down or pop-up
// Destroys the menu and its submenus; false for an unknown handle.
bool DestroyMenu(HMENU Menu);
bool IsMenu(HMENU Menu);
int32_t GetMenuItemCount(HMENU Menu);  // -1 for an unknown handle
// At Pos (past the end: appended).
bool InsertMenuItemByPos(HMENU Menu, int32_t Pos, const TMenuItemInfo& Info);
bool DeleteMenuByPos(HMENU Menu, int32_t Pos);
bool DeleteMenuById(HMENU Menu, uint32_t Id);
// Sets the parts Info.Mask names of the item with the command id.
bool SetMenuItemInfoById(HMENU Menu, uint32_t Id, const TMenuItemInfo& Info);
bool GetMenuItemInfoByPos(HMENU Menu, int32_t Pos, TMenuItemInfo& Info);
// Submenus opened from this menu take its look.
void SetMenuLook(HMENU Menu, const TMenuLook& Look);
// The look of light windows: the light styles' default font and colours.
TMenuLook DefaultMenuLook();

// ---- the bar ----

// Shows the bar in the window's menu band (0: none); the window's messages
// that concern the bar go through MenuBarHandleMessage, which the caller
// hooks in front of the window's own handling.
bool SetMenu(HWND Window, HMENU Menu);
HMENU GetMenu(HWND Window);
// Lays the bar out again and repaints it in the band it has.
bool DrawMenuBar(HWND Window);
// The bar's part of a message of its window; Handled when it took it.
intptr_t MenuBarHandleMessage(HWND Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam, bool& Handled);
// The bar's entries' rectangles in window coordinates (tests, hit tests).
std::vector<HostRect> MenuBarItemRects(HWND Window);
// The height of a bar in that look.
int32_t MenuBarHeight(const TMenuLook& Look);

// ---- tracking ----

// Shows the menu at the screen point and returns when it closed: with
// TPM_RETURNCMD the chosen id (0 for none), else non-zero when one was
// chosen, whose WM_COMMAND then went to Owner. SelectFirst highlights the
// first entry (keyboard-opened menus).
uint32_t TrackPopupMenuEx(HMENU Menu, uint32_t Flags, int32_t X, int32_t Y, HWND Owner, bool SelectFirst = false);
// Called with each popup window of a tracking once it is shown, before the
// loop takes its input (tests drive the menu from here).
std::function<void(HWND Popup, int32_t Level)>& MenuPopupShownHook();
// The open popup windows, outermost first (empty when no menu is open).
std::vector<HWND> OpenMenuPopups();
// Ends a running tracking as if dismissed.
void EndMenu();
