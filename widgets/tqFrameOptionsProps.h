// The ready-made editing kinds of the options list: a check box, an edit
// control, a single-line editor, a wrapped paragraph, a push button, a combo
// button with its choices and a colour button. Each shows one value as text
// through its value accessor, so the options store and the property editors
// read and write every kind alike through TOptionsProp::GetValue and
// TOptionsProp::SetValue. Writers compare before they write where a write
// would fire a change, so storing the same value again changes nothing.
//
// Value texts: check box "0" unchecked, "1" checked, "2" mixed; combo the
// index of the chosen choice (empty when the caption is none of them);
// colour the colour in its text form (decimal, "#RRGGBB" or "r,g,b", with
// ",a" for a translucent colour when alpha is used), or the text last
// written while the colour is undefined.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "widgets/tqFrameColorHelper.h"
#include "widgets/tqFrameComboBox.h"
#include "widgets/tqFrameOptionsList.h"

namespace tqFrameOptionsProps {
// The class the simple kinds are made of: the list's proxy, a value
// callback over the inner control, under its own name.
class TOptionsPropProxy : public ::TOptionsPropProxy {
 public:
  using ::TOptionsPropProxy::TOptionsPropProxy;
};
}  // namespace tqFrameOptionsProps

// A push button with a combo helper; the caption text given to the
// property is the list of choices separated by "|".
class TComboProp : public TOptionsProp {
 public:
  using TOptionsProp::TOptionsProp;

  TFrameButton* Button = nullptr;
  TCommaList ChoiceList;  // separated by "|"
  TComboHelper* Combo = nullptr;

  int32_t ChoiceCount() const { return ChoiceList.GetCount(); }
  String ChoiceAt(int32_t Index) const;
  // The text on the button, which need not be one of the choices.
  String ShownText() const;
  // Puts a text on the button the way the combo helper writes a choice
  // (the caption's mnemonic filter left out); the caption then reports a
  // change when the text differs.
  void ShowText(const String& Text);

  void ValueAccess(String& Value, const String& NewValue, bool Set) override;
  String GetCaption() override { return ChoiceList.Text.ToStr(); }
  void SetText(const String& Text) override;
  bool HasValue() override { return true; }
};

// What a colour property holds on its button: the colour button helper,
// which draws the swatch and opens the colour dialog on a click.
using TOptionsColorHelper = TColorDlgHelper;
// The helper already on the button, or a new one.
TOptionsColorHelper* AttachColorButton(TFrameControl* Button);

class TOptionsProp_Color : public TOptionsProp {
 public:
  using TOptionsProp::TOptionsProp;

  // Text forms, as ColorToStr numbers them.
  enum : int32_t { cfDecimal = 0, cfHex = 1, cfRGB = 2 };

  TOptionsColorHelper* Helper = nullptr;
  String Stored;  // the text last written
  int32_t Form = cfHex;

  void ValueAccess(String& Value, const String& NewValue, bool Set) override;
  // "Color_INT", "Color_HEX" or "Color_RGB", optionally followed by
  // ",usealpha".
  void SetText(const String& Text) override;
  bool HasValue() override { return true; }
};

TOptionsProp* CreateCheckBoxProp(TDrawFrame* Frame);
TOptionsProp* CreateEditProp(TDrawFrame* Frame);
TOptionsProp* CreateEditTextProp(TDrawFrame* Frame);
TOptionsProp* CreateMultilineProp(TDrawFrame* Frame);
TOptionsProp* CreateButtonProp(TDrawFrame* Frame);
TOptionsProp* CreateComboProp(TDrawFrame* Frame);
TOptionsProp* CreateColorProp(TDrawFrame* Frame);

// Whether a colour text has exactly one of the shapes the colour forms
// write: a decimal colour value up to 16777215, "#" and six hexadecimal
// digits (either with ",alpha" after it), or three or four numbers 0..255
// separated by ",".
bool IsColorText(const std::string& Text);

// A decimal 64-bit integer with an optional sign and nothing else around it.
bool ParseDecimalInt64(const String& Text, int64_t& Value);
