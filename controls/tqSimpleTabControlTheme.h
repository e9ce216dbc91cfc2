// The classic 3D tab look, painted pixel by pixel in the colours of the
// control's colour set: the default fill and text colours and the four 3D
// colours. Its pictures are 32-bit bitmaps with alpha, untouched pixels
// transparent.
#pragma once

#include "controls/tqThemedTabControl.h"

class TSimpleTabControlTheme : public TFrameTabControlTheme {
 public:
  static const TControlThemeClass ThemeClass;
  const TControlThemeClass* ClassType() const override { return &ThemeClass; }

  // The tab height without a control to measure in.
  static constexpr int32_t kDefaultTabHeight = 22;
  // Page inset from the strip side, which does not follow the tab height.
  static constexpr int32_t kPageStripInset = 22;

  int32_t DefaultAlignment(TFrameControl* Control) override { return 0; }
  void GetFontParams(TFontParams& Font) override;
  // "Wg" measured in the control's frame in the theme's font, plus 4.
  int32_t TabHeight(TFrameControl* Control) override;
  TRect ContentRect(const TPoint& Size) override { return TRect{7, 2, Size.X - 7, Size.Y}; }
  TPoint ActiveOffset(uint32_t Flags) override { return (Flags & tsActive) ? TPoint{0, -2} : TPoint{0, 0}; }
  TRect PageRect(const TPoint& Size, int32_t TabPosition) override;
  TRect ArrowRect(TFrameControl* Control, const TPoint& Size, int32_t Index, int32_t TabPosition) override;
  TRect StripRect(TFrameControl* Control, const TPoint& Size, bool ArrowsShown, int32_t TabPosition) override;
  int32_t TabWidthForText(int32_t TextWidth) override { return TextWidth + 14; }
  // "b" for bottom tabs, then "s" when active or pressed, then "h" when hot.
  String StateName(uint32_t Flags, int32_t TabPosition) override;
  TImage* StripBackground(const String& State, int32_t StripHeight, const TPoint& Size, TPoint& Offset) override;
  TImage* ArrowImage(const String& State, int32_t Index, const TPoint& Size) override;
  TImage* TabImage(const String& State, uint8_t EdgeKind, uint8_t CutEdges, const TPoint& Size,
                   TPoint& Offset) override;

  // The bitmaps behind the pictures (the caller's), for drawing elsewhere.
  TDirectBitmap* StripBackgroundBitmap(int32_t StripHeight, const TPoint& Size);
  TDirectBitmap* ArrowBitmap(const String& State, int32_t Index, const TPoint& Size);
  TDirectBitmap* TabBitmap(const String& State, uint8_t EdgeKind, uint8_t CutEdges, const TPoint& Size,
                           TPoint& Offset);
};

// Makes the simple theme the one tab controls use.
void InstallSimpleTabControlTheme();
