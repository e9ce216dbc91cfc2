// The converter's dialog pieces: the splitter panel, a draggable divider
// between two panes that shows a one-pixel line along one edge and moves
// its neighbours through a split helper, and the centring used to place
// buttons in a panel.
#pragma once

#include <cstdint>

#include "controls/tqCommFrameControls.h"
#include "controls/tqFrameControls.h"
#include "controls/tqFrameSplitUtils.h"

class TSplitterPanel : public TFrameControl {
 public:
  // Orientation soVertical: the line separates left and right panes;
  // soHorizontal: top and bottom. The helper's sides are set by calling
  // AttachVertSplitter or AttachHorzSplitter with the panel again.
  TSplitterPanel(TDrawFrame* AFrame, int32_t AOrientation);

  int32_t Orientation;
  TFramePanel* Line = nullptr;  // a child, in the colour set's Shadow3D
  TFColorA Color = 0;           // fills the whole control; 0 transparent
  bool LineAtStart = true;      // at the left (top) edge, else the right (bottom)
  TSplitHelper_* SplitHelper = nullptr;
  // Widen the grip: negative left and top, positive right and bottom.
  TRect HitMargins;

  void SetLineAtStart(bool Value);

  void Resize() override;
  void Paint(TDrawSurfaceEx* Surface) override;
  bool PtInControl(int32_t PX, int32_t PY) override;
  void GetDrawBounds(TRect& R) override;
};

// (container height - child height) / 2, or 0 when the child does not fit.
int32_t CentreOffset(TFrameControl* Container, TFrameControl* Child);
