/*
 * Builds each property by one recipe: make the property, make its inner control on the property's
 * own child frame, then join the two through SetControls. The simple kinds keep no state of their
 * own and plug a free function in as ValueProc, while combo and colour need a choice list or a
 * helper and override ValueAccess instead. Every accessor first puts the current text in Value and
 * only then looks at Set, so a writing call hands back the old value. If the control it needs is
 * missing, it returns before writing. Text for a colour passes through IsColorText before it is
 * parsed.
 */
#include "widgets/tqFrameOptionsProps.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "controls/tqFrameControlStyles.h"
#include "controls/tqStyledCheckBox.h"
#include "core/base/zqTypes.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "widgets/tqFrameMemo.h"
#include "widgets/tqStdFrameEdit.h"

namespace fc = tqFrameControls;
using TProxy = tqFrameOptionsProps::TOptionsPropProxy;

namespace {

// The check box's states in the order of its value texts "0", "1", "2".
constexpr uint8_t kUnchecked = 0, kMixed = 1, kChecked = 2;

// State numbers and texts run in different orders: state 1 (mixed) reads as "2" and state 2
// (checked) as "1". When writing, a text other than "1" or "2" unchecks the box. A control of
// another class leaves Value as the caller passed it.
void CheckBoxValue(String& Value, TFrameControl* Control, const String& NewValue, bool Set) {
  auto* box = dynamic_cast<TFrameCheckBox*>(Control);
  if (!box) return;
  Value = box->State == kUnchecked ? u"0" : box->State == kMixed ? u"2" : u"1";
  if (!Set || NewValue == Value) return;
  box->SetState(NewValue == u"2" ? kMixed : NewValue == u"1" ? kChecked : kUnchecked);
}

void EditValue(String& Value, TFrameControl* Control, const String& NewValue, bool Set) {
  auto* edit = dynamic_cast<TFrameEdit*>(Control);
  if (!edit) return;
  Value = edit->GetText();
  if (Set && NewValue != Value) edit->SetText(NewValue);
}

void EditTextValue(String& Value, TFrameControl* Control, const String& NewValue, bool Set) {
  auto* editor = dynamic_cast<TFrameEditText*>(Control);
  if (!editor) return;
  Value = editor->GetText();
  if (Set && NewValue != Value) editor->SetText(NewValue);
}

void MultilineValue(String& Value, TFrameControl* Control, const String& NewValue, bool Set) {
  auto* paragraph = dynamic_cast<TFrameMultiline*>(Control);
  if (!paragraph) return;
  Value = paragraph->Text;
  if (!Set || NewValue == Value) return;
  // Through the selection, as typing over the whole text would, so the
  // caret ends after the new text.
  paragraph->SetSelection(1, paragraph->GetLength());
  paragraph->ReplaceSelection(NewValue);
  // Positions count from 1, so length + 1 lies behind the last character. The length is read again
  // because the replacement changed it: a new text of 5 characters puts the caret at 6.
  paragraph->SetSelection(paragraph->GetLength() + 1, 0);
}

void ButtonValue(String& Value, TFrameControl* Control, const String& NewValue, bool Set) {
  auto* button = dynamic_cast<TFrameButton*>(Control);
  TFrameCaption* caption = button ? button->GetCaptionControl() : nullptr;
  if (!caption) return;
  Value = caption->Text;
  if (Set) caption->SetText(NewValue);
}

// Setting ValueProc is what makes HasValue true for a proxy, so a kind built without this step
// would count as having no value.
TProxy* MakeProxy(TProxy* Prop, TFrameControl* Inner, TFrameControl* Caption, TOptionsValueProc Proc) {
  Prop->SetControls(Inner, Caption);
  Prop->ValueProc = Proc;
  return Prop;
}

TFrameButton* MakeButton(TOptionsProp* Prop) {
  // Button kind 0, the plain push button, is what the factory makes.
  return CreateFrameButton(Prop->CreateChildFrame(), String());
}

// Plain decimal digits, at most Max in value.
bool IsNumberUpTo(const std::string& S, uint32_t Max) {
  // Ten digits at most keep the sum below 10^10, far inside 64 bits, so the loop needs no overflow
  // test. The cap counts leading zeros too: "0000000255" passes, one more zero fails.
  if (S.empty() || S.size() > 10) return false;
  uint64_t v = 0;
  for (char c : S) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  return v <= Max;
}

}  // namespace

// The number of fields picks the form: three or four are colour components, one or two are a
// single colour with an optional alpha. So "255,128" is the decimal colour 255 with alpha 128, and
// "255,128,0" is red, green and blue. Empty text gives one empty field and is refused.
bool IsColorText(const std::string& Text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t p = Text.find(',', start);
    // Empty fields are kept, so a trailing comma counts: "1,2," splits into three fields and fails
    // on the last one.
    fields.push_back(Text.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  if (fields.size() == 3 || fields.size() == 4) {
    for (const std::string& f : fields)
      if (!IsNumberUpTo(f, 255)) return false;
    return true;
  }
  if (fields.size() > 2) return false;
  if (fields.size() == 2 && !IsNumberUpTo(fields[1], 255)) return false;
  const std::string& c = fields[0];
  if (!c.empty() && c[0] == '#') {
    if (c.size() != 7) return false;
    for (size_t i = 1; i < c.size(); ++i)
      if (!std::isxdigit(static_cast<unsigned char>(c[i]))) return false;
    return true;
  }
  return IsNumberUpTo(c, 0xFFFFFF);
}

// Value is written only on success; after a failure the caller still has its earlier content. A
// lone sign and an empty text both fail.
bool ParseDecimalInt64(const String& Text, int64_t& Value) {
  size_t i = 0;
  const bool negative = !Text.empty() && Text[0] == u'-';
  if (!Text.empty() && (Text[0] == u'-' || Text[0] == u'+')) i = 1;
  if (i >= Text.size()) return false;
  uint64_t v = 0;
  // The negative range reaches one further than the positive one, so the magnitude limit depends
  // on the sign.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    if (c < u'0' || c > u'9') return false;
    const uint64_t d = uint64_t(c - u'0');
    // Tests before multiplying, so v never wraps. With v = 922337203685477580 and d = 8, the
    // positive limit allows only 922337203685477579 and the text is refused; the negative limit
    // allows exactly v, which gives INT64_MIN.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  // Negating while still unsigned avoids signed overflow for INT64_MIN, whose magnitude has no
  // positive int64_t.
  Value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// ---------------------------------------------------------------------------
// Simple kinds

TOptionsProp* CreateCheckBoxProp(TDrawFrame* Frame) {
  auto* prop = new TProxy(Frame);
  TDrawFrame* frame = prop->CreateChildFrame();
  // A CreateCheckBoxProc that has been set takes precedence over the styled check box.
  TFrameCheckBox* box = CreateCheckBoxProc ? CreateCheckBoxProc(frame, String()) : CreateStyledCheckBox(frame, String());
  box->SetAutoSize(false);
  TFrameCaption* caption = box->GetCaptionControl();
  if (caption) caption->SetAlignment(caLeft);
  return MakeProxy(prop, box, caption, CheckBoxValue);
}

TOptionsProp* CreateEditProp(TDrawFrame* Frame) {
  auto* prop = new TProxy(Frame);
  return MakeProxy(prop, CreateEdit(prop->CreateChildFrame()), nullptr, EditValue);
}

TOptionsProp* CreateEditTextProp(TDrawFrame* Frame) {
  auto* prop = new TProxy(Frame);
  return MakeProxy(prop, CreateEditText(prop->CreateChildFrame(), String()), nullptr, EditTextValue);
}

TOptionsProp* CreateMultilineProp(TDrawFrame* Frame) {
  auto* prop = new TProxy(Frame);
  TFrameMultiline* paragraph = CreateFrameMultiline(prop->CreateChildFrame());
  paragraph->SetWordWrap(true);
  return MakeProxy(prop, paragraph, nullptr, MultilineValue);
}

TOptionsProp* CreateButtonProp(TDrawFrame* Frame) {
  auto* prop = new TProxy(Frame);
  TFrameButton* button = MakeButton(prop);
  return MakeProxy(prop, button, button->GetCaptionControl(), ButtonValue);
}

// ---------------------------------------------------------------------------
// Combo

String TComboProp::ChoiceAt(int32_t Index) const {
  // An index outside the list gives an empty string, which ValueAccess relies on when it writes an
  // unchecked index.
  String s;
  if (Index >= 0 && Index < ChoiceCount()) ChoiceList.GetStr(s, Index);
  return s;
}

String TComboProp::ShownText() const {
  TFrameCaption* caption = Button ? Button->GetCaptionControl() : nullptr;
  return caption ? caption->Text : String();
}

void TComboProp::ShowText(const String& Text) {
  // The way the combo helper writes a choice, so that its caption filter
  // never changes what the reader compares with the choices.
  TComboData* d = Combo ? Combo->FindData(Button) : nullptr;
  if (d && d->SetText)
    d->SetText(d->TextControl, Text, true);
  else if (TFrameCaption* caption = Button ? Button->GetCaptionControl() : nullptr)
    caption->SetText(Text);
}

// Replaces the choices in both places that hold them, ChoiceList for reading values back and the
// helper's Items, so the two keep the same order and indices. The first choice is then shown:
// "Low|High" puts "Low" on the button and the value becomes "0".
void TComboProp::SetText(const String& Text) {
  ChoiceList.InitStr(Text, '|');
  if (Combo) {
    Combo->Items.clear();
    for (int32_t i = 0; i < ChoiceCount(); ++i) Combo->Items.push_back(ChoiceAt(i));
  }
  if (ChoiceCount() > 0) ShowText(ChoiceAt(0));
  ArrangeContent();
}

// The chosen index is not stored anywhere; it is found again on each read by comparing the
// button's text with the choices.
void TComboProp::ValueAccess(String& Value, const String& NewValue, bool Set) {
  Value.clear();
  if (!Button || !Button->GetCaptionControl()) return;
  const String shown = ShownText();
  // Every equal choice is looked at, so the last of equal ones wins.
  for (int32_t i = 0; i < ChoiceCount(); ++i)
    if (ChoiceAt(i) == shown) Value = IntToStr(i);
  if (!Set) return;
  int32_t index = 0;
  // Text that is not a number leaves the button alone. A number outside the list, such as 7 with
  // three choices, blanks the button, since ChoiceAt returns an empty string for it.
  if (TryStrToInt(NewValue, index)) ShowText(ChoiceAt(index));
}

TOptionsProp* CreateComboProp(TDrawFrame* Frame) {
  auto* prop = new TComboProp(Frame);
  prop->Button = MakeButton(prop);
  TFrameCaption* caption = prop->Button->GetCaptionControl();
  if (caption) caption->SetAlignment(caLeft);
  prop->Combo = AttachComboHelper(nullptr, prop->Button, true);
  prop->SetControls(prop->Button, caption);
  return prop;
}

// ---------------------------------------------------------------------------
// Colour

TOptionsColorHelper* AttachColorButton(TFrameControl* Button) { return Button ? GetColorDlgHelper(Button) : nullptr; }

// The text given to a colour property is a setting, not a caption. An unknown form name keeps the
// current Form, and alpha can be switched on here but not off again.
void TOptionsProp_Color::SetText(const String& Text) {
  TCommaList fields;
  fields.InitStr(Text, ',');
  String form;
  fields.GetStr(form, 0);
  if (form == u"Color_INT")
    Form = cfDecimal;
  else if (form == u"Color_HEX")
    Form = cfHex;
  else if (form == u"Color_RGB")
    Form = cfRGB;
  String option;
  if (fields.GetCount() > 1) fields.GetStr(option, 1);
  if (option == u"usealpha" && Helper) Helper->UseAlpha = true;
}

void TOptionsProp_Color::ValueAccess(String& Value, const String& NewValue, bool Set) {
  Value.clear();
  if (!Helper) return;
  if (Helper->Undefined)
    Value = Stored;
  else
    Value = Utf8ToUnicode(ColorToStr(Helper->GetColor(), Form, Helper->UseAlpha));
  if (!Set) return;
  // Empty text is how a caller makes the colour undefined. The flag is set first because the
  // branch below depends on it.
  Helper->SetUndefined(NewValue.empty());
  // Stored files are outside input: a text that is not exactly one of the
  // colour forms gives the helper's default colour, rather than whatever a
  // lenient reading would make of it.
  if (!Helper->Undefined) {
    const std::string text = UnicodeToUtf8(NewValue);
    Helper->SetColor(IsColorText(text) ? ByteStrToColorDef(text, Helper->DefaultColor) : Helper->DefaultColor);
  }
  // Kept for every write, also a refused one, but reads use it only while the colour is undefined.
  Stored = NewValue;
}

TOptionsProp* CreateColorProp(TDrawFrame* Frame) {
  auto* prop = new TOptionsProp_Color(Frame);
  TFrameButton* button = MakeButton(prop);
  prop->Helper = AttachColorButton(button);
  prop->SetControls(button, nullptr);
  return prop;
}
