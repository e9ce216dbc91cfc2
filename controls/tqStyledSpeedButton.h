// The drawn speed (tool) button of the "spdbtn" style item ("light_spdbtn"
// in the light theme when the text has it): flat by default, so its
// background shows only under the mouse or while down, with an optional
// drop-down part at its far edge marked by a small arrow. A press on that
// part clicks at once with ClickPart 2 and never toggles Down.
#pragma once

#include <cstdint>

#include "controls/tqStdFrameControls.h"
#include "controls/tqStyledControls.h"

class TSpeedButtonStyle : public TCustomStyle {
 public:
  TSpeedButtonStyle(TStyleItem* item, float scale, bool addToCache);

  // In pixels at the style's scale.
  int32_t DefaultWidth = 32;
  int32_t DefaultHeight = 32;
  int32_t DropWidth = 16;
  float Margins[4] = {5, 5, 5, 5};  // left, top, right, bottom
  TRefPtr<TImage> DropGlyphs[2];    // "DropDown", "DropDownSep"

  void Init() override;

  TPoint DefaultSize(bool dropDown) const;
  TPoint OuterSize(int32_t cw, int32_t ch, bool dropDown) const;
  TRect ContentRect(int32_t w, int32_t h, bool dropDown) const;
  // Not the caller's; nil when the styles have no such icon.
  TImage* GetDropGlyph(int32_t index);

 protected:
  void Cleanup() override;
};

TSpeedButtonStyle* GetSpeedButtonStyle(TFrameControl* control);

class TStyledSpeedButton : public TFrameSpeedButton {
 public:
  explicit TStyledSpeedButton(TDrawFrame* frame);

  TSpeedButtonStyle* Style = nullptr;  // not owned
  TFrameCaption* Caption = nullptr;
  TStyleState* State = nullptr;
  TStageView* StateImage = nullptr;  // one reference
  TStageView* HitImage = nullptr;    // one reference
  uint8_t Hot = 0;
  uint8_t Pressed = 0;
  bool Destroying = false;

  // The look the rules choose now; nil for none.
  const char16_t* StateName() const;
  void UpdateState();
  void ApplySizeRules() {
    if (!Destroying) SetSize(Width, Height);
  }
  void LayoutCaption();
  // 0 off the button, 2 on the drop-down part, else 1.
  int32_t HitPart(int32_t PX, int32_t PY);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void GetDrawBounds(TRect& R) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  int32_t HitTest(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseLeave(TDrawFrame* AFrame) override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  void Resize() override;
  bool PtInControl(int32_t PX, int32_t PY) override { return HitPart(PX, PY) != 0; }

  void SetFixedSize(uint8_t Value) override;
  void SetFlat(uint8_t Value) override;
  void AutoWidthChanged() override { ApplySizeRules(); }
  void AutoHeightChanged() override { ApplySizeRules(); }
  void DownChanged() override;
  void UpdateLayout() override;
  TFrameCaption* GetCaptionControl() override;

 protected:
  void Cleanup() override;

 private:
  void RenderStateImage();
  void UpdateHitImage();
};

TFrameSpeedButton* CreateStyledSpeedButton(TDrawFrame* frame, const String& name);
