/*
 * Keeps a number in step between an edit's text and a slider in a pop-up. Typing, the arrow keys
 * and slider moves arrive through TScrollHelper::HandleEvent, which parses the text or scales the
 * slider position into Value and then updates the other side. Moving_ and Writing_ mark the
 * helper's own updates, so the change events they cause are not taken for user input. A click
 * opens the pop-up through DropDown, and Closed undoes the open state. TEditNumChecker watches the
 * same edit separately and puts back the last numeric text, while AttachSliderEdit wires both
 * objects to an edit.
 */
#include "widgets/tqFrameSliderCombobox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/text/tqStringUtils.h"

namespace fc = tqFrameControls;

namespace tqFrameSliderCombobox {

namespace {

constexpr uint16_t kVkUp = 38, kVkDown = 40;

// A finite number read from the whole text, "." as the point.
bool ReadNumber(const String& Text, double& Value) {
  // The finite check turns away infinities and NaN, which would otherwise pass through the
  // clamping and scaling further on.
  return TryStrToFloat(Text, Value) && std::isfinite(Value);
}

// Text with a fixed number of places and "." as the point. The sign is dropped when only zeros
// remain: -0.004 with 2 places prints as "-0.00" and comes back as "0.00".
String FixedText(double Value, int32_t Decimals) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(Decimals, 0, 15), Value);
  // snprintf returns the length the full text would have had, or a negative number on failure, so
  // the count is held between 0 and the 63 characters the buffer can carry.
  String text(buffer, buffer + std::max(0, std::min<int>(n, sizeof buffer - 1)));
  if (text.find_first_not_of(u"-0.") == String::npos && !text.empty() && text[0] == u'-') text.erase(0, 1);
  return text;
}

// With at most that many places, trailing zeros dropped.
String TrimmedText(double Value, int32_t Decimals) {
  String text = FixedText(Value, Decimals);
  // Zeros are stripped only behind a point, otherwise "100" would shrink to "1". With 2 places,
  // 2.5 goes from "2.50" to "2.5" and 3 from "3.00" to "3".
  if (text.find(u'.') != String::npos) {
    while (!text.empty() && text.back() == u'0') text.pop_back();
    if (!text.empty() && text.back() == u'.') text.pop_back();
  }
  return text;
}

String WithSeparator(String Text, char16_t Separator) {
  for (char16_t& c : Text)
    if (c == u'.') c = Separator;
  return Text;
}

}  // namespace

String TScrollHelper::ValueText(double AValue) const { return FixedText(AValue, std::max(0, Decimals)); }

double TScrollHelper::ParseText(TComboData* D) {
  if (!D || !D->GetText) return Value;
  String text = D->GetText(D->TextControl);
  if (const size_t at = text.find(DecimalSeparator); at != String::npos) text[at] = u'.';
  double v = Minimum;
  // A failed read may already have stored a non-finite number in v, so v is set to the minimum
  // again.
  if (!ReadNumber(text, v)) v = Minimum;
  if (v > Maximum) return Maximum;
  if (v < Minimum) return Minimum;
  // Rounding goes through the printed text, so the value equals what a text of that many places
  // reads back as. With 2 places, 1.239 becomes 1.24.
  if (Round && Decimals > 0) ReadNumber(FixedText(v, Decimals), v);
  return v;
}

// Works on the characters alone, without reading a number: places are padded or cut, not rounded.
// With 2 places "7" becomes "7.00", ".5" becomes "0.50" and "1.239" becomes "1.23". Commit uses
// just the result of the comparison and writes a text made from the parsed value instead.
bool TScrollHelper::NormalizeText(String& Text) const {
  String t = Text.empty() ? String(u"0") : Text;
  if (const size_t at = t.find(DecimalSeparator); at != String::npos) t[at] = u'.';
  if (Decimals > 0) {
    size_t point = t.find(u'.');
    if (point == String::npos) {
      t += u'.';
      point = t.size() - 1;
    }
    if (point == 0) {
      t.insert(0, 1, u'0');
      point = 1;
    }
    const size_t places = t.size() - point - 1;
    if (places < static_cast<size_t>(Decimals))
      t.append(static_cast<size_t>(Decimals) - places, u'0');
    else
      t.resize(point + 1 + static_cast<size_t>(Decimals));
    t[point] = DecimalSeparator;
  } else {
    const size_t point = t.find(u'.');
    if (point != String::npos) t.resize(point);
    if (t.empty()) t = u"0";
  }
  const bool was = t == Text;
  Text = t;
  return was;
}

void TScrollHelper::MoveSlider() {
  auto* tracker = dynamic_cast<TFrameMediaTracker*>(Slider);
  // An empty range has no position to show, and the test keeps the division below from dividing by
  // zero.
  if (!tracker || SliderKind != 0 || !(Minimum < Maximum)) return;
  // Changes of the slider reported while Moving_ is set are skipped in HandleEvent; without it,
  // setting the slider would recompute Value and write over the edit's text.
  Moving_ = true;
  tracker->SetPositionValue(static_cast<float>((Value - Minimum) / (Maximum - Minimum)));
  Moving_ = false;
}

void TScrollHelper::SetValue(double AValue) {
  // std::clamp needs its lower bound not above its upper one, hence the inner max when the maximum
  // lies below the minimum.
  Value = std::isfinite(AValue) ? std::clamp(AValue, Minimum, std::max(Minimum, Maximum)) : Minimum;
  MoveSlider();
}

// With a control attached its text is the source, not the stored Value; only the first attached
// control is asked.
double TScrollHelper::GetValue() { return Data.empty() ? Value : ParseText(Data.front().get()); }

void TScrollHelper::SetDecimals(int32_t N) {
  Decimals = std::max(0, N);
  MoveSlider();
}

TComboData* TScrollHelper::AddControl(TFrameControl* Control, TFrameControl* TextControl, TComboGetText GetText,
                                      TComboSetText SetText, TComboStateHook StateHook, bool FocusText) {
  TComboData* d = TPopupHelper::AddControl(Control, TextControl, std::move(GetText), std::move(SetText),
                                           std::move(StateHook), FocusText);
  // Typing reaches HandleEvent through this subscription, which is what later leads to Commit.
  d->TextControl->GetEvents()->AddHandler(fc::fcChanged, this);
  return d;
}

void TScrollHelper::UnhandledKey(TFrameControl* Control, TKeyboardData& Key) {
  TComboData* d = FindData(Control);
  if (!d || (Key.Key != kVkUp && Key.Key != kVkDown) || (Key.Shift & 15) != 0) return;
  // Marked as handled before the event kind is checked, so the other events of a plain Up or Down
  // are consumed too, although only kind 1 steps the number.
  Key.Handled = true;
  if (Key.Kind != 1 || !d->SetText) return;
  // The step starts from the text, not from Value, so a number typed but not yet committed counts.
  // With a step of 1 and a maximum of 100, Up on "99.5" gives 100.5, which is clamped to 100.
  double v = ParseText(d) + (Key.Key == kVkUp ? StepSize : -StepSize);
  v = std::clamp(v, Minimum, std::max(Minimum, Maximum));
  Value = v;
  MoveSlider();
  Writing_ = true;
  d->SetText(d->TextControl, WithSeparator(TrimmedText(v, Decimals), DecimalSeparator), true);
  Writing_ = false;
}

void TScrollHelper::DropDown(TComboData* D) {
  if (!D) return;
  // A second click on the button closes the open pop-up.
  if (IsOpen()) {
    Popup->Close();
    return;
  }
  if (!Popup) {
    Popup = TPopupForm::Create(0);
    if (!Popup) return;
    Popup->OnClose = [this](TPopupForm*) { Closed(); };
  }
  double sx = 1, sy = 1;
  (Host ? Host : D->Control)->GetScaleFactors(sx, sy);
  // Both products are cut to whole units: at a scale of 1.5 the margin is 7 and the length 187.
  const int32_t margin = static_cast<int32_t>(kMargin * sx), length = static_cast<int32_t>(kSliderLength * sx);
  // A control of another class under this name cannot serve as the slider. It is freed, and Slider
  // is cleared so that a new one is made below.
  if (TFrameControl* old = Popup->FindByName(u"ID_Scroller", false); old && !dynamic_cast<TFrameMediaTracker*>(old)) {
    TRefObject::Free(old);
    Slider = nullptr;
  }
  if (!Slider) {
    TFrameMediaTracker* tracker = CreateMediaTracker(Popup->CreateChildFrame(), sx, sy);
    tracker->SetName(u"ID_Scroller");
    tracker->SetPosition(margin, margin);
    tracker->SetSize(length, std::max(1, tracker->GetHeight(length)));
    tracker->GetEvents()->AddHandlers({fc::fcChanged, fc::fcDestroying}, this);
    Slider = tracker;
  }
  MoveSlider();
  if (Popup->OwnServices) Popup->OwnServices->SetClientSize(Slider->Width + 2 * margin, Slider->Height + 2 * margin);
  Popup->SetSize(Slider->Width + 2 * margin, Slider->Height + 2 * margin);
  if (TFrameControl* bevel = Popup->FindByName(u"bevel", false)) bevel->SetSize(Popup->Width, Popup->Height);
  if (D->StateHook) D->StateHook(D->Control, true);
  // ActiveControl tells Closed whose state hook to call and tells the live slider which edit to
  // write to, so it is set before the pop-up is shown.
  ActiveControl = D->Control;
  if (OnDropDown) OnDropDown(D->Control);
  // The text is read after OnDropDown, so limits changed in that callback already apply to the
  // value and the slider position.
  if (D->GetText) SetValue(ParseText(D));
  Open = true;
  if (!D->TextControl->Focused) D->TextControl->SetFocus();
  // When the pop-up cannot be shown, Closed takes back the state hook call, ActiveControl and Open
  // set above.
  if (!Popup->PopupAt(D->Control, false, true)) Closed();
}

void TScrollHelper::Closed() {
  // The entry is looked up before ActiveControl is cleared, since that pointer is the key.
  TComboData* d = FindData(ActiveControl);
  ActiveControl = nullptr;
  if (d && d->StateHook) d->StateHook(d->Control, false);
  Open = false;
}

void TScrollHelper::Commit(TComboData* D) {
  if (!D->GetText || !D->SetText || !(Minimum < Maximum) || !Normalize) return;
  String text = D->GetText(D->TextControl);
  // A text already in normal form is left alone, which avoids a needless write to the edit. With
  // separator "," and 2 places, "7,5" differs from "7,50", so it is parsed as 7.5 and written back
  // as "7,50".
  if (NormalizeText(text)) return;
  Value = ParseText(D);
  MoveSlider();
  Writing_ = true;
  D->SetText(D->TextControl, WithSeparator(ValueText(Value), DecimalSeparator), true);
  Writing_ = false;
}

void TScrollHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TPopupHelper::HandleEvent(Sender, EventId, Param);
  if (Slider && Sender == Slider) {
    if (EventId == fc::fcDestroying) {
      Slider = nullptr;
    } else if (EventId == fc::fcChanged && !Moving_ && Minimum < Maximum) {
      // Position is a fraction of the range, the inverse of MoveSlider: 0.25 in a range of 20 to
      // 100 gives 40.
      Value = static_cast<TFrameMediaTracker*>(Slider)->Position * (Maximum - Minimum) + Minimum;
      if (Live) {
        const String text = ValueText(Value);
        // A set OnChange replaces the writing of the text, and it receives the text with ".", not
        // with DecimalSeparator.
        if (OnChange)
          OnChange(this, Slider, text);
        else if (TComboData* d = FindData(ActiveControl); d && d->SetText) {
          Writing_ = true;
          d->SetText(d->TextControl, WithSeparator(text, DecimalSeparator), true);
          Writing_ = false;
        }
      }
    }
    return;
  }
  auto* control = dynamic_cast<TFrameControl*>(Sender);
  TComboData* d = control ? FindData(control) : nullptr;
  if (!d) return;
  switch (EventId) {
    case fc::fcDestroying:
      // The pop-up closes while the entry is still in Data, so that Closed can find it and call
      // its state hook. After the erase d is dangling and must not be used.
      if (ActiveControl == d->Control && Popup) Popup->Close();
      Data.erase(std::remove_if(Data.begin(), Data.end(), [&](const auto& x) { return x.get() == d; }), Data.end());
      break;
    case fc::fcClick:
      if (Sender == d->Control && (!d->CanDropDown || d->CanDropDown(d->Control))) DropDown(d);
      break;
    case fc::fcUnhandledKey:
      if (auto* key = reinterpret_cast<TKeyboardData*>(static_cast<intptr_t>(Param))) UnhandledKey(d->Control, *key);
      break;
    case fc::fcChanged:
      if (Sender == d->TextControl && !Writing_) {
        // While the user is typing the commit is put off until the focus leaves, so the text is
        // not reformatted under the caret. A change made without the focus is committed at once.
        if (d->TextControl->Focused)
          d->TextControl->GetEvents()->AddHandler(fc::fcFocusChanged, this);
        else
          Commit(d);
      }
      break;
    case fc::fcFocusChanged:
      if (Sender == d->TextControl && !d->TextControl->Focused) {
        d->TextControl->Events->RemoveHandler(fc::fcFocusChanged, this);
        Commit(d);
      }
      break;
    default:
      break;
  }
}

void TScrollHelper::Cleanup() {
  // Unhooked first, so that destroying the pop-up cannot call Closed on a helper that is being
  // taken down.
  if (Popup) Popup->OnClose = nullptr;
  Popup.reset();
  Slider = nullptr;
  for (const auto& d : Data)
    if (d->Control && d->Control->Events) {
      auto& tags = d->Control->Events->Tags;
      tags.erase(std::remove(tags.begin(), tags.end(), static_cast<TRefObject*>(this)), tags.end());
    }
  TPopupHelper::Cleanup();
}

// ---------------------------------------------------------------------------

bool TEditNumChecker::IsNumeric(const String& Text) {
  // Commas are replaced on a copy, whatever separator the helper uses; "1,5" counts as a number
  // and the edit keeps its comma.
  String plain = Text;
  for (char16_t& c : plain)
    if (c == u',') c = u'.';
  double v = 0;
  return ReadNumber(plain, v);
}

TEditNumChecker::TEditNumChecker(TScrollHelper* AHelper, TFrameEdit* AEdit) : Helper(AHelper), Edit(AEdit) {
  const String text = Edit->GetText();
  // An edit that starts with an unreadable text falls back to "0", the initial value of LastValid.
  if (IsNumeric(text)) LastValid = text;
  if (Edit->Editor) Edit->Editor->GetEvents()->AddHandlers({fc::fcChanged, fc::fcFocusChanged, fc::fcDestroying}, this);
}

void TEditNumChecker::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  if (!Edit || Sender != Edit->Editor) return;
  if (EventId == fc::fcDestroying) {
    // Clearing Edit makes later events return early and keeps Cleanup from touching the edit.
    Edit = nullptr;
    return;
  }
  const String text = Edit->GetText();
  if (EventId == fc::fcChanged) {
    if (IsNumeric(text)) LastValid = text;
  } else if (EventId == fc::fcFocusChanged && !IsNumeric(text)) {
    Edit->SetText(LastValid);
  }
}

void TEditNumChecker::Cleanup() {
  if (Edit && Edit->Events) {
    auto& tags = Edit->Events->Tags;
    tags.erase(std::remove(tags.begin(), tags.end(), static_cast<TRefObject*>(this)), tags.end());
  }
  Edit = nullptr;
  TEventHandler::Cleanup();
}

}  // namespace tqFrameSliderCombobox

using tqFrameSliderCombobox::TEditNumChecker;
using tqFrameSliderCombobox::TScrollHelper;

TScrollHelper* FindScrollHelper(TFrameControl* Control) { return Control ? Control->FindTag<TScrollHelper>() : nullptr; }

TScrollHelper* AttachSliderEdit(TFrameControl* Host, TFrameEdit* Edit) {
  if (!Edit) return nullptr;
  // An edit has one helper: a second call returns the existing one and ignores Host.
  if (TScrollHelper* found = FindScrollHelper(Edit)) return found;
  auto* helper = new TScrollHelper;
  helper->Host = Host ? Host : TFrameControl::RootControl(Edit);
  Edit->SetButtons(ebDropDown);
  AddEditToHelper(helper, Edit);
  // The tag is what FindScrollHelper searches for, so it is also what makes the check above work.
  Edit->AddTag(helper);
  Edit->AddTag(new TEditNumChecker(helper, Edit));
  return helper;
}
