// A column header bar drawn by the program: a row of cells of given widths,
// each holding a child control (typically a caption), with hover and pressed
// looks and widths the user drags at the column edges. The owner sets the
// columns up directly (Widths and Controls, one entry per column) and calls
// Rebuild. The look lives in THeaderTheme, one per style item
// "HeaderTheme".
//
// User-interface thread only; nothing here raises.
#pragma once

#include <cstdint>
#include <vector>

#include "controls/tqFrameControls.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqImage.h"

class TControlStyles;
class TFrameHeader;

class THeaderTheme : public TRefObject {
 public:
  // One cell's size: 100 x 20 at 96 dpi, scaled by the styles' factors
  // (halves to even); the header is as high as a cell.
  virtual TSize GetItemSize(TControlStyles* Styles);
  // Where a cell's control goes: the cell less 8 pixels left and right,
  // 1 at the top and 2 at the bottom of a cell of that height.
  virtual TRect GetContentRect(const TRect& Cell, int32_t ItemHeight);
  // The whole bar into a bitmap of the header's size.
  virtual void Render(TControlStyles* Styles, const TFrameHeader& Header, TDirectBitmap& Target);
};

// The theme of the styles' "HeaderTheme" item, made there on first request;
// nil styles get a theme of their own.
TRefPtr<THeaderTheme> GetHeaderTheme(TControlStyles* Styles);

class TFrameHeader : public TFrameControl {
 public:
  TFrameHeader(TDrawFrame* AFrame, TControlStyles* AStyles, THeaderTheme* ATheme);

  // The pixels next to a column's right end where its edge can be gripped.
  static constexpr int32_t kEdgeGrip = 6;

  struct THit {
    int32_t Column = -1;  // -1 none
    bool Edge = false;    // the grip at the column's right end
  };

  TControlStyles* Styles = nullptr;  // not owned
  TRefPtr<THeaderTheme> Theme;
  std::vector<int32_t> Widths;            // pixels, one per column
  std::vector<TFrameControl*> Controls;   // children, one per column (nil allowed)
  TRefPtr<TImage> Image;                  // the rendered bar
  int32_t PressedColumn = -1;
  int32_t HotColumn = -1;
  bool Resizing = false;   // the press was on a column edge
  int32_t DragOffset = 0;  // the pressed column's width less the x of the press
  int32_t EdgeCursor = 1;  // the cursor shown over an edge

  int32_t ColumnCount() const { return static_cast<int32_t>(Widths.size()); }
  int32_t ItemHeight();
  // The column (or its edge) under a point of the control.
  THit HitColumn(int32_t X, int32_t Y) const;
  // Lays the column controls out again and renders the bar.
  void Rebuild();

  void Paint(TDrawSurfaceEx* Surface) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseLeave(TDrawFrame* AFrame) override;
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  void Resize() override;

 protected:
  void Cleanup() override;

 private:
  void LayoutColumns();
  void Render();
};

// A header in the frame with the theme of the styles above it; what the
// toolkit's header hook makes once InstallFrameHeader has run.
TFrameHeader* CreateFrameHeader(TDrawFrame* AFrame);
// Fills the toolkit's header hook.
void InstallFrameHeader();
