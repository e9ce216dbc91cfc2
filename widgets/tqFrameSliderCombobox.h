// The slider combo: a numeric edit with a drop-down button that opens a
// small pop-up holding a horizontal slider between a minimum and a
// maximum. Up and Down step the number; a typed value is checked, clamped
// and re-formatted when the edit loses the focus; a number checker keeps
// the edit's text numeric ("," and "." both read as the decimal point).
//
// The helper has a namesake in the list view, so it lives in this unit's
// namespace.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "controls/tqFrameMediaControls.h"
#include "widgets/tqFrameComboBox.h"

namespace tqFrameSliderCombobox {

class TScrollHelper : public TPopupHelper {
 public:
  static constexpr int32_t kMargin = 5;
  static constexpr int32_t kSliderLength = 125;

  uint8_t SliderKind = 0;  // 0 the horizontal slider; 1 a scroll bar
  double Value = 0;
  bool Live = false;
  int32_t Decimals = 0;
  bool Open = false;
  char16_t DecimalSeparator = u'.';
  double Minimum = 0, Maximum = 100, StepSize = 1;
  bool Normalize = false;
  bool Round = false;
  std::function<void(TScrollHelper* Helper, TFrameControl* Slider, const String& Text)> OnChange;
  std::function<void(TFrameControl* Control)> OnDropDown;
  TPopupFormPtr Popup;
  TFrameControl* Slider = nullptr;  // "ID_Scroller" in the pop-up

  void SetValue(double AValue);
  double GetValue();
  void SetDecimals(int32_t N);
  // The control's text as a clamped value; an unreadable text is the minimum.
  double ParseText(TComboData* D);
  // The value with exactly Decimals places and ".".
  String ValueText(double AValue) const;
  // Rewrites the text into its normal form; whether it already was.
  bool NormalizeText(String& Text) const;
  bool IsOpen() const { return Popup && Popup->IsShown(); }

  void UnhandledKey(TFrameControl* Control, TKeyboardData& Key) override;
  void DropDown(TComboData* D) override;
  TComboData* AddControl(TFrameControl* Control, TFrameControl* TextControl, TComboGetText GetText,
                         TComboSetText SetText, TComboStateHook StateHook, bool FocusText) override;
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;

 private:
  bool Moving_ = false;   // the slider is moved from the value
  bool Writing_ = false;  // a text is written back
  void MoveSlider();
  void Commit(TComboData* D);
  void Closed();
};

// Keeps an edit's text numeric: a text that is no number is replaced by
// the last numeric one when the edit loses the focus.
class TEditNumChecker : public TEventHandler {
 public:
  TEditNumChecker(TScrollHelper* AHelper, TFrameEdit* AEdit);
  TScrollHelper* Helper = nullptr;
  TFrameEdit* Edit = nullptr;
  String LastValid = u"0";
  static bool IsNumeric(const String& Text);
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;
};

}  // namespace tqFrameSliderCombobox

tqFrameSliderCombobox::TScrollHelper* AttachSliderEdit(TFrameControl* Host, TFrameEdit* Edit);
tqFrameSliderCombobox::TScrollHelper* FindScrollHelper(TFrameControl* Control);
