/*
 * Turns a caption into a link by swapping its font as its state changes. Caption events and the
 * setters change the state fields, and ApplyLook then works out the whole font afresh from them,
 * so no earlier look has to be undone. Attaching finds or makes the single helper, subscribes it
 * and takes the starting font and colours.
 */
#include "widgets/tqFrameCaptionUtils.h"

#include <algorithm>

#include "controls/tqFrameControlStyles.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

// The caption may outlive the helper, so its tag list must not keep a pointer to it.
void THyperlinkHelper::Cleanup() {
  if (Caption && Caption->Events) {
    auto& tags = Caption->Events->Tags;
    tags.erase(std::remove(tags.begin(), tags.end(), static_cast<TRefObject*>(this)), tags.end());
  }
  Caption = nullptr;
  TEventHandler::Cleanup();
}

void THyperlinkHelper::ApplyLook() {
  if (!Caption) return;
  TFontParams font = Font;
  // Disabled wins over the link look: a hovered but disabled caption gets the shadow colour
  // without the underline. Working on a copy keeps Font as the plain look to return to.
  if (!Caption->GetEnabled()) {
    if (TControlStyles* s = Caption->GetStyles()) font.Color = FColorAToFColor(s->Shadow3D);
  } else if (!Inactive && (Hovered || ShowAsLink)) {
    font.Color = LinkColor;
    if (Hovered) font.Style = fsUnderline;
  }
  Caption->SetFont(font, 0);
}

void THyperlinkHelper::SetHovered(bool Value) {
  if (Value == Hovered) return;
  Hovered = Value;
  ApplyLook();
}

void THyperlinkHelper::SetShowAsLink(bool Value) {
  if (Value == ShowAsLink) return;
  ShowAsLink = Value;
  ApplyLook();
}

void THyperlinkHelper::SetInactive(bool Value) {
  if (Value == Inactive) return;
  Inactive = Value;
  // Mouse events are ignored while inactive, so a hover left set here would bring the underline
  // back on reactivation.
  Hovered = false;
  if (Caption) {
    Caption->MouseTransparent = Inactive && ClickThrough;
    // What lies under the pointer may have changed.
    if (Inactive && ClickThrough) Caption->UpdateHover();
  }
  ApplyLook();
}

void THyperlinkHelper::SetClickThrough(bool Value) {
  if (Value == ClickThrough) return;
  ClickThrough = Value;
  if (Caption && Inactive) {
    Caption->MouseTransparent = ClickThrough;
    Caption->UpdateHover();
  }
  ApplyLook();
}

void THyperlinkHelper::SetFont(const TFontParams& AFont) {
  Font = AFont;
  ApplyLook();
}

void THyperlinkHelper::SetColor(int32_t Which, const TFColor& Color) {
  if (Which == 0)
    Font.Color = Color;
  else
    LinkColor = Color;
  ApplyLook();
}

void THyperlinkHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  if (!Caption || Sender != Caption) return;
  switch (EventId) {
    case fc::fcDestroying:
      Caption = nullptr;
      break;
    case fc::fcEnabledChanged:
      ApplyLook();
      break;
    case fc::fcMouse:
      if (!Inactive) {
        const auto* mouse = reinterpret_cast<const fu::TMouseData*>(static_cast<intptr_t>(Param));
        // The event can arrive with the pointer beside the text, so the hover follows the hit
        // test.
        if (mouse) SetHovered(Caption->PtInControl(mouse->Pos.X, mouse->Pos.Y));
      }
      break;
    case fc::fcMouseLeave:
      if (!Inactive) SetHovered(false);
      break;
    default:
      break;
  }
}

THyperlinkHelper* AttachHyperlinkHelper(TFrameCaption* Caption) {
  if (!Caption) return nullptr;
  if (auto* found = Caption->FindTag<THyperlinkHelper>()) return found;
  auto* helper = new THyperlinkHelper;
  helper->Caption = Caption;
  Caption->MouseTransparent = false;
  Caption->GetEvents()->AddHandlers({fc::fcDestroying, fc::fcMouse, fc::fcMouseLeave, fc::fcEnabledChanged}, helper);
  Caption->AddTag(helper);
  // The plain font must be read before ApplyLook first replaces the caption's font.
  Caption->GetFontParams(helper->Font);
  if (TControlStyles* s = Caption->GetStyles())
    // The link colour: the selection's fill toned towards the text.
    helper->LinkColor = BlendFColor(FColorAToFColor(s->SelFill), FColorAToFColor(s->DefColor), kStyleMixWeight);
  helper->ApplyLook();
  return helper;
}
