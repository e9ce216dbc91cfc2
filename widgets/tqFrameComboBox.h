// Combo boxes without a combo-box class: a helper attached as a tag to an
// edit control with a drop-down button, or to a push or speed button, keeps
// the choices, opens them in a pop-up menu under the control (a click or
// Alt+Down), steps through them with the arrow and page keys and the wheel
// while the menu is closed, selects by typed prefix (characters typed within
// a second of each other extend it) and writes the chosen text back. A
// menu closed without a choice (Escape, Alt+Down, a click elsewhere)
// restores the text the control had when it opened; a click within 200 ms
// of a close does not reopen it. Prefixes compare under core's Unicode
// case folding. Timing reads the helper's clock, which tests may replace.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/threads/tqEvents.h"
#include "widgets/tqFrameEdit.h"
#include "widgets/tqPopupForm.h"

class TFrameButton;

using TComboGetText = std::function<String(TFrameControl* TextControl)>;
using TComboSetText = std::function<void(TFrameControl* TextControl, const String& Text, bool Apply)>;
using TComboCanDropDown = std::function<bool(TFrameControl* Control)>;
using TComboStateHook = std::function<void(TFrameControl* Control, bool Opened)>;

// One control a helper serves.
struct TComboData {
  TFrameControl* Control = nullptr;      // clicked, gets the keys
  TFrameControl* TextControl = nullptr;  // shows the text
  TComboGetText GetText;
  TComboSetText SetText;
  TComboCanDropDown CanDropDown;  // unset: always
  bool FocusText = false;
  TComboStateHook StateHook;
  String SavedText;  // when the menu opened
};

// Links controls to a pop-up.
class TPopupHelper : public TEventHandler {
 public:
  TFrameControl* ActiveControl = nullptr;  // whose pop-up is open
  std::vector<std::unique_ptr<TComboData>> Data;
  TFrameControl* Host = nullptr;
  bool ForceAbove = false, ForceAlignRight = false;
  // Milliseconds of a monotonic clock; the wrap-safe clock unless replaced.
  std::function<int64_t()> Clock;

  int64_t Now() const;
  TComboData* FindData(TFrameControl* Control) const;

  virtual void TextChanged(TComboData* D) {}
  virtual void KeyWhileOpen(TComboData* D, TKeyboardData& Key) {}
  virtual void Step(TFrameControl* Control, int32_t Delta) {}
  virtual void UnhandledKey(TFrameControl* Control, TKeyboardData& Key);
  virtual void TypeAhead(TFrameControl* Control, TKeyboardData& Key) {}
  virtual void DropDown(TComboData* D) = 0;
  virtual TComboData* AddControl(TFrameControl* Control, TFrameControl* TextControl, TComboGetText GetText,
                                 TComboSetText SetText, TComboStateHook StateHook, bool FocusText);

 protected:
  void Cleanup() override;
};

class TComboHelper : public TPopupHelper {
 public:
  static constexpr int32_t kReopenGuardMs = 200;
  static constexpr int32_t kTypeAheadMs = 1000;

  std::vector<String> Items;  // "-" is a divider
  int64_t LastCloseTime = 0;
  bool HasClosed = false;
  TFrameControl* FocusedControl = nullptr;
  int64_t TypeAheadTime = 0;
  String TypeAheadText;
  String CurrentText;
  int32_t FirstChoice = 0;
  bool Typing = false;
  std::function<void(TComboHelper* Helper, TFrameControl* TextControl, const String& Text, bool Committed)> OnSelect;
  std::function<void(TFrameControl* Control)> OnDropDown;
  bool Refill = true;
  bool Live = false;
  bool IgnoreHover = false;
  TPopupMenuPtr Menu;

  void AddItems(const String* Strings, int32_t High, int32_t Count);
  void AddItems(std::initializer_list<const char16_t*> Strings);
  int32_t GetItemIndex(TFrameControl* Control);
  TPopupMenu* GetMenu();
  bool IsOpen() const { return Menu && Menu->IsShown(); }
  String GetItemText(int32_t Index) const;
  // The first item from Start on that begins with the text; -1 for none.
  int32_t FindPrefix(const String& Text, int32_t Start) const;
  void FillMenu(bool Fill);
  void RecordCloseTime();

  void TextChanged(TComboData* D) override;
  void KeyWhileOpen(TComboData* D, TKeyboardData& Key) override;
  void Step(TFrameControl* Control, int32_t Delta) override;
  void TypeAhead(TFrameControl* Control, TKeyboardData& Key) override;
  void DropDown(TComboData* D) override;
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;

 private:
  bool Writing_ = false;
  void Write(TComboData* D, const String& Text, bool Committed, bool Apply);
  void Closed();
  void SelectInMenu(int32_t Index);
};

// For a push or speed button (its caption shows the text); with WithArrow a
// downward arrow follows the caption's text.
TComboHelper* AttachComboHelper(TFrameControl* Host, TFrameButton* Button, bool WithArrow);
// For an edit control (its inner editor shows the text); with SetButtons
// the edit gets its drop-down button.
TComboHelper* AttachComboEdit(TFrameControl* Host, TFrameEdit* Edit, bool SetButtons);
TComboHelper* FindComboHelper(TFrameControl* Control);
// Adds an edit to a helper: its inner editor shows the text (written by
// SetComboEditText), focus-text on, no state hook, and it drops down only
// while it shows its drop-down button.
TComboData* AddEditToHelper(TPopupHelper* Helper, TFrameEdit* Edit);
// Writes the text into an edit's editor; when it continues what the editor
// holds (ignoring case), the completed part stays selected for typing on.
void SetComboEditText(TFrameEditText* Editor, const String& Text, bool Apply);
