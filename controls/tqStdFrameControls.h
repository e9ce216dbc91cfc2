// The look-independent layer of the standard controls: push button, scroll
// bar, check box, radio button and speed button. It holds their values,
// their keyboard behaviour, the default (Enter) and cancel (Escape) roles of
// push buttons and the rules by which check boxes and radio buttons change
// state; it draws nothing. The look units derive the drawn classes and fill
// the creation hooks; callers only see these classes.
//
// The roles live in a TButtonHelper kept among the tags of the root control
// of the tree (the window's top control): it hears the keys no control
// handled there, so whatever shows the tree as a window needs nothing more
// than to route its keys into the root.
#pragma once

#include <cstdint>

#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControls.h"

// Settings read when a control is made.
inline constexpr bool StdRightToLeft = false;
inline constexpr uint8_t DefButtonSizeMode = 3;
inline constexpr bool FocusedButtonIsDefault = true;
inline constexpr bool DefSpeedButtonFlat = true;

// Size mode bits of a push button.
enum : uint8_t { bsAtLeastDefault = 1, bsAtMostDefault = 2, bsFromCaption = 4 };

class TFrameButton;
class TFrameCheckBox;
class TFrameRadioButton;
class TFrameSpeedButton;
class TFrameScrollBar;
class TFocusHelper;

// Creation hooks, filled by the look units; nil until then.
extern TFrameButton* (*CreateButtonProc)(TDrawFrame* Frame, const String& Name);
extern TFrameCheckBox* (*CreateCheckBoxProc)(TDrawFrame* Frame, const String& Name);
extern TFrameRadioButton* (*CreateRadioButtonProc)(TDrawFrame* Frame, const String& Name);
extern TFrameSpeedButton* (*CreateSpeedButtonProc)(TDrawFrame* Frame, const String& Name);
extern TFrameScrollBar* (*CreateScrollBarProc)(TDrawFrame* Frame, uint8_t Kind, const String& Name);
extern TFocusHelper* (*GetFocusHelperProc)(TFrameControl* Control);
// A column header bar (its class lives with the composite controls).
extern TFrameControl* (*CreateHeaderProc)(TDrawFrame* Frame);
extern String (*MnemonicFilterProc)(const String& Text);

// Removes every "&" and keeps the character after it: "&Open" is "Open",
// "a&&b" is "a&b".
String StripMnemonics(const String& Text);
// The focus helper of the control's root, made on first need; nil for nil.
TFocusHelper* GetFocusHelper(TFrameControl* Control);
// A push button through the hook; until a look is installed the
// look-independent button stands in.
TFrameButton* CreateFrameButton(TDrawFrame* Frame, const String& Name);
// Scroll bars through the hook (nil without one).
TFrameScrollBar* CreateFrameScrollBar(TDrawFrame* Frame, const String& Name);
TFrameScrollBar* CreateFrameHorzScrollBar(TDrawFrame* Frame, const String& Name);

class TStdControl : public TFrameControl {
 public:
  explicit TStdControl(TDrawFrame* AFrame) : TFrameControl(AFrame), RightToLeft(StdRightToLeft) {}
  bool RightToLeft;
  // Disabled controls write their text in the theme's 3D shadow colour.
  void GetFontParams(TFontParams& Font) override;
};

// The roles of the push buttons under one root control.
class TButtonHelper : public TEventHandler {
 public:
  TFrameButton* Focused = nullptr;
  TFrameButton* Cancel = nullptr;
  TFrameButton* Default = nullptr;
  // The root's unhandled keys: Enter and Escape.
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  static TButtonHelper* Of(TFrameControl* Control);
};

// Whether focused controls show their focused look; drawn controls listen
// for its event 1.
class TFocusHelper : public TEvents {
 public:
  explicit TFocusHelper(TRefObject* Root) : TEvents(Root, 16) {}
  virtual bool ShowFocus() { return true; }
};

class TFrameButton : public TStdControl {
 public:
  explicit TFrameButton(TDrawFrame* AFrame);
  TFrameCaption* Caption = nullptr;
  TButtonHelper* Helper = nullptr;  // a tag of the root, not owned
  uint8_t WidthMode = DefButtonSizeMode, HeightMode = DefButtonSizeMode;
  uint8_t Down = 0;

  virtual void CaptionChanged() { FireEvent(tqFrameControls::fcChanged); }
  virtual void DefaultChanged() { Invalidate(); }
  virtual void DownChanged() { Invalidate(); }
  virtual void SetWidthMode(uint8_t Mode);
  virtual void SetHeightMode(uint8_t Mode);

  TFrameCaption* GetCaptionControl();
  void SetDefault(bool Flag);
  void SetCancel(bool Flag);
  bool IsDefault() const;
  bool ShowsDefault() const;
  void SetDown(uint8_t Value);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void FocusChanged() override;

 protected:
  void Cleanup() override;
};

class TFrameScrollBar : public TFrameControl {
 public:
  explicit TFrameScrollBar(TDrawFrame* AFrame, uint8_t AKind = 2);
  float Position = 0, PageSize = 0;
  float SmallStep = 0.01f, LargeStep = 0.1f;
  uint8_t Kind = 0;
  virtual void ParamsChanged() {}
  virtual void SetParams(float APosition, float APage, bool Notify);
  void SetSmallStep(float Step);
  void SetLargeStep(float Step);
  bool IsVertical() const { return Kind == 0 || Kind == 2; }
};

class TFrameCheckBox : public TStdControl {
 public:
  explicit TFrameCheckBox(TDrawFrame* AFrame);
  uint8_t State = 0;  // 0 unchecked, 1 mixed, 2 checked
  bool AutoCheck = true, AllowMixed = false, MixedFirst = false, AutoSize = true;

  virtual TFrameCaption* GetCaptionControl() = 0;
  virtual void LayoutCaption() {}
  virtual void StateChanged() { FireEvent(tqFrameControls::fcChanged); }

  void SetState(uint8_t Value);
  void SetChecked(bool Flag) { SetState(Flag ? 2 : 0); }
  bool GetChecked() const { return State == 2; }
  void Toggle();
  void SetAutoSize(bool Flag);

  void EnabledChanged() override;
  void Resize() override;
  void FocusChanged() override;
  void KeyEvent(TKeyboardData& Key) override;
};

class TFrameRadioButton : public TStdControl {
 public:
  explicit TFrameRadioButton(TDrawFrame* AFrame);
  uint8_t Checked = 0;
  bool AutoSize = true;

  virtual TFrameCaption* GetCaptionControl() = 0;
  virtual void LayoutCaption() {}
  virtual void CheckedChanged() { FireEvent(tqFrameControls::fcChanged); }

  void SetChecked(bool Flag);
  void Select();

  void EnabledChanged() override;
  void Resize() override;
  void Activate(bool Active) override;
  uint8_t GetNavigationKinds() override { return Checked ? 3 : 2; }
};

class TFrameSpeedButton : public TStdControl {
 public:
  explicit TFrameSpeedButton(TDrawFrame* AFrame);
  uint8_t Down = 0, Flat = DefSpeedButtonFlat, DropDown = 0, AutoToggle = 0;
  uint8_t AutoWidth = 0, AutoHeight = 0, FixedSize = 0;
  uint8_t ClickPart = 0;  // 1 main part, 2 drop-down part, during event 13

  virtual void SetFixedSize(uint8_t Value);
  virtual void SetFlat(uint8_t Value);
  virtual void AutoWidthChanged() {}
  virtual void AutoHeightChanged() {}
  virtual void DownChanged() { FireEvent(tqFrameControls::fcChanged); }
  virtual void UpdateLayout() {}
  virtual void DropDownClick();
  virtual TFrameCaption* GetCaptionControl() = 0;
  virtual void DoClick();

  void SetDown(uint8_t Value);
  void SetAutoWidth(bool Flag);
  void SetAutoHeight(bool Flag);
  void Click() override;

 private:
  void ClickAs(uint8_t Part);
};
