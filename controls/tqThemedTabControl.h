// The themed tab control's look: the operations a tab-control theme answers
// (sizes of the tabs, strip, page and arrows, the state names and the
// pictures of the background, the tabs and the arrows). Tab controls ask
// GetControlTheme for TabControlThemeClass under the style "tabctrl".
#pragma once

#include <cstdint>
#include <vector>

#include "controls/tqFrameControls.h"
#include "controls/tqStdTabControl.h"
#include "controls/tqThemedControlsTheme.h"
#include "imaging/tqImage.h"

inline constexpr char16_t kTabControlStyleName[] = u"tabctrl";

// State flags of a tab or an arrow.
enum : uint32_t { tsHot = 2, tsActive = 4 };

// Edge kinds of a tab: where it sits in the row and whether it touches an
// end of the strip.
enum : uint8_t {
  tekFirst = 0,
  tekMiddle = 1,
  tekLast = 2,
  tekSingle = 3,
  tekFirstTouching = 4,
  tekLastTouching = 5,
};

// Cut edges of a tab: the strip's end cuts it at the left or the right.
enum : uint8_t { tceLeft = 1, tceRight = 2 };

class TFrameTabControlTheme : public TFrameControlTheme {
 public:
  static const TControlThemeClass ThemeClass;
  const TControlThemeClass* ClassType() const override { return &ThemeClass; }

  // The tab alignment of a new control.
  virtual int32_t DefaultAlignment(TFrameControl* Control) = 0;
  virtual void GetFontParams(TFontParams& Font) = 0;
  // Milliseconds between two steps of a held arrow.
  virtual int32_t AutoRepeatInterval() { return 120; }
  // Whether a tab shares the strip's left or right edge.
  virtual bool SameEdge(const TRect& Tab, const TRect& Strip) {
    return Tab.Left == Strip.Left || Tab.Right == Strip.Right;
  }
  // Nil: without a control to measure text in.
  virtual int32_t TabHeight(TFrameControl* Control) = 0;
  // The caption's area in a tab of that size.
  virtual TRect ContentRect(const TPoint& Size) = 0;
  // The caption's shift for the state flags.
  virtual TPoint ActiveOffset(uint32_t Flags) = 0;
  virtual TRect PageRect(const TPoint& Size, int32_t TabPosition) = 0;
  virtual TRect ArrowRect(TFrameControl* Control, const TPoint& Size, int32_t Index, int32_t TabPosition) = 0;
  virtual TRect StripRect(TFrameControl* Control, const TPoint& Size, bool ArrowsShown, int32_t TabPosition) = 0;
  virtual int32_t TabWidthForText(int32_t TextWidth) = 0;
  virtual void Margins(int32_t& Left, int32_t& Right) { Left = Right = 0; }
  virtual String StateName(uint32_t Flags, int32_t TabPosition) = 0;
  // The pictures (the caller's): Offset gives where the picture's origin
  // lies relative to the control or the tab.
  virtual TImage* StripBackground(const String& State, int32_t StripHeight, const TPoint& Size, TPoint& Offset) = 0;
  virtual TImage* ArrowImage(const String& State, int32_t Index, const TPoint& Size) = 0;
  virtual TImage* TabImage(const String& State, uint8_t EdgeKind, uint8_t CutEdges, const TPoint& Size,
                           TPoint& Offset) = 0;
  // The edge kind of a lone tab.
  virtual uint8_t SingleTabEdge(int32_t Alignment) { return tekSingle; }
};

// The class tab controls take their theme of; the simple theme's unit sets
// it (InstallSimpleTabControlTheme).
extern const TControlThemeClass* TabControlThemeClass;

// The tab-control theme of a control's colour set; nil while no theme class
// is installed or the control has no styles.
TFrameTabControlTheme* GetTabControlTheme(TFrameControl* Control);

// A control drawn from one cached picture, made again after any change of
// its shown, hot or down state.
class TPushControl : public TFrameControl {
 public:
  explicit TPushControl(TDrawFrame* AFrame) : TFrameControl(AFrame) {}

  TRefPtr<TImage> Image;
  TPoint ImageOffset;  // of the picture, relative to the control
  bool Shown = true;
  bool Hot = false;
  bool Down = false;

  // The picture and its offset; nil when there is nothing to draw.
  virtual TImage* CreateImage(TPoint& Offset) = 0;
  virtual void SetDown(bool Value);
  void SetShown(bool Value);
  void SetHot(bool Value);
  void DropImage();
  // The picture made when missing (nil when there is none).
  TImage* GetImage();

  void Paint(TDrawSurfaceEx* Surface) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseLeave(TDrawFrame* AFrame) override;
  bool PtInControl(int32_t PX, int32_t PY) override;
  void GetDrawBounds(TRect& R) override;

 protected:
  void Cleanup() override;
};

class TThemedTabControl;
class TThemedPage;

class TThemedTabButton : public TPushControl {
 public:
  TThemedTabButton(TDrawFrame* AFrame, TThemedPage* APage, TFrameTabControlTheme* ATheme);

  TFrameTabControlTheme* Theme;
  TThemedPage* Page;  // cleared when the page goes
  uint8_t EdgeKind = tekFirst;
  TFrameCaption* Caption = nullptr;  // a child of the button
  uint8_t CutEdges = 0;
  int32_t AssignedWidth = 0;

  int32_t GetPreferredWidth();
  void LayoutCaption();

  TImage* CreateImage(TPoint& Offset) override;
  void SetDown(bool Value) override;
  // The tab control draws the tabs itself, in its own order.
  void Paint(TDrawSurfaceEx*) override {}
  bool PtInControl(int32_t PX, int32_t PY) override;
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  void Resize() override;
};

enum : uint8_t { taForward = 0, taBack = 1 };

class TThemedTabArrow : public TPushControl {
 public:
  TThemedTabArrow(TDrawFrame* AFrame, TThemedTabControl* AControl, uint8_t AIndex);

  TThemedTabControl* TabControl;
  uint8_t Index;
  int64_t RepeatStart = 0;
  bool Repeating = false;

  void StopRepeat();

  TImage* CreateImage(TPoint& Offset) override;
  void SetDown(bool Value) override;
  void Click() override;
  void DoTick() override;
};

class TThemedPage : public TFramePage {
 public:
  TThemedPage(TDrawFrame* AFrame, TThemedTabControl* AControl, TDrawFrame* ButtonFrame);

  TThemedTabControl* TabControl;
  TThemedTabButton* TabButton = nullptr;  // freed with the page
  bool TabVisible = true;
  bool ScrolledOut = false;
  bool Active = false;
  TRect ContentBounds;  // the union of the children's rectangles

  TFrameControl* GetTabButton() override { return TabButton; }
  TFrameCaption* GetCaptionControl() override;
  bool GetTabVisible() override { return TabVisible; }
  void SetTabVisible(bool Value) override;
  void SetActive(bool Value);
  void UpdateTabClip();
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void ChildAdded(TFrameControl* Child) override;
  void ChildRemoved(TFrameControl* Child) override;

 protected:
  void Cleanup() override;
};

class TCommonThemedPage : public TFramePage {
 public:
  TCommonThemedPage(TDrawFrame* AFrame, TThemedTabControl* AControl) : TFramePage(AFrame), TabControl(AControl) {}

  TThemedTabControl* TabControl;
  TRect ContentBounds;

  TFrameControl* GetTabButton() override { return nullptr; }
  TFrameCaption* GetCaptionControl() override { return nullptr; }
  bool GetTabVisible() override { return true; }
  void SetTabVisible(bool) override {}
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void ChildAdded(TFrameControl* Child) override;
  void ChildRemoved(TFrameControl* Child) override;
};

class TThemedTabControl : public TFrameTabControl {
 public:
  explicit TThemedTabControl(TDrawFrame* AFrame);

  int32_t LayoutMode = tlScrolling;
  TFrameTabControlTheme* Theme = nullptr;
  std::vector<TThemedPage*> Pages;  // the tree owns them
  int32_t TabPosition = tpTop;
  TRefPtr<TImage> Background;
  TPoint BackgroundOffset;
  TThemedTabArrow* Arrows[2] = {nullptr, nullptr};
  bool Laying = false;
  int32_t TabAlignment = ttaLeft;
  int32_t AutoSizeFlags = 0;
  int32_t TabWidth = 0;
  int32_t ScrollOffset = 0;
  TThemedPage* ActivePage = nullptr;
  TCommonThemedPage* CommonPage = nullptr;
  bool ScrollingLayout = true;
  bool Closing = false;

  TFramePage* GetPage(int32_t AtIndex) override;
  int32_t GetPageCount() override { return static_cast<int32_t>(Pages.size()); }
  void SetTabPosition(int32_t Position) override;
  int32_t GetTabPosition() override { return TabPosition; }
  void SetTabAlignment(int32_t Alignment) override { TabAlignment = Alignment; }
  int32_t GetTabAlignment() override { return TabAlignment; }
  TFramePage* GetActivePage() override { return ActivePage; }
  void SetActivePage(TFramePage* Page) override;
  int32_t GetLayoutMode() override { return LayoutMode; }
  void SetLayoutMode(int32_t Mode) override;
  int32_t GetTabWidth() override { return TabWidth; }
  void SetTabWidth(int32_t Width) override;
  int32_t GetAutoSize() override { return AutoSizeFlags; }
  void SetAutoSize(int32_t Flags) override;
  TFramePage* GetCommonPage() override { return CommonPage; }
  TFramePage* AddPage() override;

  virtual bool IsPageSwitchKey(const TKeyboardData& Key, bool& Forward);
  void ActivatePage(TThemedPage* Page);
  TThemedPage* FindNextPage(TThemedPage* Page, bool Forward);
  void Layout();
  void ScrollIntoView(TThemedPage* Page);
  void ScrollBack();
  void ScrollForward();
  void DoAutoSize();
  TPoint Size() const { return TPoint{Width, Height}; }
  TRect StripRect(bool ArrowsShown);
  TRect PageRect();
  // Takes a going page's tab out of the control and drops the control's
  // reference; a tab someone else still holds lives on, hidden and unbound.
  void DropTabButton(TThemedTabButton* Button);

  void Paint(TDrawSurfaceEx* Surface) override;
  void GetDrawBounds(TRect& R) override;
  void Resize() override;
  void UnhandledKey(TKeyboardData& Key) override;
  void ChildRemoved(TFrameControl* Child) override;

 protected:
  void Cleanup() override;

 private:
  void LayoutScrolling();
  void LayoutSqueezing();
  void SetTabEdges();
  void ScrollToFound(bool Forward);
  void StopArrows();
};

// The hook's target: a themed tab control in the frame.
TFrameTabControl* CreateThemedTabControl(TDrawFrame* Frame);
// Makes tab controls themed ones drawn in the simple theme.
void InstallThemedTabControl();
