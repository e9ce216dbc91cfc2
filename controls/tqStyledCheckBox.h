// The drawn check box: a square box (13 x 13 at 96 dpi) at the start of the
// control, at its end in right-to-left layout, a gap and the caption. The
// box and its mark are icons of the styles text ("CheckBox", "CheckNet" for
// mixed, "Check"), tinted by the theme's level colour, half strength when
// disabled. A release over the box, the caption or the band between them
// toggles; the empty area beyond the caption is not the control's.
#pragma once

#include <cstdint>

#include "controls/tqStdFrameControls.h"
#include "controls/tqStyledControls.h"

class TCheckBoxStyle : public TCustomStyle {
 public:
  TCheckBoxStyle(TStyleItem* item, float scale, bool addToCache);

  TRect Box{0, 0, 13, 13};
  int32_t Gap = 6;
  // [enabled][state]
  TRefPtr<TImage> Glyphs[2][3];

  void Init() override;
  virtual const char16_t* GetGlyphName(uint8_t state) const;

  TRect BoxRect(int32_t width, bool rightToLeft) const;
  TRect CaptionRect(int32_t width, bool rightToLeft, int32_t captionWidth) const;
  TPoint OuterSize(int32_t captionWidth) const;
  // Not the caller's; nil when the styles have no such icon.
  TImage* GetGlyph(uint8_t state, bool enabled);

 protected:
  void Cleanup() override;
};

TCheckBoxStyle* GetCheckBoxStyle(TFrameControl* control);

// Where the caption goes for the control's size: its preferred width, cut to
// the room CaptionRect leaves.
void LayoutBoxCaption(TCheckBoxStyle* style, TFrameControl* control, TFrameCaption* caption, bool rightToLeft);
// The size rules both box controls share: width from the caption with
// AutoSize, height always the box's.
void ConstrainBoxSize(TCheckBoxStyle* style, TFrameCaption* caption, bool autoSize, int32_t& width, int32_t& height);
// A caption in its own child frame, mnemonics filtered, centred; the owner
// hears its event 1.
TFrameCaption* CreateBoxCaption(TFrameControl* owner);

class TStyledCheckBox : public TFrameCheckBox {
 public:
  enum : uint8_t { hpNone = 0, hpBand = 1, hpBox = 2, hpCaption = 3 };

  explicit TStyledCheckBox(TDrawFrame* frame);

  TCheckBoxStyle* Style = nullptr;  // not owned
  TFrameCaption* Caption = nullptr;
  TFocusHelper* FocusHelper = nullptr;
  uint8_t Hot = 0;
  uint8_t Pressed = 0;
  bool Destroying = false;

  // The part under the point: box, caption, the band between them, or none.
  uint8_t HitPart(int32_t PX, int32_t PY);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void GetDrawBounds(TRect& R) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseLeave(TDrawFrame* AFrame) override;
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  bool PtInControl(int32_t PX, int32_t PY) override { return HitPart(PX, PY) != hpNone; }
  int32_t HitTest(tqDrawFrameUtils::TMouseData& Mouse) override;
  TFrameCaption* GetCaptionControl() override;
  void LayoutCaption() override;
  void StateChanged() override;

 protected:
  void Cleanup() override;
};

TFrameCheckBox* CreateStyledCheckBox(TDrawFrame* frame, const String& name);
