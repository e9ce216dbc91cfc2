/*
 * Turns keys, focus moves and setter calls into state changes of the standard controls and reports
 * them through virtual change methods and events. Setters that notify first compare with the held
 * value, so a notification means a real change. Push buttons under one root share a TButtonHelper
 * kept among the root's tags; its plain pointers name the buttons that hold the focus, Enter and
 * Escape, so a button must take itself out of them in Cleanup. Scroll bars come only from a hook,
 * while push buttons have a fallback.
 */
#include "controls/tqStdFrameControls.h"

#include <algorithm>

#include "controls/tqFrameControlStyles.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

// These pointers start from constants, before dynamic initialisation runs, so a unit that fills
// one from its own start-up code is not overwritten later.
TFrameButton* (*CreateButtonProc)(TDrawFrame*, const String&) = nullptr;
TFrameCheckBox* (*CreateCheckBoxProc)(TDrawFrame*, const String&) = nullptr;
TFrameRadioButton* (*CreateRadioButtonProc)(TDrawFrame*, const String&) = nullptr;
TFrameSpeedButton* (*CreateSpeedButtonProc)(TDrawFrame*, const String&) = nullptr;
TFrameScrollBar* (*CreateScrollBarProc)(TDrawFrame*, uint8_t, const String&) = nullptr;
TFrameControl* (*CreateHeaderProc)(TDrawFrame*) = nullptr;
TFocusHelper* (*GetFocusHelperProc)(TFrameControl*) = GetFocusHelper;
String (*MnemonicFilterProc)(const String&) = StripMnemonics;

String StripMnemonics(const String& Text) {
  String out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == u'&') {
      // A lone "&" at the end has nothing after it to keep and is dropped: "Save&" gives "Save".
      if (++i >= Text.size()) break;
    }
    out += Text[i];
  }
  return out;
}

TFocusHelper* GetFocusHelper(TFrameControl* Control) {
  if (!Control) return nullptr;
  TFrameControl* root = TFrameControl::RootControl(Control);
  if (auto* h = root->FindTag<TFocusHelper>()) return h;
  auto* h = new TFocusHelper(root);
  root->AddTag(h);
  return h;
}

TFrameButton* CreateFrameButton(TDrawFrame* Frame, const String& Name) {
  if (CreateButtonProc) return CreateButtonProc(Frame, Name);
  auto* button = new TFrameButton(Frame);
  button->SetName(Name);
  return button;
}

TFrameScrollBar* CreateFrameScrollBar(TDrawFrame* Frame, const String& Name) {
  return CreateScrollBarProc ? CreateScrollBarProc(Frame, StdRightToLeft ? 0 : 2, Name) : nullptr;
}

TFrameScrollBar* CreateFrameHorzScrollBar(TDrawFrame* Frame, const String& Name) {
  return CreateScrollBarProc ? CreateScrollBarProc(Frame, 3, Name) : nullptr;
}

void TStdControl::GetFontParams(TFontParams& Font) {
  // The base fills the font first; a disabled control then replaces only the main colour and hands
  // the other two settings back as they were.
  TFrameControl::GetFontParams(Font);
  if (GetEnabled()) return;
  if (TControlStyles* s = GetStyles()) {
    const TFColor c = FColorAToFColor(s->Shadow3D);
    MakeFontColors(Font, c, Font.Color2, Font.SingleColor);
  }
}

// ---- roles ----

TButtonHelper* TButtonHelper::Of(TFrameControl* Control) {
  TFrameControl* root = TFrameControl::RootControl(Control);
  if (auto* h = root->FindTag<TButtonHelper>()) return h;
  auto* h = new TButtonHelper;
  root->AddTag(h);
  // Added only together with a new helper; adding it on each call would make one Enter click
  // several times.
  root->GetEvents()->AddHandler(fc::fcUnhandledKey, h);
  return h;
}

void TButtonHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  if (EventId != fc::fcUnhandledKey || !Param) return;
  auto& key = *reinterpret_cast<TKeyboardData*>(static_cast<intptr_t>(Param));
  // A key another handler took must not press a button as well (the modal
  // helper turns Escape into its result itself).
  if (key.Kind != 1 || key.Handled) return;
  if (key.Key == 13) {
    // A focused push button takes Enter ahead of the default one. If it is disabled, the default
    // is not tried in its place and the key stays unhandled.
    TFrameButton* target = FocusedButtonIsDefault && Focused ? Focused : Default;
    if (target && target->GetEnabled()) {
      // A click handler may release the button, so this reference holds it until the call is over.
      TRefPtr<TFrameButton> hold = TRefPtr<TFrameButton>::Share(target);
      target->Click();
      key.Handled = true;
    }
  } else if (key.Key == 27) {
    if (Cancel && Cancel->GetEnabled()) {
      TRefPtr<TFrameButton> hold = TRefPtr<TFrameButton>::Share(Cancel);
      hold->Click();
    }
  }
}

// ---- push button ----

TFrameButton::TFrameButton(TDrawFrame* AFrame) : TStdControl(AFrame) {
  Helper = TButtonHelper::Of(this);
  TabStop = true;
}

void TFrameButton::Cleanup() {
  // The helper lives on with the root and owns none of these buttons, so a role left pointing here
  // would send a later key to a freed button.
  if (Helper) {
    if (Helper->Focused == this) Helper->Focused = nullptr;
    if (Helper->Cancel == this) Helper->Cancel = nullptr;
    if (Helper->Default == this) Helper->Default = nullptr;
    Helper = nullptr;
  }
  TStdControl::Cleanup();
}

TFrameCaption* TFrameButton::GetCaptionControl() {
  // Made on first need. The handler is added last, so setting the filter and the alignment does
  // not come back as CaptionChanged.
  if (!Caption) {
    Caption = CreateFrameCaption(CreateChildFrame(), String());
    Caption->TextFilter = MnemonicFilterProc;
    Caption->SetAlignment(caCenter);
    Caption->GetEvents()->AddHandler(fc::fcChanged, this);
  }
  return Caption;
}

void TFrameButton::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TStdControl::HandleEvent(Sender, EventId, Param);
  if (EventId == fc::fcChanged && Caption && Sender == Caption) CaptionChanged();
}

void TFrameButton::SetDefault(bool Flag) {
  if (!Helper) return;
  if (Flag) {
    TFrameButton* old = Helper->Default;
    if (old == this) return;
    // The role moves before either button is told, so both work out their look from the new
    // holder.
    Helper->Default = this;
    if (old) old->DefaultChanged();
    DefaultChanged();
  } else if (Helper->Default == this) {
    Helper->Default = nullptr;
    DefaultChanged();
  }
}

void TFrameButton::SetCancel(bool Flag) {
  if (!Helper) return;
  if (Flag)
    Helper->Cancel = this;
  else if (Helper->Cancel == this)
    Helper->Cancel = nullptr;
}

bool TFrameButton::IsDefault() const { return Helper && Helper->Default == this; }

bool TFrameButton::ShowsDefault() const {
  // With A as the default and push button B focused, only B returns true; once no push button has
  // the focus, A does again.
  if (!FocusedButtonIsDefault) return IsDefault();
  if (Helper && Helper->Focused) return Helper->Focused == this;
  return IsDefault();
}

void TFrameButton::SetDown(uint8_t Value) {
  if (Value == Down) return;
  Down = Value;
  DownChanged();
}

void TFrameButton::SetWidthMode(uint8_t Mode) {
  if (Mode == WidthMode) return;
  WidthMode = Mode;
  FireEvent(fc::fcChanged);
}

void TFrameButton::SetHeightMode(uint8_t Mode) {
  if (Mode == HeightMode) return;
  HeightMode = Mode;
  FireEvent(fc::fcChanged);
}

void TFrameButton::FocusChanged() {
  if (Helper) {
    // The two calls of a focus move from A to B may come in either order: if B reports first it
    // replaces A, and A's later loss finds B here and changes nothing.
    TFrameButton* old = Helper->Focused;
    TFrameButton* now = old;
    if (Focused)
      now = this;
    else if (old == this)
      now = nullptr;
    if (now != old) {
      Helper->Focused = now;
      if (old) old->Invalidate();
      if (now) now->DefaultChanged();
      if (Helper->Default) Helper->Default->DefaultChanged();
    }
  }
  TStdControl::FocusChanged();
}

// ---- scroll bar ----

TFrameScrollBar::TFrameScrollBar(TDrawFrame* AFrame, uint8_t AKind) : TFrameControl(AFrame), Kind(AKind & 3) {
  AcceptsWheel = false;
}

void TFrameScrollBar::SetParams(float APosition, float APage, bool Notify) {
  // NaN compares false with everything: it clamps to 0 like a negative.
  const auto clamp01 = [](float v) { return v > 0 ? std::min(v, 1.0f) : 0.0f; };
  const float pos = clamp01(APosition), page = clamp01(APage);
  // The comparison uses the clamped values: a position of 1.5 sent to a bar already at 1 with the
  // same page notifies nobody.
  if (pos == Position && page == PageSize) return;
  Position = pos;
  PageSize = page;
  ParamsChanged();
  if (Notify) FireEvent(fc::fcChanged);
}

void TFrameScrollBar::SetSmallStep(float Step) {
  if (Step == SmallStep) return;
  SmallStep = Step;
  FireEvent(fc::fcChanged);
}

void TFrameScrollBar::SetLargeStep(float Step) {
  if (Step == LargeStep) return;
  LargeStep = Step;
  FireEvent(fc::fcChanged);
}

// ---- check box ----

TFrameCheckBox::TFrameCheckBox(TDrawFrame* AFrame) : TStdControl(AFrame) { TabStop = true; }

void TFrameCheckBox::SetState(uint8_t Value) {
  if (Value == State) return;
  State = Value;
  StateChanged();
}

void TFrameCheckBox::Toggle() {
  if (AutoCheck) {
    // Rows: mixed allowed and first, allowed only, first only, neither.
    static constexpr uint8_t kNext[4][3] = {{1, 2, 0}, {2, 0, 1}, {2, 2, 0}, {2, 0, 0}};
    // With both flags off the row is 2 + 1 = 3, so 0 goes to 2, 2 to 0, and a mixed state set by
    // code to 0. With both on it is row 0: 0, 1, 2, then 0 again. States above 2 count as checked,
    // which keeps the index inside the table.
    const int32_t row = (AllowMixed ? 0 : 2) + (MixedFirst ? 0 : 1);
    SetState(kNext[row][std::min<uint8_t>(State, 2)]);
  }
  Click();
}

void TFrameCheckBox::SetAutoSize(bool Flag) {
  if (Flag == AutoSize) return;
  AutoSize = Flag;
  SetSize(Width, Height);
}

void TFrameCheckBox::EnabledChanged() {
  TStdControl::EnabledChanged();
  // The text colour depends on the enabled state through GetFontParams, so the caption has to
  // fetch its font again.
  NotifyChildrenFontChanged();
  Invalidate();
}

void TFrameCheckBox::Resize() {
  LayoutCaption();
  TStdControl::Resize();
}

void TFrameCheckBox::FocusChanged() {
  TStdControl::FocusChanged();
  Invalidate();
}

void TFrameCheckBox::KeyEvent(TKeyboardData& Key) {
  if (GetEnabled() && Key.Kind == 1 && Key.Key == 32) {
    Key.Handled = true;
    Toggle();
  }
  TStdControl::KeyEvent(Key);
}

// ---- radio button ----

TFrameRadioButton::TFrameRadioButton(TDrawFrame* AFrame) : TStdControl(AFrame) { TabStop = true; }

void TFrameRadioButton::SetChecked(bool Flag) {
  if (uint8_t(Flag) == Checked) return;
  // Stored before the others are cleared, so a nested call with the same value returns at once.
  // Clearing a button does not touch its neighbours, which ends the recursion.
  Checked = Flag;
  if (Parent) {
    if (Flag) {
      // The group is every radio button with the same parent.
      for (size_t i = 0; i < Parent->Children.size(); ++i) {
        auto* other = dynamic_cast<TFrameRadioButton*>(Parent->Children[i]);
        if (other && other != this) other->SetChecked(false);
      }
    } else if (Parent->ActiveChild == this) {
      // Were the unchecked button left as the active child, Activate would check it again the next
      // time it runs.
      Parent->SetActiveChild(nullptr);
    }
  }
  CheckedChanged();
}

void TFrameRadioButton::Select() {
  // Checked is not set here but in Activate, when the button becomes active as its parent's active
  // child.
  TRefPtr<TFrameRadioButton> hold = TRefPtr<TFrameRadioButton>::Share(this);
  SetFocus();
  Click();
}

void TFrameRadioButton::EnabledChanged() {
  TStdControl::EnabledChanged();
  NotifyChildrenFontChanged();
  Invalidate();
}

void TFrameRadioButton::Resize() {
  LayoutCaption();
  TStdControl::Resize();
}

void TFrameRadioButton::Activate(bool Active) {
  TStdControl::Activate(Active);
  if (Active && Parent && Parent->ActiveChild == this) SetChecked(true);
  Invalidate();
}

// ---- speed button ----

TFrameSpeedButton::TFrameSpeedButton(TDrawFrame* AFrame) : TStdControl(AFrame) {}

void TFrameSpeedButton::SetDown(uint8_t Value) {
  if (Value == Down) return;
  Down = Value;
  DownChanged();
}

void TFrameSpeedButton::SetFlat(uint8_t Value) {
  if (Value == Flat) return;
  Flat = Value;
  Invalidate();
}

void TFrameSpeedButton::SetFixedSize(uint8_t Value) {
  if (Value == FixedSize) return;
  FixedSize = Value;
  UpdateLayout();
}

void TFrameSpeedButton::SetAutoWidth(bool Flag) {
  if (uint8_t(Flag) == AutoWidth) return;
  AutoWidth = Flag;
  AutoWidthChanged();
}

void TFrameSpeedButton::SetAutoHeight(bool Flag) {
  if (uint8_t(Flag) == AutoHeight) return;
  AutoHeight = Flag;
  AutoHeightChanged();
}

void TFrameSpeedButton::ClickAs(uint8_t Part) {
  // The destructor puts ClickPart back to 0 on return and also when a click handler throws.
  struct TReset {
    uint8_t& Part;
    ~TReset() { Part = 0; }
  } reset{ClickPart};
  ClickPart = Part;
  TStdControl::Click();
}

void TFrameSpeedButton::Click() { ClickAs(1); }
void TFrameSpeedButton::DropDownClick() { ClickAs(2); }

void TFrameSpeedButton::DoClick() {
  // Down changes before the click, so click handlers read the new value. A button with a drop-down
  // part does not toggle.
  if (!DropDown && AutoToggle) SetDown(Down ? 0 : 1);
  Click();
}
