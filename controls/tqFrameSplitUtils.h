// A splitter bar made of any control: dragging it with the left button moves
// it between two sibling controls within their minimum sizes, and the two
// sides are sized to fill their parent on either side of it. The helper is a
// tag of the bar (owned by it); the bar and the sides stay ordinary controls.
//
// The bar remembers where the user left it: a parent that shrinks pushes the
// bar back, and the bar returns there when the parent grows again.
#pragma once

#include <cstdint>

#include "controls/tqFrameControls.h"
#include "core/threads/tqEvents.h"

// Orientations: a vertical bar between a left and a right side, or a
// horizontal one between an upper and a lower side.
enum : int32_t { soVertical = 0, soHorizontal = 1 };

class TSplitHelper_ : public TEventHandler {
 public:
  TSplitHelper_(TFrameControl* ASplitter, int32_t AOrientation);

  int32_t Orientation = soVertical;
  TFrameControl* Splitter = nullptr;  // not owned; nil once destroyed
  TPoint Remembered;
  TPoint DragOffset;
  uint8_t Dragging = 0;
  int32_t MinFirst = 0, MinSecond = 0;
  TFrameControl* First = nullptr;  // not owned; nil once destroyed
  TFrameControl* Second = nullptr;
  int32_t Busy = 0;

  // Negative values count as 0; the sides are laid out again.
  void SetMinSizes(int32_t AFirst, int32_t ASecond);
  void SetSides(TFrameControl* AFirst, TFrameControl* ASecond);
  // The allowed coordinate of the bar along its axis for a proposed one.
  int32_t Limit(int32_t P);
  // Sizes the sides to the bar's position; remembers it unless busy.
  void LayoutSides();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 private:
  int32_t Along(const TPoint& P) const { return Orientation == soVertical ? P.X : P.Y; }
  TPoint WithAlong(TPoint P, int32_t V) const;
  void MoveBarTo(int32_t V);
  void Mouse(tqDrawFrameUtils::TMouseData& M);
  void ParentResized();
  TFrameControl* Parent = nullptr;  // the bar's parent when attached
};

// The bar's helper of that orientation, made and attached on first call; the
// sides are set on every call. Nil for a nil splitter.
TSplitHelper_* AttachVertSplitter(TFrameControl* Splitter, TFrameControl* First, TFrameControl* Second);
TSplitHelper_* AttachHorzSplitter(TFrameControl* Splitter, TFrameControl* First, TFrameControl* Second);
