// Menus described once, apart from any platform: a TMenuDesc is a list of
// entries (captions, command ids or names, states, shortcuts, submenus);
// choosing one fires the description's event 13 with SelectedIndex set for
// the time of the event only. A form's TMenuServices holds its menu bar's
// entries and shows descriptions as pop-up menus, never inside the caller:
// a request is posted to the application's queue and shown when dispatched,
// so a control may ask for a context menu from within its own input
// handling. The platform's menu unit implements the abstract operations and
// installs the factory; until then a form has no menu bar.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/text/tqByteString.h"
#include "core/threads/tqEventList.h"
#include "core/threads/tqEvents.h"
#include "platform/tqKeys.h"

class TMenuDesc;
class TMenuServices;
class TControlStyles;

// Entry flags.
enum : uint8_t { mfRadio = 1, mfChecked = 2 };
// Events of a description.
enum : uint32_t { mdGoingAway = 0, mdItemSelected = 13 };
// The index that addresses the entry just appended.
inline constexpr int32_t kLastMenuItem = 2147483647;

struct TMenuItemDesc {
  String Caption;  // exactly "-": a separator
  TByteString Name;
  int32_t Id = 0;
  bool Disabled = false;
  TShortcut ShortCut;  // Key 0: none
  uint8_t Flags = 0;
  TMenuDesc* SubMenu = nullptr;  // one reference
};

class TMenuDesc : public TEvents {
 public:
  explicit TMenuDesc(const String& AName = String());

  std::vector<TMenuItemDesc> Items;  // Items.size() is the count
  int32_t SelectedIndex = -1;
  String MenuName;
  int32_t DefaultIndex = -1;
  TRefObject* Attached = nullptr;  // one reference, released with the description

  int32_t ItemCount() const { return static_cast<int32_t>(Items.size()); }
  TMenuDesc* AddItem(const String& Caption, int32_t Id, bool Enabled = true);
  TMenuDesc* AddNamedItem(const String& Caption, const String& ItemName, bool Enabled = true);
  TMenuDesc* AddSeparator();
  void SetItemFlags(uint8_t Flags, int32_t Index);
  // Takes over the reference; released when no entry can take it.
  void SetSubMenu(TMenuDesc* Sub, int32_t Index);
  void SetShortCut(uint16_t Key, uint8_t Shift, int32_t Index);
  void SetDefaultIndex(int32_t Index);
  void Clear();
  // Copies the entries, submenus deeply.
  void Assign(const TMenuDesc* Source);
  // The handler gets DeliveredId for event 13; Recursive also on every
  // submenu, depth first.
  void AddSelectHandler(TEventHandler* Handler, bool Recursive, uint32_t DeliveredId);
  void Select(int32_t Index);
  int32_t GetSelectedId() const;
  TByteString GetSelectedName() const;

 protected:
  void Cleanup() override;

 private:
  // The entry an index addresses (clamped to the last), nil for none.
  TMenuItemDesc* ItemAt(int32_t Index);
};

class TMainMenuItem : public TRefObject {
 public:
  TMenuServices* Services = nullptr;  // back link
  int32_t Index = -1;
  String Caption;
  TMenuDesc* MenuDesc = nullptr;  // one reference
  bool Disabled = false, Hidden = false;
  std::function<void(TMainMenuItem*)> OnClick;

  void SetCaption(const String& Text);
  void SetDisabled(bool Value);
  void SetHidden(bool Value);
  void SetMenuDesc(TMenuDesc* Desc, bool Owned);

  virtual void Changed() = 0;
  virtual void MenuDescChanged() = 0;

 protected:
  void Cleanup() override;
};

class TPopupData : public TRefObject {
 public:
  TMenuServices* Services = nullptr;
  int32_t X = 0, Y = 0;
  TMenuDesc* MenuDesc = nullptr;  // its reference goes to the second posting

 protected:
  void Cleanup() override;
};

class TMenuServices : public TEventHandler {
 public:
  std::vector<TMainMenuItem*> MainItems;  // one reference each
  uint32_t PopupEventId = 0;
  TPopupData* PendingPopup = nullptr;  // not counted
  int32_t UpdateCount = 0;
  bool RebuildPending = false;
  std::function<void(TMenuServices*)> OnMenuHeightChanged;

  int32_t MainItemCount() const { return static_cast<int32_t>(MainItems.size()); }
  // Nil for an index outside 0..count (an owned description is released).
  TMainMenuItem* InsertMainItem(int32_t Index, const String& Caption, TMenuDesc* Desc, bool Owned);
  TMainMenuItem* AddMainItem(const String& Caption, TMenuDesc* Desc, bool Owned) {
    return InsertMainItem(MainItemCount(), Caption, Desc, Owned);
  }
  void RemoveMainItem(TMainMenuItem* Item);
  int32_t BeginUpdate() { return ++UpdateCount; }
  int32_t EndUpdate();
  void RequestRebuild();
  // Returns at once; the menu shows from the application's queue.
  void PopupMenu(int32_t X, int32_t Y, TMenuDesc* Desc, bool Owned);
  virtual bool IsPopupPending() { return PendingPopup != nullptr; }
  // An open menu of the services (the platform knows).
  virtual bool IsMenuOpen() { return false; }

  virtual TMainMenuItem* CreateMainMenuItem(int32_t Index, const String& Caption) = 0;
  // Returns when the menu closed and its command was delivered.
  virtual void ShowPopup(int32_t X, int32_t Y, TMenuDesc* Desc) = 0;
  virtual void UpdateMenuBar() {}

 protected:
  void Cleanup() override;


 private:
  friend class TPopupData;
  // A request that is going away (its clean-up).
  void ForgetPopup(TPopupData* Data);
  void HandlePopupEvent(TRefObject* Sender, uint32_t EventId, TEventParam Param);
  std::vector<TPopupData*> Outstanding_;  // posted, not yet gone
};

// Makes a form's menu services from its native window and its styles; nil
// until the platform's menu unit installs its own.
using TMenuServicesFactory = std::function<TMenuServices*(uintptr_t Window, TControlStyles* Styles)>;
TMenuServicesFactory& MenuServicesFactory();
// The description of the shell's context menu of files in a folder, named
// ":shell"; the default answers nil.
using TShellMenuDescHook =
    std::function<TMenuDesc*(const String& Folder, const std::vector<String>& Files, int32_t Count)>;
TShellMenuDescHook& ShellMenuDescHook();
