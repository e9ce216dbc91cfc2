// The menu services of a form over the drawn menus: the bar's entries as
// items of a native bar, descriptions built into native menus and shown as
// pop-ups, and in the dark scheme the bar painted by the services
// themselves (TMenuTheme). InitWinMenuServicesUnit installs the factory of
// the menu services.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "controls/tqFrameControlStyles.h"
#include "controls/tqMenuServices.h"
#include "platformui/winMenu2.h"

class TMenuTheme : public TRefObject {
 public:
  // From the form's control styles: their default font and its background,
  // the highlight colours of the system, the store's half level.
  explicit TMenuTheme(TControlStyles* Styles);
  TFontParams FontParams;
  TFColor Background;
  TFColor HighlightText;
  TFColor Highlight;
  TFColor DisabledText;
};

class TWinMenuServices;

class TWinMainMenuItem : public TMainMenuItem {
 public:
  TWinMenuServices* WinServices = nullptr;
  TTqMenuItem* NativeItem = nullptr;  // one reference; releasing takes it off the bar
  bool RebuildOnOpen = false;

  void Changed() override;
  void MenuDescChanged() override;
  // The drop-down is about to open: the entry's owner may refresh the
  // description first.
  void DropDownOpening(TTqMenu* Menu);

 protected:
  void Cleanup() override;
};

class TWinMenuServices : public TMenuServices {
 public:
  // Takes over the theme's reference (nil: the light scheme).
  TWinMenuServices(TFormController* Form, TMenuTheme* Theme, TControlStyles* Styles);

  TFormController* FormWindow = nullptr;  // no reference
  TMenuTheme* Theme = nullptr;            // owned
  TTqMenu* MenuBar = nullptr;             // owned
  TTqMenu* PopupMenu = nullptr;           // the last pop-up, owned until the next
  TMenuLook Look;                         // of the bar and every pop-up

  TMainMenuItem* CreateMainMenuItem(int32_t Index, const String& Caption) override;
  void ShowPopup(int32_t X, int32_t Y, TMenuDesc* Desc) override;
  void UpdateMenuBar() override;
  bool IsMenuOpen() override;

  void DrawBarItem(TTqMenuItem* Item, TMenuCanvas* Canvas, const HostRect& Rect, bool Selected);
  void MeasureBarItem(TTqMenuItem* Item, int32_t& Width, int32_t& Height);

 protected:
  void Cleanup() override;
};

// Fills a native menu from a description (items reused, added or released).
void BuildNativeMenu(TWinMenuServices* Services, TTqMenu* Menu, TMenuDesc* Desc);
// A chosen native item selects its entry of the menu's description.
void OnNativeItemClick(TTqMenuItem* Item);
// The factory: nil when the window is no form's.
TMenuServices* CreateWinMenuServices(uintptr_t Window, TControlStyles* Styles);
// Installs CreateWinMenuServices as the menu-services factory.
void InitWinMenuServicesUnit();
