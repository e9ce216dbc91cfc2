// Turns an edit control into a numeric spin edit: up and down buttons that
// step the number (repeating while held), the Up and Down keys and the wheel
// step it too, the number is kept within a range and written as an integer
// or with a fixed number of decimal places. Typed numbers accept "," as well
// as "." for the decimal point; the helper writes its own separator (".").
// Attached to the edit as a tag.
#pragma once

#include <cstdint>

#include "widgets/tqFrameEdit.h"

// Kinds.
enum : uint8_t { skInteger = 0, skDecimal = 1 };

// The auto-repeat of a spin edit's buttons.
inline constexpr int32_t kSpinRepeatDelayMs = 300;
inline constexpr int32_t kSpinRepeatIntervalMs = 50;

// Whether a typed text is a number of the kind ("," read as ".", an empty
// text as "0", a leading point gets "0" in front; the whole text must read).
// Value is set when it is.
bool ReadSpinNumber(const String& Text, uint8_t Kind, double& Value);
// An integer read from the whole text (no separators); false when it does
// not read or leaves the 64-bit range.
bool ReadSpinInteger(const String& Text, int64_t& Value);
// V with Places decimals (rounded), the point written as Separator.
String FormatFixedNumber(double V, int32_t Places, char16_t Separator);
// What Apply writes for V: at most max(MaxDecimals, Decimals) places (16
// with no decimals) with trailing zeros dropped, then padded to Decimals
// places; with no decimals the integer part only.
String FormatSpinNumber(double V, int32_t Decimals, int32_t MaxDecimals, char16_t Separator);

class TSpinEditHelper : public TEventHandler {
 public:
  explicit TSpinEditHelper(TFrameEdit* AEdit);

  String LastText;
  TFrameEdit* Edit = nullptr;  // not owned: the helper is its tag
  uint8_t Kind = skInteger;
  double StepSize = 1;
  double Minimum = -2147483647.0;
  double Maximum = 2147483647.0;
  int32_t Decimals = 2;
  double StoredValue = 0;
  char16_t DecimalSeparator = u'.';
  int32_t MaxDecimals = 3;
  bool ApplyWhileTyping = false;
  int32_t Updating = 0;

  void SetKind(uint8_t AKind);
  void SetRange(double AMinimum, double AMaximum) {
    Minimum = AMinimum;
    Maximum = AMaximum;
  }
  int64_t GetIntValue();
  double GetFloatValue();
  bool IsValidText();
  // 1 down, 2 up; anything else does nothing.
  void Step(int32_t Direction);
  void Apply(bool Clamp, bool Force);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 private:
  void SetEditText(const String& Text);
};

TSpinEditHelper* AttachSpinEditHelper(TFrameEdit* Edit);
