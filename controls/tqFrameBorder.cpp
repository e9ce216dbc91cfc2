/*
 * Paints filled bands along the edges of the control's own area, in one colour or in a light and
 * shadow pair from the styles. The look setters ask for a repaint only on a real change, and the
 * parent's resize event drives the size while fitting is on.
 */
#include "controls/tqFrameBorder.h"

#include <algorithm>

#include "controls/tqFrameControlStyles.h"

namespace fc = tqFrameControls;

TFrameBorder::TFrameBorder(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  // Registered whatever FitToParent says; the flag is tested on each event, so switching it needs
  // no change here.
  if (Parent) Parent->GetEvents()->AddHandler(fc::fcResize, this);
  TakeParentSize();
  if (TControlStyles* styles = GetStyles()) BorderColor = styles->DefColor;
}

void TFrameBorder::TakeParentSize() {
  if (Parent) SetSize(Parent->Width, Parent->Height);
}

void TFrameBorder::SetFitToParent(bool Value) {
  if (Value == FitToParent) return;
  FitToParent = Value;
  if (Value) TakeParentSize();
}

void TFrameBorder::SetStyle(int32_t Value) {
  if (Value == Style) return;
  Style = Value;
  Invalidate();
}

void TFrameBorder::SetSides(int32_t Value) {
  if (Value == Sides) return;
  Sides = Value;
  Invalidate();
}

void TFrameBorder::SetBorderWidth(int32_t Value) {
  // Clamped before the comparison, so -5 on a width of 0 causes no repaint.
  Value = std::max(Value, 0);
  if (Value == BorderWidth) return;
  BorderWidth = Value;
  Invalidate();
}

void TFrameBorder::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (EventId == fc::fcResize && Sender == Parent && Parent && FitToParent) TakeParentSize();
}

void TFrameBorder::Paint(TDrawSurfaceEx* Surface) {
  TFrameControl::Paint(Surface);
  if (Sides == 0 || Style <= fbNone || Style > fbFlat) return;
  TControlStyles* styles = GetStyles();
  TFColorA c1 = BorderColor, c2 = BorderColor;
  if (Style != fbFlat) {
    // The 3D looks draw nothing without styles; flat needs only BorderColor.
    if (!styles) return;
    c1 = Style == fbSunken ? styles->Shadow3D : styles->Light3D;
    c2 = Style == fbSunken ? styles->Light3D : styles->Shadow3D;
  }
  const int32_t w = Width, h = Height, b = BorderWidth;
  // Later bands cover earlier ones: the top-right and bottom-left corners
  // take the second colour.
  if (Sides & bdLeft) Surface->FillRect(TRect{0, 0, b, h}, c1);
  if (Sides & bdTop) Surface->FillRect(TRect{0, 0, w, b}, c1);
  // Right edges are exclusive: width 100 with a border of 2 fills 98 to 99.
  if (Sides & bdRight) Surface->FillRect(TRect{w - b, 0, w, h}, c2);
  if (Sides & bdBottom) Surface->FillRect(TRect{0, h - b, w, h}, c2);
}
