// Selection frames: a control laid over a whole list-view cell that shows
// whether the cell is selected and whether it holds the focus, in the
// selection colour while the list has the keyboard focus (active) and in the
// 3D shadow colour while it has not. The same family draws the rubber band
// of a mouse selection. A frame never takes the pointer: presses reach the
// cell's content below.
//
// Which class list views create is decided by one process-wide factory;
// InstallSelectionCtrl sets the plain-fill one, and a later installer (the
// nine-patch frames) replaces it.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "controls/tqFrameControls.h"

class TVirtualSelection : public TFrameControl {
 public:
  using TFrameQuery = std::function<bool(TVirtualSelection* Frame)>;

  // Sets the frame's clip rectangle to (0, 0, 10, 10), clipping left off.
  explicit TVirtualSelection(TDrawFrame* AFrame);

  bool Selected = false;
  bool Active = false;      // the owner has the keyboard focus
  bool Selectable = true;   // false: the list never selects this cell
  TPoint BandStart;         // where a rubber band began, in the parent's coordinates
  TFrameQuery OnIsFocused;  // nil: not focused
  TFrameQuery OnIsVisible;  // nil: visible

  virtual bool IsFocused();
  virtual void SetActive(bool Value);
  // Fires event 1 (parameter 0) only on a change; repaints always.
  void SetSelected(bool Value);
  bool IsVisible();

  // While the frame listens to another control it follows that control's
  // size and position.
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  bool PtInControl(int32_t, int32_t) override { return false; }
};

// Plain fills: a translucent body when selected, a one-pixel frame when
// focused.
class TDrawSelection : public TVirtualSelection {
 public:
  explicit TDrawSelection(TDrawFrame* AFrame) : TVirtualSelection(AFrame) {}
  void SetActive(bool Value) override;
  void Paint(TDrawSurfaceEx* Surface) override;
};

// The rubber band: always drawn with its frame.
class TMouseDrawSelection : public TDrawSelection {
 public:
  explicit TMouseDrawSelection(TDrawFrame* AFrame) : TDrawSelection(AFrame) {}
  bool IsFocused() override { return true; }
};

// Each creates the control in the frame and gives it the position and size.
using TSelectionFactory = TFrameControl* (*)(TDrawFrame* AFrame, const TPoint& Position, const TPoint& Size);
TFrameControl* CreateDrawSelection(TDrawFrame* AFrame, const TPoint& Position, const TPoint& Size);
TFrameControl* CreateMouseSelection(TDrawFrame* AFrame, const TPoint& Position, const TPoint& Size);

// The factory list views take at construction (nil before any install).
TSelectionFactory GetSelectionFactory();
void SetSelectionFactory(TSelectionFactory Factory);
// Installs CreateDrawSelection as the selection-frame factory.
void InstallSelectionCtrl();
