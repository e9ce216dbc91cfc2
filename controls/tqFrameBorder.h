// A border control: straight bands of a chosen width on chosen sides of its
// area, sunken (3D shadow left and top, 3D light right and bottom), raised
// (the other way round) or flat (one colour), usually laid over the whole
// of its parent (separator lines above and below a tool bar, the edge of a
// list). It never takes the mouse: clicks reach the controls beneath.
#pragma once

#include <cstdint>

#include "controls/tqFrameControls.h"

// Looks of a border; other values draw nothing.
enum : int32_t { fbNone = 0, fbSunken = 1, fbRaised = 2, fbFlat = 3 };
// Sides of a border.
enum : int32_t { bdLeft = 1, bdTop = 2, bdRight = 4, bdBottom = 8 };

class TFrameBorder : public TFrameControl {
 public:
  // Takes its parent's size now and follows it while FitToParent is set.
  explicit TFrameBorder(TDrawFrame* AFrame);

  bool FitToParent = false;
  int32_t Style = fbNone;
  int32_t Sides = 0;
  int32_t BorderWidth = 1;  // never negative
  TFColorA BorderColor = 0;  // the flat look's colour; the styles' DefColor at creation

  void SetFitToParent(bool Value);
  void SetStyle(int32_t Value);
  void SetSides(int32_t Value);
  // A negative width becomes 0.
  void SetBorderWidth(int32_t Value);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  bool PtInControl(int32_t, int32_t) override { return false; }

 private:
  void TakeParentSize();
};
