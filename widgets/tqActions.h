// Window commands defined once and shown in several places. An action has a
// command id, a name (also the key of its caption and of its shortcuts), a
// translated caption, shortcuts and state flags; it lives in an actions set
// that carries the window's update and execute handlers. Action lists
// arrange actions into menu descriptions; the main-menu helper turns them
// into a form's menu bar. Shortcuts are matched through a 32-bucket table
// keyed by the low five bits of the key code, rebuilt only after a change.
//
// Shortcut texts come from a settings file the user may edit: a part that
// does not parse is skipped, never an error.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "controls/tqFormServices.h"
#include "controls/tqMenuServices.h"
#include "core/threads/tqEvents.h"
#include "platform/tqKeys.h"

class TAction;
class TActionsSet;
class TActionsList;

// The caption of one item of a repeated action; it may set the action's
// checked and radio flags and mark the item as the menu's default.
using TActionItemCaptionProc =
    std::function<void(String& Caption, TAction* Action, int32_t SubIndex, bool& IsDefault)>;
using TActionHandler = std::function<void(TActionsSet* Set, TAction* Action)>;

// Check states of menu items.
enum : uint8_t { csNone = 0, csRadioUnchecked = 1, csChecked = 2, csRadioChecked = 3 };

class TAction : public TRefObject {
 public:
  int32_t RegistryId = -1;
  TAction* Next = nullptr;  // of the same set, newer first
  TActionsSet* Set = nullptr;
  uint32_t CommandId = 0;
  TByteString Name;
  std::vector<TShortcut> Shortcuts;
  String CaptionSpec;
  TActionsList* SubList = nullptr;  // one reference
  bool Checked = false, Hidden = false, Radio = false, Disabled = false, HideWhenDisabled = false, Toggle = false;
  int32_t SelectedSubIndex = 0;
  int32_t RepeatCount = 0;  // n > 0: menus show the action n times
  TActionItemCaptionProc ItemCaption;

  TAction();

  // "=" and a text: that text untranslated; "section:key" or a key in the
  // set's caption section; none: the name. A missing translation shows "?"
  // and the name. Ampersands are removed unless kept.
  String GetCaption(bool KeepAmpersands);
  void SetCaption(const String& Spec) { CaptionSpec = Spec; }
  void SetLiteralCaption(const String& Text) { CaptionSpec = u"=" + Text; }
  void SetSubList(TActionsList* List);
  // Parts split at the separator that are no shortcut are skipped.
  void SetShortcuts(const String& Text, char16_t Separator);
  bool Matches(uint16_t Key, uint8_t Shift) const;
  // Asks the update handler; whether the action is enabled.
  bool Update();
  // Whether it ran.
  bool Execute();

 protected:
  void Cleanup() override;
};

// The action with that registry id (menu items carry them); nil for none.
TAction* ActionByRegistryId(int32_t Id);
int32_t ActionRegistryCount();

// An object registered with a set: it leaves the set's list when released
// and is detached and released when the set goes first.
class TActionObject : public TRefObject {
 public:
  explicit TActionObject(TActionsSet* ASet);
  TActionsSet* Set = nullptr;
  int32_t IndexInSet = -1;

 protected:
  void Cleanup() override;
};

class TActionsList : public TActionObject {
 public:
  struct TPair {
    TAction* Action = nullptr;     // none: a separator
    TActionsList* Sub = nullptr;  // one reference
  };
  explicit TActionsList(TActionsSet* ASet) : TActionObject(ASet) { Items.reserve(16); }

  std::vector<TPair> Items;

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  void AddItem(TAction* Action, TActionsList* Sub = nullptr);
  bool SetSubList(TAction* Action, TActionsList* Sub);
  TAction* GetAction(int32_t Index) const;
  // A new description (the caller's) or nil when nothing would show.
  // Separators never lead, trail or come twice in a row.
  TMenuDesc* BuildMenu();

 protected:
  void Cleanup() override;
};

class TActionsSet : public TEventHandler {
 public:
  static constexpr int32_t kBuckets = 32;

  // A parent set lists the new one as a child (and holds a reference).
  TActionsSet(TActionsSet* Parent, const String& CaptionSection);

  std::vector<TAction*> ById;  // action per command id
  std::map<std::string, TAction*> Names;
  TAction* Head = nullptr;      // one reference each along Next
  TAction* Unknown = nullptr;   // command id 0
  std::vector<TActionsSet*> Children;  // one reference each
  std::vector<TActionObject*> Objects;  // one reference each
  bool ShortcutsValid = false;
  std::vector<TAction*> Buckets[kBuckets];
  String CaptionSection;
  TActionHandler OnExecute, OnUpdate;

  TAction* AddAction(uint32_t CommandId, const String& Name, const String& CaptionSpec = String());
  TAction* FindAction(uint32_t CommandId);
  TAction* FindActionByName(const String& Name);
  void SetHandlers(TActionHandler Execute, TActionHandler Update);
  // One pair per id; an id that finds no action (as -1) is a separator.
  // The list is registered with the set (the caller borrows it).
  TActionsList* CreateList(const std::vector<int64_t>& Ids);
  bool HandleKey(uint16_t Key, uint8_t Shift);
  // Every action takes the shortcuts of the key of its name in the
  // section (separated by ","; a missing key clears them). False when the
  // file was not read or has no such section.
  bool LoadShortcuts(const String& FileName, const String& Section);
  void InvalidateShortcuts() { ShortcutsValid = false; }

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;

 private:
  friend class TActionObject;
  void RebuildShortcuts();
};

// Builds a form's menu bar from actions and their lists.
class TMainMenuActionsHelper : public TEventHandler {
 public:
  // Without menu services, the form's own.
  TMainMenuActionsHelper(TFormServices* Form, TMenuServices* Menu);

  TMenuServices* Menu = nullptr;
  std::vector<TActionsList::TPair> Bar;  // sub-lists held by one reference

  void AddMenu(TAction* Action, TActionsList* Sub);
  void BeginUpdate();
  void EndUpdate();
  void Rebuild();

 protected:
  void Cleanup() override;

 private:
  int32_t UpdateCount_ = 0;
  void OpenEntry(TMainMenuItem* Item);
};
