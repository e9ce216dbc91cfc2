// The themed tab control's look: the operations a tab-control theme answers
// (sizes of the tabs, strip, page and arrows, the state names and the
// pictures of the background, the tabs and the arrows). Tab controls ask
// GetControlTheme for TabControlThemeClass under the style "tabctrl".
#pragma once

#include <cstdint>

#include "controls/tqFrameControls.h"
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
