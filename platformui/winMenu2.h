// The object model over the drawn menus of winMenuSystem: a menu
// (TTqMenu) holds items (TTqMenuItem), each with a command id of the
// process-wide pool, and a helper ties a tree of menus to a window, either
// as a form's menu bar (TTqMainMenuHelper, through the form's window hook)
// or as a pop-up tracked through a hidden window (TTqPopupMenuHelper).
// Menu handles exist only while a tree is attached or open; submenus get
// their items when they open.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "controls/tqMenuServices.h"
#include "core/base/SysObj.h"
#include "imaging/FastDIB.h"
#include "imaging/tqImage.h"
#include "platform/tqForms.h"
#include "platform/tqKeys.h"
#include "platform/win32/winHooks.h"
#include "platformui/winMenuSystem.h"

// Item flags.
enum : uint8_t { mifDefault = 1, mifRadio = 2, mifChecked = 4, mifHidden = 8, mifDisabled = 16 };
// Kinds of TTqMenu::ItemChanged.
enum : int32_t { mcInserted = 0, mcChanged = 1, mcRemoved = 2 };

// ---- command ids ----

// The lowest free id (0 is never handed out); the pool doubles when full.
uint32_t AllocMenuCommandId();
void FreeMenuCommandId(uint32_t Id);
// Marks First..Last in use (growing the pool as needed); Release frees them.
void ReserveMenuCommandIds(uint32_t First, uint32_t Last);
void ReleaseMenuCommandIds(uint32_t First, uint32_t Last);
// The highest id in use (0 for none) and the pool's size in bits.
uint32_t HighestMenuCommandId();
int32_t MenuCommandIdPoolSize();

class TTqMenu;
class TTqMenuHelper;

class TTqMenuItem : public TRefObject {
 public:
  TTqMenuItem();

  uint8_t Flags = 0;
  TTqMenu* Parent = nullptr;   // no reference
  TTqMenu* SubMenu = nullptr;  // one reference
  String Caption;
  String Text;  // as shown: the caption, a tab and the shortcut text
  TImage* Image = nullptr;     // one reference
  TFastDIB* Bitmap = nullptr;  // made from Image once, owned
  uint32_t CommandId = 0;
  std::function<void(TTqMenuItem*)> OnClick;
  TShortcut ShortCut;
  TMenuItemInfo Info;

  // Fills Info for an insertion or update; false for a hidden item.
  bool FillItemInfo();
  void SetCaption(const String& Value);
  void SetFlags(uint8_t Value);
  // Takes one reference of the menu (nil removes the submenu).
  void SetSubMenu(TTqMenu* Value);
  void SetShortCut(const TShortcut& Value);
  void SetImage(TImage* Value);
  // The image as a 32-bit DIB, premultiplied by alpha (nil without one).
  TFastDIB* GetBitmapHandle();

  virtual void Changed();
  virtual void Click();

 protected:
  void Cleanup() override;
};

class TTqMenu : public TRefObject {
 public:
  HMENU Handle = 0;
  std::vector<TTqMenuItem*> Items;  // one reference each
  TTqMenuHelper* Helper = nullptr;  // the tree's, no reference
  TMenuDesc* Desc = nullptr;        // no reference
  std::function<void(TTqMenu*)> OnPopup;
  bool OwnerDraw = false;
  std::function<void(TTqMenuItem*, TMenuCanvas*, const HostRect&, bool Selected)> OnDrawItem;
  std::function<void(TTqMenuItem*, int32_t& Width, int32_t& Height)> OnMeasureItem;
  // The colours and font of the tree when shown (else the light default).
  bool HasLook = false;
  TMenuLook Look;

  TTqMenuItem* AddItem() { return InsertItem(GetCount()); }
  TTqMenuItem* InsertItem(int32_t Index);
  void DeleteItem(int32_t Index);
  void RemoveItem(TTqMenuItem* Item);
  TTqMenuItem* GetItem(int32_t Index) const;
  int32_t GetCount() const { return static_cast<int32_t>(Items.size()); }
  int32_t IndexOf(const TTqMenuItem* Item) const;
  // Shows the tree as a pop-up at the screen point; the chosen item (already
  // clicked) or nil.
  TTqMenuItem* Popup(int32_t X, int32_t Y, bool SelectFirst);
  // The helper on every menu of the tree; the handles forgotten.
  void SetHelper(TTqMenuHelper* Value);
  void ForgetHandles();

  virtual void Rebuild();
  virtual TTqMenuItem* FindItemById(uint32_t Id);
  virtual void HandleMessage(HWND Window, THookMsg& Msg, bool& Handled);
  virtual void DoPopup();
  virtual void ItemChanged(TTqMenuItem* Item, int32_t Kind);

 protected:
  void Cleanup() override;

 private:
  friend class TTqMenuItem;
  // The item leaves the list without its reference being released.
  void Forget(TTqMenuItem* Item);
};

class TTqMenuHelper : public TRefObject {
 public:
  virtual HMENU CreateHandle() = 0;
  // Before a menu of the tree opens: its items are inserted now.
  virtual void Prepare(TTqMenu* Menu);
  virtual void ItemChanged(TTqMenu* Menu, TTqMenuItem* Item, int32_t Kind) {}
  virtual void Redraw() {}
};

class TTqPopupMenuHelper : public TTqMenuHelper {
 public:
  TTqPopupMenuHelper(TTqMenu* AMenu, bool ASelectFirst);
  TTqMenu* Menu = nullptr;  // the tree being tracked
  HWND Window = 0;          // the hidden window that owns the tracking
  bool SelectFirst = false;
  HMENU CreateHandle() override { return CreatePopupMenu(); }

 protected:
  void Cleanup() override;
};

class TTqMainMenuHelper : public TTqMenuHelper {
 public:
  TTqMenu* Menu = nullptr;
  HWND Window = 0;
  TFormController* Form = nullptr;
  HMENU CreateHandle() override { return CreatePopupMenu(); }
  void ItemChanged(TTqMenu* AMenu, TTqMenuItem* Item, int32_t Kind) override;
  void Redraw() override;
  // The form window's hook: the bar tree's messages, then the bar's own.
  void WindowHook(HWND W, THookMsg& Msg, bool& Handled);
};

class TShellMenu;

// A menu whose items the shell's menu (winExplorerMenu) adds when it first
// opens, with command ids of the pool above every id in use.
class TTqExplorerMenu : public TTqMenu {
 public:
  // Names joined with ";", each relative to the folder; names that do not
  // exist there are skipped.
  TTqExplorerMenu(HWND Window, const String& FolderPath, const String& Names);
  TShellMenu* ShellMenu = nullptr;  // owned
  uint32_t FirstId = 0, LastId = 0;
  bool HasShellMenu() const { return ShellMenu != nullptr; }

  void Rebuild() override;
  // Runs the shell's command of an id of its range; never an item.
  TTqMenuItem* FindItemById(uint32_t Id) override;
  void HandleMessage(HWND Window, THookMsg& Msg, bool& Handled) override;

 protected:
  void Cleanup() override;
};

// Makes the tree the menu bar of the form's window (which must exist); the
// tree's old helper is replaced.
bool AttachMainMenu(TFormController* Form, TTqMenu* Menu);
void DetachMainMenu(TTqMenu* Menu);
// The pixels one check mark takes (the system's SM_CXMENUCHECK).
int32_t MenuCheckWidth();
// Drops the pool and the helper window's class (the unit's end).
void DoneWinMenu2Unit();
