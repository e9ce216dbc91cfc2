// The program's edit control: a drawn frame around a single-line editor
// with, optionally, one drop-down button or a pair of up and down buttons at
// its right end. The frame and the buttons are bitmaps the edit style draws
// and caches per part under a key of size, fade level, pressed and enabled;
// they fade between a normal and a hot look as the mouse moves over them.
// TRepeatHelper repeats the control's click while a button is held, for spin
// edits. Times come from the process clock, which tests replace.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "controls/tqStyledControls.h"
#include "widgets/tqStdFrameEdit.h"

// Buttons kinds.
enum : int32_t { ebNone = 0, ebDropDown = 1, ebUpDown = 2 };
// Parts: 0 the whole control; with one button 1 is it; with two, 1 is the
// lower (down) and 2 the upper (up) button.
enum : int32_t { epFrame = 0, epDown = 1, epUp = 2 };

inline constexpr int32_t kEditFadeInMs = 30;
inline constexpr int32_t kEditFadeOutMs = 50;

struct TEditPart {
  TRect Rect;
  int32_t FadeIn = kEditFadeInMs;
  int32_t FadeOut = kEditFadeOutMs;
};

struct TEditLayout {
  TEditPart Parts[3];
  int32_t PartCount = 1;
  TRect TextRect;
  TRect InnerRect;
};

// One part's fade between normal (0) and hot (1).
struct TFadeState {
  bool Running = false;
  bool Target = false;  // hot
  // In milliseconds of the process clock; doubles, so that a program that
  // runs for days still fades in whole milliseconds.
  double Start = 0;
  double Rate = 0;

  float Progress(int64_t Now);
  // True when anything changed.
  bool SetTarget(bool Hot, int32_t Duration, int64_t Now);
};

// The layout for W x H pixels and a buttons kind (unscaled: the sizes are
// the control's own pixels).
void ComputeEditLayout(TEditLayout& L, int32_t W, int32_t H, int32_t Kind);

class TEditStyle : public TCustomStyle {
 public:
  TEditStyle(TStyleItem* item, float scale, bool addToCache);

  // The outer size for a text area of W x H.
  virtual TPoint GetControlSize(int32_t W, int32_t H, int32_t Kind);
  virtual void Layout(TEditLayout& L, int32_t W, int32_t H, int32_t Kind);
  // Draws the part into Image in the colours of Styles unless it already
  // holds the picture of that key; true when the image was made anew (or
  // dropped). The colours come with each call: the style outlives the
  // control styles of any one window, as it is shared through the item.
  virtual bool RenderPart(TControlStyles* Styles, TRefPtr<TImage>& Image, int32_t Part, int32_t W, int32_t H,
                          int32_t Kind, float Level, bool Pressed, bool Enabled);
};

// The key a part's picture is cached under.
String EditPartKey(int32_t W, int32_t H, int32_t Level256, bool Pressed, bool Enabled);

// The style of the control styles' item "edit" at their scale.
TEditStyle* GetEditStyle(TControlStyles* Styles);

class TFrameEdit : public TFrameControl {
 public:
  explicit TFrameEdit(TDrawFrame* AFrame);

  TEditStyle* Style = nullptr;  // shared through the item's cache
  TEditLayout Layout;
  struct TPartImage {
    TRefPtr<TImage> Image;
    TFadeState Fade;
  } Images[3];
  bool MouseOverFrame = false;
  bool MouseOverEditor = false;
  int32_t PressedPart = -1;
  TFrameEditText* Editor = nullptr;  // a child
  bool AutoHeight = true;
  TFontParams Font;
  int32_t ButtonsKind = ebNone;
  int32_t HotPart = -1;

  String GetText() const { return Editor ? Editor->GetText() : String(); }
  void SetText(const String& Text) {
    if (Editor) Editor->SetText(Text);
  }
  void SetButtons(int32_t Kind);
  void SetAutoHeight(bool Value);
  bool IsHot() const { return Focused || MouseOverFrame || MouseOverEditor; }
  bool AnyFadeRunning() const;
  void UpdatePartState(int32_t Part, bool Hot);
  void FadeAll();
  void RenderParts(bool Repaint);
  void Relayout();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  int32_t HitTest(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseLeave(TDrawFrame* AFrame) override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  void Resize() override;
  void FocusChanged() override;
  void DoTick() override;
  void GetFontParams(TFontParams& AFont) override;
  int32_t GetWidth() override;
  int32_t GetHeight(int32_t ForWidth) override;

 protected:
  void Cleanup() override;
};

TFrameEdit* CreateEdit(TDrawFrame* Frame);

// Repeats the served control's click while one of its parts stays pressed:
// first one delay after the press, then every interval, and only while the
// mouse is over the pressed part.
class TRepeatHelper : public TEventHandler {
 public:
  TFrameEdit* Control = nullptr;  // not owned: the helper is its tag
  int32_t FirstDelay = 500;
  int32_t Interval = 100;
  int64_t Last = 0;
  bool Running = false;
  int32_t Part = -1;

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
};

// The control's repeat helper, made and attached on first request; 0 for a
// delay or interval means 500 or 100 ms.
TRepeatHelper* AttachRepeat(TFrameEdit* Edit, int32_t FirstDelay, int32_t Interval);
