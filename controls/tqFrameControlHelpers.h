// Control anchors: a helper that keeps chosen sides of a control at fixed
// distances from the same sides of a reference control (the form's top or
// an enclosing panel, not necessarily the parent). When the reference moves
// or changes size the control is moved or stretched so that the distances
// hold again; when other code moves or resizes the control, its new
// distances become the ones kept. Both rectangles are compared in the
// coordinates of the top of the control tree.
//
// The creator normally adds the anchor to the control's tag list, which
// owns it from then on; once either control is destroyed the anchor does
// nothing more.
#pragma once

#include <cstdint>

#include "controls/tqFrameControls.h"
#include "core/threads/tqEvents.h"

// Sides of an anchor.
enum : uint8_t { asLeft = 1, asTop = 2, asRight = 4, asBottom = 8, asAll = 15 };

class TFrameAnchor : public TEventHandler {
 public:
  // Registers for the moves, resizes and destruction of both controls and
  // captures the distances; nothing is moved yet.
  TFrameAnchor(TFrameControl* AReference, TFrameControl* AControl, uint8_t ASides);

  TFrameControl* Reference = nullptr;  // not owned; nil once destroyed
  TFrameControl* Control = nullptr;    // not owned; nil once destroyed and while the anchor moves it
  uint8_t Sides = 0;
  // Control left - reference left, control top - reference top, reference
  // right - control right, reference bottom - control bottom.
  int32_t DistLeft = 0, DistTop = 0, DistRight = 0, DistBottom = 0;

  // Stores the distances and applies them at once; answers the anchor so
  // that creation, distances and the hand-over to the tag list read as one
  // expression.
  TFrameAnchor* SetDistances(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
  // The anchored sides put on those of the reference.
  TFrameAnchor* Fit() { return SetDistances(0, 0, 0, 0); }

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 private:
  TFrameControl* Moving = nullptr;  // the control while the anchor moves it
  void CaptureDistances();
  void ApplyDistances();
};

// A side without its opposite keeps the control's size: the control moves
// with that side of the reference. With both it stretches.
//
// The anchor's constructor as a function (one reference to the caller).
TFrameAnchor* AnchorControl(TFrameControl* Reference, TFrameControl* Control, uint8_t Sides);
// A control's rectangle in the coordinates of the top of its tree.
TRect ControlRootRect(const TFrameControl* Control);
