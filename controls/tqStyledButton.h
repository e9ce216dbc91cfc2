// The drawn push button: its looks ("def", "hot", "focused", "down",
// "disabled") and its hit area ("hittest") come from the "btn" style item
// ("light_btn" in the light theme when the text has it), its default width
// and content margins from the item's keys. A press clicks on the release
// over the button; Space shows "down" while held and clicks on its release.
#pragma once

#include <cstdint>
#include <vector>

#include "controls/tqControlStyles.h"
#include "controls/tqControlStylesUtils.h"
#include "controls/tqStdFrameControls.h"

class TButtonStyle : public TRefObject {
 public:
  explicit TButtonStyle(TStyleItem* item);

  TStyleItem* Item = nullptr;  // not owned
  int32_t DefaultWidth = 85;   // at 96 dpi
  // The "def" look's text height in pixels at each vertical scale asked,
  // measured on first need at that scale: text does not scale in step with
  // the controls (whole-pixel font sizes, the text services' own DPI), so a
  // height measured at one scale and scaled to another would make the
  // default size depend on which window used the style first.
  struct TTextHeight {
    double Scale;
    int32_t Pixels;
  };
  std::vector<TTextHeight> TextHeights;
  float Margins[4] = {5, 5, 5, 5};  // left, top, right, bottom at 96 dpi

  TRect ContentRect(int32_t w, int32_t h, double sx, double sy) const;
  int32_t OuterWidth(int32_t content, double sx) const;
  int32_t OuterHeight(int32_t content, double sy) const;
  TPoint DefaultSize(TFrameControl* control, double sx, double sy);
  // The text height at the scale (0 while it cannot be measured).
  int32_t DefaultTextHeight(TFrameControl* control, double sy);
};

// The four fields of the section's "content_marg" (left, top, right,
// bottom at 96 dpi), each 5 when missing or malformed.
void ReadContentMargins(TIniList* section, float margins[4]);

// The button style of the control's "btn" item; nil without styles.
TButtonStyle* GetButtonStyle(TFrameControl* control);

class TStyledButton : public TFrameButton {
 public:
  explicit TStyledButton(TDrawFrame* frame);

  TButtonStyle* Style = nullptr;  // not owned
  TStyleState* State = nullptr;
  TStageView* StateImage = nullptr;  // one reference
  TStageView* HitImage = nullptr;    // one reference
  bool Hot = false;
  bool MousePressed = false;
  bool KeyPressed = false;
  TFocusHelper* FocusHelper = nullptr;
  // Set while the button is taken down: the control cleanup frees the
  // caption and may still report focus changes.
  bool Destroying = false;

  void UpdateState();
  void ApplySizeRules() {
    if (!Destroying) SetSize(Width, Height);
  }
  void LayoutCaption();
  // The state's name the look rules choose now.
  const char16_t* StateName();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Refresh() override;
  void GetDrawBounds(TRect& R) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseLeave(TDrawFrame* AFrame) override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  void Resize() override;
  void FocusChanged() override;
  void KeyEvent(TKeyboardData& Key) override;
  bool PtInControl(int32_t PX, int32_t PY) override;
  int32_t GetWidth() override;
  int32_t GetHeight(int32_t ForWidth) override;
  void CaptionChanged() override;
  void DefaultChanged() override { UpdateState(); }
  void DownChanged() override { UpdateState(); }
  void SetWidthMode(uint8_t Mode) override;
  void SetHeightMode(uint8_t Mode) override;

 protected:
  void Cleanup() override;

 private:
  void Scales(double& sx, double& sy);
  void RenderStateImage();
};

TFrameButton* CreateStyledButton(TDrawFrame* frame, const String& name);
