// Captions that behave as hyperlinks: while the mouse is over the text it is
// drawn in the link colour and underlined; optionally it is always in the
// link colour. The helper hangs on the caption as a tag and listens to its
// events; the click itself stays the caption's own Click event.
//
// User-interface thread only; nothing here raises.
#pragma once

#include <cstdint>

#include "controls/tqFrameCaption.h"
#include "core/threads/tqEvents.h"

class THyperlinkHelper : public TEventHandler {
 public:
  TFrameCaption* Caption = nullptr;  // not owned; cleared when it goes
  bool ShowAsLink = false;
  // The hover look is off and the plain font is used.
  bool Inactive = false;
  // While inactive, mouse hits pass through the caption.
  bool ClickThrough = false;
  bool Hovered = false;
  TFontParams Font;      // the plain look, taken at attachment
  TFColor LinkColor;     // taken from the caption's styles at attachment

  void SetShowAsLink(bool Value);
  void SetInactive(bool Value);
  void SetClickThrough(bool Value);
  void SetFont(const TFontParams& AFont);
  // Which 0: the plain text colour; any other: the link colour.
  void SetColor(int32_t Which, const TFColor& Color);
  // Gives the caption the font of its current state.
  void ApplyLook();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;

 private:
  void SetHovered(bool Value);
};

// The helper among the caption's tags, else a new one attached to it; nil
// for nil.
THyperlinkHelper* AttachHyperlinkHelper(TFrameCaption* Caption);
