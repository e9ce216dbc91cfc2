// The insertion mark a list shows between two items while something is
// dragged over it: a dotted vertical line placed midway between its two
// neighbours (or at a given point), following them when they move.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "controls/tqFrameControls.h"

class TFrameDragDropCaret : public TFrameControl {
 public:
  explicit TFrameDragDropCaret(TDrawFrame* AFrame);

  TFrameControl* Before = nullptr;  // not held; forgotten when it goes
  TFrameControl* After = nullptr;   // not held; forgotten when it goes
  TPoint Point;

  // Places the mark at Point plus the neighbours' positions summed and
  // halved; nothing changes when all three are as they were.
  void SetPlace(TFrameControl* ABefore, TFrameControl* AAfter, const TPoint& APoint);
  // The dashes of the line as (top, bottom) row pairs for a height.
  static std::vector<std::pair<int32_t, int32_t>> Dashes(int32_t Height);

  void Paint(TDrawSurfaceEx* Surface) override;
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;

 private:
  void Place();
  void Listen(TFrameControl* Control, bool On);
};
