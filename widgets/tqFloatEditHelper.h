// The numeric drag edit: a helper on an edit control that holds a number,
// changed by dragging a handle control (usually the field's label) left or
// right one unit per pixel, by the arrow and page keys, by a right-click
// menu of preset values, and reset by a middle click or a double click on
// the handle. The handle's mouse events are caught by an invisible child
// of it (TMouseHook). TRepeatClickHelper repeats a control's action while
// its left button is held, catching up missed intervals in one firing.
//
// User-interface thread only; repetition runs on the toolkit's ticks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "widgets/tqFrameEdit.h"
#include "widgets/tqPopupForm.h"

class TFloatEditHelper;

// Answers over the whole handle except its margins although its own size is
// zero; draws nothing.
class TMouseHook : public TFrameControl {
 public:
  TMouseHook(TDrawFrame* AFrame, TFrameControl* ATarget);

  TFrameControl* Target = nullptr;
  int32_t MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;

  void GetDrawBounds(TRect&) override {}
  bool PtInControl(int32_t PX, int32_t PY) override;
};

// Flag bits of TFloatEditHelper::Flags.
enum : uint8_t {
  feDragInRange = 1,  // dragged values stay in the range
  feTextInRange = 2,  // values read from the text or set clamped stay in it
};

class TFloatEditHelper : public TEventHandler {
 public:
  // No slider: this system's drag edits have none.
  explicit TFloatEditHelper(TFrameEdit* AEdit);

  TFrameEdit* Edit = nullptr;  // not owned; cleared when it goes
  uint8_t Flags = 0;
  double Minimum = 0, Maximum = 100;
  uint8_t DragBits = 0;  // shift and button bits of the handle event being handled
  TMouseHook* Hook = nullptr;
  bool Dragging = false;
  TPoint DragStart;
  double DragStartValue = 0;
  bool Adjusting = false;
  double DefaultValue = 0;
  double Step = 1.0, BigStep = 10.0;
  int32_t Decimals = 3;
  std::function<void(TFloatEditHelper*, TPopupMenu*)> OnFillMenu;
  // The menu and the index of the chosen item.
  std::function<void(TFloatEditHelper*, TPopupMenu*, int32_t)> OnMenuSelect;
  std::function<void(TFloatEditHelper*)> OnReset;
  TPopupMenuPtr Menu;                  // while shown
  std::vector<String> MenuNames;       // the names of the built-in items

  void SetHook(TMouseHook* AHook);
  // Flags are kept only when Max > Min; otherwise nothing is limited.
  void SetRange(double Min, double Max, uint8_t AFlags);
  // The trimmed text as a number ("." or ","); the default for text that is
  // no finite number; limited with feTextInRange.
  double GetValue();
  void SetValue(double V);
  void SetValueClamped(double V);
  void Reset();
  // The built-in menu's values: round(minimum), round(default),
  // round(maximum), each only above the one before and not +-2147483647.
  std::vector<int32_t> MenuValues() const;
  // Shows the value menu at the screen point; false without form services.
  bool ShowMenu(const TPoint& ScreenPoint);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;

 private:
  void HookMouse(tqDrawFrameUtils::TMouseData& M);
  void MenuClosed(TPopupMenu* M);
};

// A drag edit's text as a number: characters below code 33 cut from both
// ends, "." or "," as the decimal point; Default for text that is no finite
// number.
double ReadFloatEditText(const String& Text, double Default);

// The edit's helper; else nil without Create; else a new helper with a
// hook of margins (MarginX, MarginY, MarginX, MarginY) on the handle.
TFloatEditHelper* AttachFloatEditHelper(TFrameEdit* Edit, TFrameControl* Handle, int32_t MarginX, int32_t MarginY,
                                        bool Create);

class TRepeatClickHelper : public TEventHandler {
 public:
  // Joins the control's tags; FirstDelay and Interval in ms (an interval
  // below 1 counts as 1).
  TRepeatClickHelper(TFrameControl* AControl, int32_t AFirstDelay, int32_t AInterval);

  TFrameControl* Control = nullptr;  // cleared when it goes
  int32_t FirstDelay = 0, Interval = 0;
  int64_t PressTime = 0;
  int64_t NextDue = 0;  // ms after the press
  bool Pressed = false;
  // Nil: the control's Click event fires instead.
  std::function<void(TRepeatClickHelper*, int32_t)> OnRepeat;
  // The clock in ms (tests put their own).
  std::function<int64_t()> Clock;

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;

 private:
  void Fire(int32_t Count);
};
