// A section header: a caption followed by a thin horizontal rule, both kept
// an indent (13 units, scaled) inside the panel's edges. The panel itself
// is decoration and lets the mouse through to what lies below.
#pragma once

#include <cstdint>

#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControls.h"
#include "imaging/tqColors.h"

class TFrameGroupPanel : public TFrameControl {
 public:
  static constexpr int32_t kIndent = 13;
  static constexpr TFColorA kRuleColor = 0xFFD5DFE5u;  // (213, 223, 229), opaque

  explicit TFrameGroupPanel(TDrawFrame* AFrame);

  TFrameCaption* Caption = nullptr;  // made on first use, a child
  TFColorA Background = 0;           // 0: no fill
  bool MouseEnabled = false;

  void SetCaption(const String& Text);
  void SetCaptionFont(const TFontParams& Font);
  int32_t ScaledIndent() { return ScaleX(kIndent); }
  // Where Paint draws the rule; its width is 0 when the caption leaves no
  // room for it.
  TRect RuleRect();

  void Paint(TDrawSurfaceEx* Surface) override;
  void Resize() override;
  bool PtInControl(int32_t PX, int32_t PY) override;

 private:
  void PlaceCaption();
};

TFrameGroupPanel* CreateGroupPanel(TDrawFrame* AFrame);
