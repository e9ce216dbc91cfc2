/*
 * Selects on a press that can arrive by two routes: the circle is a child thumb whose click event
 * reaches HandleEvent, while a press on the caption comes through MouseEvent. Both end in Select,
 * and CheckedChanged then puts the mark over the circle or removes it. Sizes and positions come
 * from the check box's style geometry and shared caption functions.
 */
#include "controls/tqStyledRadioButton.h"

#include "controls/tqDrawFrameUtils.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

TRadioButtonStyle* GetRadioButtonStyle(TFrameControl* control) {
  return GetControlStyle<TRadioButtonStyle>(control, u"radiobtn");
}

TStyledRadioButton::TStyledRadioButton(TDrawFrame* frame) : TFrameRadioButton(frame) {
  Style = GetRadioButtonStyle(this);
  FocusHelper = GetFocusHelperProc ? GetFocusHelperProc(this) : GetFocusHelper(this);
  if (FocusHelper) FocusHelper->AddHandler(1, this);
  Indicator = new TStyledThumb(CreateChildFrame(), Style);
  // Mode 2 clicks on the press, which makes the circle react as early as the caption does.
  Indicator->ClickMode = 2;
  Indicator->GetEvents()->AddHandler(fc::fcClick, this);
  Indicator->UpdateState();
  // The size must be settled first, since LayoutCaption places the circle and the caption by
  // Width. It is called even without a caption, for the circle's sake.
  SetSize(Width, Height);
  LayoutCaption();
}

// Only the caption counts here; the circle is a child and answers for its own shape.
bool TStyledRadioButton::PtInControl(int32_t PX, int32_t PY) {
  if (!Caption) return false;
  const TRect r = Caption->GetBoundsRect();
  return PX >= r.Left && PX < r.Right && PY >= r.Top && PY < r.Bottom;
}

TFrameCaption* TStyledRadioButton::GetCaptionControl() {
  if (!Caption && !Destroying) Caption = CreateBoxCaption(this);
  return Caption;
}

void TStyledRadioButton::LayoutCaption() {
  if (Destroying || !Style) return;
  if (Indicator) Indicator->SetBoundsRect(Style->BoxRect(Width, RightToLeft));
  LayoutBoxCaption(Style, this, Caption, RightToLeft);
}

void TStyledRadioButton::ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) {
  TFrameRadioButton::ConstrainSize(NewWidth, NewHeight);
  if (!Destroying) ConstrainBoxSize(Style, Caption, AutoSize, NewWidth, NewHeight);
}

void TStyledRadioButton::MouseEvent(fu::TMouseData& Mouse) {
  if (Mouse.Kind == fu::fmDown && Mouse.Button == 1) {
    if (GetEnabled()) Select();
    // A left press stops here even when disabled; the base class does not see it.
    return;
  }
  TFrameRadioButton::MouseEvent(Mouse);
}

void TStyledRadioButton::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  if (!Destroying) {
    if (EventId == fc::fcChanged && Caption && Sender == Caption) {
      SetSize(Width, Height);
      LayoutCaption();
      Invalidate();
    } else if (EventId == 1 && FocusHelper && Sender == FocusHelper->Sender()) {
      Invalidate();
    } else if (EventId == fc::fcClick && Indicator && Sender == Indicator) {
      Select();
    }
  }
  // Unlike in the check box, events handled above still go on to the base class, and during
  // clean-up this is all that happens.
  TFrameRadioButton::HandleEvent(Sender, EventId, Param);
}

void TStyledRadioButton::CheckedChanged() {
  if (Indicator && !Destroying)
    Indicator->SetOverlay(Checked && Style ? Style->GetGlyph(2, GetEnabled()) : nullptr);
  TFrameRadioButton::CheckedChanged();
}

void TStyledRadioButton::Cleanup() {
  // Set before the base clean-up, because Caption and Indicator keep their old values until it
  // returns.
  Destroying = true;
  if (FocusHelper) FocusHelper->RemoveHandler(1, this);
  FocusHelper = nullptr;
  TFrameRadioButton::Cleanup();
  Caption = nullptr;
  Indicator = nullptr;
}

TFrameRadioButton* CreateStyledRadioButton(TDrawFrame* frame, const String& name) {
  auto* r = new TStyledRadioButton(frame);
  r->SetName(name);
  return r;
}
