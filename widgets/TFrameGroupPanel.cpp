/*
 * Lays out a caption at the panel's top and draws a one-pixel rule from the end of its text to the
 * right indent. The constructor sets an empty text, which already makes the caption child. Changes
 * of text, font or size place it again, while the rule is computed anew for each Paint.
 */
#include "widgets/TFrameGroupPanel.h"

#include <algorithm>

TFrameGroupPanel::TFrameGroupPanel(TDrawFrame* AFrame) : TFrameControl(AFrame) { SetCaption(String()); }

void TFrameGroupPanel::PlaceCaption() {
  if (!Caption) return;
  const int32_t i = ScaledIndent();
  Caption->SetPosition(i, 0);
  Caption->SetSize(std::max(0, Width - 2 * i), Caption->GetHeight(std::max(0, Width - 2 * i)));
}

void TFrameGroupPanel::SetCaption(const String& Text) {
  if (!Caption) Caption = CreateFrameCaption(CreateChildFrame(), u"Caption");
  Caption->SetText(Text);
  PlaceCaption();
  Invalidate();
}

void TFrameGroupPanel::SetCaptionFont(const TFontParams& Font) {
  if (!Caption) return;
  Caption->SetFont(Font, 0);
  PlaceCaption();
  Invalidate();
}

// At scale 1, with Width 200, a text 60 wide and a caption 15 high, the rule runs from x 86 to 187
// at y 8. A longer text counts only up to the caption's own edge.
TRect TFrameGroupPanel::RuleRect() {
  const int32_t i = ScaledIndent();
  const int32_t h = Caption ? Caption->Height : 0;
  int32_t left = i;
  if (Caption && !Caption->Text.empty()) {
    const TPoint at = Caption->GetPosition();
    left = std::min(at.X + Caption->GetWidth(), at.X + Caption->Width) + i;
  }
  const int32_t right = std::max(left, Width - i);
  return TRect{left, h / 2 + 1, right, h / 2 + 2};
}

void TFrameGroupPanel::Paint(TDrawSurfaceEx* Surface) {
  TFrameControl::Paint(Surface);
  if (Background != 0) Surface->FillRect(TRect{0, 0, Width, Height}, Background);
  const TRect r = RuleRect();
  if (r.Right > r.Left) Surface->FillRect(r, kRuleColor);
}

void TFrameGroupPanel::Resize() {
  TFrameControl::Resize();
  PlaceCaption();
}

bool TFrameGroupPanel::PtInControl(int32_t PX, int32_t PY) {
  return MouseEnabled && TFrameControl::PtInControl(PX, PY);
}

TFrameGroupPanel* CreateGroupPanel(TDrawFrame* AFrame) { return new TFrameGroupPanel(AFrame); }
