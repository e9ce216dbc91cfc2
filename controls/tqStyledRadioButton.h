// The drawn radio button: the check box's layout, with a styled thumb of the
// "radiobtn" item as its circle and the "CheckOpt" icon over it while
// checked. A press on the circle or the caption selects it at once (not on
// the release), which unchecks the other radio buttons of the parent.
#pragma once

#include "controls/tqStyledCheckBox.h"

class TRadioButtonStyle : public TCheckBoxStyle {
 public:
  using TCheckBoxStyle::TCheckBoxStyle;
  const char16_t* GetGlyphName(uint8_t) const override { return u"CheckOpt"; }
};

TRadioButtonStyle* GetRadioButtonStyle(TFrameControl* control);

class TStyledRadioButton : public TFrameRadioButton {
 public:
  explicit TStyledRadioButton(TDrawFrame* frame);

  TRadioButtonStyle* Style = nullptr;  // not owned
  TFocusHelper* FocusHelper = nullptr;
  TFrameCaption* Caption = nullptr;
  TStyledThumb* Indicator = nullptr;  // a child
  bool Destroying = false;

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  bool PtInControl(int32_t PX, int32_t PY) override;
  TFrameCaption* GetCaptionControl() override;
  void LayoutCaption() override;
  void CheckedChanged() override;

 protected:
  void Cleanup() override;
};

TFrameRadioButton* CreateStyledRadioButton(TDrawFrame* frame, const String& name);
